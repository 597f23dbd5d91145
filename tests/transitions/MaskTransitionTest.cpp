// Mask transitions: the mask pictures, their growth with the mix, and what
// is drawn inside and outside them.
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

#include <wx/image.h>

#include "foundation/Path.h"
#include "gpu/services/GPUServices.h"
#include "sources/VelBitmap.h"
#include "tests/support/TempDir.h"
#include "tests/transitions/TransitionTestSupport.h"
#include "transitions/MaskTransitionEffect.h"

using namespace gputest;
using namespace transtest;

namespace {

// These are the four mask types that the per-type tests loop over.
const MaskTransitionEffectType kTypes[] = {kMaskCircle, kMaskSmoothCircle, kMaskRectangle,
                                           kMaskSmoothRectangle};

class MaskTransitions : public TransitionTest {
protected:
    void TearDown() override {
        // Every effect made by Make is closed and destroyed before the base fixture's TearDown
        // runs.
        for (auto& t : transitions_) {
            t->OnClose();
        }
        transitions_.clear();
        TransitionTest::TearDown();
    }

    MaskTransitionEffect& Make(MaskTransitionEffectType type) {
        // The vector holds unique_ptrs, so the returned reference stays valid when it grows.
        transitions_.emplace_back(new MaskTransitionEffect("mask", type));
        EXPECT_TRUE(transitions_.back()->OnInit(*renderer_));
        return *transitions_.back();
    }

    std::vector<uint32_t> Draw(MaskTransitionEffect& t, float mix) {
        EXPECT_TRUE(t.ProcessFrame(*renderer_, target_.get(), a_, b_, mix, GPU::Vector2DF(0, 0),
                                   GPU::Vector2DF(1, 1)));
        return Target();
    }

    // Where pixel (x, y) of the target falls in the circle mask at a mix:
    // its distance from the mask's centre in mask units.
    static float CircleDistance(float mix, int x, int y) {
        // The pixel centre is mapped from [0, 1] onto [d, 1 - d]. At d = 0.25, for example, the
        // left edge reads u = 0.25 and the right edge 0.75, so the target shows the mask's middle
        // half enlarged.
        float d = MaskTransitionEffect::GetMaskScale(kMaskCircle, mix);
        float u = d + (1 - 2 * d) * (x + 0.5f) / kW;
        float v = d + (1 - 2 * d) * (y + 0.5f) / kH;
        return std::hypot(u - 0.5f, v - 0.5f);
    }

    // A: red on the left half, yellow on the right. B: green on the top
    // half, blue on the bottom. Either drawn upside down or mirrored shows.
    static uint32_t PixelOfA(int x, int) {
        // The seam sits at kW / 2, where the 4-texel halves of a_ land when stretched across the
        // target.
        return x < kW / 2 ? ARGB(255, 255, 0, 0) : ARGB(255, 255, 255, 0);
    }
    static uint32_t PixelOfB(int, int y) {
        return y < kH / 2 ? ARGB(255, 0, 255, 0) : ARGB(255, 0, 0, 255);
    }
    // Between the texel centres either side of a seam, where filtering mixes
    // the halves (texels are 8 pixels wide and 6 high).
    static bool NearSeam(int x, int y) {
        // Pixel centres lie 0.5, 1.5, ... from the seam, so < 4.5 takes the 4 pixel columns on
        // each side, and < 3.5 the 3 rows.
        return std::abs(x + 0.5f - kW / 2.0f) < 4.5f || std::abs(y + 0.5f - kH / 2.0f) < 3.5f;
    }
    // B has no red and A is all red, seams included.
    static bool ShowsB(uint32_t c) { return ((c >> 16) & 0xFF) < 128; }

    void SetUp() override {
        TransitionTest::SetUp();
        // Each pattern puts its seam after texel 4, matching PixelOfA and PixelOfB at the target's
        // scale.
        a_ = Pattern(
            [](int x, int) { return x < 4 ? ARGB(255, 255, 0, 0) : ARGB(255, 255, 255, 0); });
        b_ =
            Pattern([](int, int y) { return y < 4 ? ARGB(255, 0, 255, 0) : ARGB(255, 0, 0, 255); });
    }

