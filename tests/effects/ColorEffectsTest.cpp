// Every built-in effect on llvmpipe, and the colour effects against their
// formulas: Invert, RGB Cycle, Stroboscope, Contrast (both paths).
#include "tests/effects/EffectTestSupport.h"

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

using namespace fxtest;

namespace {

using Parameters = std::vector<float>;

// Pairs a factory for one built-in effect with parameter values chosen so that its output visibly
// differs from the gradient. The factory returns a new object that the caller takes into a
// unique_ptr.
struct EveryEffect {
    std::function<Effect*()> make;
    Parameters parameters; // values that change the picture
};

// Builds a fresh list on each call, so every test constructs its own effect objects. The order
// matches the built-in registration order, and each parameter vector is passed unchanged to every
// frame.
std::vector<EveryEffect> everyEffect() {
    return {
        {[] { return new MotionBlur; }, {0.5f, 0.5f}},
        {[] { return new Invert; }, {}},
        {[] { return new Strips; }, {0.2f, 0.0f}},
        {[] { return new RGBCycle; }, {0.5f, 0.5f}},
        {[] { return new Stroboscope; }, {0.5f, 0.4f, 0.4f}},
        {[] { return new Tiling; }, {0.5f}},
        {[] { return new TwirlFeedback; }, {0.7f, 0.8f}},
        {[] { return new RotoZoom; }, {0.5f, 0.8f}},
        {[] { return new Kaleido; }, {0.5f, 0.2f}},
        {[] { return new SplitScrolling; }, {0.25f, 0.0f}},
        {[] { return new Irisation; }, {0.2f, 0.0f}},
        {[] { return new Mirror; }, {0.5f, 0.5f}},
        {[] { return new EarthQuake; }, {1.0f, 0.5f}},
        {[] { return new LarsenSimple; }, {0.2f, 0.5f}},
        {[] { return new Contrast; }, {0.7f, 0.3f}},
    };
}

// Counts the pixels whose colour channels differ by more than 2 from the pixel at the same index
// of b. The loop runs over a's size, so b must be at least as long. Alpha never counts, because
// RgbNear masks it off.
int differingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        n += !RgbNear(a[i], b[i], 2);
    }
    return n;
}

// Rebuilds on the CPU the same values as Gradient(x, y), row by row from the top, so it lines up
// index for index with Result(). For example, pixel (3, 2) is red 12, green 10, blue 77.
std::vector<uint32_t> gradientPixels(int w, int h) {
    std::vector<uint32_t> p;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            p.push_back(ARGB(255, 4 * x, 5 * y, 77));
        }
    }
    return p;
}

class EveryBuiltInEffect : public EffectTest {};

// Each effect must return false when given a null source, which is the pass-through case. It must
// then draw on three frames. At one frame or more, over a twentieth of the pixels must differ from
// the input, because a time-driven effect can leave a single frame almost unchanged.
TEST_F(EveryBuiltInEffect, RendersAndChangesThePicture) {
    GPU::Texture2D* picture = GradientPicture();
    const std::vector<uint32_t> original = gradientPixels(kW, kH);
    for (EveryEffect& c : everyEffect()) {
        std::unique_ptr<Effect> effect(c.make());
        SCOPED_TRACE(effect->GetName());
        std::unique_ptr<Processor> p = Start(*effect, 1.0);
        ASSERT_NE(p, nullptr);
        // Without a source the element passes its input through.
        EXPECT_FALSE(Frame(*p, nullptr, c.parameters, 1.0));
        int changed = 0;
        // The processor started at 1.0, so the frames run at 1.1, 1.2 and 1.3 and each one sees
        // time advance.
        for (int frame = 1; frame <= 3; ++frame) {
            ASSERT_TRUE(Frame(*p, picture, c.parameters, 1.0 + frame / 10.0)) << frame;
            changed = std::max(changed, differingPixels(Result(), original));
        }
        // kW * kH / 20 is five percent of the target's pixels.
        EXPECT_GT(changed, kW * kH / 20);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // The processor is stopped explicitly before the unique_ptr deletes it at the end of the
        // iteration.
        p->DoStop();
    }
}

