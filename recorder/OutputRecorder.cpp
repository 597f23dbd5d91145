/*
 * Carries the engine's output picture into recordings and a live stream. On the engine thread
 * OutputRecorder paces frames to the file's rate, draws the output into GPU read-back rings and,
 * frames later, collects finished reads: the pixels are copied into a RecordingSession's picture
 * pool and offered to the PipeWire stream. A session owns a MediaWriter and an encoder thread;
 * picture indexes circulate through two single-producer rings, free ones from encoder to engine
 * and filled ones back, with a semaphore waking the encoder. The encoder thread maps picture times
 * to frames of the file, places sound by the arrival time of its blocks, and on stop finishes the
 * file and remuxes MP4 and MOV. Other threads start, stop and poll through mutex_ and the
 * published_ pointer; snapshots use their own thread, lock and condition variable.
 */
#include "recorder/OutputRecorder.h"

#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/FrameGrabber.h"
#include "engine/LMGraph.h"
#include "foundation/Platform.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/ogl/PixelReadbackOGL.h"
#include "gpu/ogl/RendererOGL.h"
#include "gpu/ogl/ThreadedReadbackOGL.h"
#include "recorder/AudioTap.h"
#include "recorder/MediaWriter.h"
#include "recorder/PipeWireOutput.h"
#include "recorder/SpscRing.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Pictures between the engine and the encoder: the one the encoder holds,
// the one it converts, and room for the engine to run ahead.
constexpr int kPoolPictures = 6;
// Pixel buffers in the engine's read-back ring.
constexpr int kReadbackBuffers = 3;
// Pictures in the ring of the reading thread (off-screen), one more: its
// thread may be scheduled late on a loaded machine.
constexpr int kThreadedReadbacks = 4;
// Seconds of sound the input's ring holds for the encoder.
constexpr double kSoundRingSeconds = 6.0;
// Sound placed more than this far from where its arrival time puts it is
// moved there (the input stalled, or its clock drifted).
constexpr double kSoundTolerance = 0.05;
// Without sound for this long behind the pictures, silence fills the track.
constexpr double kSoundGapFill = 0.5;
// An infinite stop time means no stop was asked: `time >= stop` then never holds.
constexpr double kNever = std::numeric_limits<double>::infinity();

// The lowercased extension with its dot, or empty when the last dot is in a directory name:
// "clip.MP4" gives ".mp4", "/a.b/clip" gives "".
std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string e = path.substr(dot);
    for (char& c : e) {
        c = (char)tolower((unsigned char)c);
    }
    return e;
}

// "/v/take.mov" gives "/v/take".
std::string withoutExtension(const std::string& path) {
    const std::string e = extensionOf(path);
    return path.substr(0, path.size() - e.size());
}

} // namespace

// One recording: its file, its encoder thread, the pictures handed over by
// the engine thread and the sound of its input.
class RecordingSession {
public:
    // A pool index and the engine time of the picture in it.
    struct Handed {
        int picture = -1;
        double time = 0.0;
    };

    // Both rings can hold the whole pool, and every picture starts in the free ring.
    RecordingSession(const MediaWriter::Params& params, bool remux, const std::string& finalPath)
        : params_(params), remux_(remux), finalPath_(finalPath), free_(kPoolPictures),
          filled_(kPoolPictures) {
        // Starts at 0 and is not shared between processes; Wake posts it, run waits on it.
        sem_init(&wake_, 0, 0);
        const size_t bytes = (size_t)params.width * params.height * 4;
        pictures_.resize(kPoolPictures);
        for (int i = 0; i < kPoolPictures; ++i) {
            pictures_[i].assign(bytes, 0);
            free_.Push(i);
        }
    }
    ~RecordingSession() {
        if (thread_.joinable()) {
            thread_.join();
        }
        sem_destroy(&wake_);
    }

