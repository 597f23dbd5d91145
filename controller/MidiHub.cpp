/*
 * Lets MIDI devices drive the program's controls through mappings the user teaches it, alongside
 * the controller the ControlRoom opens itself. Learned mappings are read from and written to their
 * own sections of the mapping XML. Attach loads them and installs a learn hook, and each mapping
 * becomes a Link that observes a device channel and a control's mapping channel, carries values
 * both ways and lights note buttons on the device's output. Rescan, run from Tick on a timer or
 * after the MIDI system announces a change, opens only the inputs and outputs that some mapping or
 * a running learn needs, and closes the rest. A learn gathers what the hook hears until one
 * hardware control is recognised; Learn then stores it, relinks and saves.
 */
#include "controller/MidiHub.h"

#include <algorithm>
#include <cstring>
#include <tinyxml.h>

#include "controller/Channel.h"
#include "controller/ControlRoom.h"
#include "controller/midi/Midi.h"
#include "foundation/FileWriter.h"
#include "foundation/Platform.h"
#include "foundation/XmlText.h"
#include "model/Preferences.h"
#include "model/XmlTools.h"

namespace {

// Moves a control's mapping as if its own source had: an adapter passes the
// value to its members and tells its watchers; a plain channel is told now.
void Drive(Channel& target, float value) {
    // Only a plain channel gets the explicit Trigger after its value is set.
    if (auto* adapter = dynamic_cast<MultiChannelAdapter*>(&target)) {
        adapter->SetValue(value, true);
        return;
    }
    target.SetValue(value, true);
    target.Trigger();
}

// "client:port" -> "client"; ALSA's "client:port 20:0" the same.
std::string ClientOf(const std::string& endpoint) {
    const size_t colon = endpoint.find(':');
    return colon == std::string::npos ? endpoint : endpoint.substr(0, colon);
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// A relative encoder sends small steps (1, 2 ... or 127, 126 ... for the
// other way) and repeats them; an absolute knob never sends one value twice
// running.
bool LooksRelative(const std::vector<int>& values) {
    // A single value cannot show a repeat, so it counts as absolute.
    if (values.size() < 2) {
        return false;
    }
    bool repeated = false;
    for (size_t i = 0; i < values.size(); ++i) {
        const int v = values[i];
        // Worked examples: {1, 1, 2} is relative. {1, 2, 3} has no repeat and {64, 64} is out of
        // range, so both count as absolute.
        if (!((v >= 1 && v <= 15) || (v >= 113 && v <= 127))) {
            return false;
        }
        if (i > 0 && values[i - 1] == v) {
            repeated = true;
        }
    }
    return repeated;
}

} // namespace

std::string DescribeMidiSpec(const std::string& spec) {
    std::string kind;
    int midiChannel = -1;
    int number = 0;
    // A spec that does not parse is shown as written.
    if (!ParseMidiChannelSpec(spec.c_str(), &kind, &midiChannel, &number)) {
        return spec;
    }
    std::string text;
    if (kind == "pb") {
        // A pitch-bend spec carries its channel as the number, 0-based (heard writes "pb:" with
        // the channel less one), so it is shown one higher.
        return "pitch bend, channel " + std::to_string(number + 1);
    }
    if (kind == "note" || kind == "note+") {
        text = "note " + std::to_string(number) + (kind == "note+" ? " (toggles)" : "");
    } else {
        text = "controller " + std::to_string(number) +
               (kind == "cc" ? "" : (kind == "cc+" ? " (relative)" : " (endless)"));
    }
    // A negative channel from the parse means the spec takes every channel.
    return text +
           (midiChannel >= 0 ? ", channel " + std::to_string(midiChannel + 1) : ", any channel");
}

// One learned mapping at work: the device's channel drives the control's
// mapping; a note also lights the device's button (note on, velocity 127
// or 0) as the control changes, where the device has an output.
struct MidiHub::Link : public Observer {
    // The stored mapping this link carries out; Rescan matches mapping.device against an output's
    // client when it relights buttons.
    LearnedMapping mapping;
    Channel* source = nullptr;
    Channel* target = nullptr;
    MidiHub* hub = nullptr;
    // For note mappings, 0x90 ORed with the MIDI channel; -1 for any other kind, which keeps Light
    // from sending.
    int noteStatus = -1;
    int note = 0;
    bool lit = false;

