#include "sources/QTMoviePlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "foundation/FourCC.h"
#include "foundation/Platform.h"
#include "foundation/ThreadPriority.h"
#include "gpu/CompressedFrame.h"
#include "gpu/Texture.h"
#include "medialayer/MediaLayer.h"
#include "sources/MovieSound.h"
#include "sources/MovieStandby.h"
#include "sources/QuicktimeService.h"
#include "sources/VelBitmap.h"

std::atomic<size_t> QTMoviePlayer::cacheBytesSetting_{QTMoviePlayer::kDefaultCacheBytes};

namespace {

// Frames decoded ahead while playing forward: a small queue.
constexpr int64_t kForwardAhead = 6;
// Going backwards on intra-frame codecs, each frame is one decode.
constexpr int64_t kReverseAheadIntra = 8;
// Going backwards on long-GOP codecs: enough to decode the previous group
// of pictures while the current one is served: twice the longest group and
// a few frames more when it is known, at most this.
constexpr int64_t kReverseAheadGop = 120;
constexpr int64_t kReverseMargin = 4;

// Every loaded movie, for SetWantedMovies. Never destroyed: movies kept by
// singletons may close after the program's statics are gone.
struct LoadedMovies {
    std::mutex mutex;
    std::vector<QTMoviePlayer*> movies;
};
LoadedMovies& loadedMovies() {
    static auto* loaded = new LoadedMovies;
    return *loaded;
}

} // namespace

void QTMoviePlayer::SetCacheBytes(size_t bytes) {
    cacheBytesSetting_ = bytes;
}

QTMoviePlayer::QTMoviePlayer(const char* path) : path_(path ? path : "") {
    fileType_ = Path(path_.c_str()).GetFileType();
    QuicktimeService::Instance();
}

QTMoviePlayer::~QTMoviePlayer() {
    OnClose();
    compressed_.reset();
}

bool QTMoviePlayer::OnInit() {
    auto decoder = std::make_unique<MovieDecoder>();
    if (!decoder->Open(path_)) {
        Trace::UserLog("Cannot play movie %s: %s", path_.c_str(), decoder->Error().c_str());
        return false;
    }
    if (fileType_ == kFileGIF && decoder->PicturesProbed() <= 1) {
        // A still GIF is the image loader's.
        Trace::Dump("%s has one picture: not a movie", path_.c_str());
        return false;
    }
    int width = decoder->Width();
    int height = decoder->Height();
    if (VisualSourceService::Exists()) {
        if (VisualSizer* sizer = VisualSourceService::Instance()->GetSizer(GetType())) {
            sizer->Size(width, height);
        }
    }
    if (width <= 0 || height <= 0 || width > MovieDecoder::kMaxSide ||
        height > MovieDecoder::kMaxSide) {
        width = decoder->Width();
        height = decoder->Height();
    }
    decoder->SetOutputSize(width, height);
    firstFrame_ = decoder->DecodeFrame(0, nullptr, nullptr);
    if (!firstFrame_ || firstFrame_->width != width || firstFrame_->height != height) {
        Trace::UserLog("Cannot play movie %s: its first picture does not decode", path_.c_str());
        firstFrame_.reset();
        return false;
    }
    outWidth_ = width;
    outHeight_ = height;
    // No surface of its own: the bitmap looks at the frame on show, and at
    // the first frame between plays.
    bitmap_ = VelBitmap::CreateBitmap(width, height, kVelBitmapNone);
    if (!bitmap_) {
        return false;
    }
    showFirstFrame();
    fps_ = decoder->FrameRate();
    frameCount_ = decoder->FrameCount();
    head_.SetFrameRate(fps_);
    head_.SetDuration(GetDuration());
    intraOnly_ = decoder->IntraOnly();
    frameBytes_ = static_cast<size_t>(width) * height * 4;
    soundOn_ = decoder->HasAudio() && QuicktimeService::Instance()->GetPlaySound();
    loaded_ = true;
    Trace::Dump("Movie %s: %dx%d at %.3f fps, %lld frames, %s", path_.c_str(), width, height, fps_,
                static_cast<long long>(frameCount_.load()), decoder->CodecName());
    // A movie that is not playing keeps its first frame, not its decoder
    // (a decoder of an HD clip holds tens of megabytes of pictures): its
    // standby opens one ahead while the movie may be wanted, or the worker
    // opens one when the movie starts.
    standby_ = std::make_shared<MovieStandby>(path_, width, height);
    {
        LoadedMovies& loaded = loadedMovies();
        std::lock_guard<std::mutex> lock(loaded.mutex);
        loaded.movies.push_back(this);
    }
    SetSpeed(1.0f);
    return true;
}

void QTMoviePlayer::SetWantedMovies(const std::vector<const VisualSource*>& wanted) {
    LoadedMovies& loaded = loadedMovies();
    std::lock_guard<std::mutex> lock(loaded.mutex);
    for (QTMoviePlayer* movie : loaded.movies) {
        const bool want = std::find(wanted.begin(), wanted.end(), movie) != wanted.end();
        movie->standby_->SetWanted(want);
    }
}

bool QTMoviePlayer::HoldsDecoder() const {
    return worker_.joinable() || (standby_ && standby_->HoldsDecoder());
}

void QTMoviePlayer::OnClose() {
    stopWorker();
    stopSound();
    if (loaded_) {
        LoadedMovies& loaded = loadedMovies();
        std::lock_guard<std::mutex> lock(loaded.mutex);
        loaded.movies.erase(std::remove(loaded.movies.begin(), loaded.movies.end(), this),
                            loaded.movies.end());
    }
    if (standby_) {
        standby_->Close();
        standby_.reset();
    }
    loaded_ = false;
    onShow_.reset();
    firstFrame_.reset();
    delete bitmap_;
    bitmap_ = nullptr;
}

bool QTMoviePlayer::OnStart() {
    if (!loaded_) {
        return false;
    }
    Trace::UserLog("Starting %s", path_.c_str());
    MoviePlayer::OnStart();
    updated_ = false;
    head_.SetDuration(GetDuration());
    head_.Start();
    shownIndex_ = -1;
    startWorker();
    const int64_t target = frameAt(head_.Position());
    if (firstFrame_ && target == 0) {
        // Decoded at load: on show with the first trigger.
        std::lock_guard<std::mutex> lock(mutex_);
        Request r;
        r.target = 0;
        insert(firstFrame_, r);
    }
    request(target);
    startSound();
    return true;
}

void QTMoviePlayer::OnStop() {
    Trace::UserLog("Stopping %s", path_.c_str());
    stopSound();
    stopWorker();
    MoviePlayer::OnStop();
    head_.Rewind();
    shownIndex_ = -1;
    showFirstFrame();
    // Stopped on the engine thread, which owns the texture.
    compressed_.reset();
    compressedRenderer_ = nullptr;
}

void QTMoviePlayer::showFirstFrame() {
    if (bitmap_ && firstFrame_) {
        bitmap_->SetContent(firstFrame_->width, firstFrame_->height,
                            const_cast<unsigned char*>(firstFrame_->pixels.data()), kVelBitmap32,
                            firstFrame_->width * 4, false);
    }
    onShow_.reset();
}

double QTMoviePlayer::GetDuration() {
    return fps_ > 0 ? frameCount_ / fps_ : 0.0;
}

void QTMoviePlayer::SetSpeed(float speed) {
    head_.SetSpeed(speed);
}

bool QTMoviePlayer::Pause(bool pause) {
    head_.SetPaused(pause);
    return true;
}

void QTMoviePlayer::SetPosition(double seconds) {
    if (!std::isfinite(seconds)) {
        return;
    }
    head_.SetPosition(std::clamp(seconds, 0.0, GetDuration()));
    if (worker_.joinable()) {
        request(frameAt(head_.Position()));
    }
}

void QTMoviePlayer::SetVolume(float volume) {
    if (!QuicktimeService::Instance()->GetPlaySound()) {
        return;
    }
    volume = std::min(std::fabs(volume), 1.0f);
    if (!std::isfinite(volume)) {
        return;
    }
    std::lock_guard<std::mutex> lock(soundMutex_);
    if (volume == volume_) {
        return;
    }
    volume_ = volume;
    if (sound_) {
        sound_->SetVolume(volume);
    }
}

float QTMoviePlayer::SoundVolume() {
    std::lock_guard<std::mutex> lock(soundMutex_);
    return sound_ && sound_->Playing() ? sound_->Volume() : -1.0f;
}

int64_t QTMoviePlayer::frameAt(double position) const {
    return PlayHead::FrameAt(position, fps_, frameCount_);
}

