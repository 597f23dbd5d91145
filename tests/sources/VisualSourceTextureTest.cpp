// A visual source's texture on a real renderer: made once, refreshed from
// the bitmap on every call, gone when the last user stops.
#include <gtest/gtest.h>

#include "sources/ImageSource.h"
#include "tests/gpu/GpuTestSupport.h"

using namespace gputest;

namespace {

class SourceTexture : public GpuTest {
protected:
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

TEST_F(SourceTexture, MadeOnceRefreshedOnEachCallAndDroppedOnTheLastStop) {
    ImageSource source(8, 8, kVelBitmap32);
    ASSERT_TRUE(source.Init());
    Fill(*source.GetBitmap(), ARGB(255, 255, 0, 0));
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(source.Start());

    GPU::BitmapTexture2D* texture = source.GetTexture(*renderer_);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetSize(), GPU::Vector2DI(8, 8));
    EXPECT_TRUE(PixelNear(Shown(texture), ARGB(255, 255, 0, 0)));

    Fill(*source.GetBitmap(), ARGB(255, 0, 0, 255));
    EXPECT_EQ(source.GetTexture(*renderer_), texture) << "the same texture, new pixels";
    EXPECT_TRUE(PixelNear(Shown(texture), ARGB(255, 0, 0, 255)));

    source.Stop();
    EXPECT_EQ(source.GetTexture(*renderer_), texture) << "one user is left";
    source.Stop();
    GPU::BitmapTexture2D* again = source.GetTexture(*renderer_);
    ASSERT_NE(again, nullptr) << "made anew after the last stop";
    EXPECT_TRUE(PixelNear(Shown(again), ARGB(255, 0, 0, 255)));
    source.Close();
}

} // namespace
