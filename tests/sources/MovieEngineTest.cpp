// A real movie on a deck's source element: the speed control plays it
// backwards, and scratching pauses it and moves it with the jog wheel.
#include <gtest/gtest.h>

#include <memory>

#include "MovieFixtures.h"
#include "engine/SourceElement.h"
#include "model/Preferences.h"
#include "sources/QTMoviePlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/VelBitmap.h"
#include "sources/linux/LinuxQuicktimeSystem.h"
#include "tests/engine/ElementTestSupport.h"

using namespace elemtest;

namespace {

class MovieOnDeck : public ::testing::Test {
protected:
    void SetUp() override {
        LinuxQuicktimeSystem::Boot();
        QuicktimeService::Instance()->SetPlaySound(false);
        Preferences::Instance()->SetParams(PreferenceParams()); // sensitivities 0
        file_ = moviefixtures::CachedCountingMovie("mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "3"});
        ASSERT_FALSE(file_.empty());
        speed_ = &room_.Add(ControlCodes::kSpeedA, 0.75f); // speed 1
        jog_ = &room_.Add(ControlCodes::kJogA, 0.5f);
        scratch_ = &room_.Add(ControlCodes::kScratchA, 0.0f);
        EngineControls::InstallControlRoom(&room_);
        movie_ = std::make_unique<QTMoviePlayer>(file_.c_str());
        ASSERT_TRUE(movie_->Init());
        deck_ = std::make_unique<LMSourceElement>(kSourceA);
        GraphInitParams params;
        ASSERT_TRUE(deck_->Init(params));
        double t = 0.0;
        ASSERT_TRUE(deck_->Start(t));
    }
    void TearDown() override {
        if (deck_) {
            deck_->SetSource(nullptr);
        }
        deck_.reset();
        movie_.reset();
        EngineControls::InstallControlRoom(nullptr);
    }

    // One engine frame at time t, then the frame the movie shows once it is
    // decoded.
    int Frame(double t) {
        deck_->BeforeFrame(t);
        deck_->ProcessFrame();
        movie_->WaitForFrame(10000);
        VelBitmap* b = movie_->GetBitmap();
        return b ? moviefixtures::ReadFrameNumber(*b) : -1;
    }

    FakeControlRoom room_;
    Variable* speed_ = nullptr;
    Variable* jog_ = nullptr;
    Variable* scratch_ = nullptr;
    std::string file_;
    std::unique_ptr<QTMoviePlayer> movie_;
    std::unique_ptr<LMSourceElement> deck_;
};

TEST_F(MovieOnDeck, SpeedControlPlaysBackwardsFromTheEnd) {
    speed_->SetFloat(0.25f); // speed -1
    deck_->SetSource(movie_.get());
    EXPECT_FLOAT_EQ(movie_->GetSpeed(), -1.0f);
    // Started backwards: from the end, then down frame by frame.
    movie_->Stop();
    movie_->Start();
    EXPECT_EQ(Frame(1.0), 49);
    EXPECT_EQ(Frame(1.02 + 0.04 * 5), 44);
    int shown = -1;
    for (int k = 6; k <= 30; ++k) {
        shown = Frame(1.02 + 0.04 * k);
    }
    EXPECT_EQ(shown, 19);
}

TEST_F(MovieOnDeck, ScratchingPausesAndTheJogMovesThePicture) {
    deck_->SetSource(movie_.get());
    EXPECT_EQ(Frame(1.0), 0);
    scratch_->SetFloat(1.0f);
    jog_->SetFloat(0.6f); // +0.1 turn: half a second forward
    // The frame's trigger still plays 0.02 s; then the scratch pauses the
    // movie and moves it to 0.52 s.
    Frame(1.02);
    EXPECT_EQ(movie_->GetPlayMode(), kPlayPaused);
    EXPECT_EQ(Frame(1.04), 13);
    EXPECT_EQ(Frame(1.3), 13) << "paused while scratching";
    jog_->SetFloat(0.4f); // -0.2 turn: a second back, wrapping past the start to 1.52 s
    Frame(1.32);
    EXPECT_EQ(Frame(1.34), 38);
    scratch_->SetFloat(0.0f);
    Frame(1.36);
    EXPECT_EQ(movie_->GetPlayMode(), kPlayPlaying);
    EXPECT_EQ(Frame(1.36 + 0.2), 43);
}

} // namespace
