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

using PinUpload = GpuTest;

// Only the first read of the input pin after SetBitmap uploads the bitmap. Writing pixels without
// calling SetBitmap again leaves the texture alone. Calling SetBitmap with the same bitmap refills
// the existing texture in place, and setting a different bitmap yields a new texture.
TEST_F(PinUpload, ABitmapIsUploadedWhenItChangedAndOnlyThen) {
    const uint32_t red = ARGB(255, 255, 0, 0), green = ARGB(255, 0, 255, 0),
                   blue = ARGB(255, 0, 0, 255);
    auto bitmap = MakeBitmap(4, 4, [&](int, int) { return red; });
    Element source, consumer;
    BitmapPin* out = source.AddBitmapPin(PIN_OUTPUT);
    BitmapPin* in = consumer.AddBitmapPin(PIN_INPUT);
    ASSERT_TRUE(Pin::Connect(*in, *out));
    // The output pin is given the renderer before any bitmap is set on it.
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
    // Blue goes into the bitmap after green has already been read in this frame, so the texture
    // must still show green.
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

// Allocate returns a target with one reference, so the AddReference/ReleaseReference pair leaves a
// held, and only the second release frees it: the pool then holds a, b and c, and d reuses a.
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

    // SanityCheck frees every target whatever its count, since b and c were never released yet b
    // comes back; the high-water mark keeps the three from this frame.
    pool->SanityCheck();
    EXPECT_EQ(pool->GetHighWaterMark(), 3);
    // Freed targets come back in allocation order, a before b.
    EXPECT_EQ(pool->Allocate("next frame"), a);
    EXPECT_EQ(pool->Allocate("next frame"), b);
    EXPECT_EQ(pool->GetCount(), 3) << "recycled, not grown";
    pool->Close();
    EXPECT_EQ(pool->GetCount(), 0);
}

} // namespace
