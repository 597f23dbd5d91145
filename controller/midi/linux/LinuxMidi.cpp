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

// Connects two JACK ports by their full names and waits (half a second at
// most) until the processing graph shows the connection: JACK applies it a
// cycle or more after jack_connect returns, and a message sent before then
// is lost. Ports are named, never numbered: the list of ports may change
// under us while other programs come and go.
bool JackConnect(const std::string& from, const std::string& to, const std::string& ours) {
    jack_status_t status;
    jack_client_t* client = jack_client_open("lumivo-connect", JackNoStartServer, &status);
    if (!client) {
        return false;
    }
    // Our own port: others may connect to the device's port meanwhile.
    jack_port_t* watched = jack_port_by_name(client, ours.c_str());
    const int before = watched ? jack_port_connected(watched) : 0;
    const int rc = watched ? jack_connect(client, from.c_str(), to.c_str()) : -1;
    if (rc == 0) {
        for (int i = 0; i < 100 && jack_port_connected(watched) <= before; ++i) {
            usleep(5000);
        }
    }
    jack_client_close(client);
    return rc == 0 || rc == EEXIST;
}

// The connections of one port, counted from its client's notifications.
// The window asks whether a port is connected every tick; asking libjack
// instead can meet the library cleaning up after a server that died (a new
// client opened then deletes the old ones), and libjack asserts.
class PortConnections {
public:
    // Before the client is activated; false if JACK refuses the callback.
    bool Watch(jack_client_t* client, jack_port_t* port) {
        client_ = client;
        port_ = port;
        count_ = 0;
        return jack_set_port_connect_callback(client, &PortConnections::changed, this) == 0;
    }
    bool Any() const { return count_.load() > 0; }

private:
    // JACK's notification thread.
    static void changed(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
        auto* self = static_cast<PortConnections*>(arg);
        if (jack_port_by_id(self->client_, a) == self->port_ ||
            jack_port_by_id(self->client_, b) == self->port_) {
            self->count_.fetch_add(connect ? 1 : -1);
        }
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<int> count_{0};
};

} // namespace

// One JACK client with one MIDI output port. Messages go through a ring
// (window thread in, process thread out) as their length and bytes. Closing
// lets what is queued leave, then deactivates the client, so no cycle runs
// while the ring goes.
class JackMidiOutput {
public:
    JackMidiOutput() = default;
    ~JackMidiOutput() { Close(); }
    JackMidiOutput(const JackMidiOutput&) = delete;
    JackMidiOutput& operator=(const JackMidiOutput&) = delete;

    bool Open(const std::string& clientName, const std::string& portName) {
        Close();
        jack_status_t status;
        client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
        if (!client_) {
            return false;
        }
        ring_ = jack_ringbuffer_create(kRing);
        dead_ = false;
        jack_on_shutdown(client_, &JackMidiOutput::shutdown, this);
        port_ = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                   JackPortIsOutput, 0);
        if (!ring_ || !port_ || !connections_.Watch(client_, port_) ||
            jack_set_process_callback(client_, &JackMidiOutput::process, this) ||
            jack_activate(client_)) {
            Close();
            return false;
        }
        active_ = true;
        return true;
    }

    // "client:port" as JACK names it.
    std::string FullName() const { return port_ ? jack_port_name(port_) : ""; }
    // The server still serves the client and the port leads somewhere.
    bool Connected() const { return active_ && !dead_.load() && port_ && connections_.Any(); }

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
        if (active_) {
            // A server that went away runs no more cycles to wait for.
            if (!dead_.load()) {
                flush();
                jack_deactivate(client_);
            }
            active_ = false;
        }
        if (client_) {
            // Closing the client unregisters its port. One the server threw
            // out (it died) is left as it is: libjack crashes closing it.
            if (!dead_.load()) {
                jack_client_close(client_);
            }
            client_ = nullptr;
            port_ = nullptr;
        }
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
        self->cycles_.fetch_add(1, std::memory_order_release);
        return 0;
    }

    // JACK's thread, when the server stops or throws the client out.
    static void shutdown(void* arg) { static_cast<JackMidiOutput*>(arg)->dead_.store(true); }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    jack_ringbuffer_t* ring_ = nullptr;
    bool active_ = false;
    std::atomic<bool> dead_{false};
    std::atomic<unsigned long> cycles_{0};
    PortConnections connections_;
};