    ~Link() override {
        // Leaves both channels before it is destroyed, so clearing links_ stops all traffic
        // through the links.
        if (source) {
            source->RemoveObserver(*this);
        }
        if (target) {
            target->RemoveObserver(*this);
        }
    }
    void ObserverUpdate(Observable& subject, ObservableData*) override {
        if (&subject == source) {
            // target is set for every link kept in links_, because link() drops a mapping that
            // lacks either channel.
            Drive(*target, source->GetValue());
        } else if (&subject == target) {
            // Moved by something else (the window, another device): the
            // device's channel takes the value silently, so that its next
            // message counts from there, and one equal to its last is not
            // lost.
            source->SetValue(target->GetValue(), false);
            Light();
        }
    }
    void Light() {
        if (noteStatus < 0) {
            return;
        }
        // Lit when the value is above 0.5. With no open output for the device, the message is
        // dropped and lit keeps its old value.
        const bool on = target->GetValue() > 0.5f;
        if (MidiOutDevice* out = hub->outputFor(mapping.device)) {
            out->SendShort(static_cast<uint8_t>(noteStatus), static_cast<uint8_t>(note),
                           on ? 127 : 0);
            lit = on;
        }
    }
};

MidiHub::MidiHub() = default;

MidiHub::~MidiHub() {
    // The hook is removed first, so no event reaches heard while the hub is torn down. The links
    // leave their channels before the devices are stopped and closed.
    MidiDevice::SetLearnHook(nullptr, nullptr);
    links_.clear();
    for (auto& [name, input] : inputs_) {
        if (input.device) {
            input.device->Stop();
            input.device->Close();
        }
    }
    for (auto& [name, output] : outputs_) {
        if (output.device) {
            output.device->Close();
        }
    }
}

std::vector<std::string> MidiHub::SplitList(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    // Worked example: "a||b|a" gives {"a", "b"}, because empty names and repeats are dropped; ""
    // gives an empty list.
    while (start <= text.size()) {
        const size_t bar = text.find('|', start);
        const std::string name = text.substr(start, bar == std::string::npos ? bar : bar - start);
        if (!name.empty() && !Contains(names, name)) {
            names.push_back(name);
        }
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    return names;
}

std::string MidiHub::JoinList(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        // Names that are empty or contain the separator are left out, so SplitList returns the
        // rest: {"a", "", "b"} becomes "a|b".
        if (name.empty() || name.find('|') != std::string::npos) {
            continue;
        }
        text += (text.empty() ? "" : "|") + name;
    }
    return text;
}

void MidiHub::SetDisabled(const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs) {
    disabledInputs_ = inputs;
    disabledOutputs_ = outputs;
    // Both lists are replaced, not merged.
    scanNow_ = true; // the next tick looks
}

bool MidiHub::isDisabled(const std::string& name, bool input) const {
    return Contains(input ? disabledInputs_ : disabledOutputs_, name);
}

bool MidiHub::wantsInput(const std::string& name) const {
    // A device is opened while something is learned from it, or to hear it
    // while learning: one that moves nothing has no client on the server.
    if (isDisabled(name, true)) {
        return false;
    }
    // While learning, every input that is not turned off is wanted, so a control can be moved on
    // any device.
    if (!learning_.empty()) {
        return true;
    }
    for (const LearnedMapping& m : learned_) {
        if (m.device == name) {
            return true;
        }
    }
    return false;
}

bool MidiHub::wantsOutput(const std::string& name) const {
    if (isDisabled(name, false)) {
        return false;
    }
    for (const LearnedMapping& m : learned_) {
        // Compared by client: a learned input "X:0" makes an output "X:1" wanted, for lighting its
        // buttons. A running learn alone opens no output.
        if (ClientOf(m.device) == ClientOf(name)) {
            return true;
        }
    }
    return false;
}

bool MidiHub::isShipped(const std::string& name, bool input) const {
    // Shipped devices belong to the ControlRoom; Rescan skips them and only reopenShipped reopens
    // them.
    if (!room_) {
        return false;
    }
    if (input) {
        return room_->GetInputDevice() && name == room_->GetInputDevice()->GetName();
    }
    return room_->GetOutputDevice() && name == room_->GetOutputDevice()->GetName();
}

std::vector<LearnedMapping> MidiHub::ReadLearned(TiXmlDocument& document) {
    std::vector<LearnedMapping> learned;
    TiXmlElement* root = document.FirstChildElement("Lumivo_MAPPING");
    if (!root) {
        return learned;
    }
    for (TiXmlElement* section = root->FirstChildElement(); section;
         section = section->NextSiblingElement()) {
        const char* cls = section->Attribute("CLASS");
        // Only sections of kSectionClass are read; the other sections of the file are left alone.
        if (!cls || strcmp(cls, kSectionClass) != 0) {
            continue;
        }
        const char* device = section->Attribute("DEVICE");
        // The same limits as Learn: the device name must be non-empty and at most 63 characters.
        if (!device || !*device || strlen(device) > 63) {
            Trace::UserLog("Mapping file: a learned section without a usable DEVICE (line %d) "
                           "skipped",
                           section->Row());
            continue;
        }
        const std::string prefix = std::string("midi:") + device + ":";
        for (TiXmlElement* item = section->FirstChildElement(); item;
             item = item->NextSiblingElement()) {
            const char* id = item->Attribute("ID");
            if (strcmp(item->Value(), "ITEM") != 0 || !id || !ControlRoom::IsKnownMapping(id)) {
                Trace::UserLog("Mapping file: learned item <%s ID=\"%s\"> of %s (line %d) is "
                               "not a control of the program: skipped",
                               item->Value(), id ? id : "", device, item->Row());
                continue;
            }
            TiXmlElement* channel = item->FirstChildElement("CHANNEL");
            const char* address = channel ? channel->Attribute("ID") : nullptr;
            // Worked example: DEVICE "X" with CHANNEL ID "midi:X:cc@1:7" stores the spec "cc@1:7";
            // an address that names another device is skipped.
            if (!address || strncmp(address, prefix.c_str(), prefix.size()) != 0 ||
                !ParseMidiChannelSpec(address + prefix.size())) {
                Trace::UserLog("Mapping file: learned channel \"%s\" of %s for %s (line %d) is "
                               "not a channel of that device: skipped",
                               address ? address : "", device, id, item->Row());
                continue;
            }
            LearnedMapping m{id, device, address + prefix.size()};
            // Repeated items keep a single entry.
            if (std::find(learned.begin(), learned.end(), m) == learned.end()) {
                learned.push_back(m);
            }
        }
    }
    return learned;
}

void MidiHub::WriteLearned(TiXmlDocument& document, const std::vector<LearnedMapping>& learned) {
    TiXmlElement* root = document.FirstChildElement("Lumivo_MAPPING");
    if (!root) {
        // A document without the root element gets one, so writing into an empty document works.
        root = document.InsertEndChild(TiXmlElement("Lumivo_MAPPING"))->ToElement();
    }
    // next is taken before RemoveChild, which frees e. Every learned section is dropped, and
    // sections of other classes stay.
    for (TiXmlElement* e = root->FirstChildElement(); e;) {
        TiXmlElement* next = e->NextSiblingElement();
        const char* cls = e->Attribute("CLASS");
        if (cls && strcmp(cls, kSectionClass) == 0) {
            root->RemoveChild(e);
        }
        e = next;
    }
    std::vector<std::string> devices;
    // One section per device, in the order the devices first appear in learned.
    for (const LearnedMapping& m : learned) {
        if (!Contains(devices, m.device)) {
            devices.push_back(m.device);
        }
    }
    for (const std::string& device : devices) {
        TiXmlElement section("INTERFACE");
        section.SetAttribute("CLASS", kSectionClass);
        section.SetAttribute("DEVICE", device.c_str());
        for (const LearnedMapping& m : learned) {
            if (m.device != device) {
                continue;
            }
            TiXmlElement item("ITEM");
            item.SetAttribute("ID", m.control.c_str());
            TiXmlElement channel("CHANNEL");
            channel.SetAttribute("ID", ("midi:" + device + ":" + m.spec).c_str());
            item.InsertEndChild(channel);
            section.InsertEndChild(item);
        }
        root->InsertEndChild(section);
    }
}

bool MidiHub::Save() {
    const std::string file = ControlRoom::GetUserMappingFileForWriting();
    TiXmlDocument document;
    // The user's file is reused only when it is the ControlRoom's mapping file and it reads and
    // parses. Otherwise the base is the shipped text, or an empty root when that text cannot be
    // read. In the condition, the comma expression parses first and then tests the parse error.
    std::string text;
    // The user's file keeps what the user wrote in it; without one the
    // shipped mapping is the start, since the user's file replaces it.
    if (file != ControlRoom::GetMappingFileName() || !ReadWholeFile(file, text) ||
        (ParseXmlText(document, text), document.Error())) {
        document.Clear();
        if (!ControlRoom::ReadShippedText(text)) {
            text = "<Lumivo_MAPPING/>";
        }
        ParseXmlText(document, text);
    }
    WriteLearned(document, learned_);
    std::string error;
    // When writing fails, the learned mappings stay in memory.
    if (!WriteXmlFile(file, document, &error)) {
        Trace::UserLog("Could not write the learned MIDI mappings to %s: %s", file.c_str(),
                       error.c_str());
        return false;
    }
    return true;
}

void MidiHub::Attach(ControlRoom& room, TiXmlDocument& document) {
    // Detach drops the links and any running learn before the learned list is replaced.
    Detach();
    room_ = &room;
    if (Preferences::Exists()) {
        const PreferenceParams p = Preferences::Instance()->GetParams();
        // Without preferences, the disabled lists stay as they were.
        SetDisabled(SplitList(p.midiInputsOff), SplitList(p.midiOutputsOff));
    }
    learned_ = ReadLearned(document);
    // Learned controls that had no mapping get one now, before the window
    // and the engine look their mappings up.
    for (const LearnedMapping& m : learned_) {
        room.EnsureMapping(m.control.c_str());
    }
    MidiDevice::SetLearnHook(&MidiHub::learnHook, this);
    // Opens the devices the mappings need. links_ is empty after Detach, so with any mapping
    // learned, Rescan relinks.
    Rescan();
}

void MidiHub::Detach() {
    CancelLearn();
    unlinkAll();
    room_ = nullptr;
}

void MidiHub::unlinkAll() {
    links_.clear();
}

void MidiHub::relink() {
    unlinkAll();
    // A mapping whose channels cannot be found gets no link, which leaves links_ shorter than
    // learned_, so each later Rescan tries relink again.
    for (const LearnedMapping& m : learned_) {
        link(m);
    }
}

MidiDevice* MidiHub::inputFor(const std::string& name) {
    if (room_ && room_->GetInputDevice() && name == room_->GetInputDevice()->GetName()) {
        return room_->GetInputDevice();
    }
    // The new device object is kept unopened, with open false, for Rescan to open; link asks it
    // for channels even so.
    auto it = inputs_.find(name);
    if (it == inputs_.end()) {
        // A device learned but not there (yet): its channels wait for it.
        MidiService* service = MidiService::Get();
        MidiDevice* device = service ? service->MakeInput(name) : nullptr;
        if (!device) {
            return nullptr;
        }
        it = inputs_.emplace(name, Input{std::unique_ptr<MidiDevice>(device), false}).first;
    }
    return it->second.device.get();
}

MidiDevice* MidiHub::FindInput(const std::string& name) {
    if (room_ && room_->GetInputDevice() && name == room_->GetInputDevice()->GetName()) {
        return room_->GetInputDevice();
    }
    auto it = inputs_.find(name);
    // Unlike inputFor, creates nothing and returns only an open device.
    return it != inputs_.end() && it->second.open ? it->second.device.get() : nullptr;
}

MidiOutDevice* MidiHub::outputFor(const std::string& input) {
    const std::string client = ClientOf(input);
    // The ControlRoom's own input answers on its own output; any other input's buttons go to the
    // first open output of the same client.
    if (room_ && room_->GetInputDevice() && input == room_->GetInputDevice()->GetName()) {
        return room_->GetOutputDevice();
    }
    for (auto& [name, output] : outputs_) {
        if (output.open && ClientOf(name) == client) {
            return output.device.get();
        }
    }
    return nullptr;
}

void MidiHub::link(const LearnedMapping& m) {
    if (!room_) {
        return;
    }
    MidiDevice* device = inputFor(m.device);
    Channel* source = device ? device->GetChannel(m.spec.c_str()) : nullptr;
    Channel* target = room_->FindMapping(m.control.c_str());
    if (!source || !target) {
        Trace::UserLog("Learned mapping of %s on %s (%s) cannot be made", m.control.c_str(),
                       m.device.c_str(), m.spec.c_str());
        return;
    }
    auto link = std::make_unique<Link>();
    link->mapping = m;
    link->source = source;
    link->target = target;
    link->hub = this;
    std::string kind;
    int midiChannel = -1;
    if (ParseMidiChannelSpec(m.spec.c_str(), &kind, &midiChannel, &link->note) &&
        (kind == "note" || kind == "note+")) {
        // Worked example: a parsed channel of 2 gives status 0x92, and a spec for any channel
        // (negative) uses 0x90.
        link->noteStatus = 0x90 | (midiChannel < 0 ? 0 : midiChannel);
    }
    // Both channels are observed: the source for the device's moves and the target for changes
    // made elsewhere.
    source->AddObserver(*link);
    target->AddObserver(*link);
    links_.push_back(std::move(link));
}

void MidiHub::reopenShipped(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs) {
    MidiDevice* in = room_ ? room_->GetInputDevice() : nullptr;
    MidiOutDevice* out = room_ ? room_->GetOutputDevice() : nullptr;
    bool back = false;
    // Only a shipped device that the system lists but that lost its connection is reopened: closed
    // first, then opened and, for the input, started.
    if (in && !in->IsConnected() && Contains(inputs, in->GetName())) {
        in->Stop();
        in->Close();
        if (in->Init()) {
            in->Start();
            back = true;
            Trace::UserLog("MIDI input %s is back", in->GetName());
        }
    }
    if (out && !out->IsConnected() && Contains(outputs, out->GetName())) {
        out->Close();
        if (out->Init()) {
            back = true;
            Trace::UserLog("MIDI output %s is back", out->GetName());
        }
    }
    // ForceFeedback runs once, even when both devices came back.
    if (back) {
        room_->ForceFeedback();
    }
}

void MidiHub::Rescan() {
    MidiService* service = MidiService::Get();
    if (!service) {
        return;
    }
    // The system unreachable (a JACK server gone): nothing can be opened;
    // what no longer reaches its device is closed, and opened again once
    // the system answers.
    std::vector<std::string> inputs, outputs;
    listed_ = service->List(inputs, outputs);
    if (listed_) {
        presentInputs_ = inputs;
        presentOutputs_ = outputs;
        reopenShipped(presentInputs_, presentOutputs_);
    }

    // When the system did not answer, this loop runs over an empty list, so nothing is opened.
    for (const std::string& name : listed_ ? presentInputs_ : std::vector<std::string>()) {
        if (isShipped(name, true) || !wantsInput(name)) {
            continue;
        }
        MidiDevice* device = inputFor(name);
        Input& input = inputs_[name];
        // An input that is open and connected is left alone. Any other is stopped and closed
        // before Init, so a stale connection is dropped first.
        if (!device || (input.open && device->IsConnected())) {
            continue;
        }
        // Gone and back (a client restarted, the server restarted): open
        // again; its channels, and the mappings on them, stay.
        device->Stop();
        device->Close();
        const bool was = input.open;
        input.open = device->Init() && device->Start();
        if (input.open) {
            Trace::UserLog("%s MIDI input %s", was ? "Reopened" : "Opened", name.c_str());
        }
    }
    for (auto& [name, input] : inputs_) {
        // With no answer from the system every device counts as present, so only a lost connection
        // or no longer being wanted closes it.
        const bool present = !listed_ || Contains(presentInputs_, name);
        if (input.open && (!present || !wantsInput(name) || !input.device->IsConnected())) {
            input.device->Stop();
            input.device->Close();
            input.open = false;
            Trace::UserLog("MIDI input %s is %s", name.c_str(),
                           isDisabled(name, true) ? "turned off"
                           : present && input.device->IsConnected()
                               ? "closed: nothing learned from it"
                               : "gone");
        }
    }

    for (const std::string& name : listed_ ? presentOutputs_ : std::vector<std::string>()) {
        if (isShipped(name, false) || !wantsOutput(name)) {
            continue;
        }
        auto it = outputs_.find(name);
        if (it == outputs_.end()) {
            MidiOutDevice* device = service->MakeOutput(name);
            if (!device) {
                continue;
            }
            it =
                outputs_.emplace(name, Output{std::unique_ptr<MidiOutDevice>(device), false}).first;
        }
        Output& output = it->second;
        if (output.open && output.device->IsConnected()) {
            continue;
        }
        output.device->Close();
        // Outputs are only opened with Init; unlike inputs, they are not started.
        output.open = output.device->Init();
        if (output.open) {
            Trace::UserLog("Opened MIDI output %s", name.c_str());
            // Its buttons show what their controls are now.
            for (auto& l : links_) {
                if (ClientOf(l->mapping.device) == ClientOf(name)) {
                    l->Light();
                }
            }
        }
    }
    for (auto& [name, output] : outputs_) {
        const bool present = !listed_ || Contains(presentOutputs_, name);
        if (output.open && (!present || !wantsOutput(name) || !output.device->IsConnected())) {
            output.device->Close();
            output.open = false;
            Trace::UserLog("MIDI output %s is %s", name.c_str(),
                           isDisabled(name, false) ? "turned off" : "gone");
        }
    }
    if (!listed_) {
        // Nothing is known to be there until the system answers again.
        presentInputs_.clear();
        presentOutputs_.clear();
    }
    // The sizes differ when a mapping could not be linked; only then are the links rebuilt.
    if (links_.size() != learned_.size()) {
        relink();
    }
}

void MidiHub::Tick(double now) {
    now_ = now;
    // A learn that heard fewer than three values from one controller finishes after kLearnWindow
    // seconds with what it has.
    if (!ccValues_.empty() && now - ccSince_ >= kLearnWindow) {
        finishLearn(ccDevice_, "");
    }
    // The system's word that ports came or went brings the look forward
    // (a burst of them, one look).
    MidiService* service = MidiService::Get();
    // Announcements are taken at most every quarter second, so a burst of them leads to one
    // rescan.
    if (service && now - lastScan_ >= 0.25 && service->TakeAnnouncement()) {
        scanNow_ = true;
    }
    // A clock that went back (now earlier than lastScan_) also forces a look.
    if (scanNow_ || now - lastScan_ >= kScanInterval || now < lastScan_) {
        // Where the system announces its ports (JACK), the periodic look
        // asks it again only when an open device lost its way: asking is a
        // round trip to the server on the window thread.
        const bool periodic = !scanNow_;
        scanNow_ = false;
        lastScan_ = now;
        // A look that was asked for always rescans. A periodic one is skipped on an announcing
        // system while every open device is still connected.
        if (!periodic || !service || !service->Announces() || lostSomething()) {
            Rescan();
        }
    }
}

bool MidiHub::lostSomething() {
    // Lost shipped devices count too, so their reopen by Rescan is not skipped on an announcing
    // system.
    if (room_ && ((room_->GetInputDevice() && !room_->GetInputDevice()->IsConnected()) ||
                  (room_->GetOutputDevice() && !room_->GetOutputDevice()->IsConnected()))) {
        return true;
    }
    for (auto& [name, input] : inputs_) {
        if (input.open && !input.device->IsConnected()) {
            return true;
        }
    }
    for (auto& [name, output] : outputs_) {
        if (output.open && !output.device->IsConnected()) {
            return true;
        }
    }
    return false;
}

std::vector<MidiHub::DeviceState> MidiHub::GetDevices() const {
    std::vector<DeviceState> devices;
    // Each name appears once per direction: present devices first, then devices the hub created,
    // then disabled ones not seen yet.
    auto add = [&](const std::string& name, bool input) {
        for (const DeviceState& d : devices) {
            if (d.name == name && d.input == input) {
                return;
            }
        }
        DeviceState d;
        d.name = name;
        d.input = input;
        d.present = Contains(input ? presentInputs_ : presentOutputs_, name);
        d.enabled = !isDisabled(name, input);
        d.shipped = isShipped(name, input);
        if (d.shipped) {
            // room_ is set here, since isShipped returns false without it.
            d.connected = input ? room_->GetInputDevice()->IsConnected()
                                : room_->GetOutputDevice()->IsConnected();
        } else if (input) {
            auto it = inputs_.find(name);
            d.connected =
                it != inputs_.end() && it->second.open && it->second.device->IsConnected();
        } else {
            auto it = outputs_.find(name);
            d.connected =
                it != outputs_.end() && it->second.open && it->second.device->IsConnected();
        }
        devices.push_back(d);
    };
    for (const std::string& name : presentInputs_) {
        add(name, true);
    }
    for (const auto& [name, input] : inputs_) {
        add(name, true);
    }
    for (const std::string& name : disabledInputs_) {
        add(name, true);
    }
    for (const std::string& name : presentOutputs_) {
        add(name, false);
    }
    for (const auto& [name, output] : outputs_) {
        add(name, false);
    }
    for (const std::string& name : disabledOutputs_) {
        add(name, false);
    }
    return devices;
}

std::string MidiHub::StatusText() const {
    std::string used;
    int available = 0;
    for (const DeviceState& d : GetDevices()) {
        // Only non-shipped inputs count. Worked examples: clients X and Y connected with two more
        // present and enabled gives "MIDI in use: X, Y; 2 more available". None connected with one
        // available gives "MIDI: 1 available", and neither gives "MIDI: none".
        if (!d.input || d.shipped) {
            continue;
        }
        if (d.connected) {
            used += (used.empty() ? "" : ", ") + ClientOf(d.name);
        } else if (d.present && d.enabled) {
            ++available;
        }
    }
    // No answer from the MIDI system replaces the whole text, the learning note included.
    if (!listed_ && MidiService::Get()) {
        return "MIDI: no answer from the MIDI system";
    }
    std::string text = used.empty() ? "MIDI" : "MIDI in use: " + used;
    if (available > 0) {
        text += (used.empty() ? ": " : "; ") + std::to_string(available) +
                (used.empty() ? " available" : " more available");
    } else if (used.empty()) {
        text += ": none";
    }
    if (IsLearning()) {
        text += ", learning " + learning_;
    }
    return text;
}

std::vector<LearnedMapping> MidiHub::LearnedFor(const std::string& control) const {
    std::vector<LearnedMapping> found;
    for (const LearnedMapping& m : learned_) {
        if (m.control == control) {
            found.push_back(m);
        }
    }
    return found;
}

std::string MidiHub::Describe(const std::string& control) const {
    std::string text;
    // One line per device learned for the control; the text is empty when nothing is learned for
    // it.
    for (const LearnedMapping& m : LearnedFor(control)) {
        text += (text.empty() ? "" : "\n") + std::string("MIDI: ") + m.device + ", " +
                DescribeMidiSpec(m.spec);
    }
    return text;
}

bool MidiHub::Learn(const LearnedMapping& mapping) {
    // Refused: a control the ControlRoom does not know, an empty device name or one over 63
    // characters, or a spec that does not parse.
    if (!ControlRoom::IsKnownMapping(mapping.control.c_str()) || mapping.device.empty() ||
        mapping.device.size() > 63 || !ParseMidiChannelSpec(mapping.spec.c_str())) {
        return false;
    }
    // One hardware control moves one control of the program; a control has
    // one learned channel per device.
    learned_.erase(std::remove_if(learned_.begin(), learned_.end(),
                                  [&](const LearnedMapping& m) {
                                      // Worked examples: with A learned on device X as "cc@1:7",
                                      // learning B on X as "cc@1:7" drops A's entry. Learning A on
                                      // X as "note@1:60" replaces A's old entry. Mappings on other
                                      // devices stay.
                                      return m.device == mapping.device &&
                                             (m.spec == mapping.spec ||
                                              m.control == mapping.control);
                                  }),
                   learned_.end());
    learned_.push_back(mapping);
    if (room_) {
        bool made = false;
        Channel* target = room_->EnsureMapping(mapping.control.c_str(), &made);
        // The callback hears only of a mapping channel that EnsureMapping had to create.
        if (made && target && mappingAdded_) {
            mappingAdded_(mapping.control, *target);
        }
        relink();
    }
    Trace::UserLog("Learned %s: %s, %s", mapping.control.c_str(), mapping.device.c_str(),
                   DescribeMidiSpec(mapping.spec).c_str());
    // Saved on every change; the result is true even when saving fails.
    Save();
    return true;
}

bool MidiHub::Forget(const std::string& control) {
    const size_t before = learned_.size();
    learned_.erase(std::remove_if(learned_.begin(), learned_.end(),
                                  [&](const LearnedMapping& m) { return m.control == control; }),
                   learned_.end());
    // Removes the control's mappings on every device; when none are removed, it returns false
    // without saving.
    if (learned_.size() == before) {
        return false;
    }
    relink();
    Trace::UserLog("Forgot the MIDI mappings of %s", control.c_str());
    Save();
    return true;
}

void MidiHub::BeginLearn(const std::string& control, LearnDone done) {
    // A learn in progress is cancelled first, and its callback is told false.
    CancelLearn();
    learning_ = control;
    learnDone_ = std::move(done);
    ccValues_.clear();
    Trace::UserLog("Learning MIDI for %s: move a control of a device", control.c_str());
    // Every device that is not turned off listens from now on.
    if (room_) {
        // Rescan opens every enabled input, since wantsInput accepts all of them while learning.
        Rescan();
    }
}

void MidiHub::CancelLearn() {
    if (learning_.empty()) {
        return;
    }
    // The state is cleared before the callback runs, so the callback may begin another learn.
    const std::string control = learning_;
    LearnDone done = std::move(learnDone_);
    learning_.clear();
    learnDone_ = nullptr;
    ccValues_.clear();
    if (done) {
        done(false, "MIDI learn for " + control + " cancelled");
    }
}

void MidiHub::learnHook(MidiDevice& device, const MidiEvent& event, void* user) {
    static_cast<MidiHub*>(user)->heard(device, event);
}

void MidiHub::heard(MidiDevice& device, const MidiEvent& e) {
    if (learning_.empty()) {
        return;
    }
    const int type = e.status & 0xF0;
    // The channel is 1-based in the spec text: status 0x93 gives channel 4.
    const int midiChannel = (e.status & 0x0F) + 1;
    const std::string kind = room_ ? room_->GetShippedKind(learning_.c_str()) : std::string();
    // Worked example: note on 0x93 with note 60 and velocity 100 gives "note@4:60", or
    // "note+@4:60" when the control's shipped kind is note+. A velocity of 0 is ignored.
    if (type == 0x90 && e.data2 > 0) {
        finishLearn(device.GetName(), std::string(kind == "note+" ? "note+" : "note") + "@" +
                                          std::to_string(midiChannel) + ":" +
                                          std::to_string(e.data1));
    } else if (type == 0xE0) {
        // Pitch bend keeps its channel 0-based: 0xE3 gives "pb:3".
        finishLearn(device.GetName(), "pb:" + std::to_string(midiChannel - 1));
    } else if (type == 0xB0) {
        // A controller message from another device, status or number starts the collection over,
        // timed from the last Tick's now_.
        if (ccValues_.empty() || ccDevice_ != device.GetName() || ccStatus_ != e.status ||
            ccNumber_ != e.data1) {
            ccValues_.clear();
            ccDevice_ = device.GetName();
            ccStatus_ = e.status;
            ccNumber_ = e.data1;
            ccSince_ = now_;
        }
        ccValues_.push_back(e.data2);
        // Three values from the same controller are enough to decide between absolute and
        // relative.
        if (ccValues_.size() >= 3) {
            finishLearn(ccDevice_, "");
        }
    }
}

void MidiHub::finishLearn(const std::string& device, const std::string& given) {
    std::string spec = given;
    if (spec.empty()) {
        // A controller: absolute or relative from what it sent.
        const std::string kind = room_ ? room_->GetShippedKind(learning_.c_str()) : std::string();
        // Worked example: status 0xB0, number 7 and values {1, 1, 1} give "cc+@1:7", or "cc*@1:7"
        // for a control whose shipped kind is cc*. {10, 20, 30} gives "cc@1:7", and a single value
        // left after the window counts as absolute.
        const bool relative = LooksRelative(ccValues_);
        spec = std::string(relative ? (kind == "cc*" ? "cc*" : "cc+") : "cc") + "@" +
               std::to_string((ccStatus_ & 0x0F) + 1) + ":" + std::to_string(ccNumber_);
    }
    ccValues_.clear();
    const std::string control = learning_;
    LearnDone done = std::move(learnDone_);
    // learning_ is cleared before Learn, so wantsInput stops wanting every input and the callback
    // may start another learn.
    learning_.clear();
    learnDone_ = nullptr;
    // Learn may still refuse, for example a device name over 63 characters; done is then told
    // false.
    const bool ok = Learn({control, device, spec});
    if (done) {
        done(ok, ok ? control + " learned: " + device + ", " + DescribeMidiSpec(spec)
                    : "MIDI learn for " + control + " failed");
    }
}
