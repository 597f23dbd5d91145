// Effects that move the picture on quads, surfaces and strips: each result
// is compared, pixel by pixel away from the shapes' edges, with the
// gradient picture sampled where the effect's geometry puts it.
#include "tests/effects/EffectTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace fxtest;

namespace {

// The fractional part, always in [0, 1), negatives included: frac(-0.25) = 0.75.
double frac(double x) {
    return x - std::floor(x);
}

class Geometry : public EffectTest {
protected:
    // Compares every pixel for which want() answers true with its
    // expected colour; returns how many were compared.
    template <class F> int Compare(const std::vector<uint32_t>& px, F want, int tolerance = 3) {
        // The loop stops at the eleventh mismatch so a broken effect does not flood the log. Only
        // the pixels checked so far are counted.
        int checked = 0, mismatches = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                uint32_t expected;
                if (!want(ClipX(x), ClipY(y), expected)) {
                    continue;
                }
                ++checked;
                ::testing::AssertionResult same = RgbNear(At(px, x, y), expected, tolerance);
                EXPECT_TRUE(same) << "at " << x << "," << y;
                if (!same && ++mismatches > 10) {
                    return checked; // enough to see what is wrong
                }
            }
        }
        return checked;
    }
    // Pixel sizes in clip units.
    static constexpr double kPx = 2.0 / kW, kPy = 2.0 / kH;
};

// ---- Tiling ----

TEST_F(Geometry, TilingRepeatsThePictureLevelSquaredTimesSeventeenPlusOne) {
    struct Case {
        float level;
        int quads;
    };
    // The listed counts equal (floor(n) + 2)², where n is the tiles per axis. For example, level
    // 0.5 gives n = 5.25 and 7² = 49.
    const Case cases[] = {{0.0f, 9}, {0.5f, 49}, {0.3f, 16}, {1.0f, 400}};
    GPU::Texture2D* picture = GradientPicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Tiling effect;
        std::unique_ptr<Processor> p = Start(effect);
        ASSERT_TRUE(Frame(*p, picture, {c.level}, 0.0));
        EXPECT_EQ(static_cast<TilingProcessor&>(*p).GetDrawnQuads(), c.quads);
        double n = c.level * c.level * 17.0 + 1.0;
        // Whole tile counts are nudged by 0.001. For example, level 0 gives n = 1.001 and a tile
        // side l ≈ 1.998.
        if (n == std::floor(n)) {
            n += 0.001;
        }
        double l = 2.0 / n;
        int checked = Compare(Result(), [&](double X, double Y, uint32_t& want) {
            // Tiles are centred so that one tile's middle sits at X = 0. v is flipped because clip
            // Y points up while picture v runs down.
            double u = frac(X / l + 0.5), v = 1.0 - frac(Y / l + 0.5);
            // Away from the tiles' edges.
            if (std::min(u, 1 - u) * l < kPx || std::min(v, 1 - v) * l < kPy) {
                return false;
            }
            want = GradientAt(u, v);
            return true;
        });
        // At least a tenth of the pixels must lie clear of tile edges.
        EXPECT_GT(checked, kW * kH / 10);
    }
}

// ---- Mirror ----

TEST_F(Geometry, MirrorShowsFourMirroredCopiesAroundThePoint) {
    const float points[][2] = {{0.5f, 0.5f}, {0.3f, 0.7f}, {0.8f, 0.25f}, {1.0f, 0.0f}};
    GPU::Texture2D* picture = GradientPicture();
    for (auto& pt : points) {
        SCOPED_TRACE(::testing::Message() << pt[0] << "," << pt[1]);
        Mirror effect;
        std::unique_ptr<Processor> p = Start(effect);
        ASSERT_TRUE(Frame(*p, picture, {pt[0], pt[1]}, 0.0));
        // The point in clip units, with its y flipped. For example, (0.3, 0.7) gives cx = -0.4 and
        // cy = -0.4.
        double cx = 2 * pt[0] - 1, cy = 1 - 2 * pt[1];
        int checked = Compare(Result(), [&](double X, double Y, uint32_t& want) {
            // This skips the two mirror axes through the point, where neighbouring copies meet.
            if (std::fabs(X - cx) < 1.5 * kPx || std::fabs(Y - cy) < 1.5 * kPy) {
                return false;
            }
            // Left copies run from the left border, right ones from the
            // right border; bottom copies from cy down, top ones from cy up.
            double u = X < cx ? (X + 1) / (cx + 1) : (1 - X) / (1 - cx);
            double v = Y < cy ? (cy - Y) / (cy + 1) : (Y - cy) / (1 - cy);
            want = GradientAt(u, v);
            return true;
        });
        EXPECT_GT(checked, kW * kH / 2);
    }
}

