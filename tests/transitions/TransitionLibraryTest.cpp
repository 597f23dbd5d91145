// The transition library: which transitions a GPU gets, lookup, defaults and
// the engine's init and close.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/RenderGraph.h"
#include "gpu/services/GPUServices.h"
#include "tests/transitions/TransitionTestSupport.h"
#include "transitions/MaskTransitionEffect.h"
#include "transitions/TransitionLibrary.h"
#include "transitions/TransparencyTransitionEffect.h"

using namespace transtest;

namespace {

// Fixture for the transition library tests; it builds on TransitionTest, so each test starts with
// the GPU level service rated, the transition resources loaded at that level and an off-screen
// target ready to draw into.
class Library : public TransitionTest {
protected:
    void TearDown() override {
        // The library is closed and reset only when one exists. Both steps run before the base
        // TearDown, so the transitions give up what the graph init gave them before TransitionTest
        // unloads the shared transition resources and puts the rated level back.
        if (TransitionLibrary::Exists()) {
            TransitionLibrary::Instance()->OnGraphClose();
            TransitionLibrary::Reset();
        }
        TransitionTest::TearDown();
    }

    // Collects the library's transition names in the order its iterator yields them, so a test can
    // compare the whole order in one expectation.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        IteratorPtr<TransitionEffect> it(TransitionLibrary::Instance()->GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            names.push_back(it->CurrentItem()->GetName());
        }
        return names;
    }
};

// At the rated level, which must be 2 or more, all seven built-in transitions are added in this
// order. At level 1 the two exponential transparencies are left out, because they need level 2
// (see the defaults test), and the other five keep their order: all.begin() + 2 starts the
// expected list at "Linear Transparency".
TEST_F(Library, BuiltInTransitionsInTheirOrderForTheGpuLevel) {
    const std::vector<std::string> all = {
        "Exponential Transparency", "Smooth Exponential Transparency",
        "Linear Transparency",      "Circular Mask",
        "Rectangular Mask",         "Smooth Circular Mask",
        "Smooth Rectangular Mask"};
    // Below level 2 the full list could not be expected, so the test stops here rather than report
    // a wrong order.
    ASSERT_GE(ratedLevel_, 2);
    TransitionLibrary::Instance()->AddBuiltInTransitions();
    EXPECT_EQ(Names(), all);

    // Reset empties the library, so the second AddBuiltInTransitions starts from nothing; the base
    // TearDown puts the rated level back afterwards.
    TransitionLibrary::Reset();
    GPULevelService::Instance()->SetLevel(1);
    TransitionLibrary::Instance()->AddBuiltInTransitions();
    EXPECT_EQ(Names(), std::vector<std::string>(all.begin() + 2, all.end()));
}

// Every built-in transition starts with no copy mode and with additive blending of source times
// one and destination times zero. The transparencies differ only in their curve and the masks only
// in their shape, and a mask's last mix starts at zero.
TEST_F(Library, DefaultsOfTheBuiltInTransitions) {
    TransitionLibrary* library = TransitionLibrary::Instance();
    library->AddBuiltInTransitions();
    const struct {
        const char* name;
        int level;
        int curve; // -1: a mask
        int mask;
    } cases[] = {
        {"Exponential Transparency", 2, kCurveExponential, -1},
        {"Smooth Exponential Transparency", 2, kCurveSmoothExponential, -1},
        {"Linear Transparency", 0, kCurveLinear, -1},
        {"Circular Mask", 0, -1, kMaskCircle},
        {"Rectangular Mask", 0, -1, kMaskRectangle},
        {"Smooth Circular Mask", 0, -1, kMaskSmoothCircle},
        {"Smooth Rectangular Mask", 0, -1, kMaskSmoothRectangle},
    };
    for (const auto& c : cases) {
        TransitionEffect* t = library->FindByName(c.name);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(t->GetLevel(), c.level) << c.name;
        EXPECT_EQ(t->GetCopyMode(), kCopyModeNone) << c.name;
        EXPECT_EQ(t->GetBlending().function, GPU::kBlendAdd) << c.name;
        EXPECT_EQ(t->GetBlending().srcFactor, GPU::kSrcOne) << c.name;
        EXPECT_EQ(t->GetBlending().dstFactor, GPU::kDstZero) << c.name;
        // A curve of 0 or more takes the transparency branch. The dynamic_cast also checks that
        // the transition's class matches its row in the table, so a mask row that names a
        // transparency fails here.
        if (c.curve >= 0) {
            auto* transparency = dynamic_cast<TransparencyTransitionEffect*>(t);
            ASSERT_NE(transparency, nullptr) << c.name;
            EXPECT_EQ(transparency->GetCurve(), c.curve) << c.name;
        } else {
            auto* mask = dynamic_cast<MaskTransitionEffect*>(t);
            ASSERT_NE(mask, nullptr) << c.name;
            EXPECT_EQ(mask->GetType(), c.mask) << c.name;
            EXPECT_EQ(mask->GetLastMix(), 0.0f) << c.name;
        }
    }
    // The pixel shader profile is one static default that all transitions share, not a setting of
    // each one.
    EXPECT_EQ(TransitionEffect::defaultPixelShaderProfile_, "CG_PROFILE_ARBFP1");
}

