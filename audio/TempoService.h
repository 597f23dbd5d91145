// The tempo of the music in beats per minute and whether "now" is a beat:
// from the beat detection listening to the audio input, or from a base tempo
// set by tapping, run by an internal clock.
#pragma once

#include <atomic>
#include <memory>

#include "audio/AudioSource.h"
#include "audio/BeatTracker.h"
#include "engine/ControlAccess.h"
#include "foundation/Observer.h"
#include "foundation/Singleton.h"

class TempoSource {
public:
    virtual ~TempoSource() = default;
    virtual float GetTempo() = 0;
    virtual bool IsBeatTime() = 0;
    virtual void Trigger() = 0;
};

// The engine reads GetTempo on its thread; Trigger, the source and the base
// tempo are set on the window thread. Single words, no lock.
class TempoService : public T_Singleton<TempoService>, public I_TempoService {
public:
    // The source's tempo when a source is set, else the base tempo.
    float GetTempo() override;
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

private:
    friend class T_Singleton<TempoService>;
    TempoService() = default;

    std::atomic<TempoSource*> source_{nullptr};
    double lastBeat_ = 0.0;
    std::atomic<bool> beat_{false};
    std::atomic<float> baseTempo_{120.0f};
};

// Listens to the audio input through the beat tracker.
class BeatDetection : public Observer, public TempoSource {
public:
    BeatDetection() = default;
    ~BeatDetection() override;

    // Stops observing and drops any previous tracker; false without a
    // source or when the tracker refuses the source's format.
    bool Init(AudioSource* source);
    bool Init(AudioSource& source) { return Init(&source); }
    void Close();

    // One buffer (recording thread).
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    // The time stamp, in ms, given to the tracker for a buffer; the clock by
    // default (tests and tools run the tracker on the audio's own time).
    virtual double BufferTime();

    // Twice the beats per minute of the detected period: 240 for a period of
    // 500 ms. 240 before the first beat (the tracker's initial period).
    float GetTempo() override { return tempo_; }
    bool IsBeatTime() override { return beat_; }
    // A detected beat stays visible until the first Trigger after it.
    void Trigger() override { acknowledged_ = true; }

    int GetLastResult() const { return result_; }
    // The tracker's current period in ms (recording thread only).
    double GetPeriod() const { return tracker_ ? tracker_->GetPeriod() : 0.0; }

private:
    std::unique_ptr<BeatTracker> tracker_;
    AudioSource* source_ = nullptr;
    std::atomic<int> result_{0};
    std::atomic<bool> beat_{false};
    std::atomic<bool> acknowledged_{false};
    std::atomic<float> tempo_{240.0f};
};

// Tap tempo: presses of the tap control closer than 5 s set the base tempo
// and take the tempo service off the detection; holding the control more
// than 3 s hands the tempo back to the detection.
class TapTempo {
public:
    explicit TapTempo(TempoService& service) : service_(service) {}
    // The detection to return to after a long press (may be null).
    void SetDetection(TempoSource* detection) { detection_ = detection; }

    // A press at t (seconds of the application clock).
    void Press(double t);
    // A release at t.
    void Release(double t);

private:
    TempoService& service_;
    TempoSource* detection_ = nullptr;
    double lastPress_ = -1e9;
    double lastRelease_ = -1e9;
};
