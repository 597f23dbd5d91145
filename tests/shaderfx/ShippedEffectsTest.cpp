// Every shader effect we ship loads, renders and changes the picture at its
// default parameters, with two parameters and an icon of its own.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "foundation/Path.h"
#include "gpu/Texture.h"
#include "gpu/services/GPUServices.h"
#include "sources/VelBitmap.h"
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
    }
    void TearDown() override {
        FXList::release();
        ShaderFXGpuTest::TearDown();
    }
};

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
        int amplitudeParameter; // raised to its top so that the effect moves far
    };
    const Case cases[] = {{"Swirl", -1}, {"Pinch", -1}, {"Ripple", 0}, {"Fisheye", -1}};
    for (const GPU::Vector2DI size : {GPU::Vector2DI(64, 48), GPU::Vector2DI(96, 54)}) {
        SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
        std::unique_ptr<VelBitmap> bitmap = gputest::MakeBitmap(size.x, size.y, [](int x, int y) {
            return fxtest::Rgb(2 * x / 255.0, 2 * y / 255.0, 0);
        });
        std::unique_ptr<GPU::BitmapTexture2D> picture(
            GPU::BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
        std::unique_ptr<GPU::RenderTarget2D> target(
            GPU::RenderTarget2D::Create(*renderer_, size, GPU::kColorFormatRGBA, "round"));
        ASSERT_TRUE(picture && target);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ShaderFXEffect* effect = nullptr;
            for (int i = 0; i < FXList::GetCount(); ++i) {
                if (std::string(FXList::GetEffect(i)->GetName()) == c.name) {
                    effect = FXList::GetEffect(i);
                }
            }
            ASSERT_NE(effect, nullptr);
            std::unique_ptr<Processor> p = Start(*effect, 0.0);
            ASSERT_NE(p, nullptr) << log.All();
            std::vector<float> values = {effect->GetPameterDefault(0),
                                         effect->GetPameterDefault(1)};
            if (c.amplitudeParameter >= 0) {
                values[(size_t)c.amplitudeParameter] = 1.0f;
            }
            double now = 0.4;
            p->DoBeforeFrame(now);
            ASSERT_TRUE(p->DoProcessFrame(target.get(), picture.get(), 2, values.data()));
            p->DoAfterFrame();
            std::vector<uint32_t> pixels((size_t)size.x * size.y);
            ASSERT_EQ(
                renderer_->ReadTargetPixels(*target, GPU::Vector2DI(0, 0), size, pixels.data()), 0);
            // Where pixel (x, y) was read, as a distance from the centre in pixels.
            auto moved = [&](int x, int y) {
                const uint32_t v = pixels[(size_t)y * size.x + x];
                const double sx = ((v >> 16) & 0xFF) / 2.0 + 0.5 - size.x / 2.0;
                const double sy = ((v >> 8) & 0xFF) / 2.0 + 0.5 - size.y / 2.0;
                return std::hypot(sx, sy);
            };
            const int r = size.y / 4;
            const double across = moved(size.x / 2 + r, size.y / 2);
            const double down = moved(size.x / 2, size.y / 2 + r);
            EXPECT_NEAR(across, down, 1.0);
            p->DoStop();
            p.reset();
            effect->Close();
        }
    }
}

} // namespace
