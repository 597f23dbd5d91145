// Flash movies through our SWF player: the root timeline in time in the three
// looping modes and both directions, pause and seeks, pictures drawn only
// when something changed, the "statement" text, the gate of the media
// layer's record, the handlers' order, and Flash inside a folder slideshow.
// The movies are written by the SWF writer; time stamps come from the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/TempDir.h"
#include "MovieFixtures.h"
#include "foundation/ResourcesService.h"
#include "medialayer/MediaLayer.h"
#include "model/Preferences.h"
#include "sources/FolderPlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/VelBitmap.h"
#include "sources/linux/LinuxFlashMoviePlayer.h"
#include "sources/linux/LinuxQuicktimeSystem.h"
#include "sources/linux/swf/SwfWriter.h"

using moviefixtures::ReadFrameNumber;

namespace {

// 10 frames at 10 fps make the one second that GetDuration reports, and this rate is the clock
// behind every expected frame number below.
constexpr int kW = 160, kH = 120;
constexpr float kFps = 10.0f;
constexpr int kFrames = 10; // one second

// Root frame i shows the counting picture of MovieFixtures: eight bars, bar
// k white when bit k of i is set, on black. Optionally an edit field bound
// to "statement" across the lower half, and a stop on the last frame.
std::string writeCountingFlash(const TempDir& dir, const std::string& name, bool withText,
                               bool stopAtEnd = false) {
    // Bar k is a white rectangle 20 px wide at x = 20k, covering the top 60 percent of the
    // picture. At 20 twips per pixel, 160/8 px becomes 400 twips.
    swf::Writer w(kW, kH, kFps);
    w.SetBackground(0x000000);
    uint16_t bars[8];
    for (int k = 0; k < 8; ++k) {
        swf::ShapeBuilder s;
        swf::RGBA white;
        white.r = white.g = white.b = 255;
        s.SetStyle(0, s.AddFill(swf::FillSpec::Solid(white)), 0);
        // Twips: 20 per pixel; the bars fill the upper half and a bit more.
        s.Rect(k * kW * 20.0 / 8, 0, kW * 20.0 / 8, kH * 20.0 * 0.6);
        bars[k] = w.DefineShape(s);
    }
    uint16_t field = 0;
    if (withText) {
        swf::EditTextSpec e;
        e.x = 0;
        e.y = kH * 20.0 * 0.6;
        e.width = kW * 20.0;
        e.height = kH * 20.0 * 0.4;
        // The embedded characters cover the texts these tests show: "Lumivo", runs of M, and the
        // dot.
        e.fontId = w.DefineSystemFont("DejaVu Sans", true, U"LumivoMW. ");
        e.fontHeight = kH * 20.0 * 0.3;
        e.color.r = e.color.g = e.color.b = 255;
        // Binding the field to "statement" is what gives the movie editable text here; a movie
        // without the field takes no text.
        e.variable = "statement";
        e.initialText = "Hello";
        field = w.DefineEditText(e);
    }
    swf::TimelineBuilder& root = w.Root();
    if (withText) {
        // Depth 100 keeps the field above the bars at depths 1 to 8.
        root.Place(100, field);
    }
    for (int i = 0; i < kFrames; ++i) {
        for (int k = 0; k < 8; ++k) {
            // The display list carries over from frame to frame, so a bar is placed only when its
            // bit turns on and removed when it turns off. For example, going from frame 3 to frame
            // 4 removes depths 1 and 2 and places depth 3.
            const bool on = (i >> k) & 1;
            const bool was = i > 0 && (((i - 1) >> k) & 1);
            if (on && !was) {
                root.Place(k + 1, bars[k]);
            } else if (!on && was) {
                root.Remove(k + 1);
            }
        }
        if (stopAtEnd && i == kFrames - 1) {
            root.Action(swf::Actions().Stop());
        }
        root.ShowFrame();
    }
    const std::string file = dir / name;
    std::string error;
    // A write failure shows the writer's error text, but the path is returned anyway.
    EXPECT_TRUE(w.WriteFile(file, false, &error)) << error;
    return file;
}

// A root of one frame that stops there and holds a clip of eight frames
// counting as above: the clip is the animation.
std::string writeStoppedRootWithClip(const TempDir& dir, const std::string& name) {
    // Same bars, but only three bits are used, so the clip's eight frames count 0 to 7. The root
    // has one frame holding a Stop, making the movie 0.1 s long.
    swf::Writer w(kW, kH, kFps);
    w.SetBackground(0x000000);
    uint16_t bars[8];
    for (int k = 0; k < 8; ++k) {
        swf::ShapeBuilder s;
        swf::RGBA white;
        white.r = white.g = white.b = 255;
        s.SetStyle(0, s.AddFill(swf::FillSpec::Solid(white)), 0);
        s.Rect(k * kW * 20.0 / 8, 0, kW * 20.0 / 8, kH * 20.0 * 0.6);
        bars[k] = w.DefineShape(s);
    }
    swf::TimelineBuilder clip;
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 3; ++k) {
            const bool on = (i >> k) & 1;
            const bool was = i > 0 && (((i - 1) >> k) & 1);
            if (on && !was) {
                clip.Place(k + 1, bars[k]);
            } else if (!on && was) {
                clip.Remove(k + 1);
            }
        }
        clip.ShowFrame();
    }
    // The sprite sits at depth 1 of the root; the tests below expect it to keep stepping although
    // the root is stopped.
    const uint16_t clipId = w.DefineSprite(clip);
    w.Root().Place(1, clipId);
    w.Root().Action(swf::Actions().Stop());
    w.Root().ShowFrame();
    const std::string file = dir / name;
    std::string error;
    EXPECT_TRUE(w.WriteFile(file, false, &error)) << error;
    return file;
}

