// Movie playback through FFmpeg: exact frames by time in every looping mode,
// speed and direction, exact seeks per container, bad files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "../support/TempDir.h"
#include "MovieFixtures.h"
#include "foundation/ResourcesService.h"
#include "sources/ImageSource.h"
#include "sources/MovieDecoder.h"
#include "sources/MovieStandby.h"
#include "sources/QTMoviePlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/VelBitmap.h"
#include "sources/linux/LinuxQuicktimeSystem.h"

using moviefixtures::MakeCountingMovie;
using moviefixtures::ReadFrameNumber;

namespace {

// One fixture recipe. `name` labels the trace, `file` is the fixture's file name, and `args` are
// the ffmpeg output arguments placed after the counting source. ffmpeg chooses the container from
// the file's extension unless the arguments pass "-f".
struct Codec {
    const char* name;
    const char* file;
    std::vector<std::string> args;
};

// One of each container and codec family the player takes.
const std::vector<Codec>& Codecs() {
    // Built once, on the first call. Every entry encodes the same 50-picture counting movie (25
    // fps for 2 s, 320x240, as CachedCountingMovie makes it), so only the codec and the container
    // vary. "-g 12" caps the group of pictures, so the long-GOP codecs really need seeks to a key
    // frame.
    static const std::vector<Codec> codecs = {
        {"mjpeg_avi", "mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "3"}},
        {"h264_mp4", "h264.mp4", {"-c:v", "libx264", "-g", "12", "-bf", "2"}},
        {"hap_mov", "hap.mov", {"-c:v", "hap"}},
        {"mpeg1_ps", "mpeg1.mpg", {"-c:v", "mpeg1video", "-g", "12", "-b:v", "1M"}},
        {"mpeg2_ps", "mpeg2.mpg", {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "1M"}},
        {"mpeg2_ts", "mpeg2.ts", {"-c:v", "mpeg2video", "-g", "12", "-b:v", "1M"}},
        {"wmv2_asf", "wmv2.wmv", {"-c:v", "wmv2", "-g", "12", "-b:v", "1M"}},
        {"gif", "anim.gif", {"-c:v", "gif"}},
        {"vp8_webm", "vp8.webm", {"-c:v", "libvpx", "-g", "12", "-b:v", "1M"}},
        {"vp9_webm", "vp9.webm", {"-c:v", "libvpx-vp9", "-g", "12", "-b:v", "1M"}},
        {"h264_mkv", "h264.mkv", {"-c:v", "libx264", "-g", "12", "-bf", "2"}},
        {"h264_mts", "h264.mts", {"-c:v", "libx264", "-g", "12", "-f", "mpegts"}},
        {"h264_m2ts",
         "h264.m2ts",
         {"-c:v", "libx264", "-g", "12", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}},
        {"flv", "flv1.flv", {"-c:v", "flv1", "-g", "12", "-b:v", "1M"}},
        {"mpeg2_mxf", "mpeg2.mxf", {"-c:v", "mpeg2video", "-g", "12", "-b:v", "2M"}},
        {"dv", "pal.dv", {"-vf", "scale=720:576", "-c:v", "dvvideo", "-pix_fmt", "yuv420p"}},
        {"h264_3gp", "h264.3gp", {"-c:v", "libx264", "-g", "12"}},
    };
    // Returned by reference, so the loops over the table share one vector.
    return codecs;
}

// Suite fixture. Fixture movies from the codec table go to the build folder's shared cache through
// CachedCountingMovie. Files that a single test makes or patches go to `dir_`, a temporary folder
// that lives for the whole suite.
class Movies : public ::testing::Test {
protected:
    // Boots the media services the way start-up does, but without the folder player. The GetCount
    // check stops the visual handlers from being booted a second time when they are already
    // registered in this process.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        VelResourcesService::Boot();
        LinuxQuicktimeSystem::Boot();
        if (!VisualSourceService::Instance()->GetCount()) {
            VisualSourceService::Boot();
        }
        // Movies play silently, as on the deck in the engine test.
        QuicktimeService::Instance()->SetPlaySound(false);
    }
    static void TearDownTestSuite() {
        // Reset to null so that a suite set up later in the same program does not see a deleted
        // folder.
        delete dir_;
        dir_ = nullptr;
    }

    // The fixture of that file name from the codec table, made on first use.
    static std::string file(const char* name) {
        // Linear search by exact file name, e.g. "h264.mp4"; the name must match a `file` entry,
        // not a `name` entry.
        for (const Codec& c : Codecs()) {
            if (std::string(c.file) == name) {
                // The cached file's name carries a hash of the recipe. Each table entry is
                // therefore encoded at most once per build folder and then reused by later runs.
                const std::string path = moviefixtures::CachedCountingMovie(c.file, c.args);
                // EXPECT, not ASSERT, because gtest's ASSERT macros only compile in functions
                // returning void. The empty path that comes back makes the caller's open() fail
                // instead.
                EXPECT_FALSE(path.empty()) << "ffmpeg could not make " << name;
                return path;
            }
        }
        // An unknown name records a failure and returns an empty path, which then fails to open.
        ADD_FAILURE() << "no fixture " << name;
        return "";
    }

    static std::unique_ptr<QTMoviePlayer> open(const std::string& path) {
        // Created but not started. Init is the step that probes the file, so null here means the
        // file was refused.
        auto player = std::make_unique<QTMoviePlayer>(path.c_str());
        if (!player->Init()) {
            return nullptr;
        }
        return player;
    }

    // The number the movie shows once its frame for `time` is decoded; -1
    // when it shows nothing.
    static int frameAfter(QTMoviePlayer& p, double time) {
        // Trigger advances the player's clock to `time`. WaitForFrame then blocks, with the bound
        // 10000, until the decoded frame is ready. Its result is ignored, so a timeout shows up as
        // a stale picture or -1 rather than a hang.
        p.Trigger(time);
        p.WaitForFrame(10000);
        VelBitmap* b = p.GetBitmap();
        return b ? ReadFrameNumber(*b) : -1;
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite; tests write their own files into
    // it.
    static TempDir* dir_;
};

TempDir* Movies::dir_ = nullptr;

TEST_F(Movies, EveryContainerOpensWithItsLengthAndSeeksToExactFrames) {
    // The seeks jump both ways and include neighbours (24/25, 0/1, 49 as the last frame). A
    // decoder that stopped at the nearest key frame, or one frame off, would show the wrong
    // number.
    const int seeks[] = {0, 37, 12, 49, 3, 25, 24, 1};
    for (const Codec& c : Codecs()) {
        SCOPED_TRACE(c.name);
        auto p = open(file(c.file));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetType(), kVisualMovie);
        // 25 fps times 2 s gives 50 frames. Every container must report the same count and
        // duration, including ones without an index.
        EXPECT_EQ(p->FrameCount(), 50);
        EXPECT_NEAR(p->GetDuration(), 2.0, 1e-6);
        ASSERT_TRUE(p->Start());
        // Paused, so later Trigger times do not move the position; only SetPosition does.
        p->SetPlayMode(kPlayPaused);
        double t = 10.0;
        for (int frame : seeks) {
            SCOPED_TRACE(frame);
            // The middle of the frame, e.g. frame 37 gives 37.5/25 = 1.50 s, between 1.48 s and
            // 1.52 s. A timestamp rounded either way still lands on frame 37.
            p->SetPosition((frame + 0.5) / 25.0);
            // Each seek gets a fresh engine time 0.04 s later, so the Trigger is seen as a new
            // frame.
            t += 0.04;
            EXPECT_EQ(frameAfter(*p, t), frame);
        }
        p->Stop();
        p->Close();
    }
}

struct LoopCase {
    LoopingMode mode;
    float speed;
    // Measured from the first Trigger after Start, the one at t0.
    double time; // seconds after the start
    // -1 also means the player must report IsDone.
    int frame;   // -1: nothing shown
};

TEST_F(Movies, LoopingModesShowTheFrameOfTheirTime) {
    // 50 frames at 25 fps: two seconds; times fall mid-frame.
    const LoopCase cases[] = {
        {kLoopLoop, 1.0f, 0.50, 12},      {kLoopLoop, 1.0f, 2.50, 12},
        {kLoopLoop, 2.0f, 1.26, 13},      {kLoopLoop, 0.5f, 3.02, 37},
        {kLoopLoop, -1.0f, 0.50, 37},     {kLoopLoop, -1.0f, 2.50, 37},
        {kLoopPingPong, 1.0f, 2.50, 37},  {kLoopPingPong, 1.0f, 4.50, 12},
        {kLoopPingPong, -1.0f, 2.50, 12}, {kLoopOnce, 1.0f, 1.50, 37},
        {kLoopOnce, 1.0f, 2.50, -1},      {kLoopOnce, -1.0f, 2.50, -1},
        {kLoopOnce, -1.0f, 1.50, 12},
    };
    // Worked cases. Loop at speed 1 and 2.50 s wraps to 0.50 s, and 0.50×25 = 12.5 gives frame 12.
    // Speed 2 at 1.26 s gives 2.52 s, wrapping to 0.52 s, frame 13. Ping-pong at 2.50 s bounces
    // back to 1.50 s, frame 37. Speed -1 starts at the end, so 0.50 s later it is at 1.50 s, frame
    // 37. Once past 2.0 s shows nothing.
    auto p = open(file("mjpeg.avi"));
    ASSERT_TRUE(p);
    // One player serves every case. Each case sets mode and speed, starts, and stops at the end,
    // so no case inherits the previous position.
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " speed " << c.speed << " time " << c.time);
        p->SetLoopingMode(c.mode);
        p->SetSpeed(c.speed);
        ASSERT_TRUE(p->Start());
        // Every case reuses the same base time; the Trigger at t0 marks the case's zero.
        const double t0 = 100.0;
        double t = t0;
        p->Trigger(t);
        // One trigger per 0.02 s, like an engine at 50 frames a second, so wraps and bounces are
        // crossed step by step rather than by one jump. lround keeps 2.50/0.02 from truncating to
        // 124 when the division comes out just under 125.
        const int steps = static_cast<int>(std::lround(c.time / 0.02));
        for (int i = 1; i <= steps; ++i) {
            t = t0 + i * 0.02;
            p->Trigger(t);
        }
        p->WaitForFrame(10000);
        VelBitmap* b = p->GetBitmap();
        EXPECT_EQ(b ? ReadFrameNumber(*b) : -1, c.frame);
        // Done exactly when nothing is shown, which in this table happens only for kLoopOnce run
        // past its end.
        EXPECT_EQ(p->IsDone(), c.frame < 0);
        p->Stop();
    }
}

