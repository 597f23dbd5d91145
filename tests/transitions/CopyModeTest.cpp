// The shared drawing step: the six copy modes at both drawing paths (copy
// shaders from GPU level 2, fixed-function blending below), and the
// transparency curves that weight it.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

#include "foundation/Path.h"
#include "tests/support/TempDir.h"
#include "tests/transitions/TransitionTestSupport.h"
#include "transitions/TransparencyTransitionEffect.h"

using namespace gputest;
using namespace transtest;

namespace {

class CopyModes : public TransitionTest {
protected:
    // The picture a transition drew at the centre, alpha left out where the
    // fixed-function path does not keep it.
    uint32_t Draw(TransitionEffect& t, GPU::Texture2D* a, GPU::Texture2D* b, float mix) {
        // The rectangle (0,0)-(1,1) covers the whole target. Because the test pictures are solid,
        // the centre pixel stands for all of it.
        EXPECT_TRUE(t.ProcessFrame(*renderer_, target_.get(), a, b, mix, GPU::Vector2DF(0, 0),
                                   GPU::Vector2DF(1, 1)));
        return TargetAt(kW / 2, kH / 2);
    }
};

// B combined with A by a mode, per channel, in 0..1.
float Combine(BlenderCopyMode mode, float a, float b) {
    // Reference formulas per channel: add clamps at 1 and subtract at 0. For example, add of 0.8
    // and 0.5 gives 1.0, and subtract gives 0.3.
    switch (mode) {
    case kCopyModeNone:
        return b;
    case kCopyModeAdd:
        return std::min(1.0f, a + b);
    case kCopyModeMultiply:
        return a * b;
    case kCopyModeSubtract:
        return std::max(0.0f, a - b);
    case kCopyModeMinimum:
        return std::min(a, b);
    case kCopyModeMaximum:
        return std::max(a, b);
    }
    // This is reached only for values outside the six modes.
    return -1;
}

// A weighted by fA plus the mode's blend weighted by fB.
uint32_t Expected(BlenderCopyMode mode, uint32_t a, uint32_t b, float fA, float fB) {
    // With mode none, fA = 0.75 and fB = 0.25, this gives the plain cross-fade 0.75·A + 0.25·B.
    RGB ca = Channels(a), cb = Channels(b);
    return Opaque({ca.r * fA + Combine(mode, ca.r, cb.r) * fB,
                   ca.g * fA + Combine(mode, ca.g, cb.g) * fB,
                   ca.b * fA + Combine(mode, ca.b, cb.b) * fB});
}

const char* ModeName(int m) {
    // m has to be in 0..5.
    static const char* names[] = {"none", "add", "multiply", "subtract", "minimum", "maximum"};
    return names[m];
}

TEST_F(CopyModes, EveryModeMatchesItsFormulaOnBothDrawingPaths) {
    const struct {
        uint32_t a, b;
    } pairs[] = {
        {ARGB(255, 200, 100, 50), ARGB(255, 100, 150, 250)},
        {ARGB(255, 30, 220, 128), ARGB(255, 60, 20, 128)},
    };
    // Mix 1 leaves only the mode's blend (fA = 0), while 0.25 and 0.6 check the weighting between
    // the two.
    const float mixes[] = {1.0f, 0.25f, 0.6f};
    // The rated level takes the copy-shader path and level 1 the fixed-function one, so each mode
    // is checked on both.
    for (int level : {ratedLevel_, 1}) {
        UseLevel(level);
        TransparencyTransitionEffect linear("linear", kCurveLinear);
        for (const auto& p : pairs) {
            GPU::Texture2D* a = Solid(p.a);
            GPU::Texture2D* b = Solid(p.b);
            for (int m = 0; m < kCopyModeCount; ++m) {
                linear.SetCopyMode(static_cast<BlenderCopyMode>(m));
                for (float x : mixes) {
                    // The linear curve weights A by 1 - x and B by x. For example, with add at mix
                    // 0.25, the red of the first pair is 0.784·0.75 + min(1, 0.784 + 0.392)·0.25 ≈
                    // 0.838, about 214 of 255.
                    uint32_t want = Expected(static_cast<BlenderCopyMode>(m), p.a, p.b, 1 - x, x);
                    // The fixed-function path stores the blend at 8 bits
                    // before weighting it, and does not keep alpha.
                    uint32_t got = Draw(linear, a, b, x);
                    // Forcing alpha to 255 compares colour only. The fixed-function path gets 2
                    // levels of slack for its 8-bit intermediate, and the shader path gets 1.
                    EXPECT_TRUE(PixelNear(got | 0xFF000000u, want, level < 2 ? 2 : 1))
                        << "level " << level << " mode " << ModeName(m) << " mix " << x << " A "
                        << std::hex << p.a << " B " << p.b;
                }
            }
        }
    }
}

TEST_F(CopyModes, SubtractTakesBFromA) {
    GPU::Texture2D* a = Solid(ARGB(255, 200, 40, 0));
    GPU::Texture2D* b = Solid(ARGB(255, 50, 90, 0));
    for (int level : {ratedLevel_, 1}) {
        UseLevel(level);
        TransparencyTransitionEffect linear("linear", kCurveLinear);
        linear.SetCopyMode(kCopyModeSubtract);
        // 200 - 50 = 150, and 40 - 90 clamps to 0. The reverse order, B minus A, would give (0,
        // 50, 0) instead.
        EXPECT_TRUE(PixelNear(Draw(linear, a, b, 1.0f) | 0xFF000000u, ARGB(255, 150, 0, 0)))
            << "level " << level;
    }
}

TEST_F(CopyModes, AMissingPictureIsDrawnAsBlack) {
    const uint32_t colour = ARGB(255, 40, 200, 120);
    GPU::Texture2D* picture = Solid(colour);
    for (int level : {ratedLevel_, 1}) {
        UseLevel(level);
        TransparencyTransitionEffect linear("linear", kCurveLinear);
        linear.SetCopyMode(kCopyModeAdd);
        // At mix 1, fA is 0 and add of A and black is A itself, so the colour comes back
        // unchanged.
        EXPECT_TRUE(PixelNear(Draw(linear, picture, nullptr, 1.0f) | 0xFF000000u, colour))
            << "level " << level << ": A + black";
        // With black as A at mix 0.5, the result is 0·0.5 + min(1, 0 + B)·0.5 = half of B: (20,
        // 100, 60).
        EXPECT_TRUE(
            PixelNear(Draw(linear, nullptr, picture, 0.5f) | 0xFF000000u, ARGB(255, 20, 100, 60)))
            << "level " << level << ": half of black + B";
        linear.SetCopyMode(kCopyModeNone);
        // Mode none returns B itself, and a missing B is black, so black replaces A at mix 1.
        EXPECT_TRUE(
            PixelNear(Draw(linear, picture, nullptr, 1.0f) | 0xFF000000u, ARGB(255, 0, 0, 0)))
            << "level " << level << ": black replaces A";
    }
}

TEST_F(CopyModes, AModeOutsideTheSixChangesNothing) {
    TransparencyTransitionEffect linear("linear", kCurveLinear);
    linear.SetCopyMode(kCopyModeMultiply);
    // The values 6 and -1 fall outside 0..5, and both have to leave the multiply set just before.
    linear.SetCopyMode(static_cast<BlenderCopyMode>(6));
    linear.SetCopyMode(static_cast<BlenderCopyMode>(-1));
    EXPECT_EQ(linear.GetCopyMode(), kCopyModeMultiply);
    // On the fixed-function path, multiply is expressed as a source factor of the destination
    // colour.
    EXPECT_EQ(linear.GetBlending().srcFactor, GPU::kSrcDstColor);
    // A shader program is expected only when the rated level reaches 2.
    EXPECT_EQ(linear.GetShaderProgram() != nullptr, ratedLevel_ >= 2);
    // Still draws the multiply.
    GPU::Texture2D* a = Solid(ARGB(255, 255, 128, 0));
    GPU::Texture2D* b = Solid(ARGB(255, 128, 128, 255));
    // 255·128/255 = 128, 128·128/255 ≈ 64 and 0·255 = 0.
    EXPECT_TRUE(PixelNear(Draw(linear, a, b, 1.0f) | 0xFF000000u, ARGB(255, 128, 64, 0)));
}

TEST_F(CopyModes, CopyShadersTakeBsAlphaAsItsCoverage) {
    // A keyed-out B (alpha 0) leaves A; a half-keyed one half covers it.
    ASSERT_GE(ratedLevel_, 2);
    GPU::Texture2D* a = Solid(ARGB(255, 200, 0, 100));
    TransparencyTransitionEffect linear("linear", kCurveLinear);
    for (int m = 0; m < kCopyModeCount; ++m) {
        linear.SetCopyMode(static_cast<BlenderCopyMode>(m));
        // B with alpha 0 has to leave A untouched in every mode, even though its colour channels
        // are full.
        EXPECT_TRUE(
            PixelNear(Draw(linear, a, Solid(ARGB(0, 0, 255, 255)), 1.0f), ARGB(255, 200, 0, 100)))
            << ModeName(m);
    }
    linear.SetCopyMode(kCopyModeNone);
    // With alpha 128, B covers about half: red 200·0.5 = 100, green ≈ 255·0.5 = 128, blue 100·0.5
    // = 50.
    EXPECT_TRUE(
        PixelNear(Draw(linear, a, Solid(ARGB(128, 0, 255, 0)), 1.0f), ARGB(255, 100, 128, 50), 2));
}

TEST_F(CopyModes, OpaquePicturesGiveAnOpaqueMixFromTheCopyShaders) {
    ASSERT_GE(ratedLevel_, 2);
    GPU::Texture2D* a = Solid(ARGB(255, 10, 20, 30));
    GPU::Texture2D* b = Solid(ARGB(255, 200, 100, 0));
    TransparencyTransitionEffect exponential("exp", kCurveExponential, 2);
    for (float x : {0.0f, 0.3f, 1.0f}) {
        // The exponential weights can add up to more than 1 (0.918 + 0.918 at mix 0.5), and alpha
        // still has to come out at 255.
        EXPECT_EQ(Draw(exponential, a, b, x) >> 24, 255u) << "mix " << x;
    }
}

TEST_F(CopyModes, TransparencyCurvesWeightTheTwoPictures) {
    // A in red, B in green: the red channel shows A's weight, green B's.
    GPU::Texture2D* a = Solid(ARGB(255, 255, 0, 0));
    GPU::Texture2D* b = Solid(ARGB(255, 0, 255, 0));
    const struct {
        TransparencyCurve curve;
        // For exponential, factorA at mix 0 is 0.9933 and not 1. At mix 0.5 both pictures keep
        // 0.918, so the middle of the transition stays bright, unlike linear, whose weights sum to
        // 1.
        float mix, factorA, factorB;
    } cases[] = {
        {kCurveLinear, 0.25f, 0.75f, 0.25f},
        {kCurveLinear, 0.9f, 0.1f, 0.9f},
        {kCurveExponential, 0.5f, 0.918f, 0.918f},
        {kCurveExponential, 0.0f, 0.9933f, 0.0f},
        {kCurveExponential, 1.0f, 0.0f, 0.9933f},
        {kCurveExponential, 0.2f, 0.9817f, 0.6321f},
        {kCurveSmoothExponential, 0.5f, 0.7769f, 0.7769f},
        {kCurveSmoothExponential, 0.25f, 0.8946f, 0.5276f},
    };
    for (const auto& c : cases) {
        // Starting at -1 makes an output that GetFactors never sets fail the check.
        float fA = -1, fB = -1;
        TransparencyTransitionEffect::GetFactors(c.curve, c.mix, fA, fB);
        EXPECT_NEAR(fA, c.factorA, 5e-4) << "curve " << c.curve << " mix " << c.mix;
        EXPECT_NEAR(fB, c.factorB, 5e-4) << "curve " << c.curve << " mix " << c.mix;

        TransparencyTransitionEffect t("curve", c.curve, c.curve == kCurveLinear ? 0 : 2);
        uint32_t got = Draw(t, a, b, c.mix);
        // A is pure red and B pure green, so red reads A's weight and green B's, each times 255.
        EXPECT_TRUE(PixelNear(got, Opaque({c.factorA, c.factorB, 0})))
            << "curve " << c.curve << " mix " << c.mix;
    }
}

} // namespace

