// Runs effects on the off-screen renderer: known pictures in, the target's
// pixels out, and the colour the effects' formulas predict for a texture
// coordinate of the gradient picture.
#pragma once

#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/BuiltInEffects.h"
#include "effects/BuiltInProcessors.h"
#include "effects/EffectLibrary.h"
#include "gpu/services/GPUServices.h"
#include "tests/gpu/GpuTestSupport.h"

namespace fxtest {

using gputest::ARGB;

inline int Red(uint32_t p) {
    return (int)((p >> 16) & 0xFF);
}
inline int Green(uint32_t p) {
    return (int)((p >> 8) & 0xFF);
}
inline int Blue(uint32_t p) {
    return (int)(p & 0xFF);
}
inline int Alpha(uint32_t p) {
    return (int)(p >> 24);
}

// Colour channels only (several effects leave alpha as their blendings make it).
::testing::AssertionResult RgbNear(uint32_t actual, uint32_t expected, int tolerance);

// 8-bit colour from floats (clamped), opaque.
uint32_t Rgb(double r, double g, double b);

class EffectTest : public gputest::GpuTest {
public:
    using GpuTest::kH;
    using GpuTest::kW;

    // The gradient sampled with linear filtering at (u, v), clamped to the
    // edges as the samplers are.
    static uint32_t GradientAt(double u, double v);

protected:
    void SetUp() override;
    void TearDown() override;

    // The gradient: red grows with x (4 a column), green with y (5 a row),
    // blue 77.
    static uint32_t Gradient(int x, int y) { return ARGB(255, 4 * x, 5 * y, 77); }
    // Clip-space centre of pixel (x, y) of the target (+y up).
    static double ClipX(int x) { return (x + 0.5) / kW * 2.0 - 1.0; }
    static double ClipY(int y) { return 1.0 - (y + 0.5) / kH * 2.0; }

    // A texture of the picture f(x, y), kept for the test.
    template <class F> GPU::Texture2D* Picture(F f) {
        bitmaps_.push_back(gputest::MakeBitmap(kW, kH, f));
        textures_.emplace_back(
            GPU::BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmaps_.back()));
        return textures_.back().get();
    }
    GPU::Texture2D* Solid(uint32_t color) {
        return Picture([color](int, int) { return color; });
    }
    GPU::Texture2D* GradientPicture() { return Picture(Gradient); }

    // Initialises the effect for the renderer and starts a processor at time.
    std::unique_ptr<Processor> Start(Effect& effect, double time = 0.0);
    // One frame at time: BeforeFrame, ProcessFrame into the target, AfterFrame.
    bool Frame(Processor& p, GPU::Texture2D* source, const std::vector<float>& parameters,
               double time);
    // Transparent black.
    void ClearTarget();
    // The target's pixels, rows from the top.
    std::vector<uint32_t> Result();
    static uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) {
        return pixels[(size_t)y * kW + x];
    }

    std::unique_ptr<GPU::RenderTarget2D> target_;
    std::vector<std::unique_ptr<VelBitmap>> bitmaps_;
    std::vector<std::unique_ptr<GPU::BitmapTexture2D>> textures_;
};

} // namespace fxtest