// Counts every notification the player sends; the test below expects one per end of the clip.
class EndCounter : public Observer {
public:
    void ObserverUpdate(Observable&, ObservableData*) override { ++ends; }
    int ends = 0;
};

TEST_F(Movies, ObserversHearEachEndAndOnceRestartsShowingFrames) {
    auto p = open(file("h264.mp4"));
    ASSERT_TRUE(p);
    EndCounter counter;
    p->AddObserver(counter);
    p->SetLoopingMode(kLoopLoop);
    ASSERT_TRUE(p->Start());
    double t = 0.5;
    p->Trigger(t);
    // Starting at 0.5, 260 steps of 0.02 s cover 5.2 s of play. In a 2 s loop the ends fall at 2.0
    // s and 4.0 s, hence two.
    for (int i = 1; i <= 260; ++i) { // 5.2 s: two wraps
        t = 0.5 + i * 0.02;
        p->Trigger(t);
    }
    EXPECT_EQ(counter.ends, 2);

    // Switched mid-play at position 1.2 s. The next 60 steps (1.2 s) run past the end at 2.0 s,
    // giving the third end and leaving the movie done.
    p->SetLoopingMode(kLoopOnce);
    for (int i = 0; i < 60; ++i) {
        t += 0.02;
        p->Trigger(t);
    }
    EXPECT_TRUE(p->IsDone());
    EXPECT_EQ(counter.ends, 3);
    // A finished once-movie still reports an update, so the engine fetches the null bitmap and
    // clears the picture.
    EXPECT_TRUE(p->Updated()); // the engine fetches the empty frame
    EXPECT_EQ(p->GetBitmap(), nullptr);
    p->Stop();
    // Stop then Start rewinds a finished once-movie, so it shows frame 0 again.
    ASSERT_TRUE(p->Start());
    t += 0.02;
    EXPECT_EQ(frameAfter(*p, t), 0);
    p->RemoveObserver(counter);
    p->Stop();
}

TEST_F(Movies, ReverseShowsEveryFrameDescendingOnIntraAndLongGopCodecs) {
    const struct {
        const char* name;
        // A value of 1 byte is smaller than any frame, so reverse play has to work with almost no
        // cache.
        size_t cacheBytes; // a cache smaller than a group of pictures still works
    } cases[] = {
        {"mjpeg.avi", QTMoviePlayer::kDefaultCacheBytes},
        {"h264.mp4", QTMoviePlayer::kDefaultCacheBytes},
        {"mpeg2.mpg", QTMoviePlayer::kDefaultCacheBytes},
        {"h264.mp4", 1},
    };
    for (const auto& c : cases) {
        const char* name = c.name;
        SCOPED_TRACE(testing::Message() << name << " cache " << c.cacheBytes);
        // Set before the player is opened and restored after the loop, so the tests after this one
        // use the default size.
        QTMoviePlayer::SetCacheBytes(c.cacheBytes);
        auto p = open(file(name));
        ASSERT_TRUE(p);
        p->SetSpeed(-1.0f);
        ASSERT_TRUE(p->Start());
        double t = 50.0;
        // The first trigger at 50.0 starts reverse play at the last frame.
        p->Trigger(t);
        std::vector<int> seen;
        for (int k = 0; k < 50; ++k) {
            // Samples fall mid-frame: sample k is 0.02 + 0.04k seconds back from 2.0 s. For k = 10
            // that is 1.58 s, and 1.58×25 = 39.5 gives 49 - 10 = 39.
            seen.push_back(frameAfter(*p, 50.02 + 0.04 * k));
        }
        std::vector<int> expected;
        for (int k = 0; k < 50; ++k) {
            expected.push_back(49 - k);
        }
        EXPECT_EQ(seen, expected);
        p->Stop();
    }
    QTMoviePlayer::SetCacheBytes(QTMoviePlayer::kDefaultCacheBytes);
}

