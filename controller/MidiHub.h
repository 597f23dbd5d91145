// Every MIDI device of the system beside the shipped controller: which are
// there, which the user turned off, which are open and connected; they are
// looked for again every two seconds (at once when the system announces a
// port), so a device plugged in, pulled out or brought back (its cable, its
// JACK client, the JACK server itself) is opened or closed by itself. A
// device is open while a mapping is learned from it, and every device not
// turned off while a control is being learned. It also keeps the mappings learned from them
// (MIDI learn): a section per device in the user's mapping file, each item
// a control of the program and the device's channel that moves it.
//
// Window thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Singleton.h"

class Channel;
class ControlRoom;
class MidiDevice;
class MidiOutDevice;
class TiXmlDocument;
struct MidiEvent;

// A control of the program ("ID_DECKA_CELL3", "FXA_CC_1") moved by one
// channel of a device ("note@1:36", "cc@1:7", "cc+@1:7", "pb:0").
struct LearnedMapping {
    std::string control;
    std::string device;
    std::string spec;
    bool operator==(const LearnedMapping& o) const {
        return control == o.control && device == o.device && spec == o.spec;
    }
};

// "note 36, channel 1", "controller 7 (relative), channel 2", "pitch bend,
// channel 1".
std::string DescribeMidiSpec(const std::string& spec);

class MidiHub : public T_Singleton<MidiHub> {
public:
    // The class of a learned section in the mapping file.
    static constexpr const char* kSectionClass = "MIDI device";
    static constexpr double kScanInterval = 2.0;
    // A knob is judged on its first messages or on what came in this long.
    static constexpr double kLearnWindow = 0.4;

    struct DeviceState {
        std::string name;
        bool input = true;
        bool present = false;   // the system has it now
        bool enabled = true;    // the user did not turn it off
        bool connected = false; // open and reaching the device
        bool shipped = false;   // the shipped controller's endpoint
    };

    ~MidiHub() override;

    // The endpoints the user turned off (kept in the preferences, so a new
    // device is usable at once). Takes effect at the next look.
    void SetDisabled(const std::vector<std::string>& inputs,
                     const std::vector<std::string>& outputs);
    // "a|b" and back; names never hold "|".
    static std::vector<std::string> SplitList(const std::string& text);
    static std::string JoinList(const std::vector<std::string>& names);

    // Called by the control room once it read the shipped sections and
    // before anything looks its mappings up: reads the learned sections of
    // the document, gives each learned control a mapping when it has none,
    // opens the devices and links them.
    void Attach(ControlRoom& room, TiXmlDocument& document);
    // Before the control room's mappings go.
    void Detach();
    bool IsAttached() const { return room_ != nullptr; }

    // Each tick: looks at the system again when it announces a port, and
    // every kScanInterval seconds (where it announces its ports, only when
    // an open device no longer reaches its device); ends a learn that has
    // heard enough.
    void Tick(double now);
    // Looks at the system's endpoints now: opens what came, closes what went,
    // reopens the shipped controller's endpoints when they come back.
    void Rescan();
    // Every endpoint the system has or the user chose, inputs first.
    std::vector<DeviceState> GetDevices() const;
    // One line for the status bar: "MIDI in use: pads; 2 more available",
    // the devices that are open and reach their device by client name.
    std::string StatusText() const;
    // The open input of that name (the shipped controller's included).
    MidiDevice* FindInput(const std::string& name);

    // Learning: the next control a device moves is mapped to control. done
    // is told once, with a line for the user (learned or cancelled).
    using LearnDone = std::function<void(bool learned, const std::string& message)>;
    void BeginLearn(const std::string& control, LearnDone done);
    void CancelLearn();
    bool IsLearning() const { return !learning_.empty(); }
    const std::string& GetLearningControl() const { return learning_; }
    // Maps directly (replacing what the device's channel or the control had
    // on that device) and saves; false when the spec or device name is no good.
    bool Learn(const LearnedMapping& mapping);
    // Removes every learned mapping of the control and saves; false when
    // there was none.
    bool Forget(const std::string& control);
    std::vector<LearnedMapping> LearnedFor(const std::string& control) const;
    const std::vector<LearnedMapping>& GetLearned() const { return learned_; }
    // "pads: note 36, channel 1" lines, for the control's help; empty when
    // nothing is learned for it.
    std::string Describe(const std::string& control) const;
    // Told when a control got a mapping it did not have (so its widget can
    // watch it).
    void SetMappingAdded(std::function<void(const std::string& control, Channel& channel)> added) {
        mappingAdded_ = std::move(added);
    }
    void AnnounceMapping(const std::string& control, Channel& channel) {
        if (mappingAdded_) {
            mappingAdded_(control, channel);
        }
    }

    // The learned sections of a document, checked: bad items are logged and
    // skipped.
    static std::vector<LearnedMapping> ReadLearned(TiXmlDocument& document);
    // Replaces the document's learned sections with these (a section per
    // device, in the order of first appearance).
    static void WriteLearned(TiXmlDocument& document, const std::vector<LearnedMapping>& learned);
    // Writes the learned mappings into the user's mapping file (made from
    // the shipped one when the user has none); false, logged, on failure.
    bool Save();

private:
    friend class T_Singleton<MidiHub>;
    MidiHub();

    struct Link;
    struct Input {
        std::unique_ptr<MidiDevice> device;
        bool open = false;
    };
    struct Output {
        std::unique_ptr<MidiOutDevice> device;
        bool open = false;
    };

    static void learnHook(MidiDevice& device, const MidiEvent& event, void* user);
    void heard(MidiDevice& device, const MidiEvent& event);
    void finishLearn(const std::string& device, const std::string& spec);
    bool isDisabled(const std::string& name, bool input) const;
    bool isShipped(const std::string& name, bool input) const;
    bool wantsInput(const std::string& name) const;
    bool lostSomething();
    bool wantsOutput(const std::string& name) const;
    void link(const LearnedMapping& mapping);
    void unlinkAll();
    void relink();
    MidiDevice* inputFor(const std::string& name);
    MidiOutDevice* outputFor(const std::string& input);
    void reopenShipped(const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs);

    ControlRoom* room_ = nullptr;
    std::map<std::string, Input> inputs_;
    std::map<std::string, Output> outputs_;
    std::vector<std::string> presentInputs_;
    std::vector<std::string> presentOutputs_;
    std::vector<std::string> disabledInputs_;
    std::vector<std::string> disabledOutputs_;
    std::vector<LearnedMapping> learned_;
    std::vector<std::unique_ptr<Link>> links_;
    double lastScan_ = -1.0e9;
    bool scanNow_ = false;
    bool listed_ = false;
    double now_ = 0.0;

    std::string learning_;
    LearnDone learnDone_;
    // A controller heard while learning: judged once enough came.
    std::string ccDevice_;
    int ccStatus_ = -1;
    int ccNumber_ = -1;
    std::vector<int> ccValues_;
    double ccSince_ = 0.0;

    std::function<void(const std::string&, Channel&)> mappingAdded_;
};
