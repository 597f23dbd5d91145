// The play-head of everything that plays through time: movies, Flash
// movies and the slides of a folder. It turns the engine's time stamps into
// a position in seconds at a speed (clamped; negative plays backwards),
// holds while paused, and at an end of the clip starts over, turns round or
// stops by the looping mode. One class, so that a fix lands for all of them.
//
// Advanced on the engine thread; the position, speed, pause and done state
// may be read (and the speed, pause and position set) from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "sources/MovieControl.h"

class PlayHead {
public:
    // Faster than this shows nothing useful.
    static constexpr float kMaxSpeed = 64.0f;
    // The longest step of one trigger: a stalled engine resumes where it
    // was rather than leaping ahead.
    static constexpr double kDefaultMaxStep = 0.5;

    enum End { kWithin, kStartedOver, kTurnedRound, kFinished };

    struct Step {
        double before = 0.0; // position before the trigger
        double after = 0.0;  // position after it, back within the clip
        End end = kWithin;   // what happened at an end
        // Frame starts passed going forward (at the frame rate), counted
        // across the end of a loop; 0 going backwards, at a turn and when
        // nothing moved.
        long ticks = 0;
        // Seconds of clip travelled, whichever way (0 while held).
        double moved = 0.0;
    };

    // Seconds of the clip; 0 or less for a clip without an end (the
    // position then only grows).
    void SetDuration(double seconds) { duration_ = seconds > 0.0 ? seconds : 0.0; }
    double Duration() const { return duration_; }
    void SetFrameRate(double fps) { fps_ = fps > 0.0 ? fps : 1.0; }
    double FrameRate() const { return fps_; }
    // The longest step a trigger takes; 0 or less for none.
    void SetMaxStep(double seconds) { maxStep_ = seconds; }

    // From the beginning (the end when the speed is negative), forwards,
    // neither paused nor done; the next trigger only takes its time stamp.
    void Start();
    // Back to where a start puts it, for a stopped clip.
    void Rewind();

    // Moves by the time since the last trigger in the looping mode.
    Step Advance(double time, LoopingMode mode);

    // Non-finite speeds are ignored; others clamped to +-kMaxSpeed.
    void SetSpeed(float speed);
    float Speed() const { return speed_; }
    void SetPaused(bool paused) { paused_ = paused; }
    bool Paused() const { return paused_; }
    // Played once to an end.
    bool Done() const { return done_; }
    // +1, or -1 on the way back of a ping-pong.
    float Direction() const { return direction_; }
    // Seconds of clip per second: speed times direction, 0 while paused or
    // done.
    double Rate() const;

    double Position() const { return position_; }
    // Clamped into the clip; non-finite positions are ignored.
    void SetPosition(double seconds);
    // The time between the last two triggers that moved (seconds).
    double LastStep() const { return lastStep_; }

    // The frame on show at a position: frames of 1/fps seconds, counted
    // from 0 and kept within count (a hair of tolerance, as positions summed
    // from frame times land just below a frame's start).
    static int64_t FrameAt(double position, double fps, int64_t count);
    int64_t Frame(int64_t count) const { return FrameAt(position_, fps_, count); }

private:
    double startPosition() const;

    // Set on the engine thread, read where positions are set.
    std::atomic<double> duration_{0.0};
    std::atomic<double> fps_{25.0};
    double maxStep_ = kDefaultMaxStep;
    std::atomic<double> position_{0.0};
    std::atomic<float> speed_{1.0f};
    std::atomic<bool> paused_{false};
    std::atomic<bool> done_{false};
    float direction_ = 1.0f;
    double lastTime_ = -1.0;
    double lastStep_ = 0.02;
};
