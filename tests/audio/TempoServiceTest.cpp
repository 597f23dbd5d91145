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

TEST_F(TempoServiceTest, TapTempo) {
    struct Step {
        bool press;
        double t;
        float tempo;    // the tempo afterwards
        bool detection; // the detection is the source afterwards
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"two taps half a second apart",
         {{true, 10.0, 240, true}, {false, 10.1, 240, true}, {true, 10.5, 120, false}}},
        {"three taps, the last interval counts",
         {{true, 1.0, 240, true}, {true, 2.0, 60, false}, {true, 2.4, 150, false}}},
        {"a tap more than 5 s later changes nothing but is remembered",
         {{true, 1.0, 240, true},
          {true, 1.5, 120, false},
          {true, 7.0, 120, false},
          {true, 8.0, 60, false}}},
        {"holding more than 3 s hands back to the detection",
         {{true, 1.0, 240, true},
          {true, 1.6, 100, false},
          {false, 1.7, 100, false},
          {true, 2.0, 150, false},
          {false, 5.5, 240, true}}},
        {"a short hold keeps the tapped tempo",
         {{true, 1.0, 240, true}, {true, 1.75, 80, false}, {false, 4.0, 80, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempoService::Reset();
        service_ = TempoService::Instance();
        BeatDetection detection; // no input: reports its initial 240
        service_->SetSource(detection);
        TapTempo tap(*service_);
        tap.SetDetection(&detection);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.t);
            if (s.press) {
                tap.Press(s.t);
            } else {
                tap.Release(s.t);
            }
            EXPECT_NEAR(service_->GetTempo(), s.tempo, 1e-3);
            EXPECT_EQ(service_->GetSource() == &detection, s.detection);
        }
        service_->ClearSource();
    }
}

} // namespace
