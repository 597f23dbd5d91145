// Feeds arbitrary bytes to the control room as its mapping file, with the
// window's controls and a started MIDI input to resolve addresses against,
// and a MIDI system with two devices for the learned sections. Beyond
// "never crash": every mapping made must hand back a channel, every learned
// control must have a mapping, the learned sections must read back as they
// are written, and the room must close and read again cleanly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tinyxml.h>
#include <wx/init.h>

#include "controller/ControlRoom.h"
#include "controller/MidiHub.h"
#include "controller/midi/Midi.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "fuzz/FuzzHarness.h"

namespace {

// The controller's input as the mapping sees it: a started input.
class Controller : public MidiInterfaceFinder {
public:
    bool FindInterfaces(MidiDevice** in, MidiOutDevice** out) override {
        *in = &input;
        *out = nullptr;
        return false;
    }
    MidiDevice input{"Lumivo Controller"};
};

// Two plain devices the learned sections may name.
class Devices : public MidiService {
public:
    bool List(std::vector<std::string>& inputs, std::vector<std::string>& outputs) override {
        inputs = {"pads:out", "keys"};
        outputs.clear();
        return true;
    }
    MidiDevice* MakeInput(const std::string& name) override { return new MidiDevice(name.c_str()); }
};

UIControllerSource* window = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Boot({"prefs"});
    window = new UIControllerSource();
    for (const char* name : {"ID_SLIDER", "ID_DECKA_FX1", "ID_DECKA_LATCH", "ID_MASTER_MIX"}) {
        window->Insert(*new UIControlChannel(name));
    }
    static Controller controller;
    MidiInterfaceFinder::Install(&controller);
    static Devices devices;
    MidiService::Install(&devices);
    // Learned mappings are written to a file; none may be left behind.
    Path::SetAlias("userdata", "/nonexistent/lumivo-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    ControlRoom* room = ControlRoom::Instance();
    if (room->InitWithText(text.c_str())) {
        IteratorPtr<ChannelMapping> it(room->GetMappings().GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            if (!it->CurrentItem()->channel ||
                room->FindMapping(it->CurrentItem()->name.c_str()) == nullptr) {
                abort();
            }
        }
        MidiHub* hub = MidiHub::Instance();
        for (const LearnedMapping& m : hub->GetLearned()) {
            if (!room->FindMapping(m.control.c_str())) {
                abort();
            }
        }
        TiXmlDocument written;
        MidiHub::WriteLearned(written, hub->GetLearned());
        if (MidiHub::ReadLearned(written) != hub->GetLearned()) {
            abort();
        }
        double now = 1.0;
        room->Trigger(now);
        ControllerService::Instance()->Trigger(now);
        if (MidiDevice* pads = hub->FindInput("pads:out")) {
            const uint8_t moves[] = {0x90, 36, 100, 0xB1, 7, 99, 0xE0, 1, 64};
            pads->ProcessBytes(moves, sizeof moves);
            now = 1.1;
            room->Trigger(now);
            ControllerService::Instance()->Trigger(now);
        }
    }
    ControlRoom::Reset();
    MidiHub::Reset();
    return 0;
}
