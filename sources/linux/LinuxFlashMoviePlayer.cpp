#include "sources/linux/LinuxFlashMoviePlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "foundation/FourCC.h"
#include "foundation/Platform.h"
#include "foundation/ThreadPriority.h"
#include "medialayer/MediaLayer.h"
#include "sources/VelBitmap.h"
#include "sources/linux/swf/SwfPlayer.h"

namespace {

// The root variable a text animation shows.
const char* const kTextVariable = "statement";
// Frames stepped one by one rather than jumped to (a jump rebuilds the
// stage and restarts the sprites).
constexpr long kMaxSteps = 16;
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
    head_.SetFrameRate(fps_);
    head_.SetDuration(duration_);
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
    stopWorker();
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
    stopWorker();
    head_.Start();
    clipClock_ = 0.0;
    restart();
    // The first picture is there before the first trigger: the engine
    // uploads it as soon as the source starts. It is the one picture drawn
    // here; the following ones are drawn by the worker.
    advanceTo(frameAt(head_.Position()), 0);
    if (textChanged_ && bitmap_) {
        player_->Render(bitmap_->GetDataPtr(), bitmap_->GetWidth(), bitmap_->GetHeight(),
                        bitmap_->GetRowBytes());
        textChanged_ = false;
        ++renders_;
    }
    shownFrame_ = frame_;
    askedFrame_ = frame_;
    updated_ = true;
    startWorker();
    return true;
}

void LinuxFlashMoviePlayer::OnStop() {
    Trace::UserLog("Stopping %s", path_.c_str());
    stopWorker();
    MoviePlayer::OnStop();
}

void LinuxFlashMoviePlayer::restart() {
    player_->Rewind();
    if (hasEditableText_) {
        player_->SetVariable(kTextVariable, textW_);
    }
    frame_ = 0;
    textChanged_ = true;
}

int LinuxFlashMoviePlayer::frameAt(double position) const {
    return static_cast<int>(PlayHead::FrameAt(position, fps_, frameCount_));
}

void LinuxFlashMoviePlayer::OnTrigger(double& time) {
    if (playMode_ == kPlayStopped || !player_) {
        return;
    }
    const PlayHead::Step step = head_.Advance(time, loopingMode_);
    if (step.end != PlayHead::kWithin) {
        SetChanged();
    }
    NotifyObservers();
    if (head_.Done()) {
        // The engine fetches the empty frame once.
        updated_ = true;
        return;
    }
    long ticks = step.ticks;
    if (frameCount_ == 1) {
        // One root frame: turns and directions mean nothing to it, and its
        // clips step with the time that passes.
        const double before = clipClock_;
        clipClock_ += step.moved;
        ticks = static_cast<long>(std::floor(clipClock_ * fps_ + 1e-6) -
                                  std::floor(before * fps_ + 1e-6));
    }
    const bool forward = head_.Speed() * head_.Direction() > 0;
    // A movie that stopped itself is started over by the loop, unless its
    // root has a single frame: then its clips are the animation, and they
    // play on (a rewind would hold them at their first frame).
    Job job;
    job.frame = frameAt(step.after);
    job.ticks = ticks;
    job.wrapped = step.end == PlayHead::kStartedOver && forward && frameCount_ > 1;
    if (job.frame != askedFrame_ || job.ticks > 0 || job.wrapped) {
        askedFrame_ = job.frame;
        post(std::move(job));
    }
    takePicture();
}

void LinuxFlashMoviePlayer::advanceTo(int frame, long ticks) {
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
}

// ---------------------------------------------------------------------------
// The worker: steps the player as the engine asks and draws the newest
// state; the engine copies the newest picture drawn.

void LinuxFlashMoviePlayer::startWorker() {
    stopWorker();
    if (!bitmap_) {
        return;
    }
    const size_t bytes = static_cast<size_t>(bitmap_->GetRowBytes()) * bitmap_->GetHeight();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.clear();
        quit_ = false;
        busy_ = false;
        fresh_ = false;
        back_.assign(bytes, 0);
        ready_.assign(bytes, 0);
    }
    worker_ = std::thread([this] { workerMain(); });
}

void LinuxFlashMoviePlayer::stopWorker() {
    if (!worker_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // What was asked and not done yet is done now, without drawing: the
    // player stays where the engine believes it is.
    for (Job& job : jobs_) {
        apply(job);
    }
    jobs_.clear();
}

void LinuxFlashMoviePlayer::post(Job&& job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void LinuxFlashMoviePlayer::apply(const Job& job) {
    if (job.hasText) {
        textW_ = job.text;
        player_->SetVariable(kTextVariable, textW_);
        textChanged_ = true;
    }
    if (job.frame < 0) {
        return;
    }
    long ticks = job.ticks;
    if (job.wrapped && player_->IsStopped()) {
        // The movie stopped itself before its end; the loop starts it over.
        restart();
        ticks = 0;
    }
    advanceTo(job.frame, ticks);
}

void LinuxFlashMoviePlayer::workerMain() {
    // The output's frame comes before this movie's next picture.
    LowerThreadPriority(5);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (quit_) {
            break;
        }
        std::deque<Job> jobs;
        jobs.swap(jobs_);
        busy_ = true;
        lock.unlock();
        // Several requests are met by one picture of the newest state.
        for (const Job& job : jobs) {
            apply(job);
        }
        const bool draw = textChanged_;
        if (draw) {
            player_->Render(back_.data(), bitmap_->GetWidth(), bitmap_->GetHeight(),
                            bitmap_->GetRowBytes());
            textChanged_ = false;
            ++renders_;
        }
        lock.lock();
        if (draw) {
            back_.swap(ready_);
            readyFrame_ = frame_;
            fresh_ = true;
        }
        busy_ = !jobs_.empty();
        idle_.notify_all();
    }
}

void LinuxFlashMoviePlayer::takePicture() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fresh_ || !bitmap_) {
        return;
    }
    // The worker draws into its own buffer meanwhile: this copy is the
    // engine's only work for a new picture.
    std::memcpy(bitmap_->GetDataPtr(), ready_.data(), ready_.size());
    fresh_ = false;
    shownFrame_ = readyFrame_;
    updated_ = true;
}

bool LinuxFlashMoviePlayer::waitForFrame(int timeoutMs) {
    if (worker_.joinable()) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return jobs_.empty() && !busy_; })) {
            return false;
        }
    }
    takePicture();
    return true;
}

VelBitmap* LinuxFlashMoviePlayer::GetBitmap() {
    updated_ = false;
    return head_.Done() ? nullptr : bitmap_;
}

bool LinuxFlashMoviePlayer::Pause(bool pause) {
    head_.SetPaused(pause);
    return true;
}

void LinuxFlashMoviePlayer::SetSpeed(float speed) {
    head_.SetSpeed(speed);
}

void LinuxFlashMoviePlayer::SetPosition(double seconds) {
    head_.SetPosition(seconds);
}

bool LinuxFlashMoviePlayer::SetText(const char* text) {
    if (!hasEditableText_) {
        return false;
    }
    text_ = text ? text : "";
    if (worker_.joinable()) {
        Job job;
        job.hasText = true;
        job.text = text_;
        post(std::move(job));
        takePicture();
    } else if (player_) {
        textW_ = text_;
        player_->SetVariable(kTextVariable, textW_);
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