TEST_F(Movies, GroupsOfPicturesAreKnownFromTheIndexOrLearntWhileDecoding) {
    // Key frames every 12 pictures exactly (no extra ones at scene cuts).
    const std::vector<std::string> h264 = {"-c:v", "libx264",       "-g", "12",  "-keyint_min",
                                           "12",   "-sc_threshold", "0",  "-bf", "2"};
    const std::vector<std::string> mpeg2 = {"-c:v",          "mpeg2video", "-g",   "12",
                                            "-sc_threshold", "0",          "-b:v", "1M"};
    const struct {
        const char* name;
        std::vector<std::string> codec;
        // Expected distance between key frames: 12 for the GOP encodings and 1 for MJPEG, where
        // every picture is a key frame.
        int64_t interval;
        // True when the container's index gives the interval right after Open. MKV reads its cues
        // only at the first seek, and TS has no index, so those two must learn it while decoding.
        bool indexed; // known once opened
    } cases[] = {
        {"gop.mp4", h264, 12, true},
        {"gop.mkv", h264, 12, false}, // its cues are read at the first seek
        {"gop.ts", mpeg2, 12, false},
        {"gop.avi", {"-c:v", "mjpeg"}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made fresh in the temporary folder rather than cached, because these recipes differ from
        // the codec table's.
        const std::string path = *dir_ / c.name;
        ASSERT_TRUE(MakeCountingMovie(path, c.codec));
        MovieDecoder d;
        ASSERT_TRUE(d.Open(path));
        if (c.indexed) {
            EXPECT_EQ(d.KeyInterval(), c.interval) << "from the index";
        }
        // Frame 0 is decoded first and SeekCount is taken after it, so the opening seek is not
        // counted against the forward run.
        ASSERT_TRUE(d.DecodeFrame(0, nullptr, nullptr));
        const int64_t seeks = d.SeekCount();
        // Asked for in order, one by one. Each returned frame must carry the index that was asked
        // for, not a neighbour.
        for (int64_t i = 1; i < d.FrameCount(); ++i) {
            MovieFramePtr f = d.DecodeFrame(i, nullptr, nullptr);
            ASSERT_TRUE(f);
            EXPECT_EQ(f->index, i);
        }
        // By the end every case must know the interval, whether it came from the index or from the
        // key frames seen.
        EXPECT_EQ(d.KeyInterval(), c.interval) << "after decoding";
        // The last pictures, still in the decoder when the file has been
        // read, come without a seek (one would decode their group again at
        // every loop of the clip).
        EXPECT_EQ(d.SeekCount(), seeks) << "forward to the end";
    }
}

TEST_F(Movies, BackwardsEachGroupOfPicturesIsDecodedOnceAlsoAtHighDefinition) {
    // The cache holds two groups in frames of the working size, whatever the
    // size: a 1080p frame is 8 MB.
    const struct { int width, height, gop; } cases[] = {{320, 240, 12}, {1920, 1080, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const std::string path =
            *dir_ / ("gop" + std::to_string(c.gop) + "_" + std::to_string(c.width) + ".mp4");
        ASSERT_TRUE(
            MakeCountingMovie(path,
                              {"-c:v", "libx264", "-g", std::to_string(c.gop), "-keyint_min",
                               std::to_string(c.gop), "-sc_threshold", "0", "-bf", "2"},
                              25, 2.0, c.width, c.height));
        auto p = open(path);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->FrameCount(), 50);
        p->SetSpeed(-1.0f);
        ASSERT_TRUE(p->Start());
        const double t = 60.0;
        double now = t;
        p->Trigger(now);
        // The first group, before anything is cached, at 1080p under the
        // sanitizers: given all the time it needs.
        p->WaitForFrame(120000);
        std::vector<int> seen, expected;
        for (int k = 0; k < 50; ++k) {
            // Same mid-frame sampling as the reverse test above: sample k expects frame 49 - k.
            seen.push_back(frameAfter(*p, t + 0.02 + 0.04 * k));
            expected.push_back(49 - k);
        }
        EXPECT_EQ(seen, expected);
        // Groups rounded up: 50 frames give 5 groups of 12 or 2 groups of 25. One seek more than
        // that is allowed; decoding any group twice would go over the limit.
        const int64_t groups = (50 + c.gop - 1) / c.gop;
        EXPECT_LE(p->SeekCount(), groups + 1) << "a group decoded more than once";
        p->Stop();
    }
}

TEST_F(Movies, DoubleSpeedSkipsEveryOtherFrame) {
    auto p = open(file("h264.mp4"));
    ASSERT_TRUE(p);
    p->SetSpeed(2.0f);
    ASSERT_TRUE(p->Start());
    double t = 20.0;
    p->Trigger(t);
    std::vector<int> seen, expected;
    for (int k = 0; k < 24; ++k) {
        // At speed 2, each 0.04 s of engine time is 0.08 s of movie, two frames. Sample k sits at
        // movie time 0.02 + 0.08k, e.g. k = 5 gives 0.42 s, 10.5, frame 10. The last sample, k =
        // 23, gives frame 46, so nothing wraps.
        seen.push_back(frameAfter(*p, 20.01 + 0.04 * k));
        expected.push_back(2 * k);
    }
    EXPECT_EQ(seen, expected);
    p->Stop();
}

TEST_F(Movies, PausedMovieHoldsItsFrameAndSnapshotIsTheMiddle) {
    auto p = open(file("hap.mov"));
    ASSERT_TRUE(p);
    // Taken before Start. The snapshot must not start the player: the mode stays stopped and the
    // use count stays 0.
    VelBitmap* snap = p->GetSnapshot();
    ASSERT_TRUE(snap);
    // The snapshot is the middle picture, frame 25 of 50.
    EXPECT_EQ(ReadFrameNumber(*snap), 25);
    EXPECT_EQ(p->GetPlayMode(), kPlayStopped);
    EXPECT_EQ(p->GetUseCount(), 0);

    ASSERT_TRUE(p->Start());
    EXPECT_EQ(frameAfter(*p, 1.0), 0);
    // 0.22 s after the first trigger gives 5.5, frame 5.
    EXPECT_EQ(frameAfter(*p, 1.22), 5);
    p->SetPlayMode(kPlayPaused);
    EXPECT_EQ(frameAfter(*p, 2.0), 5);
    p->SetPlayMode(kPlayPlaying);
    // Paused time does not count. Playing resumes from 0.22 s, so 0.08 s later the position is
    // 0.30 s, frame 7.
    EXPECT_EQ(frameAfter(*p, 2.08), 7);
    p->Stop();
}

TEST_F(Movies, TheServiceHandsEveryMovieKindToTheMovieLoader) {
    for (const char* name :
         {"vp9.webm", "mpeg2.ts", "wmv2.wmv", "hap.mov", "mpeg1.mpg", "h264.mkv", "h264.mts",
          "h264.m2ts", "flv1.flv", "mpeg2.mxf", "pal.dv", "h264.3gp"}) {
        SCOPED_TRACE(name);
        // The caller owns the source the service returns, hence the delete after the checks.
        VisualSource* s = VisualSourceService::Instance()->GetSource(Path(file(name)));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->GetType(), kVisualMovie);
        // Movies must also offer the movie control interface, not just report the movie type.
        EXPECT_NE(dynamic_cast<I_MovieControl*>(s), nullptr);
        delete s;
    }
}