// The mixing graph passes two values, each effect's defaults on a fresh
// master effect: everything draws, Contrast alone passes through.
TEST_F(EveryBuiltInEffect, MasterPathAtTheDefaults) {
    GPU::Texture2D* picture = GradientPicture();
    for (EveryEffect& c : everyEffect()) {
        std::unique_ptr<Effect> effect(c.make());
        SCOPED_TRACE(effect->GetName());
        // Only indices 0 and 1 are read, matching the two values the mixing graph passes, so
        // Stroboscope gets no third value. Contrast's defaults are 0.5 and 0.0, which is the pair
        // the Contrast test shows needs no drawing.
        Parameters defaults{effect->GetPameterDefault(0), effect->GetPameterDefault(1)};
        std::unique_ptr<Processor> p = Start(*effect, 0.0);
        ASSERT_NE(p, nullptr);
        const bool contrast = std::string(effect->GetName()) == "Contrast";
        bool drew = false;
        // The target is cleared to transparent black before the loop, so any nonzero RGB
        // afterwards must have been drawn by the effect. For Contrast the target must stay black.
        ClearTarget();
        for (int frame = 0; frame < 3; ++frame) {
            // The start time was 0.0, so the frames run at 0, 1/30 and 2/30.
            EXPECT_EQ(Frame(*p, picture, defaults, frame / 30.0), !contrast);
            for (uint32_t px : Result()) {
                drew = drew || (px & 0xFFFFFF) != 0;
            }
        }
        // drew must be true for every effect except Contrast, and false for Contrast.
        EXPECT_NE(drew, contrast);
        p->DoStop();
    }
}

// ---- Invert ----

TEST_F(EffectTest, InvertIsWhiteMinusThePicture) {
    Invert effect;
    std::unique_ptr<Processor> p = Start(effect);
    ASSERT_TRUE(Frame(*p, GradientPicture(), {}, 0.0));
    std::vector<uint32_t> px = Result();
    // Samples every fifth row and third column. For example, at (10, 4) the gradient is (40, 20,
    // 77), so the inverted pixel must be (215, 235, 178) within 1.
    for (int y = 0; y < kH; y += 5) {
        for (int x = 0; x < kW; x += 3) {
            uint32_t g = Gradient(x, y);
            EXPECT_TRUE(
                RgbNear(At(px, x, y), ARGB(255, 255 - Red(g), 255 - Green(g), 255 - Blue(g)), 1))
                << x << "," << y;
        }
    }
}

// ---- RGB Cycle ----

// The tint from the colour phase and the pattern value, written out from
// the effect's description.
GPU::Color cycleColour(double phase, double pattern) {
    // The smooth colour comes from three cosines with frequencies 1, 1.2 and 1.44. At phase 0 all
    // three are 1, which gives white.
    double r = 0.5 + 0.5 * std::cos(phase), g = 0.5 + 0.5 * std::cos(1.2 * phase),
           b = 0.5 + 0.5 * std::cos(1.44 * phase);
    // e is a weighted brightness, (1.5 g + r + 0.5 b) / 3, which equals 1 at phase 0. Below 1 the
    // channels are scaled up so the weighted brightness reaches 1. Channels may then exceed 1
    // until the clamp below.
    double e = (1.5 * g + r + 0.5 * b) / 3;
    if (e < 1) {
        r /= e, g /= e, b /= e;
    }
    const double steps[8][3] = {{1, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0},
                                {0, 1, 0}, {1, 1, 1}, {0, 0, 1}, {0, 1, 1}};
    // Takes phase modulo 8 and truncates it to pick a step colour. Phase 2.75 picks index 2, which
    // is {1, 0, 1}, and phase 8 wraps to index 0.
    const double* step = steps[(int)((phase / 8 - std::floor(phase / 8)) * 8)];
    // Takes phase modulo 3 and truncates it to pick a pure red, green or blue. Phase 2.75 gives k
    // = 2, which is blue.
    int k = (int)((phase / 3 - std::floor(phase / 3)) * 3);
    double primary[3] = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
    double c[3];
    const double smooth[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        // Pattern 0 gives the smooth colour, 0.5 the step colour and 1 the primary, with a linear
        // blend in between. For example, pattern 0.25 is half smooth and half step, and 0.7 is 60%
        // step and 40% primary.
        c[i] = pattern < 0.5 ? smooth[i] * (1 - 2 * pattern) + step[i] * 2 * pattern
                             : step[i] * (2 - 2 * pattern) + primary[i] * (2 * pattern - 1);
        c[i] = std::min(1.0, std::max(0.0, c[i]));
    }
    return GPU::Color((float)c[0], (float)c[1], (float)c[2], 1);
}