// The media layer's record as FlashGate writes it, or a wrong one.
void storeFlashRecord(bool enabled) {
    using namespace media;
    // Builds an "scmh" atom holding an "xmpt" child of two codes: "flsh", then "appl" when enabled
    // or "appx" otherwise. It stores this as the "scmh" preference; only the "appl" form lets
    // Flash play below.
    QTAtomContainer c = nullptr;
    ASSERT_EQ(QTNewAtomContainer(&c), noErr);
    const int32_t codes[2] = {MakeType("flsh"), enabled ? MakeType("appl") : MakeType("appx")};
    QTAtom scmh = 0;
    QTInsertChild(c, kParentAtomIsContainer, MakeType("scmh"), 0, 1, 0, nullptr, &scmh);
    QTInsertChild(c, scmh, MakeType("xmpt"), 0, 1, sizeof codes, codes, nullptr);
    ASSERT_EQ(SetQuickTimePreference(MakeType("scmh"), c), noErr);
    QTDisposeAtomContainer(c);
}

// Lit pixels (green above 128) in the lower part of the picture, where the
// text field is.
int litTextPixels(VelBitmap& b) {
    int lit = 0;
    // Rows start at 62 percent of the height, just below the bars' 60 percent edge, so only the
    // text field counts. Green is bits 8 to 15 of each pixel word: 255 for white and 0 on black.
    for (int y = b.GetHeight() * 62 / 100; y < b.GetHeight(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(b.GetDataPtr() + y * b.GetRowBytes());
        for (int x = 0; x < b.GetWidth(); ++x) {
            lit += ((row[x] >> 8) & 0xFF) > 128;
        }
    }
    return lit;
}

// Counts notifications; the looping test uses it to count the ends a movie reports.
class CountingObserver : public Observer {
public:
    void ObserverUpdate(Observable&, ObservableData*) override { ++count; }
    int count = 0;
};

class FlashMovies : public ::testing::Test {
protected:
    static void SetUpTestSuite() { moviefixtures::BootMediaHandlers(); }

    // config_ is declared before env_, so its path exists when env_ points XDG_CONFIG_HOME at it.
    // Each test thus keeps the media layer's preferences in its own folder.
    FlashMovies() : env_("XDG_CONFIG_HOME", config_.path().c_str()) {}
    // Every test starts with Flash enabled in its own configuration.
    void SetUp() override { storeFlashRecord(true); }

    // Returns null when Init fails, so tests can ASSERT on the pointer.
    static std::unique_ptr<LinuxFlashMoviePlayer> open(const std::string& file) {
        auto p = std::make_unique<LinuxFlashMoviePlayer>(file.c_str());
        if (!p->Init()) {
            return nullptr;
        }
        return p;
    }

    // The frame the picture shows after a trigger at `time`; -1 when it
    // shows nothing.
    static int frameAfter(LinuxFlashMoviePlayer& p, double time) {
        // Waiting up to 10 s for the worker makes the bitmap read below belong to this time stamp.
        p.Trigger(time);
        // Pictures are drawn on the player's worker.
        EXPECT_TRUE(p.WaitForFrame(10000));
        VelBitmap* b = p.GetBitmap();
        // ReadFrameNumber turns the bars back into the frame index; no bitmap gives -1.
        return b ? ReadFrameNumber(*b) : -1;
    }

    TempDir config_;
    ScopedEnv env_;
    TempDir dir_;
};

// At 10 fps, forward time s shows frame floor(10s), so loop at 1.25 s gives 12 mod 10 = 2.
// Ping-pong turns at 1.0 s: 1.25 s shows 10 - 2.5, frame 7, and 2.25 s runs forward again to frame
// 2. Backward starts on 9, so 0.25 s shows 7. Double speed at 0.6 s is 1.2 movie seconds, frame 2.
TEST_F(FlashMovies, LoopingModesAndDirectionsFollowTheFramesInTime) {
    const std::string file = writeCountingFlash(dir_, "count.swf", false);
    struct Case {
        const char* what;
        LoopingMode mode;
        float speed;
        // Frame shown at each time stamp from the start (seconds), -1 for
        // nothing.
        std::vector<std::pair<double, int>> shown;
        int ends; // observers told
    } cases[] = {
        {"loop forward", kLoopLoop, 1.0f, {{0.0, 0}, {0.35, 3}, {0.95, 9}, {1.25, 2}}, 1},
        {"once forward", kLoopOnce, 1.0f, {{0.0, 0}, {0.95, 9}, {1.05, -1}, {1.5, -1}}, 1},
        {"ping-pong forward", kLoopPingPong, 1.0f, {{0.0, 0}, {0.95, 9}, {1.25, 7}, {2.25, 2}}, 2},
        {"loop backward", kLoopLoop, -1.0f, {{0.0, 9}, {0.25, 7}, {0.95, 0}, {1.25, 7}}, 1},
        {"once backward", kLoopOnce, -1.0f, {{0.0, 9}, {0.95, 0}, {1.05, -1}}, 1},
        {"ping-pong backward", kLoopPingPong, -1.0f, {{0.0, 9}, {1.25, 2}}, 1},
        {"double speed", kLoopLoop, 2.0f, {{0.0, 0}, {0.2, 4}, {0.45, 9}, {0.6, 2}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = open(file);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetType(), kVisualFlash);
        EXPECT_NEAR(p->GetDuration(), 1.0, 1e-9);
        CountingObserver ends;
        p->AddObserver(ends);
        p->SetLoopingMode(c.mode);
        p->SetSpeed(c.speed);
        ASSERT_TRUE(p->Start());
        // The time stamps are large, yet 0.0 s shows frame 0 (or 9 backward), so frames count from
        // the first trigger at t0.
        const double t0 = 1000.0;
        double last = 0.0;
        for (const auto& [at, frame] : c.shown) {
            // Triggers every 50 ms up to the time asked, as the engine would.
            for (double t = last + 0.05; t < at - 1e-9; t += 0.05) {
                double stamp = t0 + t;
                p->Trigger(stamp);
            }
            EXPECT_EQ(frameAfter(*p, t0 + at), frame) << "at " << at << " s";
            last = at;
        }
        // Ping-pong forward passes two turns by 2.25 s; every other case reports one end.
        EXPECT_EQ(ends.count, c.ends);
        p->Stop();
        p->RemoveObserver(ends);
    }
}

// Once mode counts from the first trigger at 1.0 s: 1.5 s is frame 5, 1.9 s is frame 9, and past
// 2.0 s nothing shows and IsDone holds.
TEST_F(FlashMovies, AMovieShownOnceShowsAgainWhenRestarted) {
    auto p = open(writeCountingFlash(dir_, "count.swf", false));
    ASSERT_TRUE(p);
    p->SetLoopingMode(kLoopOnce);
    ASSERT_TRUE(p->Start());
    EXPECT_EQ(frameAfter(*p, 1.0), 0);
    EXPECT_EQ(frameAfter(*p, 1.5), 5);
    EXPECT_EQ(frameAfter(*p, 1.9), 9);
    EXPECT_EQ(frameAfter(*p, 2.1), -1);
    EXPECT_TRUE(p->IsDone());
    p->Stop();
    // A restart puts frame 0 up at once, and the clock runs again from the next trigger, so 3.3 s
    // is frame 3.
    ASSERT_TRUE(p->Start());
    VelBitmap* b = p->GetBitmap();
    ASSERT_TRUE(b) << "the first picture is there as soon as it starts";
    EXPECT_EQ(ReadFrameNumber(*b), 0);
    EXPECT_EQ(frameAfter(*p, 3.0), 0);
    EXPECT_EQ(frameAfter(*p, 3.3), 3);
    p->Stop();
}

// While paused, passing time leaves frame 3 and position 0.3 s. SetPosition(0.55) shows frame 5 at
// the next trigger. Playing on, 0.2 s later at 2.1 s gives 0.75 s, frame 7.
TEST_F(FlashMovies, PauseHoldsAndSeeksLandOnTheirFrame) {
    auto p = open(writeCountingFlash(dir_, "count.swf", false));
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Start());
    EXPECT_EQ(frameAfter(*p, 1.0), 0);
    EXPECT_EQ(frameAfter(*p, 1.3), 3);
    EXPECT_EQ(p->SetPlayMode(kPlayPaused), false);
    EXPECT_EQ(p->GetPlayMode(), kPlayPaused);
    EXPECT_EQ(frameAfter(*p, 1.8), 3);
    EXPECT_NEAR(p->GetPosition(), 0.3, 1e-9);
    p->SetPosition(0.55);
    EXPECT_EQ(frameAfter(*p, 1.9), 5);
    p->SetPlayMode(kPlayPlaying);
    EXPECT_EQ(frameAfter(*p, 2.1), 7);
    p->SetPosition(5.0);
    EXPECT_DOUBLE_EQ(p->GetPosition(), 1.0) << "seeks stay within the movie";
    p->Stop();
}

// The 60 triggers, 10 ms apart from 10.01 to 10.60 s, span 0.59 s. At 10 fps that crosses five
// frame boundaries, so five pictures are drawn and five updates seen, not sixty.
TEST_F(FlashMovies, PicturesAreDrawnOnlyWhenTheFrameOrTextChanges) {
    auto p = open(writeCountingFlash(dir_, "text.swf", true));
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Start());
    ASSERT_TRUE(p->Updated()) << "the first picture waits for the engine";
    p->GetBitmap();
    const long atStart = p->Renders();
    // A 10 fps movie under a 100 fps engine: one picture per movie frame.
    int updates = 0;
    for (int i = 1; i <= 60; ++i) {
        double t = 10.0 + i * 0.01;
        p->Trigger(t);
        ASSERT_TRUE(p->WaitForFrame(10000)) << "pictures are drawn on the player's worker";
        if (p->Updated()) {
            ++updates;
            p->GetBitmap();
        }
    }
    EXPECT_EQ(p->Renders() - atStart, 5);
    EXPECT_EQ(updates, 5);
    // A text change draws once, without a frame change.
    p->SetPlayMode(kPlayPaused);
    double t = 11.0;
    p->Trigger(t);
    ASSERT_TRUE(p->WaitForFrame(10000));
    p->GetBitmap();
    const long before = p->Renders();
    ASSERT_TRUE(p->SetText("MMMM"));
    t = 11.01;
    p->Trigger(t);
    ASSERT_TRUE(p->WaitForFrame(10000));
    EXPECT_TRUE(p->Updated());
    t = 11.02;
    p->Trigger(t);
    ASSERT_TRUE(p->WaitForFrame(10000));
    EXPECT_EQ(p->Renders(), before + 1);
    p->Stop();
}