    // The tap's rate and channels become the writer's sound parameters; when the writer cannot
    // open, the tap is dropped before it is attached. The encoder thread starts only after a
    // successful open.
    bool Open(AudioSource* audio, std::string& error) {
        if (audio) {
            audio_.reset(new AudioTap(*audio, kSoundRingSeconds));
            params_.audioRate = audio_->GetRate();
            params_.audioChannels = audio_->GetChannels();
        }
        if (!writer_.Open(params_, error)) {
            audio_.reset();
            return false;
        }
        if (audio_) {
            audio_->Attach();
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }

    // ---- any thread
    void RequestStop(double endTime) {
        // Only the first request counts, so a later one cannot move the end.
        if (stopAsked_.exchange(true)) {
            return;
        }
        // run gives up waiting for the engine one second after this.
        stopAskedAt_ = EngineAdapter::MonotonicNow();
        stopTime_ = endTime;
        Wake();
    }
    void Wake() { sem_post(&wake_); }
    bool StopAsked() const { return stopAsked_; }
    double StopTime() const { return stopTime_; }
    bool Finished() const { return finished_; }
    // Tells the engine to stop handing pictures, whether the session ended normally or failed.
    bool Ending() const { return finished_ || failed_; }
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Fields are read one atomic at a time, so they may come from slightly different moments; only
    // the message needs the lock. Seconds come from frames: 90 frames at 30 fps is 3.0 s.
    RecorderStatus Status() {
        RecorderStatus s;
        s.state = finished_               ? RecorderStatus::kIdle
                  : stopAsked_ || failed_ ? RecorderStatus::kFinishing
                                          : RecorderStatus::kRecording;
        s.path = finalPath_;
        s.frames = frames_;
        s.seconds = (double)frames_ / params_.fps;
        s.bytes = bytes_;
        s.offered = offered_;
        s.dropped = dropped_;
        s.soundDropped = audio_ ? audio_->GetDroppedBlocks() : 0;
        s.firstPicture = firstPicture_;
        s.lastPicture = lastPicture_;
        s.start = start_;
        s.failed = failed_;
        s.engineMs = engineFrames_ ? engineSeconds_ * 1000.0 / engineFrames_ : 0.0;
        std::lock_guard<std::mutex> lock(messageMutex_);
        s.message = message_;
        return s;
    }

    // ---- engine thread
    int Width() const { return params_.width; }
    int Height() const { return params_.height; }
    int Fps() const { return params_.fps; }
    void CountOffered() { offered_.fetch_add(1, std::memory_order_relaxed); }
    void CountDropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }
    void CountEngineTime(double seconds) {
        // A load then a store suffices: only the engine thread writes it.
        engineSeconds_ = engineSeconds_ + seconds;
        engineFrames_.fetch_add(1, std::memory_order_relaxed);
    }
    // A free picture to copy into, or -1 when the encoder holds them all.
    int TakeFree() {
        int i = -1;
        return free_.Pop(i) ? i : -1;
    }
    uint8_t* Picture(int i) { return pictures_[i].data(); }
    // Wakes the encoder thread so the picture is taken without waiting for its 20 ms timeout.
    void Hand(int picture, double time) {
        filled_.Push(Handed{picture, time});
        Wake();
    }
    // No more frames will come from the engine.
    void EngineDone() {
        engineDone_ = true;
        Wake();
    }
    bool IsEngineDone() const { return engineDone_; }

private:
    void run();
    void takePictures();
    void emit(int64_t upTo);
    void pumpSound(bool end);
    void publish();
    void finish();
    void setMessage(const std::string& m) {
        std::lock_guard<std::mutex> lock(messageMutex_);
        message_ = m;
    }

    MediaWriter::Params params_;
    bool remux_;
    std::string finalPath_;
    MediaWriter writer_;
    std::unique_ptr<AudioTap> audio_;
    // Each picture is width × height × 4 bytes; whoever holds an index, through the rings, holds
    // its picture.
    std::vector<std::vector<uint8_t>> pictures_;
    SpscRing<int> free_;      // encoder -> engine
    SpscRing<Handed> filled_; // engine -> encoder
    sem_t wake_;
    std::thread thread_;

    std::atomic<bool> stopAsked_{false};
    std::atomic<double> stopAskedAt_{0.0};
    std::atomic<double> stopTime_{kNever};
    std::atomic<bool> engineDone_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int64_t> offered_{0}, dropped_{0}, frames_{0}, bytes_{0};
    std::atomic<double> firstPicture_{-1.0}, lastPicture_{-1.0}, start_{-1.0};
    std::atomic<double> engineSeconds_{0.0}; // written by the engine thread only
    std::atomic<int64_t> engineFrames_{0};
    std::mutex messageMutex_;
    std::string message_;

    // Encoder thread only.
    double t0_ = -1.0;
    // The picture waiting for the frame that replaces it, its engine time and its frame number;
    // t0_ is the engine time that becomes time 0 of the file.
    int held_ = -1; // the picture waiting for its frames
    double heldTime_ = 0.0;
    int64_t heldSlot_ = 0;
    int64_t nextSlot_ = 0; // the next frame of the file
    // The first sound block is placed exactly where its time puts it, whatever the tolerance.
    bool soundStarted_ = false;
    std::vector<short> scratch_;
};

// Wakes on a hand-over or after 20 ms, so sound is pumped even while no pictures arrive. It ends
// on a writer error, or once a stop is asked, the ring is empty and the engine is done or has had
// a second; the last takePictures catches pictures handed in meanwhile.
void RecordingSession::run() {
    for (;;) {
        timespec until{};
        // sem_timedwait takes an absolute CLOCK_REALTIME time; the carry handles overflow:
        // 990000000 ns plus 20000000 becomes one more second and 10000000 ns.
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 20 * 1000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000;
        }
        // Only an interrupted wait is retried; a timeout or a post falls through to the work.
        while (sem_timedwait(&wake_, &until) != 0 && errno == EINTR) {
        }
        takePictures();
        pumpSound(false);
        publish();
        if (!writer_.GetError().empty()) {
            break;
        }
        if (stopAsked_ && filled_.Size() == 0 &&
            (engineDone_ || EngineAdapter::MonotonicNow() - stopAskedAt_ > 1.0)) {
            takePictures();
            break;
        }
    }
    finish();
}

