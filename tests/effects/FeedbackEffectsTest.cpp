// Effects that keep pictures from frame to frame: Motion Blur's
// accumulator, Twirl Feedback's and Larsen's front and back targets.
#include "tests/effects/EffectTestSupport.h"

#include <cmath>

using namespace fxtest;

namespace {

// Colours as fractions of 255 so blends can be worked out in floating point; Pixel rounds them
// back through Rgb for comparison.
struct Rgb3 {
    double r, g, b;
    Rgb3 operator*(double k) const { return {r * k, g * k, b * k}; }
    Rgb3 operator+(const Rgb3& o) const { return {r + o.r, g + o.g, b + o.b}; }
    uint32_t Pixel() const { return Rgb(r, g, b); }
};

Rgb3 channels(uint32_t p) {
    return {Red(p) / 255.0, Green(p) / 255.0, Blue(p) / 255.0};
}

class Feedback : public EffectTest {
protected:
    // Reads the middle pixel of the row-major result, row kH / 2 and column kW / 2. Every picture
    // fed to it here is a solid colour.
    uint32_t Centre() { return Result()[(size_t)(kH / 2 * kW + kW / 2)]; }
};

TEST_F(Feedback, MotionBlurMovesTheAccumulatorTowardsEachFrameAndBurns) {
    const uint32_t c1 = ARGB(255, 100, 60, 20), c2 = ARGB(255, 20, 200, 100);
    GPU::Texture2D* p1 = Solid(c1);
    GPU::Texture2D* p2 = Solid(c2);
    MotionBlur effect;
    std::unique_ptr<Processor> p = Start(effect);

    // First frame: the accumulator takes the frame whole; the result adds
    // the accumulator burnt by burn·blur and the frame by a quarter of that.
    ASSERT_TRUE(Frame(*p, p1, {0.5f, 0.5f}, 0.0));
    // The accumulator starts as a copy of the first frame. Burn 0.5 and blur 0.5 give 0.25, so the
    // accumulator is weighted 1 + 0.25 and the frame 0.25 / 4 = 0.0625.
    Rgb3 acc = channels(c1);
    EXPECT_TRUE(RgbNear(Centre(), (acc * 1.25 + channels(c1) * 0.0625).Pixel(), 2));

    // a = (1 - 0.5)·0.5 + 0.01.
    ASSERT_TRUE(Frame(*p, p2, {0.5f, 0.5f}, 0.04));
    // The new frame takes a = 0.26 and the accumulator keeps 1 - 0.26 = 0.74. The larger tolerance
    // allows for rounding carried over from the first frame.
    acc = channels(c2) * 0.26 + acc * 0.74;
    EXPECT_TRUE(RgbNear(Centre(), (acc * 1.25 + channels(c2) * 0.0625).Pixel(), 3));

    // Full blur keeps 99 % of the past; no burn shows the accumulator alone.
    ASSERT_TRUE(Frame(*p, p1, {1.0f, 0.0f}, 0.08));
    // With blur 1 the formula gives a = 0 · 0.5 + 0.01. With burn 0 the frame's extra term
    // vanishes too, so the result is the accumulator itself.
    acc = channels(c1) * 0.01 + acc * 0.99;
    EXPECT_TRUE(RgbNear(Centre(), acc.Pixel(), 3));

    // Started again, the accumulator is filled by the first frame.
    p->DoStop();
    // Restarting at time 1.0 makes the next frame, also at 1.0, the first of a new run. Even after
    // two frames mixed with c1, the result is exactly c2.
    double t = 1.0;
    ASSERT_TRUE(p->DoStart(t));
    ASSERT_TRUE(Frame(*p, p2, {0.2f, 0.0f}, 1.0));
    EXPECT_TRUE(RgbNear(Centre(), c2, 2));
}

TEST_F(Feedback, TwirlFeedbackShowsTheFirstFrameThenMixesTheFedBackPicture) {
    const uint32_t c1 = ARGB(255, 200, 40, 90), c2 = ARGB(255, 20, 180, 60);
    struct Case {
        float blur;
        // At blur 0.5 the weights sum to 1. At blur 0.8 they sum to 0.585 + 0.392 = 0.977, so the
        // mix darkens slightly.
        double fed, fresh; // weights of the previous result and of the new frame
    };
    // blur 0.5: a = 1, grid alpha 0.3225, no second grid.
    // blur 0.8: a = 0.8, grid alpha 0.51, second grid 0.075 added.
    const Case cases[] = {{0.5f, 0.3225, 0.6775}, {0.8f, 0.51 + 0.075, 0.49 * 0.8}};
    for (const Case& c : cases) {
        TwirlFeedback effect;
        std::unique_ptr<Processor> p = Start(effect);
        GPU::Texture2D* picture = GradientPicture();
        // The first frame has no previous result to feed back, so every third pixel must be the
        // gradient unchanged.
        ASSERT_TRUE(Frame(*p, picture, {c.blur, 0.5f}, 0.0));
        std::vector<uint32_t> first = Result();
        for (int y = 0; y < kH; y += 3) {
            for (int x = 0; x < kW; x += 3) {
                ASSERT_TRUE(RgbNear(At(first, x, y), Gradient(x, y), 1)) << x << "," << y;
            }
        }
        // The old processor is destroyed before a fresh one starts. The solid-colour run therefore
        // begins with no picture fed back from the gradient run.
        p.reset();
        Start(effect).swap(p);
        ASSERT_TRUE(Frame(*p, Solid(c1), {c.blur, 0.5f}, 0.0));
        ASSERT_TRUE(Frame(*p, Solid(c2), {c.blur, 0.5f}, 0.04));
        EXPECT_TRUE(RgbNear(Centre(), (channels(c1) * c.fed + channels(c2) * c.fresh).Pixel(), 3))
            << "blur " << c.blur;
    }
}

TEST_F(Feedback, TwirlFeedbackZoomsAndTurnsThePreviousPicture) {
    for (float rotation : {0.5f, 1.0f, 0.0f}) {
        TwirlFeedback effect;
        std::unique_ptr<Processor> p = Start(effect, 0.0);
        ASSERT_TRUE(Frame(*p, GradientPicture(), {0.5f, rotation}, 0.0));
        // The smoothed time step starts at 0.04 s.
        double dt = 0.1 * 0.0 + 0.9 * 0.04;
        // The first frame's raw step is 0 (start and frame both at 0.0), so the smoothed step is
        // 0.9 · 0.04 = 0.036.
        EXPECT_NEAR(static_cast<BuiltInProcessor&>(*p).GetDeltaTime(), dt, 1e-9);
        ASSERT_TRUE(Frame(*p, Solid(ARGB(255, 0, 0, 0)), {0.5f, rotation}, 1.0));
        // A raw step of 1.0 gives 0.1 + 0.9 · 0.036 = 0.1324. At rotation 1 the angle is then 0.5
        // · 3 · 0.1324 ≈ 0.199 rad. Rotation 0 gives the same angle negated, and rotation 0.5
        // gives none.
        dt = 0.1 * 1.0 + 0.9 * dt;
        EXPECT_NEAR(static_cast<BuiltInProcessor&>(*p).GetDeltaTime(), dt, 1e-9);
        double angle = (rotation - 0.5) * 3 * dt;
        std::vector<uint32_t> px = Result();
        for (int y = 1; y < kH; y += 4) {
            for (int x = 1; x < kW; x += 4) {
                // The previous picture spans half the clip square, with Y turned to point down.
                // The zoom grows with distance from the centre: the corner, at √0.5, is scaled by
                // 1.03.
                double X = ClipX(x) / 2, Y = -ClipY(y) / 2;
                double scale = 1 + 0.03 * std::sqrt(X * X + Y * Y) / 0.7071067811865476;
                X *= scale, Y *= scale;
                double u = X * std::cos(angle) - Y * std::sin(angle) + 0.5;
                double v = X * std::sin(angle) + Y * std::cos(angle) + 0.5;
                // The new frame is black, so only the fed-back gradient remains, weighted 0.3225
                // as at blur 0.5 in the test above.
                EXPECT_TRUE(RgbNear(At(px, x, y), (channels(GradientAt(u, v)) * 0.3225).Pixel(), 3))
                    << "rotation " << rotation << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(Feedback, LarsenDrawsThePreviousResultShrunkAndTurnedOverTheFrame) {
    struct Case {
        float size, rotation;
    };
    const Case cases[] = {{0.2f, 0.5f}, {0.5f, 0.75f}, {0.1f, 0.3f}};
    const uint32_t fresh = ARGB(255, 30, 90, 150);
    for (const Case& c : cases) {
        LarsenSimple effect;
        std::unique_ptr<Processor> p = Start(effect);
        ASSERT_TRUE(Frame(*p, GradientPicture(), {c.size, c.rotation}, 0.0));
        std::vector<uint32_t> first = Result();
        EXPECT_TRUE(RgbNear(At(first, 5, 7), Gradient(5, 7), 1));
        EXPECT_TRUE(RgbNear(At(first, 60, 40), Gradient(60, 40), 1));

        ASSERT_TRUE(Frame(*p, Solid(fresh), {c.size, c.rotation}, 0.04));
        std::vector<uint32_t> px = Result();
        // s is the half side of the square in clip units and theta its turn. For example, size 0.2
        // and rotation 0.5 give s = 0.8 and theta = 0.
        double s = 1 - c.size, theta = (c.rotation - 0.5) * M_PI;
        int checked = 0;
        for (int y = 0; y < kH; y += 2) {
            for (int x = 0; x < kW; x += 2) {
                // Back into the square's own frame.
                double X = ClipX(x), Y = ClipY(y);
                // This rotates the pixel by -theta, undoing the square's turn.
                double qx = X * std::cos(theta) + Y * std::sin(theta);
                double qy = -X * std::sin(theta) + Y * std::cos(theta);
                // The margin is positive inside the square and negative outside it.
                double margin = s - std::max(std::fabs(qx), std::fabs(qy));
                if (std::fabs(margin) < 0.1) {
                    continue; // too close to the square's border
                }
                uint32_t want = fresh;
                if (margin > 0) {
                    // The square's left edge maps to u = 0 and its top edge to v = 0, so the whole
                    // first result fits inside it.
                    uint32_t back = GradientAt((qx / s + 1) / 2, (1 - qy / s) / 2);
                    // Inside the square the previous result weighs 0.8 and the solid frame 0.2.
                    // Outside it the frame shows alone.
                    want = (channels(back) * 0.8 + channels(fresh) * 0.2).Pixel();
                }
                EXPECT_TRUE(RgbNear(At(px, x, y), want, 3))
                    << "size " << c.size << " rotation " << c.rotation << " at " << x << "," << y;
                ++checked;
            }
        }
        // The count makes sure that skipping the border band has not left too few pixels to prove
        // anything.
        EXPECT_GT(checked, 300);
    }
}

} // namespace