// Text is measured by lit pixels: a dot must light under a quarter of what "Lumivo" lights, and
// five wide M's more than it.
TEST_F(FlashMovies, TheStatementTextShowsInThePicture) {
    auto p = open(writeCountingFlash(dir_, "text.swf", true));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->HasEditableText());
    ASSERT_TRUE(p->Start());
    double t = 1.0;
    p->Trigger(t);
    ASSERT_TRUE(p->WaitForFrame(10000));
    ASSERT_TRUE(p->GetBitmap());
    const int lumivo = litTextPixels(*p->GetBitmap());
    EXPECT_GT(lumivo, 50) << "the movie starts showing \"Lumivo\"";

    ASSERT_TRUE(p->SetText("."));
    t = 1.01;
    p->Trigger(t);
    ASSERT_TRUE(p->WaitForFrame(10000));
    const int dot = litTextPixels(*p->GetBitmap());
    ASSERT_TRUE(p->SetText("MMMMM"));
    t = 1.02;
    p->Trigger(t);
    ASSERT_TRUE(p->WaitForFrame(10000));
    const int wide = litTextPixels(*p->GetBitmap());
    EXPECT_LT(dot, lumivo / 4);
    EXPECT_GT(wide, lumivo);
    // The text outlives a restart, which clears the movie's variables.
    p->Stop();
    ASSERT_TRUE(p->Start());
    EXPECT_EQ(litTextPixels(*p->GetBitmap()), wide);
    p->Stop();
}