TEST_F(Geometry, MirrorAtTheCentreIsSymmetric) {
    Mirror effect;
    std::unique_ptr<Processor> p = Start(effect);
    ASSERT_TRUE(Frame(*p, GradientPicture(), {0.5f, 0.5f}, 0.0));
    std::vector<uint32_t> px = Result();
    for (int y = 0; y < kH; y += 3) {
        for (int x = 0; x < kW; x += 3) {
            // Each pixel is compared with its mirror across the vertical centre line and with its
            // mirror across the horizontal one.
            EXPECT_TRUE(RgbNear(At(px, x, y), At(px, kW - 1 - x, y), 1)) << x << "," << y;
            EXPECT_TRUE(RgbNear(At(px, x, y), At(px, x, kH - 1 - y), 1)) << x << "," << y;
        }
    }
}

// ---- Kaleido ----

// The colour the kaleidoscope of N wedges turned by angle shows at (X, Y);
// false near a wedge's edges.
bool kaleidoAt(double X, double Y, int N, double angle, uint32_t& want, double px) {
    const double pi = M_PI;
    // Wedges are counted anticlockwise starting at π/4. frac keeps the index in [0, N) for any
    // atan2 result.
    double theta = std::atan2(Y, X);
    int i = (int)std::floor(frac((theta - pi / 4) / (2 * pi)) * N);
    double a0 = 2 * pi * i / N + pi / 4, a1 = 2 * pi * (i + 1) / N + pi / 4;
    // Lengthens a unit direction by steps of 1.1 until it leaves the [-1, 1] square. P and Q are
    // therefore the wedge's corners just beyond the screen.
    auto reach = [](double x, double y) {
        while (std::fabs(x) < 1 && std::fabs(y) < 1) {
            x *= 1.1, y *= 1.1;
        }
        return std::pair<double, double>(x, y);
    };
    auto [px0, py0] = reach(std::cos(a0), std::sin(a0));
    auto [qx0, qy0] = reach(std::cos(a1), std::sin(a1));
    // Away from the wedge's sides and from its far chord.
    double d0 = std::fabs(X * std::sin(a0) - Y * std::cos(a0));
    double d1 = std::fabs(X * std::sin(a1) - Y * std::cos(a1));
    double chord =
        ((qx0 - px0) * (Y - py0) - (qy0 - py0) * (X - px0)) / std::hypot(qx0 - px0, qy0 - py0);
    if (d0 < 2 * px || d1 < 2 * px || std::fabs(chord) < 2 * px) {
        return false;
    }
    // Barycentric weights in the triangle centre, P, Q.
    double det = px0 * qy0 - py0 * qx0;
    double lp = (X * qy0 - Y * qx0) / det, lq = (px0 * Y - py0 * X) / det, lo = 1 - lp - lq;
    if (lo < 0) {
        want = 0; // beyond the wedge: the cleared target
        return true;
    }
    // The centre maps to A, P to B and Q to C. Odd wedges swap B and C, so neighbouring wedges
    // show mirrored triangles.
    double A[2] = {-1.3, -1.3}, B[2] = {1.3, -1.3}, C[2] = {0, 1.3};
    if (i % 2) {
        std::swap(B, C);
    }
    auto texel = [&](const double* p, double& u, double& v) {
        // This turns a picture-space corner by angle and maps [-1, 1] onto [0, 1].
        u = (p[0] * std::cos(angle) - p[1] * std::sin(angle) + 1) / 2;
        v = (p[0] * std::sin(angle) + p[1] * std::cos(angle) + 1) / 2;
    };
    double ua, va, ub, vb, uc, vc;
    texel(A, ua, va);
    texel(B, ub, vb);
    texel(C, uc, vc);
    // The texture coordinate is interpolated with the same weights that place the pixel in the
    // screen triangle.
    want = EffectTest::GradientAt(lo * ua + lp * ub + lq * uc, lo * va + lp * vb + lq * vc);
    return true;
}

