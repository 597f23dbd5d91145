// ISF effects drawn on the off-screen renderer: knobs and defaults, the
// built-in values, targets of other sizes, persistent feedback, texel reads
// and a vertex shader of their own.
#include <cmath>

#include "shaderfx/ISFReader.h"
#include "tests/shaderfx/ShaderFXTestSupport.h"

using namespace sfxtest;
using fxtest::RgbNear;

namespace {

class ISFRender : public ShaderFXGpuTest {
protected:
    // Loads the source, with an optional vertex shader, under a made-up path. On failure the
    // expectation prints every captured log line, so the reader's reason shows in the test output.
    // The pointer is returned even when null, so callers stop with ASSERT_NE.
    std::unique_ptr<ShaderFXEffect> Make(const std::string& fs, const std::string* vs = nullptr) {
        LogCapture log;
        std::unique_ptr<ShaderFXEffect> e(ISF::Load(fs, vs, "/nonexistent/Test.fs"));
        EXPECT_NE(e, nullptr) << log.All();
        return e;
    }
    // The middle pixel, (32, 24) of the 64x48 output.
    uint32_t Center() { return At(Result(), kW / 2, kH / 2); }
    // The gradient's colour at pixel (x, y) as 0..1 floats.
    static double R(int x) { return 4.0 * x / 255.0; }
    static double G(int y) { return 5.0 * y / 255.0; }
    static constexpr double kB = 77.0 / 255.0;
};

// The sound's colour is multiplied by zero, so only its alpha reaches the output. The magenta
// branch is taken only if flag or mode leave their defaults, which would make every checked pixel
// fail.
TEST_F(ISFRender, KnobsDefaultsAndAudioReachTheShader) {
    std::unique_ptr<ShaderFXEffect> e = Make(R"(/*{
    "INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "flag", "TYPE": "bool", "DEFAULT": true},
        {"NAME": "gain", "TYPE": "float", "MIN": 0, "MAX": 2, "DEFAULT": 1},
        {"NAME": "mode", "TYPE": "long", "VALUES": [0, 1], "DEFAULT": 1},
        {"NAME": "offset", "TYPE": "float", "DEFAULT": 0.5},
        {"NAME": "tint", "TYPE": "color", "DEFAULT": [1, 0.5, 1, 1]},
        {"NAME": "wave", "TYPE": "audio"}
    ]
}*/
void main() {
    vec4 sound = IMG_NORM_PIXEL(wave, vec2(0.5, 0.5));
    vec3 c = IMG_THIS_PIXEL(inputImage).rgb * gain * tint.rgb + offset + sound.rgb * 0.0;
    if (!flag || mode != 1) {
        c = vec3(1.0, 0.0, 1.0);
    }
    // The sound is grey and opaque (its texture keeps it in alpha alone).
    gl_FragColor = vec4(c, sound.a);
}
)");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    GPU::Texture2D* picture = GradientPicture();
    // gain and offset are the first two floats, so they take the two knobs. gain's range 0..2
    // makes it twice the knob, and offset is 0.2. For knob 0.25 at (2, 3), g is 0.5, so red is
    // 8/255 * 0.5 + 0.2, green is 15/255 * 0.5 * 0.5 + 0.2 (tint's green is 0.5) and blue is
    // 77/255 * 0.5 + 0.2.
    for (float knob : {0.25f, 1.0f}) {
        SCOPED_TRACE(knob);
        // Cleared for each knob, so a pixel left from the previous round cannot pass.
        ClearTarget();
        ASSERT_TRUE(Frame(*p, picture, {knob, 0.2f}, 0.5));
        const std::vector<uint32_t> out = Result();
        for (int y : {3, 30}) {
            for (int x : {2, 50}) {
                const double g = knob * 2;
                EXPECT_TRUE(RgbNear(At(out, x, y),
                                    fxtest::Rgb(R(x) * g + 0.2, G(y) * g * 0.5 + 0.2, kB * g + 0.2),
                                    2))
                    << x << "," << y;
                // 255 only if the audio texture's alpha is 1 at the point sampled.
                EXPECT_EQ(fxtest::Alpha(At(out, x, y)), 255);
            }
        }
    }
}

