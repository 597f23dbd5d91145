/*
 * Checks the GPU rating, preference and colour-table services, first on hand-built capability
 * records and then on a booted off-screen renderer. The GPULevel tests share the singleton
 * GPULevelService and GPUEnginePreferencesService. Each test that rates altered capabilities
 * therefore ends by rating fullCaps() again, and the one that lowers preview quality sets it back
 * to 1.0. The OffScreen fixture boots GPU::Service once for its suite and shuts it down
 * afterwards. Its tests rate the real device through Initialize before they create a renderer and
 * the shared resources.
 */
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

#include "gpu/Renderer.h"
#include "gpu/Texture.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/ColorTables.h"
#include "gpu/services/GPUServices.h"
#include "sources/VelBitmap.h"

namespace {

// Each row turns a pixel and a vertex version string into stage levels and checks the combined
// level; the streamed strings name a failing row. Unrecognised strings such as "2.0b" or an empty
// one give -1. Raw stage levels are also combined directly, where (4, 3) gives 3 and (4, 1) gives
// 0.
TEST(GPULevel, VersionStringsAndCombinedLevels) {
    struct Case {
        const char* pixel;
        const char* vertex;
        int level;
    } cases[] = {
        {"2.0", "2.0", 2}, {"2.x", "1.1", 1}, {"3.0", "1.1", 0},
        {"2.x", "2.0", 3}, {"1.1", "1.1", 0}, {"1.3", "1.1", 1},
        {"3.0", "3.0", 4}, {"1.2", "2.0", 0}, {"0.0", "2.0", 0},
    };
    for (const Case& c : cases) {
        int p = GPULevelService::GetLevelFromPixelVersionString(c.pixel);
        int v = GPULevelService::GetLevelFromVertexVersionString(c.vertex);
        EXPECT_EQ(GPULevelService::CalculateGPULevel(p, v), c.level) << c.pixel << " " << c.vertex;
    }
    EXPECT_EQ(GPULevelService::GetLevelFromPixelVersionString("2.0b"), -1);
    EXPECT_EQ(GPULevelService::GetLevelFromVertexVersionString(""), -1);
    EXPECT_EQ(GPULevelService::CalculateGPULevel(4, 3), 3);
    EXPECT_EQ(GPULevelService::CalculateGPULevel(4, 1), 0);
}

// Capabilities the tests treat as a complete GPU: with them Rate succeeds at level 3, copy modes
// are supported, and the version strings read "2.x" and "2.0". Tests start from a fresh copy and
// change one field to see which fields drive the rating.
GPU::GPUCapabilities fullCaps() {
    GPU::GPUCapabilities c;
    c.RenderTargetSupport = true;
    c.TextureSizeMax = 8192;
    c.NpotTextureSupport = true;
    c.MultitextureUnits = 8;
    c.BlendSubtractSupport = c.BlendMinMaxSupport = true;
    c.PixelShaderMajorVersion = 2;
    c.PixelShader20NumInstruction = 512;
    c.VertexShaderMajorVersion = 2;
    return c;
}

TEST(GPULevel, RatingCapabilityRecords) {
    GPULevelService* s = GPULevelService::Instance();
    GPU::GPUCapabilities c = fullCaps();
    EXPECT_EQ(GPULevelService::PixelVersionString(c), "2.x");
    EXPECT_EQ(GPULevelService::VertexVersionString(c), "2.0");
    ASSERT_TRUE(s->Rate(c));
    EXPECT_EQ(s->GetLevel(), 3);
    EXPECT_TRUE(s->CopyModesSupported());

    // One instruction below 512 drops the level from 3 to 2.
    c.PixelShader20NumInstruction = 511;
    s->Rate(c);
    EXPECT_EQ(s->GetLevel(), 2);

    c = fullCaps();
    c.PixelShaderMajorVersion = 0; // no fragment profile
    s->Rate(c);
    EXPECT_EQ(s->GetLevel(), 0);

    c = fullCaps();
    // Only the copy-mode flag is checked here; clearing min/max blending turns it off.
    c.BlendMinMaxSupport = false;
    s->Rate(c);
    EXPECT_FALSE(s->CopyModesSupported());

    using Break = void (*)(GPU::GPUCapabilities&);
    // Each lambda removes one capability whose absence makes Rate fail outright, which also leaves
    // the level at -1.
    for (Break broken : {Break([](GPU::GPUCapabilities& k) { k.RenderTargetSupport = false; }),
                         Break([](GPU::GPUCapabilities& k) { k.MultitextureUnits = 1; })}) {
        c = fullCaps();
        broken(c);
        EXPECT_FALSE(s->Rate(c));
        EXPECT_EQ(s->GetLevel(), -1);
    }
    // Restores the full rating so later tests on the singleton start from level 3.
    s->Rate(fullCaps());
}

TEST(GPULevel, BestResolutionsAndWorkingSizes) {
    GPULevelService* s = GPULevelService::Instance();
    GPUEnginePreferencesService* prefs = GPUEnginePreferencesService::Instance();
    // Preview quality 0.5 halves preview sizes, and the 800x600 full-screen size caps working
    // sizes.
    prefs->SetPreviewQuality(0.5f);
    prefs->SetFullScreenSize({800, 600});

    GPU::GPUCapabilities c = fullCaps();
    s->Rate(c);
    EXPECT_EQ(s->GetBestResolution(600), 600u);
    // 400x300 at quality 0.5 gives 200x150; the 1x1 case below shows the size never drops under 1.
    EXPECT_EQ(prefs->GetBestPreviewSize(GPU::Vector2DI(400, 300)), GPU::Vector2DI(200, 150));
    // A 2048 square is clamped to exactly 800x600, not scaled by aspect, while 320x240 fits and is
    // kept.
    EXPECT_EQ(prefs->GetBestImageWorkingSize({2048, 2048}), GPU::Vector2DI(800, 600));
    EXPECT_EQ(prefs->GetBestImageWorkingSize({320, 240}), GPU::Vector2DI(320, 240));
    EXPECT_EQ(prefs->GetBestFlashWorkingSize(), GPU::Vector2DI(800, 600));
    EXPECT_EQ(prefs->GetBestPreviewSize(GPU::Vector2DI(1, 1)), GPU::Vector2DI(1, 1));

    // Without non-power-of-two textures, 600 rounds down to 512 and the 200x150 preview becomes
    // 128x128.
    c.NpotTextureSupport = false;
    s->Rate(c);
    EXPECT_EQ(s->GetBestResolution(600), 512u);
    EXPECT_EQ(prefs->GetBestPreviewSize(GPU::Vector2DI(400, 300)), GPU::Vector2DI(128, 128));

    // With TextureSizeMax 512, a 1024 request is capped at 512 whatever the NPOT flag says.
    c.TextureSizeMax = 512;
    for (bool npot : {false, true}) {
        c.NpotTextureSupport = npot;
        s->Rate(c);
        EXPECT_EQ(s->GetBestResolution(1024), 512u);
    }
    prefs->SetPreviewQuality(1.0f);
    s->Rate(fullCaps());
}

TEST(ColorTables, KnownEntries) {
    // HSVToRGB32 is indexed hue*1024 + saturation*32 + value, each level 0 to 31, and yields
    // 0x00RRGGBB.
    const uint32_t* toRgb = ColorTables::HSVToRGB32();
    EXPECT_EQ(toRgb[0 * 1024 + 31 * 32 + 31], 0x00FF0000u); // pure red
    EXPECT_EQ(toRgb[0 * 1024 + 0 * 32 + 31], 0x00FFFFFFu);  // white
    EXPECT_EQ(toRgb[0], 0u);                                // black
    // Hue level 31 is 360 degrees: the last sector, whose rule gives (V, p, q).
    EXPECT_EQ(toRgb[31 * 1024 + 31 * 32 + 31], 0x00FF00FFu);
    EXPECT_EQ(toRgb[5 * 1024 + 31 * 32 + 31] >> 16, 255u); // 58 degrees: red stays full

    // RGBToHSV32 is indexed r*1024 + g*32 + b and packs hue above bit 16, saturation in bits 8-15
    // and value in bits 0-7. The green check works out as 85*255/256, which truncates to 84.
    const uint32_t* toHsv = ColorTables::RGBToHSV32();
    EXPECT_EQ(toHsv[31 * 1024], 0x0000FFFFu);         // red: hue 0, full S and V
    EXPECT_EQ(toHsv[31 * 32] >> 16, 85u * 255 / 256); // green: 120 of 360 degrees = 85 of 256
    EXPECT_EQ(toHsv[31 * 1024 + 31 * 32 + 31], 0x000000FFu); // white: no hue or saturation
}

// The real rating and resources on an off-screen renderer (llvmpipe).
class OffScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GPU::Service::Boot(); }
    static void TearDownTestSuite() { GPU::Service::Shutdown(); }
};