TEST_F(Geometry, KaleidoMapsTheMirroredTriangleIntoEachWedge) {
    struct Case {
        float speed, divisions;
        double dt;
        int wedges;
    };
    const Case cases[] = {
        {0.5f, 0.2f, 0.0, 8}, {0.0f, 0.0f, 0.7, 4}, {0.5f, 0.2f, 0.4, 8}, {0.8f, 0.1f, 0.3, 4}};
    GPU::Texture2D* picture = GradientPicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "speed " << c.speed << " divisions " << c.divisions);
        Kaleido effect;
        std::unique_ptr<Processor> p = Start(effect, 3.0);
        // The processor starts at 3.0, so the frame's elapsed time is c.dt.
        ASSERT_TRUE(Frame(*p, picture, {c.speed, c.divisions}, 3.0 + c.dt));
        auto& k = static_cast<KaleidoProcessor&>(*p);
        EXPECT_EQ(k.GetWedges(), c.wedges);
        // For example, speed 0.5 and dt 0.4 give 10 · 0.4 · 0.25 = 1.0 rad.
        double angle = 10 * c.dt * c.speed * c.speed;
        EXPECT_NEAR(k.GetAngle(), angle, 1e-6);
        int checked = Compare(Result(), [&](double X, double Y, uint32_t& want) {
            return kaleidoAt(X, Y, c.wedges, angle, want, kPy);
        });
        EXPECT_GT(checked, kW * kH / 3);
    }
}

TEST_F(Geometry, KaleidoDivisionsAndStillness) {
    GPU::Texture2D* picture = GradientPicture();
    Kaleido effect;
    std::unique_ptr<Processor> p = Start(effect, 0.0);
    auto& k = static_cast<KaleidoProcessor&>(*p);
    ASSERT_TRUE(Frame(*p, picture, {0.0f, 1.0f}, 0.5));
    EXPECT_EQ(k.GetWedges(), 36);
    // Divisions 1 gave 36 wedges and divisions 0 gives 4.
    ASSERT_TRUE(Frame(*p, picture, {0.0f, 0.0f}, 1.0));
    EXPECT_EQ(k.GetWedges(), 4);
    std::vector<uint32_t> still = Result();
    // At speed 0 the pattern stands still however time passes.
    ASSERT_TRUE(Frame(*p, picture, {0.0f, 0.0f}, 7.0));
    EXPECT_EQ(k.GetAngle(), 0.0);
    EXPECT_EQ(Result(), still);
}

// ---- EarthQuake ----