void QTMoviePlayer::OnTrigger(double& time) {
    if (playMode_ == kPlayStopped || !loaded_) {
        return;
    }
    // Decoding may find the file shorter than its header said.
    head_.SetDuration(GetDuration());
    const PlayHead::Step step = head_.Advance(time, loopingMode_);
    if (step.end != PlayHead::kWithin) {
        SetChanged();
    }
    NotifyObservers();
    const bool done = head_.Done();
    {
        std::lock_guard<std::mutex> lock(soundMutex_);
        if (sound_) {
            sound_->Sync(step.after, static_cast<float>(head_.Rate()));
        }
    }
    if (done) {
        // The engine fetches the empty frame once.
        updated_ = true;
        return;
    }
    const int64_t target = frameAt(step.after);
    request(target);
    present(target);
}

void QTMoviePlayer::request(int64_t target, bool exact) {
    const double rate = head_.Rate();
    Request r;
    r.target = target;
    r.direction = rate > 0 ? 1 : rate < 0 ? -1 : 0;
    r.step = std::max<int64_t>(1, std::llround(std::fabs(rate) * fps_ * head_.LastStep()));
    r.wrap = loopingMode_ == kLoopLoop;
    r.exact = exact;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (r.target == request_.target && r.direction == request_.direction &&
            r.step == request_.step && r.wrap == request_.wrap && r.exact == request_.exact) {
            return;
        }
        request_ = r;
        liveTarget_ = r.target;
        ++serial_;
    }
    wake_.notify_one();
}

void QTMoviePlayer::present(int64_t target) {
    MovieFramePtr frame;
    const int64_t shown = shownIndex_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = cache_.find(target);
        if (it != cache_.end()) {
            frame = it->second;
        } else if (shown != target) {
            // Not decoded yet: the newest frame decoded late, if it is newer
            // than the one on show; otherwise the last one stays.
            ++repeated_;
            const bool backwards = head_.Speed() * head_.Direction() < 0;
            Request r;
            r.target = target;
            r.direction = backwards ? -1 : 1;
            if (!backwards) {
                auto after = cache_.upper_bound(target);
                if (after != cache_.begin()) {
                    --after;
                    if (after->first > shown && late(r, after->first)) {
                        frame = after->second;
                    }
                }
            } else {
                auto at = cache_.lower_bound(target);
                if (at != cache_.end() && (shown < 0 || at->first < shown) && late(r, at->first)) {
                    frame = at->second;
                }
            }
        }
    }
    if (!frame || frame->index == shown) {
        return;
    }
    if (frame->texture != 0) {
        // Texture blocks: drawn by GetFrameTexture; the bitmap stops looking
        // at the frame before and shows the first frame meanwhile.
        showFirstFrame();
        onShow_ = frame;
    } else if (bitmap_ && frame->width == bitmap_->GetWidth() &&
               frame->height == bitmap_->GetHeight() &&
               frame->pixels.size() == static_cast<size_t>(frame->width) * frame->height * 4) {
        // No copy: the bitmap looks at the decoded frame, which is kept
        // until the next one is on show (the upload reads it from there).
        bitmap_->SetContent(frame->width, frame->height,
                            const_cast<unsigned char*>(frame->pixels.data()), kVelBitmap32,
                            frame->width * 4, false);
        onShow_ = frame;
    }
    shownIndex_ = frame->index;
    ++shown_;
    updated_ = true;
}

bool QTMoviePlayer::waitForFrame(int timeoutMs) {
    if (!worker_.joinable() || head_.Done()) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The target moves down when decoding finds the file shorter.
        const int64_t target = frameAt(head_.Position());
        request(target, true);
        std::unique_lock<std::mutex> lock(mutex_);
        if (cache_.count(target)) {
            break;
        }
        if (failed_ == target && target == frameAt(head_.Position())) {
            return false;
        }
        if (ready_.wait_until(lock, deadline) == std::cv_status::timeout) {
            return false;
        }
    }
    present(frameAt(head_.Position()));
    return true;
}