TEST_F(FlashMovies, AMovieWithoutStatementTakesNoText) {
    auto p = open(writeCountingFlash(dir_, "count.swf", false));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->HasEditableText());
    EXPECT_FALSE(p->SetText("Lumivo"));
}

// Each case points XDG_CONFIG_HOME at a new empty folder, so the record the fixture stored is not
// seen. Only the case's own record decides, and a refusal must print its reason on stdout.
TEST_F(FlashMovies, FlashPlaysOnlyWhenTheMediaLayerRecordEnablesIt) {
    const std::string file = writeCountingFlash(dir_, "count.swf", false);
    struct Case {
        const char* what;
        std::function<void()> record;
        bool plays;
    } cases[] = {
        {"no record", [] {}, false},
        {"wrong record", [] { storeFlashRecord(false); }, false},
        {"FlashGate's record", [] { storeFlashRecord(true); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir config;
        ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
        c.record();
        testing::internal::CaptureStdout();
        // A null source means no handler took the file; the captured output holds the reason.
        std::unique_ptr<VisualSource> s(VisualSourceService::Instance()->GetSource(Path(file)));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(s != nullptr, c.plays);
        if (s) {
            EXPECT_EQ(s->GetType(), kVisualFlash);
        } else {
            EXPECT_NE(log.find("Flash playback is not enabled"), std::string::npos) << log;
        }
    }
}

// The Flash loader sits after the movie and GIF loaders and before the folder player.
TEST_F(FlashMovies, HandlersComeInTheirFixedOrder) {
    std::vector<std::string> names;
    IteratorPtr<Device> it(VisualSourceService::Instance()->GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        names.push_back(it->CurrentItem()->GetName());
    }
    const std::vector<std::string> expected = {"JPEG Loader",  "BMP Loader",
                                               "PNG Loader",   "QT Movie Loader",
                                               "GIF Loader",   "W32 Flash Movie Loader",
                                               "Folder Player"};
    EXPECT_EQ(names, expected);
}

// The folder holds a Flash movie and a red 64x48 PNG written by ffmpeg; the Flash movie is the
// first source.
TEST_F(FlashMovies, AFolderPlaysAFlashMovieToItsEndThenTheNextFile) {
    PreferenceParams prefs = Preferences::Instance()->GetParams();
    prefs.slideShowTime = 1;
    Preferences::Instance()->SetParams(prefs);
    const std::string folder = dir_ / "show";
    std::filesystem::create_directories(folder);
    writeCountingFlash(dir_, "show/a.swf", true);
    ASSERT_TRUE(moviefixtures::RunFFmpeg(
        {"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", folder + "/b.png"}));
    std::unique_ptr<VisualSource> s(VisualSourceService::Instance()->GetSource(Path(folder)));
    auto* show = dynamic_cast<FolderPlayer*>(s.get());
    ASSERT_TRUE(show);
    ASSERT_TRUE(show->Start());
    double t = 5.0;
    show->Trigger(t);
    ASSERT_TRUE(show->GetCurrentSource());
    EXPECT_EQ(show->GetCurrentSource()->GetType(), kVisualFlash);
    // One second of Flash, then the picture.
    double switched = -1;
    // Triggers every 50 ms for at most 2 s and notes when the current source turns still. The
    // movie's one second plus one 50 ms step gives the expected 1.05 s.
    for (int i = 1; i <= 40 && switched < 0; ++i) {
        t = 5.0 + i * 0.05;
        show->Trigger(t);
        show->WaitForFrame(10000);
        if (show->IsStill()) {
            switched = t - 5.0;
        }
    }
    EXPECT_NEAR(switched, 1.05, 0.06);
    show->Stop();
}

// Runs over every .swf in the built texts folder; each must have a statement field.
TEST_F(FlashMovies, EveryShippedTextAnimationShowsTheCellsText) {
    const std::string texts = std::string(LUMIVO_TEST_BIN_DIR) + "/texts";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(texts)) {
        if (entry.path().extension() != ".swf") {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        ++seen;
        auto p = open(entry.path().string());
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->HasEditableText());
        ASSERT_TRUE(p->Start());
        // Into the animation, where the text is on show.
        p->SetPlayMode(kPlayPaused);
        p->SetPosition(p->GetDuration() / 2);
        double t = 1.0;
        p->Trigger(t);
        ASSERT_TRUE(p->WaitForFrame(10000));
        VelBitmap* b = p->GetBitmap();
        ASSERT_TRUE(b);
        // b is read again after the new text, so its bytes are copied first; the two copies must
        // differ.
        const std::vector<uint8_t> lumivo(b->GetDataPtr(),
                                          b->GetDataPtr() + b->GetRowBytes() * b->GetHeight());
        ASSERT_TRUE(p->SetText("Another text"));
        t = 1.04;
        p->Trigger(t);
        ASSERT_TRUE(p->WaitForFrame(10000));
        const std::vector<uint8_t> other(b->GetDataPtr(),
                                         b->GetDataPtr() + b->GetRowBytes() * b->GetHeight());
        EXPECT_NE(lumivo, other) << "the text changes the picture";
        p->Stop();
    }
    // With no movies found the loop would check nothing, so at least one is required.
    EXPECT_GT(seen, 0) << "no text animation in " << texts;
}

} // namespace

