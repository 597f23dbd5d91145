// A folder played as one movie: its files one after another, movies and
// Flash animations to their end, still images for the slideshow time of
// the preferences, wrapping around at the end of the folder. Play mode,
// pause, speed, position and sound volume go to the file that is playing;
// a pause holds a still's slide too.
//
// Created on the window or project-loading thread, then started, triggered
// and stopped on the engine thread like any source. The next file is
// opened on a worker while the current one plays (opening a movie can take
// milliseconds); the engine switches to it once it is there, never waiting.
// The volume may be set from any thread.
#pragma once

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>

#include "foundation/Observer.h"
#include "foundation/Path.h"
#include "sources/MoviePlayer.h"
#include "sources/PlayHead.h"

class FolderPlayer : public MoviePlayer, public Observer {
public:
    explicit FolderPlayer(const Path& folder);
    ~FolderPlayer() override;

    VelBitmap* GetBitmap() override;
    GPU::BitmapTexture2D* GetTexture(GPU::Renderer& renderer) override;
    // A HAP movie of the folder draws its own frames.
    GPU::Texture2D* GetFrameTexture(GPU::Renderer& renderer) override;
    void OnTrigger(double& time) override;
    bool OnInit() override;
    void OnClose() override;
    bool OnStart() override;
    void OnStop() override;
    bool Updated() override;

    bool SetPlayMode(PlayMode mode) override;
    bool Pause(bool pause) override;
    void SetSpeed(float speed) override;
    float GetSpeed() override { return speed_; }
    double GetDuration() override;
    void SetPosition(double seconds) override;
    double GetPosition() override;
    void SetVolume(float volume) override;

    // The file that plays (null for none); for tests and tools.
    VisualSource* GetCurrentSource() const { return current_; }
    bool IsStill() const { return still_; }

    // The file the engine switches to next is being opened (or open).
    bool IsNextPending() const { return next_.valid(); }

    // The movie that plays reached an end.
    void ObserverUpdate(Observable& subject, ObservableData* data) override;

protected:
    bool waitForFrame(int timeoutMs) override;

private:
    std::set<std::string> unplayable_; // files of the folder no handler takes
    double retryAt_ = 0.0;             // no new search for a next file before
    struct Found {
        VisualSource* source = nullptr; // owned by the caller; null for none
        bool wrapped = false;           // the folder was passed round
    };
    // The next playable file after the current one (the first when there
    // is none). Touches only the folder, its iterator and unplayable_, so it
    // runs on the worker while the engine plays.
    Found findNext(bool hasCurrent);
    // Starts opening the next file on the worker, unless one is on its way.
    void prepareNext();
    // The next file when the worker has it, without waiting; tells the
    // observers when the folder wrapped around. False while it is opened.
    bool takeNext(VisualSource*& next);
    // Waits for the worker and closes what it opened.
    void discardNext();
    // Starts next and makes it the current file; false (next closed) when
    // it does not start.
    bool queueNext(VisualSource& next);
    MoviePlayer* currentMovie() const;
    void dropCurrent();
    double slideShowTime() const;

    std::future<Found> next_;
    // Held while current_ changes and while the volume is handed to it.
    mutable std::mutex currentMutex_;
    std::atomic<float> volume_{1.0f};
    bool paused_ = false;
    // The time a still has been shown (no end: the show decides).
    PlayHead slide_;
    VisualSource* current_ = nullptr;
    bool still_ = false;
    // A file switched in is news for the whole engine frame: every deck
    // showing the folder asks, and each must take the new file's texture
    // (the old one is released when the first does). Cleared by the trigger
    // after the one that has shown it.
    bool newFile_ = false;
    bool newFileShown_ = false;
    Dir folder_;
    I_Iterator<Path>* iterator_ = nullptr;
    bool advance_ = false;
    float speed_ = 1.0f;
    // The texture still looks at the bitmap of the file that went away.
    bool textureStale_ = false;
};

class FolderPlayerLoader : public VisualHandler {
public:
    FolderPlayerLoader();
    VisualSource* CreateSource(const Path& path) override;
    bool HandleType(VelFileType type) override { return type == kFileDirectory; }
};
