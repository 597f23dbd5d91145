#include "controller/midi/linux/LinuxMidi.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <rtmidi/RtMidi.h>
#include <string>
#include <unistd.h>

#include "foundation/Platform.h"

namespace {

// The client name the program shows to the MIDI system.
const char* const kClientName = "Velmora";

RtMidi::Api ToRtMidi(LinuxMidiApi api) {
    return api == LinuxMidiApi::kJack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

void OnError(RtMidiError::Type type, const std::string& text, void*) {
    // Warnings (a port gone, a full buffer) are expected when a controller
    // is unplugged; they are logged and the program goes on.
    Trace::UserLog("MIDI %s: %s",
                   type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING ? "warning"
                                                                                      : "error",
                   text.c_str());
}

std::string Truncated(const std::string& name) {
    return name.size() > 63 ? name.substr(0, 63) : name;
}

// The name without a trailing duplicate number: "-01" (JACK clients) or
// " 20:0" (ALSA addresses).
std::string WithoutSuffix(const std::string& name) {
    size_t end = name.size();
    size_t i = end;
    while (i > 0 && (isdigit(static_cast<unsigned char>(name[i - 1])) || name[i - 1] == ':')) {
        --i;
    }
    if (i < end && i > 0 && (name[i - 1] == '-' || name[i - 1] == ' ')) {
        return name.substr(0, i - 1);
    }
    return name;
}

// The endpoint index of that name among the ports the object lists, or -1.
template <class T> int FindPort(T& midi, const std::string& name) {
    const unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        if (Truncated(midi.getPortName(i)) == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Opens the endpoint of that name (ALSA) under our port name; false, with a
// log line when it is gone, when it cannot be opened.
template <class T>
bool OpenNamedPort(T& midi, const char* name, const std::string& portName, const char* what) {
    const int port = FindPort(midi, name);
    if (port < 0) {
        Trace::UserLog("MIDI %s %s is gone", what, name);
        return false;
    }
    midi.openPort(static_cast<unsigned>(port), portName);
    return midi.isPortOpen();
}

// A JACK client name of our own for each RtMidi object, so that our port's
// full name is known ("client:port") without asking RtMidi.
std::string OwnJackClientName() {
    static std::atomic<int> serial{0};
    return std::string(kClientName) + "-" + std::to_string(getpid()) + "-" +
           std::to_string(++serial);
}

// One JACK client of our own with one MIDI port: opening, connecting,
// whether the port is connected, closing. Whether it is connected is counted
// from the client's notifications: the window asks every tick, and asking
// libjack instead can meet the library deleting the clients of a dead
// server.
class JackMidiPort {
public:
    JackMidiPort() = default;
    JackMidiPort(const JackMidiPort&) = delete;
    JackMidiPort& operator=(const JackMidiPort&) = delete;

    // "client:port" as JACK names it; empty once the client is gone.
    std::string FullName() const {
        std::string name;
        client_.Call([&](jack_client_t*) {
            // libjack answers null while it has no server.
            if (const char* n = port_ ? jack_port_name(port_) : nullptr) {
                name = n;
            }
        });
        return name;
    }
    // The server still serves the client and the port leads somewhere.
    bool Connected() const { return active_ && !client_.Lost() && port_ && count_.load() > 0; }

    // Connects two ports (by their full names: the list of ports may change
    // under us while other programs come and go) and waits (half a second at
    // most) until our port's connection is in the cycles JACK runs: the
    // server tells us once it made the connection, the graph takes it at the
    // start of a cycle, and a message sent before then is lost.
    bool Connect(const std::string& from, const std::string& to) {
        int rc = -1;
        if (!active_ || client_.Lost() || !client_.Call([&](jack_client_t* c) {
                rc = jack_connect(c, from.c_str(), to.c_str());
            }) ||
            (rc != 0 && rc != EEXIST)) {
            return false;
        }
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(500);
        while (count_.load() == 0 && !client_.Lost() && Clock::now() < end) {
            usleep(1000);
        }
        const unsigned long seen = cycles_.load(std::memory_order_acquire);
        while (cycles_.load(std::memory_order_acquire) < seen + 2 && !client_.Lost() &&
               Clock::now() < end) {
            usleep(1000);
        }
        return true;
    }

protected:
    ~JackMidiPort() = default;

    // The client with its port and process callback, activated.
    bool open(const std::string& clientName, const std::string& portName, unsigned long direction,
              JackProcessCallback process, void* arg) {
        if (!client_.Open(clientName)) {
            return false;
        }
        count_ = 0;
        bool ok = false;
        client_.Call([&](jack_client_t* client) {
            rate_ = jack_get_sample_rate(client);
            port_ =
                jack_port_register(client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, direction, 0);
            ok = port_ &&
                 jack_set_port_connect_callback(client, &JackMidiPort::changed, this) == 0 &&
                 jack_set_process_callback(client, process, arg) == 0 && jack_activate(client) == 0;
        });
        active_ = ok;
        if (!ok) {
            close();
        }
        return ok;
    }

    // After this no cycle runs (none runs either once the server is gone),
    // and the client is closed.
    void close() {
        if (active_) {
            if (!client_.Lost()) {
                client_.Call([](jack_client_t* client) { jack_deactivate(client); });
            }
            active_ = false;
        }
        // Closing the client unregisters its port.
        client_.Close();
        port_ = nullptr;
    }

    // Counted by the process callback.
    void countCycle() { cycles_.fetch_add(1, std::memory_order_release); }

    JackClient client_;
    jack_port_t* port_ = nullptr;
    jack_nframes_t rate_ = 0;
    bool active_ = false;
    std::atomic<unsigned long> cycles_{0};

private:
    // JACK's notification thread, while the client stands.
    static void changed(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
        auto* self = static_cast<JackMidiPort*>(arg);
        jack_client_t* client = self->client_.Handle();
        if (jack_port_by_id(client, a) == self->port_ ||
            jack_port_by_id(client, b) == self->port_) {
            self->count_.fetch_add(connect ? 1 : -1);
        }
    }

    std::atomic<int> count_{0};
};

} // namespace

// One JACK client with one MIDI output port. Messages go through a ring
// (window thread in, process thread out) as their length and bytes. Closing
// lets what is queued leave, then deactivates the client, so no cycle runs
// while the ring goes.
class JackMidiOutput : public JackMidiPort {
public:
    JackMidiOutput() = default;
    ~JackMidiOutput() { Close(); }

    bool Open(const std::string& clientName, const std::string& portName) {
        Close();
        ring_ = jack_ringbuffer_create(kRing);
        if (!ring_ ||
            !open(clientName, portName, JackPortIsOutput, &JackMidiOutput::process, this)) {
            Close();
            return false;
        }
        return true;
    }

    // False when the ring is full (the client stalled) or the message is
    // empty.
    bool Send(const uint8_t* bytes, size_t length) {
        if (!active_ || length == 0 || length > kRing / 2) {
            return false;
        }
        const uint32_t n = static_cast<uint32_t>(length);
        if (jack_ringbuffer_write_space(ring_) < sizeof n + n) {
            return false;
        }
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(&n), sizeof n);
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(bytes), n);
        return true;
    }

    void Close() {
        // A server that went away runs no more cycles to wait for.
        if (active_ && !client_.Lost()) {
            flush();
        }
        close();
        if (ring_) {
            jack_ringbuffer_free(ring_);
            ring_ = nullptr;
        }
    }

private:
    static constexpr size_t kRing = 16384;

    // Waits (a second at most: a stalled server must not hang the program)
    // until the queued messages left in a cycle that has ended.
    void flush() {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(1);
        while (jack_ringbuffer_read_space(ring_) > 0 && Clock::now() < end) {
            usleep(1000);
        }
        const unsigned long emptied = cycles_.load(std::memory_order_acquire);
        while (cycles_.load(std::memory_order_acquire) < emptied + 2 && Clock::now() < end) {
            usleep(1000);
        }
    }

    // The process thread: no lock, no allocation.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackMidiOutput*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        if (buffer) {
            jack_midi_clear_buffer(buffer);
            uint32_t n = 0;
            while (jack_ringbuffer_peek(self->ring_, reinterpret_cast<char*>(&n), sizeof n) ==
                       sizeof n &&
                   jack_ringbuffer_read_space(self->ring_) >= sizeof n + n) {
                jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, n);
                if (!data) {
                    break; // this cycle's buffer is full: the rest next cycle
                }
                jack_ringbuffer_read_advance(self->ring_, sizeof n);
                jack_ringbuffer_read(self->ring_, reinterpret_cast<char*>(data), n);
            }
        }
        self->countCycle();
        return 0;
    }

    jack_ringbuffer_t* ring_ = nullptr;
};

