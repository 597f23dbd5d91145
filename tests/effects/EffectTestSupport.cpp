/*
 * Implements the effect test helpers: a colour comparison that ignores alpha, float-to-8-bit
 * conversion, and the fixture's lifecycle around a kW × kH render target. SetUp rates the GPU and
 * boots the resource service before it creates the target. Start initialises an effect and starts
 * a processor, Frame then runs one frame into that target, and Result reads the pixels back.
 * TearDown checks for GL errors and releases the target and textures before the base fixture tears
 * down the renderer.
 */
#include "tests/effects/EffectTestSupport.h"

#include <algorithm>
#include <cstdio>

#include "foundation/ResourcesService.h"

namespace fxtest {

::testing::AssertionResult RgbNear(uint32_t actual, uint32_t expected, int tolerance) {
    // Forces both alphas to 0xFF, so a difference in alpha never counts.
    if (gputest::Near(actual | 0xFF000000u, expected | 0xFF000000u, tolerance)) {
        return ::testing::AssertionSuccess();
    }
    char text[96];
    snprintf(text, sizeof text, "rgb %06X, expected %06X (+-%d)", actual & 0xFFFFFF,
             expected & 0xFFFFFF, tolerance);
    return ::testing::AssertionFailure() << text;
}

// Clamps each value to [0, 1], scales it by 255 and rounds to nearest. For example, 0.5 gives 128
// and −0.2 gives 0.
uint32_t Rgb(double r, double g, double b) {
    auto c = [](double v) {
        return (unsigned)std::lround(std::min(1.0, std::max(0.0, v)) * 255.0);
    };
    return ARGB(255, c(r), c(g), c(b));
}

void EffectTest::SetUp() {
    GpuTest::SetUp();
    ASSERT_NE(renderer_, nullptr);
    // llvmpipe rates as a full GPU; render targets take the renderer's size.
    ASSERT_TRUE(GPULevelService::Instance()->Rate(renderer_->GetGPUCapabilities()));
    if (!VelResourcesService::Get()) {
        VelResourcesService::Boot();
    }
    target_.reset(GPU::RenderTarget2D::Create(*renderer_, GPU::Vector2DI(kW, kH),
                                              GPU::kColorFormatRGBA, "Shared Texture 1"));
    ASSERT_FALSE(target_->IsInvalid());
}

void EffectTest::TearDown() {
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The target and textures are released while the renderer still exists, before
    // GpuTest::TearDown.
    target_.reset();
    textures_.clear();
    bitmaps_.clear();
    GpuTest::TearDown();
}

// Maps the coordinate to texel space, so a texel centre lands on an integer, and clamps it to the
// edge texels. A linear gradient, linearly filtered, is the gradient at that fractional position.
// For example, tx = 10.25 gives red 41.
uint32_t EffectTest::GradientAt(double u, double v) {
    double tx = std::min<double>(kW - 1, std::max(0.0, u * kW - 0.5));
    double ty = std::min<double>(kH - 1, std::max(0.0, v * kH - 0.5));
    return ARGB(255, (unsigned)std::lround(4 * tx), (unsigned)std::lround(5 * ty), 77);
}

std::unique_ptr<Processor> EffectTest::Start(Effect& effect, double time) {
    // OnInit must return false here; a true result is reported as "Init failed".
    EXPECT_FALSE(effect.OnInit(*renderer_)) << "Init failed";
    std::unique_ptr<Processor> p(effect.CreateProcessor());
    // A null processor fails the check but is still returned, so callers check it themselves.
    EXPECT_NE(p, nullptr);
    if (p) {
        EXPECT_TRUE(p->DoStart(time)) << effect.GetName();
    }
    return p;
}

bool EffectTest::Frame(Processor& p, GPU::Texture2D* source, const std::vector<float>& parameters,
                       double time) {
    // Copies the parameters so the processor receives a mutable array. An empty list is passed as
    // count 0.
    std::vector<float> values(parameters);
    p.DoBeforeFrame(time);
    bool result = p.DoProcessFrame(target_.get(), source, (int)values.size(), values.data());
    p.DoAfterFrame();
    // Every frame checks that the processor ended each scene it began, even when drawing threw.
    EXPECT_FALSE(renderer_->IsInScene()) << "the processor closes its scenes";
    return result;
}

void EffectTest::ClearTarget() {
    ASSERT_EQ(renderer_->BeginScene(*target_), 0);
    renderer_->ClearColorBuffer(GPU::Color(0, 0, 0, 0));
    renderer_->EndScene();
}

std::vector<uint32_t> EffectTest::Result() {
    // Sized to kW × kH, with rows from the top. ReadTargetPixels must return 0.
    std::vector<uint32_t> pixels((size_t)kW * kH);
    EXPECT_EQ(renderer_->ReadTargetPixels(*target_, GPU::Vector2DI(0, 0), GPU::Vector2DI(kW, kH),
                                          pixels.data()),
              0);
    return pixels;
}

} // namespace fxtest
