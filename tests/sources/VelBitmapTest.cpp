/*
 * Checks VelBitmap's row and pixel sizes, its allocation through the installed Memory service and
 * its ownership of adopted buffers. The Bitmaps fixture installs a counting Memory for each test
 * and restores the previous one afterwards, so the counts cover only that test's calls. Setting
 * the fail flag makes later allocations return null.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

#include "foundation/Platform.h"
#include "sources/VelBitmap.h"

namespace {

// Counts what goes through the installed memory service.
struct CountingMemory : Memory {
    int allocations = 0, frees = 0;
    bool fail = false;
    void* Malloc(int size) override {
        // A refused allocation is not counted.
        if (fail) {
            return nullptr;
        }
        ++allocations;
        return malloc(static_cast<size_t>(size));
    }
    void Free(void* block) override {
        ++frees;
        free(block);
    }
};

class Bitmaps : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept so TearDown can reinstall the program's own service.
        real_ = Memory::instance_;
        Memory::Install(&memory_);
    }
    void TearDown() override { Memory::Install(real_); }
    CountingMemory memory_;
    Memory* real_ = nullptr;
};

TEST_F(Bitmaps, LayoutsGiveRowBytesAndPixelSizes) {
    struct Case {
        int type;
        int pixelSize;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 2}, {6, 3}, {7, 0}, {-1, 0}};
    // Row bytes are width times pixel size, e.g. type 6 gives 10 x 3 = 30; types 7 and -1 give 0
    // for both.
    for (const Case& c : cases) {
        VelBitmap bitmap(10, 3, static_cast<VelBitmapType>(c.type));
        EXPECT_EQ(bitmap.GetPixelSize(), c.pixelSize) << c.type;
        EXPECT_EQ(bitmap.GetRowBytes(), 10 * c.pixelSize) << c.type;
        EXPECT_EQ(bitmap.GetDataPtr(), nullptr);
    }
    EXPECT_EQ(memory_.allocations, 0);
}

TEST_F(Bitmaps, CreateAllocatesThroughTheMemoryServiceExceptForNoPixels) {
    std::unique_ptr<VelBitmap> none(VelBitmap::CreateBitmap(64, 64, kVelBitmapNone));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetDataPtr(), nullptr);
    EXPECT_EQ(memory_.allocations, 0);
    {
        std::unique_ptr<VelBitmap> rgba(VelBitmap::CreateBitmap(4, 2, kVelBitmap32));
        ASSERT_NE(rgba, nullptr);
        EXPECT_NE(rgba->GetDataPtr(), nullptr);
        EXPECT_EQ(rgba->GetRowBytes(), 16);
        memset(rgba->GetDataPtr(), 0x7F, 32); // the whole buffer is writable
        EXPECT_EQ(memory_.allocations, 1);
    }
    // Leaving the block destroyed rgba, which freed its one buffer.
    EXPECT_EQ(memory_.frees, 1);

    // With allocation refused, CreateBitmap yields no bitmap and allocateSpace reports false,
    // leaving no buffer.
    memory_.fail = true;
    EXPECT_EQ(VelBitmap::CreateBitmap(4, 2, kVelBitmap32), nullptr);
    VelBitmap manual(4, 2, kVelBitmap8);
    EXPECT_FALSE(manual.allocateSpace());
    EXPECT_EQ(manual.GetDataPtr(), nullptr);
}

TEST_F(Bitmaps, AdoptedBuffersAreFreedOnlyWhenOwned) {
    unsigned char borrowed[64];
    {
        VelBitmap view(4, 4, kVelBitmapNone);
        view.SetContent(4, 4, borrowed, kVelBitmap32, 16, false);
        EXPECT_EQ(view.GetDataPtr(), borrowed);
        EXPECT_EQ(view.GetType(), kVelBitmap32);
    }
    EXPECT_EQ(memory_.frees, 0);

    // Taken from the counting service so the bitmap can return it through Free; this also counts
    // as an allocation.
    auto* owned = static_cast<unsigned char*>(memory_.Malloc(64));
    {
        std::unique_ptr<VelBitmap> bitmap(VelBitmap::CreateBitmap(2, 2, kVelBitmap32));
        // Replacing owned content frees the old buffer at once.
        bitmap->SetContent(4, 4, owned, kVelBitmap32, 16, true);
        EXPECT_EQ(memory_.frees, 1);
        // A longer row than width x pixel size is kept as given.
        bitmap->SetContent(4, 2, borrowed, kVelBitmap32, 32, false);
        // This replacement frees owned, bringing frees to 2; borrowed, adopted without ownership,
        // is not freed when the bitmap is destroyed.
        EXPECT_EQ(memory_.frees, 2);
        EXPECT_EQ(bitmap->GetRowBytes(), 32);
    }
    EXPECT_EQ(memory_.frees, 2);
}

TEST_F(Bitmaps, ThirtyTwoBitPixelsAreHostOrderARGB) {
    std::unique_ptr<VelBitmap> bitmap(VelBitmap::CreateBitmap(2, 1, kVelBitmap32));
    auto* pixels = reinterpret_cast<uint32_t*>(bitmap->GetDataPtr());
    auto argb = [](uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
        return (a << 24) | (r << 16) | (g << 8) | b;
    };
    pixels[0] = argb(255, 10, 20, 30);
    pixels[1] = argb(255, 40, 50, 60);
    // The expected bytes hold only on a little-endian host: the word 0xFF0A141E is stored low byte
    // first as 30, 20, 10, 255.
    ASSERT_EQ(System::instance_->GetEndian(), 0);
    const unsigned char expected[] = {30, 20, 10, 255, 60, 50, 40, 255};
    EXPECT_EQ(memcmp(bitmap->GetDataPtr(), expected, 8), 0);
}

} // namespace
