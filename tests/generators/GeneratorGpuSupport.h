// Generators drawn on the off-screen renderer: pictures written as PNG files
// into a scratch "gen:" folder, generators made from text and prepared for
// the renderer, frames triggered with a fixed clock, and the main render
// target read back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "generators/Generator.h"
#include "tests/generators/GeneratorTestSupport.h"
#include "tests/gpu/GpuTestSupport.h"

namespace gentest {

class GeneratorGpuTest : public gputest::GpuTest {
protected:
    static constexpr int kW = 200;
    static constexpr int kH = 150;

    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // gen:NAME.png, kW x kH, pixel (x, y) = f(x, y) (0xAARRGGBB, alpha kept
    // opaque by the loader).
    void Picture(const std::string& name, const std::function<uint32_t(int, int)>& f);
    void Solid(const std::string& name, uint32_t argb) {
        Picture(name, [argb](int, int) { return argb; });
    }
    // A generator from this text, prepared and started; null (with a test
    // failure) when it does not load or start.
    Generator* Make(const std::string& text);
    // The same without the failure when it does not start.
    Generator* Prepare(const std::string& text);
    // One frame, the clock 20 ms later.
    void Frame(Generator& g);
    // The main render target's pixels, rows from the top.
    std::vector<uint32_t> Pixels(Generator& g);
    uint32_t At(const std::vector<uint32_t>& p, int x, int y) const {
        return p[(size_t)y * kW + x];
    }
    // Pixel of the centre of clip-space point (x, y).
    static int PixelColumn(double x) { return (int)((x + 1) / 2 * kW); }
    static int PixelRow(double y) { return (int)((1 - y) / 2 * kH); }

    TempDir dir_;
    CapturingTrace trace_;
    double time_ = 1.0;
    std::vector<std::unique_ptr<Generator>> generators_;
};

// Every channel of the colour within `tolerance`, alpha ignored.
::testing::AssertionResult RgbNear(uint32_t actual, uint32_t expected, int tolerance = 2);
// Whether any pixel is other than opaque black.
bool AnyLight(const std::vector<uint32_t>& pixels);

} // namespace gentest