// A picture's frame is round((time - t0) × fps): at 30 fps with t0 10.0, time 10.05 gives 1.5, so
// frame 2. Pictures at or after the stop, or after a writer error, go back to the free ring.
void RecordingSession::takePictures() {
    Handed h;
    while (filled_.Pop(h)) {
        const double stop = stopTime_;
        if (!writer_.GetError().empty() || h.time >= stop) {
            free_.Push(h.picture); // after the end
            continue;
        }
        if (t0_ < 0.0) {
            t0_ = h.time;
            start_ = h.time;
        }
        const int64_t slot = std::llround((h.time - t0_) * params_.fps);
        // A picture for the held frame or an earlier one competes with the held picture for the
        // held frame.
        if (held_ >= 0 && slot <= heldSlot_) {
            // Two engine frames for one frame of the file: the nearer stays.
            const double at = t0_ + (double)heldSlot_ / params_.fps;
            // At 30 fps with t0 0, frame 2 is at 0.0667 s: a held picture at 0.060 is 0.0067 away,
            // a new one at 0.070 is 0.0033 away and replaces it.
            if (std::fabs(h.time - at) < std::fabs(heldTime_ - at)) {
                free_.Push(held_);
                held_ = h.picture;
                heldTime_ = h.time;
            } else {
                free_.Push(h.picture);
            }
            continue;
        }
        // The held picture fills the frames up to the new one's: held at 2, new at 5, so frames 2,
        // 3 and 4 carry the held picture.
        emit(slot);
        held_ = h.picture;
        heldTime_ = h.time;
        heldSlot_ = slot;
    }
}

// The held picture for the frames of the file up to `upTo` (excluded).
void RecordingSession::emit(int64_t upTo) {
    // Writes the held picture for frames nextSlot_ to upTo - 1 and releases it; when upTo is not
    // past nextSlot_ it is released unwritten. nextSlot_ advances only when the write succeeds, a
    // failure being latched in the writer.
    if (held_ < 0) {
        return;
    }
    if (upTo > nextSlot_ && writer_.GetError().empty()) {
        if (nextSlot_ == 0) {
            firstPicture_ = heldTime_;
        }
        if (writer_.WritePicture(pictures_[held_].data(), nextSlot_, upTo - nextSlot_)) {
            lastPicture_ = heldTime_;
            nextSlot_ = upTo;
            frames_ = nextSlot_;
        }
    }
    free_.Push(held_);
    held_ = -1;
}

// A block's time is when its end arrived, so it began frames/rate earlier; its expected position
// is round((begin - t0) × rate) frames. At the first block, or when off by more than 50 ms (2400
// frames at 48000), silence fills a positive gap and the block's leading frames are skipped for a
// negative one; within tolerance blocks follow back to back.
void RecordingSession::pumpSound(bool end) {
    if (!audio_ || t0_ < 0.0) {
        return; // the first picture fixes where the sound starts
    }
    const int rate = params_.audioRate;
    const int channels = params_.audioChannels;
    AudioTap::Block b;
    while (writer_.GetError().empty() && audio_->PopBlock(b)) {
        scratch_.resize((size_t)b.frames * channels);
        // Samples are popped even for a block that is then discarded, keeping the tap's samples in
        // step with its block headers.
        audio_->PopSamples(scratch_.data(), scratch_.size());
        const double begin = b.time - (double)b.frames / rate;
        if (begin >= stopTime_) {
            continue;
        }
        const int64_t expected = std::llround((begin - t0_) * rate);
        const int64_t written = writer_.GetSoundFrames();
        int64_t skip = 0;
        const int64_t gap = expected - written;
        // At 48000 after the start: expected 10000 with 9000 written is within tolerance, appended
        // as is; expected 20000 writes 11000 frames of silence first; expected 5000 skips 4000
        // frames, the whole of a 1024-frame block.
        if (!soundStarted_ || std::llabs(gap) > (int64_t)(kSoundTolerance * rate)) {
            if (gap > 0) {
                writer_.WriteSilence(gap);
            } else {
                skip = -gap;
            }
        }
        soundStarted_ = true;
        if (skip < b.frames) {
            writer_.WriteSound(scratch_.data() + skip * channels, (int)(b.frames - skip));
        }
    }
    // An input that is silent, stalled or gone: the track goes on silent.
    const int64_t pictures = end ? writer_.GetPictureFrames() : nextSlot_;
    const int64_t videoFrames = (int64_t)((double)pictures / params_.fps * rate);
    const int64_t behind = videoFrames - writer_.GetSoundFrames();
    if (end) {
        if (behind > 0) {
            writer_.WriteSilence(behind);
        }
    } else if (behind > (int64_t)(kSoundGapFill * rate)) {
        writer_.WriteSilence(behind - (int64_t)(kSoundGapFill * rate / 2));
    }
}

