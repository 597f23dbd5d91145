/*
 * Support code for the transition tests. SetUp boots the resource and visual-source services
 * unless earlier tests did, rates the GPU level from a display of the test size, creates the GPU
 * resources and a target, and loads the transition resources at the rated level. TearDown undoes
 * this in reverse order and puts the rated level back, so a test may force a lower one with
 * UseLevel. Solid and Pattern build small textures that the fixture owns until TearDown, and
 * Target reads the pixels back inside a scene. Channels and Opaque convert between 0xAARRGGBB
 * words and 0..1 channels.
 */
#include "tests/transitions/TransitionTestSupport.h"

#include <cmath>

#include "foundation/ResourcesService.h"
#include "gpu/services/GPUServices.h"
#include "sources/VisualSource.h"

namespace transtest {

// Alpha is ignored; for example 0xFF336699 gives r = 0x33 / 255 = 0.2, g = 0.4 and b = 0.6.
RGB Channels(uint32_t c) {
    return {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f};
}

uint32_t Opaque(const RGB& c) {
    auto byte = [](float v) {
        return (unsigned)std::lround(std::fmin(1.0f, std::fmax(0.0f, v)) * 255.0f);
    };
    return gputest::ARGB(255, byte(c.r), byte(c.g), byte(c.b));
}

void TransitionTest::SetUp() {
    GpuTest::SetUp();
    // These services outlive a single test, so each is booted only when no earlier test has done
    // it.
    if (!VelResourcesService::instance_) {
        VelResourcesService::Boot();
    }
    if (VisualSourceService::Instance()->GetCount() == 0) {
        VisualSourceService::Boot();
    }
    LinuxDisplayProperties display(kW, kH);
    ASSERT_TRUE(GPULevelService::Instance()->Initialize(display));
    // The rated level is kept so that TearDown can restore it after a test that forced a lower
    // one.
    ratedLevel_ = GPULevelService::Instance()->GetLevel();
    ASSERT_TRUE(GPUResourceService::Instance()->CreateResources(*renderer_));
    target_.reset(GPU::RenderTarget2D::Create(*renderer_, GPU::Vector2DI(kW, kH),
                                              GPU::kColorFormatRGBA, "test target"));
    ASSERT_FALSE(target_->IsInvalid());
    // This loads the transition resources at the rated level, so each test starts with them
    // loaded.
    UseLevel(ratedLevel_);
}

void TransitionTest::TearDown() {
    TransitionEffect::UnloadResources();
    GPUResourceService::Instance()->ReleaseResources();
    GPULevelService::Instance()->SetLevel(ratedLevel_);
    textures_.clear();
    target_.reset();
    GpuTest::TearDown();
}

void TransitionTest::UseLevel(int level) {
    GPULevelService::Instance()->SetLevel(level);
    EXPECT_TRUE(TransitionEffect::LoadResources(*renderer_)) << "level " << level;
}

GPU::BitmapTexture2D* TransitionTest::Solid(uint32_t argb) {
    return Pattern([argb](int, int) { return argb; });
}

GPU::BitmapTexture2D* TransitionTest::Pattern(const std::function<uint32_t(int, int)>& f) {
    // The bitmap is kept next to its texture in the fixture. The returned pointer stays valid
    // until TearDown clears textures_.
    bitmaps_.push_back(gputest::MakeBitmap(8, 8, f));
    textures_.emplace_back(GPU::BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmaps_.back()));
    EXPECT_FALSE(textures_.back()->IsInvalid());
    return textures_.back().get();
}

std::vector<uint32_t> TransitionTest::Target() {
    // Reading between BeginScene on target_ and EndScene takes the pixels from the target rather
    // than from another surface; 0 is the success result both calls are expected to return.
    EXPECT_EQ(renderer_->BeginScene(*target_), 0);
    std::vector<uint32_t> pixels = ReadAll(*renderer_);
    EXPECT_EQ(renderer_->EndScene(), 0);
    return pixels;
}

} // namespace transtest
