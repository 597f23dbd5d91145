// A folder played as one movie: its files one after another, movies and
// Flash animations to their end, still images for the slideshow time of
// the preferences, wrapping around at the end of the folder. Play mode,
// pause, speed and position go to the file that is playing.
//
// Created on the window or project-loading thread, then started, triggered
// and stopped on the engine thread like any source; the files it switches
// in are made there too.
#pragma once

#include <set>
#include <string>

#include "foundation/Observer.h"
#include "foundation/Path.h"
#include "sources/MoviePlayer.h"

class FolderPlayer : public MoviePlayer, public Observer {
public:
    explicit FolderPlayer(const Path& folder);
    ~FolderPlayer() override;

    VelBitmap* GetBitmap() override;
    GPU::BitmapTexture2D* GetTexture(GPU::Renderer& renderer) override;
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

    // The file that plays (null for none); for tests and tools.
    VisualSource* GetCurrentSource() const { return current_; }
    bool IsStill() const { return still_; }

    // The movie that plays reached an end.
    void ObserverUpdate(Observable& subject, ObservableData* data) override;

protected:
    bool waitForFrame(int timeoutMs) override;

private:
    std::set<std::string> unplayable_; // files of the folder no handler takes
    double retryAt_ = 0.0;             // no new search for a next file before
    // The next playable file after the current one (or the first), a new
    // source the caller owns; null when none. Observers are told when the
    // folder wrapped around.
    VisualSource* findNext();
    // Starts next and makes it the current file; false (next closed) when
    // it does not start.
    bool queueNext(VisualSource& next);
    MoviePlayer* currentMovie() const;
    void dropCurrent();
    double slideShowTime() const;

    VisualSource* current_ = nullptr;
    bool still_ = false;
    bool newFile_ = false;
    Dir folder_;
    I_Iterator<Path>* iterator_ = nullptr;
    // Seconds of the engine's time stamps; taken at the first trigger after
    // a file is switched in.
    double startTime_ = 0.0;
    bool startPending_ = true;
    double lastTime_ = 0.0;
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
