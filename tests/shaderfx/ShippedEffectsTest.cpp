// Every shader effect we ship loads, renders and changes the picture at its
// default parameters, with two parameters and an icon of its own.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "foundation/Path.h"
#include "gpu/Texture.h"
#include "gpu/services/GPUServices.h"
#include "sources/ImageSource.h"
#include "sources/VelBitmap.h"
#include "sources/VisualSource.h"
#include "tests/gpu/GpuTestSupport.h"
#include "tests/shaderfx/ShaderFXTestSupport.h"

using namespace sfxtest;
using fxtest::RgbNear;

namespace {

class ShippedEffects : public ShaderFXGpuTest {
protected:
    void SetUp() override {
        ShaderFXGpuTest::SetUp();
        Path::SetAlias("fx", LUMIVO_SOURCE_DIR "/resources/FXFiles");
        // Effects with pictures read them as the application does.
        SourceHandlerFactory::InstallHandlers();
    }
    void TearDown() override {
        FXList::release();
        VisualSourceService::Reset();
        ShaderFXGpuTest::TearDown();
    }

    // One frame of the shipped effect `name` at the output size, on the
    // picture f(x, y), with these parameters (empty: its defaults).
    template <class F>
    std::vector<uint32_t> Render(const char* name, GPU::Vector2DI size, F f,
                                 std::vector<float> values = {}, bool fromTarget = false) {
        std::vector<uint32_t> pixels((size_t)size.x * size.y);
        ShaderFXEffect* effect = nullptr;
        for (int i = 0; i < FXList::GetCount(); ++i) {
            if (std::string(FXList::GetEffect(i)->GetName()) == name) {
                effect = FXList::GetEffect(i);
            }
        }
        EXPECT_NE(effect, nullptr) << name;
        if (!effect) {
            return pixels;
        }
        // A renderer of the output's size: sized targets follow the renderer.
        std::unique_ptr<GPU::RendererOGL> own(NewRenderer(size.x, size.y));
        EXPECT_NE(own, nullptr);
        if (!own) {
            return pixels;
        }
        GPU::RendererOGL* const shared = renderer_;
        renderer_ = own.get();
        renderAt(*effect, size, f, values, pixels, fromTarget);
        renderer_ = shared;
        return pixels;
    }

    template <class F>
    void renderAt(ShaderFXEffect& e, GPU::Vector2DI size, F f, std::vector<float>& values,
                  std::vector<uint32_t>& pixels, bool fromTarget) {
        ShaderFXEffect* effect = &e;
        std::unique_ptr<VelBitmap> bitmap = gputest::MakeBitmap(size.x, size.y, f);
        std::unique_ptr<GPU::BitmapTexture2D> picture(
            GPU::BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
        std::unique_ptr<GPU::RenderTarget2D> target(
            GPU::RenderTarget2D::Create(*renderer_, size, GPU::kColorFormatRGBA, "shipped"));
        // Render targets are stored bottom-up: a cell's picture often is one.
        std::unique_ptr<GPU::RenderTarget2D> copy;
        if (fromTarget && picture) {
            copy.reset(
                GPU::RenderTarget2D::Create(*renderer_, size, GPU::kColorFormatRGBA, "picture"));
            std::unique_ptr<ShaderFXEffect> plain = Load(
                Doc("<passes><pass ZEnable=\"false\" alpha_blend_enable=\"false\"/></passes>"));
            std::unique_ptr<Processor> copier = Start(*plain, 0.0);
            EXPECT_TRUE(copy && copier);
            if (!copy || !copier) {
                return;
            }
            double now = 0.1;
            copier->DoBeforeFrame(now);
            EXPECT_TRUE(copier->DoProcessFrame(copy.get(), picture.get(), 0, nullptr));
            copier->DoAfterFrame();
            copier->DoStop();
            copier.reset();
            plain->Close();
        }
        std::unique_ptr<Processor> p = Start(*effect, 0.0);
        EXPECT_TRUE(picture && target && p);
        if (!picture || !target || !p) {
            return;
        }
        if (values.empty()) {
            values = {effect->GetPameterDefault(0), effect->GetPameterDefault(1)};
        }
        double now = 0.4;
        p->DoBeforeFrame(now);
        GPU::Texture2D* input = copy ? static_cast<GPU::Texture2D*>(copy.get()) : picture.get();
        EXPECT_TRUE(p->DoProcessFrame(target.get(), input, 2, values.data()));
        p->DoAfterFrame();
        EXPECT_EQ(renderer_->ReadTargetPixels(*target, GPU::Vector2DI(0, 0), size, pixels.data()),
                  0);
        p->DoStop();
        p.reset();
        effect->Close();
    }
};

int Red(uint32_t pixel) {
    return (int)((pixel >> 16) & 0xFF);
}

int differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        n += !RgbNear(a[i], b[i], 3) || (a[i] >> 24) != (b[i] >> 24);
    }
    return n;
}

