#include "sources/linux/LinuxFlashMoviePlayer.h"

#include <algorithm>
#include <cmath>

#include "foundation/FourCC.h"
#include "foundation/Platform.h"
#include "medialayer/MediaLayer.h"
#include "sources/VelBitmap.h"
#include "sources/linux/swf/SwfPlayer.h"

namespace {

// The root variable a text animation shows.
const char* const kTextVariable = "statement";
// Frames stepped one by one rather than jumped to (a jump rebuilds the
// stage and restarts the sprites).
constexpr long kMaxSteps = 16;
constexpr float kMaxSpeed = 64.0f;
constexpr int kMaxSide = 4096;

} // namespace

LinuxFlashMoviePlayer::LinuxFlashMoviePlayer(const char* path) : path_(path ? path : "") {}

LinuxFlashMoviePlayer::~LinuxFlashMoviePlayer() {
    OnClose();
}

bool LinuxFlashMoviePlayer::OnInit() {
    hasEditableText_ = false;
    if (!media::IsFlashPlaybackEnabled()) {
        Trace::UserLog("Cannot play Flash movie %s: Flash playback is not enabled (FlashGate)",
                       path_.c_str());
        return false;
    }
    std::string error;
    std::shared_ptr<const swf::Movie> movie = swf::LoadMovieFile(path_, &error);
    if (!movie) {
        Trace::UserLog("Cannot play Flash movie %s: %s", path_.c_str(), error.c_str());
        return false;
    }
    const int stageWidth = swf::StageWidth(*movie);
    const int stageHeight = swf::StageHeight(*movie);
    int width = stageWidth;
    int height = stageHeight;
    if (VisualSourceService::Exists()) {
        if (VisualSizer* sizer = VisualSourceService::Instance()->GetSizer(GetType())) {
            sizer->Size(width, height);
        }
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        width = std::clamp(stageWidth, 1, kMaxSide);
        height = std::clamp(stageHeight, 1, kMaxSide);
    }
    OnClose();
    bitmap_ = VelBitmap::CreateBitmap(width, height, kVelBitmap32);
    if (!bitmap_ || !bitmap_->GetDataPtr()) {
        Trace::UserLog("Cannot play Flash movie %s: no picture of %dx%d", path_.c_str(), width,
                       height);
        delete bitmap_;
        bitmap_ = nullptr;
        return false;
    }
    movie_ = movie;
    player_ = std::make_unique<swf::Player>(movie_);
    fps_ = swf::FrameRate(*movie_);
    frameCount_ = std::max(1, swf::FrameCount(*movie_));
    duration_ = frameCount_ / fps_;
    // The movie's own start decides whether it has a text to change.
    player_->Rewind();
    hasEditableText_ = !player_->GetVariable(kTextVariable).empty();
    Trace::Dump("Flash movie %s: %dx%d at %.3f fps, %d frames, %s", path_.c_str(), width, height,
                fps_, frameCount_, hasEditableText_ ? "editable text" : "no text");
    SetText("Lumivo");
    SetSpeed(1.0f);
    return true;
}

void LinuxFlashMoviePlayer::OnClose() {
    player_.reset();
    movie_.reset();
    delete bitmap_;
    bitmap_ = nullptr;
}

bool LinuxFlashMoviePlayer::OnStart() {
    if (!player_) {
        return false;
    }
    Trace::UserLog("Starting %s", path_.c_str());
    MoviePlayer::OnStart();
    updated_ = false;
    done_ = false;
    paused_ = false;
    direction_ = 1.0f;
    lastTime_ = -1.0;
    position_ = speed_ > 0 ? 0.0 : duration_;
    restart();
    // The first picture is there before the first trigger: the engine
    // uploads it as soon as the source starts.
    show(frameAt(position_), 0);
    return true;
}

void LinuxFlashMoviePlayer::OnStop() {
    Trace::UserLog("Stopping %s", path_.c_str());
    MoviePlayer::OnStop();
}

void LinuxFlashMoviePlayer::restart() {
    player_->Rewind();
    if (hasEditableText_) {
        player_->SetVariable(kTextVariable, text_);
    }
    frame_ = 0;
    textChanged_ = true;
}