TEST_F(Movies, JpegsTheToolkitCannotDecodeGoToTheMovieLoader) {
    // Lossless JPEG: the toolkit's decoder refuses it, FFmpeg reads it.
    const std::string lossless = *dir_ / "lossless.jpg";
    // "select=eq(n\,5)" keeps only picture 5, so the one-picture file reads 5. "-strict -1" lets
    // ffmpeg write lossless JPEG.
    ASSERT_TRUE(moviefixtures::RunFFmpeg(
        {"-f", "lavfi", "-i", moviefixtures::CountingSource(64, 48, 25, 1.0), "-vf",
         "select=eq(n\\,5)", "-frames:v", "1", "-c:v", "ljpeg", "-strict", "-1", lossless}));
    const std::string baseline = *dir_ / "baseline.jpg";
    ASSERT_TRUE(moviefixtures::RunFFmpeg(
        {"-f", "lavfi", "-i", "color=c=gray:s=64x48", "-frames:v", "1", baseline}));
    VisualSource* still = VisualSourceService::Instance()->GetSource(Path(baseline));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->GetType(), kVisualStill);
    delete still;
    VisualSource* s = VisualSourceService::Instance()->GetSource(Path(lossless));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetType(), kVisualMovie);
    auto* movie = dynamic_cast<QTMoviePlayer*>(s);
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->FrameCount(), 1);
    ASSERT_TRUE(movie->Start());
    double t = 1.0;
    movie->Trigger(t);
    // One frame, so the first trigger must decode that frame.
    ASSERT_TRUE(movie->WaitForFrame(10000));
    ASSERT_TRUE(movie->GetBitmap());
    EXPECT_EQ(ReadFrameNumber(*movie->GetBitmap()), 5);
    movie->Stop();
    delete s;
}

TEST_F(Movies, GifsAreMoviesOnlyWhenAnimated) {
    const std::string still = *dir_ / "still.gif";
    const std::string animatedGif = file("anim.gif");
    // A single frame encoded as GIF must be classed as a still, while the 50-frame fixture is a
    // movie.
    ASSERT_TRUE(moviefixtures::MakeCountingMovie(still, {"-frames:v", "1", "-c:v", "gif"}));
    VisualSource* animated = VisualSourceService::Instance()->GetSource(Path(animatedGif));
    ASSERT_TRUE(animated);
    EXPECT_EQ(animated->GetType(), kVisualMovie);
    VisualSource* image = VisualSourceService::Instance()->GetSource(Path(still));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetType(), kVisualStill);
    delete animated;
    delete image;
}

// Bytes of a file, cut or patched.
std::string slurp(const std::string& path) {
    // Binary mode keeps the bytes unchanged for the patching and cutting below. A missing file
    // gives an empty string, because the failed stream yields no characters.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Movies, PicturesOfVariableRateClipsShowForTheirOwnTime) {
    // Five pictures at 0, 0.1, 0.2, 0.7 and 0.8 s; the third lasts half a
    // second. As a GIF (delays in its headers) and as MP4 (its sample
    // table), as phones write them.
    const std::string source = "color=c=black:s=64x48:r=10:d=0.5,format=gray,"
                               "geq=lum='255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)',"
                               "setpts=(N*0.1+if(gte(N\\,3)\\,0.4\\,0))/TB";
    const struct {
        const char* file;
        std::vector<std::string> codec;
    } kinds[] = {
        {"vfr.gif", {"-c:v", "gif"}},
        {"vfr.mp4",
         {"-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p", "-video_track_timescale", "1000"}},
    };
    const struct {
        double time;
        int picture;
    } times[] = {{0.05, 0}, {0.15, 1}, {0.25, 2}, {0.45, 2}, {0.65, 2}, {0.75, 3}, {0.85, 4}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.file);
        const std::string path = *dir_ / k.file;
        // "-fps_mode vfr" keeps those timestamps instead of duplicating pictures to fill a
        // constant rate.
        std::vector<std::string> args = {"-f", "lavfi", "-i", source, "-fps_mode", "vfr"};
        args.insert(args.end(), k.codec.begin(), k.codec.end());
        args.push_back(path);
        ASSERT_TRUE(moviefixtures::RunFFmpeg(args));
        auto p = open(path);
        ASSERT_TRUE(p);
        // 0.9 s: the last picture starts at 0.8 s and lasts 0.1 s. The tolerance allows for each
        // container's time base.
        EXPECT_NEAR(p->GetDuration(), 0.9, 0.011);
        for (const auto& t : times) {
            SCOPED_TRACE(t.time);
            // Restarted and paused for each lookup, so the position comes only from SetPosition,
            // as in the seek test.
            ASSERT_TRUE(p->Start());
            p->SetPlayMode(kPlayPaused);
            p->SetPosition(t.time);
            EXPECT_EQ(frameAfter(*p, 5.0 + t.time), t.picture);
            p->Stop();
        }
        // Played through at 50 engine frames a second: every picture shows,
        // the long one for about half a second.
        ASSERT_TRUE(p->Start());
        p->SetLoopingMode(kLoopOnce);
        std::map<int, int> shown;
        // 44 triggers 0.02 s apart cover 0.88 s, just short of the 0.9 s end. Picture 2 spans 0.5
        // s, about 25 triggers, and picture 0 spans 0.1 s, about 5.
        for (int i = 0; i < 44; ++i) {
            ++shown[frameAfter(*p, 20.0 + 0.02 * i)];
        }
        p->Stop();
        // Exactly five keys also means no -1: no trigger showed an empty picture.
        EXPECT_EQ(shown.size(), 5u) << testing::PrintToString(shown);
        EXPECT_NEAR(shown[2], 25, 2);
        EXPECT_NEAR(shown[0], 5, 1);
    }
}

TEST_F(Movies, TheFirstFrameIsOnShowAtTheFirstTriggerAndAfterARestart) {
    for (const Codec& c : Codecs()) {
        SCOPED_TRACE(c.name);
        auto p = open(file(c.file));
        ASSERT_TRUE(p);
        double t = 40.0;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(p->Start());
            t += 0.02;
            // No WaitForFrame here: frame 0 must already be on show after the bare Trigger, on the
            // first start and again after Stop and Start.
            p->Trigger(t); // no waiting for the worker
            EXPECT_TRUE(p->Updated());
            VelBitmap* b = p->GetBitmap();
            ASSERT_TRUE(b);
            EXPECT_EQ(ReadFrameNumber(*b), 0);
            p->Stop();
        }
    }
}

