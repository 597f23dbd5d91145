// Flash movies (and the text animations) played by our own SWF player
// (sources/linux/swf): the root timeline follows the engine's time stamps
// at the file's frame rate, in the three looping modes, at any speed
// (negative plays the frames backwards). A movie whose root variable
// "statement" holds a text at its start takes the cell's text there.
//
// Flash plays only when the media layer's preference record says so (what
// FlashGate writes); otherwise no Flash source is made.
//
// Created on the window or project-loading thread; started, triggered and
// given its text on the engine thread. While it plays, a worker of its own
// steps the SWF player and draws (Cairo can take milliseconds); each
// trigger asks for the frame of its time and copies the newest picture
// drawn, never waiting. The first picture at a start is drawn at once. The
// window thread reads the position, duration and HasEditableText (atomics
// or fixed after Init).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sources/MoviePlayer.h"
#include "sources/PlayHead.h"

namespace swf {
class Movie;
class Player;
} // namespace swf

class LinuxFlashMoviePlayer : public MoviePlayer {
public:
    explicit LinuxFlashMoviePlayer(const char* path);
    ~LinuxFlashMoviePlayer() override;

    VisualSourceType GetType() override { return kVisualFlash; }
    VelBitmap* GetBitmap() override;
    void OnTrigger(double& time) override;
    bool OnInit() override;
    void OnClose() override;
    bool OnStart() override;
    void OnStop() override;
    bool Updated() override { return updated_; }

    bool Pause(bool pause) override;
    void SetSpeed(float speed) override;
    float GetSpeed() override { return head_.Speed(); }
    double GetDuration() override { return duration_; }
    void SetPosition(double seconds) override;
    double GetPosition() override { return head_.Position(); }
    bool SetText(const char* text) override;
    bool HasEditableText() override { return hasEditableText_; }

    // What the engine saw: the root frame on show (-1 for none), and how
    // many times the picture was drawn.
    int ShownFrame() const { return shownFrame_; }
    long Renders() const { return renders_; }
    // Blocks until the worker has drawn all that was asked, then shows it.
    double FrameRate() const { return fps_; }
    bool IsDone() const { return head_.Done(); }

protected:
    bool waitForFrame(int timeoutMs) override;

private:
    // The root frame for a position in seconds.
    int frameAt(double position) const;
    // What a trigger asks of the player: its root frame (-1 for none), the
    // forward steps that lead there, whether the loop started over, and a
    // new text.
    struct Job {
        int frame = -1;
        long ticks = 0;
        bool wrapped = false;
        bool hasText = false;
        std::string text;
    };
    // Brings the player to the frame (stepping when `ticks` forward steps
    // land there, jumping otherwise); marks the picture changed.
    void advanceTo(int frame, long ticks);
    void restart();
    void apply(const Job& job);
    void post(Job&& job);
    void startWorker();
    void stopWorker();
    void workerMain();
    // Copies the newest picture drawn, if there is one not yet shown.
    void takePicture();

    std::string path_;
    std::shared_ptr<const swf::Movie> movie_;
    std::unique_ptr<swf::Player> player_;
    VelBitmap* bitmap_ = nullptr;
    double fps_ = 12.0;
    int frameCount_ = 1;
    double duration_ = 0.0;
    PlayHead head_;
    // Seconds played of a movie of one root frame, whichever way.
    double clipClock_ = 0.0;
    std::atomic<bool> updated_{false};
    std::atomic<bool> hasEditableText_{false};
    std::atomic<int> shownFrame_{-1};
    std::atomic<long> renders_{0};
    // The cell's text and the root frame last asked of the worker (engine
    // side).
    std::string text_;
    int askedFrame_ = 0;

    // The player's side: used by the worker while it runs, by the engine
    // thread otherwise. The root frame the player was brought to; the text,
    // set again whenever the movie restarts (which clears its variables);
    // changed since the last picture.
    int frame_ = 0;
    std::string textW_;
    bool textChanged_ = false;

    // Shared with the worker.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool quit_ = false;
    bool busy_ = false;
    // The worker draws into back_; the newest picture is in ready_ (fresh_
    // until the engine copies it).
    std::vector<uint8_t> back_;
    std::vector<uint8_t> ready_;
    bool fresh_ = false;
    int readyFrame_ = -1;
    std::thread worker_;
};

class LinuxFlashMovieLoader : public VisualHandler {
public:
    LinuxFlashMovieLoader();
    VisualSource* CreateSource(const Path& path) override;
    bool HandleType(VelFileType type) override { return type == kFileFlash; }
};
