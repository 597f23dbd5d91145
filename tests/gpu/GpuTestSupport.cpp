/*
 * Implements the shared fixture and pixel helpers for the GPU tests. A global environment boots
 * GPU::Service before any test and shuts it down after all of them. Between those two points, each
 * GpuTest's SetUp asks the service for a 64x48 off-screen renderer, and TearDown deletes it.
 * NewRenderer keeps every display-properties object in props_ for the fixture's lifetime, because
 * renderers are built from them. Surface, Shown, ReadAll and PixelAt draw with these renderers and
 * read back from them.
 */
#include "tests/gpu/GpuTestSupport.h"

#include <cstdlib>

namespace gputest {

namespace {
// The service lives for the whole test program, as it does in the
// application.
class ServiceEnvironment : public ::testing::Environment {
public:
    void SetUp() override { GPU::Service::Boot(); }
    void TearDown() override { GPU::Service::Shutdown(); }
};
// Registering during static initialisation hands the environment to googletest, which owns and
// deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);
} // namespace

bool Near(uint32_t a, uint32_t b, int tolerance) {
    // Compares all four bytes one at a time, alpha included: 0xFF102030 and 0xFF112030 differ by 1
    // in one channel, so they are near at the default tolerance.
    for (int shift = 0; shift < 32; shift += 8) {
        int ca = (int)((a >> shift) & 0xFF), cb = (int)((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) {
            return false;
        }
    }
    return true;
}

::testing::AssertionResult PixelNear(uint32_t actual, uint32_t expected, int tolerance) {
    if (Near(actual, expected, tolerance)) {
        return ::testing::AssertionSuccess();
    }
    char text[96];
    snprintf(text, sizeof text, "pixel %08X, expected %08X (+-%d)", actual, expected, tolerance);
    return ::testing::AssertionFailure() << text;
}

void GpuTest::SetUp() {
    renderer_ = NewRenderer(kW, kH);
    // Stops the test when there is no service or the service returns no renderer.
    ASSERT_NE(renderer_, nullptr);
}

void GpuTest::TearDown() {
    delete renderer_;
    renderer_ = nullptr;
}

GPU::RendererOGL* GpuTest::NewRenderer(int w, int h, GPU::Renderer* share) {
    GPU::Service* service = GPU::Service::Get();
    if (!service) {
        return nullptr;
    }
    // The renderer is built from *props_.back(), which stays alive in props_ after the renderer is
    // deleted.
    props_.emplace_back(new LinuxDisplayProperties(w, h));
    GPU::RendererParameters params;
    GPU::Renderer* r =
        share ? service->CreateRenderer(*props_.back(), GPU::Vector2DI(w, h), params, *share)
              : service->CreateRenderer(*props_.back(), GPU::Vector2DI(w, h), params);
    return static_cast<GPU::RendererOGL*>(r);
}

std::vector<uint32_t> GpuTest::ReadAll(GPU::RendererOGL& r) {
    GPU::Vector2DI size =
        r.IsInScene() && r.GetRenderTarget() ? r.GetRenderTarget()->GetSize() : r.GetSize();
    std::vector<uint32_t> pixels((size_t)size.x * size.y);
    EXPECT_EQ(r.ReadPixels(GPU::Vector2DI(0, 0), size, pixels.data()), 0);
    return pixels;
}

uint32_t GpuTest::PixelAt(GPU::RendererOGL& r, int x, int y) {
    uint32_t p = 0;
    EXPECT_EQ(r.ReadPixels(GPU::Vector2DI(x, y), GPU::Vector2DI(1, 1), &p), 0);
    return p;
}

std::unique_ptr<GPUSurface> GpuTest::Surface(GPU::Texture* t, bool colors) {
    std::vector<GPU::TexelCoordType> texels;
    if (t) {
        // A single texel array with two coordinates per vertex is configured only when a texture
        // is shown.
        texels.push_back(2);
    }
    std::unique_ptr<GPUSurface> s(
        new GPUSurface(*renderer_, t ? 1 : 0, GPU::MeshArraysConfiguration(colors, false, texels),
                       GPU::Vector2DF(1, 1)));
    if (t) {
        s->SetTexture(0, *t);
        // Point filtering makes each window pixel show exactly one texel.
        s->GetMapping()->SetSamplerFiltering(
            0, GPU::SamplerFiltering(GPU::kFilterPoint, GPU::kFilterPoint));
    }
    return s;
}

uint32_t GpuTest::Shown(GPU::Texture* t, int x, int y) {
    std::unique_ptr<GPUSurface> s = Surface(t);
    // The pixel is read before EndScene, while the drawn frame is still current.
    EXPECT_EQ(renderer_->BeginScene(), 0);
    EXPECT_EQ(renderer_->ClearColorBuffer(GPU::Color(0, 0, 0, 1)), 0);
    EXPECT_EQ(s->Display(), 0);
    uint32_t p = PixelAt(*renderer_, x, y);
    EXPECT_EQ(renderer_->EndScene(), 0);
    return p;
}

void GpuTest::Fill(VelBitmap& b, uint32_t argb) {
    for (int y = 0; y < b.GetHeight(); ++y) {
        // Rows are stepped by GetRowBytes, so any padding past width*4 bytes is left alone; the
        // bitmap must hold 32-bit pixels.
        uint32_t* row = reinterpret_cast<uint32_t*>(b.GetDataPtr() + y * b.GetRowBytes());
        for (int x = 0; x < b.GetWidth(); ++x) {
            row[x] = argb;
        }
    }
}

} // namespace gputest
