// Folder slideshows: files in folder order, stills timed by the slideshow
// time, movies to their end, wrap-around told to observers, the edge cases of
// stills, and folders that cannot play. Time stamps are given by the test,
// so nothing sleeps but the movie decoder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../support/TempDir.h"
#include "MovieFixtures.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "model/Preferences.h"
#include "sources/FolderPlayer.h"
#include "sources/QTMoviePlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/VelBitmap.h"
#include "sources/linux/LinuxQuicktimeSystem.h"

using moviefixtures::ReadFrameNumber;
using moviefixtures::RunFFmpeg;

namespace {

// Counts the user log lines that name a text, while it lives.
class LogCounter : public Trace {
public:
    LogCounter() : previous_(Trace::instance_) { Trace::Install(this); }
    ~LogCounter() override { Trace::Install(previous_); }
    void AddDebugBuffer(char*) override {}
    // Files are opened on the folder player's worker, which logs there.
    void AddUserLogBuffer(char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(text);
    }
    int Count(const std::string& part) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string& line : lines_) {
            n += line.find(part) != std::string::npos;
        }
        return n;
    }

private:
    Trace* previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class CountingObserver : public Observer {
public:
    void ObserverUpdate(Observable&, ObservableData*) override { ++count; }
    int count = 0;
};

// The colour a still shows in its middle: "red", "blue", "other", or "none"
// without a picture (the PNGs come through YUV, so values are near, not
// exact).
std::string middleColour(VisualSource& s) {
    VelBitmap* b = s.GetBitmap();
    if (!b || !b->GetDataPtr()) {
        return "none";
    }
    const auto* row = reinterpret_cast<const uint32_t*>(b->GetDataPtr() +
                                                        (b->GetHeight() / 2) * b->GetRowBytes());
    const uint32_t p = row[b->GetWidth() / 2];
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, bl = p & 0xFF;
    if (r > 200 && g < 60 && bl < 60) {
        return "red";
    }
    if (bl > 200 && r < 60 && g < 60) {
        return "blue";
    }
    return "other";
}

bool makeStill(const std::string& file, const char* colour) {
    return RunFFmpeg({"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=64x48",
                      "-frames:v", "1", file});
}

class FolderPlayers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { moviefixtures::BootMediaHandlers(); }

    void SetUp() override { setSlideShowTime(1); }

    static void setSlideShowTime(int seconds) {
        PreferenceParams p = Preferences::Instance()->GetParams();
        p.slideShowTime = seconds;
        Preferences::Instance()->SetParams(p);
    }

    // A folder of a red still, a one-second counting movie and a blue still,
    // in that listing order.
    static std::string mixedFolder(const TempDir& dir) {
        const std::string folder = dir / "show";
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(makeStill(folder + "/a.png", "red"));
        EXPECT_TRUE(moviefixtures::MakeCountingMovie(folder + "/b.avi", {"-c:v", "mjpeg"}, 25, 1.0,
                                                     160, 120));
        EXPECT_TRUE(makeStill(folder + "/c.png", "blue"));
        return folder;
    }

    static std::unique_ptr<FolderPlayer> open(const std::string& folder) {
        VisualSource* s = VisualSourceService::Instance()->GetSource(Path(folder.c_str()));
        auto* player = dynamic_cast<FolderPlayer*>(s);
        EXPECT_TRUE(s == nullptr || player != nullptr) << "a folder gives a folder player";
        return std::unique_ptr<FolderPlayer>(player);
    }

    static std::string currentName(FolderPlayer& p) {
        VisualSource* s = p.GetCurrentSource();
        return s ? std::filesystem::path(s->GetPath().GetPath()).filename().string() : "";
    }

    // Triggers every 40 ms from `t` until the current file is `name`, at most
    // `limit` seconds; the time of the switch, or a negative number.
    static double triggerUntil(FolderPlayer& p, double& t, const std::string& name, double limit) {
        const double end = t + limit;
        while (t < end) {
            t += 0.04;
            p.Trigger(t);
            if (currentName(p) == name) {
                return t;
            }
            p.WaitForFrame(10000);
        }
        return -1;
    }
};

