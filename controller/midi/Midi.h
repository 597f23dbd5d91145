// MIDI inputs and outputs as the system sees them. An input is a controller
// source (class "midi", named after its endpoint) whose channels are its
// controllers, notes and pitch bends; an output sends short and
// system-exclusive messages. The platform back end (midi/linux/) only moves
// bytes: decoding and sending rules live here.
//
// Threads: the platform calls ProcessBytes on its MIDI thread (JACK's
// process thread is a real-time one); it only copies the bytes and their
// arrival time into a lock-free ring and wakes the window thread. Poll and
// Trigger, on the window thread, decode them, hand complete
// system-exclusive messages to the receivers and change the channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "controller/Channel.h"
#include "controller/midi/MidiInputRing.h"
#include "foundation/Containers.h"
#include "foundation/Singleton.h"

// One controller, note or pitch-bend channel of a MIDI input, named after
// the channel address that created it ("cc:7").
class MidiChannel : public Channel {
public:
    using Channel::Channel;
    void SetIncremental(bool on) { incremental_ = on; }
    bool IsIncremental() const { return incremental_; }
    void SetToggle(bool on) { toggle_ = on; }
    bool IsToggle() const { return toggle_; }
    void SetCircular(bool on) { circular_ = on; }
    bool IsCircular() const { return circular_; }
    // Steps a relative controller takes per unit: value / (range / 2 - 1).
    void SetRange(int range) { range_ = range; }
    int GetRange() const { return range_; }

private:
    bool incremental_ = false;
    bool toggle_ = false;
    int range_ = 256;
    bool circular_ = false;
};

// Whether spec names a channel GetChannel makes ("note@2:36", "cc+:7",
// "pb:0"). Out: the kind without its MIDI channel, the MIDI channel (0 to
// 15, or -1 for all) and the number.
bool ParseMidiChannelSpec(const char* spec, std::string* kind = nullptr, int* midiChannel = nullptr,
                          int* number = nullptr);

// One received channel message (status and up to two data bytes) and when
// it arrived (seconds of the time service).
struct MidiEvent {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    double time = 0.0;
};

// Receives every complete system-exclusive message of an input, on the
// thread that polls the input (the window thread).
class MidiReceptor {
public:
    virtual ~MidiReceptor() = default;
    virtual void ProcessMessage(const uint8_t* bytes, int length) = 0;
};

class MidiDevice : public ControllerSource {
public:
    // The longest system-exclusive message kept, end marker included.
    static constexpr int kSysexBufferSize = 256;
    static constexpr int kMaxSysexLength = kSysexBufferSize - 1;

    explicit MidiDevice(const char* name);
    ~MidiDevice() override;

    // "cc", "cc+", "cc*", "note", "note+" with 0 to 127, or "pb" with 0 to
    // 15, a colon between: the channel, made on first request with the
    // kind's flags and shared afterwards. A kind may name one MIDI channel,
    // 1 to 16, after an "@" ("note@10:36"): it then hears that channel only
    // (the plain kinds hear all 16). Null for anything else.
    Channel* GetChannel(const char* spec) override;
    bool IsRunning() override { return running_.load(); }
    // Whether the endpoint is open and still reaches the device (a cable
    // pulled, a JACK server gone: false). Window thread.
    virtual bool IsConnected() { return IsRunning(); }

    // Called, on the window thread, with every channel message a device
    // decodes, before it is applied (MIDI learn). Null: none.
    using LearnHook = void (*)(MidiDevice& device, const MidiEvent& event, void* user);
    static void SetLearnHook(LearnHook hook, void* user);
    // Window thread: decodes what arrived (Poll), applies the messages to
    // the channels in order, then triggers every channel (each changed one
    // notifies once, with its latest value). A note pressed and released
    // within one tick notifies both. While a message's change is notified,
    // ChannelEventTime gives when it arrived.
    void Trigger(double time) override;
    // Window thread: decodes the bytes that arrived since the last call;
    // system-exclusive messages go to the receivers now, channel messages
    // wait for Trigger. Returns the number of packets read.
    int Poll();
    // Opening and closing the endpoint (nothing to open here).
    virtual bool Init() { return true; }
    virtual void Close() {}
    // Resets the decoder and lets messages in.
    virtual bool Start();
    virtual void Stop();

    // Called after each packet a MIDI thread hands over, to wake the window
    // thread at once instead of at its next tick. It runs on the MIDI thread,
    // which may be a real-time one: it must not lock, allocate or wait
    // (posting a semaphore is fine). Null: none.
    static void SetWakeHandler(void (*wake)());

    // Any thread.
    void AddReceptor(MidiReceptor& receptor);
    void RemoveReceptor(MidiReceptor& receptor);
    // Hands a complete system-exclusive message to every receiver, in the
    // order they were added.
    void ProcessLongMessage(const uint8_t* bytes, int length);

    // MIDI thread: a stretch of the input's byte stream (a packet, or any
    // part of one) and when it arrived; no lock, no allocation, no log.
    // Ignored while not running. Decoding (by Poll): channel messages may use
    // running status; real-time bytes may come anywhere; a status byte ends
    // an unfinished system-exclusive message, and one too long for the
    // buffer is dropped whole. Stray data bytes are skipped.
    void ProcessBytes(const uint8_t* bytes, size_t length,
                      MidiInputRing::Clock::time_point arrived = MidiInputRing::Clock::now());