TEST_F(Geometry, EarthQuakeShakesForAThirdOfItsPeriod) {
    GPU::Texture2D* picture = GradientPicture();
    const float amplitude = 1.0f, update = 0.4f;
    // With update 0.4 the period is 0.15 s, so a shake lasts 0.05 s.
    const double period = 0.25 * (1 - update);
    // The random draws of the shake, in the effect's order.
    srand(1234);
    double amp = amplitude * 0.25;
    double dx = (2 * (rand() / (RAND_MAX + 1.0)) - 1) * amp;
    double dy = (2 * (rand() / (RAND_MAX + 1.0)) - 1) * amp;
    // dx and dy fall in [-amp, amp) and the side s in (2 - amp, 2]. With amplitude 1, amp is 0.25.
    double s = (rand() / (RAND_MAX + 1.0) - 1) * amp + 2;

    EarthQuake effect;
    std::unique_ptr<Processor> p = Start(effect, 10.0);
    // Reseeding makes the effect draw the same three values, in the same order, as the expected
    // values above.
    srand(1234);
    ASSERT_TRUE(Frame(*p, picture, {amplitude, update}, 10.0));
    EXPECT_EQ(static_cast<EarthQuakeProcessor&>(*p).GetLastShake(), 10.0);
    int checked = Compare(Result(), [&](double X, double Y, uint32_t& want) {
        // The picture is a square of side s centred on (dx, dy). u runs from its left edge and v
        // from its top edge.
        double u = (X - (-s / 2 + dx)) / s, v = ((s / 2 + dy) - Y) / s;
        if (std::fabs(u * s) < 1.5 * kPx || std::fabs((1 - u) * s) < 1.5 * kPx ||
            std::fabs(v * s) < 1.5 * kPy || std::fabs((1 - v) * s) < 1.5 * kPy) {
            return false;
        }
        // Pixels outside the shaken square show black.
        want = (u < 0 || u > 1 || v < 0 || v > 1) ? ARGB(255, 0, 0, 0) : GradientAt(u, v);
        return true;
    });
    EXPECT_GT(checked, kW * kH / 2);

    // After a third of the period the picture is back in place, until the
    // next shake.
    ASSERT_TRUE(Frame(*p, picture, {amplitude, update}, 10.0 + period / 2));
    std::vector<uint32_t> px = Result();
    for (int y = 0; y < kH; y += 4) {
        for (int x = 0; x < kW; x += 4) {
            ASSERT_TRUE(RgbNear(At(px, x, y), Gradient(x, y), 1)) << x << "," << y;
        }
    }
    EXPECT_EQ(static_cast<EarthQuakeProcessor&>(*p).GetLastShake(), 10.0);
    // Just past the period, the frame's time becomes the new shake time.
    ASSERT_TRUE(Frame(*p, picture, {amplitude, update}, 10.0 + period * 1.01));
    EXPECT_EQ(static_cast<EarthQuakeProcessor&>(*p).GetLastShake(), 10.0 + period * 1.01);
}

TEST_F(Geometry, EarthQuakeWithFullUpdateSpeedReshakesEveryFrameAndNoAmplitudeStaysStill) {
    GPU::Texture2D* picture = GradientPicture();
    EarthQuake effect;
    std::unique_ptr<Processor> p = Start(effect, 0.0);
    auto& e = static_cast<EarthQuakeProcessor&>(*p);
    for (double t : {0.01, 0.02, 0.03}) {
        // Update speed 1 makes the period 0. Amplitude 0 makes amp 0, so each shake has dx = dy =
        // 0 and s = 2, covering the screen exactly.
        ASSERT_TRUE(Frame(*p, picture, {0.0f, 1.0f}, t));
        EXPECT_EQ(e.GetLastShake(), t);
        std::vector<uint32_t> px = Result();
        for (int y = 0; y < kH; y += 5) {
            for (int x = 0; x < kW; x += 5) {
                ASSERT_TRUE(RgbNear(At(px, x, y), Gradient(x, y), 1)) << x << "," << y;
            }
        }
    }
}

// ---- Irisation ----

TEST_F(Geometry, IrisationSeparatesTheChannelsAlongTheAngle) {
    const float cases[][2] = {{0.0f, 0.0f}, {0.5f, 0.0f}, {0.5f, 0.25f}, {0.3f, 0.6f}};
    GPU::Texture2D* picture = GradientPicture();
    for (auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c[0] << " rotation " << c[1]);
        Irisation effect;
        std::unique_ptr<Processor> p = Start(effect);
        ASSERT_TRUE(Frame(*p, picture, {c[0], c[1]}, 0.0));
        double angle = 2 * 3.14159 * c[1];
        // Red is shifted by half of (dx, dy) and blue by the opposite, while green stays put. For
        // example, offset 0.5 and rotation 0 move red 0.25 clip units right.
        double dx = std::cos(angle) * c[0], dy = std::sin(angle) * c[0];
        // Where the square shifted by (sx, sy) shows the picture.
        auto sample = [&](double X, double Y, double sx, double sy, bool& edge, bool& inside) {
            // Picture coordinates of the full-screen square moved by (sx, sy).
            double u = (X - sx + 1) / 2, v = (1 - (Y - sy)) / 2;
            edge = std::min(std::fabs(u), std::fabs(1 - u)) * 2 < 1.5 * kPx ||
                   std::min(std::fabs(v), std::fabs(1 - v)) * 2 < 1.5 * kPy;
            inside = u > 0 && u < 1 && v > 0 && v < 1;
            return GradientAt(u, v);
        };
        int checked = Compare(Result(), [&](double X, double Y, uint32_t& want) {
            bool er, ir, eg, ig, eb, ib;
            uint32_t r = sample(X, Y, dx / 2, dy / 2, er, ir);
            uint32_t g = sample(X, Y, 0, 0, eg, ig);
            uint32_t b = sample(X, Y, -dx / 2, -dy / 2, eb, ib);
            if (er || eg || eb) {
                return false;
            }
            // A channel is 0 where its own shifted square does not cover the pixel.
            want = ARGB(255, ir ? Red(r) : 0, ig ? Green(g) : 0, ib ? Blue(b) : 0);
            return true;
        });
        EXPECT_GT(checked, kW * kH / 2);
    }
}

