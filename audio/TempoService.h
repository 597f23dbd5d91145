// The tempo of the music and whether "now" is a beat: from the beat
// detection listening to the audio input, or from a base tempo set by
// tapping, run by an internal clock. Also where "now" lies within the beat
// and the four-beat bar, for the shader effects and generators.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/AudioSource.h"
#include "audio/BeatTracker.h"
#include "engine/ControlAccess.h"
#include "foundation/Observer.h"
#include "foundation/Singleton.h"

class TempoSource {
public:
    virtual ~TempoSource() = default;
    // The value the clip synchronisation and the generators compute with.
    virtual float GetTempo() = 0;
    virtual bool IsBeatTime() = 0;
    virtual void Trigger() = 0;
    // The music's tempo in beats per minute, as shown to the user.
    virtual float GetBpm() { return GetTempo(); }
    // The beat clock: the time of the coming (or just confirmed) beat in
    // seconds of the application clock, the beat period in seconds and the
    // beat's number. False while the source has none.
    virtual bool GetBeatClock(double& /*next*/, double& /*period*/, int64_t& /*index*/) {
        return false;
    }
};

// The engine reads GetTempo on its thread; Trigger, the source and the base
// tempo are set on the window thread. Single words, no lock.
class TempoService : public T_Singleton<TempoService>, public I_TempoService {
public:
    // The source's tempo when a source is set, else the base tempo.
    float GetTempo() override;
    // The music's tempo in beats per minute: what the user sees.
    float GetBpm();
    bool IsBeatTime();
    // Once per window tick: the source's Trigger, or the internal clock.
    void Trigger();

    void SetSource(TempoSource& source) { source_ = &source; }
    void ClearSource() { source_ = nullptr; }
    TempoSource* GetSource() const { return source_; }
    void SetBaseTempo(float tempo) { baseTempo_ = tempo; }
    float GetBaseTempo() const { return baseTempo_; }
    // The internal clock's last beat (seconds of the application clock).
    double GetLastBeat() const { return lastBeat_; }

    // The internal clock at time t (seconds): what Trigger runs without a
    // source.
    void RunClock(double t);

    // Where time t (seconds of the application clock) lies within the beat
    // and within the bar of four beats, 0 to 1 (below 1). Any thread.
    float GetBeatPhase(double t);
    float GetBarPhase(double t);
    // The next beat is the first of a bar. Window thread.
    void Resync(double t);

private:
    friend class T_Singleton<TempoService>;
    TempoService() = default;

    // The beat number and phase at t; false without a beat clock.
    bool Locate(double t, int64_t& index, double& phase);

    std::atomic<TempoSource*> source_{nullptr};
    std::atomic<double> lastBeat_{0.0};
    std::atomic<int64_t> clockBeats_{0}; // beats of the internal clock
    std::atomic<bool> beat_{false};
    std::atomic<float> baseTempo_{120.0f};
    std::atomic<int64_t> barStart_{0}; // the number of a first beat of a bar
};

// Listens to the audio input through the beat tracker. The tracker runs on
// the thread that hands out the buffers (the input's analysis thread, never
// the sound callback); the window thread reads single words.
class BeatDetection : public Observer, public TempoSource {
public:
    BeatDetection() = default;
    ~BeatDetection() override;

    // Stops observing and drops any previous tracker; false without a
    // source or when the tracker refuses the source's format.
    bool Init(AudioSource* source);
    bool Init(AudioSource& source) { return Init(&source); }
    void Close();
    // The preferred tempo range, beats per minute (80 to 160 by default):
    // of two tempos a factor 2 apart, the one in the range is shown.
    void SetPreferredRange(float low, float high);

    // One buffer (analysis thread).
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    // The time stamp, in ms of the application clock, of the last sample of
    // the buffer being tracked: the one the source gave, else the clock
    // (tests and tools run the tracker on the audio's own time).
    virtual double BufferTime();

    // Twice the beats per minute of the detected period, the value the
    // clip synchronisation computes with: 240 for a period of 500 ms. 240
    // before the first tempo.
    float GetTempo() override { return 2.0f * GetBpm(); }
    // The music's tempo: 120 for a period of 500 ms (120 before the first).
    float GetBpm() override { return bpm_; }
    // True from the first Trigger at or after a signalled beat until the
    // next Trigger: each beat is seen by exactly one tick.
    bool IsBeatTime() override { return beat_; }
    // The window tick: acknowledges the beat it reports.
    void Trigger() override;
    // The same at a given time, ms of the application clock.
    void TriggerAt(double ms);
    bool GetBeatClock(double& next, double& period, int64_t& index) override;

    int GetLastResult() const { return result_; }
    // The current period in ms, 0 before a tempo (analysis thread).
    double GetPeriod() const { return tracker_ ? tracker_->GetPeriod() : 0.0; }
    // Beats signalled by the tracker so far (analysis thread).
    int64_t GetBeatCount() const { return tracker_ ? tracker_->GetBeatCount() : 0; }

private:
    std::unique_ptr<BeatTracker> tracker_;
    AudioSource* source_ = nullptr;
    int rate_ = 44100;
    std::vector<short> mono_;
    double stamp_ = -1.0; // the time stamp of the buffer being tracked
    double offset_ = 0.0; // application ms minus audio ms, smoothed
    bool haveOffset_ = false;
    std::atomic<float> lowBpm_{80.0f}, highBpm_{160.0f};

    std::atomic<int> result_{0};
    std::atomic<float> bpm_{120.0f};
    std::atomic<double> periodMs_{0.0};
    // The coming beat: time in ms (low 32 bits), number (31 bits) and
    // whether it is signalled (top bit); 0 before the first.
    std::atomic<uint64_t> slot_{0};
    std::atomic<bool> beat_{false};
    int64_t acknowledged_ = -1; // window thread
};