VelBitmap* QTMoviePlayer::GetSnapshot() {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    if (snapshot_) {
        return snapshot_;
    }
    MovieDecoder decoder;
    if (outWidth_ <= 0 || !decoder.Open(path_)) {
        return nullptr;
    }
    decoder.SetOutputSize(outWidth_, outHeight_);
    MovieFramePtr frame = decoder.DecodeFrame(frameAt(GetDuration() / 2.0), nullptr, nullptr);
    if (!frame || frame->width != outWidth_ || frame->height != outHeight_) {
        return nullptr;
    }
    VelBitmap* still = VelBitmap::CreateBitmap(frame->width, frame->height, kVelBitmap32);
    if (!still || !still->GetDataPtr()) {
        delete still;
        return nullptr;
    }
    const int rowBytes = frame->width * 4;
    for (int y = 0; y < frame->height; ++y) {
        std::memcpy(still->GetDataPtr() + static_cast<size_t>(y) * still->GetRowBytes(),
                    frame->pixels.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
    }
    snapshot_ = still;
    return snapshot_;
}

VelBitmap* QTMoviePlayer::GetBitmap() {
    updated_ = false;
    if (head_.Done() || shownIndex_ < 0) {
        return nullptr;
    }
    return bitmap_;
}

GPU::Texture2D* QTMoviePlayer::CompressedTexture(GPU::Renderer& renderer) {
    const MovieFramePtr frame = onShow_;
    if (!frame || frame->texture == 0 || head_.Done() || shownIndex_ < 0) {
        return nullptr;
    }
    updated_ = false;
    if (!compressed_ || compressedRenderer_ != &renderer) {
        compressed_.reset(GPU::CompressedFrame::Create(
            renderer, GPU::Vector2DI(std::max(1, outWidth_), std::max(1, outHeight_))));
        compressedRenderer_ = &renderer;
        compressedIndex_ = -1;
        if (!compressed_) {
            Trace::UserLog("Movie %s: no compressed texture for its HAP frames", path_.c_str());
            return nullptr;
        }
    }
    if (compressedIndex_ != frame->index) {
        const int r = compressed_->Draw(static_cast<GPU::CompressedFormat>(frame->texture),
                                        frame->textureWidth, frame->textureHeight,
                                        frame->pixels.data(), frame->pixels.size());
        if (r != 0) {
            Trace::Dump("Movie %s: frame %lld not drawn (%d)", path_.c_str(),
                        static_cast<long long>(frame->index), r);
        } else {
            ++compressedDrawn_;
        }
        compressedIndex_ = frame->index;
    }
    return compressed_->GetTexture();
}

GPU::Texture2D* QTMoviePlayer::GetFrameTexture(GPU::Renderer& renderer) {
    if (onShow_ && onShow_->texture != 0) {
        return CompressedTexture(renderer);
    }
    return VisualSource::GetFrameTexture(renderer);
}

// ---------------------------------------------------------------------------
// The worker.

void QTMoviePlayer::startWorker() {
    stopWorker();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
        cache_.clear();
        cachedBytes_ = 0;
        failed_ = -1;
        request_ = Request();
        request_.target = -1;
        // Sized in frames of the working size, bounded in bytes.
        cacheBytes_ = std::max(
            std::min(cacheBytesSetting_.load(), frameBytes_ * static_cast<size_t>(kCacheFrames)),
            frameBytes_ * 4);
        lead_ = 0;
    }
    abort_ = false;
    worker_ = std::thread([this] { workerMain(); });
}