// ---- RotoZoom ----

// One layer of tiles of side v turned by angle at (X, Y): the colour it
// shows, or Outside the 17 x 17 tiles, or Edge near a tile's edge.
enum Tile { kInside, kOutside, kEdge };
Tile rotoTile(double X, double Y, double v, double angle, double margin, uint32_t& colour) {
    // These lines rotate the pixel by -angle into the layer's frame. i and j index the tile, with
    // tile (0, 0) centred on the origin, and t counts down the tile.
    double x = X * std::cos(angle) + Y * std::sin(angle);
    double y = -X * std::sin(angle) + Y * std::cos(angle);
    double i = std::floor(x / v + 0.5), j = std::floor(y / v + 0.5);
    double u = x / v - i + 0.5, t = 0.5 - (y / v - j);
    bool nearEdge = std::min(u, 1 - u) * v < margin || std::min(t, 1 - t) * v < margin;
    if (std::fabs(i) > 8 || std::fabs(j) > 8) {
        // Just outside the outermost tiles is an edge too.
        bool beyond = std::fabs(i) > 9 || std::fabs(j) > 9 || !nearEdge;
        return beyond ? kOutside : kEdge;
    }
    if (nearEdge) {
        return kEdge;
    }
    colour = EffectTest::GradientAt(u, t);
    return kInside;
}

TEST_F(Geometry, RotoZoomCrossFadesTwoTurningLayersOfTiles) {
    struct Case {
        float rotation, zoom;
        double dt;
    };
    const Case cases[] = {
        {0.5f, 0.8f, 0.0}, {0.5f, 0.8f, 0.5}, {0.6f, 0.9f, 0.5}, {0.3f, 0.2f, 0.25}};
    GPU::Texture2D* picture = GradientPicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "rotation " << c.rotation << " zoom " << c.zoom << " dt " << c.dt);
        RotoZoom effect;
        std::unique_ptr<Processor> p = Start(effect, 1.0);
        ASSERT_TRUE(Frame(*p, picture, {c.rotation, c.zoom}, 1.0 + c.dt));
        // For example, rotation 0.6, zoom 0.9 and dt 0.5 give angle -0.5 and phase frac(0.6) =
        // 0.6.
        double angle = -10 * (c.rotation - 0.5) * c.dt;
        double phase = frac(3 * (c.zoom - 0.5) * c.dt);
        auto& r = static_cast<RotoZoomProcessor&>(*p);
        EXPECT_NEAR(r.GetAngle(), angle, 1e-5);
        EXPECT_NEAR(r.GetPhase(), phase, 1e-5);
        double phase2 = frac(phase + 0.5);
        // The second layer runs half a cycle ahead of the first. In that example, v1 ≈ 1.093, v2 ≈
        // 0.160 and alpha = sin(0.1π) ≈ 0.309.
        double v1 = (phase * phase * 40 + 2) / 15.001, v2 = (phase2 * phase2 * 40 + 2) / 15.001;
        double alpha = std::sin(phase2 * M_PI);
        int checked = Compare(Result(), [&](double X, double Y, uint32_t& want) {
            // A layer outside its tiles leaves its colour black.
            uint32_t a = ARGB(255, 0, 0, 0), b = ARGB(255, 0, 0, 0);
            Tile second = rotoTile(X, Y, v2, angle, 1.5 * kPy, b);
            Tile first = rotoTile(X, Y, v1, angle, 1.5 * kPy, a);
            // The first layer weighs 1 - alpha, so its edges matter only when that weight is not
            // negligible. At dt 0, phase2 is 0.5 and alpha is 1.
            if (second == kEdge || (first == kEdge && alpha < 0.999)) {
                return false;
            }
            auto mix = [&](int ca, int cb) {
                return (unsigned)std::lround(cb * alpha + ca * (1 - alpha));
            };
            want = ARGB(255, mix(Red(a), Red(b)), mix(Green(a), Green(b)), mix(Blue(a), Blue(b)));
            return true;
        });
        EXPECT_GT(checked, 50);
    }
}