void RecordingSession::publish() {
    bytes_ = writer_.GetBytes();
    frames_ = nextSlot_;
}

// With a finite stop and a first picture, the file ends at ceil((stop - t0) × fps) frames, at
// least one: 2.01 s at 30 fps gives 61. Otherwise a held picture gets one frame. The padding of
// the sound follows, so it matches the final picture count.
void RecordingSession::finish() {
    if (writer_.GetError().empty()) {
        // The file's frames are those whose time comes before the stop.
        const double stop = stopTime_;
        int64_t end = held_ >= 0 ? heldSlot_ + 1 : nextSlot_;
        if (std::isfinite(stop) && t0_ >= 0.0) {
            end = std::max((int64_t)1, (int64_t)std::ceil((stop - t0_) * params_.fps));
        }
        emit(end); // a held picture whose frame falls after the stop goes
        pumpSound(true);
    }
    if (audio_) {
        // Detached before Finish, so no more sound is queued.
        audio_->Detach();
    }
    const bool ok = writer_.GetError().empty() && writer_.Finish();
    if (!ok) {
        writer_.Abort();
    }
    // After close, these come from what the writer recorded.
    bytes_ = writer_.GetBytes();
    frames_ = writer_.GetPictureFrames();
    if (!ok) {
        failed_ = true;
        const std::string why = writer_.GetError();
        setMessage("Recording stopped: " + why + ". What was recorded is kept in " + params_.path);
        Trace::UserLog("Recording stopped: %s", why.c_str());
    } else if (remux_) {
        // The final file with its index beside the fragmented one, then
        // renamed over it: a failure keeps the fragmented file, which plays.
        const std::string temporary =
            withoutExtension(finalPath_) + ".indexing" + extensionOf(finalPath_);
        std::string error;
        if (MediaWriter::Remux(params_.path, temporary, error) &&
            rename(temporary.c_str(), finalPath_.c_str()) == 0) {
            struct stat st {};
            if (stat(finalPath_.c_str(), &st) == 0) {
                // The size of the indexed file replaces the fragmented one's.
                bytes_ = st.st_size;
            }
            setMessage("Recorded " + finalPath_);
        } else {
            unlink(temporary.c_str());
            failed_ = true;
            setMessage("The recording " + finalPath_ + " plays but has no index: " + error);
            Trace::UserLog("Recording not indexed: %s", error.c_str());
        }
    } else {
        setMessage("Recorded " + finalPath_);
    }
    Trace::UserLog("Recording ended: %s, %lld frames", finalPath_.c_str(),
                   (long long)frames_.load());
    // Set last, so a reaper that sees it finds the final counts and message.
    finished_ = true;
}

// ---- OutputRecorder

OutputRecorder::OutputRecorder() = default;

// Waits up to a minute for the file to be finished, then reap(true) joins the thread either way.
OutputRecorder::~OutputRecorder() {
    Stop();
    WaitFinished(60000);
    reap(true);
    if (snapshotThread_.joinable()) {
        snapshotThread_.join();
    }
    // The engine's copy (if the engine is gone) goes with the recorder.
    engineSession_.reset();
    std::atomic_store(&published_, std::shared_ptr<RecordingSession>());
}

// A finished session is reaped first, so it does not block a new start. A known extension sets the
// container; otherwise the container's extension is appended. Sizes are rounded down, to multiples
// of 4 for HAP Q and 2 otherwise: 1919 × 1081 gives 1916 × 1080 for HAP Q, 1918 × 1080 for the
// others.
bool OutputRecorder::Start(const std::string& path, const RecordSettings& settings,
                           std::string& error) {
    reap(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (session_) {
            error = "a recording is under way";
            return false;
        }
    }
    if (!IsRecordRate(settings.fps)) {
        error = "the rate is 25, 30, 50 or 60 frames a second";
        return false;
    }
    RecordSettings s = settings;
    const std::string ext = extensionOf(path);
    std::string file = path;
    if (ext == ".mp4") {
        s.container = RecordContainer::kMP4;
    } else if (ext == ".mov") {
        s.container = RecordContainer::kMOV;
    } else if (ext == ".mkv") {
        s.container = RecordContainer::kMKV;
    } else {
        file += ContainerExtension(EffectiveContainer(s));
    }
    if (s.container == RecordContainer::kMP4 && s.codec != RecordCodec::kH264) {
        error = std::string(RecordCodecName(s.codec)) + " is recorded in MOV or MKV files";
        return false;
    }
    const int align = s.codec == RecordCodec::kHapQ ? 4 : 2;
    MediaWriter::Params p;
    p.codec = s.codec;
    p.container = EffectiveContainer(s);
    p.width = s.width / align * align;
    p.height = s.height / align * align;
    p.fps = s.fps;
    p.quality = s.quality;
    p.preset = s.preset;
    if (p.width < 16 || p.height < 16 || p.width > 8192 || p.height > 8192) {
        error = "the picture is 16 to 8192 pixels a side";
        return false;
    }
    // MP4 and MOV are written in fragments while recording and indexed at
    // the end; Matroska plays as it is.
    const bool remux = p.container != RecordContainer::kMKV;
    p.path = file;
    // The session is opened before it is published, so the engine sees it only once its file and
    // thread exist.
    auto session = std::make_shared<RecordingSession>(p, remux, file);
    if (!session->Open(s.audio, error)) {
        return false;
    }
    Trace::UserLog("Recording %s: %s %dx%d at %d fps%s", file.c_str(), RecordCodecName(s.codec),
                   p.width, p.height, p.fps, s.audio ? " with sound" : "");
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = session;
    last_ = RecorderStatus();
    last_.path = file;
    // published_ is what the engine thread and Stop read without taking mutex_.
    std::atomic_store(&published_, session);
    return true;
}