// One JACK client with one MIDI input port. Its process callback hands each
// event to the device (MidiDevice::ProcessBytes: a copy into a lock-free
// ring) and nothing else, as a real-time thread must. Our own client rather
// than RtMidi's, whose JACK input builds each message in a vector on that
// thread.
class JackMidiInput : public JackMidiPort {
public:
    JackMidiInput() = default;
    ~JackMidiInput() { Close(); }

    bool Open(const std::string& clientName, const std::string& portName, MidiDevice& device) {
        Close();
        device_ = &device;
        return open(clientName, portName, JackPortIsInput, &JackMidiInput::process, this);
    }

    // No cycle runs once this returns, so the device may go.
    void Close() { close(); }

private:
    // The process thread: no lock, no allocation, no log.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackMidiInput*>(arg);
        self->countCycle();
        void* buffer = jack_port_get_buffer(self->port_, frames);
        if (!buffer) {
            return 0;
        }
        // The events came in during the last period, each at its offset.
        const auto cycle = MidiInputRing::Clock::now();
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) {
                continue;
            }
            const double late = self->rate_ > 0 ? double(frames - event.time) / self->rate_ : 0.0;
            const auto arrived = cycle - std::chrono::duration_cast<MidiInputRing::Clock::duration>(
                                             std::chrono::duration<double>(late));
            self->device_->ProcessBytes(event.buffer, event.size, arrived);
        }
        return 0;
    }

    MidiDevice* device_ = nullptr;
};

