// Feeds arbitrary bytes to a MIDI input's decoder, cut into packets where
// the input says so. Beyond "never crash": every system-exclusive message
// handed on is framed and fits the buffer, every channel stays within 0 to
// 1, every message MIDI learn is shown is a whole channel message, and a
// well-formed message after the noise is never lost.
#include <cstdint>
#include <cstdlib>

#include "controller/midi/Midi.h"
#include "foundation/Platform.h"
#include "fuzz/FuzzHarness.h"

namespace {

class Checker : public MidiReceptor {
public:
    void ProcessMessage(const uint8_t* bytes, int length) override {
        if (length < 2 || length > MidiDevice::kMaxSysexLength || bytes[0] != 0xF0 ||
            bytes[length - 1] != 0xF7) {
            abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiDevice device("fuzz");
    device.Start();
    MidiDevice::SetLearnHook(
        [](MidiDevice&, const MidiEvent& e, void*) {
            if (e.status < 0x80 || e.status >= 0xF0 || e.data1 > 0x7F || e.data2 > 0x7F) {
                abort();
            }
        },
        nullptr);
    Checker checker;
    device.AddReceptor(checker);
    // Channels of every kind, of all MIDI channels and of one (as learned).
    const char* specs[] = {"cc:7", "cc+:8",      "cc*:9",      "note:36", "note+:37",
                           "pb:0", "note@10:36", "note+@1:38", "cc@2:7",  "cc+@16:8"};
    constexpr int kChannels = sizeof specs / sizeof specs[0];
    Channel* channels[kChannels];
    for (int i = 0; i < kChannels; ++i) {
        channels[i] = device.GetChannel(specs[i]);
    }
    // The first byte chooses the packet length (0: the whole input at once).
    size_t packet = size ? data[0] % 8 : 0;
    const uint8_t* bytes = size ? data + 1 : data;
    size_t left = size ? size - 1 : 0;
    int packets = 0;
    while (left) {
        const size_t n = packet == 0 || packet > left ? left : packet;
        device.ProcessBytes(bytes, n);
        bytes += n;
        left -= n;
        // Read as the window thread would, before the input's ring fills.
        if (++packets % 256 == 0) {
            device.Poll();
        }
    }
    device.Trigger(0.0);
    for (Channel* c : channels) {
        const float v = c->GetValue();
        if (!(v >= 0.0f && v <= 1.0f)) {
            abort();
        }
    }
    // Whatever came before, a complete message after an end marker and a
    // fresh status gets through.
    const uint8_t tail[] = {0xF7, 0xB0, 7, 127};
    device.ProcessBytes(tail, sizeof tail);
    device.Trigger(0.0);
    if (channels[0]->GetValue() != 1.0f) {
        abort();
    }
    device.RemoveReceptor(checker);
    MidiDevice::SetLearnHook(nullptr, nullptr);
    return 0;
}