namespace {

class MissingShaders : public CopyModes {
protected:
    // Loads the shared objects with the copy shaders read from `dir`.
    std::string LoadFrom(const TempDir& dir) {
        // The current target of the "shaders" alias is saved so it can be restored after loading.
        std::string shaders = Path("shaders:").GetPath();
        Path::SetAlias("shaders", dir.path().c_str());
        testing::internal::CaptureStdout();
        // Log lines go to stdout, so capturing it lets the tests search the messages.
        loaded_ = TransitionEffect::LoadResources(*renderer_);
        std::string log = testing::internal::GetCapturedStdout();
        // The alias is restored before returning, so later tests load the real shaders again.
        Path::SetAlias("shaders", shaders.c_str());
        return log;
    }
    // This starts true, so a false can only come from LoadResources.
    bool loaded_ = true;
};

TEST_F(MissingShaders, AreLoggedAndTheMixFallsBackToTheModeNone) {
    ASSERT_GE(ratedLevel_, 2);
    TempDir dir;
    // Only the none shader is copied from the real folder. The add shader is broken and every
    // other one is absent.
    dir.Write("blender_none.psh", TempDir::Read(Path("shaders:blender_none.psh").GetPath()));
    dir.Write("blender_add.psh", "float4 main() : COLOR { return undefined_value; }");
    std::string log = LoadFrom(dir);
    EXPECT_FALSE(loaded_);
    // The log tells a shader that fails to compile from one that cannot be read.
    EXPECT_NE(log.find("Could not compile the transition shader shaders:blender_add.psh"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Could not read the transition shader shaders:blender_multiply.psh"),
              std::string::npos)
        << log;

    GPU::Texture2D* a = Solid(ARGB(255, 200, 0, 0));
    GPU::Texture2D* b = Solid(ARGB(255, 0, 100, 0));
    TransparencyTransitionEffect linear("linear", kCurveLinear);
    linear.SetCopyMode(kCopyModeAdd);
    EXPECT_EQ(linear.GetShaderProgram(), nullptr);
    // Add would give (200, 50, 0), while mode none at mix 0.5 gives (100, 50, 0), so the colour
    // shows which mode was drawn.
    EXPECT_TRUE(PixelNear(Draw(linear, a, b, 0.5f), ARGB(255, 100, 50, 0)));
}

TEST_F(MissingShaders, WithNoneAtAllDeckAIsShown) {
    ASSERT_GE(ratedLevel_, 2);
    TempDir empty;
    std::string log = LoadFrom(empty);
    EXPECT_FALSE(loaded_);
    EXPECT_NE(log.find("Could not read the transition shader shaders:blender_none.psh"),
              std::string::npos)
        << log;
    GPU::Texture2D* a = Solid(ARGB(255, 200, 0, 0));
    GPU::Texture2D* b = Solid(ARGB(255, 0, 100, 0));
    TransparencyTransitionEffect linear("linear", kCurveLinear);
    // With no shaders at all, B is ignored even at mix 0.5, and only A's (200, 0, 0) remains.
    EXPECT_TRUE(PixelNear(Draw(linear, a, b, 0.5f), ARGB(255, 200, 0, 0)));
}

} // namespace