// A negative end time means now.
void OutputRecorder::Stop(double endTime) {
    std::shared_ptr<RecordingSession> s = std::atomic_load(&published_);
    if (s) {
        s->RequestStop(endTime >= 0.0 ? endTime : EngineAdapter::MonotonicNow());
    }
}

// Without `wait` only a finished session is reaped. The join happens outside the lock; the final
// status then becomes last_, ended_ marks it for TakeEnded, and clearing published_ makes the
// engine release its side on its next frame.
void OutputRecorder::reap(bool wait) {
    std::shared_ptr<RecordingSession> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!session_ || (!wait && !session_->Finished())) {
            return;
        }
        done = session_;
    }
    done->Join();
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = done->Status();
    ended_ = true;
    session_.reset();
    std::atomic_store(&published_, std::shared_ptr<RecordingSession>());
}

bool OutputRecorder::IsBusy() {
    reap(false);
    std::lock_guard<std::mutex> lock(mutex_);
    return session_ != nullptr;
}

RecorderStatus OutputRecorder::GetStatus() {
    reap(false);
    std::lock_guard<std::mutex> lock(mutex_);
    return session_ ? session_->Status() : last_;
}

// Reports each ended recording once.
bool OutputRecorder::TakeEnded(RecorderStatus& ended) {
    reap(false);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_) {
        return false;
    }
    ended_ = false;
    ended = last_;
    return true;
}

// Polls every 5 ms; on timeout it returns false without reaping, otherwise the session is joined
// and reaped.
bool OutputRecorder::WaitFinished(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!session_ || session_->Finished()) {
                break;
            }
        }
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reap(true);
    return true;
}

// ---- engine thread

void OutputRecorder::collect(RecordingSession* session, PipeWireOutput* stream, bool wait) {
    // Walks each ring oldest read first; the users bits say who asked for the read. Without
    // waiting, a read not yet done stops that ring, since later reads are behind it; with waiting,
    // a read that cannot be mapped is released and counted as dropped. A picture goes to the
    // session or the stream only if its size still matches theirs.
    for (GPU::PixelReadback* readback : readback_) {
        if (!readback) {
            continue;
        }
        const GPU::Vector2DI size = readback->GetSize();
        const size_t bytes = (size_t)size.x * size.y * 4;
        while (readback->GetQueued() > 0) {
            const int users = readback->GetOldestUsers();
            const bool toSession = session && (users & kForRecording) &&
                                   session->Width() == size.x && session->Height() == size.y;
            double time = 0.0;
            const uint8_t* pixels = readback->MapOldest(time, wait);
            if (!pixels) {
                if (wait) {
                    readback->ReleaseOldest(); // never finished: given up
                    if (toSession) {
                        session->CountDropped();
                    }
                    continue;
                }
                break;
            }
            if (toSession) {
                const int picture = session->TakeFree();
                if (picture >= 0) {
                    memcpy(session->Picture(picture), pixels, bytes);
                    session->Hand(picture, time);
                } else {
                    session->CountDropped(); // the encoder is behind
                }
            }
            if (stream && (users & kForStream) && stream->GetWidth() == size.x &&
                stream->GetHeight() == size.y) {
                stream->Offer(pixels);
            }
            readback->ReleaseOldest();
        }
    }
}

// Collecting with waiting hands every read in flight to the old session before it learns the
// engine is done; the pacer resets so the next session's frames start afresh.
void OutputRecorder::releaseEngineSide(PipeWireOutput* stream) {
    if (engineSession_) {
        collect(engineSession_.get(), stream, true);
        engineSession_->EngineDone();
        engineSession_.reset();
    }
    recordPacer_.Reset();
}

// Readbacks go first, then the surface and targets they may read from, then the snapshot grabber.
void OutputRecorder::releaseGpu() {
    for (int i = 0; i < 2; ++i) {
        delete readback_[i];
        readback_[i] = nullptr;
    }
    delete surface_;
    surface_ = nullptr;
    for (int i = 0; i < 2; ++i) {
        delete target_[i];
        target_[i] = nullptr;
    }
    grabber_.reset();
}