TEST_F(ShippedEffects, EveryOneLoadsRendersAndChangesThePictureAtItsDefaults) {
    LogCapture log;
    ASSERT_EQ(FXList::initialize(), 0);
    EXPECT_FALSE(log.HasPart("FAILED")) << log.All();
    EXPECT_FALSE(log.HasPart("ERROR")) << log.All();
    ASSERT_GE(FXList::GetCount(), 20);

    // The gradient with a checker of 8-pixel squares at half brightness:
    // blurs and small displacements show on its edges.
    auto checker = [](int x, int y) {
        uint32_t g = Gradient(x, y);
        return ((x / 8 + y / 8) % 2) ? g : (g & 0xFF000000u) | ((g >> 1) & 0x7F7F7Fu);
    };
    GPU::Texture2D* picture = Picture(checker);
    std::vector<uint32_t> original;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            original.push_back(checker(x, y));
        }
    }
    std::map<std::string, int> categories;
    for (int i = 0; i < FXList::GetCount(); ++i) {
        ShaderFXEffect& effect = *FXList::GetEffect(i);
        SCOPED_TRACE(effect.GetName());
        categories[effect.GetCategoryName()]++;
        EXPECT_LE(effect.GetLevel(), GPULevelService::Instance()->GetLevel());
        EXPECT_EQ(effect.GetParameterCount(), 2);
        EXPECT_TRUE(effect.GetIcon(kEffectIconLarge).IsOk()) << "no icon";
        for (int k = 0; k < 2; ++k) {
            ASSERT_NE(effect.GetParameterName(k), nullptr);
            EXPECT_GE(effect.GetPameterDefault(k), 0.0f);
            EXPECT_LE(effect.GetPameterDefault(k), 1.0f);
        }
        std::unique_ptr<Processor> p = Start(effect, 0.0);
        ASSERT_NE(p, nullptr) << log.All();
        std::vector<float> defaults = {effect.GetPameterDefault(0), effect.GetPameterDefault(1)};
        int changed = 0;
        for (int frame = 0; frame < 3; ++frame) {
            ClearTarget();
            ASSERT_TRUE(Frame(*p, picture, defaults, 0.5 + frame / 10.0)) << frame;
            changed = std::max(changed, differing(Result(), original));
        }
        EXPECT_GT(changed, kW * kH / 20);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        p->DoStop();
        p.reset();
        effect.Close();
    }
    EXPECT_GE(categories.size(), 5u);
}

// The radial effects measure distance in the same unit across and down: on a
// 4:3 and a 16:9 output, a point right of the centre and one below it, as
// far in pixels, are moved alike. The picture tells each pixel where it was
// read (red twice x, green twice y).
TEST_F(ShippedEffects, RadialEffectsAreRoundOnSquareAndWideOutputs) {
    LogCapture log;
    ASSERT_EQ(FXList::initialize(), 0);
    struct Case {
        const char* name;
        std::vector<float> values; // empty: the defaults
    };
    const Case cases[] = {{"Swirl", {}}, {"Pinch", {}}, {"Ripple", {1.0f, 0.2f}}, {"Fisheye", {}}};
    for (const GPU::Vector2DI size : {GPU::Vector2DI(64, 48), GPU::Vector2DI(96, 54)}) {
        SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::vector<uint32_t> pixels = Render(
                c.name, size,
                [](int x, int y) { return fxtest::Rgb(2 * x / 255.0, 2 * y / 255.0, 0); },
                c.values);
            // Where pixel (x, y) was read, as a distance from the centre in pixels.
            auto moved = [&](int x, int y) {
                const uint32_t v = pixels[(size_t)y * size.x + x];
                const double sx = ((v >> 16) & 0xFF) / 2.0 + 0.5 - size.x / 2.0;
                const double sy = ((v >> 8) & 0xFF) / 2.0 + 0.5 - size.y / 2.0;
                return std::hypot(sx, sy);
            };
            const int r = size.y / 4;
            EXPECT_NEAR(moved(size.x / 2 + r, size.y / 2), moved(size.x / 2, size.y / 2 + r), 1.0);
        }
    }
    EXPECT_FALSE(log.HasPart("FAILED")) << log.All();
}