TEST_F(FolderPlayers, PlayInFolderOrderTimingStillsAndWrapAroundWithOneNotification) {
    TempDir dir;
    auto player = open(mixedFolder(dir));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->GetType(), kVisualMovie);
    CountingObserver wraps;
    player->AddObserver(wraps);

    ASSERT_TRUE(player->Start());
    double t = 100.0;
    player->Trigger(t);
    EXPECT_EQ(currentName(*player), "a.png");
    EXPECT_TRUE(player->IsStill());
    EXPECT_TRUE(player->Updated()) << "the engine fetches a new file's first picture";
    // Both decks may show the folder: the second to ask in the frame must
    // also take the new file's texture, or it keeps the released one.
    EXPECT_TRUE(player->Updated());
    EXPECT_EQ(middleColour(*player), "red");
    t = 100.5;
    player->Trigger(t);
    EXPECT_EQ(currentName(*player), "a.png");
    EXPECT_FALSE(player->Updated()) << "a file is news for the frame it came in only";

    // The still stays for more than the slideshow time, switching at the
    // first trigger after it.
    t = 101.0;
    player->Trigger(t);
    EXPECT_EQ(currentName(*player), "a.png") << "exactly the slideshow time is not past it";
    // The next file is opened in the background meanwhile.
    ASSERT_TRUE(player->WaitForFrame(10000));
    t = 101.01;
    player->Trigger(t);
    ASSERT_EQ(currentName(*player), "b.avi");
    EXPECT_FALSE(player->IsStill());
    EXPECT_TRUE(player->Updated());
    EXPECT_TRUE(player->Updated());
    ASSERT_TRUE(player->WaitForFrame(10000));
    EXPECT_EQ(ReadFrameNumber(*player->GetBitmap()), 0) << "the movie starts at its beginning";
    EXPECT_NEAR(player->GetDuration(), 1.0, 0.05);

    // The movie plays to its end (one second), then the blue still follows.
    const double movieStart = t;
    const double blueAt = triggerUntil(*player, t, "c.png", 3.0);
    ASSERT_GT(blueAt, 0) << "the movie's end switches to the next file";
    EXPECT_NEAR(blueAt - movieStart, 1.0, 0.1);
    EXPECT_EQ(middleColour(*player), "blue");
    EXPECT_EQ(wraps.count, 0) << "observers hear only of the wrap-around";

    // After the last file the folder starts again with the first.
    const double redAt = triggerUntil(*player, t, "a.png", 3.0);
    ASSERT_GT(redAt, 0);
    EXPECT_NEAR(redAt - blueAt, 1.0, 0.05);
    EXPECT_EQ(middleColour(*player), "red");
    EXPECT_EQ(wraps.count, 1);

    player->Stop();
    player->RemoveObserver(wraps);
    player->Close();
}

TEST_F(FolderPlayers, SpeedSetOnAStillIsHandedToTheNextMovie) {
    TempDir dir;
    auto player = open(mixedFolder(dir));
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->Start());
    double t = 10.0;
    player->Trigger(t);
    player->SetSpeed(2.0f);
    EXPECT_FLOAT_EQ(player->GetSpeed(), 2.0f);
    const double movieAt = triggerUntil(*player, t, "b.avi", 2.0);
    ASSERT_GT(movieAt, 0);
    auto* movie = dynamic_cast<MoviePlayer*>(player->GetCurrentSource());
    ASSERT_TRUE(movie);
    EXPECT_FLOAT_EQ(movie->GetSpeed(), 2.0f);
    const double blueAt = triggerUntil(*player, t, "c.png", 2.0);
    ASSERT_GT(blueAt, 0);
    EXPECT_NEAR(blueAt - movieAt, 0.5, 0.1) << "a one-second movie at speed 2";
    player->Stop();
}

TEST_F(FolderPlayers, StillsTakeNoPlayModeButReportTheirTime) {
    setSlideShowTime(3);
    TempDir dir;
    auto player = open(mixedFolder(dir));
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->Start());
    double t = 50.0;
    player->Trigger(t);
    ASSERT_TRUE(player->IsStill());
    EXPECT_FALSE(player->SetPlayMode(kPlayPaused));
    EXPECT_TRUE(player->Pause(true));
    // Paused slides hold (tested on their own below); played on here.
    EXPECT_FALSE(player->SetPlayMode(kPlayPlaying));
    EXPECT_TRUE(player->Pause(false));
    EXPECT_DOUBLE_EQ(player->GetDuration(), 3.0);
    EXPECT_DOUBLE_EQ(player->GetPosition(), 0.0);
    t = 51.5;
    player->Trigger(t);
    EXPECT_DOUBLE_EQ(player->GetPosition(), 1.5);
    player->SetPosition(0.2);
    EXPECT_DOUBLE_EQ(player->GetPosition(), 1.5) << "a still cannot be moved";
    t = 53.0;
    player->Trigger(t);
    EXPECT_EQ(currentName(*player), "a.png");
    EXPECT_DOUBLE_EQ(player->GetPosition(), 3.0);
    ASSERT_TRUE(player->WaitForFrame(10000));
    t = 53.04;
    player->Trigger(t);
    EXPECT_EQ(currentName(*player), "b.avi");
    player->Stop();
}