// Add accepts a second transition whose name is already taken. FindByName then returns the one
// added first, and it matches only the whole name with the same case: "fade" and the prefix "Fad"
// find nothing, and a null name returns null.
TEST_F(Library, LookupIsByExactNameAndFindsTheFirst) {
    TransitionLibrary* library = TransitionLibrary::Instance();
    auto* first = new TransparencyTransitionEffect("Fade", kCurveLinear);
    auto* second = new TransparencyTransitionEffect("Fade", kCurveExponential);
    ASSERT_TRUE(library->Add(*first));
    ASSERT_TRUE(library->Add(*second));
    EXPECT_EQ(library->FindByName("Fade"), first);
    EXPECT_EQ(library->FindByName("fade"), nullptr);
    EXPECT_EQ(library->FindByName("Fad"), nullptr);
    EXPECT_EQ(library->FindByName(nullptr), nullptr);
}

// A transition that asks for level 2 while the GPU is set to level 1 is refused: Add returns false
// and nothing is stored, so neither the count nor a lookup sees it.
TEST_F(Library, ATransitionAboveTheGpuLevelIsRefused) {
    GPULevelService::Instance()->SetLevel(1);
    TransparencyTransitionEffect demanding("Exponential Transparency", kCurveExponential, 2);
    EXPECT_FALSE(TransitionLibrary::Instance()->Add(demanding));
    EXPECT_EQ(TransitionLibrary::Instance()->GetCount(), 0);
    EXPECT_EQ(TransitionLibrary::Instance()->FindByName("Exponential Transparency"), nullptr);
}

TEST_F(Library, GraphInitPreparesEveryTransitionAndCloseReleasesThem) {
    TransitionLibrary* library = TransitionLibrary::Instance();
    library->AddBuiltInTransitions();
    // The fixture's SetUp has already loaded the shared resources through UseLevel; unloading them
    // here means OnGraphInit must load them itself for the checks below to pass.
    TransitionEffect::UnloadResources();
    GraphInitParams params;
    params.renderer = renderer_;
    ASSERT_TRUE(library->OnGraphInit(params));

    // The static_cast relies on "Circular Mask" being a MaskTransitionEffect, which the defaults
    // test checks with dynamic_cast.
    auto* circle = static_cast<MaskTransitionEffect*>(library->FindByName("Circular Mask"));
    ASSERT_NE(circle->GetMaskBitmap(), nullptr);
    EXPECT_EQ(circle->GetMaskBitmap()->GetType(), kVelBitmap8);
    EXPECT_EQ(circle->GetMaskBitmap()->GetWidth(), 256);
    TransitionEffect* exponential = library->FindByName("Exponential Transparency");
    // The shader program is checked with the copy mode set to maximum. The mode goes back to none
    // before the draws, and is set to maximum again just before the close.
    exponential->SetCopyMode(kCopyModeMaximum);
    EXPECT_NE(exponential->GetShaderProgram(), nullptr);

    // Every transition draws after the init: B at its weight for mix 1.
    exponential->SetCopyMode(kCopyModeNone);
    GPU::Texture2D* a = Solid(gputest::ARGB(255, 255, 0, 0));
    GPU::Texture2D* b = Solid(gputest::ARGB(255, 0, 0, 255));
    IteratorPtr<TransitionEffect> it(library->GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        TransitionEffect* t = it->CurrentItem();
        // Red A and blue B are drawn at mix 1.0 over the whole target, so the centre pixel should
        // show only B's share.
        EXPECT_TRUE(t->ProcessFrame(*renderer_, target_.get(), a, b, 1.0f, GPU::Vector2DF(0, 0),
                                    GPU::Vector2DF(1, 1)));
        // 1 - e^-5 and 1 - e^-3 of B for the exponential curves.
        unsigned blue = t->GetName() == "Exponential Transparency"          ? 253
                        : t->GetName() == "Smooth Exponential Transparency" ? 242
                                                                            : 255;
        // A tolerance of 1 per channel absorbs rounding: 255 × (1 − e^-5) ≈ 253.3 gives 253, and
        // 255 × (1 − e^-3) ≈ 242.3 gives 242.
        EXPECT_TRUE(gputest::PixelNear(TargetAt(kW / 2, kH / 2), gputest::ARGB(255, 0, 0, blue), 1))
            << t->GetName();
    }

    exponential->SetCopyMode(kCopyModeMaximum);
    // The close drops the mask bitmap and the shader program that the init made, but it leaves the
    // copy mode set before it alone.
    library->OnGraphClose();
    EXPECT_EQ(circle->GetMaskBitmap(), nullptr);
    EXPECT_EQ(exponential->GetShaderProgram(), nullptr);
    EXPECT_EQ(exponential->GetCopyMode(), kCopyModeMaximum) << "kept for the next engine run";
}

// The params are left as constructed, with no renderer set, and OnGraphInit reports failure
// instead of preparing anything.
TEST_F(Library, InitWithoutARendererFails) {
    GraphInitParams params;
    EXPECT_FALSE(TransitionLibrary::Instance()->OnGraphInit(params));
}

} // namespace