// Pass 0 writes its own RENDERSIZE into the half-size target. Pass 1 samples that target and adds
// the output's width and the target's height, so one colour shows both sizes.
TEST_F(ISFRender, BuiltInValuesAndTargetsOfOtherSizes) {
    std::unique_ptr<ShaderFXEffect> e = Make(R"(/*{
    "PASSES": [
        {"TARGET": "smaller", "WIDTH": "$WIDTH / 2", "HEIGHT": "$HEIGHT/2"},
        {}
    ]
}*/
void main() {
    if (PASSINDEX == 0) {
        gl_FragColor = vec4(RENDERSIZE.x / 256.0, RENDERSIZE.y / 256.0, 0.0, 1.0);
    } else {
        vec4 small = IMG_NORM_PIXEL(smaller, vec2(0.5));
        gl_FragColor = vec4(small.r, RENDERSIZE.x / 256.0 + small.g,
                            IMG_SIZE(smaller).y / 256.0 + float(FRAMEINDEX) / 10.0,
                            DATE.x > 2000.0 && DATE.y >= 1.0 && TIMEDELTA >= 0.0 ? 1.0 : 0.5);
    }
}
)");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    GPU::Texture2D* picture = GradientPicture();
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        ClearTarget();
        ASSERT_TRUE(Frame(*p, picture, {}, 0.5 + frame * 0.1));
        // The half target is 32x24; the output 64x48.
        const uint32_t c = Center();
        // Red is the half target's width, 32/256, carried from pass 0. Green is the output width
        // 64/256 plus the half target's 24/256. Blue is IMG_SIZE(smaller).y, 24/256, plus
        // FRAMEINDEX / 10, so it grows by 0.1 with each Frame call, counting from 0.
        EXPECT_TRUE(RgbNear(
            c, fxtest::Rgb(32 / 256.0, 64 / 256.0 + 24 / 256.0, 24 / 256.0 + frame / 10.0), 2));
        // Alpha is 1 only if DATE holds a year past 2000 and a month of at least 1 and TIMEDELTA
        // is not negative; otherwise the shader writes 0.5.
        EXPECT_EQ(fxtest::Alpha(c), 255);
    }
}

TEST_F(ISFRender, APersistentTargetKeepsItsPictureFromFrameToFrame) {
    std::unique_ptr<ShaderFXEffect> e = Make(R"(/*{
    "PASSES": [{"TARGET": "sum", "PERSISTENT": true}, {}]
}*/
void main() {
    vec4 now = IMG_THIS_PIXEL(inputImage);
    if (PASSINDEX == 0) {
        vec4 before = FRAMEINDEX == 0 ? vec4(0.0) : IMG_THIS_PIXEL(sum);
        gl_FragColor = vec4(before.rgb * 0.5 + now.rgb * 0.5, 1.0);
    } else {
        gl_FragColor = IMG_THIS_PIXEL(sum);
    }
}
)");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    GPU::Texture2D* white = Solid(gputest::ARGB(255, 255, 255, 255));
    // Pass 0 averages the white frame with the stored sum. The sum starts black because FRAMEINDEX
    // is 0 on the first frame, giving 0.5, then 0.75, then 0.875. A target that lost its picture
    // between frames would stay at 0.5.
    for (int frame = 1; frame <= 3; ++frame) {
        ASSERT_TRUE(Frame(*p, white, {}, frame / 10.0));
        const double expected = 1.0 - std::pow(0.5, frame);
        EXPECT_TRUE(RgbNear(Center(), fxtest::Rgb(expected, expected, expected), 2)) << frame;
    }
}