// Each case starts at time 5.0 and draws one frame dt later. The expected phase is speed × dt ×
// 10, so 0.5 × 0.55 × 10 gives 2.75.
TEST_F(EffectTest, RGBCycleTintsThePictureByTheCycleColour) {
    struct Case {
        float speed, pattern;
        double dt;
    };
    const Case cases[] = {
        {0.5f, 0.0f, 0.0},   // phase 0: smooth white, the picture unchanged
        {0.5f, 0.5f, 0.0},   // phase 0: first step colour, red
        {0.5f, 1.0f, 0.55},  // phase 2.75: primary
        {0.5f, 0.25f, 0.55}, // phase 2.75: smooth and step mixed
        {0.8f, 0.7f, 1.0},   // phase 8: step and primary mixed
        {0.3f, 0.1f, 0.9},   // phase 2.7
    };
    // The picture is a solid colour, so any pixel shows the tint.
    GPU::Texture2D* picture = Solid(ARGB(255, 200, 160, 120));
    for (const Case& c : cases) {
        RGBCycle effect;
        // A new effect and processor for each case makes the phase start from zero every time.
        std::unique_ptr<Processor> p = Start(effect, 5.0);
        ASSERT_TRUE(Frame(*p, picture, {c.speed, c.pattern}, 5.0 + c.dt));
        double phase = c.speed * c.dt * 10;
        GPU::Color t = cycleColour(phase, c.pattern);
        // The expected pixel is each source channel, taken as a fraction, multiplied by the
        // matching tint channel, then rounded by Rgb.
        uint32_t want = Rgb(200 / 255.0 * t.red, 160 / 255.0 * t.green, 120 / 255.0 * t.blue);
        EXPECT_TRUE(RgbNear(Result()[(size_t)(kH / 2 * kW + kW / 2)], want, 2))
            << "speed " << c.speed << " pattern " << c.pattern << " dt " << c.dt;
    }
}

// ---- Stroboscope ----

// Flash level of frame n (from 1) with no time passing: the phase grows by
// 0.1 a frame.
double flash(int n, bool hard) {
    // With no time passing, the phase grows only by the per-frame 0.1. Frame 1 gives cos(0.628) ≈
    // 0.809, so e ≈ 0.905. Frame 3 gives cos(1.885) ≈ −0.309, so e ≈ 0.345, which hard mode rounds
    // to 0.
    double phase = 0.1 * n;
    double e = (std::cos((phase - std::floor(phase)) * 2 * 3.14159) + 1) / 2;
    return hard ? (e < 0.5 ? 0.0 : 1.0) : e;
}

// Speed is 0 and the frame time stays at 2.0, so only the per-frame step moves the flash. Each
// mode is checked against its formula for six frames.
TEST_F(EffectTest, StroboscopeFlashesByMode) {
    const uint32_t colour = ARGB(255, 40, 120, 200);
    // The solid colour's channels as fractions of 255.
    const double p[3] = {40 / 255.0, 120 / 255.0, 200 / 255.0};
    GPU::Texture2D* picture = Solid(colour);
    struct Case {
        float mode;
        float soft; // negative: absent, as the mixing graph calls it
    };
    const Case cases[] = {{0.0f, -1},   {0.0f, 0.8f}, {0.5f, 0.2f},
                          {0.5f, 0.9f}, {0.8f, 0.1f}, {0.8f, 0.7f}};
    for (const Case& c : cases) {
        Stroboscope effect;
        std::unique_ptr<Processor> proc = Start(effect, 2.0);
        // The second value is the speed, held at 0 so time adds nothing to the phase.
        Parameters values{c.mode, 0.0f};
        if (c.soft >= 0) {
            values.push_back(c.soft);
        }
        // A softness below 0.5, or one that is absent (negative here), selects the hard on/off
        // flash.
        bool hard = c.soft < 0.5f;
        for (int n = 1; n <= 6; ++n) {
            ASSERT_TRUE(Frame(*proc, picture, values, 2.0));
            double e = flash(n, hard);
            double want[3];
            for (int i = 0; i < 3; ++i) {
                if (c.mode < 0.33f) {
                    want[i] = e * p[i];
                } else if (c.mode < 0.66f) {
                    want[i] = p[i] + e;
                } else {
                    // Mixes the colour with its inverse by e. e = 1 gives the inverted colour, and
                    // e = 0 leaves the colour unchanged.
                    want[i] = e * (1 - p[i]) + (1 - e) * p[i];
                }
            }
            EXPECT_TRUE(
                RgbNear(Result()[(size_t)(10 * kW + 10)], Rgb(want[0], want[1], want[2]), 2))
                << "mode " << c.mode << " soft " << c.soft << " frame " << n << " e " << e;
        }
    }
}

