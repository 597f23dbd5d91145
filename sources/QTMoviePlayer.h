// Movies played through the media layer (FFmpeg): each started movie decodes
// on a worker of its own into a small cache of frames that the engine picks
// from by time, so the engine thread never waits for a decoder. Going
// backwards, a group of pictures is decoded forward once and served from the
// cache, which is sized in frames of the working size by the movie's longest
// group of pictures and bounded in bytes per movie.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sources/MovieDecoder.h"
#include "sources/MoviePlayer.h"
#include "sources/PlayHead.h"

class MovieSoundTrack;
class MovieStandby;
namespace GPU {
class CompressedFrame;
}

class QTMoviePlayer : public MoviePlayer {
public:
    // Frames one movie's cache holds at most: the longest group of pictures
    // decoded ahead going backwards, and the frames around the play head.
    static constexpr int64_t kCacheFrames = 136;
    // Default bound in bytes of one movie's frame cache, a limit on top of
    // kCacheFrames for large working sizes: 1 GB (129 frames at 1920x1080).
    static constexpr size_t kDefaultCacheBytes = size_t(1) << 30;

    explicit QTMoviePlayer(const char* path);
    ~QTMoviePlayer() override;

    VelBitmap* GetBitmap() override;
    // HAP frames on show are drawn from their texture blocks; other frames
    // are the bitmap's upload.
    GPU::Texture2D* GetFrameTexture(GPU::Renderer& renderer) override;
    // The frame on show drawn from its texture blocks, or null when it is
    // not a compressed frame (engine thread).
    GPU::Texture2D* CompressedTexture(GPU::Renderer& renderer);
    void OnTrigger(double& time) override;
    bool OnInit() override;
    void OnClose() override;
    bool OnStart() override;
    void OnStop() override;
    bool Updated() override { return updated_; }
    // The middle frame, decoded once by a decoder of its own: the movie on
    // show is never touched (it may be playing on the engine thread).
    VelBitmap* GetSnapshot() override;

    bool Pause(bool pause) override;
    void SetSpeed(float speed) override;
    float GetSpeed() override { return head_.Speed(); }
    double GetDuration() override;
    void SetPosition(double seconds) override;
    double GetPosition() override { return head_.Position(); }
    void SetVolume(float volume) override;

    // The bound of the frame cache of movies started from now on.
    static void SetCacheBytes(size_t bytes);

    // The movies that may be wanted soon (the cells of the banks the decks
    // show): their decoders are opened in the background; every other
    // loaded movie lets its decoder go a while after it stops.
    static void SetWantedMovies(const std::vector<const VisualSource*>& wanted);
    // Whether the movie holds a decoder: playing, opened ahead or kept
    // since it stopped.
    bool HoldsDecoder() const;

    // What the engine saw: the index of the frame on show (-1 for none),
    // triggers that found their frame not decoded yet and repeated the last
    // one, and frames shown.
    int64_t ShownFrame() const { return shownIndex_; }
    int64_t RepeatedFrames() const { return repeated_; }
    int64_t ShownFrames() const { return shown_; }
    // Seeks its decoders made while it played (going backwards, about one
    // a group of pictures).
    int64_t SeekCount() const { return seeks_; }
    // Frames drawn from their texture blocks (HAP on a GPU with S3TC).
    int64_t CompressedFramesDrawn() const { return compressedDrawn_; }
    double FrameRate() const { return fps_; }
    int64_t FrameCount() const { return frameCount_; }
    bool IsDone() const { return head_.Done(); }
    float GetVolume() const { return volume_; }
    // The volume the movie's sound track plays at, -1 without a track (or
    // while it still opens).
    float SoundVolume();
    bool SoundEnabled() const { return soundOn_; }

protected:
    bool waitForFrame(int timeoutMs) override;

private:
    struct Request {
        int64_t target = 0;
        int direction = 1; // +1, -1, or 0 while still
        int64_t step = 1;  // frames per engine frame
        bool wrap = false; // looping: the frames after the end are the first
        // The target itself is waited for: a decoder that ran late does not
        // aim ahead of it, since the play head will not move on to meet it.
        bool exact = false;
    };

    int64_t frameAt(double position) const;
    void request(int64_t target, bool exact = false);
    // Shows the target frame if decoded; otherwise counts a repeat.
    void present(int64_t target);
    void startWorker();
    void stopWorker();
    void workerMain();
    // Distance ahead of the request in play order, or -1 when behind.
    int64_t ahead(const Request& r, int64_t index) const;
    int64_t lookahead(const Request& r) const;
    // Passed by the play head a little: still newer than what is on show
    // when decoding runs late.
    bool late(const Request& r, int64_t index) const;
    void insert(const MovieFramePtr& frame, const Request& r);
    void adjustLead(int64_t passed);
    void startSound();
    void stopSound();

    std::string path_;
    int fileType_ = 0;
    PlayHead head_;
    VelBitmap* bitmap_ = nullptr;
    std::atomic<bool> updated_{false};
    // Set by the window's timer while the engine starts and stops the sound:
    // the track is handed over under soundMutex_, and volume_ is only
    // written under it, so a new track always gets the newest volume.
    std::atomic<float> volume_{1.0f};
    bool soundOn_ = false;
    double fps_ = 25.0;
    std::atomic<int64_t> frameCount_{0};
    std::atomic<int64_t> shownIndex_{-1};
    std::atomic<int64_t> repeated_{0};
    std::atomic<int64_t> shown_{0};
    std::atomic<int64_t> seeks_{0};

    // Decoded when the movie is loaded, at the working size: a trigger
    // shows it at once, before the worker has decoded anything.
    MovieFramePtr firstFrame_;
    // The frame the bitmap looks at while it is on show (engine thread); it
    // looks at the first frame otherwise.
    MovieFramePtr onShow_;
    void showFirstFrame();
    int outWidth_ = 0;
    int outHeight_ = 0;
    std::mutex snapshotMutex_;
    // Draws compressed frames (engine thread; made at the first one).
    std::unique_ptr<GPU::CompressedFrame> compressed_;
    GPU::Renderer* compressedRenderer_ = nullptr;
    int64_t compressedIndex_ = -1;
    std::atomic<int64_t> compressedDrawn_{0};

    // Taken from the standby (or opened) by the worker when it starts and
    // given back when it ends: used by the worker alone.
    std::unique_ptr<MovieDecoder> decoder_;
    std::shared_ptr<MovieStandby> standby_;
    bool openDecoder();
    bool loaded_ = false;
    bool intraOnly_ = false;
    size_t frameBytes_ = 0;
    size_t cacheBytes_ = kDefaultCacheBytes;

    // Shared with the worker.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ready_;
    std::map<int64_t, MovieFramePtr> cache_;
    size_t cachedBytes_ = 0;
    Request request_;
    std::atomic<int64_t> liveTarget_{-1};
    // Frames the forward decoder aims ahead of the play head (worker).
    std::atomic<int64_t> lead_{0};
    // The decoder's longest group of pictures, 0 while unknown (worker).
    std::atomic<int64_t> keyInterval_{0};
    uint64_t serial_ = 0;
    int64_t failed_ = -1;
    bool stop_ = false;
    std::atomic<bool> abort_{false};
    std::thread worker_;

    std::mutex soundMutex_;
    std::shared_ptr<MovieSoundTrack> sound_;

    static std::atomic<size_t> cacheBytesSetting_;
};

class QTMovieLoader : public VisualHandler {
public:
    QTMovieLoader();
    VisualSource* CreateSource(const Path& path) override;
    bool HandleType(VelFileType type) override;
};