TEST_F(FolderPlayers, FoldersWithNothingToPlayFailInitAndSayWhich) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> fill;
    };
    const Case cases[] = {
        {"empty", [](const std::string&) {}},
        {"unreadable",
         [](const std::string& f) {
             std::ofstream(f + "/broken.png") << "not a picture";
             std::ofstream(f + "/broken.avi") << "not a movie either";
             std::ofstream(f + "/notes.txt") << "text";
         }},
        {"only_itself",
         [](const std::string& f) {
             std::filesystem::create_directory_symlink(f, f + "/again.dir");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string folder = dir / c.name;
        std::filesystem::create_directories(folder);
        c.fill(folder);
        testing::internal::CaptureStdout();
        auto player = open(folder);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(player);
        EXPECT_NE(log.find("Cannot play folder " + folder), std::string::npos) << log;
    }
}

TEST_F(FolderPlayers, AFolderHoldingALinkToItselfPlaysItsOwnFiles) {
    TempDir dir;
    const std::string folder = dir / "loop";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(makeStill(folder + "/a.png", "red"));
    std::filesystem::create_directory_symlink(folder, folder + "/b.dir");
    ASSERT_TRUE(makeStill(folder + "/c.png", "blue"));
    auto player = open(folder);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->Start());
    double t = 1.0;
    player->Trigger(t);
    EXPECT_EQ(currentName(*player), "a.png");
    // The link would open the folder inside itself: it is passed over.
    EXPECT_GT(triggerUntil(*player, t, "c.png", 2.0), 0);
    EXPECT_GT(triggerUntil(*player, t, "a.png", 2.0), 0);
    player->Stop();
}

TEST_F(FolderPlayers, TheFileOnShowKeepsPlayingWhenNoOtherCanBeMade) {
    TempDir dir;
    const std::string folder = dir / "single";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(makeStill(folder + "/a.png", "red"));
    auto player = open(folder);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->Start());
    double t = 1.0;
    player->Trigger(t);
    VisualSource* shown = player->GetCurrentSource();
    ASSERT_TRUE(shown);
    // The file goes away while it is on show: the advance finds nothing and
    // returns instead of searching for ever.
    std::filesystem::remove(folder + "/a.png");
    t = 2.5;
    player->Trigger(t);
    EXPECT_EQ(player->GetCurrentSource(), shown);
    EXPECT_EQ(middleColour(*player), "red");
    // Shown for 5 s with a slideshow time of 1 s: its position stops at 1.
    t = 6.0;
    player->Trigger(t);
    EXPECT_EQ(player->GetCurrentSource(), shown);
    EXPECT_DOUBLE_EQ(player->GetPosition(), 1.0);
    player->Stop();
}

TEST_F(FolderPlayers, AFileNoHandlerTakesIsTriedOnceAndAFailedAdvanceWaitsASlide) {
    TempDir dir;
    const std::string folder = dir / "mixed";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(makeStill(folder + "/a.png", "red"));
    std::ofstream(folder + "/b.txt") << "not a picture";
    LogCounter log;
    auto player = open(folder);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->Start());
    // Several passes over the folder at one frame every 20 ms.
    for (double t = 1.0; t < 6.0; t += 0.02) {
        double now = t;
        player->Trigger(now);
        player->WaitForFrame(10000);
    }
    EXPECT_EQ(middleColour(*player), "red");
    EXPECT_EQ(log.Count("b.txt"), 1) << "the file nothing plays is looked at once";

    // The only picture goes away: the searches for a next file come a slide
    // apart, not at every frame.
    std::filesystem::remove(folder + "/a.png");
    const int before = log.Count("a.png");
    for (double t = 6.0; t < 9.0; t += 0.02) {
        double now = t;
        player->Trigger(now);
        player->WaitForFrame(10000);
    }
    EXPECT_EQ(middleColour(*player), "red");
    EXPECT_LE(log.Count("a.png") - before, 4);
    player->Stop();
}

} // namespace

