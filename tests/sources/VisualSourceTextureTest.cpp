// A visual source's texture on a real renderer: made once, refreshed from
// the bitmap on every call, gone when the last user stops.
#include <gtest/gtest.h>

#include "sources/ImageSource.h"
#include "tests/gpu/GpuTestSupport.h"

using namespace gputest;

namespace {

using SourceTexture = GpuTest;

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