// A root of one frame at 10 fps lasts 0.1 s. Sampling 10 ms after each 0.1 s boundary keeps clear
// of the edge, and after i root frames the clip shows i mod 8: 12 passes give frame 4.
TEST_F(FlashMovies, ClipsOfAStoppedRootOfOneFramePlayOnThroughTheLoop) {
    auto p = open(writeStoppedRootWithClip(dir_, "clip.swf"));
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->GetDuration(), 0.1, 1e-9);
    const LoopingMode modes[] = {kLoopLoop, kLoopPingPong};
    for (LoopingMode mode : modes) {
        SCOPED_TRACE(mode);
        p->SetLoopingMode(mode);
        ASSERT_TRUE(p->Start());
        // The root's single frame passes ten times a second; the clip
        // steps once each time, wrapping after its eighth frame.
        const double t0 = 20.0;
        EXPECT_EQ(frameAfter(*p, t0), 0);
        std::vector<int> seen;
        for (int i = 1; i <= 12; ++i) {
            const double t = t0 + i * 0.1 + 0.01;
            const int frame = frameAfter(*p, t);
            seen.push_back(frame);
            // Only loop mode checks each frame; for ping-pong the test checks only that all eight
            // frames appear.
            if (mode == kLoopLoop) {
                EXPECT_EQ(frame, i % 8) << "after " << i << " root frames";
            }
        }
        // Sorting and dropping duplicates leaves the distinct frames; twelve samples must cover
        // all eight.
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        EXPECT_EQ(seen.size(), 8u) << "every frame of the clip comes round";
        p->Stop();
    }
}