    GPU::Texture2D* a_ = nullptr;
    GPU::Texture2D* b_ = nullptr;
    std::vector<std::unique_ptr<MaskTransitionEffect>> transitions_;
};

TEST_F(MaskTransitions, ShippedMaskPicturesAreTheShapesDrawnInCode) {
    for (MaskTransitionEffectType type : kTypes) {
        Path path(MaskTransitionEffect::GetMaskFile(type));
        wxImage image;
        // The red channel is compared against the drawn mask's single byte per pixel.
        ASSERT_TRUE(image.LoadFile(path.GetPath(), wxBITMAP_TYPE_JPEG)) << path.GetPath();
        const int w = image.GetWidth(), h = image.GetHeight();
        std::unique_ptr<VelBitmap> drawn(VelBitmap::CreateBitmap(w, h, kVelBitmap8));
        MaskTransitionEffect::DrawMask(type, *drawn);
        int worst = 0, worstBorder = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int diff = std::abs(image.GetRed(x, y) - drawn->GetDataPtr()[y * w + x]);
                worst = std::max(worst, diff);
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                    // Clamped outwards: a lit border texel would streak.
                    worstBorder = std::max(worstBorder, (int)image.GetRed(x, y));
                }
            }
        }
        // 12 levels leave room for JPEG loss.
        EXPECT_LE(worst, 12) << path.GetPath();
        // Every border pixel of the shipped picture has to stay at 2 or below.
        EXPECT_LE(worstBorder, 2) << path.GetPath();
        EXPECT_GT(drawn->GetDataPtr()[(h / 2) * w + w / 2], 250) << "lit in the middle";
    }
}

TEST_F(MaskTransitions, CircleGrowsFromADotToTheWholePicture) {
    MaskTransitionEffect& circle = Make(kMaskCircle);
    ASSERT_NE(circle.GetMaskBitmap(), nullptr);

    std::vector<uint32_t> start = Draw(circle, 0.0f);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (!NearSeam(x, y)) {
                ASSERT_TRUE(PixelNear(start[y * kW + x], PixelOfA(x, y), 3))
                    << "mix 0 shows A only, at " << x << "," << y;
            }
        }
    }

    std::vector<uint32_t> half = Draw(circle, 0.5f);
    int inside = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            float r = CircleDistance(0.5f, x, y);
            // Pixels within 0.03 of the radius 0.49 are skipped, because the smoothed edge there
            // is neither A nor B.
            if (std::fabs(r - 0.49f) < 0.03f) {
                continue; // the mask's edge is smoothed
            }
            uint32_t got = half[y * kW + x];
            // Only pixels clearly inside the circle are counted.
            inside += r < 0.49f;
            ASSERT_EQ(ShowsB(got), r < 0.49f) << "mix 0.5 at " << x << "," << y;
            if (!NearSeam(x, y)) {
                ASSERT_TRUE(PixelNear(got, r < 0.49f ? PixelOfB(x, y) : PixelOfA(x, y), 3))
                    << "mix 0.5 at " << x << "," << y;
            }
        }
    }
    // The circle spans 1 / 2.56 of the picture's width and height.
    EXPECT_GT(inside, 150);
    // The count has to land between 150 and 400 pixels.
    EXPECT_LT(inside, 400);

    std::vector<uint32_t> end = Draw(circle, 1.0f);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (!NearSeam(x, y)) {
                ASSERT_TRUE(PixelNear(end[y * kW + x], PixelOfB(x, y), 2))
                    << "mix 1 shows B only, at " << x << "," << y;
            }
        }
    }
}

