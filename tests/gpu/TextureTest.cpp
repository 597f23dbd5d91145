// Textures: uploads checked by drawing them, the refusals with their codes,
// and render targets sampled by a second pass.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "gpu/ogl/TextureImplOGL.h"
#include "tests/gpu/GpuTestSupport.h"

using namespace GPU;
using namespace gputest;

namespace {

// Only the renderer and the helpers from GpuTest are needed.
class TextureTest : public GpuTest {};

// Gives each pixel a colour made from its position, each channel wrapping at 256, so a flipped,
// mirrored or shifted upload shows up as mismatches.
uint32_t pattern(int x, int y) {
    return ARGB(255, (unsigned)(x * 4) & 0xFF, (unsigned)(y * 5) & 0xFF,
                (unsigned)((x + y) * 3) & 0xFF);
}

TEST_F(TextureTest, ABitmapDrawnOnTheWholeViewportLandsPixelForPixelTopDown) {
    auto bitmap = MakeBitmap(kW, kH, pattern);
    std::unique_ptr<BitmapTexture2D> t(BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetName(), "Texture2D");
    EXPECT_EQ(t->GetColorFormat(), kColorFormatRGBA);
    // A bitmap the size of the viewport is expected not to count as a power of two.
    EXPECT_FALSE(t->IsPot());
    // Surface stretches the texture over the whole viewport, so texel (x, y) should land on pixel
    // (x, y), with row 0 at the top.
    std::unique_ptr<GPUSurface> s = Surface(t.get());
    ASSERT_EQ(renderer_->BeginScene(), 0);
    ASSERT_EQ(s->Display(), 0);
    std::vector<uint32_t> px = ReadAll(*renderer_);
    int wrong = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            wrong += px[(size_t)y * kW + x] != pattern(x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
    renderer_->EndScene();
}

TEST_F(TextureTest, UpdateUploadsTheBitmapsNewPixels) {
    auto bitmap = MakeBitmap(4, 4, [](int, int) { return ARGB(255, 255, 0, 0); });
    std::unique_ptr<BitmapTexture2D> t(BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    ASSERT_NE(t, nullptr);
    std::unique_ptr<GPUSurface> s = Surface(t.get());
    // This writes the bitmap's memory directly, all 16 pixels of the 4x4 bitmap; nothing reaches
    // the GPU until Update.
    uint32_t* p = reinterpret_cast<uint32_t*>(bitmap->GetDataPtr());
    for (int i = 0; i < 16; ++i) {
        p[i] = ARGB(255, 0, 0, 255);
    }
    EXPECT_EQ(t->Update(), 0);
    ASSERT_EQ(renderer_->BeginScene(), 0);
    s->Display();
    // With a tolerance of 0 the red must be gone entirely.
    EXPECT_TRUE(PixelNear(PixelAt(*renderer_, 5, 5), ARGB(255, 0, 0, 255), 0));
    renderer_->EndScene();
}

TEST_F(TextureTest, ChangeBitmapAcceptsOnlyTheSameGeometryAndType) {
    auto bitmap = MakeBitmap(8, 4, pattern);
    std::unique_ptr<BitmapTexture2D> t(BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    ASSERT_NE(t, nullptr);
    std::unique_ptr<VelBitmap> wider(VelBitmap::CreateBitmap(9, 4, kVelBitmap32));
    std::unique_ptr<VelBitmap> taller(VelBitmap::CreateBitmap(8, 5, kVelBitmap32));
    std::vector<unsigned char> rows(4 * 40);
    VelBitmap padded(8, 4, kVelBitmap32);
    // 40 bytes per row for 8 pixels of 4 bytes leaves 8 bytes of padding, which ChangeBitmap
    // refuses.
    padded.SetContent(8, 4, rows.data(), kVelBitmap32, 40, false);
    std::vector<unsigned char> bytes(8 * 4 * 4);
    VelBitmap otherType(8, 4, kVelBitmap8);
    otherType.SetContent(8, 4, bytes.data(), kVelBitmap8, 32, false);
    auto same = MakeBitmap(8, 4, pattern);
    struct Case {
        VelBitmap* bitmap;
        int code;
    } cases[] = {{wider.get(), kErrBitmapSize},
                 {taller.get(), kErrBitmapSize},
                 {&padded, kErrRowBytes},
                 {&otherType, kErrFormat},
                 {same.get(), 0}};
    for (const Case& c : cases) {
        // A refused bitmap leaves the texture on its current one; only an accepted bitmap becomes
        // the one GetBitmap returns.
        VelBitmap* before = &t->GetBitmap();
        EXPECT_EQ(t->ChangeBitmap(*c.bitmap), c.code);
        EXPECT_EQ(&t->GetBitmap(), c.code == 0 ? c.bitmap : before);
    }
}

// Each refusal returns null, and the final check shows that none of them left a pending GL error.
TEST_F(TextureTest, BitmapsThatCannotBeUploadedGiveNoTextureAndNoApiError) {
    VelBitmap empty(0, 0, kVelBitmap32);
    std::unique_ptr<VelBitmap> rgb24(VelBitmap::CreateBitmap(16, 16, kVelBitmap24));
    std::unique_ptr<VelBitmap> none(new VelBitmap(16, 16, kVelBitmap32)); // no storage
    int max = renderer_->GetGPUCapabilities().TextureSizeMax;
    // This is one pixel wider than the largest size the GPU reports.
    std::unique_ptr<VelBitmap> huge(VelBitmap::CreateBitmap(max + 1, 1, kVelBitmap32));
    auto fine = MakeBitmap(4, 4, pattern);
    EXPECT_EQ(BitmapTexture2D::CreateFromBitmap(*renderer_, empty), nullptr);
    // 24-bit pixels would be read as 32-bit words, past the end of the data.
    EXPECT_EQ(BitmapTexture2D::CreateFromBitmap(*renderer_, *rgb24), nullptr);
    EXPECT_EQ(BitmapTexture2D::CreateFromBitmap(*renderer_, *none), nullptr);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(BitmapTexture2D::CreateFromBitmap(*renderer_, *huge), nullptr);
    // A usable bitmap, refused only because no colour format is asked for.
    EXPECT_EQ(BitmapTexture2D::CreateFromBitmap(*renderer_, *fine, kColorFormatNone), nullptr);
    // An 8-bit bitmap asked as 32-bit colour: another layout.
    std::unique_ptr<VelBitmap> alpha(VelBitmap::CreateBitmap(4, 4, kVelBitmap8));
    EXPECT_EQ(BitmapTexture2D::CreateFromBitmap(*renderer_, *alpha, kColorFormatRGBA), nullptr);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(TextureTest, AlphaBitmapsWithOddRowsUploadExactly) {
    // 3-byte rows: the upload must not assume 4-byte row alignment.
    std::unique_ptr<VelBitmap> a(VelBitmap::CreateBitmap(3, 3, kVelBitmap8));
    for (int i = 0; i < 9; ++i) {
        a->GetDataPtr()[i] = (unsigned char)(i * 20 + 10);
    }
    std::unique_ptr<BitmapTexture2D> t(BitmapTexture2D::CreateFromBitmap(*renderer_, *a));
    ASSERT_NE(t, nullptr);
    // An 8-bit bitmap becomes an alpha-only texture.
    EXPECT_EQ(t->GetColorFormat(), kColorFormatAlpha8);
    glBindTexture(GL_TEXTURE_2D, static_cast<TextureImplOGL*>(t->GetImpl())->GetName());
    unsigned char back[9] = {};
    // Pack alignment 1 makes GL write the 3-byte rows back to back into the 9-byte buffer, where
    // the default of 4 would pad each row and overrun it; it is set back to 4 afterwards for later
    // reads.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, back);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(back[i], a->GetDataPtr()[i]) << i;
    }
}

// Create does not return null for these cases; a refusal comes back as an invalid target carrying
// its code: a zero or negative size is a construction error, a format a target cannot take is a
// format error, and an oversized target fails at the API.
TEST_F(TextureTest, RenderTargetRefusalsCarryTheirCodes) {
    struct Case {
        Vector2DI size;
        TextureColorFormat format;
        int code;
    } cases[] = {
        {Vector2DI(0, 480), kColorFormatRGBA, kErrConstruction},
        {Vector2DI(640, -1), kColorFormatRGB, kErrConstruction},
        {Vector2DI(64, 64), kColorFormatAlpha8, kErrFormat},
        {Vector2DI(64, 64), kColorFormatYCbCr422, kErrFormat},
        {Vector2DI(64, 64), kColorFormatNone, kErrFormat},
        {Vector2DI(renderer_->GetGPUCapabilities().TextureSizeMax + 1, 4), kColorFormatRGBA,
         kErrAPI},
    };
    for (const Case& c : cases) {
        std::unique_ptr<RenderTarget2D> t(
            RenderTarget2D::Create(*renderer_, c.size, c.format, "bad"));
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->IsInvalid());
        EXPECT_EQ(t->GetErrorCode(), c.code)
            << c.size.x << "x" << c.size.y << " format " << c.format;
    }
    // Even the oversized case leaves no pending GL error.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    std::unique_ptr<RenderTarget2D> good(RenderTarget2D::Create(
        *renderer_, Vector2DI(640, 480), kColorFormatRGB, "Shared Texture 1"));
    EXPECT_FALSE(good->IsInvalid());
    EXPECT_EQ(good->GetName(), "Shared Texture 1");
    EXPECT_TRUE(good->IsRenderTarget());
}

TEST_F(TextureTest, ATargetDrawnIntoIsSampledTopDownByTheNextPass) {
    auto bitmap = MakeBitmap(kW, kH, pattern);
    std::unique_ptr<BitmapTexture2D> t(BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    std::unique_ptr<RenderTarget2D> target(
        RenderTarget2D::Create(*renderer_, Vector2DI(kW, kH), kColorFormatRGBA, "pass 1"));
    ASSERT_NE(t, nullptr);
    ASSERT_FALSE(target->IsInvalid());
    std::unique_ptr<GPUSurface> first = Surface(t.get());
    std::unique_ptr<GPUSurface> second = Surface(target.get());

    // Pass 1 draws the pattern into the target; pass 2 draws the target over the viewport and must
    // reproduce the pattern unchanged, which shows the target is not sampled upside down.
    ASSERT_EQ(renderer_->BeginScene(*target), 0);
    ASSERT_EQ(first->Display(), 0);
    ASSERT_EQ(renderer_->EndScene(), 0);
    // The target read directly holds the picture the right way up.
    std::vector<uint32_t> direct((size_t)kW * kH);
    ASSERT_EQ(
        renderer_->ReadTargetPixels(*target, Vector2DI(0, 0), Vector2DI(kW, kH), direct.data()), 0);
    // Row 0 of the read is the top row, and the bottom row is checked at x = 3.
    EXPECT_EQ(direct[0], pattern(0, 0));
    EXPECT_EQ(direct[(size_t)(kH - 1) * kW + 3], pattern(3, kH - 1));

    ASSERT_EQ(renderer_->BeginScene(), 0);
    ASSERT_EQ(second->Display(), 0);
    std::vector<uint32_t> px = ReadAll(*renderer_);
    int wrong = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            wrong += px[(size_t)y * kW + x] != pattern(x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(renderer_->EndScene(), 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(TextureTest, VolumesNeedTheirSlicesStackedInTheBitmap) {
    // A 32-cube volume is stored as 32 slices of 32 rows stacked down the bitmap, 32 x 1024; each
    // texel holds x in red, its row within the slice in green and its slice in blue.
    auto ok = MakeBitmap(32, 1024, [](int x, int y) {
        return ARGB(255, (unsigned)x, (unsigned)(y % 32), (unsigned)(y / 32));
    });
    // 1000 rows fall short of the 1024 that the slices need.
    std::unique_ptr<VelBitmap> shortBitmap(VelBitmap::CreateBitmap(32, 1000, kVelBitmap32));
    EXPECT_EQ(BitmapTexture3D::CreateFromBitmap(*renderer_, *shortBitmap, Vector3DI(32, 32, 32),
                                                kColorFormatRGBA, 0),
              nullptr);
    EXPECT_EQ(
        BitmapTexture3D::CreateFromBitmap(*renderer_, *ok, Vector3DI(0, 0, 0), kColorFormatRGBA, 0),
        nullptr);
    std::unique_ptr<BitmapTexture3D> v(BitmapTexture3D::CreateFromBitmap(
        *renderer_, *ok, Vector3DI(32, 32, 32), kColorFormatRGBA, 0));
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->IsPot());
    EXPECT_EQ(v->GetType(), kTexture3D);
    // Update on this volume returns kErrAPI.
    EXPECT_EQ(v->Update(), kErrAPI);
    // Texel (x, y, z) holds (x, y, z) in red, green, blue.
    std::vector<uint32_t> back(32 * 32 * 32);
    glBindTexture(GL_TEXTURE_3D, static_cast<TextureImplOGL*>(v->GetImpl())->GetName());
    // GL_BGRA with the reversed 8-8-8-8 type reads each texel back as one ARGB word, the same
    // layout ARGB builds.
    glGetTexImage(GL_TEXTURE_3D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, back.data());
    for (int z : {0, 7, 31}) {
        // Slice z starts at z x 32 x 32 = z x 1024, so texel (9, 5, z) is at z x 1024 + 5 x 32 +
        // 9.
        EXPECT_EQ(back[(size_t)z * 1024 + 5 * 32 + 9], ARGB(255, 9, 5, (unsigned)z));
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace
