/*
 * Gives movie sources their shared play state. OnStart and OnStop set the play mode, and
 * SetPlayMode moves only between playing and paused, passing the change to the subclass's Pause.
 * GetSnapshot copies one 32-bit picture once and keeps it until the player is destroyed. To make
 * that copy, a stopped player is started, paused, sent to half its duration and waited on for up
 * to 5000 ms, then stopped again.
 */
#include "sources/MoviePlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/TimeService.h"
#include "sources/VelBitmap.h"

MoviePlayer::~MoviePlayer() {
    delete snapshot_;
}

bool MoviePlayer::OnStart() {
    playMode_ = kPlayPlaying;
    return true;
}

void MoviePlayer::OnStop() {
    playMode_ = kPlayStopped;
}

bool MoviePlayer::SetPlayMode(PlayMode mode) {
    if (mode == kPlayPaused && playMode_ == kPlayPlaying) {
        playMode_ = kPlayPaused;
        Pause(true);
    } else if (mode == kPlayPlaying && playMode_ == kPlayPaused) {
        playMode_ = kPlayPlaying;
        Pause(false);
    }
    // Returns false whether or not the mode changed.
    return false;
}

VelBitmap* MoviePlayer::GetSnapshot() {
    if (snapshot_) {
        return snapshot_;
    }
    const bool wasStopped = playMode_ == kPlayStopped;
    if (wasStopped) {
        Start();
        SetPlayMode(kPlayPaused);
        SetPosition(GetDuration() / 2.0);
        double now = TimeService::Instance()->GetTime();
        Trigger(now);
        waitForFrame(5000);
    }
    VelBitmap* frame = GetBitmap();
    if (frame && frame->GetDataPtr() && frame->GetType() == kVelBitmap32) {
        snapshot_ = VelBitmap::CreateBitmap(frame->GetWidth(), frame->GetHeight(), kVelBitmap32);
        if (snapshot_) {
            // Copied row by row using each bitmap's own row bytes, since either may pad its rows
            // beyond width * 4.
            const int rowBytes = frame->GetWidth() * 4;
            for (int y = 0; y < frame->GetHeight(); ++y) {
                std::memcpy(snapshot_->GetDataPtr() + y * snapshot_->GetRowBytes(),
                            frame->GetDataPtr() + y * frame->GetRowBytes(), rowBytes);
            }
        }
    }
    if (wasStopped) {
        Stop();
    }
    return snapshot_;
}
