// The sound input on RtAudio: the default input of the first sound system
// that has one (PulseAudio, ALSA, JACK in that order), recorded continuously
// and handed out in buffers of a fixed number of frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/AudioSource.h"

class RtAudio;

class LinuxAudioInput : public AudioInput {
public:
    // The sound systems, in the order they are tried.
    enum Api { kPulseAudio, kAlsa, kJack };

    // Frames per handed-out buffer: a power of two times 8, so that the
    // analyser's point count (frames / 8) suits the transform. 2048 frames
    // (46 ms at 44100 Hz) give 256 points.
    static constexpr int kDefaultBufferFrames = 2048;

    // clientName names the JACK client.
    LinuxAudioInput(Api api, const std::string& clientName,
                    int bufferFrames = kDefaultBufferFrames);
    ~LinuxAudioInput() override;

    // Opens the default input; true only for 16 bits at 44100 Hz with one or
    // two channels in force.
    bool Init(const AudioParameters& params) override;
    void Close() override;
    bool Start() override;
    void Stop() override;

    bool IsRunning() const { return running_; }
    Api GetApi() const { return api_; }
    int GetBufferFrames() const { return bufferFrames_; }
    // The parameters in force on the device.
    const AudioParameters& GetDeviceParameters() const { return device_; }

    // A valid buffer size: a multiple of 8 frames whose eighth is a power of
    // two of at least 2.
    static bool IsValidBufferFrames(int frames);

    // Averages interleaved stereo pairs into mono (integer mean).
    static void DownmixStereo(const short* stereo, int frames, short* mono);

    // The RtAudio callback's work: frames of the device's channel count.
    void OnInput(const short* samples, unsigned frames);

private:
    Api api_;
    std::string clientName_;
    int bufferFrames_;
    std::unique_ptr<RtAudio> audio_;
    AudioParameters asked_;
    AudioParameters device_;
    std::vector<short> buffer_;     // filling, in the channels asked for
    std::vector<short> conversion_; // one device period downmixed
    int filled_ = 0;                // samples in buffer_
    bool open_ = false;
    bool running_ = false;
};

// The inputs found at start-up: at most one, the default input of the first
// sound system that has one. With none, logs it once; the program then runs
// without audio analysis.
class LinuxAudioInputEnumerator : public AudioInputEnumerator {
public:
    // The sound systems to try, in order, are PulseAudio, ALSA and JACK; the
    // environment variable LUMIVO_AUDIO_API ("pulse", "alsa" or "jack")
    // restricts the search to one.
    explicit LinuxAudioInputEnumerator(const std::string& clientName = "Lumivo");
    // Only these sound systems, in this order.
    LinuxAudioInputEnumerator(const std::vector<LinuxAudioInput::Api>& apis,
                              const std::string& clientName);

    // The default order, or the one LUMIVO_AUDIO_API names.
    static std::vector<LinuxAudioInput::Api> DefaultApis();

private:
    void Probe(const std::vector<LinuxAudioInput::Api>& apis, const std::string& clientName);
};
