/*
 * Tracks a movie's position in seconds from the time the caller passes each frame, its speed and a
 * direction that ping-pong flips. Advance turns elapsed time into movement and counts forward
 * frame boundaries crossed. At an end it loops, turns round or finishes according to the mode.
 * Finishing holds Rate at zero until Start.
 */
#include "sources/PlayHead.h"

#include <algorithm>
#include <cmath>

double PlayHead::startPosition() const {
    // Forward play begins at 0, backward play at the end.
    return speed_ > 0 ? 0.0 : duration_.load();
}

void PlayHead::Start() {
    done_ = false;
    paused_ = false;
    direction_ = 1.0f;
    lastTime_ = -1.0;
    position_ = startPosition();
}

void PlayHead::Rewind() {
    position_ = startPosition();
    lastTime_ = -1.0;
}

void PlayHead::SetSpeed(float speed) {
    if (std::isfinite(speed)) {
        speed_ = std::clamp(speed, -kMaxSpeed, kMaxSpeed);
    }
}

double PlayHead::Rate() const {
    return paused_ || done_ ? 0.0 : static_cast<double>(speed_) * direction_;
}

void PlayHead::SetPosition(double seconds) {
    if (!std::isfinite(seconds)) {
        return;
    }
    const double duration = duration_;
    // An unknown duration (0 or less) only keeps the position from going below 0.
    position_ = duration > 0.0 ? std::clamp(seconds, 0.0, duration) : std::max(seconds, 0.0);
}

int64_t PlayHead::FrameAt(double position, double fps, int64_t count) {
    if (count <= 0) {
        return 0;
    }
    // The bias keeps a product such as 0.04 * 25, which may land just under 1, on frame 1.
    // Position 1.0 at 25 fps with 20 frames gives frame 25, which is capped to 19.
    const double frame = std::floor(position * fps + 1e-6);
    // This is also true for NaN, which falls to frame 0.
    if (!(frame > 0.0)) {
        return 0;
    }
    return frame >= static_cast<double>(count - 1) ? count - 1 : static_cast<int64_t>(frame);
}

PlayHead::Step PlayHead::Advance(double time, LoopingMode mode) {
    Step step;
    // The first call after Start or Rewind moves nothing, and a clock that goes backwards counts
    // as no time.
    double dt = lastTime_ < 0 ? 0.0 : time - lastTime_;
    lastTime_ = time;
    dt = std::max(dt, 0.0);
    if (maxStep_ > 0.0) {
        dt = std::min(dt, maxStep_);
    }
    if (dt > 0.0) {
        lastStep_ = dt;
    }
    step.before = position_;
    double position = step.before;
    const double rate = static_cast<double>(speed_) * direction_;
    if (paused_ || done_) {
        step.after = position;
        return step;
    }
    position += dt * rate;
    step.moved = std::fabs(dt * rate);
    if (rate > 0) {
        const double fps = fps_;
        // Frame boundaries crossed: at 25 fps, going from 0.038 s to 0.082 s gives floor(2.05) -
        // floor(0.95) = 2.
        step.ticks = static_cast<long>(std::floor(position * fps + 1e-6) -
                                       std::floor(step.before * fps + 1e-6));
    }
    const double duration = duration_;
    if (duration > 0.0) {
        if (rate > 0 && position >= duration) {
            switch (mode) {
            case kLoopLoop:
                position = std::fmod(position, duration);
                step.end = kStartedOver;
                break;
            case kLoopPingPong:
                // With a 10 s duration, 10.3 becomes 9.7 and play runs backwards; ticks past the
                // end are not counted.
                position = std::max(0.0, 2 * duration - position);
                direction_ = -direction_;
                step.end = kTurnedRound;
                step.ticks = 0;
                break;
            default:
                position = duration;
                step.end = kFinished;
                break;
            }
        } else if (rate < 0 && position < 0) {
            switch (mode) {
            case kLoopLoop:
                // With a 10 s duration, -0.3 gives 9.7; a result of exactly 10 wraps to 0.
                position = duration + std::fmod(position, duration);
                if (position >= duration) {
                    position = 0;
                }
                step.end = kStartedOver;
                break;
            case kLoopPingPong:
                position = std::min(duration, -position);
                direction_ = -direction_;
                step.end = kTurnedRound;
                break;
            default:
                position = 0;
                step.end = kFinished;
                break;
            }
        }
    } else {
        position = std::max(position, 0.0);
    }
    if (step.end == kFinished) {
        done_ = true;
    }
    position_ = position;
    step.after = position;
    return step;
}