int LinuxFlashMoviePlayer::frameAt(double position) const {
    // A hair of tolerance: positions summed from frame times land just
    // below a frame's start.
    const long frame = static_cast<long>(std::floor(position * fps_ + 1e-6));
    return static_cast<int>(std::clamp<long>(frame, 0, frameCount_ - 1));
}

void LinuxFlashMoviePlayer::OnTrigger(double& time) {
    if (playMode_ == kPlayStopped || !player_) {
        return;
    }
    double dt = lastTime_ < 0 ? 0.0 : time - lastTime_;
    lastTime_ = time;
    // A stalled engine resumes where it was rather than leaping ahead.
    dt = std::clamp(dt, 0.0, 0.5);
    const double rate = static_cast<double>(speed_) * direction_;
    const double before = position_;
    double position = before;
    if (!paused_ && !done_) {
        position += dt * rate;
    }
    // Root frames passed going forward, counted across the end of a loop.
    long ticks = 0;
    if (rate > 0 && !done_) {
        ticks = static_cast<long>(std::floor(position * fps_ + 1e-6)) -
                static_cast<long>(std::floor(before * fps_ + 1e-6));
    }
    bool wrapped = false;
    if (!done_) {
        switch (passEnds(position, duration_, rate, direction_)) {
        case kStartedOver:
            wrapped = rate > 0;
            break;
        case kTurnedRound:
            if (rate > 0) {
                ticks = 0;
            }
            break;
        case kFinished:
            done_ = true;
            break;
        case kWithinMovie:
            break;
        }
    }
    position_ = position;
    NotifyObservers();
    if (done_) {
        // The engine fetches the empty frame once.
        updated_ = true;
        return;
    }
    if (wrapped && player_->IsStopped()) {
        // The movie stopped itself before its end; the loop starts it over.
        restart();
        ticks = 0;
    }
    show(frameAt(position), ticks);
}

void LinuxFlashMoviePlayer::show(int frame, long ticks) {
    if (ticks > 0 && ticks <= kMaxSteps && (frame_ + ticks) % frameCount_ == frame) {
        for (long i = 0; i < ticks; ++i) {
            player_->Advance();
        }
        frame_ = frame;
        textChanged_ = true; // sprites move even on a stopped root
    } else if (frame != frame_) {
        player_->GotoFrame(frame);
        frame_ = frame;
        textChanged_ = true;
    }
    if (!textChanged_ || !bitmap_) {
        return;
    }
    player_->Render(bitmap_->GetDataPtr(), bitmap_->GetWidth(), bitmap_->GetHeight(),
                    bitmap_->GetRowBytes());
    textChanged_ = false;
    shownFrame_ = frame;
    ++renders_;
    updated_ = true;
}

VelBitmap* LinuxFlashMoviePlayer::GetBitmap() {
    updated_ = false;
    return done_ ? nullptr : bitmap_;
}

bool LinuxFlashMoviePlayer::Pause(bool pause) {
    paused_ = pause;
    return true;
}

void LinuxFlashMoviePlayer::SetSpeed(float speed) {
    if (!std::isfinite(speed)) {
        return;
    }
    speed_ = std::clamp(speed, -kMaxSpeed, kMaxSpeed);
}

void LinuxFlashMoviePlayer::SetPosition(double seconds) {
    if (!std::isfinite(seconds)) {
        return;
    }
    position_ = std::clamp(seconds, 0.0, duration_);
}

bool LinuxFlashMoviePlayer::SetText(const char* text) {
    if (!hasEditableText_) {
        return false;
    }
    text_ = text ? text : "";
    if (player_) {
        player_->SetVariable(kTextVariable, text_);
        textChanged_ = true;
    }
    return true;
}

LinuxFlashMovieLoader::LinuxFlashMovieLoader()
    : VisualHandler(FourCC("SWF_"), "W32 Flash Movie Loader") {}

VisualSource* LinuxFlashMovieLoader::CreateSource(const Path& path) {
    std::string resolved = path.GetPath();
    return new LinuxFlashMoviePlayer(resolved.c_str());
}
