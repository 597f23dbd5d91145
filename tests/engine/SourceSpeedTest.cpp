// The source element's speed control: manual speed with the jog wheel's
// nudges, the tempo-synchronised speed, scratching, and what it leaves alone.
// A fake clock stands in where the element reads the time itself.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "engine/SourceElement.h"
#include "model/Preferences.h"
#include "tests/engine/ElementTestSupport.h"

using namespace elemtest;

namespace {

double fakeNow = 0.0;
double FakeClock() {
    return fakeNow;
}

class SourceSpeed : public ::testing::Test {
protected:
    void SetUp() override {
        fakeNow = 0.0;
        LMSourceElement::SetClock(&FakeClock);
        EngineControls::InstallControlRoom(&room_);
    }
    void TearDown() override {
        EngineControls::InstallControlRoom(nullptr);
        EngineControls::InstallTempoService(nullptr);
        LMSourceElement::SetClock(nullptr);
        Preferences::Instance()->SetParams(PreferenceParams());
    }

    // Deck A's element, started at time 0, built after the test's variables.
    std::unique_ptr<LMSourceElement> Deck(SourceDecl decl = kSourceA) {
        auto e = std::make_unique<LMSourceElement>(decl);
        GraphInitParams params;
        EXPECT_TRUE(e->Init(params));
        double t = 0.0;
        EXPECT_TRUE(e->Start(t));
        return e;
    }
    static void Frame(LMSourceElement& e, double t) {
        e.BeforeFrame(t);
        e.ProcessFrame();
    }
    // The visual set and one frame run, then what it was told forgotten.
    static void Play(LMSourceElement& e, FakeMovie& movie, double t) {
        e.SetSource(&movie);
        Frame(e, t);
        movie.Forget();
    }
    static void SetSensitivities(int scratch, int slide) {
        PreferenceParams p;
        p.scratchSensitivity = scratch;
        p.slideSensitivity = slide;
        Preferences::Instance()->SetParams(p);
    }