LinuxMidiApi ChooseLinuxMidiApi() {
    if (const char* forced = getenv("LUMIVO_MIDI_API")) {
        if (strcmp(forced, "jack") == 0) {
            return LinuxMidiApi::kJack;
        }
        if (strcmp(forced, "alsa") == 0) {
            return LinuxMidiApi::kAlsa;
        }
        if (strcmp(forced, "none") == 0) {
            return LinuxMidiApi::kNone;
        }
        Trace::UserLog("LUMIVO_MIDI_API=%s is not jack, alsa or none: ignored", forced);
    }
    if (JackClient probe; probe.Open("lumivo-probe", nullptr, nullptr, true)) {
        return LinuxMidiApi::kJack;
    }
    if (access("/dev/snd/seq", R_OK | W_OK) == 0) {
        return LinuxMidiApi::kAlsa;
    }
    return LinuxMidiApi::kNone;
}

const char* LinuxMidiApiName(LinuxMidiApi api) {
    switch (api) {
    case LinuxMidiApi::kJack:
        return "JACK";
    case LinuxMidiApi::kAlsa:
        return "ALSA sequencer";
    default:
        return "none";
    }
}

bool LinuxMidiNameMatches(const std::string& endpoint, const std::string& wanted) {
    if (wanted.empty()) {
        return false;
    }
    if (endpoint == wanted) {
        return true;
    }
    const size_t colon = endpoint.find(':');
    if (colon == std::string::npos) {
        return WithoutSuffix(endpoint) == wanted;
    }
    const std::string client = endpoint.substr(0, colon);
    const std::string port = endpoint.substr(colon + 1);
    return client == wanted || WithoutSuffix(client) == wanted || port == wanted ||
           WithoutSuffix(port) == wanted;
}