// 75 triggers 10 ms apart, from 50.01 to 50.75, fire without waiting. At 50.76, 0.75 s after the
// first, seven root frames have passed: the clip is at 7 mod 8 = 7 and the counting movie at frame
// 7. At most one picture per step, seven in all, may be drawn.
TEST_F(FlashMovies, TriggersThatOutrunTheDrawingLoseNoStep) {
    // The engine asks for a frame at every trigger and never waits; the
    // worker draws only the newest state but steps through every frame, so
    // the picture is the one of the time.
    auto p = open(writeStoppedRootWithClip(dir_, "clip.swf"));
    ASSERT_TRUE(p);
    auto count = open(writeCountingFlash(dir_, "count.swf", false));
    ASSERT_TRUE(count);
    ASSERT_TRUE(p->Start());
    ASSERT_TRUE(count->Start());
    const long before = p->Renders();
    for (int i = 1; i <= 75; ++i) {
        double t = 50.0 + i * 0.01;
        p->Trigger(t);
        count->Trigger(t);
    }
    EXPECT_EQ(frameAfter(*p, 50.76), 7 % 8) << "the clip stepped at each of the seven root frames";
    EXPECT_EQ(frameAfter(*count, 50.76), 7);
    // ShownFrame must agree with the frame the picture itself shows.
    EXPECT_EQ(count->ShownFrame(), 7);
    EXPECT_LE(p->Renders() - before, 7) << "no picture is drawn twice";
    p->Stop();
    count->Stop();
}
