// Where shader effects hear the sound: the waveform and spectrum bytes of
// the audio analyser, the two level channels ("audio:0:volume",
// "audio:0:bass") and the beat (tempo, beat and bar phase). The application connects the analyser
// through this slot; with nothing connected the effects hear silence (the audio textures keep their
// last content, the levels keep their last values, 0 at first).
//
// The slot is written on the window thread while the engine is stopped and
// read on the engine thread each frame; the provider owns any locking of its
// buffers.
#pragma once

#include <vector>

class I_ShaderFXAudio {
public:
    virtual ~I_ShaderFXAudio() = default;
    // The raw bytes of the last 16-bit sample buffer; false when there is
    // none.
    virtual bool GetWaveform(std::vector<unsigned char>& bytes) = 0;
    // The spectrum, one byte a band; false when there is none.
    virtual bool GetSpectrum(std::vector<unsigned char>& bytes) = 0;
    // The two level channels (0 to 1); false for a channel that does not
    // exist, which leaves the effects' previous value.
    virtual bool GetVolume(float& value) = 0;
    virtual bool GetBass(float& value) = 0;
    // The music's tempo (beats per minute) and where the frame lies within
    // the beat and within the bar of four beats (0 to 1); false without a
    // tempo service, which leaves the previous values (0 at first).
    virtual bool GetBeat(float& /*tempo*/, float& /*beatPhase*/, float& /*barPhase*/) {
        return false;
    }
};

namespace ShaderFXAudio {
// Not owned; null disconnects.
void Install(I_ShaderFXAudio* provider);
I_ShaderFXAudio* Get();
} // namespace ShaderFXAudio
