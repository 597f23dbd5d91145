// What the window's start-up connects between the audio analysis and the
// parts that read it: the tempo switcher's audio set-up, the "audio"
// controller source's levels, the tempo slot the controller and the engine
// share, and the shader effects' sound. Window thread, but for the shader
// effects' reads (any thread).
#pragma once

#include <memory>

#include "audio/AudioSetup.h"
#include "audio/TempoService.h"
#include "controller/Channel.h"
#include "controller/Switchers.h"
#include "engine/ControlAccess.h"
#include "shaderfx/ShaderFXAudio.h"

// The tempo service as the engine (tempo) and the controller (tap tempo,
// beats) reach it.
class TempoLink : public I_TempoService, public I_TempoControl {
public:
    float GetTempo() override;
    void SetBaseTempo(float bpm) override;
    void ClearSource() override;
    void RestoreBeatSource() override;
    bool IsBeatTime() override;
    void Trigger() override;
    float GetBpm() override;
    void SetDetection(BeatDetection* detection) { detection_ = detection; }

private:
    BeatDetection* detection_ = nullptr;
};

// The audio input, the beat detection and the analyser, step by step as
// the tempo switcher runs them; the analyser's levels for the "audio"
// controller source.
class WindowAudio : public I_AudioSetup, public I_AudioLevels {
public:
    explicit WindowAudio(TempoLink& tempo) : tempo_(tempo) {}
    ~WindowAudio() override;
    bool StartInput(int rate, int bits, int channels) override;
    bool StartBeatDetection() override;
    bool StartAnalyser() override;
    void Close() override;

    void Update() override;
    float GetVolume() override;
    float GetBass() override;

    // The sound preferences (device, gain, tempo range): gain and range at
    // once; a new device restarts the input, the detection and the analyser.
    void ApplyPreferences();
    AudioSetup& GetSetup() { return setup_; }
    // The running input (null without one): the recorder takes its sound.
    AudioInput* GetInput() const { return setup_.GetInput(); }

private:
    TempoLink& tempo_;
    AudioSetup setup_;
    std::unique_ptr<AudioControllerSource> source_;
};

// Reads the analyser from the engine thread: copies under its lock into
// buffers kept between frames (no allocation once they have their size),
// levels and the beat as atomics.
class AnalyzerShaderFXAudio : public I_ShaderFXAudio {
public:
    bool GetWaveform(std::vector<unsigned char>& bytes) override;
    bool GetSpectrum(std::vector<unsigned char>& bytes) override;
    bool GetVolume(float& value) override;
    bool GetBass(float& value) override;
    bool GetBeat(float& tempo, float& beatPhase, float& barPhase) override;

private:
    std::vector<char> samples_; // the engine thread's copy, kept between frames
};
