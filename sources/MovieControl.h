// The operations of a movie or Flash source (VisualSourceType 1 or 3) that
// the mixing engine uses: play mode, speed, position and duration for the
// source elements, looping mode and text for the mixing graph. The movie
// player (MoviePlayer) is to derive this
// interface; the engine reaches it from a VisualSource by dynamic_cast, and a
// source of type 1 or 3 that does not implement it is left alone.
#pragma once

// MoviePlayer's play mode.
enum PlayMode : int { kPlayStopped = 0, kPlayPlaying = 1, kPlayPaused = 2 };
// MoviePlayer's looping mode; a cell's play mode maps onto it
// unchanged.
enum LoopingMode : int { kLoopOnce = 0, kLoopLoop = 1, kLoopPingPong = 2 };

class I_MovieControl {
public:
    virtual ~I_MovieControl() = default;
    // 1 resumes a paused movie, 2 pauses a playing one; other changes do nothing.
    virtual bool SetPlayMode(PlayMode mode) = 0;
    virtual void SetSpeed(float speed) = 0;
    // Seconds.
    virtual double GetDuration() = 0;
    virtual void SetPosition(double seconds) = 0;
    virtual double GetPosition() = 0;
    virtual void SetLoopingMode(LoopingMode mode) = 0;
    // Flash movies with an editable text; false otherwise.
    virtual bool SetText(const char* text) = 0;
};