// Reads straight from the output when it is a render target of the right size on this renderer;
// otherwise draws it into a cached target, made again when the size changes. Null when creation or
// drawing fails.
GPU::RenderTarget2D* OutputRecorder::sourceFor(GPU::Texture2D* output, GPU::Renderer& renderer,
                                               const GPU::Vector2DI& size,
                                               GPU::RenderTarget2D*& target) {
    // The output's own picture when it has the size read: no pass.
    auto* direct = dynamic_cast<GPU::RenderTarget2D*>(output);
    if (direct && direct->GetSize() == size && &direct->GetRenderer() == &renderer) {
        return direct;
    }
    if (!target || target->GetSize() != size) {
        delete target;
        target =
            GPU::RenderTarget2D::Create(renderer, size, GPU::kColorFormatRGBA, "Recorder target");
        if (!target || target->IsInvalid()) {
            delete target;
            target = nullptr;
            return nullptr;
        }
    }
    return drawInto(output, renderer, *target) ? target : nullptr;
}

// The surface is made once. Blending is off and the target cleared to opaque black; success needs
// both the scene to begin and Display to return 0.
bool OutputRecorder::drawInto(GPU::Texture2D* output, GPU::Renderer& renderer,
                              GPU::RenderTarget2D& target) {
    if (!surface_) {
        std::vector<GPU::TexelCoordType> texels{2};
        surface_ = new GPUSurface(renderer, 1, GPU::MeshArraysConfiguration(false, false, texels),
                                  GPU::Vector2DF(1, 1));
    }
    if (renderer.BeginScene(target) != 0) {
        return false;
    }
    renderer.SetRenderState(GPU::kRenderStateBlending, false);
    renderer.ClearColorBuffer(GPU::Color(0, 0, 0, 1));
    surface_->SetTexture(0, *output);
    const int drawn = surface_->Display();
    renderer.EndScene();
    return drawn == 0;
}

// A ring whose size matches is reused, whoever asks: with ring 0 at 1920 × 1080 and ring 1 empty,
// a stream read at 1280 × 720 makes ring 1. A ring of another size is replaced.
bool OutputRecorder::queueRead(GPU::Texture2D* output, GPU::Renderer& renderer,
                               const GPU::Vector2DI& size, double time, int users) {
    auto* ogl = dynamic_cast<GPU::RendererOGL*>(&renderer);
    if (!ogl || !output) {
        return false;
    }
    // The ring of that size, else the recording's first and the stream's
    // second.
    int i = readback_[0] && readback_[0]->GetSize() == size   ? 0
            : readback_[1] && readback_[1]->GetSize() == size ? 1
            : (users & kForRecording)                         ? 0
                                                              : 1;
    GPU::PixelReadback*& readback = readback_[i];
    if (!readback || readback->GetSize() != size) {
        delete readback; // its reads were collected with waiting (a new size)
        // Off-screen, a thread of its own reads (the engine thread would
        // wait for the frame's rasterising); in a window, whose swap has
        // waited for it already, pixel buffers.
        readback = GPU::ThreadedReadbackOGL::Create(*ogl, size, kThreadedReadbacks);
        if (!readback) {
            readback = new GPU::PixelReadbackOGL(*ogl, size, kReadbackBuffers);
        }
        Trace::UserLog("Output read back at %dx%d %s", size.x, size.y,
                       dynamic_cast<GPU::ThreadedReadbackOGL*>(readback) ? "on a thread of its own"
                                                                         : "through pixel buffers");
    }
    if (auto* threaded = dynamic_cast<GPU::ThreadedReadbackOGL*>(readback)) {
        GPU::RenderTarget2D* into = threaded->NextTarget();
        // The threaded ring reads from its own targets, so the output is drawn into the next one
        // before queuing.
        return into && drawInto(output, renderer, *into) && threaded->Queue(time, users);
    }
    auto* pbo = static_cast<GPU::PixelReadbackOGL*>(readback);
    GPU::RenderTarget2D* source = sourceFor(output, renderer, size, target_[i]);
    // The pixel-buffer ring reads from the output itself or from the drawn copy.
    return source && pbo->IsValid() && pbo->Queue(*source, time, users);
}

// The position in frames of the pacer's rate: at 30 fps from 0, time 0.105 gives 3.15, frame 3,
// distance 0.15. A later time in frame 3 at 3.3 is refused; with `refine`, one at 3.05 is taken as
// nearer. Earlier frames are refused.
bool OutputRecorder::Pacer::Wants(double time, int fps, bool refine) {
    if (start < 0.0) {
        start = time;
    }
    const double position = (time - start) * fps;
    const int64_t slot = std::llround(position);
    const double distance = std::fabs(position - (double)slot);
    if (slot < lastSlot || (slot == lastSlot && (!refine || distance >= lastDistance))) {
        return false;
    }
    lastSlot = slot;
    lastDistance = distance;
    return true;
}