TEST_F(MaskTransitions, EveryMaskCoversMoreAsTheMixGrows) {
    for (MaskTransitionEffectType type : kTypes) {
        MaskTransitionEffect& t = Make(type);
        auto covered = [&](float mix) {
            std::vector<uint32_t> p = Draw(t, mix);
            int n = 0;
            for (uint32_t c : p) {
                n += ShowsB(c);
            }
            return n;
        };
        int previous = covered(0.0f);
        // At mix 0, under 1% of the pixels may show B.
        EXPECT_LT(previous, kW * kH / 100) << "type " << type << ": a dot at mix 0";
        for (float mix : {0.3f, 0.5f, 0.7f, 0.9f, 0.99f}) {
            int now = covered(mix);
            // Each later mix has to cover strictly more, unless the whole target is already
            // covered.
            EXPECT_TRUE(now > previous || now == kW * kH)
                << "type " << type << " mix " << mix << ": " << now << " after " << previous;
            previous = now;
        }
        // At mix 0.99 more than 90% has to show B.
        EXPECT_GT(previous, kW * kH * 9 / 10) << "type " << type << " nearly full at 0.99";
    }
}

TEST_F(MaskTransitions, BlendModeAppliesInsideTheMask) {
    MaskTransitionEffect& circle = Make(kMaskCircle);
    circle.SetCopyMode(kCopyModeAdd);
    // 7 pixels up and left of the centre lies inside the circle at mix 0.5 and in A's red and B's
    // green quarter, so add gives yellow. Pixel (2, 2) lies outside and keeps A's red.
    std::vector<uint32_t> p = Draw(circle, 0.5f);
    // Top-left quarter inside the circle: red + green; outside: red.
    EXPECT_TRUE(PixelNear(p[(kH / 2 - 7) * kW + kW / 2 - 7], ARGB(255, 255, 255, 0), 3));
    EXPECT_TRUE(PixelNear(p[2 * kW + 2], ARGB(255, 255, 0, 0), 3));
}

TEST_F(MaskTransitions, AMissingDeckAIsBlackOutsideTheMask) {
    MaskTransitionEffect& circle = Make(kMaskCircle);
    ASSERT_TRUE(circle.ProcessFrame(*renderer_, target_.get(), nullptr, b_, 0.5f,
                                    GPU::Vector2DF(0, 0), GPU::Vector2DF(1, 1)));
    std::vector<uint32_t> p = Target();
    // With A missing, the area outside the circle is black, while inside still shows B's green.
    EXPECT_TRUE(PixelNear(p[2 * kW + 2], ARGB(255, 0, 0, 0), 2));
    EXPECT_TRUE(PixelNear(p[(kH / 2 - 7) * kW + kW / 2 - 7], ARGB(255, 0, 255, 0), 3));
}

TEST_F(MaskTransitions, TheMaskFollowsTheMixOnlyWhenItMoves) {
    MaskTransitionEffect& circle = Make(kMaskCircle);
    std::vector<uint32_t> first = Draw(circle, 0.4f);
    // GetLastMix holds the mix the mask was last drawn for.
    EXPECT_EQ(circle.GetLastMix(), 0.4f);
    Draw(circle, 1.0f);
    EXPECT_EQ(circle.GetLastMix(), 0.4f) << "mix 1 is drawn without the mask";
    // Returning to the same mix has to give exactly the same pixels.
    EXPECT_EQ(Draw(circle, 0.4f), first);
    EXPECT_NE(Draw(circle, 0.6f), first);
    EXPECT_EQ(circle.GetLastMix(), 0.6f);
}

TEST_F(MaskTransitions, AfterAnEngineRestartTheUnmovedMixShowsTheSameMask) {
    MaskTransitionEffect& circle = Make(kMaskCircle);
    std::vector<uint32_t> before = Draw(circle, 0.3f);
    // Closing, unloading the shared resources and rating the level again stand in for an engine
    // restart before OnInit runs again.
    circle.OnClose();
    TransitionEffect::UnloadResources();
    UseLevel(ratedLevel_);
    ASSERT_TRUE(circle.OnInit(*renderer_));
    EXPECT_EQ(Draw(circle, 0.3f), before);

    // The first frame of a new transition at mix 0 shows A alone too.
    MaskTransitionEffect& fresh = Make(kMaskCircle);
    std::vector<uint32_t> start = Draw(fresh, 0.0f);
    // A new effect at mix 0 has to show A's red at the very point where a mix of 0.5 shows B.
    EXPECT_TRUE(PixelNear(start[(kH / 2 - 7) * kW + kW / 2 - 7], ARGB(255, 255, 0, 0), 3));
}