    FakeControlRoom room_;
};

TEST(SynchronisedSpeed, StretchesToWholeQuarterBeatsAndStepsByTheControl) {
    const struct {
        double duration;
        float tempo;
        float s;
        double expected;
    } table[] = {
        // 4 s at 120 bpm is 32 quarter beats: r = 1.
        {4.0, 120, 0.75f, 1.0},
        {4.1, 120, 0.75f, 32.8 / 32},
        {4.1, 100, 0.75f, (4.1 / 0.15) / 27},
        // Shorter than a quarter beat: counted as one.
        {0.05, 120, 0.75f, 1.0},
        // Below 0.5 the clip plays backwards.
        {4.0, 120, 0.25f, -1.0},
        {4.1, 120, 0.25f, -32.8 / 32},
        // The control's steps g = |s - 0.5| * 32.
        {4.0, 120, 0.5f, 0.25},
        {4.0, 120, 0.5f + 1.5f / 32, 0.2857142857},
        {4.0, 120, 0.5f + 2.5f / 32, 1.0 / 3},
        {4.0, 120, 0.5f + 3.5f / 32, 0.4},
        {4.0, 120, 0.5f + 4.5f / 32, 0.5},
        {4.0, 120, 0.5f + 5.5f / 32, 2.0 / 3},
        {4.0, 120, 0.5f + 6.5f / 32, 1.0},
        {4.0, 120, 0.5f + 7.5f / 32, 2.0},
        {4.0, 120, 0.5f + 8.5f / 32, 1.0},
        {4.0, 120, 0.5f + 9.5f / 32, 2.0},
        {4.0, 120, 0.5f + 10.5f / 32, 4.0},
        {4.0, 120, 1.0f, 256.0},
        {4.0, 120, 0.0f, -256.0},
    };
    for (const auto& row : table) {
        EXPECT_NEAR(LMSourceElement::SynchronisedSpeed(row.duration, row.tempo, row.s),
                    row.expected, 1e-5)
            << row.duration << " s at " << row.tempo << " bpm, control " << row.s;
    }
}

TEST_F(SourceSpeed, ManualSpeedIsSentOnlyWhenItChanges) {
    Variable& speed = room_.Add(ControlCodes::kSpeedA, 0.75f);
    auto deck = Deck();
    FakeMovie movie;
    deck->SetSource(&movie);
    ASSERT_FALSE(movie.speeds.empty());
    EXPECT_FLOAT_EQ(movie.speeds.back(), 1.0f) << "sent when the visual starts";
    Frame(*deck, 0.04);
    movie.Forget();

    const struct {
        float control;
        std::optional<float> sent;
    } table[] = {
        {0.75f, std::nullopt}, {0.5f, 0.0f}, {0.25f, -1.0f},       {0.25f, std::nullopt},
        {1.0f, 2.0f},          {0.6f, 0.4f}, {0.6f, std::nullopt}, {0.0f, -2.0f},
    };
    double t = 0.04;
    for (const auto& row : table) {
        speed.SetFloat(row.control);
        t += 0.04;
        Frame(*deck, t);
        if (row.sent) {
            ASSERT_EQ(movie.speeds.size(), 1u) << "control " << row.control;
            EXPECT_NEAR(movie.speeds[0], *row.sent, 1e-6) << "control " << row.control;
        } else {
            EXPECT_TRUE(movie.speeds.empty()) << "control " << row.control;
        }
        EXPECT_EQ(movie.playModes, std::vector<int>{kPlayPlaying});
        movie.Forget();
    }
}

TEST_F(SourceSpeed, ARestartSendsTheSameSpeedAgain) {
    room_.Add(ControlCodes::kSpeedA, 0.75f);
    auto deck = Deck();
    FakeMovie movie;
    Play(*deck, movie, 0.04);
    Frame(*deck, 0.08);
    EXPECT_TRUE(movie.speeds.empty());
    deck->Stop();
    double t = 0.1;
    deck->Start(t);
    Frame(*deck, 0.12);
    EXPECT_EQ(movie.speeds, std::vector<float>{1.0f});
}

TEST_F(SourceSpeed, JogNudgesAreFilteredHeldAndScaledBySlideSensitivity) {
    Variable& jog = room_.Add(ControlCodes::kJogA, 0.0f);
    room_.Add(ControlCodes::kSpeedA, 0.75f);
    auto deck = Deck();
    FakeMovie movie;
    Play(*deck, movie, 0.0);

    const struct {
        double t;
        float jog;
        std::optional<float> sent;
    } table[] = {
        // Steps below 0.02 a frame are no nudge.
        {0.04, 0.01f, std::nullopt},
        {0.08, 0.02f, std::nullopt},
        {0.12, 0.035f, std::nullopt},
        // 0.1 becomes 0.07 and is held at once: 1 + 0.07 * 50.
        {0.16, 0.135f, 4.5f},
        // The filter decays by 0.3 a frame; held while it moves by 0.02 or
        // less and less than 0.1 s passed.
        {0.20, 0.135f, 1.0f + 0.021f * 50},
        {0.24, 0.135f, std::nullopt},
        {0.28, 0.135f, std::nullopt},
        {0.32, 0.135f, 1.0f + 0.000567f * 50},
        // A nudge backwards slows the clip.
        {0.36, 0.035f, 1.0f - 0.0698299f * 50},
    };
    for (const auto& row : table) {
        jog.SetFloat(row.jog);
        Frame(*deck, row.t);
        if (row.sent) {
            ASSERT_EQ(movie.speeds.size(), 1u) << "at " << row.t;
            EXPECT_NEAR(movie.speeds[0], *row.sent, 1e-3) << "at " << row.t;
        } else {
            EXPECT_TRUE(movie.speeds.empty()) << "at " << row.t;
        }
        movie.Forget();
    }

    // Full slide sensitivity doubles a nudge.
    SetSensitivities(0, 100);
    auto other = Deck();
    FakeMovie second;
    jog.SetFloat(0.0f);
    double t = 0.0;
    other->Start(t);
    Play(*other, second, 0.0);
    jog.SetFloat(0.1f);
    Frame(*other, 0.04);
    ASSERT_EQ(second.speeds.size(), 1u);
    EXPECT_NEAR(second.speeds[0], 1.0f + 0.07f * 2 * 50, 1e-3);
}

TEST_F(SourceSpeed, ANudgeFadesOutAfterAVisualIsSetBetweenFrames) {
    // The frames count from the graph's start, the clock from the
    // application's: a visual set between frames must not leave the last
    // nudge held until the graph's time catches up with the clock.
    Variable& jog = room_.Add(ControlCodes::kJogA, 0.0f);
    room_.Add(ControlCodes::kSpeedA, 0.75f);
    auto deck = Deck();
    FakeMovie first, second;
    Play(*deck, first, 0.0);
    jog.SetFloat(0.1f);
    Frame(*deck, 0.04);
    Frame(*deck, 0.08);
    fakeNow = 1000.0;
    deck->SetSource(&second);
    ASSERT_FALSE(second.speeds.empty());
    EXPECT_GT(second.speeds.back(), 1.2f) << "the nudge is still running";
    double t = 0.08;
    for (int i = 0; i < 20; ++i) {
        t += 0.04;
        Frame(*deck, t);
    }
    EXPECT_NEAR(second.speeds.back(), 1.0f, 0.01f);
}

TEST_F(SourceSpeed, SynchronisedSpeedFollowsTheTempo) {
    FakeChannel& synchro = room_.Map("SYNCHRO_A", 1.0f);
    Variable& speed = room_.Add(ControlCodes::kSpeedA, 0.75f);
    FakeTempo tempo(100);
    auto deck = Deck();
    FakeMovie movie(kVisualFlash, 4.1);

    // No tempo service yet: a tempo service's starting tempo, 120.
    Play(*deck, movie, 0.0);
    deck->Stop();
    double t = 0.02;
    deck->Start(t);
    Frame(*deck, 0.04);
    ASSERT_EQ(movie.speeds.size(), 1u);
    EXPECT_NEAR(movie.speeds[0], 32.8 / 32, 1e-5);
    movie.Forget();

    EngineControls::InstallTempoService(&tempo);
    Frame(*deck, 0.08);
    ASSERT_EQ(movie.speeds.size(), 1u);
    EXPECT_NEAR(movie.speeds[0], (4.1 / 0.15) / 27, 1e-5);
    movie.Forget();

    speed.SetFloat(0.25f);
    Frame(*deck, 0.12);
    ASSERT_EQ(movie.speeds.size(), 1u);
    EXPECT_NEAR(movie.speeds[0], -(4.1 / 0.15) / 27, 1e-5);
    movie.Forget();

    // Synchro at 0.5 is off: the manual speed, -1 at 0.25.
    synchro.value = 0.5f;
    Frame(*deck, 0.16);
    EXPECT_EQ(movie.speeds, std::vector<float>{-1.0f});
}

TEST_F(SourceSpeed, ScratchingMovesThePositionAndWrapsAroundTheClip) {
    Variable& scratch = room_.Add(ControlCodes::kScratchA, 1.0f);
    Variable& jog = room_.Add(ControlCodes::kJogA, 0.0f);
    room_.Add(ControlCodes::kSpeedA, 0.75f);
    auto deck = Deck();
    FakeMovie movie(kVisualMovie, 10.0);
    movie.position = 9.0;
    deck->SetSource(&movie);
    EXPECT_EQ(movie.playModes, std::vector<int>{kPlayPaused});
    EXPECT_EQ(movie.positions, std::vector<double>{9.0}) << "starts from where the clip is";
    movie.Forget();

    const struct {
        float jog;
        int scratchSensitivity;
        double position;
    } table[] = {
        {0.2f, 0, 0.0},   // 9 + 1 reaches the end: back to the beginning
        {0.3f, 0, 0.5},   // 5 s a unit of the wheel
        {0.1f, 0, 9.5},   // before the beginning: from the end
        {5.1f, 0, 4.5},   // 25 s forward on a 10 s clip: round more than once
        {5.2f, 100, 5.5}, // full sensitivity doubles the travel
        {-4.8f, 100, 5.5},
    };
    double t = 0.0;
    for (const auto& row : table) {
        SetSensitivities(row.scratchSensitivity, 0);
        jog.SetFloat(row.jog);
        t += 0.04;
        Frame(*deck, t);
        ASSERT_EQ(movie.positions.size(), 1u) << "jog " << row.jog;
        EXPECT_NEAR(movie.positions[0], row.position, 1e-4) << "jog " << row.jog;
        EXPECT_EQ(movie.playModes, std::vector<int>{kPlayPaused});
        EXPECT_TRUE(movie.speeds.empty());
        movie.Forget();
    }

    // Leaving scratch mode plays again from wherever the scratch left it.
    scratch.SetFloat(0.0f);
    Frame(*deck, t + 0.04);
    EXPECT_EQ(movie.playModes, std::vector<int>{kPlayPlaying});
    EXPECT_TRUE(movie.positions.empty());
    EXPECT_EQ(deck->GetScratchPosition(), -1.0);
    movie.Forget();
    scratch.SetFloat(1.0f);
    movie.position = 2.0;
    Frame(*deck, t + 0.08);
    EXPECT_EQ(movie.positions, std::vector<double>{2.0}) << "a new scratch starts at the clip";
}

TEST_F(SourceSpeed, ScratchWithoutAJogOnlyPauses) {
    room_.Add(ControlCodes::kScratchA, 1.0f);
    auto deck = Deck();
    FakeMovie movie;
    Play(*deck, movie, 0.0);
    Frame(*deck, 0.04);
    EXPECT_EQ(movie.playModes, std::vector<int>{kPlayPaused});
    EXPECT_TRUE(movie.positions.empty());
}

TEST_F(SourceSpeed, ControlsAreLeftAloneWhereTheyDoNotApply) {
    room_.Add(ControlCodes::kSpeedA, 1.0f);
    room_.Add(ControlCodes::kJogA, 0.0f);
    room_.Add(ControlCodes::kScratchA, 1.0f);
    room_.Add(ControlCodes::kSpeedB, 1.0f);
    room_.Map("SYNCHRO_A", 1.0f);

    // A still image ignores speed, jog and scratch.
    auto deck = Deck();
    FakeMovie still(kVisualStill);
    deck->SetSource(&still);
    Frame(*deck, 0.04);
    EXPECT_TRUE(still.playModes.empty());
    EXPECT_TRUE(still.speeds.empty());
    EXPECT_TRUE(still.positions.empty());

    // So does a live camera.
    FakeMovie live(kVisualLive);
    deck->SetSource(&live);
    Frame(*deck, 0.08);
    EXPECT_TRUE(live.playModes.empty());

    // The background has no controls: it plays, at its own speed.
    auto background = Deck(kSourceBackground);
    FakeMovie movie;
    background->SetSource(&movie);
    Frame(*background, 0.04);
    EXPECT_EQ(movie.playModes, (std::vector<int>{kPlayPlaying, kPlayPlaying}));
    EXPECT_TRUE(movie.speeds.empty());
    EXPECT_TRUE(movie.positions.empty());
    background->SetSource(nullptr);

    // Deck B reads its own controls, not deck A's synchro or scratch.
    auto deckB = Deck(kSourceB);
    FakeMovie onB;
    deckB->SetSource(&onB);
    EXPECT_EQ(onB.speeds, std::vector<float>{2.0f});
    EXPECT_EQ(onB.playModes, std::vector<int>{kPlayPlaying});
    deckB->SetSource(nullptr);
    deck->SetSource(nullptr);
}

TEST_F(SourceSpeed, WithoutAControlRoomAClipPlaysAtItsOwnSpeed) {
    EngineControls::InstallControlRoom(nullptr);
    auto deck = Deck();
    FakeMovie movie;
    deck->SetSource(&movie);
    Frame(*deck, 0.04);
    Frame(*deck, 0.08);
    EXPECT_TRUE(movie.speeds.empty());
    EXPECT_TRUE(movie.positions.empty());
    EXPECT_EQ(movie.playModes.size(), 3u);
    EXPECT_EQ(movie.triggers, 2);
    deck->SetSource(nullptr);
}

TEST_F(SourceSpeed, VisualsAreStartedAndStoppedAsTheyAreSwapped) {
    auto deck = Deck();
    FakeMovie first, second;
    deck->SetSource(&first);
    EXPECT_EQ(first.GetUseCount(), 1);
    deck->SetSource(&first);
    EXPECT_EQ(first.GetUseCount(), 1) << "the same visual again changes nothing";
    deck->SetSource(&second);
    EXPECT_EQ(first.GetUseCount(), 0);
    EXPECT_EQ(second.GetUseCount(), 1);
    EXPECT_EQ(deck->GetSource(), &second);

    // One that throws while starting is dropped.
    FakeMovie broken;
    broken.throwOnStart = true;
    deck->SetSource(&broken);
    EXPECT_EQ(deck->GetSource(), nullptr);
    EXPECT_EQ(second.GetUseCount(), 0);
    Frame(*deck, 0.04);
    EXPECT_EQ(deck->GetPin()->GetTexture(), nullptr);
}

} // namespace