LinuxMidiDevice::LinuxMidiDevice(const char* name, LinuxMidiApi api)
    : MidiDevice(name), api_(api) {}

LinuxMidiDevice::~LinuxMidiDevice() {
    // Stops the callbacks before the queue they fill goes with the device.
    Close();
}

bool LinuxMidiDevice::Init() {
    Close();
    const std::string portName = std::string(GetName()) + "port";
    if (api_ == LinuxMidiApi::kJack) {
        auto jack = std::make_unique<JackMidiInput>();
        if (!jack->Open(OwnJackClientName(), portName, *this)) {
            Trace::UserLog("Cannot open MIDI input %s: no JACK client", GetName());
            return false;
        }
        // A port that could not be made cannot be connected either.
        if (!jack->Connect(GetName(), jack->FullName())) {
            Trace::UserLog("MIDI input %s is gone", GetName());
            return false;
        }
        jack_ = std::move(jack);
        return true;
    }
    try {
        auto in = std::make_unique<RtMidiIn>(ToRtMidi(api_), kClientName, 1000);
        in->setErrorCallback(&OnError, nullptr);
        in->ignoreTypes(false, true, true);
        in->setCallback(&LinuxMidiDevice::onMessage, this);
        if (!OpenNamedPort(*in, GetName(), portName, "input")) {
            return false;
        }
        in_ = std::move(in);
        return true;
    } catch (const RtMidiError& e) {
        Trace::UserLog("Cannot open MIDI input %s: %s", GetName(), e.getMessage().c_str());
        return false;
    }
}

void LinuxMidiDevice::Close() {
    // Deleting the RtMidi object closes its client, which waits for the MIDI
    // thread to leave the callback; cancelling the callback first would race
    // with a callback under way.
    in_.reset();
    jack_.reset();
}

bool LinuxMidiDevice::IsConnected() {
    if (jack_) {
        return jack_->Connected();
    }
    return in_ && in_->isPortOpen();
}

void LinuxMidiDevice::onMessage(double, std::vector<unsigned char>* message, void* user) {
    if (message && !message->empty()) {
        static_cast<LinuxMidiDevice*>(user)->ProcessBytes(message->data(), message->size());
    }
}

LinuxMidiOutDevice::LinuxMidiOutDevice(const char* name, LinuxMidiApi api)
    : MidiOutDevice(name), api_(api) {}

LinuxMidiOutDevice::~LinuxMidiOutDevice() {
    Close();
}

bool LinuxMidiOutDevice::Init() {
    Close();
    const std::string portName = std::string(GetName()) + "port";
    if (api_ == LinuxMidiApi::kJack) {
        auto jack = std::make_unique<JackMidiOutput>();
        if (!jack->Open(OwnJackClientName(), portName)) {
            Trace::UserLog("Cannot open MIDI output %s: no JACK client", GetName());
            return false;
        }
        // The first messages (the identity request) must not be lost.
        if (!jack->Connect(jack->FullName(), GetName())) {
            Trace::UserLog("MIDI output %s is gone", GetName());
            return false;
        }
        jack_ = std::move(jack);
        return true;
    }
    try {
        auto out = std::make_unique<RtMidiOut>(ToRtMidi(api_), kClientName);
        out->setErrorCallback(&OnError, nullptr);
        if (!OpenNamedPort(*out, GetName(), portName, "output")) {
            return false;
        }
        out_ = std::move(out);
        return true;
    } catch (const RtMidiError& e) {
        Trace::UserLog("Cannot open MIDI output %s: %s", GetName(), e.getMessage().c_str());
        return false;
    }
}

void LinuxMidiOutDevice::Close() {
    jack_.reset();
    out_.reset();
}

