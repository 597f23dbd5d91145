// The spectrum analyser: keeps the last buffer of the audio input and, on
// each controller update, turns it into a byte spectrum, a volume and a bass
// level (0 to 1).
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "audio/AudioSource.h"
#include "foundation/Observer.h"
#include "foundation/Singleton.h"

class AudioAnalyzer : public Observer, public T_Singleton<AudioAnalyzer> {
public:
    // Stops observing the previous source and observes this one; false when
    // given none. Window thread.
    bool Init(AudioSource* source);
    bool Init(AudioSource& source) { return Init(&source); }
    // Stops observing. Window thread.
    void Close();

    // Keeps a copy of each buffer (recording thread).
    void ObserverUpdate(Observable& subject, ObservableData* data) override;

    // Analyses the last buffer: spectrum, volume and bass. The controller
    // service's update calls it (one thread at a time).
    void Trigger();

    // Thread safe, non-blocking: the levels of the last Trigger, 0 without
    // analysis. The controller's "volume" and "bass" channels take them.
    float GetVolume() const { return volume_.load(std::memory_order_relaxed); }
    float GetBass() const { return bass_.load(std::memory_order_relaxed); }

    // The last buffer as bytes, its size in bytes and the source's bits per
    // sample; false when there is no source or no buffer yet. The bytes are a
    // snapshot that stays valid until the next GetWaveform call: for one
    // reading thread (the rendering thread).
    bool GetWaveform(char** data, int& size, int& bits);
    // The spectrum bytes (0 to 255), the point count N and the bits per
    // sample; false without source, buffer or spectrum. Snapshot as above.
    bool GetSpectrum(unsigned char** data, int& points, int& bits);

    // The number of the buffer the spectrum was last made from (counted from
    // 1 as buffers arrive; 0 before the first): it changes once per analysis
    // buffer, however often Trigger runs. Thread safe, non-blocking.
    unsigned GetSpectrumSerial() const { return spectrumSerial_.load(std::memory_order_acquire); }

    // Thread-safe copies for any thread, same results as above.
    bool CopyWaveform(std::vector<char>& out, int& bits);
    bool CopySpectrum(std::vector<unsigned char>& out, int& bits);

private:
    friend class T_Singleton<AudioAnalyzer>;
    AudioAnalyzer() = default;
    ~AudioAnalyzer() override;

    std::mutex sourceLock_; // the source pointer (window thread vs readers)
    AudioSource* source_ = nullptr;

    // The copy of the last buffer: written on the recording thread.
    std::mutex bufferLock_;
    int bufferSize_ = 0;
    std::vector<char> buffer_;
    bool haveBuffer_ = false;
    int points_ = 0;        // N; 0 when the buffer gives no valid transform size
    unsigned received_ = 0; // buffers received
    int refusedPoints_ = -1;

    // The spectrum: written by Trigger, read by the renderer.
    std::mutex spectrumLock_;
    std::vector<unsigned char> spectrum_;

    std::atomic<unsigned> spectrumSerial_{0};
    std::atomic<float> volume_{0.0f};
    std::atomic<float> bass_{0.0f};

    // Trigger's working storage (Trigger's thread only).
    std::vector<char> work_;
    std::vector<float> x_, re_, im_;
    std::vector<float> bands_;
    std::vector<unsigned char> spectrumWork_;

    // Readers' snapshots (one reading thread).
    std::vector<char> waveformSnapshot_;
    std::vector<unsigned char> spectrumSnapshot_;
};