TEST_F(Movies, OnlyPlayingMoviesHoldADecoder) {
    // Nothing is wanted and nothing lingers: a stop closes at once.
    const double linger = MovieStandby::Linger();
    MovieStandby::SetLinger(0.0);
    // The open count covers every decoder in the process, so the test compares against the count
    // before it rather than against zero.
    const int before = MovieDecoder::OpenCount();
    std::vector<std::unique_ptr<QTMoviePlayer>> loaded;
    for (const char* name : {"h264.mp4", "mpeg2.ts", "hap.mov", "vp9.webm", "h264.mkv"}) {
        loaded.push_back(open(file(name)));
        ASSERT_TRUE(loaded.back());
    }
    EXPECT_EQ(MovieDecoder::OpenCount(), before) << "loaded, not playing";
    ASSERT_TRUE(loaded[0]->GetSnapshot());
    // GetSnapshot opens a decoder of its own and closes it once the picture is made.
    EXPECT_EQ(MovieDecoder::OpenCount(), before) << "a snapshot's decoder goes once it is made";

    double t = 7.0;
    for (int i : {0, 1}) {
        ASSERT_TRUE(loaded[i]->Start());
        // The first trigger after Start shows frame 0, and 0.2 s later the movie is at 5.
        EXPECT_EQ(frameAfter(*loaded[i], t += 0.2), 0);
        EXPECT_EQ(frameAfter(*loaded[i], t += 0.2), 5);
    }
    EXPECT_EQ(MovieDecoder::OpenCount(), before + 2);
    loaded[0]->Stop();
    // With a linger of 0, Stop closes the decoder at once.
    EXPECT_EQ(MovieDecoder::OpenCount(), before + 1);
    // Started again: the first frame at once, then decoding goes on.
    ASSERT_TRUE(loaded[0]->Start());
    t += 0.02;
    loaded[0]->Trigger(t);
    ASSERT_TRUE(loaded[0]->GetBitmap());
    EXPECT_EQ(ReadFrameNumber(*loaded[0]->GetBitmap()), 0);
    // 0.4 s after the restart gives frame 10, so decoding goes on after the first frame that was
    // shown at once.
    EXPECT_EQ(frameAfter(*loaded[0], t + 0.4), 10);
    loaded[0]->Stop();
    loaded[1]->Stop();
    EXPECT_EQ(MovieDecoder::OpenCount(), before);
    MovieStandby::SetLinger(linger);
}

TEST_F(Movies, MoviesOfTheShownBanksAreOpenedAheadAndLetGoAWhileAfterTheyStop) {
    const double linger = MovieStandby::Linger();
    // Kept this long so no decoder closes on its own while the test counts them.
    MovieStandby::SetLinger(3600.0); // kept until the test says otherwise
    const int before = MovieDecoder::OpenCount();
    // Two banks of three movies, one on each deck.
    std::vector<std::unique_ptr<QTMoviePlayer>> bankA, bankB;
    for (const char* name : {"h264.mp4", "mpeg2.ts", "vp9.webm"}) {
        bankA.push_back(open(file(name)));
        ASSERT_TRUE(bankA.back());
    }
    for (const char* name : {"hap.mov", "h264.mkv", "mjpeg.avi"}) {
        bankB.push_back(open(file(name)));
        ASSERT_TRUE(bankB.back());
    }
    // Counts the players in a bank that hold a decoder right now.
    auto holding = [](const std::vector<std::unique_ptr<QTMoviePlayer>>& bank) {
        int n = 0;
        for (const auto& p : bank) {
            n += p->HoldsDecoder();
        }
        return n;
    };
    auto shown =
        [](std::initializer_list<const std::vector<std::unique_ptr<QTMoviePlayer>>*> banks) {
            std::vector<const VisualSource*> v;
            for (const auto* bank : banks) {
                for (const auto& p : *bank) {
                    v.push_back(p.get());
                }
            }
            // Declares which movies are on show. The decoders are opened or closed in the
            // background, so WaitIdle must return before counts are read.
            QTMoviePlayer::SetWantedMovies(v);
            EXPECT_TRUE(MovieStandby::WaitIdle(60000));
        };
    EXPECT_EQ(MovieDecoder::OpenCount(), before) << "loaded, nothing shown";
    EXPECT_EQ(holding(bankA) + holding(bankB), 0);

    shown({&bankA, &bankB});
    // Six movies wanted gives six decoders, opened before any of them plays.
    EXPECT_EQ(MovieDecoder::OpenCount(), before + 6);
    EXPECT_EQ(holding(bankA) + holding(bankB), 6);

    // A trigger shows the first frame at once and plays on with the decoder
    // opened ahead (none is opened for it).
    double t = 11.0;
    ASSERT_TRUE(bankA[0]->Start());
    bankA[0]->Trigger(t);
    ASSERT_TRUE(bankA[0]->GetBitmap());
    EXPECT_EQ(ReadFrameNumber(*bankA[0]->GetBitmap()), 0);
    EXPECT_EQ(frameAfter(*bankA[0], t += 0.2), 5);
    // Playing took the decoder opened ahead, so the count stays at six.
    EXPECT_EQ(MovieDecoder::OpenCount(), before + 6);

    // Deck B shows another bank: its movies let their decoders go.
    MovieStandby::SetLinger(0.0);
    // Only bank A is wanted now, and with a linger of 0, bank B's three decoders close.
    shown({&bankA});
    EXPECT_EQ(holding(bankB), 0);
    EXPECT_EQ(MovieDecoder::OpenCount(), before + 3);

    // A wanted movie keeps its decoder when it stops, ready again for the
    // first frame after it.
    bankA[0]->Stop();
    EXPECT_TRUE(MovieStandby::WaitIdle(60000));
    // A wanted movie keeps its decoder through Stop even with a linger of 0, so all three of bank
    // A's still hold one.
    EXPECT_EQ(holding(bankA), 3);
    ASSERT_TRUE(bankA[0]->Start());
    bankA[0]->Trigger(t += 0.02);
    ASSERT_TRUE(bankA[0]->GetBitmap());
    EXPECT_EQ(ReadFrameNumber(*bankA[0]->GetBitmap()), 0);
    EXPECT_EQ(frameAfter(*bankA[0], t += 0.4), 10);
    bankA[0]->Stop();

    // One that is not wanted keeps it for the linger time after a stop,
    // then lets it go.
    MovieStandby::SetLinger(1.0);
    ASSERT_TRUE(bankB[1]->Start());
    EXPECT_EQ(frameAfter(*bankB[1], t += 0.2), 0);
    EXPECT_EQ(frameAfter(*bankB[1], t += 0.2), 5);
    bankB[1]->Stop();
    EXPECT_TRUE(bankB[1]->HoldsDecoder()) << "kept for a re-trigger";
    // Polls every 50 ms, at most 600 times (30 s), for the 1 s linger to run out.
    for (int i = 0; i < 600 && bankB[1]->HoldsDecoder(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(bankB[1]->HoldsDecoder());

    // Nothing shown, closed or not: every decoder goes.
    MovieStandby::SetLinger(0.0);
    // Nothing wanted and a linger of 0: even stopped movies let their decoders go.
    shown({});
    EXPECT_EQ(MovieDecoder::OpenCount(), before);
    QTMoviePlayer::SetWantedMovies({bankB[0].get(), bankB[1].get(), bankB[2].get()});
    // The players are destroyed while their background opens may still be running. Afterwards the
    // count must fall back, so no opened decoder is left behind.
    bankB.clear(); // closed while they are being opened
    EXPECT_TRUE(MovieStandby::WaitIdle(60000));
    EXPECT_EQ(MovieDecoder::OpenCount(), before);
    MovieStandby::SetLinger(linger);
}

TEST_F(Movies, SnapshotComesFromADecoderOfItsOwnAndLeavesThePlayingMovieAlone) {
    for (const char* name : {"h264.mp4", "mjpeg.avi"}) {
        SCOPED_TRACE(name);
        auto p = open(file(name));
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->Start());
        double t = 1.0;
        p->Trigger(t);
        // 0.22 s after the first trigger: the engine is showing frame 5.
        t = 1.22;
        p->Trigger(t);
        ASSERT_TRUE(p->WaitForFrame(10000));
        ASSERT_TRUE(p->Updated());
        const double position = p->GetPosition();
        // Asked for on the window thread while the engine shows frame 5.
        VelBitmap* snap = nullptr;
        // Runs on another thread, as the window would. The snapshot must not touch the playing
        // decoder's position, mode, use count or pending update.
        std::thread window([&] { snap = p->GetSnapshot(); });
        window.join();
        ASSERT_TRUE(snap);
        EXPECT_EQ(ReadFrameNumber(*snap), 25);
        EXPECT_EQ(p->GetSnapshot(), snap) << "made once and kept";
        EXPECT_TRUE(p->Updated()) << "the engine's new frame is still to be fetched";
        EXPECT_EQ(p->GetPlayMode(), kPlayPlaying);
        EXPECT_EQ(p->GetUseCount(), 1);
        EXPECT_DOUBLE_EQ(p->GetPosition(), position);
        ASSERT_TRUE(p->GetBitmap());
        EXPECT_EQ(ReadFrameNumber(*p->GetBitmap()), 5);
        // Play carries on from where it was: 0.30 s gives 7.5, frame 7.
        EXPECT_EQ(frameAfter(*p, 1.30), 7);
        p->Stop();
    }
}

// The colour at the middle of the first picture, as 0xRRGGBB, converted at
// its own size or scaled to another.
uint32_t middleColour(const std::string& path, bool scaled) {
    MovieDecoder d;
    if (!d.Open(path)) {
        // Impossible as a result, since real results are masked to 24 bits, so a failed open or
        // decode can never pass for a colour.
        return 0xFFFFFFFFu;
    }
    if (scaled) {
        // 1.5 times as wide and half as high, e.g. 320x240 becomes 480x120, so the conversion also
        // goes through scaling.
        d.SetOutputSize(d.Width() * 3 / 2, d.Height() / 2);
    }
    MovieFramePtr f = d.DecodeFrame(0, nullptr, nullptr);
    if (!f) {
        return 0xFFFFFFFFu;
    }
    // Four bytes a pixel and rows exactly `width` pixels long, as this index assumes.
    const auto* px = reinterpret_cast<const uint32_t*>(f->pixels.data());
    return px[(f->height / 2) * f->width + f->width / 2] & 0xFFFFFFu;
}

TEST_F(Movies, ColoursFollowTheStreamsMatrixAndRangeOrItsSizeWhenUntagged) {
    // A saturated green moves by tens of levels between the BT.601 and
    // BT.709 matrices. Lossless 4:4:4 H.264, so only rounding differs.
    const uint32_t green = 0x28C83C;
    const struct {
        const char* name;
        int width, height;
        const char* matrix; // used to encode
        const char* range;
        std::vector<std::string> tags;
    } cases[] = {
        {"SD 601 tagged",
         320,
         240,
         "bt601",
         "tv",
         {"-colorspace", "smpte170m", "-color_range", "tv"}},
        {"SD 709 tagged", 320, 240, "bt709", "tv", {"-colorspace", "bt709", "-color_range", "tv"}},
        {"HD 601 tagged",
         1280,
         720,
         "bt601",
         "tv",
         {"-colorspace", "smpte170m", "-color_range", "tv"}},
        {"SD full range",
         320,
         240,
         "bt601",
         "pc",
         {"-colorspace", "smpte170m", "-color_range", "pc"}},
        {"HD untagged", 1280, 720, "bt709", "tv", {}},
        {"SD untagged", 320, 240, "bt601", "tv", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name carries matrix, range, height and whether the file is tagged, so each case
        // writes its own file.
        const std::string path =
            *dir_ / (std::string("colour-") + c.matrix + c.range + std::to_string(c.height) +
                     (c.tags.empty() ? "u" : "t") + ".mp4");
        // "-qp 0" makes the H.264 lossless, and yuv444p avoids chroma subsampling, so the only
        // error left is rounding. The untagged HD case is encoded with BT.709 and the untagged SD
        // case with BT.601, so the decoder must choose the matrix from the picture size.
        std::vector<std::string> args = {
            "-f",
            "lavfi",
            "-i",
            "color=c=0x28C83C:r=25:d=0.08:s=" + std::to_string(c.width) + "x" +
                std::to_string(c.height),
            "-vf",
            std::string("scale=out_color_matrix=") + c.matrix + ":out_range=" + c.range +
                ",format=yuv444p",
            "-c:v",
            "libx264",
            "-qp",
            "0"};
        args.insert(args.end(), c.tags.begin(), c.tags.end());
        args.push_back(path);
        ASSERT_TRUE(moviefixtures::RunFFmpeg(args));
        for (bool scaled : {false, true}) {
            const uint32_t got = middleColour(path, scaled);
            // Each of red, green and blue must lie within 4 levels of the source colour, both
            // unscaled and scaled.
            for (int shift : {16, 8, 0}) {
                EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF),
                            static_cast<int>((green >> shift) & 0xFF), 4)
                    << std::hex << "got " << got << (scaled ? " scaled" : "");
            }
        }
    }
}