TEST_F(Geometry, RotoZoomShowsNothingOfWhatTheTargetHeldBefore) {
    // Turned by 45 degrees and zoomed out to a phase of 0.09, the first
    // layer's 17 x 17 tiles leave the corners, where the second layer is
    // only 96 % opaque.
    const float rotation = (float)(0.5 - M_PI / 4 / (10 * 0.5));
    const float zoom = (float)(0.5 + 0.09 / (3 * 0.5));
    double v1 = (0.09 * 0.09 * 40 + 2) / 15.001;
    // At 45 degrees the block's half side 8.5 · v1 ≈ 1.317 points at the screen corners, which lie
    // √2 away. The corners are therefore outside the first layer.
    ASSERT_LT(8.5 * v1, std::sqrt(2.0) - 0.05);
    GPU::Texture2D* picture = GradientPicture();
    std::vector<uint32_t> results[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(renderer_->BeginScene(*target_), 0);
        // The target is cleared to black in the first pass and white in the second. Equal results
        // show that the old content never shows through.
        renderer_->ClearColorBuffer(i ? GPU::Color(1, 1, 1, 1) : GPU::Color(0, 0, 0, 1));
        renderer_->EndScene();
        RotoZoom effect;
        std::unique_ptr<Processor> p = Start(effect, 0.0);
        ASSERT_TRUE(Frame(*p, picture, {rotation, zoom}, 0.5));
        results[i] = Result();
    }
    EXPECT_EQ(results[0], results[1]);
}

// ---- Split Scrolling ----

TEST_F(Geometry, SplitScrollingBandOffsetsFollowTheShapedSpeed) {
    struct Case {
        std::vector<float> parameters;
        double base; // (shaped speed - 0.5) * 4
    };
    const Case cases[] = {
        {{0.25f, 0.0f}, -1.0},
        {{0.5f, 0.0f}, 0.0},
        {{0.95f, 0.0f}, ((0.95 - 0.9) * 5 + 0.9 - 0.5) * 4},
        {{0.05f, 0.0f}, ((0.05 - 0.1) * 5 + 0.1 - 0.5) * 4},
        {{}, (-0.4 - 0.5) * 4}, // absent: reads as 0, shaped to -0.4
    };
    GPU::Texture2D* picture = GradientPicture();
    for (const Case& c : cases) {
        SplitScrolling effect;
        std::unique_ptr<Processor> p = Start(effect, 0.0);
        ASSERT_TRUE(Frame(*p, picture, c.parameters, 0.2));
        auto& s = static_cast<SplitScrollingProcessor&>(*p);
        // For example, speed 0.25 gives base -1 and move -1³ · 0.2 = -0.2. The three bands move by
        // move, -move and 1.5 · move.
        double move = c.base * c.base * c.base * 0.2;
        EXPECT_NEAR(s.GetOffset(0), move, 1e-4) << c.base;
        EXPECT_NEAR(s.GetOffset(1), -move, 1e-4) << c.base;
        EXPECT_NEAR(s.GetOffset(2), 1.5 * move, 1e-4) << c.base;
    }
}

