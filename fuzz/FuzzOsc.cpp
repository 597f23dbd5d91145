// Feeds arbitrary bytes to the OSC control as one UDP packet (a message or
// a bundle), with the control room on a small mapping. Beyond "never
// crash": the crossfader and every mapped control stay within 0 to 1, and a
// well-formed message after the noise is applied.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <lo/lo_lowlevel.h>

#include "controller/ControlRoom.h"
#include "controller/OscControl.h"
#include "fuzz/FuzzHarness.h"

namespace {

const char* const kMapping = "<Lumivo_MAPPING><INTERFACE CLASS=\"NoInterface\">"
                             "<ITEM ID=\"FXA_CC_1\"><CHANNEL ID=\"ui:0:ID_DECKA_FX1\"/></ITEM>"
                             "<ITEM ID=\"LATCH_A\"><CHANNEL ID=\"ui:0:ID_DECKA_LATCH\"/></ITEM>"
                             "<ITEM ID=\"BLEND_UI\"><CHANNEL ID=\"ui:0:ID_SLIDER\"/></ITEM>"
                             "</INTERFACE></Lumivo_MAPPING>";

// "/lumivo/crossfader" with the float 0.25, as a client sends it.
std::vector<uint8_t> Crossfader(float value) {
    lo_message m = lo_message_new();
    lo_message_add_float(m, value);
    size_t size = 0;
    void* bytes = lo_message_serialise(m, "/lumivo/crossfader", nullptr, &size);
    std::vector<uint8_t> packet(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    free(bytes);
    lo_message_free(m);
    return packet;
}

// The window's controls, for the whole run.
UIControllerSource* window = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Boot({"prefs", "userdata"});
    window = new UIControllerSource();
    for (const char* name : {"ID_SLIDER", "ID_DECKA_FX1", "ID_DECKA_LATCH"}) {
        window->Insert(*new UIControlChannel(name));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ControlRoom* room = ControlRoom::Instance();
    FUZZ_CHECK(room->InitWithText(kMapping));
    OscControl* osc = OscControl::Instance();
    osc->HandlePacket(data, size);
    Channel* mix = room->GetCrossfader();
    IteratorPtr<ChannelMapping> it(room->GetMappings().GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        const float v = it->CurrentItem()->channel->GetValue();
        FUZZ_CHECK(v >= 0.0f && v <= 1.0f);
    }
    FUZZ_CHECK(mix->GetValue() >= 0.0f && mix->GetValue() <= 1.0f);
    const std::vector<uint8_t> good = Crossfader(0.25f);
    FUZZ_CHECK(osc->HandlePacket(good.data(), good.size()) == 1 && mix->GetValue() == 0.25f);
    ControlRoom::Reset();
    return 0;
}
