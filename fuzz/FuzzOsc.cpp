// Feeds arbitrary bytes to the OSC control as one UDP packet (a message or
// a bundle), with the control room on a small mapping. Beyond "never
// crash": the crossfader and every mapped control stay within 0 to 1, and a
// well-formed message after the noise is applied.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <lo/lo_lowlevel.h>
#include <wx/init.h>

#include "controller/ControlRoom.h"
#include "controller/OscControl.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/linux/LinuxSystem.h"

namespace {

class QuietTrace : public Trace {
public:
    void AddDebugBuffer(char*) override {}
    void AddUserLogBuffer(char*) override {}
};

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
    static wxInitializer toolkit;
    LinuxSystem::Boot();
    static Trace* booted = Trace::Get();
    (void)booted;
    static QuietTrace quiet;
    Trace::Install(&quiet);
    Path::SetAlias("prefs", "/nonexistent/lumivo-fuzz");
    Path::SetAlias("userdata", "/nonexistent/lumivo-fuzz");
    window = new UIControllerSource();
    for (const char* name : {"ID_SLIDER", "ID_DECKA_FX1", "ID_DECKA_LATCH"}) {
        window->Insert(*new UIControlChannel(name));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ControlRoom* room = ControlRoom::Instance();
    if (!room->InitWithText(kMapping)) {
        abort();
    }
    OscControl* osc = OscControl::Instance();
    osc->HandlePacket(data, size);
    Channel* mix = room->GetCrossfader();
    IteratorPtr<ChannelMapping> it(room->GetMappings().GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        const float v = it->CurrentItem()->channel->GetValue();
        if (!(v >= 0.0f && v <= 1.0f)) {
            abort();
        }
    }
    if (!(mix->GetValue() >= 0.0f && mix->GetValue() <= 1.0f)) {
        abort();
    }
    const std::vector<uint8_t> good = Crossfader(0.25f);
    if (osc->HandlePacket(good.data(), good.size()) != 1 || mix->GetValue() != 0.25f) {
        abort();
    }
    ControlRoom::Reset();
    return 0;
}
