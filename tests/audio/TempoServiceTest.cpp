#include <gtest/gtest.h>

#include "audio/TempoService.h"

namespace {

class FixedTempo : public TempoSource {
public:
    float GetTempo() override { return 97.0f; }
    bool IsBeatTime() override { return true; }
    void Trigger() override { ++triggers; }
    int triggers = 0;
};

class TempoServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TempoService::Reset();
        service_ = TempoService::Instance();
    }
    void TearDown() override { TempoService::Reset(); }
    TempoService* service_ = nullptr;
};

TEST_F(TempoServiceTest, InternalClockBeatsEveryPeriod) {
    EXPECT_FLOAT_EQ(service_->GetTempo(), 120.0f);
    // Ticks every 10 ms for 2.9 s at 120 beats per minute.
    std::vector<double> beats;
    for (int i = 1; i <= 290; ++i) {
        const double t = i * 0.01;
        service_->RunClock(t);
        if (service_->IsBeatTime()) {
            beats.push_back(t);
        }
    }
    ASSERT_EQ(beats.size(), 5u);
    for (size_t i = 0; i < beats.size(); ++i) {
        EXPECT_NEAR(beats[i], 0.5 * (i + 1), 0.011) << i;
    }

    // After a pause, one beat, and the last beat on the latest whole period.
    service_->RunClock(10.26);
    EXPECT_TRUE(service_->IsBeatTime());
    EXPECT_DOUBLE_EQ(service_->GetLastBeat(), 10.0);
    service_->RunClock(10.27);
    EXPECT_FALSE(service_->IsBeatTime());
}

TEST_F(TempoServiceTest, SourceTakesOver) {
    FixedTempo source;
    service_->SetSource(source);
    EXPECT_FLOAT_EQ(service_->GetTempo(), 97.0f);
    EXPECT_TRUE(service_->IsBeatTime());
    service_->Trigger();
    EXPECT_EQ(source.triggers, 1);
    EXPECT_FLOAT_EQ(EngineControls::GetTempo(), EngineControls::kDefaultTempo);
    EngineControls::InstallTempoService(service_);
    EXPECT_FLOAT_EQ(EngineControls::GetTempo(), 97.0f);
    EngineControls::InstallTempoService(nullptr);
    service_->ClearSource();
    EXPECT_FLOAT_EQ(service_->GetTempo(), 120.0f);
}

TEST_F(TempoServiceTest, BeatAndBarPhaseFollowTheClockAndResync) {
    // The internal clock at 120: beats at 0.5 s, 1.0 s ...
    service_->RunClock(0.51);
    ASSERT_TRUE(service_->IsBeatTime());
    struct {
        double t;
        float beat, bar;
    } cases[] = {
        {0.5, 0.0f, 0.0f},  {0.625, 0.25f, 0.0625f}, {0.75, 0.5f, 0.125f},
        {1.0, 0.0f, 0.25f}, {2.25, 0.5f, 0.875f},    {2.5, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(service_->GetBeatPhase(c.t), c.beat, 1e-4);
        EXPECT_NEAR(service_->GetBarPhase(c.t), c.bar, 1e-4);
    }
    // Resync in the middle of the second beat of a bar: the next beat, at
    // 1.5 s, starts the bar.
    service_->Resync(1.2);
    EXPECT_NEAR(service_->GetBarPhase(1.5), 0.0f, 1e-4);
    EXPECT_NEAR(service_->GetBarPhase(1.75), 0.125f, 1e-4);
    EXPECT_NEAR(service_->GetBarPhase(1.4), 0.95f, 1e-4);

    // A source without a beat clock gives phase 0; its tempo is shown.
    FixedTempo source;
    service_->SetSource(source);
    EXPECT_EQ(service_->GetBeatPhase(3.3), 0.0f);
    EXPECT_FLOAT_EQ(service_->GetBpm(), 97.0f);
    service_->ClearSource();
}

} // namespace