void QTMoviePlayer::stopWorker() {
    if (!worker_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    abort_ = true;
    wake_.notify_all();
    worker_.join();
    abort_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    cache_.clear();
    cachedBytes_ = 0;
}

int64_t QTMoviePlayer::lookahead(const Request& r) const {
    if (r.direction > 0) {
        return kForwardAhead + lead_ / std::max<int64_t>(1, r.step);
    }
    if (r.direction < 0) {
        if (intraOnly_) {
            return kReverseAheadIntra;
        }
        const int64_t budget = static_cast<int64_t>(cacheBytes_ / std::max<size_t>(1, frameBytes_));
        const int64_t gop = keyInterval_;
        // Two groups: the one being served and the one before it, decoded
        // whole from its key frame once.
        const int64_t wanted =
            gop > 0 ? std::min(kReverseAheadGop, 2 * gop + kReverseMargin) : kReverseAheadGop;
        return std::max<int64_t>(2, std::min(wanted, budget * 3 / 4));
    }
    return 2;
}

int64_t QTMoviePlayer::ahead(const Request& r, int64_t index) const {
    const int64_t count = frameCount_;
    int64_t d;
    if (r.direction == 0) {
        d = std::llabs(index - r.target);
    } else {
        d = (index - r.target) * r.direction;
        if (r.wrap && count > 0) {
            d = ((d % count) + count) % count;
        }
    }
    return d < 0 || d > lookahead(r) * r.step ? -1 : d;
}

bool QTMoviePlayer::late(const Request& r, int64_t index) const {
    // A frame the play head has passed by less than this may still be shown
    // when the decoder runs behind: it is newer than the one on show.
    const int64_t lag = std::max<int64_t>(2, std::llround(fps_ / 2));
    const int64_t behind = (r.target - index) * (r.direction < 0 ? -1 : 1);
    return behind > 0 && behind <= lag * r.step;
}

void QTMoviePlayer::adjustLead(int64_t passed) {
    // passed > 0: the play head went past the frame while it was decoded.
    const int64_t maxLead = std::max<int64_t>(2, std::llround(fps_ * 2));
    int64_t lead = lead_;
    if (passed > 0) {
        lead = std::min(maxLead, lead + passed + 1);
    } else if (passed < -1 && lead > 0) {
        lead -= 1;
    }
    lead_ = lead;
}

void QTMoviePlayer::insert(const MovieFramePtr& frame, const Request& r) {
    if (!frame) {
        return;
    }
    auto [it, added] = cache_.emplace(frame->index, frame);
    if (!added) {
        return;
    }
    cachedBytes_ += frame->pixels.size();
    // Over budget: drop what is behind the play head first, then the
    // farthest ahead; never the frame asked for.
    while (cachedBytes_ > cacheBytes_ && cache_.size() > 1) {
        auto victim = cache_.end();
        int64_t worst = -1;
        for (auto i = cache_.begin(); i != cache_.end(); ++i) {
            if (i->first == r.target) {
                continue;
            }
            int64_t a = ahead(r, i->first);
            int64_t score = a < 0 ? (1ll << 40) + std::llabs(i->first - r.target) : a;
            if (score > worst) {
                worst = score;
                victim = i;
            }
        }
        if (victim == cache_.end()) {
            break;
        }
        cachedBytes_ -= victim->second->pixels.size();
        cache_.erase(victim);
    }
}

bool QTMoviePlayer::openDecoder() {
    // Opened ahead (the movie was wanted) or kept since it last stopped.
    std::unique_ptr<MovieDecoder> decoder = standby_->Take();
    if (!decoder) {
        decoder = std::make_unique<MovieDecoder>();
        if (!decoder->Open(path_)) {
            Trace::UserLog("Cannot play movie %s: %s", path_.c_str(), decoder->Error().c_str());
            return false;
        }
    }
    decoder->SetOutputSize(outWidth_, outHeight_);
    decoder->SetAbortFlag(&abort_);
    keyInterval_ = decoder->KeyInterval();
    // HAP: the GPU takes the texture blocks as they are stored.
    if (GPU::CompressedTexturesAvailable() && decoder->SetCompressedOutput(true)) {
        Trace::Dump("Movie %s: HAP frames played as compressed textures", path_.c_str());
    }
    decoder_ = std::move(decoder);
    return true;
}

void QTMoviePlayer::workerMain() {
    media::EnterMoviesOnThread(0);
    // The output's frame comes before this clip's next picture (and the
    // codec's threads, started here, inherit it).
    LowerThreadPriority(5);
    try {
        if (!openDecoder()) {
            standby_->GiveBack(nullptr);
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = frameAt(head_.Position());
            ready_.notify_all();
            media::ExitMoviesOnThread();
            return;
        }
        const int64_t seeksBefore = seeks_ - decoder_->SeekCount();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            const Request r = request_;
            const int64_t count = frameCount_;
            int64_t wanted = -1;
            if (r.target >= 0 && count > 0) {
                // The first frame of the window ahead that is not decoded.
                // Forwards, a decoder that runs late aims ahead of the play
                // head by as much as it lags.
                const int64_t n = lookahead(r);
                const int64_t j0 = r.direction > 0 && !r.exact ? lead_ / r.step : 0;
                for (int64_t j = j0; j <= n && wanted < 0; ++j) {
                    int64_t idx = r.target + (r.direction == 0 ? (j % 2 ? (j + 1) / 2 : -(j / 2))
                                                               : r.direction * j * r.step);
                    if (r.wrap) {
                        idx = ((idx % count) + count) % count;
                    } else if (idx < 0 || idx >= count) {
                        if (r.direction == 0) {
                            continue;
                        }
                        break;
                    }
                    if (!cache_.count(idx) && idx != failed_) {
                        wanted = idx;
                    }
                }
            }
            // Drop what fell out of the window when the play head moved on.
            for (auto i = cache_.begin(); i != cache_.end();) {
                if (i->first != r.target && ahead(r, i->first) < 0 && !late(r, i->first)) {
                    cachedBytes_ -= i->second->pixels.size();
                    i = cache_.erase(i);
                } else {
                    ++i;
                }
            }
            if (wanted < 0) {
                const uint64_t serial = serial_;
                wake_.wait(lock, [&] { return stop_ || serial_ != serial; });
                continue;
            }
            lock.unlock();
            std::vector<MovieFramePtr> found;
            // What the decoder passes on its way is kept when it lies in the
            // window ahead of the play head (a whole group of pictures going
            // backwards) or was passed by it only just (the decoder ran late).
            auto keep = [&](int64_t idx) {
                Request live = r;
                live.target = liveTarget_;
                return ahead(live, idx) >= 0 || late(live, idx);
            };
            auto sink = [&](const MovieFramePtr& f) {
                std::lock_guard<std::mutex> l(mutex_);
                insert(f, request_);
            };
            MovieFramePtr frame = decoder_->DecodeFrame(wanted, keep, sink);
            frameCount_ = decoder_->FrameCount();
            keyInterval_ = decoder_->KeyInterval();
            seeks_ = seeksBefore + decoder_->SeekCount();
            if (r.direction > 0 && !r.wrap) {
                adjustLead(liveTarget_ - wanted);
            } else if (r.direction > 0) {
                const int64_t c = std::max<int64_t>(1, frameCount_);
                int64_t passed = ((liveTarget_ - wanted) % c + c) % c;
                adjustLead(passed > c / 2 ? passed - c : passed);
            }
            lock.lock();
            if (stop_) {
                break;
            }
            if (frame) {
                insert(frame, request_);
                if (frame->index != wanted) {
                    // A short or damaged file: the last good frame stands for
                    // the missing one.
                    failed_ = wanted;
                    auto copy = std::make_shared<MovieFrame>(*frame);
                    copy->index = std::min<int64_t>(wanted, frameCount_ - 1);
                    insert(copy, request_);
                }
            } else {
                failed_ = wanted;
            }
            ready_.notify_all();
        }
    } catch (const std::exception& e) {
        Trace::UserLog("Movie %s stopped decoding: %s", path_.c_str(), e.what());
        decoder_.reset();
    } catch (...) {
        Trace::UserLog("Movie %s stopped decoding", path_.c_str());
        decoder_.reset();
    }
    // Kept a while for a re-trigger (or while the movie is wanted), then
    // closed in the background.
    standby_->GiveBack(std::move(decoder_));
    media::ExitMoviesOnThread();
}

