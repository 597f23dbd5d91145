// The blender element: when it draws at all, its keying filter and keying
// shaders, on the off-screen renderer with the real transitions.
#include <gtest/gtest.h>

#include <memory>

#include "engine/BlenderElement.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "tests/transitions/TransitionTestSupport.h"
#include "transitions/TransparencyTransitionEffect.h"

using namespace gputest;
using namespace transtest;

namespace {

// With a centre of 0.5 the table expects 255 up to x = 0.3, a fall to 0 by 0.45, 0 through 0.55, a
// rise back to 255 by 0.7, and about 127 at each edge's middle, 0.375 and 0.625.
TEST(BlenderFilter, KeyedBandSoftEdgesAndOpaqueOutside) {
    const int n = 1000;
    unsigned char values[n];
    LMBlenderElement::FillFilter(values, n, 0.5f, 0.1f, 0.15f);
    const struct {
        int i; // x = i / n
        int expected;
    } table[] = {
        {0, 255},   {200, 255}, {299, 255}, // below the falling edge
        {375, 127},                         // half way down
        {450, 0},   {500, 0},   {550, 0},   // the keyed band
        {625, 127},                         // half way up
        {701, 255}, {999, 255},             // above the rising edge
    };
    for (const auto& row : table) {
        // A tolerance of 1 lets the half-way points land on 127 or 128, since half of 255 is
        // 127.5.
        EXPECT_NEAR(values[row.i], row.expected, 1) << "x = " << row.i / (double)n;
    }
    // Each step across the falling edge, from x = 0.3 to 0.45, must be no higher than the one
    // before, so the edge has no bump between the sampled rows.
    for (int i = 300; i < 450; ++i) {
        EXPECT_LE(values[i + 1], values[i]) << "falls towards the band at " << i;
    }
}

// The test puts textures on this output pin directly, without running a frame.
struct Source : GraphElement {
    Source() { out = AddBitmapPin(PIN_OUTPUT); }
    BitmapPin* out;
};

struct Sink : GraphElement {
    Sink() { in = AddBitmapPin(PIN_INPUT); }
    BitmapPin* in;
};

class BlenderTest : public TransitionTest {
protected:
    void SetUp() override {
        TransitionTest::SetUp();
        // The keying volume needs the colour tables made before the GPU
        // resources.
        ASSERT_TRUE(GPUResourceService::Instance()->Initialize());
        ASSERT_TRUE(GPUResourceService::Instance()->CreateResources(*renderer_));
        // Runs at the level the off-screen renderer is rated at; the keying tests need level 2 or
        // more, since below it keying requests are dropped.
        UseLevel(ratedLevel_);
        ASSERT_GE(ratedLevel_, 2) << "llvmpipe rates as a full GPU";
    }
    void TearDown() override {
        // The blender, initialised with renderer_, is destroyed before the base fixture's teardown
        // runs.
        blender_.reset();
        TransitionTest::TearDown();
    }

    // A blender fed by two sources, with a sink on its output.
    LMBlenderElement& Make(BlenderDecl decl) {
        blender_.reset(new LMBlenderElement(decl));
        Pin::Connect(*blender_->GetPinInA(), *a_.out);
        Pin::Connect(*blender_->GetPinInB(), *b_.out);
        // The sink's input takes the blender's output, so sink_.in->GetTexture() is whatever the
        // blender handed on in the last frame.
        Pin::Connect(*sink_.in, *blender_->GetPinOut());
        GraphInitParams params;
        params.renderer = renderer_;
        // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that
        // returns a reference.
        EXPECT_TRUE(blender_->Init(params));
        blender_->SetTransition(transition_);
        return *blender_;
    }

