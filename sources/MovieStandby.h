// A movie's decoder while the movie does not play. A decoder of an HD clip
// holds tens of megabytes of pictures, so a movie that is not playing keeps
// none, except when it may be wanted soon (its cell is in a bank a deck
// shows: opened ahead, so a trigger plays without waiting for the file) or
// stopped only a moment ago (kept a few seconds for a re-trigger). One
// background thread, the opener, opens, primes and closes the decoders of
// every movie; the movie's worker takes the decoder when the movie starts
// and gives it back when it stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class MovieDecoder;

class MovieStandby : public std::enable_shared_from_this<MovieStandby> {
public:
    // How long a decoder is kept after its movie stopped, or after its
    // movie stopped being wanted.
    static constexpr double kDefaultLingerSeconds = 5.0;

    // The decoders it opens convert to width x height.
    MovieStandby(std::string path, int width, int height);
    ~MovieStandby();
    MovieStandby(const MovieStandby&) = delete;
    MovieStandby& operator=(const MovieStandby&) = delete;

    // The movie may be wanted soon (opened ahead), or not any more (closed
    // after the linger time). Any thread.
    void SetWanted(bool wanted);
    bool Wanted() const;

    // The movie starts (its worker): the decoder held, once one being
    // opened is there; null when none is held (the worker opens one).
    std::unique_ptr<MovieDecoder> Take();
    // The movie stopped (its worker): its decoder is kept while the movie is
    // wanted, else for the linger time. Null: nothing to keep.
    void GiveBack(std::unique_ptr<MovieDecoder> decoder);
    // The movie goes: a decoder held goes with it, now.
    void Close();

    bool HoldsDecoder() const;

    // The linger time of every movie (seconds; 0 closes at once).
    static void SetLinger(double seconds);
    static double Linger();
    // Waits until the opener has nothing left to do now (decoders wanted
    // are open, those past their time closed); false after timeoutMs.
    static bool WaitIdle(int timeoutMs);

private:
    friend class MovieOpener;
    using Clock = std::chrono::steady_clock;

    const std::string path_;
    const int width_;
    const int height_;
    mutable std::mutex mutex_;
    std::condition_variable done_; // the opener finished with the decoder
    std::unique_ptr<MovieDecoder> decoder_;
    bool primed_ = false;  // the first frame decoded: the next decode is sequential
    bool wanted_ = false;  // in a bank a deck shows
    bool playing_ = false; // the worker owns the decoder
    bool busy_ = false;    // the opener works on it, without the lock
    bool closed_ = false;
    bool failed_ = false; // the file did not open: not tried again until wanted anew
    Clock::time_point closeAt_{};
};
