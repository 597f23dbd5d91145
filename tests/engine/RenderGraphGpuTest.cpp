// Pins and the render-target pool with a real renderer: what reaches the GPU
// and when.
#include <gtest/gtest.h>

#include "engine/RenderGraph.h"
#include "tests/gpu/GpuTestSupport.h"

using namespace gputest;

namespace {

struct Element : GraphElement {
    void ProcessFrame() override {}
};

class PinUpload : public GpuTest {
protected:
    // The colour a texture shows when drawn over the whole window.
    uint32_t Shown(GPU::Texture2D* texture) {
        std::unique_ptr<GPUSurface> s = Surface(texture);
        EXPECT_EQ(renderer_->BeginScene(), 0);
        EXPECT_EQ(s->Display(), 0);
        uint32_t p = PixelAt(*renderer_, kW / 2, kH / 2);
        EXPECT_EQ(renderer_->EndScene(), 0);
        return p;
    }
    static void Fill(VelBitmap& b, uint32_t color) {
        for (int y = 0; y < b.GetHeight(); ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(b.GetDataPtr() + y * b.GetRowBytes());
            for (int x = 0; x < b.GetWidth(); ++x) {
                row[x] = color;
            }
        }
    }
};

TEST_F(PinUpload, ABitmapIsUploadedWhenItChangedAndOnlyThen) {
    const uint32_t red = ARGB(255, 255, 0, 0), green = ARGB(255, 0, 255, 0),
                   blue = ARGB(255, 0, 0, 255);
    auto bitmap = MakeBitmap(4, 4, [&](int, int) { return red; });
    Element source, consumer;
    BitmapPin* out = source.AddBitmapPin(PIN_OUTPUT);
    BitmapPin* in = consumer.AddBitmapPin(PIN_INPUT);
    ASSERT_TRUE(Pin::Connect(*in, *out));
    out->Init(renderer_);
    out->SetBitmap(bitmap.get());

    GPU::Texture2D* first = in->GetTexture();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(PixelNear(Shown(first), red));

    // Pixels changed behind the pin's back: nothing is sent.
    Fill(*bitmap, green);
    EXPECT_EQ(in->GetTexture(), first);
    EXPECT_TRUE(PixelNear(Shown(first), red));

    // Announced: the same texture gets the new pixels, once in the frame.
    out->SetBitmap(bitmap.get());
    EXPECT_EQ(in->GetTexture(), first);
    EXPECT_TRUE(PixelNear(Shown(first), green));
    Fill(*bitmap, blue);
    EXPECT_EQ(in->GetTexture(), first);
    EXPECT_TRUE(PixelNear(Shown(first), green)) << "a second reader in the frame sends nothing";

    // Another bitmap replaces the texture.
    auto other = MakeBitmap(2, 2, [&](int, int) { return blue; });
    out->SetBitmap(other.get());
    GPU::Texture2D* second = in->GetTexture();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(PixelNear(Shown(second), blue));
}

TEST_F(PinUpload, PoolHandsOutFreeTargetsFirstAndFreesThemAllEachFrame) {
    RenderTargetPool* pool = RenderTargetPool::Instance();
    pool->Init(*renderer_, GPU::Vector2DI(kW, kH));
    GPU::RenderTarget2D* a = pool->Allocate("a");
    GPU::RenderTarget2D* b = pool->Allocate("b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetSize(), GPU::Vector2DI(kW, kH));

    pool->AddReference(a);
    pool->ReleaseReference(a);
    GPU::RenderTarget2D* c = pool->Allocate("c");
    EXPECT_NE(c, a) << "still held once";
    EXPECT_NE(c, b);
    pool->ReleaseReference(a);
    EXPECT_EQ(pool->Allocate("d"), a) << "free again";
    EXPECT_EQ(pool->GetCount(), 3);

    pool->SanityCheck();
    EXPECT_EQ(pool->GetHighWaterMark(), 3);
    EXPECT_EQ(pool->Allocate("next frame"), a);
    EXPECT_EQ(pool->Allocate("next frame"), b);
    EXPECT_EQ(pool->GetCount(), 3) << "recycled, not grown";
    pool->Close();
    EXPECT_EQ(pool->GetCount(), 0);
}

} // namespace