namespace {

TEST_F(FolderPlayers, APauseHoldsTheSlideOnShow) {
    TempDir dir;
    const std::string folder = dir / "pause";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(makeStill(folder + "/a.png", "red"));
    ASSERT_TRUE(makeStill(folder + "/b.png", "blue"));
    const struct {
        const char* what;
        std::function<void(FolderPlayer&, bool)> pause;
    } ways[] = {
        {"the engine's play mode",
         [](FolderPlayer& p, bool on) { p.SetPlayMode(on ? kPlayPaused : kPlayPlaying); }},
        {"Pause", [](FolderPlayer& p, bool on) { p.Pause(on); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        auto player = open(folder);
        ASSERT_TRUE(player);
        ASSERT_TRUE(player->Start());
        double t = 10.0;
        player->Trigger(t);
        t = 10.4;
        player->Trigger(t);
        way.pause(*player, true);
        for (t = 10.5; t < 14.0; t += 0.5) {
            player->Trigger(t);
            ASSERT_TRUE(player->WaitForFrame(10000));
        }
        EXPECT_EQ(currentName(*player), "a.png") << "held for three slides' time";
        EXPECT_NEAR(player->GetPosition(), 0.4, 1e-9);
        way.pause(*player, false);
        t = 13.8;
        player->Trigger(t);
        EXPECT_NEAR(player->GetPosition(), 0.7, 1e-9) << "the slide goes on where it was held";
        t = 14.15;
        player->Trigger(t);
        EXPECT_EQ(currentName(*player), "b.png") << "its time is up";
        EXPECT_EQ(middleColour(*player), "blue");
        player->Stop();
    }
}

TEST_F(FolderPlayers, TheMoviesOfASlideshowPlayAtTheFoldersVolume) {
    TempDir dir;
    // Volumes are taken only where movie sound is on; these clips have none
    // to open.
    QuicktimeService::Instance()->SetPlaySound(true);
    auto player = open(mixedFolder(dir));
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->Start());
    double t = 10.0;
    player->Trigger(t);
    ASSERT_TRUE(player->IsStill());
    // Set on a still, by the window's tick: the next movie starts with it.
    player->SetVolume(0.25f);
    ASSERT_GT(triggerUntil(*player, t, "b.avi", 3.0), 0);
    auto* movie = dynamic_cast<QTMoviePlayer*>(player->GetCurrentSource());
    ASSERT_TRUE(movie);
    EXPECT_FLOAT_EQ(movie->GetVolume(), 0.25f);
    // Set while it plays: it follows.
    player->SetVolume(-0.75f);
    EXPECT_FLOAT_EQ(movie->GetVolume(), 0.75f);
    player->Stop();
    QuicktimeService::Instance()->SetPlaySound(false);
}

TEST_F(FolderPlayers, TheNextFileIsOpenedWithoutHoldingUpTheEngine) {
    TempDir dir;
    const std::string folder = dir / "slow";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(makeStill(folder + "/a.png", "red"));
    // A picture that opens only when the test says: reading a pipe blocks
    // until its other end is opened.
    const std::string pipe = folder + "/b.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(makeStill(folder + "/c.png", "blue"));
    auto player = open(folder);
    ASSERT_TRUE(player);
    // Opening the writing end lets a reader's open return, and closing it
    // gives the reader an empty, broken picture; done until the worker has
    // finished, however often it opens the file (also when a check fails).
    struct Release {
        FolderPlayer* player;
        std::string path;
        void operator()() {
            for (int i = 0; i < 2000 && !player->WaitForFrame(5); ++i) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
        ~Release() { (*this)(); }
    } release{player.get(), pipe};
    ASSERT_TRUE(player->Start());
    for (double t = 1.0; t < 4.0; t += 0.02) {
        double now = t;
        player->Trigger(now);
    }
    EXPECT_EQ(currentName(*player), "a.png") << "the slide stays while the next file opens";
    EXPECT_EQ(middleColour(*player), "red");
    EXPECT_TRUE(player->IsNextPending());
    EXPECT_FALSE(player->WaitForFrame(50)) << "the next file is not there yet";
    release();
    ASSERT_TRUE(player->WaitForFrame(10000));
    double t = 4.0;
    player->Trigger(t);
    EXPECT_EQ(currentName(*player), "c.png") << "the broken picture is passed over";
    EXPECT_EQ(middleColour(*player), "blue");
    player->Stop();
}

} // namespace
