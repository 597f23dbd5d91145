// Every shader effect we ship loads, renders and changes the picture at its
// default parameters, with two parameters and an icon of its own.
#include <algorithm>
#include <map>
#include <string>

#include "foundation/Path.h"
#include "gpu/services/GPUServices.h"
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

} // namespace
