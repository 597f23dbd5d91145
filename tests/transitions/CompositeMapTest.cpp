// The composite pass: a deck effect that only moves its picture about, read
// through its coordinate map, shows what the effect draws in its own pass
// (for each map, with the picture stored from the top, a still, and
// bottom-up, a render target as generators give); and the compiled
// combinations it keeps stay few however many are drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "effects/BuiltInEffects.h"
#include "effects/Effect.h"
#include "gpu/Renderer.h"
#include "tests/transitions/TransitionTestSupport.h"
#include "transitions/CompositePass.h"

using namespace transtest;

namespace {

class CompositeMap : public TransitionTest {
protected:
    // EXPECT rather than ASSERT here, because gtest's ASSERT macros only work in functions
    // returning void.
    std::unique_ptr<GPU::RenderTarget2D> NewTarget() {
        std::unique_ptr<GPU::RenderTarget2D> t(GPU::RenderTarget2D::Create(
            *renderer_, GPU::Vector2DI(kW, kH), GPU::kColorFormatRGBA, "composite map test"));
        EXPECT_FALSE(t->IsInvalid());
        return t;
    }
    // The picture read through map, alone over black.
    void Show(GPU::RenderTarget2D& into, GPU::Texture2D& top, const GPU::CoordinateMap& map) {
        CompositeStage stage;
        stage.top = &top;
        stage.topMap = map;
        // On failure the message carries the shader source generated for this one stage.
        ASSERT_TRUE(CompositePass::Draw(*renderer_, into, nullptr, &stage, 1))
            << CompositePass::ShaderSource(&stage, 1, true);
    }
    std::vector<uint32_t> Pixels(GPU::RenderTarget2D& t) {
        // Read-back has to happen inside a scene; BeginScene and EndScene are expected to return
        // 0.
        EXPECT_EQ(renderer_->BeginScene(t), 0);
        std::vector<uint32_t> pixels = ReadAll(*renderer_);
        EXPECT_EQ(renderer_->EndScene(), 0);
        return pixels;
    }
};

// Asymmetric in both directions, with sharp edges: a wrong side or row
// order shows at once.
uint32_t Picture(int x, int y) {
    // Of the 40x30 picture, the near-white block covers x 28..39 and y 0..7, the top-right corner
    // only, so a mirrored or flipped read moves it visibly.
    if (x >= 28 && y < 8) {
        return gputest::ARGB(255, 250, 250, 250);
    }
    // For example, (10, 5) gives red 60, green 40 and blue 220, because 15 % 5 == 0; at most 6*39
    // = 234 and 8*29 = 232, so no channel passes 255.
    return gputest::ARGB(255, 6 * x, 8 * y, (x + y) % 5 == 0 ? 220 : 30);
}

TEST_F(CompositeMap, APictureReadThroughItsEffectsMapShowsWhatTheEffectDraws) {
    std::unique_ptr<VelBitmap> bitmap = gputest::MakeBitmap(40, 30, Picture);
    std::unique_ptr<GPU::BitmapTexture2D> still(
        GPU::BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    ASSERT_FALSE(still->IsInvalid());
    std::unique_ptr<GPU::RenderTarget2D> stored = NewTarget();
    // Copying the still through the identity map gives the same picture held in a render target,
    // the second kind of storage each case is checked with.
    Show(*stored, *still, GPU::CoordinateMap());
    ASSERT_TRUE(stored->IsRenderTarget());

    // drawn gets the effect's own output and reference a copy of it through the identity map,
    // while folded gets the source read through the effect's map. Comparing reference with folded
    // sends both through the same composite pass.
    std::unique_ptr<GPU::RenderTarget2D> drawn = NewTarget(), reference = NewTarget(),
                                         folded = NewTarget();
    Mirror mirror;
    Tiling tiling;
    const struct {
        Effect* effect;
        float p1, p2;
    } cases[] = {
        {&mirror, 0.3f, 0.7f},  {&mirror, 0.5f, 0.5f}, {&mirror, 0.0f, 1.0f}, {&mirror, 1.0f, 0.0f},
        {&tiling, 0.45f, 0.0f}, {&tiling, 0.0f, 0.0f}, {&tiling, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.effect->OnInit(*renderer_));
        std::unique_ptr<Processor> p(c.effect->CreateProcessor());
        ASSERT_NE(p, nullptr);
        double time = 0.0;
        // DoStart takes the time by reference.
        ASSERT_TRUE(p->DoStart(time));
        for (GPU::Texture2D* top : {static_cast<GPU::Texture2D*>(still.get()),
                                    static_cast<GPU::Texture2D*>(stored.get())}) {
            SCOPED_TRACE(std::string(c.effect->GetName()) + " " + std::to_string(c.p1) + ", " +
                         std::to_string(c.p2) + (top == still.get() ? ", still" : ", target"));
            float parameters[2] = {c.p1, c.p2};
            GPU::CoordinateMap map;
            // The map has to describe the same movement that DoProcessFrame draws on the next
            // line, with the same two parameters.
            ASSERT_TRUE(p->GetCoordinateMap(2, parameters, map));
            ASSERT_TRUE(p->DoProcessFrame(drawn.get(), top, 2, parameters));
            Show(*reference, *drawn, GPU::CoordinateMap());
            Show(*folded, *top, map);
            const std::vector<uint32_t> want = Pixels(*reference), got = Pixels(*folded);
            // worst is the largest difference over every pixel and all four bytes, alpha included,
            // and at is that pixel's index. A limit of 2 levels absorbs filtering and rounding.
            int worst = 0, at = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                for (int shift = 0; shift < 32; shift += 8) {
                    const int d = std::abs((int)((want[i] >> shift) & 0xFF) -
                                           (int)((got[i] >> shift) & 0xFF));
                    if (d > worst) {
                        worst = d;
                        at = (int)i;
                    }
                }
            }
            // The index is turned back into coordinates with at % kW and at / kW.
            EXPECT_LE(worst, 2) << "at (" << at % kW << ", " << at / kW << "): drawn " << std::hex
                                << want[(size_t)at] << ", read through the map " << got[(size_t)at];
        }
        // The processor is stopped and the effect closed at the end of each case, because the same
        // Mirror or Tiling object runs OnInit again in a later case.
        p->DoStop();
        c.effect->Close();
    }
}

TEST_F(CompositeMap, OnlyTheCombinationsDrawnLastStayCompiledAndAnyCanBeDrawnAgain) {
    std::unique_ptr<VelBitmap> bitmap = gputest::MakeBitmap(40, 30, Picture);
    std::unique_ptr<GPU::BitmapTexture2D> still(
        GPU::BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    GPU::BitmapTexture2D* under = Solid(gputest::ARGB(255, 40, 90, 160));
    std::unique_ptr<GPU::RenderTarget2D> target = NewTarget();
    // Copy mode, map and what lies underneath: 36 combinations.
    auto draw = [&](int i) {
        CompositeStage stage;
        stage.top = still.get();
        // i % kCopyModeCount picks the copy mode, i / kCopyModeCount % 3 the map kind, and i >= 18
        // adds a colour underneath. With six modes, i = 20 gives mode 2, map kind 0 and the
        // underlay, so all 36 pairings occur once.
        stage.copyMode = static_cast<BlenderCopyMode>(i % kCopyModeCount);
        stage.topMap.kind = static_cast<GPU::CoordinateMap::Kind>(i / kCopyModeCount % 3);
        stage.topMap.a = 0.3f;
        stage.topMap.b = 0.6f;
        stage.factorA = 0.5f;
        stage.factorB = 0.5f;
        EXPECT_TRUE(CompositePass::Draw(*renderer_, *target, i < 18 ? nullptr : under, &stage, 1))
            << i;
        return Pixels(*target);
    };
    // The cap of 16 sits below the 36 distinct combinations, so the pass has to give some up as it
    // goes.
    CompositePass::SetMaxCombinations(16);
    const std::vector<uint32_t> first = draw(0);
    for (int i = 1; i < 36; ++i) {
        draw(i);
        EXPECT_LE(CompositePass::GetShaderCount(), 16);
    }
    // After 36 distinct combinations the store is full at exactly the cap.
    EXPECT_EQ(CompositePass::GetShaderCount(), 16);
    // Combination 0 is not among the 16 drawn last (20 to 35), so this draws it again from
    // scratch; its pixels must match the first draw exactly.
    EXPECT_EQ(draw(0), first) << "the first combination, made again";
    // The cap is shared static state, so it is put back for the tests that follow.
    CompositePass::SetMaxCombinations(CompositePass::kDefaultMaxCombinations);
}

} // namespace