TEST_F(Geometry, SplitScrollingTilesTheBandsByMode) {
    struct Case {
        float mode;
        float limits[4];
        int counts[3];
        bool horizontal;
    };
    const Case cases[] = {
        {0.0f, {-1, -0.5f, 0.5f, 1}, {9, 6, 9}, true},
        {0.2f, {-1, -0.5f, 0, 1}, {9, 9, 6}, true},
        {0.4f, {-1, 0, 0.5f, 1}, {6, 9, 9}, true},
        {0.6f, {-1, -0.5f, 0.5f, 1}, {9, 6, 9}, false},
        {0.75f, {-1, -0.5f, 0, 1}, {9, 9, 6}, false},
        {0.9f, {-1, 0, 0.5f, 1}, {6, 9, 9}, false},
    };
    GPU::Texture2D* picture = GradientPicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
        SplitScrolling effect;
        std::unique_ptr<Processor> p = Start(effect, 0.0);
        const double dt = 0.5; // speed 0.25: offsets -0.5, +0.5, -0.75
        ASSERT_TRUE(Frame(*p, picture, {0.25f, c.mode}, dt));
        const double offsets[3] = {-dt, dt, -1.5 * dt};
        int checked = Compare(Result(), [&](double X, double Y, uint32_t& want) {
            // across is the axis that separates the bands; along is the one the tiles scroll on.
            double across = c.horizontal ? Y : X, along = c.horizontal ? X : Y;
            double pxAcross = c.horizontal ? kPy : kPx, pxAlong = c.horizontal ? kPx : kPy;
            for (int h = 0; h < 3; ++h) {
                double lo = c.limits[h], hi = c.limits[h + 1];
                if (across < lo || across > hi) {
                    continue;
                }
                if (across - lo < 1.5 * pxAcross || hi - across < 1.5 * pxAcross) {
                    return false;
                }
                // Nine tiles give a tile length of 2/3 and six give 1.
                double L = 6.0 / c.counts[h];
                // 6000 / count is a whole number of tiles, so it only keeps the fmod argument
                // positive. For example, count 9 with offset -0.5 gives remainder 1/6 and a start
                // of -11/6.
                double start = std::fmod(6000.0 / c.counts[h] + offsets[h], L) - 2;
                double f = frac((along - start) / L);
                if (std::min(f, 1 - f) * L < 1.5 * pxAlong) {
                    return false;
                }
                double a = (across - lo) / (hi - lo);
                // Horizontal bands take u along the band and v across it, while vertical bands
                // swap the two.
                want = c.horizontal ? GradientAt(f, 1 - a) : GradientAt(a, 1 - f);
                return true;
            }
            return false;
        });
        EXPECT_GT(checked, kW * kH / 3);
    }
}

// ---- Strips ----

class StripsTest : public Geometry {
protected:
    // Two strips on the picture, two off it; none moves at speed 0.
    void Place(StripsProcessor& p) {
        // Strip 0 starts at position 0.25 with half width 0.1, and strip 1 at 0.7 with half width
        // 0.2. Strips 2 and 3 sit at clip -1.8 and 1.8, off the screen.
        p.SetStrip(0, {0.25f, 1.4f, 0.1f, 0.3f, 0.1f});
        p.SetStrip(1, {0.7f, -0.4f, 0.2f, 0.05f, 0.1f});
        p.SetStrip(2, {-0.4f, 1.4f, 0.05f, 0.3f, 0.1f});
        p.SetStrip(3, {1.4f, -0.4f, 0.05f, 0.3f, 0.1f});
    }
    // Which strip covers X (-1 for none, -2 near an edge).
    static int StripAt(const StripsProcessor& p, double X) {
        for (int i = 0; i < 4; ++i) {
            // The strip's centre in clip units, with its half width measured in clip units too.
            // Strips are tried in index order, so the first match wins.
            double t = 2 * p.GetStrip(i).position - 1, w = p.GetStrip(i).halfWidth;
            if (std::fabs(std::fabs(X - t) - w) < 1.5 * kPx) {
                return -2;
            }
            if (std::fabs(X - t) < w) {
                return i;
            }
        }
        return -1;
    }
};