// Mean grey level of each quarter of a picture: top-left, top-right,
// bottom-left, bottom-right.
std::vector<int> quarters(const uint8_t* px, int width, int height, int bytesPerPixel) {
    std::vector<int> q;
    for (int qy = 0; qy < 2; ++qy) {
        for (int qx = 0; qx < 2; ++qx) {
            // Integer division: with an odd size the middle row or column belongs to no quarter.
            long sum = 0;
            for (int y = qy * height / 2; y < (qy + 1) * height / 2; ++y) {
                for (int x = qx * width / 2; x < (qx + 1) * width / 2; ++x) {
                    // Only the first byte of each pixel is read. The pictures here are black and
                    // white, so any one channel serves as the grey level.
                    sum += px[(static_cast<size_t>(y) * width + x) * bytesPerPixel];
                }
            }
            // Divided by the quarter's area, e.g. 80×60 = 4800 for a 160x120 picture.
            q.push_back(static_cast<int>(sum / (width / 2 * (height / 2))));
        }
    }
    return q;
}

TEST_F(Movies, TurnedAndAnamorphicPicturesShowAtTheirDisplayShape) {
    // A white top-left quarter on black, stored 160x120.
    const std::string plain = *dir_ / "marked.mp4";
    ASSERT_TRUE(moviefixtures::RunFFmpeg(
        {"-f", "lavfi", "-i",
         "color=c=black:s=160x120:r=25:d=0.2,drawbox=x=0:y=0:w=80:h=60:c=white:t=fill", "-c:v",
         "libx264", "-pix_fmt", "yuv420p", plain}));
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotate);
        const std::string turned = *dir_ / ("turned" + std::to_string(rotate) + ".mp4");
        // "-c copy" leaves the pictures as stored and only adds the rotate tag, so any turning
        // must come from the decoder.
        ASSERT_TRUE(moviefixtures::RunFFmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0",
                                              "rotate=" + std::to_string(rotate), turned}));
        // FFmpeg's own player turns it this way.
        const std::string grey = *dir_ / ("turned" + std::to_string(rotate) + ".gray");
        ASSERT_TRUE(moviefixtures::RunFFmpeg(
            {"-i", turned, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", grey}));
        const std::string want = slurp(grey);
        // 90° and 270° swap the sides: 160x120 is shown as 120x160.
        const bool sideways = rotate % 180 != 0;
        const int w = sideways ? 120 : 160;
        const int h = sideways ? 160 : 120;
        ASSERT_EQ(want.size(), static_cast<size_t>(w * h));

        MovieDecoder d;
        ASSERT_TRUE(d.Open(turned));
        EXPECT_EQ(d.Width(), w);
        EXPECT_EQ(d.Height(), h);
        MovieFramePtr f = d.DecodeFrame(0, nullptr, nullptr);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->width, w);
        ASSERT_EQ(f->height, h);
        const std::vector<int> expected =
            quarters(reinterpret_cast<const uint8_t*>(want.data()), w, h, 1);
        const std::vector<int> got = quarters(f->pixels.data(), w, h, 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], expected[i], 12) << "quarter " << i;
        }
        // Exactly one bright quarter shows that the reference really carries the mark.
        EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](int v) { return v > 128; }),
                  1);
    }

    // Pixels twice as wide as high: a 160x120 picture is shown 320x120, and
    // at the working size the player is given.
    const std::string wide = *dir_ / "anamorphic.mp4";
    ASSERT_TRUE(moviefixtures::MakeCountingMovie(
        wide, {"-vf", "setsar=2", "-c:v", "libx264", "-g", "12"}, 25, 1.0, 160, 120));
    auto p = open(wide);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Start());
    double t = 3.0;
    p->Trigger(t);
    VelBitmap* b = p->GetBitmap();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetWidth(), 320);
    EXPECT_EQ(b->GetHeight(), 120);
    EXPECT_EQ(ReadFrameNumber(*b), 0);
    // 0.3 s gives 7.5, frame 7: the stretched picture still plays.
    EXPECT_EQ(frameAfter(*p, 3.0 + 0.3), 7);
    p->Stop();
}