// ISF's coordinates: (0, 0) at the bottom left, as the pixel's own.
TEST_F(ISFRender, NormalisedCoordinatesFollowThePixels) {
    std::unique_ptr<ShaderFXEffect> e = Make(R"(/*{}*/
void main() {
    gl_FragColor = vec4(isf_FragNormCoord, gl_FragCoord.y / RENDERSIZE.y, 1.0);
}
)");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Frame(*p, GradientPicture(), {}, 0.1));
    const std::vector<uint32_t> out = Result();
    // Both the top and the bottom row are checked, so a flipped y in either value would show as
    // green and blue disagreeing.
    for (int y : {0, kH - 1}) {
        const uint32_t c = At(out, 10, y);
        EXPECT_NEAR(fxtest::Green(c), fxtest::Blue(c), 2) << y;
        // Red is isf_FragNormCoord.x at column 10, taken at the pixel's centre: 10.5 / 64 of 255,
        // about 42.
        EXPECT_NEAR(fxtest::Red(c), 255 * 10.5 / kW, 2);
    }
    // Row kH - 1 of the result is the bottom, where the normalised y is 0.5 / 48, about 3 out of
    // 255.
    EXPECT_LT(fxtest::Green(At(out, 10, kH - 1)), 20) << "the bottom row of the picture is 0";
}

// A picture drawn into a target and read back keeps its way up, whichever
// way the target's rows are stored.
TEST_F(ISFRender, PicturesKeepTheirWayUpThroughTargets) {
    // Pass 0 copies the input into copy by pixel, pass 1 reads copy by normalised coordinates into
    // the persistent target again, and the last pass reads again by pixel coordinates. A flip in
    // any of these would swap row 0 with row kH - 1.
    std::unique_ptr<ShaderFXEffect> e = Make(R"(/*{
    "PASSES": [{"TARGET": "copy"}, {"TARGET": "again", "PERSISTENT": true}, {}]
}*/
void main() {
    if (PASSINDEX == 0) {
        gl_FragColor = IMG_THIS_PIXEL(inputImage);
    } else if (PASSINDEX == 1) {
        gl_FragColor = IMG_NORM_PIXEL(copy, isf_FragNormCoord);
    } else {
        gl_FragColor = IMG_PIXEL(again, gl_FragCoord.xy);
    }
}
)");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Frame(*p, GradientPicture(), {}, 0.1));
    const std::vector<uint32_t> out = Result();
    // Corners and a middle row and column are checked, so either a vertical or a horizontal flip
    // would show.
    for (int y : {0, 17, kH - 1}) {
        for (int x : {0, 30, kW - 1}) {
            EXPECT_TRUE(RgbNear(At(out, x, y), Gradient(x, y), 1)) << x << "," << y;
        }
    }
}

TEST_F(ISFRender, TexelReadsAndAVertexShaderOfItsOwn) {
    // Mirrored through IMG_PIXEL in texels; the vertex shader hands over
    // doubled coordinates that the pixel shader halves again.
    const std::string fs = R"(/*{}*/
varying vec2 doubled;
void main() {
    vec2 texel = doubled * 0.5 * IMG_SIZE(inputImage);
    gl_FragColor = IMG_PIXEL(inputImage, vec2(IMG_SIZE(inputImage).x - texel.x, texel.y));
}
)";
    // isf_vertShaderInit sets up the position and isf_FragNormCoord. The shader then doubles
    // isf_FragNormCoord into its own varying, so a vertex shader that was not run would leave
    // doubled unset.
    const std::string vs = R"(varying vec2 doubled;
void main() {
    isf_vertShaderInit();
    doubled = isf_FragNormCoord * 2.0;
}
)";
    std::unique_ptr<ShaderFXEffect> e = Make(fs, &vs);
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Frame(*p, GradientPicture(), {}, 0.1));
    const std::vector<uint32_t> out = Result();
    for (int y : {0, 17, kH - 1}) {
        // Texel x + 0.5 mirrors to 64 - (x + 0.5) = 63.5 - x, the centre of column 63 - x. x = 1
        // next to x = 0 catches a mirror that is off by one column.
        for (int x : {0, 1, 30, kW - 1}) {
            EXPECT_TRUE(RgbNear(At(out, x, y), Gradient(kW - 1 - x, y), 1)) << x << "," << y;
        }
    }
}

} // namespace