TEST_F(MaskTransitions, BelowLevelTwoTheMasksDrawTheSame) {
    MaskTransitionEffect& circle = Make(kMaskCircle);
    std::vector<uint32_t> shaded = Draw(circle, 0.5f);
    // Level 1 takes the fixed-function path, and every pixel has to stay within 2 levels of the
    // shader result.
    UseLevel(1);
    std::vector<uint32_t> fixed = Draw(circle, 0.5f);
    int differing = 0;
    for (size_t i = 0; i < fixed.size(); ++i) {
        differing += !Near(fixed[i], shaded[i], 2);
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(MaskTransitions, AMissingMaskPictureIsLoggedAndDrawnInCode) {
    TempDir empty;
    std::string resources = Path("res:").GetPath();
    // Pointing "res" at an empty folder makes the mask file missing, and the alias is put back
    // right after OnInit.
    Path::SetAlias("res", empty.path().c_str());
    testing::internal::CaptureStdout();
    MaskTransitionEffect circle("circle", kMaskCircle);
    bool initialised = circle.OnInit(*renderer_);
    std::string log = testing::internal::GetCapturedStdout();
    Path::SetAlias("res", resources.c_str());

    // Initialisation still succeeds, and the mask is drawn by DrawMask instead.
    EXPECT_TRUE(initialised);
    EXPECT_NE(log.find("Could not load the transition mask res:bitmaps/transition/circle_mask.jpg"),
              std::string::npos)
        << log;
    ASSERT_NE(circle.GetMaskBitmap(), nullptr);
    std::vector<uint32_t> half = Draw(circle, 0.5f);
    // The first effect is closed before the second is made, so only one circle is open at a time.
    circle.OnClose();
    MaskTransitionEffect& shipped = Make(kMaskCircle);
    int differing = 0;
    std::vector<uint32_t> fromFile = Draw(shipped, 0.5f);
    for (size_t i = 0; i < half.size(); ++i) {
        // Every pixel has to agree within 4 levels with the mask loaded from the file.
        differing += !Near(fromFile[i], half[i], 4);
    }
    EXPECT_EQ(differing, 0);
}

} // namespace

namespace {

TEST_F(MaskTransitions, APictureTooLargeForTheGpuIsScaledToFit) {
    GPU::GPUCapabilities caps = GPULevelService::Instance()->GetCapabilities();
    // A 64-texel limit forces the mask to be scaled down when it is loaded.
    caps.TextureSizeMax = 64;
    GPULevelService::Instance()->Rate(caps);
    MaskTransitionEffect& circle = Make(kMaskCircle);
    VelBitmap* mask = circle.GetMaskBitmap();
    ASSERT_NE(mask, nullptr);
    // Both sides have to come out at exactly 64.
    ASSERT_EQ(mask->GetWidth(), 64);
    ASSERT_EQ(mask->GetHeight(), 64);
    std::unique_ptr<VelBitmap> drawn(VelBitmap::CreateBitmap(64, 64, kVelBitmap8));
    MaskTransitionEffect::DrawMask(kMaskCircle, *drawn);
    int total = 0, far = 0;
    // The scaled mask is compared with one drawn directly at 64x64. The mean difference must stay
    // under 4 and no pixel may differ by more than 64.
    for (int i = 0; i < 64 * 64; ++i) {
        int diff = std::abs(mask->GetDataPtr()[i] - drawn->GetDataPtr()[i]);
        total += diff;
        far += diff > 64;
    }
    // Only the edge pixels land a little differently after scaling.
    EXPECT_LT(total / (64 * 64), 4);
    EXPECT_EQ(far, 0);
    // The corner has to stay dark and the centre, index 32·64 + 32, lit.
    EXPECT_EQ(mask->GetDataPtr()[0], 0);
    EXPECT_GT(mask->GetDataPtr()[32 * 64 + 32], 250);
}

} // namespace
