// Flash movies (and the text animations) played by our own SWF player
// (sources/linux/swf): the root timeline follows the engine's time stamps
// at the file's frame rate, in the three looping modes, at any speed
// (negative plays the frames backwards). A movie whose root variable
// "statement" holds a text at its start takes the cell's text there.
//
// Flash plays only when the media layer's preference record says so (what
// FlashGate writes); otherwise no Flash source is made.
//
// Created on the window or project-loading thread; started, triggered,
// given its text and drawn on the engine thread. The window thread reads
// the position, duration and HasEditableText (atomics or fixed after Init).
#pragma once

#include <atomic>
#include <memory>
#include <string>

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
    double FrameRate() const { return fps_; }
    bool IsDone() const { return head_.Done(); }

protected:
    bool waitForFrame(int) override { return true; }

private:
    // The root frame for a position in seconds.
    int frameAt(double position) const;
    // Brings the player to the frame (stepping when `ticks` forward steps
    // land there, jumping otherwise) and draws when anything changed.
    void show(int frame, long ticks);
    void restart();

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
    // The root frame the player was brought to.
    int frame_ = 0;
    long renders_ = 0;
    // The cell's text, set again whenever the movie restarts (which clears
    // its variables); changed since the last picture.
    std::string text_;
    bool textChanged_ = false;
};

class LinuxFlashMovieLoader : public VisualHandler {
public:
    LinuxFlashMovieLoader();
    VisualSource* CreateSource(const Path& path) override;
    bool HandleType(VelFileType type) override { return type == kFileFlash; }
};