TEST_F(Movies, BadFilesFailToOpenWithALogLineNamingThem) {
    const std::string mp4 = slurp(file("h264.mp4"));
    std::string avi = slurp(file("mjpeg.avi"));
    std::string noCodec = avi;
    // Every occurrence is replaced, so no codec tag in the file names MJPEG any more.
    for (size_t at = noCodec.find("MJPG"); at != std::string::npos; at = noCodec.find("MJPG")) {
        noCodec.replace(at, 4, "ZQXW");
    }
    const std::string huge = *dir_ / "huge.avi";
    // 9000 pixels wide: the picture size alone must be refused.
    ASSERT_TRUE(moviefixtures::RunFFmpeg(
        {"-f", "lavfi", "-i", "color=s=9000x16:r=25:d=0.08", "-c:v", "mjpeg", huge}));
    // The same movie claiming 100000 frames a second.
    std::string fast = avi;
    const size_t strh = fast.find("strh");
    ASSERT_NE(strh, std::string::npos);
    // Eight bytes past the "strh" id (id plus chunk size) is the stream type, checked to be the
    // video stream.
    ASSERT_EQ(fast.substr(strh + 8, 4), "vids");
    const unsigned char rate[8] = {1, 0, 0, 0, 0xA0, 0x86, 0x01, 0}; // scale 1, rate 100000
    // In the AVI stream header, scale and rate follow the type by 20 bytes, each a little-endian
    // 32-bit number.
    fast.replace(strh + 8 + 20, 8, reinterpret_cast<const char*>(rate), 8);
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"empty", dir_->Write("empty.mov", "")},
        {"text", dir_->Write("notes.avi", "This is not a movie, just some words.\n")},
        {"noise", dir_->Write("noise.mp4", std::string(4096, '\x5a'))},
        {"cut header", dir_->Write("cut.mp4", mp4.substr(0, 200))},
        {"unknown codec", dir_->Write("nocodec.avi", noCodec)},
        {"huge picture", huge},
        {"absurd rate", dir_->Write("fast.avi", fast)},
        {"missing", *dir_ / "absent.avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // stdout is captured, because the refusal must log a line that contains the file's path.
        testing::internal::CaptureStdout();
        QTMoviePlayer p(c.path.c_str());
        // Init fails; no Start is needed for the file to be refused.
        EXPECT_FALSE(p.Init());
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.path), std::string::npos) << log;
    }
}

// How much the lines of a picture zig-zag: the mean distance of each line
// from the middle of its neighbours. Interlaced pictures of a moving scene
// (fields from different moments) score high.
double combing(const uint8_t* px, int width, int height, int bytesPerPixel, int channel) {
    double sum = 0;
    auto at = [&](int x, int y) {
        return static_cast<double>(
            px[(static_cast<size_t>(y) * width + x) * bytesPerPixel + channel]);
    };
    // The first and last rows are skipped, since they lack one neighbour, which is why the divisor
    // uses height - 2. Rows alternating between 0 and 255 score 255; a smooth picture scores near
    // 0.
    for (int y = 1; y + 1 < height; ++y) {
        for (int x = 0; x < width; ++x) {
            sum += std::fabs(at(x, y) - (at(x, y - 1) + at(x, y + 1)) / 2);
        }
    }
    return sum / (static_cast<double>(width) * (height - 2));
}

TEST_F(Movies, InterlacedClipsAreDeinterlacedFrameForFrame) {
    // The counting picture at 50 a second woven into 25 interlaced frames:
    // frame N holds pictures 2N and 2N+1 in its two fields.
    const std::string path = *dir_ / "interlaced.mkv";
    // "tinterlace=interleave_top" weaves two 50 fps pictures into each frame, setpts renumbers the
    // woven frames at 25 a second, and "+ilme+ildct" encodes them as interlaced.
    ASSERT_TRUE(moviefixtures::RunFFmpeg(
        {"-f", "lavfi", "-i", moviefixtures::CountingSource(320, 240, 50, 2.0), "-vf",
         "tinterlace=interleave_top,setfield=tff,setpts=N/(25*TB)", "-r", "25", "-c:v",
         "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-b:v", "4M", path}));
    // As stored, the fields comb.
    const std::string grey = *dir_ / "interlaced.gray";
    ASSERT_TRUE(moviefixtures::RunFFmpeg({"-i", path, "-vf", "select=eq(n\\,7)", "-frames:v", "1",
                                          "-f", "rawvideo", "-pix_fmt", "gray", grey}));
    const std::string raw = slurp(grey);
    ASSERT_EQ(raw.size(), 320u * 240u);
    const double stored = combing(reinterpret_cast<const uint8_t*>(raw.data()), 320, 240, 1, 0);
    // Checks that the source really combs before the decoder is judged against it.
    EXPECT_GT(stored, 8.0);

    MovieDecoder d;
    ASSERT_TRUE(d.Open(path));
    // 50 frames: the 100 pictures are woven two to a frame.
    EXPECT_EQ(d.FrameCount(), 50);
    // Out of order, so each frame is reached by a seek as well as in sequence.
    for (int64_t frame : {7, 30, 2}) {
        SCOPED_TRACE(frame);
        MovieFramePtr f = d.DecodeFrame(frame, nullptr, nullptr);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->index, frame);
        // Channel 1 of the 4-byte pixels. A quarter of the stored combing is the bar for a
        // deinterlaced picture.
        EXPECT_LT(combing(f->pixels.data(), f->width, f->height, 4, 1), stored / 4);
        // One of its own fields' pictures: nothing held back.
        VelBitmap* b = VelBitmap::CreateBitmap(f->width, f->height, kVelBitmap32);
        ASSERT_TRUE(b);
        for (int y = 0; y < f->height; ++y) {
            // Copied row by row, because the bitmap's row length comes from GetRowBytes while the
            // frame's rows are exactly width×4 bytes.
            std::memcpy(b->GetDataPtr() + static_cast<size_t>(y) * b->GetRowBytes(),
                        f->pixels.data() + static_cast<size_t>(y) * f->width * 4, f->width * 4);
        }
        const int shown = ReadFrameNumber(*b);
        // Either picture of the frame's two fields is accepted; a blend of the two would read -1.
        EXPECT_TRUE(shown == 2 * frame || shown == 2 * frame + 1) << shown;
        delete b;
    }
}