TEST_F(OffScreen, LlvmpipeRatesAsAFullGpu) {
    LinuxDisplayProperties display(320, 240);
    // Initialize rates the device behind a 320x240 display, and llvmpipe is expected to reach
    // level 3.
    ASSERT_TRUE(GPULevelService::Instance()->Initialize(display));
    EXPECT_EQ(GPULevelService::Instance()->GetLevel(), 3);
    EXPECT_TRUE(GPULevelService::Instance()->CopyModesSupported());
}

TEST_F(OffScreen, SharedResourcesAndColourVolumes) {
    LinuxDisplayProperties display(64, 48);
    ASSERT_TRUE(GPULevelService::Instance()->Initialize(display));
    std::unique_ptr<GPU::Renderer> renderer(GPU::Service::instance_->CreateRenderer(
        display, GPU::Vector2DI(64, 48), GPU::RendererParameters()));
    ASSERT_TRUE(renderer && !renderer->IsInvalid());

    GPUResourceService* res = GPUResourceService::Instance();
    ASSERT_TRUE(res->Initialize());
    // The volume is 32 per side and is stored as 32*32 bitmap rows of four bytes per voxel.
    EXPECT_EQ(res->GetVolumeSize(), 32);
    // Voxel (x, y, z) of the RGB-to-HSV volume sits at row z*32 + y.
    VelBitmap* toHsv = res->GetRGBToHSVBitmap();
    ASSERT_NE(toHsv, nullptr);
    EXPECT_EQ(toHsv->GetHeight(), 32 * 32);
    uint32_t voxel;
    // Voxel (31, 0, 0) sits at byte 4*31 of row 0 and must equal table entry 31, that is r = 0, g
    // = 0, b = 31.
    memcpy(&voxel, toHsv->GetDataPtr() + (0 * 32 + 0) * toHsv->GetRowBytes() + 4 * 31, 4);
    EXPECT_EQ(voxel, ColorTables::RGBToHSV32()[31]);
    // Voxel (5, 2, 31) sits in row 31*32 + 2 and matches index (31 << 10) | (2 << 5) | 5, so z is
    // red, y green and x blue.
    memcpy(&voxel, toHsv->GetDataPtr() + (31 * 32 + 2) * toHsv->GetRowBytes() + 4 * 5, 4);
    EXPECT_EQ(voxel, ColorTables::RGBToHSV32()[(31 << 10) | (2 << 5) | 5]);

    // The shared textures take the renderer's 64x48 size.
    ASSERT_TRUE(res->CreateResources(*renderer));
    ASSERT_NE(res->GetSharedTexture1(), nullptr);
    EXPECT_EQ(res->GetSharedTexture1()->GetSize(), GPU::Vector2DI(64, 48));
    EXPECT_EQ(res->GetSharedTexture1()->GetName(), "Shared Texture 1");
    EXPECT_NE(res->GetSharedTexture2(), res->GetSharedTexture1());
    ASSERT_NE(res->GetBlackTexture(), nullptr);
    // The black texture's first pixel has 255 in byte 3 and 0 in byte 0.
    EXPECT_EQ(res->GetBlackTexture()->GetBitmap().GetDataPtr()[3], 255);
    EXPECT_EQ(res->GetBlackTexture()->GetBitmap().GetDataPtr()[0], 0);
    ASSERT_NE(res->GetRGBToHSVVolume(), nullptr); // level 3: volumes exist
    EXPECT_FALSE(res->GetRGBToHSVVolume()->IsInvalid());
    // After ReleaseResources the getters return null.
    res->ReleaseResources();
    EXPECT_EQ(res->GetSharedTexture1(), nullptr);
    EXPECT_EQ(res->GetBlackTexture(), nullptr);
}

} // namespace