// The effects that place their reads in a vertex program, at rest, show the
// picture as it is, from a picture and from a render target (stored
// bottom-up) alike.
TEST_F(ShippedEffects, VertexProgramEffectsAtRestShowThePictureUpright) {
    ASSERT_EQ(FXList::initialize(), 0);
    struct Case {
        const char* name;
        std::vector<float> rest;
    };
    const Case cases[] = {
        {"Swirl", {0.5f, 0.5f}},       {"Pinch", {0.5f, 0.5f}}, {"Ripple", {0.0f, 0.5f}},
        {"Fisheye", {0.0f, 1 / 3.0f}}, {"Wave", {0.0f, 0.5f}},  {"Tempo Zoom", {0.0f, 0.0f}},
        {"RGB Split", {0.0f, 0.3f}},
    };
    const GPU::Vector2DI size(64, 48);
    auto picture = [](int x, int y) { return fxtest::Rgb(4 * x / 255.0, 5 * y / 255.0, 0.3); };
    for (const Case& c : cases) {
        for (const bool fromTarget : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromTarget ? " from a render target" : ""));
            const std::vector<uint32_t> pixels = Render(c.name, size, picture, c.rest, fromTarget);
            for (const auto& [x, y] : {std::pair{5, 5}, std::pair{58, 9}, std::pair{20, 40}}) {
                EXPECT_TRUE(RgbNear(pixels[(size_t)y * size.x + x], picture(x, y), 3))
                    << x << "," << y;
            }
        }
    }
}

// Palette Map colours by brightness through the palette its enumeration
// names, read from the picture beside the file: a mid grey turns warm
// through Fire, cold through Ice; black stays dark and white turns light.
TEST_F(ShippedEffects, PaletteMapColoursThroughThePaletteItsNameChooses) {
    LogCapture log;
    ASSERT_EQ(FXList::initialize(), 0);
    ShaderFXEffect* effect = nullptr;
    for (int i = 0; i < FXList::GetCount(); ++i) {
        if (std::string(FXList::GetEffect(i)->GetName()) == "Palette Map") {
            effect = FXList::GetEffect(i);
        }
    }
    ASSERT_NE(effect, nullptr);
    const FXVariable& palette = *effect->GetVariables().Get(0);
    ASSERT_EQ(palette.GetEnumerationCount(), 4);
    const GPU::Vector2DI size(64, 48);
    auto bands = [](int x, int) {
        return x < 20   ? fxtest::Rgb(0, 0, 0)
               : x < 40 ? fxtest::Rgb(0.5, 0.5, 0.5)
                        : fxtest::Rgb(1, 1, 1);
    };
    auto channel = [](uint32_t p, int shift) { return (int)((p >> shift) & 0xFF); };
    // Fire is entry 0, Ice entry 1; the knob runs over the range 0 to 3.
    const std::vector<uint32_t> fire = Render("Palette Map", size, bands, {0.0f, 1.0f});
    const std::vector<uint32_t> ice = Render("Palette Map", size, bands, {1 / 3.0f, 1.0f});
    const uint32_t fireGrey = fire[24 * 64 + 30], iceGrey = ice[24 * 64 + 30];
    EXPECT_GT(channel(fireGrey, 16), channel(fireGrey, 0) + 60) << std::hex << fireGrey;
    EXPECT_GT(channel(iceGrey, 0), channel(iceGrey, 16) + 60) << std::hex << iceGrey;
    for (const std::vector<uint32_t>* p : {&fire, &ice}) {
        EXPECT_LT(channel((*p)[24 * 64 + 5], 8), 40);
        EXPECT_GT(channel((*p)[24 * 64 + 60], 8), 200);
    }
    EXPECT_FALSE(log.HasPart("No loader")) << log.All();
}