// Waits for an engine frame that holds the lock, so the stream is not changed mid-frame.
void OutputRecorder::SetOutputStream(PipeWireOutput* stream) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    stream_ = stream;
}

// A snapshot request is served before the frame's reads. The engine time measured here feeds the
// session's average per frame.
void OutputRecorder::OnEngineFrame(LMGraph& graph, GPU::Renderer& renderer) {
    if (snapshotAsked_.load(std::memory_order_acquire)) {
        takeSnapshot(graph, renderer);
    }
    // The stream is only used while this is held; the window thread
    // changing it waits for this frame rather than the engine for it.
    std::unique_lock<std::mutex> streamLock(streamMutex_, std::try_to_lock);
    PipeWireOutput* stream = streamLock.owns_lock() ? stream_ : nullptr;
    const double begin = EngineAdapter::MonotonicNow();
    engineFrame(graph, renderer, stream);
    if (engineSession_) {
        engineSession_->CountEngineTime(EngineAdapter::MonotonicNow() - begin);
    }
}

void OutputRecorder::engineFrame(LMGraph& graph, GPU::Renderer& renderer, PipeWireOutput* stream) {
    if (stream != engineStream_) {
        // Reads in flight are only ever handed to the stream of the frame
        // that collects them (the output's picture all the same).
        engineStream_ = stream;
        streamPacer_.Reset();
    }
    std::shared_ptr<RecordingSession> s = std::atomic_load(&published_);
    // A new session, or none, replaces the engine's copy: the old one's reads are collected with
    // waiting and it is marked done.
    if (s != engineSession_) {
        releaseEngineSide(stream);
        engineSession_ = s;
    }
    RecordingSession* session =
        engineSession_ && !engineSession_->IsEngineDone() ? engineSession_.get() : nullptr;
    const double time = EngineAdapter::Instance()->GetFrameStartTime();
    // At the end its last reads are collected with waiting and the session is left out of the rest
    // of this frame.
    if (session && (session->Ending() || time >= session->StopTime())) {
        collect(session, stream, true);
        session->EngineDone();
        session = nullptr;
    }
    // Nothing is read for a stream no program takes.
    const bool streaming = stream && stream->IsStreaming();
    if (!streaming) {
        streamPacer_.Reset();
    }
    // Reads started in earlier frames, whose copies have had time to end.
    collect(session, streaming ? stream : nullptr, false);

    // Only engine frames that may be the nearest to a frame of the file are
    // read: the first one in its slot, and a later one in the same slot only
    // while it comes nearer to the slot's time (the encoder keeps the
    // nearest). When the engine runs faster than the file, the others are
    // not read at all. The stream is paced alike at its own rate.
    const GPU::Vector2DI recordSize =
        session ? GPU::Vector2DI(session->Width(), session->Height()) : GPU::Vector2DI(0, 0);
    const GPU::Vector2DI streamSize =
        streaming ? GPU::Vector2DI(stream->GetWidth(), stream->GetHeight()) : GPU::Vector2DI(0, 0);
    const bool forRecording = session && recordPacer_.Wants(time, session->Fps(), true);
    // A stream of the recording's size and rate takes the recording's
    // frames: it then costs no read of its own.
    const bool follows =
        session && streaming && recordSize == streamSize && stream->GetFps() == session->Fps();
    const bool forStream =
        streaming && (follows ? forRecording : streamPacer_.Wants(time, stream->GetFps(), false));
    if (!forRecording && !forStream) {
        return;
    }
    GPU::Texture2D* output = graph.GetOutput();
    if (forRecording) {
        session->CountOffered();
    }
    // One read for both when the sizes agree.
    const bool shared = forRecording && forStream && recordSize == streamSize;
    // A read that cannot be queued counts as a dropped frame.
    if (forRecording && !queueRead(output, renderer, recordSize, time,
                                   kForRecording | (shared ? (int)kForStream : 0))) {
        session->CountDropped();
    }
    if (forStream && !shared) {
        // A stream read's failure is not counted.
        queueRead(output, renderer, streamSize, time, kForStream);
    }
}

// Reads are collected with waiting before the GPU objects go; the stream is passed only if it is
// the one the reads were made for. A session not asked to stop keeps going on the next renderer.
void OutputRecorder::OnEngineClosing(GPU::Renderer&) {
    // The engine restarts on another output or size: the recording goes on,
    // with the GPU objects made again on the new renderer.
    std::unique_lock<std::mutex> streamLock(streamMutex_, std::try_to_lock);
    PipeWireOutput* stream = streamLock.owns_lock() ? stream_ : nullptr;
    collect(engineSession_ && !engineSession_->IsEngineDone() ? engineSession_.get() : nullptr,
            stream == engineStream_ ? stream : nullptr, true);
    if (engineSession_ && engineSession_->StopAsked()) {
        engineSession_->EngineDone(); // its last frame has been
    }
    releaseGpu();
}