// Writes a big-endian 16- or 32-bit number, or a little-endian one, into
// the bytes at `at`.
void patch(std::string& bytes, size_t at, uint32_t value, int size, bool bigEndian) {
    for (int i = 0; i < size; ++i) {
        // Most significant byte first when big-endian. For example, 60000 in two bytes is written
        // as 0xEA then 0x60.
        const int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
        bytes[at + i] = static_cast<char>((value >> shift) & 0xFF);
    }
}

TEST_F(Movies, StillImagesDeclaringAHugeSizeAreRefusedBeforeTheyAreDecoded) {
    struct Kind {
        const char* ext;
        // Where the width and height lie, their size and order.
        std::function<size_t(const std::string&)> widthAt;
        std::function<size_t(const std::string&)> heightAt;
        int size;
        bool bigEndian;
    };
    // Scans from byte 2, past the start-of-image marker, for the first FF C0 (baseline SOF0). In
    // that segment, length and precision come first, so the height lies 5 bytes in and the width
    // 7.
    auto sof = [](const std::string& b) {
        for (size_t i = 2; i + 1 < b.size(); ++i) {
            if (static_cast<unsigned char>(b[i]) == 0xFF &&
                static_cast<unsigned char>(b[i + 1]) == 0xC0) {
                return i;
            }
        }
        return std::string::npos;
    };
    // Offsets set by each format: PNG's IHDR width and height at 16 and 20 (big-endian, 4 bytes),
    // GIF's screen size at 6 and 8 (little-endian, 2 bytes), BMP's info header at 18 and 22
    // (little-endian, 4 bytes).
    const Kind kinds[] = {
        {"png", [](const std::string&) { return size_t{16}; },
         [](const std::string&) { return size_t{20}; }, 4, true},
        {"jpg", [&](const std::string& b) { return sof(b) + 7; },
         [&](const std::string& b) { return sof(b) + 5; }, 2, true},
        {"gif", [](const std::string&) { return size_t{6}; },
         [](const std::string&) { return size_t{8}; }, 2, false},
        {"bmp", [](const std::string&) { return size_t{18}; },
         [](const std::string&) { return size_t{22}; }, 4, false},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.ext);
        const std::string made = *dir_ / (std::string("small.") + k.ext);
        // ffmpeg picks the image format from the extension.
        ASSERT_TRUE(moviefixtures::RunFFmpeg(
            {"-f", "lavfi", "-i", "color=c=gray:s=66x40", "-frames:v", "1", made}));
        std::string bytes = slurp(made);
        long long w = 0, h = 0;
        ASSERT_TRUE(WXWImageAdapter::DeclaredSize(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), w, h));
        EXPECT_EQ(w, 66);
        EXPECT_EQ(h, 40);
        // Five bytes hold no size field in any of these formats, so DeclaredSize must fail rather
        // than read past them.
        EXPECT_FALSE(WXWImageAdapter::DeclaredSize(
            reinterpret_cast<const unsigned char*>(bytes.data()), 5, w, h))
            << "a header cut short declares nothing";
        VisualSource* fine = WXWImageAdapter::Instance()->GetImage(Path(made));
        ASSERT_TRUE(fine);
        EXPECT_EQ(fine->GetBitmap()->GetWidth(), 66);
        delete fine;

        // The same file declaring 60000x50000 pixels.
        ASSERT_NE(k.widthAt(bytes), std::string::npos);
        // Only the header changes; the pixel data is still 66x40. The refusal must therefore come
        // from the declared size, before any decoding.
        patch(bytes, k.widthAt(bytes), 60000, k.size, k.bigEndian);
        patch(bytes, k.heightAt(bytes), 50000, k.size, k.bigEndian);
        const std::string huge = dir_->Write(std::string("huge.") + k.ext, bytes);
        testing::internal::CaptureStdout();
        VisualSource* refused = WXWImageAdapter::Instance()->GetImage(Path(huge));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(refused, nullptr);
        // Deleting null does nothing, so this delete costs nothing when the image was refused as
        // expected.
        delete refused;
        EXPECT_NE(log.find(huge + " refused: its picture size 60000x50000"), std::string::npos)
            << log;
    }
}

TEST_F(Movies, FileCutShortStopsAtItsLastGoodFrame) {
    const std::string avi = slurp(file("mjpeg.avi"));
    // Cut at 60% of the bytes, partway through the frames.
    const std::string cut = dir_->Write("short.avi", avi.substr(0, avi.size() * 6 / 10));
    auto p = open(cut);
    ASSERT_TRUE(p);
    p->SetLoopingMode(kLoopOnce);
    ASSERT_TRUE(p->Start());
    int last = -1;
    // At most 60 samples 0.04 s apart (2.4 s). The loop stops early when the movie is done or
    // shows nothing.
    for (int k = 0; k < 60 && !p->IsDone(); ++k) {
        const int n = frameAfter(*p, 30.0 + 0.04 * k);
        if (n < 0) {
            break;
        }
        EXPECT_GE(n, last) << "frames never go back while the file plays forward";
        last = n;
    }
    EXPECT_GT(last, 10);
    EXPECT_LT(p->FrameCount(), 50);
    // The last frame shown is the last one the player counts, so the frame count reflects what the
    // cut file can still decode.
    EXPECT_EQ(last, p->FrameCount() - 1);
    p->Stop();
}

} // namespace

namespace {

TEST(MovieFramePool, BuffersOfFramesThatWentServeTheNextFramesOfTheirSize) {
    // A pool that keeps at most 2 returned buffers.
    auto pool = std::make_shared<MovieFramePool>(2);
    std::vector<std::shared_ptr<MovieFrame>> frames;
    std::vector<const uint8_t*> buffers;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(MovieFramePool::Make(pool, 1000));
        ASSERT_EQ(frames.back()->pixels.size(), 1000u);
        buffers.push_back(frames.back()->pixels.data());
    }
    // The last holder may be another thread (the engine's).
    std::thread([&] { frames.clear(); }).join();
    EXPECT_EQ(pool->Kept(), 2u) << "no more than the pool keeps";

    auto again = MovieFramePool::Make(pool, 1000);
    // The new frame of the same size reuses one of the recorded buffers, which takes it out of the
    // pool.
    EXPECT_NE(std::find(buffers.begin(), buffers.end(), again->pixels.data()), buffers.end());
    EXPECT_EQ(pool->Kept(), 1u);
    // Another size (the output was resized): made anew, and what was kept
    // for the old size goes.
    auto resized = MovieFramePool::Make(pool, 400);
    EXPECT_EQ(resized->pixels.size(), 400u);
    EXPECT_EQ(pool->Kept(), 0u);
    // Frames outliving their pool (a decoder closed while the engine still
    // shows its last frame) free their buffers.
    pool.reset();
    again.reset();
    resized.reset();
}

} // namespace