bool LinuxMidiOutDevice::IsConnected() {
    if (jack_) {
        return jack_->Connected();
    }
    return out_ && out_->isPortOpen();
}

bool LinuxMidiOutDevice::sendBytes(const uint8_t* bytes, size_t length) {
    if (jack_) {
        if (!jack_->Send(bytes, length)) {
            Trace::Dump("MIDI output %s: a message of %zu bytes was dropped", GetName(), length);
            return false;
        }
        return true;
    }
    if (!out_) {
        return false;
    }
    try {
        out_->sendMessage(bytes, length);
        return true;
    } catch (const RtMidiError& e) {
        Trace::Dump("MIDI output %s: %s", GetName(), e.getMessage().c_str());
        return false;
    }
}

LinuxMidiService::LinuxMidiService(LinuxMidiApi api) : api_(api) {
    if (api == LinuxMidiApi::kNone) {
        Trace::UserLog("No MIDI system (no JACK server, no /dev/snd/seq): no MIDI devices");
        return;
    }
    if (api == LinuxMidiApi::kJack) {
        // Through our own client: every client of the process must be one of
        // ours (JackClient), RtMidi's would not be.
        std::vector<std::string> inputs, outputs;
        List(inputs, outputs);
        for (const std::string& name : inputs) {
            inputs_.Insert(new LinuxMidiDevice(name.c_str(), api));
        }
        for (const std::string& name : outputs) {
            outputs_.Insert(new LinuxMidiOutDevice(name.c_str(), api));
        }
    } else {
        try {
            RtMidiIn in(ToRtMidi(api), kClientName);
            in.setErrorCallback(&OnError, nullptr);
            const unsigned inputs = in.getPortCount();
            for (unsigned i = 0; i < inputs; ++i) {
                inputs_.Insert(new LinuxMidiDevice(Truncated(in.getPortName(i)).c_str(), api));
            }
            RtMidiOut out(ToRtMidi(api), kClientName);
            out.setErrorCallback(&OnError, nullptr);
            const unsigned outputs = out.getPortCount();
            for (unsigned i = 0; i < outputs; ++i) {
                outputs_.Insert(new LinuxMidiOutDevice(Truncated(out.getPortName(i)).c_str(), api));
            }
        } catch (const RtMidiError& e) {
            Trace::UserLog("MIDI (%s) unavailable: %s", LinuxMidiApiName(api),
                           e.getMessage().c_str());
        }
    }
    Trace::UserLog("MIDI through %s: %d inputs, %d outputs", LinuxMidiApiName(api),
                   inputs_.GetCount(), outputs_.GetCount());
}

LinuxMidiService::~LinuxMidiService() {
    closeLister();
}

namespace {
// Our own clients: the devices' ports, the connecting and listing clients.
bool IsOwnPort(const std::string& name) {
    return name.rfind(std::string(kClientName) + "-", 0) == 0 || name.rfind("lumivo-", 0) == 0 ||
           name.rfind(std::string(kClientName) + ":", 0) == 0;
}
} // namespace

void LinuxMidiService::onListerShutdown(void* arg) {
    auto* self = static_cast<LinuxMidiService*>(arg);
    self->listerDead_.store(true);
    self->announced_.store(true);
}

void LinuxMidiService::onPortRegistration(jack_port_id_t, int, void* arg) {
    static_cast<LinuxMidiService*>(arg)->announced_.store(true);
}

bool LinuxMidiService::openLister() {
    listerDead_ = false;
    // A server that is away is no news worth a line on every look.
    if (!lister_.Open("lumivo-list-" + std::to_string(getpid()),
                      &LinuxMidiService::onListerShutdown, this, true)) {
        return false;
    }
    bool active = false;
    lister_.Call([&](jack_client_t* client) {
        jack_set_port_registration_callback(client, &LinuxMidiService::onPortRegistration, this);
        active = jack_activate(client) == 0;
    });
    if (!active) {
        closeLister();
        return false;
    }
    return true;
}

