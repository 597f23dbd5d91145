// What the window's start-up connects between the audio analysis and the
// parts that read it: the shader effects' sound (waveform, spectrum,
// volume and bass).
#pragma once

#include "shaderfx/ShaderFXAudio.h"

// Reads the analyser from any thread: copies under its lock, levels as
// atomics.
class AnalyzerShaderFXAudio : public I_ShaderFXAudio {
public:
    bool GetWaveform(std::vector<unsigned char>& bytes) override;
    bool GetSpectrum(std::vector<unsigned char>& bytes) override;
    bool GetVolume(float& value) override;
    bool GetBass(float& value) override;
};