// One JACK client with one MIDI input port. Its process callback hands each
// event to the device (MidiDevice::ProcessBytes: a copy into a lock-free
// ring) and nothing else, as a real-time thread must. Our own client rather
// than RtMidi's, whose JACK input builds each message in a vector on that
// thread.
class JackMidiInput {
public:
    JackMidiInput() = default;
    ~JackMidiInput() { Close(); }
    JackMidiInput(const JackMidiInput&) = delete;
    JackMidiInput& operator=(const JackMidiInput&) = delete;

    bool Open(const std::string& clientName, const std::string& portName, MidiDevice& device) {
        Close();
        device_ = &device;
        jack_status_t status;
        client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
        if (!client_) {
            return false;
        }
        rate_ = jack_get_sample_rate(client_);
        dead_ = false;
        jack_on_shutdown(client_, &JackMidiInput::shutdown, this);
        port_ = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                   JackPortIsInput, 0);
        if (!port_ || !connections_.Watch(client_, port_) ||
            jack_set_process_callback(client_, &JackMidiInput::process, this) ||
            jack_activate(client_)) {
            Close();
            return false;
        }
        active_ = true;
        return true;
    }

    std::string FullName() const { return port_ ? jack_port_name(port_) : ""; }
    bool Connected() const { return active_ && !dead_.load() && port_ && connections_.Any(); }

    void Close() {
        if (active_) {
            // No cycle runs once this returns, so the device may go (none
            // runs either once the server is gone).
            if (!dead_.load()) {
                jack_deactivate(client_);
            }
            active_ = false;
        }
        if (client_) {
            // One the server threw out is left as it is: libjack crashes
            // closing it.
            if (!dead_.load()) {
                jack_client_close(client_);
            }
            client_ = nullptr;
            port_ = nullptr;
        }
    }

private:
    // The process thread: no lock, no allocation, no log.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackMidiInput*>(arg);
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

    static void shutdown(void* arg) { static_cast<JackMidiInput*>(arg)->dead_.store(true); }

    MidiDevice* device_ = nullptr;
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    jack_nframes_t rate_ = 0;
    bool active_ = false;
    std::atomic<bool> dead_{false};
    PortConnections connections_;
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
    jack_status_t status;
    // Asking is how we learn there is no server: its complaint that there is
    // none is not for the user.
    jack_set_error_function([](const char*) {});
    jack_client_t* probe = jack_client_open("lumivo-probe", JackNoStartServer, &status);
    jack_set_error_function([](const char* message) { fprintf(stderr, "%s\n", message); });
    if (probe) {
        jack_client_close(probe);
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
        if (!JackConnect(GetName(), jack->FullName(), jack->FullName())) {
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
        if (!JackConnect(jack->FullName(), GetName(), jack->FullName())) {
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
        Trace::UserLog("MIDI (%s) unavailable: %s", LinuxMidiApiName(api), e.getMessage().c_str());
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
    jack_status_t status;
    // A server that is away is no news worth a line on every look.
    jack_set_error_function([](const char*) {});
    lister_ = jack_client_open(("lumivo-list-" + std::to_string(getpid())).c_str(),
                               JackNoStartServer, &status);
    jack_set_error_function([](const char* message) { fprintf(stderr, "%s\n", message); });
    if (!lister_) {
        return false;
    }
    listerDead_ = false;
    jack_on_shutdown(lister_, &LinuxMidiService::onListerShutdown, this);
    jack_set_port_registration_callback(lister_, &LinuxMidiService::onPortRegistration, this);
    if (jack_activate(lister_) != 0) {
        closeLister();
        return false;
    }
    return true;
}

void LinuxMidiService::closeLister() {
    if (lister_) {
        // After the server died libjack crashes closing the client: it is
        // left as it is.
        if (!listerDead_.load()) {
            jack_deactivate(lister_);
            jack_client_close(lister_);
        }
        lister_ = nullptr;
    }
}

bool LinuxMidiService::List(std::vector<std::string>& inputs, std::vector<std::string>& outputs) {
    if (api_ == LinuxMidiApi::kJack) {
        if (lister_ && listerDead_.load()) {
            closeLister();
        }
        if (!lister_ && !openLister()) {
            return false;
        }
        inputs.clear();
        outputs.clear();
        // What we read from are the ports that output MIDI, and the other
        // way round.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::string>& names = pass == 0 ? inputs : outputs;
            if (const char** ports =
                    jack_get_ports(lister_, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                   pass == 0 ? JackPortIsOutput : JackPortIsInput)) {
                for (const char** p = ports; *p; ++p) {
                    if (!IsOwnPort(*p)) {
                        names.push_back(Truncated(*p));
                    }
                }
                jack_free(ports);
            }
        }
        return true;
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
