#include "sources/MovieStandby.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "foundation/Platform.h"
#include "foundation/ThreadPriority.h"
#include "medialayer/MediaLayer.h"
#include "sources/MovieDecoder.h"

namespace {
std::atomic<double> lingerSeconds{MovieStandby::kDefaultLingerSeconds};
// Set once the opener went with the program's statics: movies closed after
// that close their decoders themselves.
std::atomic<bool> openerGone{false};
} // namespace

// The one background thread that opens, primes and closes the decoders of
// movies that do not play. It watches the standbys that may have work and
// forgets each once it has none; a standby calls Watch after every change.
// Lock order: the opener's mutex, then a standby's (a standby never calls
// the opener while it holds its own).
class MovieOpener {
public:
    static MovieOpener& Instance() {
        static MovieOpener opener;
        return opener;
    }

    // False once the opener is gone (the program ends).
    bool Watch(std::shared_ptr<MovieStandby> standby) {
        if (openerGone) {
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (std::find(watched_.begin(), watched_.end(), standby) == watched_.end()) {
                watched_.push_back(std::move(standby));
            }
            idle_ = false;
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { run(); });
            }
        }
        wake_.notify_all();
        return true;
    }

    bool WaitIdle(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock<std::mutex> lock(mutex_);
        // Idle, and no close fell due since it went to sleep.
        while (thread_.joinable() && !(idle_ && due_ > Clock::now())) {
            if (Clock::now() >= deadline) {
                return false;
            }
            idleSeen_.wait_for(lock, std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    enum class Work { None, Open, Prime, Close };
    using Clock = std::chrono::steady_clock;

    MovieOpener() = default;
    ~MovieOpener() {
        openerGone = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // What a standby needs now (its lock held); `due` is lowered to the
    // time it needs something later.
    static Work needs(MovieStandby& s, Clock::time_point now, Clock::time_point& due) {
        if (s.busy_ || s.playing_) {
            return Work::None;
        }
        if (s.closed_) {
            return s.decoder_ ? Work::Close : Work::None;
        }
        if (s.wanted_) {
            if (!s.decoder_) {
                return s.failed_ ? Work::None : Work::Open;
            }
            return s.primed_ ? Work::None : Work::Prime;
        }
        if (!s.decoder_) {
            return Work::None;
        }
        if (now >= s.closeAt_) {
            return Work::Close;
        }
        due = std::min(due, s.closeAt_);
        return Work::None;
    }

    void run() {
        media::EnterMoviesOnThread(0);
        // Opening ahead must not slow the movies that play.
        LowerThreadPriority(10);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            const Clock::time_point now = Clock::now();
            Clock::time_point due = Clock::time_point::max();
            std::shared_ptr<MovieStandby> job;
            Work work = Work::None;
            for (auto it = watched_.begin(); it != watched_.end() && !job;) {
                // Held here: erasing it below may drop the last other
                // reference, and its mutex must outlive the lock.
                const std::shared_ptr<MovieStandby> held = *it;
                MovieStandby& s = *held;
                std::lock_guard<std::mutex> l(s.mutex_);
                Clock::time_point later = Clock::time_point::max();
                work = needs(s, now, later);
                if (work != Work::None) {
                    job = *it;
                    s.busy_ = true;
                } else if (later != Clock::time_point::max()) {
                    due = std::min(due, later);
                    ++it;
                    continue;
                }
                it = watched_.erase(it); // nothing more to do, or taken now
            }
            if (!job) {
                idle_ = true;
                due_ = due;
                idleSeen_.notify_all();
                if (due == Clock::time_point::max()) {
                    wake_.wait(lock);
                } else {
                    wake_.wait_until(lock, due);
                }
                continue;
            }
            lock.unlock();
            perform(*job, work);
            lock.lock();
            // Looked at again: it may need more (a prime after an open, a
            // close later).
            if (std::find(watched_.begin(), watched_.end(), job) == watched_.end()) {
                watched_.push_back(job);
            }
        }
        // Decoders still held close with the process.
        for (auto& s : watched_) {
            std::unique_ptr<MovieDecoder> gone;
            std::lock_guard<std::mutex> l(s->mutex_);
            if (!s->playing_) {
                gone = std::move(s->decoder_);
            }
        }
        watched_.clear();
        idle_ = true;
        idleSeen_.notify_all();
        media::ExitMoviesOnThread();
    }

    static void perform(MovieStandby& s, Work work) {
        std::unique_ptr<MovieDecoder> decoder;
        {
            std::lock_guard<std::mutex> l(s.mutex_);
            decoder = std::move(s.decoder_);
        }
        bool failed = false;
        if (work == Work::Close) {
            decoder.reset();
        } else {
            if (!decoder) {
                decoder = std::make_unique<MovieDecoder>();
                if (!decoder->Open(s.path_)) {
                    Trace::Dump("Opening %s ahead failed: %s", s.path_.c_str(),
                                decoder->Error().c_str());
                    decoder.reset();
                    failed = true;
                } else {
                    decoder->SetOutputSize(s.width_, s.height_);
                }
            }
            if (decoder) {
                // The first frame decoded now, so the worker's first decode
                // (the frame after it) needs no seek.
                decoder->DecodeFrame(0, nullptr, nullptr);
            }
        }
        std::unique_ptr<MovieDecoder> unused;
        {
            std::lock_guard<std::mutex> l(s.mutex_);
            s.busy_ = false;
            s.failed_ = failed;
            if (decoder && !s.closed_) {
                s.decoder_ = std::move(decoder);
                s.primed_ = true;
                if (!s.wanted_) {
                    s.closeAt_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(lingerSeconds));
                }
            } else {
                unused = std::move(decoder);
            }
        }
        s.done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idleSeen_;
    std::vector<std::shared_ptr<MovieStandby>> watched_;
    bool idle_ = true;
    Clock::time_point due_ = Clock::time_point::max(); // of the next close, while idle
    bool quit_ = false;
    std::thread thread_;
};

MovieStandby::MovieStandby(std::string path, int width, int height)
    : path_(std::move(path)), width_(width), height_(height) {}

MovieStandby::~MovieStandby() = default;

void MovieStandby::SetWanted(bool wanted) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (wanted == wanted_ || closed_) {
            return;
        }
        wanted_ = wanted;
        if (wanted) {
            failed_ = false;
        } else {
            closeAt_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(lingerSeconds));
        }
    }
    MovieOpener::Instance().Watch(shared_from_this());
}

