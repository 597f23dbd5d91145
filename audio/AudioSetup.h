// The start-up and shutdown of the audio analysis: the first installed audio
// input opened at 44100 Hz, 16 bits, mono; the beat detection as the tempo
// service's source; the analyser on the input; the tempo service in the
// engine's tempo slot. Window thread, engine stopped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/AudioSource.h"
#include "audio/TempoService.h"

class AudioSetup {
public:
    AudioSetup() = default;
    ~AudioSetup();
    AudioSetup(const AudioSetup&) = delete;
    AudioSetup& operator=(const AudioSetup&) = delete;

    // True when the input runs. Without one the tempo service still runs on
    // its base tempo, and the analyser's levels stay 0.
    bool Start();
    // The steps of Start, without its log lines, for callers that log
    // them themselves: the first installed input opened and started, the
    // beat detection made the tempo service's source, the analyser on the
    // input.
    bool StartInput(int rate, int bits, int channels);
    bool StartBeatDetection();
    bool StartAnalyser();
    // The analyser stops observing, the detection is closed and destroyed,
    // the input stopped and closed.
    void Stop();

    // The user's choices, kept for the next start and applied at once where
    // they can be: the device (by name, empty: the default), the input gain,
    // and the preferred tempo range of the beat detection.
    void SetDevice(const std::string& name) { device_ = name; }
    const std::string& GetDevice() const { return device_; }
    void SetGain(float gain);
    void SetPreferredRange(float low, float high);
    // The input devices the first installed input's sound system lists.
    std::vector<std::string> ListDevices();
    // The input's peak level (0 to 1), and whether its device went away.
    float GetLevel() const;
    bool IsInputLost() const;

    AudioInput* GetInput() const { return input_; }
    // Null without a running input or when the detection failed.
    BeatDetection* GetDetection() const { return detection_.get(); }

private:
    AudioInput* input_ = nullptr;
    std::unique_ptr<BeatDetection> detection_;
    std::string device_;
    float gain_ = 1.0f;
    float low_ = 80.0f, high_ = 160.0f;
};