// The library keeps an effect that shows each feature of the format: a
// picture beside the file, a mesh other than the screen and the plane, a
// pass conditioned on the bass, an enumeration, and a second input read
// back from a double-buffered (feedback) target.
TEST_F(ShippedEffects, TheLibraryShowsEachFeatureOfTheFormat) {
    ASSERT_EQ(FXList::initialize(), 0);
    std::map<std::string, std::string> shownBy;
    for (int i = 0; i < FXList::GetCount(); ++i) {
        ShaderFXEffect& e = *FXList::GetEffect(i);
        for (int t = 0; t < e.GetTextures().GetCount(); ++t) {
            if (e.GetTextures().Get(t)->GetKind() == kFXTexturePicture) {
                shownBy["picture"] = e.GetName();
            }
        }
        for (int v = 0; v < e.GetVariables().GetCount(); ++v) {
            if (e.GetVariables().Get(v)->GetEnumerationCount() > 1) {
                shownBy["enumeration"] = e.GetName();
            }
        }
        for (int k = 0; k < e.GetPasses().GetCount(); ++k) {
            const FXPass& p = *e.GetPasses().Get(k);
            const FXShape* shape = e.GetShapes().Find(p.shape_);
            if (shape && shape->GetType() != kFXShapeNone && shape->GetType() != kFXShapePlane) {
                shownBy["mesh"] = e.GetName();
            }
            if (p.condition_ && std::string(p.condition_->GetVariable()) == "bass_level") {
                shownBy["bass condition"] = e.GetName();
            }
            for (int u = 1; u < p.unitCount_; ++u) {
                FXTexture* t = e.GetTextures().Find(p.sampler_[u]);
                if (t && t->GetKind() == kFXTextureRenderTarget &&
                    static_cast<FXTexture_RenderTarget*>(t)->IsDoubleBuffered()) {
                    shownBy["feedback input"] = e.GetName();
                }
            }
        }
    }
    for (const char* feature :
         {"picture", "enumeration", "mesh", "bass condition", "feedback input"}) {
        EXPECT_EQ(shownBy.count(feature), 1u) << feature;
    }
}

// A white column on black, blurred: the row across it falls away from the
// column without rising again (no copies of the column beside it), alike on
// both sides, and the larger the radius the wider it spreads.
TEST_F(ShippedEffects, TwoPassBlurIsAGaussianThatTheRadiusWidens) {
    ASSERT_EQ(FXList::initialize(), 0);
    const GPU::Vector2DI size(256, 192);
    const int column = 128;
    auto picture = [&](int x, int) {
        return x == column || x == column - 1 ? fxtest::Rgb(1, 1, 1) : fxtest::Rgb(0, 0, 0);
    };
    double spreadBefore = 2.0;                       // the column itself, blurred by the shrinking
    for (const float radius : {0.25f, 0.5f, 1.0f}) { // 4, 8 and 16 pixels
        SCOPED_TRACE(radius * 16);
        const std::vector<uint32_t> pixels = Render("Two-Pass Blur", size, picture, {radius, 1.0f});
        const uint32_t* row = &pixels[(size_t)(size.y / 2) * size.x];
        // The spread: the profile's standard deviation, in pixels.
        double sum = 0, moment = 0;
        for (int d = 0; d < 60; ++d) {
            const int right = Red(row[column + d]), left = Red(row[column - 1 - d]);
            EXPECT_NEAR(right, left, 3) << d;
            // Falling, up to the rounding of eight-bit channels.
            EXPECT_LE(Red(row[column + d + 1]), right + 1) << d;
            sum += 2.0 * right;
            moment += 2.0 * right * (d + 0.5) * (d + 0.5);
        }
        const double spread = std::sqrt(moment / sum);

        EXPECT_GT(spread, spreadBefore * 1.25);
        spreadBefore = spread;
    }
}

// A small bright square on a dim picture: around it the picture lights up
// well beyond its edge (it is four pixels from its centre to its edge),
// while far from it and on a picture below the threshold nothing changes.
TEST_F(ShippedEffects, BloomGlowsAroundWhatIsBright) {
    ASSERT_EQ(FXList::initialize(), 0);
    const GPU::Vector2DI size(256, 192);
    const uint32_t dim = fxtest::Rgb(0.2, 0.2, 0.2);
    auto spot = [&](int x, int y) {
        return std::abs(x - 128) < 4 && std::abs(y - 96) < 4 ? fxtest::Rgb(1, 1, 1) : dim;
    };
    const std::vector<uint32_t> lit = Render("Bloom", size, spot);

    auto at = [&](const std::vector<uint32_t>& p, int x, int y) {
        return Red(p[(size_t)y * size.x + x]);
    };
    for (int d : {8, 12}) {
        EXPECT_GT(at(lit, 128 + d, 96), Red(dim) + 6) << d;
        EXPECT_GT(at(lit, 128, 96 - d), Red(dim) + 6) << d;
    }
    EXPECT_NEAR(at(lit, 128 + 60, 96), Red(dim), 2);
    const std::vector<uint32_t> plain = Render("Bloom", size, [&](int, int) { return dim; });
    EXPECT_NEAR(at(plain, 128, 96), Red(dim), 2);
}

} // namespace