// ---- snapshots

void OutputRecorder::takeSnapshot(LMGraph& graph, GPU::Renderer& renderer) {
    // When the lock is busy the request stays set and the next frame tries again.
    std::unique_lock<std::mutex> lock(snapshotMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return; // next frame
    }
    snapshotAsked_ = false;
    GPU::Texture2D* output = graph.GetOutput();
    GPU::Vector2DI size = renderer.GetSize();
    // A render target's own size is used; otherwise the renderer's.
    if (auto* rt = dynamic_cast<GPU::RenderTarget2D*>(output)) {
        size = rt->GetSize();
    }
    if (!grabber_) {
        grabber_.reset(new FrameGrabber(renderer));
    }
    grabber_->Grab(output, size.x, size.y, snapshotPixels_);
    snapshotWidth_ = size.x;
    snapshotHeight_ = size.y;
    snapshotTaken_ = true;
    lock.unlock();
    // Notified after unlocking, so the waiting thread can take the lock at once.
    snapshotReady_.notify_all();
}

// Joins the previous snapshot's thread first, so one runs at a time, and clears the state before
// asking the engine. The thread waits up to 5 s; a timeout withdraws the request so a late frame
// does not grab. The PNG is written outside the lock, so the engine is not held up.
void OutputRecorder::Snapshot(const std::string& path) {
    if (snapshotThread_.joinable()) {
        snapshotThread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(snapshotMutex_);
        snapshotTaken_ = false;
        snapshotDone_ = false;
        snapshotPixels_.clear();
    }
    snapshotAsked_ = true;
    snapshotThread_ = std::thread([this, path] {
        std::unique_lock<std::mutex> lock(snapshotMutex_);
        bool ok = false;
        std::string message;
        if (!snapshotReady_.wait_for(lock, std::chrono::seconds(5),
                                     [this] { return snapshotTaken_; })) {
            snapshotAsked_ = false;
            message = "No snapshot: the output is not running";
        } else if (snapshotPixels_.empty()) {
            message = "No snapshot: the output could not be read";
        } else {
            std::vector<uint32_t> pixels;
            pixels.swap(snapshotPixels_);
            const int w = snapshotWidth_, h = snapshotHeight_;
            lock.unlock();
            std::string error;
            ok = WritePngFile(path, pixels, w, h, error);
            message = ok ? "Snapshot " + path : "No snapshot: " + error;
            lock.lock();
        }
        Trace::UserLog("%s", message.c_str());
        snapshotOk_ = ok;
        snapshotMessage_ = message;
        snapshotDone_ = true;
    });
}

// Reports each snapshot's result once.
bool OutputRecorder::TakeSnapshotResult(bool& ok, std::string& message) {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    if (!snapshotDone_) {
        return false;
    }
    snapshotDone_ = false;
    ok = snapshotOk_;
    message = snapshotMessage_;
    return true;
}

// Each pixel packs red in bits 16–23, green in 8–15 and blue in 0–7, the top byte ignored:
// 0xFF336699 gives 0x33, 0x66, 0x99. The packet is expected right after the frame is sent;
// anything else counts as failure. A failed write or close removes the partial file, and each path
// frees the codec, frame and packet.
bool WritePngFile(const std::string& path, const std::vector<uint32_t>& pixels, int width,
                  int height, std::string& error) {
    if (pixels.size() != (size_t)width * height || width < 1 || height < 1) {
        error = "no picture";
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) {
        error = "this FFmpeg has no PNG encoder";
        return false;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_RGB24;
    c->time_base = AVRational{1, 1};
    bool ok = false;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        error = "the PNG encoder refused the picture";
    } else {
        frame->format = AV_PIX_FMT_RGB24;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, 0) == 0) {
            for (int y = 0; y < height; ++y) {
                uint8_t* row = frame->data[0] + (size_t)y * frame->linesize[0];
                const uint32_t* in = pixels.data() + (size_t)y * width;
                for (int x = 0; x < width; ++x) {
                    row[x * 3] = (in[x] >> 16) & 0xFF;
                    row[x * 3 + 1] = (in[x] >> 8) & 0xFF;
                    row[x * 3 + 2] = in[x] & 0xFF;
                }
            }
            if (avcodec_send_frame(c, frame) == 0 && avcodec_receive_packet(c, packet) == 0) {
                FILE* f = fopen(path.c_str(), "wb");
                if (!f) {
                    error = "cannot write " + path + ": " + strerror(errno);
                } else {
                    ok = fwrite(packet->data, 1, packet->size, f) == (size_t)packet->size;
                    ok = fclose(f) == 0 && ok;
                    if (!ok) {
                        error = "cannot write " + path + ": " + strerror(errno);
                        unlink(path.c_str());
                    }
                }
            } else {
                error = "the PNG encoder failed";
            }
        } else {
            error = "out of memory";
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return ok;
}