bool MovieStandby::Wanted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wanted_;
}

std::unique_ptr<MovieDecoder> MovieStandby::Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    playing_ = true;
    // A decoder being opened or primed is nearer than a new one.
    done_.wait(lock, [this] { return !busy_; });
    primed_ = false;
    return std::move(decoder_);
}

void MovieStandby::GiveBack(std::unique_ptr<MovieDecoder> decoder) {
    std::unique_ptr<MovieDecoder> gone;
    bool watch = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        playing_ = false;
        if (!decoder || closed_ || (!wanted_ && lingerSeconds <= 0)) {
            gone = std::move(decoder);
        } else {
            decoder->SetAbortFlag(nullptr);
            decoder->ReleaseSpareFrames();
            decoder_ = std::move(decoder);
            primed_ = false;
            closeAt_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(lingerSeconds));
            watch = true;
        }
    }
    if (watch && !MovieOpener::Instance().Watch(shared_from_this())) {
        std::lock_guard<std::mutex> lock(mutex_);
        gone = std::move(decoder_);
    }
}

void MovieStandby::Close() {
    std::unique_ptr<MovieDecoder> gone;
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    wanted_ = false;
    gone = std::move(decoder_);
}

bool MovieStandby::HoldsDecoder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return decoder_ != nullptr;
}

void MovieStandby::SetLinger(double seconds) {
    lingerSeconds = std::max(0.0, seconds);
}

double MovieStandby::Linger() {
    return lingerSeconds;
}

bool MovieStandby::WaitIdle(int timeoutMs) {
    return MovieOpener::Instance().WaitIdle(timeoutMs);
}
