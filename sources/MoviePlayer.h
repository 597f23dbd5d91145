// Sources that play through time (movies, Flash): looping mode, play mode,
// speed, position, and the observers told when the movie reaches an end.
#pragma once

#include "foundation/Observer.h"
#include "sources/MovieControl.h"
#include "sources/VisualSource.h"

class MoviePlayer : public VisualSource, public Observable, public I_MovieControl {
public:
    MoviePlayer() = default;
    ~MoviePlayer() override;

    VisualSourceType GetType() override { return kVisualMovie; }
    bool OnStart() override;
    void OnStop() override;
    // Made once at half the duration and kept.
    VelBitmap* GetSnapshot() override;

    bool SetPlayMode(PlayMode mode) override;
    virtual bool Pause(bool pause) = 0;
    void SetSpeed(float speed) override = 0;
    virtual float GetSpeed() = 0;
    double GetDuration() override = 0;
    void SetPosition(double seconds) override = 0;
    double GetPosition() override = 0;
    bool SetText(const char*) override { return false; }
    virtual void SetVolume(float) {}
    virtual bool HasEditableText() { return false; }
    virtual void onLoopModeChange() {}

    void SetLoopingMode(LoopingMode mode) override { loopingMode_ = mode; }
    LoopingMode GetLoopingMode() const { return loopingMode_; }
    PlayMode GetPlayMode() const { return playMode_; }
    // Blocks until the frame for the current position is there, then shows
    // it; false on time-out. For snapshots, tools and measurements.
    bool WaitForFrame(int timeoutMs) { return waitForFrame(timeoutMs); }

protected:
    // Blocks until the frame for the current position is there (snapshots
    // need it now); false when it does not come in time.
    virtual bool waitForFrame(int timeoutMs) = 0;

    LoopingMode loopingMode_ = kLoopLoop;
    VelBitmap* snapshot_ = nullptr;
    PlayMode playMode_ = kPlayStopped;
};