    Source a_, b_;
    Sink sink_;
    // A linear curve, so expected pixels can be worked out with GetFactors(kCurveLinear, ...).
    TransparencyTransitionEffect transition_{"test", kCurveLinear};
    std::unique_ptr<LMBlenderElement> blender_;
};

TEST_F(BlenderTest, BlenderBPassesAPictureThroughWhenTheMixIsAtAnEnd) {
    GPU::BitmapTexture2D* red = Solid(ARGB(255, 255, 0, 0));
    GPU::BitmapTexture2D* blue = Solid(ARGB(255, 0, 0, 255));
    a_.out->SetTexture(red);
    b_.out->SetTexture(blue);
    LMBlenderElement& blender = Make(kBlenderB);

    // At mix 0 the A texture and at mix 1 the B texture are handed on as the same objects, with no
    // composite drawn.
    blender.SetMix(0.0f);
    blender.ProcessFrame();
    EXPECT_EQ(sink_.in->GetTexture(), red);
    blender.SetMix(1.0f);
    blender.ProcessFrame();
    EXPECT_EQ(sink_.in->GetTexture(), blue);
    EXPECT_EQ(blender.GetCompositeCount(), 0) << "nothing drawn";

    // Half way, or a copy mode at the end, needs the transition.
    blender.SetCopyMode(kCopyModeAdd);
    EXPECT_EQ(transition_.GetCopyMode(), kCopyModeAdd);
    blender.ProcessFrame();
    // The add copy mode makes mix 1 draw one composite into the shared texture: red plus blue
    // gives 255, 0, 255.
    EXPECT_EQ(blender.GetCompositeCount(), 1);
    EXPECT_EQ(sink_.in->GetTexture(), blender.GetOutputTarget());
    EXPECT_EQ(blender.GetOutputTarget(), GPUResourceService::Instance()->GetSharedTexture1());
    EXPECT_TRUE(
        PixelNear(Shown(sink_.in->GetTexture(), kW / 2, kH / 2), ARGB(255, 255, 0, 255), 2));
}

TEST_F(BlenderTest, BlenderACompositesTheBackgroundAloneWhenDeckAIsEmpty) {
    ASSERT_FALSE(Preferences::Instance()->GetCopyMaskOnA());
    const uint32_t background = ARGB(255, 200, 100, 40);
    a_.out->SetTexture(Solid(background));
    LMBlenderElement& blender = Make(kBlenderA);
    ASSERT_NE(blender.GetOutputTarget(), nullptr);
    // Blender A draws into its own target named Blender, whereas blender B drew into the service's
    // shared texture.
    EXPECT_EQ(blender.GetOutputTarget()->GetName(), "Blender");

    blender.SetMix(0.0f);
    blender.ProcessFrame();
    EXPECT_EQ(blender.GetCompositeCount(), 0) << "the background as it is";

    blender.SetMix(0.5f);
    blender.ProcessFrame();
    EXPECT_EQ(blender.GetCompositeCount(), 1);
    ASSERT_EQ(sink_.in->GetTexture(), blender.GetOutputTarget());
    float fa = 0, fb = 0;
    // The background is scaled by the linear curve's weight for A at 0.5; the empty deck adds
    // nothing, as black would.
    TransparencyTransitionEffect::GetFactors(kCurveLinear, 0.5f, fa, fb);
    RGB bg = Channels(background);
    EXPECT_TRUE(PixelNear(Shown(sink_.in->GetTexture(), kW / 2, kH / 2),
                          Opaque({bg.r * fa, bg.g * fa, bg.b * fa}), 2))
        << "the missing deck counts as black";

    // A deck picture is passed on untouched.
    GPU::BitmapTexture2D* deck = Solid(ARGB(255, 0, 255, 0));
    b_.out->SetTexture(deck);
    blender.ProcessFrame();
    // With a deck picture at mix 0.5 the deck texture itself is handed on and the composite count
    // stays 1: nothing more was drawn.
    EXPECT_EQ(sink_.in->GetTexture(), deck);
    EXPECT_EQ(blender.GetCompositeCount(), 1);
}

// Deck B keyed on luminance: its dark half is cut out and deck A shows
// through; its bright half covers A.
TEST_F(BlenderTest, LumaKeyingCutsTheDarkHalfOfTheTopPicture) {
    const uint32_t red = ARGB(255, 255, 0, 0), white = ARGB(255, 255, 255, 255);
    a_.out->SetTexture(Solid(red));
    b_.out->SetTexture(Pattern([&](int x, int) { return x < 4 ? ARGB(255, 0, 0, 0) : white; }));
    LMBlenderElement& blender = Make(kBlenderB);
    blender.SetMaskMode(kMaskLuma);
    // Centre 0 and width 0.2 put black's luminance in the keyed band and white's far outside it.
    blender.SetMaskCenter(0.0f);
    blender.SetMaskWidth(0.2f);
    ASSERT_EQ(blender.GetMaskMode(), kMaskLuma);
    blender.SetMix(1.0f);
    blender.ProcessFrame();
    // Mix 1 alone would pass B through undrawn; the luma key forces one composite.
    ASSERT_EQ(blender.GetCompositeCount(), 1) << "keying needs drawing even at the end";
    GPU::Texture2D* out = sink_.in->GetTexture();
    EXPECT_TRUE(PixelNear(Shown(out, kW / 8, kH / 2), red, 2)) << "keyed out";
    EXPECT_TRUE(PixelNear(Shown(out, kW * 7 / 8, kH / 2), white, 2)) << "kept";

    // Chrominance keying around pure red's hue keeps the white (no hue).
    blender.SetMaskMode(kMaskChroma);
    // Deck A turns blue, so a keyed pixel shows blue rather than the red being keyed.
    blender.SetMaskCenter(0.0f);
    blender.SetMaskWidth(0.1f);
    a_.out->SetTexture(Solid(ARGB(255, 0, 0, 255)));
    b_.out->SetTexture(Pattern([&](int x, int) { return x < 4 ? red : ARGB(255, 0, 255, 0); }));
    blender.ProcessFrame();
    out = sink_.in->GetTexture();
    EXPECT_TRUE(PixelNear(Shown(out, kW / 8, kH / 2), ARGB(255, 0, 0, 255), 2)) << "red keyed";
    EXPECT_TRUE(PixelNear(Shown(out, kW * 7 / 8, kH / 2), ARGB(255, 0, 255, 0), 2)) << "green kept";
}

TEST_F(BlenderTest, KeyingRequestsAreIgnoredBelowLevelTwo) {
    UseLevel(1);
    LMBlenderElement& blender = Make(kBlenderA);
    EXPECT_EQ(blender.GetGPULevel(), 1);
    blender.SetMaskMode(kMaskLuma);
    // The luma request is dropped: the mode stays none and neither the filter bitmap nor the mask
    // target is made.
    EXPECT_EQ(blender.GetMaskMode(), kMaskNone);
    EXPECT_EQ(blender.GetFilterBitmap(), nullptr);
    EXPECT_EQ(blender.GetMaskTarget(), nullptr);
}

} // namespace
