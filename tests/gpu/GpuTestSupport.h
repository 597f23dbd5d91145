// Off-screen renderers on EGL surfaceless Mesa for the GPU tests, and small
// helpers to draw and read pixels back.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "gpu/Mapping.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/ogl/RendererOGL.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "sources/VelBitmap.h"

namespace gputest {

// 0xAARRGGBB from 8-bit channels.
constexpr uint32_t ARGB(unsigned a, unsigned r, unsigned g, unsigned b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// A type-4 bitmap whose pixel (x, y) is f(x, y).
template <class F> std::unique_ptr<VelBitmap> MakeBitmap(int w, int h, F f) {
    std::unique_ptr<VelBitmap> b(VelBitmap::CreateBitmap(w, h, kVelBitmap32));
    for (int y = 0; y < h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(b->GetDataPtr() + y * b->GetRowBytes());
        for (int x = 0; x < w; ++x) {
            row[x] = f(x, y);
        }
    }
    return b;
}

// True when every channel of a and b differs by at most `tolerance`.
bool Near(uint32_t a, uint32_t b, int tolerance = 1);
::testing::AssertionResult PixelNear(uint32_t actual, uint32_t expected, int tolerance = 1);

class GpuTest : public ::testing::Test {
protected:
    static constexpr int kW = 64;
    static constexpr int kH = 48;

    void SetUp() override;
    void TearDown() override;

    // A new off-screen renderer; the test owns it.
    GPU::RendererOGL* NewRenderer(int w, int h, GPU::Renderer* share = nullptr);

    // The window's pixels (or the open scene's), rows from the top.
    std::vector<uint32_t> ReadAll(GPU::RendererOGL& r);
    uint32_t PixelAt(GPU::RendererOGL& r, int x, int y);
    // A full-viewport surface with nearest filtering showing `t`.
    std::unique_ptr<GPUSurface> Surface(GPU::Texture* t, bool colors = true);
    // The colour that pixel (x, y) of the window shows when `t` is drawn over
    // the whole window cleared to opaque black.
    uint32_t Shown(GPU::Texture* t, int x = kW / 2, int y = kH / 2);
    // Every pixel of a 32-bit bitmap becomes `argb`.
    static void Fill(VelBitmap& bitmap, uint32_t argb);

    // Display properties outlive the renderers made from them.
    std::vector<std::unique_ptr<LinuxDisplayProperties>> props_;
    GPU::RendererOGL* renderer_ = nullptr;
};

} // namespace gputest