// ---------------------------------------------------------------------------

void QTMoviePlayer::startSound() {
    stopSound();
    if (!soundOn_ || !QuicktimeService::Instance()->GetPlaySound()) {
        return;
    }
    // Opens in the background; the volume is applied again under the lock,
    // in case the window changed it in between.
    std::shared_ptr<MovieSoundTrack> track = MovieSoundTrack::Open(path_, volume_);
    std::lock_guard<std::mutex> lock(soundMutex_);
    sound_ = std::move(track);
    sound_->SetVolume(volume_);
}

void QTMoviePlayer::stopSound() {
    std::shared_ptr<MovieSoundTrack> track;
    {
        std::lock_guard<std::mutex> lock(soundMutex_);
        track = std::move(sound_);
        sound_.reset();
    }
    MovieSoundTrack::Dispose(std::move(track));
}

QTMovieLoader::QTMovieLoader() : VisualHandler(FourCC("\0\0QT"), "QT Movie Loader") {}

bool QTMovieLoader::HandleType(VelFileType type) {
    switch (type) {
    case kFileJPEG:
    case kFileBMP:
    case kFileGIF:
    case kFileAVI:
    case kFileQuickTime:
    case kFileMPEG:
    case kFileWindowsMedia:
        return true;
    default:
        return false;
    }
}

VisualSource* QTMovieLoader::CreateSource(const Path& path) {
    std::string resolved = path.GetPath();
    return new QTMoviePlayer(resolved.c_str());
}