TEST_F(StripsTest, ModesDrawPartsOfThePictureNegativesBlacksAndZooms) {
    GPU::Texture2D* picture = GradientPicture();
    for (float mode : {0.1f, 0.3f, 0.6f, 0.8f}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        Strips effect;
        std::unique_ptr<Processor> p = Start(effect);
        auto& s = static_cast<StripsProcessor&>(*p);
        Place(s);
        ASSERT_TRUE(Frame(*p, picture, {0.0f, mode}, 0.0));
        int inStrips = 0;
        int checked = Compare(Result(), [&](double X, double Y, uint32_t& want) {
            int i = StripAt(s, X);
            // This also skips the top and bottom rows.
            if (i == -2 || std::fabs(std::fabs(Y) - 1) < kPy) {
                return false;
            }
            double u = (X + 1) / 2, v = (1 - Y) / 2;
            uint32_t g = GradientAt(u, v);
            if (i < 0) {
                want = mode < 0.25f ? ARGB(255, 0, 0, 0) : g;
                return true;
            }
            ++inStrips;
            if (mode < 0.25f) {
                want = g;
            } else if (mode < 0.5f) {
                want = ARGB(255, 255 - Red(g), 255 - Green(g), 255 - Blue(g));
            } else if (mode < 0.75f) {
                want = ARGB(255, 0, 0, 0);
            } else {
                // Strip i is zoomed by 0.8^i about the picture's centre, so strip 0 is unzoomed.
                double z = std::pow(0.8, i);
                want = GradientAt((z * X + 1) / 2, (1 - z) / 2 + z * v);
            }
            return true;
        });
        EXPECT_GT(checked, kW * kH / 2);
        EXPECT_GT(inStrips, kW * kH / 5);
    }
}

TEST_F(StripsTest, StripsMoveTowardsTheirTargetsAndStartNewCrossings) {
    GPU::Texture2D* picture = GradientPicture();
    Strips effect;
    std::unique_ptr<Processor> p = Start(effect, 0.0);
    auto& s = static_cast<StripsProcessor&>(*p);
    Place(s);
    // Strip 3 lies 0.01 from its target, within one step, and its half width 0.3 lies within
    // 0.0001 of its target. It therefore arrives on this frame.
    s.SetStrip(3, {1.39f, 1.4f, 0.3f, 0.3001f, 0.1f});
    // Speed 1 is shaped to (10 · 0.2)³ + 0.8 = 8.8; h = 5 · 0.1 · 8.8.
    const double dt = 0.01, step = 5 * 0.1 * 8.8 * dt;
    ASSERT_TRUE(Frame(*p, picture, {1.0f, 0.0f}, dt));
    EXPECT_NEAR(s.GetStrip(0).position, 0.25 + step, 1e-5);
    EXPECT_NEAR(s.GetStrip(0).halfWidth, 0.1 + step * 0.4 * 0.5, 1e-5);
    EXPECT_NEAR(s.GetStrip(1).position, 0.7 - step, 1e-5);
    EXPECT_NEAR(s.GetStrip(1).halfWidth, 0.2 - step * 0.4 * 0.5, 1e-5);
    // Strip 3 arrived: a new crossing from one side to the other, with a
    // new speed factor; its width reached its target and got a new one.
    const StripsProcessor::Strip& arrived = s.GetStrip(3);
    EXPECT_TRUE((arrived.position == 1.4f && arrived.target == -0.4f) ||
                (arrived.position == -0.4f && arrived.target == 1.4f));
    EXPECT_GE(arrived.speedFactor, 0.05f);
    EXPECT_LT(arrived.speedFactor, 0.15f);
    EXPECT_FLOAT_EQ(arrived.halfWidth, 0.3001f);
    EXPECT_GE(arrived.targetHalfWidth, 0.03f);
    EXPECT_LE(arrived.targetHalfWidth, 0.4f);
}

TEST_F(StripsTest, StartGivesEveryStripRandomPlacesWithinTheirRanges) {
    Strips effect;
    for (int run = 0; run < 5; ++run) {
        // The same effect is started five times; each processor must begin within these ranges.
        std::unique_ptr<Processor> p = Start(effect);
        auto& s = static_cast<StripsProcessor&>(*p);
        for (int i = 0; i < 4; ++i) {
            const StripsProcessor::Strip& strip = s.GetStrip(i);
            EXPECT_GE(strip.halfWidth, 0.0f);
            EXPECT_LE(strip.halfWidth, 0.4f);
            EXPECT_GE(strip.targetHalfWidth, 0.03f);
            EXPECT_LE(strip.targetHalfWidth, 0.4f);
            EXPECT_FLOAT_EQ(strip.speedFactor, 0.1f);
        }
    }
}

} // namespace
