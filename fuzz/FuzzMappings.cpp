// Feeds arbitrary bytes to the control room as its mapping file, with the
// window's controls and a started MIDI input to resolve addresses against.
// Beyond "never crash": every mapping made must hand back a channel, and
// the room must close and read again cleanly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controller/ControlRoom.h"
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
        double now = 1.0;
        room->Trigger(now);
        ControllerService::Instance()->Trigger(now);
    }
    ControlRoom::Reset();
    return 0;
}
