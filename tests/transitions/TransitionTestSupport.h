// Transitions drawn on the off-screen renderer with the GPU services they
// rely on, at the rated GPU level or at a forced lower one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gpu/Texture.h"
#include "tests/gpu/GpuTestSupport.h"
#include "transitions/TransitionEffect.h"

namespace transtest {

// 8-bit channels of an 0xAARRGGBB word as 0..1 floats (r, g, b).
struct RGB {
    float r, g, b;
};
RGB Channels(uint32_t argb);
uint32_t Opaque(const RGB& c);

// The GPU level service rated on llvmpipe, the resources every transition
// borrows, and a target of the renderer's size.
class TransitionTest : public gputest::GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Rebuilds the shared transition objects for a GPU level.
    void UseLevel(int level);
    // A small texture of one colour, or of f(x, y) on 8x8 pixels.
    GPU::BitmapTexture2D* Solid(uint32_t argb);
    GPU::BitmapTexture2D* Pattern(const std::function<uint32_t(int, int)>& f);
    // The target's pixels, rows from the top.
    std::vector<uint32_t> Target();
    uint32_t TargetAt(int x, int y) { return Target()[(size_t)y * kW + x]; }

    int ratedLevel_ = -1;
    std::unique_ptr<GPU::RenderTarget2D> target_;
    std::vector<std::unique_ptr<VelBitmap>> bitmaps_;
    std::vector<std::unique_ptr<GPU::BitmapTexture2D>> textures_;
};

} // namespace transtest
