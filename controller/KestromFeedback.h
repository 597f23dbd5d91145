// The controller's LEDs, two-digit display and eight-character text
// display kept in step with the program, and the controller object that
// asks for its firmware and sets its display contrast. Everything goes out
// as system-exclusive messages on the controller's MIDI output.
//
// Window thread (FirmwareReceptor::ProcessMessage too: the input's messages
// are decoded there; it only stores a float).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "controller/Channel.h"
#include "controller/midi/Midi.h"

// The channels to watch (not owned). Each change sets the feedback's
// changed flag; the next tick sends.
class Feedback : public Observer, public T_SimpleList<Channel> {
public:
    Feedback() : T_SimpleList<Channel>(false) {}
    ~Feedback() override;
    // Starts observing every listed channel.
    virtual bool Init();
    // Stops observing them.
    virtual void Close();
    virtual void Trigger(double& time) = 0;
    // mapping: the item the channel stands for ("FXM_SELECT"); a mapping of
    // one channel is that channel itself, named after its address.
    void AddChannel(Channel& channel, const std::string& mapping = std::string());
    // The mapping a watched channel stands for, else the channel's name.
    std::string MappingOf(const Channel& channel) const;

private:
    bool observing_ = false;
    std::vector<std::pair<const Channel*, std::string>> mappings_;
};

class KestromFeedback : public Feedback {
public:
    // The maker's three-byte manufacturer identifier, then 0x7F 0x20.
    static const uint8_t kDefaultHeader[5];

    explicit KestromFeedback(MidiOutDevice& output);
    // Turns every LED off.
    ~KestromFeedback() override;

    // Opens the output and looks up the watched mappings; false (the output
    // forgotten) when the output cannot be opened.
    bool Init() override;
    void Close() override;
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    // Sends LEDs, digits and text when something changed since the last
    // tick; nothing otherwise.
    void Trigger(double& time) override;
    void SetChanged() { changed_ = true; }
    bool IsChanged() const { return changed_; }
    // Replaces the five header bytes (another maker's identifier).
    void SetHeader(const uint8_t header[5]);

    // The data bytes of the three messages for the present state (tests
    // and diagnostics); updateMessage must have run for the text and digits.
    std::vector<uint8_t> LedMessage();
    std::vector<uint8_t> NumericMessage();
    std::vector<uint8_t> TextMessage();
    // Works out the text for the last changed channel.
    void updateMessage();

private:
    void send(const std::vector<uint8_t>& data);

    const char* text_ = nullptr;
    char tempoText_[16] = {}; // the tempo shown after a tap
    std::string textStore_;
    Channel* lastChanged_ = nullptr;
    uint8_t header_[5];
    MidiOutDevice* output_;
    bool changed_ = false;
    bool opened_ = false;
    enum {
        kFullA,
        kFullB,
        kScratchA,
        kScratchB,
        kLatchA,
        kLatchB,
        kAutomationA,
        kAutomationB,
        kSynchroA,
        kSynchroB,
        kInstaBlack,
        kMasterFX,
        kBpmTap,
        kWatchedCount
    };
    Channel* watched_[kWatchedCount] = {};
};

class KestromCadmus;

// Takes the controller's answer to the identity request.
class FirmwareReceptor : public MidiReceptor {
public:
    explicit FirmwareReceptor(KestromCadmus& cadmus) : cadmus_(cadmus) {}
    void ProcessMessage(const uint8_t* bytes, int length) override;

private:
    KestromCadmus& cadmus_;
};

class KestromCadmus {
public:
    KestromCadmus(MidiDevice& input, MidiOutDevice& output);
    ~KestromCadmus();
    KestromCadmus(const KestromCadmus&) = delete;
    KestromCadmus& operator=(const KestromCadmus&) = delete;

    // Listens for the firmware answer, asks for it and sends the set-up.
    void Init();
    // Display contrast; store keeps it in the controller.
    void SetContrast(int level, bool store);
    void SetFirmwareLevel(float level) { firmware_.store(level); }
    // 0 until the controller answered. Any thread.
    float GetFirmwareLevel() const { return firmware_.load(); }
    void SetHeader(const uint8_t header[5]);

private:
    MidiDevice& input_;
    MidiOutDevice& output_;
    FirmwareReceptor* receptor_ = nullptr;
    std::atomic<float> firmware_{0.0f};
    uint8_t header_[5];
};

// Development aid: checks that a controller answers the identity request.
// Not run by the normal start-up.
class InterfaceTester {
public:
    // Opens and starts both devices, sends the request count times interval
    // apart, closes them and logs "Got %d replies"; returns the replies.
    static int Test(MidiDevice& input, MidiOutDevice& output, int count = 100,
                    int intervalMs = 200);
};