void LinuxMidiService::closeLister() {
    if (lister_.IsOpen() && !lister_.Lost()) {
        lister_.Call([](jack_client_t* client) { jack_deactivate(client); });
    }
    lister_.Close();
}

bool LinuxMidiService::List(std::vector<std::string>& inputs, std::vector<std::string>& outputs) {
    if (api_ == LinuxMidiApi::kJack) {
        if (lister_.IsOpen() && listerDead_.load()) {
            closeLister();
        }
        if (!lister_.IsOpen() && !openLister()) {
            return false;
        }
        inputs.clear();
        outputs.clear();
        // What we read from are the ports that output MIDI, and the other
        // way round.
        return lister_.Call([&](jack_client_t* client) {
            for (int pass = 0; pass < 2; ++pass) {
                std::vector<std::string>& names = pass == 0 ? inputs : outputs;
                if (const char** ports =
                        jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                       pass == 0 ? JackPortIsOutput : JackPortIsInput)) {
                    for (const char** p = ports; *p; ++p) {
                        if (!IsOwnPort(*p)) {
                            names.push_back(Truncated(*p));
                        }
                    }
                    jack_free(ports);
                }
            }
        });
    }
    if (api_ != LinuxMidiApi::kAlsa) {
        inputs.clear();
        outputs.clear();
        return true;
    }
    try {
        if (!alsaIn_) {
            alsaIn_ = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, "lumivo-list");
            alsaIn_->setErrorCallback(&OnError, nullptr);
        }
        if (!alsaOut_) {
            alsaOut_ = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, "lumivo-list");
            alsaOut_->setErrorCallback(&OnError, nullptr);
        }
        inputs.clear();
        outputs.clear();
        for (unsigned i = 0, n = alsaIn_->getPortCount(); i < n; ++i) {
            const std::string name = Truncated(alsaIn_->getPortName(i));
            if (!IsOwnPort(name)) {
                inputs.push_back(name);
            }
        }
        for (unsigned i = 0, n = alsaOut_->getPortCount(); i < n; ++i) {
            const std::string name = Truncated(alsaOut_->getPortName(i));
            if (!IsOwnPort(name)) {
                outputs.push_back(name);
            }
        }
        return true;
    } catch (const RtMidiError& e) {
        Trace::Dump("MIDI list: %s", e.getMessage().c_str());
        return false;
    }
}

MidiDevice* LinuxMidiService::MakeInput(const std::string& name) {
    return api_ == LinuxMidiApi::kNone ? nullptr : new LinuxMidiDevice(name.c_str(), api_);
}

MidiOutDevice* LinuxMidiService::MakeOutput(const std::string& name) {
    return api_ == LinuxMidiApi::kNone ? nullptr : new LinuxMidiOutDevice(name.c_str(), api_);
}

LinuxMidiInterfaceFinder::LinuxMidiInterfaceFinder(MidiService& service, const char* name)
    : service_(service), name_(name ? name : "") {}

bool LinuxMidiInterfaceFinder::FindInterfaces(MidiDevice** in, MidiOutDevice** out) {
    Trace::UserLog("Looking for Cadmus");
    MidiDevice* foundIn = nullptr;
    MidiOutDevice* foundOut = nullptr;
    IteratorPtr<MidiDevice> i(service_.GetInputs().GetIterator());
    for (i->Begin(); !i->IsDone() && !foundIn; i->Next()) {
        if (LinuxMidiNameMatches(i->CurrentItem()->GetName(), name_)) {
            foundIn = i->CurrentItem();
        }
    }
    IteratorPtr<MidiOutDevice> o(service_.GetOutputs().GetIterator());
    for (o->Begin(); !o->IsDone() && !foundOut; o->Next()) {
        if (LinuxMidiNameMatches(o->CurrentItem()->GetName(), name_)) {
            foundOut = o->CurrentItem();
        }
    }
    if (in) {
        *in = foundIn;
    }
    if (out) {
        *out = foundOut;
    }
    return foundIn && foundOut;
}