TEST_F(EffectTest, StroboscopeSpeedAdvancesThePhaseWithTime) {
    Stroboscope effect;
    std::unique_ptr<Processor> p = Start(effect, 0.0);
    GPU::Texture2D* picture = Solid(ARGB(255, 100, 100, 100));
    // 10 · 0.05 · 0.8 + 0.1 = 0.5: the dark half of the cycle.
    ASSERT_TRUE(Frame(*p, picture, {0.0f, 0.8f}, 0.05));
    EXPECT_NEAR(static_cast<StroboscopeProcessor&>(*p).GetPhase(), 0.5, 1e-6);
    // Mode 0 multiplies the colour by the flash level, which is 0 at phase 0.5, so the first pixel
    // must be black.
    EXPECT_TRUE(RgbNear(Result()[0], 0, 1));
}

// ---- Contrast ----

class ContrastTest : public EffectTest, public ::testing::WithParamInterface<int> {};

TEST_P(ContrastTest, BrightnessAndContrastFollowTheFormula) {
    // The level is set before Start, so the effect picks its processor for that level. Level 0
    // takes the fixed-function path and level 3 the pixel-shader path.
    GPULevelService::Instance()->SetLevel(GetParam());
    Contrast effect;
    std::unique_ptr<Processor> p = Start(effect);
    ASSERT_NE(p, nullptr);
    GPU::Texture2D* picture = GradientPicture();
    // Brightness 0.5 and contrast 0: nothing to do, the element passes the
    // picture through.
    EXPECT_FALSE(Frame(*p, picture, {0.5f, 0.0f}, 0.0));

    const float cases[][2] = {{0.7f, 0.0f}, {0.3f, 0.0f}, {0.5f, 0.5f}, {0.8f, 0.4f}, {0.1f, 1.0f}};
    for (auto& c : cases) {
        // k shifts each channel and gain scales it. For b 0.8 and c 0.4, k is 0.3 − 0.2 = 0.1 and
        // gain is 1.4. A red of 40 then becomes (0.157 + 0.1) × 1.4 ≈ 0.36, which is 92. The
        // tolerance of 3 covers both paths.
        float b = c[0], k = (c[0] - 0.5f) - c[1] / 2, gain = 1 + c[1];
        ASSERT_TRUE(Frame(*p, picture, {b, c[1]}, 0.0));
        std::vector<uint32_t> px = Result();
        for (int y = 0; y < kH; y += 7) {
            for (int x = 0; x < kW; x += 5) {
                uint32_t g = Gradient(x, y);
                auto f = [&](int v) { return std::min(1.0, std::max(0.0, v / 255.0 + k)) * gain; };
                EXPECT_TRUE(RgbNear(At(px, x, y), Rgb(f(Red(g)), f(Green(g)), f(Blue(g))), 3))
                    << "b " << b << " c " << c[1] << " at " << x << "," << y;
            }
        }
    }
}

// Runs the Contrast test at GPU levels 0 and 3. The lambda names the instances FixedFunction and
// PixelShader in the test names.
INSTANTIATE_TEST_SUITE_P(Levels, ContrastTest, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return i.param == 0 ? std::string("FixedFunction")
                                                 : std::string("PixelShader");
                         });

} // namespace

namespace {

// A member whose drawing fails half-way through its scene.
class Throwing : public BuiltInProcessor {
public:
    // Registers the name "throwing", which is the text the log message must contain.
    explicit Throwing(GPU::Renderer& r) : BuiltInProcessor(r, "throwing") {}
    ~Throwing() override { destroy(); }

protected:
    bool create() override { return true; }
    void destroy() override {}
    // Opens a scene on the target and then throws without ending it. The frame machinery must end
    // the scene and log the exception.
    bool draw(GPU::RenderTarget2D& target, GPU::Texture2D&, int, const float*) override {
        renderer_.BeginScene(target);
        throw std::runtime_error("lost");
    }
};

// No effect creates this processor, so it is built on the fixture's renderer and started directly.
TEST_F(EffectTest, AnExceptionWhileDrawingIsLoggedAndTheFrameStillCounts) {
    Throwing p(*renderer_);
    double t = 0.0;
    ASSERT_TRUE(p.DoStart(t));
    GPU::Texture2D* picture = GradientPicture();
    ::testing::internal::CaptureStdout();
    bool processed = Frame(p, picture, {}, 0.0); // also checks that the scene was ended
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(processed);
    // The trapped exception is reported on stdout, which CaptureStdout collected.
    EXPECT_NE(log.find("LOG: Exception trapped doing throwing"), std::string::npos) << log;
    // The renderer is usable again.
    ASSERT_EQ(renderer_->BeginScene(*target_), 0);
    EXPECT_EQ(renderer_->EndScene(), 0);
}

} // namespace
