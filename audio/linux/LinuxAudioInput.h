// The sound input: the default input of the first sound system that has one
// (PulseAudio and ALSA through RtAudio, then JACK through a client of our
// own that survives the server's death), recorded continuously
// and handed out in buffers of a fixed number of frames. The sound callback
// (JACK's process thread) only copies into a lock-free ring: it takes no
// lock, allocates nothing and logs nothing. The input's own analysis thread
// takes the samples from the ring, gathers them into buffers and hands those
// to the observers (the analyser's copy, the beat tracking).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioSource.h"

class RtAudio;
class JackAudioPorts;

class LinuxAudioInput : public AudioInput {
public:
    // The sound systems, in the order they are tried.
    enum Api { kPulseAudio, kAlsa, kJack };

    // Frames per handed-out buffer: a power of two times 8, so that the
    // analyser's point count (frames / 8) suits the transform. 2048 frames
    // (46 ms at 44100 Hz) give 256 points; the size is doubled at rates
    // above 88200 Hz, so a buffer spans about the same time at any rate.
    static constexpr int kDefaultBufferFrames = 2048;

    // clientName names the JACK client.
    LinuxAudioInput(Api api, const std::string& clientName,
                    int bufferFrames = kDefaultBufferFrames);
    ~LinuxAudioInput() override;

    // Opens the default input at the rate asked for, or else at the
    // device's own rate (a JACK server runs at its rate, commonly 48000 Hz);
    // true for 16 bits with one or two channels in force. The rate in force
    // becomes the input's rate.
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

    // The RtAudio callback's work (sound thread): frames of the device's
    // channel count into the ring, in the channels asked for. A period that
    // does not fit is dropped and counted.
    void OnInput(const short* samples, unsigned frames);
    // The JACK client's work (its process thread): one float buffer per
    // port, into the ring as 16-bit samples.
    void OnJackInput(float* const* buffers, int ports, unsigned frames);
    // Periods dropped because the analysis thread fell behind.
    unsigned GetOverruns() const { return overruns_; }

    // The input devices of this sound system, by the names it lists.
    std::vector<std::string> ListDevices();
    // The device to open by name (empty: the default input); taken at the
    // next Init. A name not listed opens the default input, with a log line.
    void SetDeviceName(const std::string& name) { deviceName_ = name; }
    const std::string& GetDeviceName() const { return deviceName_; }
    // The gain applied to the samples (1: as recorded). Any thread.
    void SetGain(float gain) { gain_ = gain; }
    // The peak level of the last buffer after the gain, 0 to 1. Any thread.
    float GetLevel() const { return level_; }
    // No sound came for a while: the device went away. The analysis thread
    // reports it and opens the device again every two seconds; analysis
    // resumes when it is back. Any thread.
    bool IsLost() const { return lost_; }

private:
    // The analysis thread: the ring into buffers for the observers; a
    // device that went away is looked for again.
    void Run();
    void Drain();
    // Opens the stream on the chosen device (audioLock_ held).
    bool Open();
    bool openJack();
    // Starts the stream opened (audioLock_ held).
    bool startStream();
    bool Reopen();

    Api api_;
    std::string clientName_;
    std::string deviceName_;
    std::mutex audioLock_; // the RtAudio object: window and analysis threads
    int bufferFrames_;
    int askedFrames_;
    std::unique_ptr<RtAudio> audio_;
    std::unique_ptr<JackAudioPorts> jack_; // in place of audio_ on JACK
    AudioParameters asked_;
    AudioParameters device_;
    bool open_ = false;
    bool running_ = false;

    // The ring: written by the sound thread, read by the analysis thread.
    // Counts are of samples since the start; the capacity is a power of two.
    std::vector<short> ring_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<int64_t> stampNs_{0}; // monotonic clock at the last write
    std::atomic<unsigned> overruns_{0};
    std::atomic<float> gain_{1.0f};
    std::atomic<float> level_{0.0f};
    std::atomic<bool> lost_{false};

    // Analysis thread.
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::vector<short> buffer_; // filling, in the channels asked for
    int filled_ = 0;            // samples in buffer_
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