    // Counts since Start, for the log and the tests (window thread).
    int GetDroppedSysexCount() const { return droppedSysex_; }
    int GetStrayByteCount() const { return strayBytes_; }

private:
    MidiChannel* channelFor(MidiChannel** table, int index, const char* spec, bool incremental,
                            bool circular, bool toggle);
    static void applyNote(MidiChannel& c, bool on);
    static void applyController(MidiChannel& c, int value);
    void apply(const MidiEvent& event);
    void decodeByte(uint8_t byte, double time);
    void endSysex(bool complete);
    void resetDecoder();

    // What the MIDI thread hands over.
    MidiInputRing ring_;

    // Receivers (any thread adds or removes them; called by Poll).
    std::mutex receptorMutex_;
    T_SimpleList<MidiReceptor> receptors_{false};

    // Window thread: the decoder and the decoded channel messages.
    std::vector<MidiEvent> pending_;
    uint8_t runningStatus_ = 0;
    int needed_ = 0;
    int have_ = 0;
    uint8_t dataBytes_[2] = {0, 0};
    bool inSysex_ = false;
    bool sysexOverflow_ = false;
    int sysexLength_ = 0;
    uint8_t sysex_[kSysexBufferSize];
    int droppedSysex_ = 0;
    int strayBytes_ = 0;

    MidiChannel* controllers_[128] = {};
    // When each note's and controller's last message arrived.
    double noteTimes_[128];
    double controllerTimes_[128];
    MidiChannel* notes_[128] = {};
    MidiChannel* pitchBends_[16] = {};
    // Channels of one MIDI channel only ("note@10:36"), few per device.
    struct OneChannel {
        uint8_t type; // 0x90 notes, 0xB0 controllers
        uint8_t midiChannel;
        uint8_t number;
        MidiChannel* channel; // owned
        double time;
    };
    std::vector<OneChannel> oneChannel_;
    std::atomic<bool> running_{false};
};

class MidiOutDevice {
public:
    explicit MidiOutDevice(const char* name) : name_(name ? name : "") {}
    virtual ~MidiOutDevice() = default;
    MidiOutDevice(const MidiOutDevice&) = delete;
    MidiOutDevice& operator=(const MidiOutDevice&) = delete;

    virtual const char* GetName() const { return name_.c_str(); }
    // Whether the endpoint is open and still reaches the device.
    virtual bool IsConnected() { return true; }
    virtual bool Init() { return true; }
    virtual void Close() {}
    virtual bool Start() { return true; }
    virtual void Stop() {}
    virtual void SendShort(uint8_t status, uint8_t data1, uint8_t data2);
    // 0xF0, the five header bytes, count data bytes, 0xF7; count 1 to 248
    // (255 bytes at most), else nothing is sent.
    virtual void SendSYSEXBuffer(const uint8_t* header, const uint8_t* data, int count);
    // The bytes as they are; length 1 to 255, else nothing is sent.
    virtual void SendSYSEXBuffer(const uint8_t* bytes, int length);
    // The universal identity request to every device.
    void SendEnquiry();

protected:
    // Sends one complete message; false when it could not be sent.
    virtual bool sendBytes(const uint8_t* bytes, size_t length) = 0;

private:
    std::string name_;
};

// The MIDI inputs and outputs found at start-up, in the platform's order
// (owned). Installed in its slot by start-up.
class MidiService : public T_Installable<MidiService> {
public:
    MidiService() : inputs_(true), outputs_(true) {}
    ~MidiService() override = default;
    T_SimpleList<MidiDevice>& GetInputs() { return inputs_; }
    T_SimpleList<MidiOutDevice>& GetOutputs() { return outputs_; }

    // The endpoints the system has now, asked again on every call (window
    // thread): inputs are what the program can read from. The program's
    // own ports are left out. False, lists untouched, when the system
    // cannot be asked (a JACK server gone). By default the lists made at
    // start-up.
    virtual bool List(std::vector<std::string>& inputs, std::vector<std::string>& outputs);
    // Whether the system announced a port that came or went since the last
    // call (any thread may announce; the window thread takes it).
    virtual bool TakeAnnouncement() { return false; }
    // Whether the system announces every port that comes or goes (then
    // nothing needs asking while nothing is announced).
    virtual bool Announces() { return false; }
    // A new, unopened device for the endpoint of that name, owned by the
    // caller; null where the system cannot make one.
    virtual MidiDevice* MakeInput(const std::string&) { return nullptr; }
    virtual MidiOutDevice* MakeOutput(const std::string&) { return nullptr; }

protected:
    T_SimpleList<MidiDevice> inputs_;
    T_SimpleList<MidiOutDevice> outputs_;
};

// Finds the controller's input and output. Installed in its slot by
// start-up.
class MidiInterfaceFinder : public T_Installable<MidiInterfaceFinder> {
public:
    ~MidiInterfaceFinder() override = default;
    // Either may be set to null; true only when both were found.
    virtual bool FindInterfaces(MidiDevice** in, MidiOutDevice** out) = 0;
};
