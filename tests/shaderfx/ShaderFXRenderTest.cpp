// Shader effects drawn on the off-screen renderer and compared with their
// formulas: passes into textures before passes onto the output, private,
// shared and double-buffered targets, parameters and built-in inputs
// reaching the shaders, pass conditions, vertex shaders with their camera,
// and the audio textures.
#include <cmath>

#include "engine/RenderGraph.h"
#include "shaderfx/ShaderFXAudio.h"
#include "sources/VisualSizers.h"
#include "sources/VisualSource.h"
#include "tests/support/TempDir.h"

#include "tests/shaderfx/ShaderFXTestSupport.h"
#include <wx/image.h>

using namespace sfxtest;
using fxtest::Alpha;
using fxtest::Blue;
using fxtest::Green;
using fxtest::Red;
using fxtest::RgbNear;

namespace {

// Attributes appended inside most pass tags; the leading space keeps them apart from the attribute
// written before them. Tests whose expected colours are exact formulas use them on every drawing
// pass.
const std::string kNoBlend = " ZEnable=\"false\" alpha_blend_enable=\"false\"";

// Fixture that adds to ShaderFXGpuTest a one-call loader and the formulas of the gradient picture,
// so tests can state expected pixels as arithmetic.
class ShaderFXRender : public ShaderFXGpuTest {
protected:
    // Loads, initialises and starts an effect; the test fails if any step
    // does.
    std::unique_ptr<ShaderFXEffect> Make(const std::string& sections) {
        // The capture is held during the load so that a failed load prints everything logged while
        // parsing.
        LogCapture log;
        std::unique_ptr<ShaderFXEffect> e = Load(Doc(sections));
        // EXPECT rather than ASSERT, because a fatal assertion cannot return a value; callers
        // ASSERT on the returned pointer themselves.
        EXPECT_NE(e, nullptr) << log.All();
        return e;
    }
    // The gradient's colour at pixel (x, y) as 0..1 floats.
    static double R(int x) { return 4.0 * x / 255.0; }
    // Green grows by 5 per row, so G(20) = 100/255; R above gives 4 per column, so R(57) =
    // 228/255, about 0.894.
    static double G(int y) { return 5.0 * y / 255.0; }
    // Blue is the same everywhere in the gradient, about 0.302.
    static constexpr double kB = 77.0 / 255.0;
};

// The output pass reads two targets that the later-listed passes fill, so the effect must draw
// texture passes before the output pass whatever their order in the file.
TEST_F(ShaderFXRender, RendersTexturePassesFirstAndFollowsItsParameters) {
    // The output pass is listed first and reads what the two texture passes
    // write: a borrowed output-sized image and a private half-sized one.
    std::unique_ptr<ShaderFXEffect> e = Make(R"(
<variables>
  <ui_variable display_name="Gain" variable_name="gain" default="0.5" range="0,2"/>
  <ui_variable display_name="Offset" variable_name="offset" default="0.1" range="0,1"/>
</variables>
<textures>
  <render_target name="scaled"/>
  <render_target name="small" size="50%,50%"/>
</textures>
<shaders>)" + Pixel("combine", R"(
uniform float offset;
float4 main(float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1,
            SAMPLER_0_2D_POT, SAMPLER_1_2D_POT) : COLOR
{
    float3 c = TEX_0_2D_POT(uv0).rgb * 0.5 + TEX_1_2D_POT(uv1).rgb * 0.25 + offset;
    return float4(c, 1.0);
})") + Pixel("scale", R"(
uniform float gain;
float4 main(float2 uv : TEXCOORD0, SAMPLER_0_2D_POT) : COLOR
{
    return float4(TEX_0_2D_POT(uv).rgb * gain, 1.0);
})") + R"(</shaders>
<passes>
  <pass pixel_shader="combine" texture_sampler_0="scaled" texture_sampler_1="small")" +
                                             kNoBlend + R"(/>
  <pass pixel_shader="scale" render_target="scaled")" +
                                             kNoBlend + R"(/>
  <pass render_target="small")" + kNoBlend + R"(/>
</passes>)");
    ASSERT_NE(e, nullptr);
    // The && stops the cast from running on a null pointer; a render_target with neither size nor
    // private attribute is expected to be borrowed, not private.
    EXPECT_EQ(
        e->GetTextures().Find("scaled") != nullptr &&
            !static_cast<FXTexture_RenderTarget*>(e->GetTextures().Find("scaled"))->IsPrivate(),
        true);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    GPU::Texture2D* picture = GradientPicture();
    // Parameters are passed in 0..1 and mapped onto each variable's range: gain's range 0..2 turns
    // 0.25 into 0.5, while offset's range 0..1 leaves it unchanged.
    const struct {
        float gain, offset; // parameters 0..1
        double g, o;        // their values
    } frames[] = {{0.25f, 0.2f, 0.5, 0.2}, {1.0f, 0.0f, 2.0, 0.0}, {0.5f, 0.5f, 1.0, 0.5}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.g);
        // Cleared before each frame so a pixel left over from the previous frame cannot satisfy
        // the check.
        ClearTarget();
        ASSERT_TRUE(Frame(*p, picture, {f.gain, f.offset}, 1.0));
        // Index 0 is gain, the first declared variable, so this reads back the mapped value, not
        // the 0..1 input.
        EXPECT_FLOAT_EQ(static_cast<ShaderFXProcessor&>(*p).get_parameter_value(0), f.g);
        std::vector<uint32_t> out = Result();
        // Away from the edges, where the half-sized image has the gradient
        // it was drawn from.
        for (int y : {4, 20, 37}) {
            for (int x : {5, 30, 57}) {
                // The scaled image holds c times gain, capped at 1, and the combine shader weighs
                // it by 0.5, the half-sized image by 0.25, then adds offset. For gain 2, offset 0
                // and x = 57: 0.894 × 2 is capped to 1, giving 0.5 + 0.224 + 0 = 0.724.
                auto v = [&](double c) { return std::min(1.0, c * f.g) * 0.5 + c * 0.25 + f.o; };
                // A tolerance of 3 absorbs 8-bit rounding in two intermediate targets and in the
                // output.
                EXPECT_TRUE(RgbNear(At(out, x, y), fxtest::Rgb(v(R(x)), v(G(y)), v(kB)), 3))
                    << x << "," << y;
            }
        }
    }
    // Borrowed images go back to the pool after each frame.
    GPU::RenderTarget2D* first = RenderTargetPool::Instance()->Allocate("test");
    GPU::RenderTarget2D* second = RenderTargetPool::Instance()->Allocate("test");
    EXPECT_NE(first, second);
    EXPECT_EQ(RenderTargetPool::Instance()->GetCount(), 2) << "the effect borrowed one at a time";
    // Stopped explicitly so the processor releases its resources before the fixture tears the
    // renderer down.
    p->DoStop();
}

// Rectangle textures are read in texels, whatever the size of the texture
// bound: the input mirrored through the macros in one pass.
TEST_F(ShaderFXRender, RectangleTextureMacrosReadTexels) {
    // TEXEL_SCALE_UP_0 turns uv into texel coordinates, and subtracting from MAX_TEX_COORDS_0.x
    // mirrors them horizontally, so output column 0 reads input column kW - 1.
    std::unique_ptr<ShaderFXEffect> e = Make(R"(
<shaders>)" + Pixel("mirror", R"(
float4 main(float2 uv : TEXCOORD0, SAMPLER_0_2D_NPOT) : COLOR
{
    float2 texel = TEXEL_SCALE_UP_0(uv);
    texel.x = MAX_TEX_COORDS_0.x - texel.x;
    return float4(TEX_0_2D_NPOT(texel).rgb, 1.0);
})") + R"(</shaders>
<passes><pass pixel_shader="mirror")" + kNoBlend +
                                             R"(/></passes>)");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Frame(*p, GradientPicture(), {}, 0.1));
    const std::vector<uint32_t> out = Result();
    // Rows and columns include both edges, where an off-by-one texel in the mirror would show
    // first.
    for (int y : {0, 17, kH - 1}) {
        for (int x : {0, 1, 30, kW - 1}) {
            EXPECT_TRUE(RgbNear(At(out, x, y), Gradient(kW - 1 - x, y), 1)) << x << "," << y;
        }
    }
}

// Two passes: the input read through the macros into a half-sized target,
// that target read by a texRECT the shader writes itself.
TEST_F(ShaderFXRender, RectangleTexturesAcrossPassesOfOtherSizes) {
    // Pixel i of the half target samples texel 2i + 1 of the input, and output pixel x reads half
    // texel x / 2. So the output shows input column x / 2 × 2 + 1, for example 41 for both x = 40
    // and x = 41.
    std::unique_ptr<ShaderFXEffect> e = Make(R"(
<textures><render_target name="half" size="50%,50%"/></textures>
<shaders>)" + Pixel("sample", R"(
float4 main(float2 uv : TEXCOORD0, SAMPLER_0_2D_NPOT) : COLOR
{
    // The texel at the odd column and row of each 2x2 block.
    return float4(TEX_0_2D_NPOT(floor(TEXEL_SCALE_UP_0(uv) + 0.25) + 0.5).rgb, 1.0);
})") + Pixel("enlarge", R"(
float4 main(float2 uv : TEXCOORD0, uniform float2 texture_0_size,
            uniform samplerRECT texture_0) : COLOR
{
    return float4(texRECT(texture_0, floor(uv * texture_0_size) + 0.5).rgb, 1.0);
})") + R"(</shaders>
<passes>
  <pass pixel_shader="enlarge" texture_sampler_0="half")" +
                                             kNoBlend + R"(/>
  <pass pixel_shader="sample" render_target="half")" +
                                             kNoBlend + R"(/>
</passes>)");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Frame(*p, GradientPicture(), {}, 0.1));
    const std::vector<uint32_t> out = Result();
    for (int y : {0, 1, 22, kH - 1}) {
        for (int x : {0, 1, 2, 41, kW - 1}) {
            // Integer division pairs columns 0 and 1 onto source column 1, and 2 and 3 onto 3;
            // rows pair the same way.
            const int sx = x / 2 * 2 + 1, sy = y / 2 * 2 + 1;
            EXPECT_TRUE(RgbNear(At(out, x, y), Gradient(sx, sy), 1)) << x << "," << y;
        }
    }
}

// A file read again: its new version takes over once the engine compiles
// it; processors made before draw the version they were made from.
TEST_F(ShaderFXRender, ANewVersionTakesOverOnceCompiled) {
    // Builds a one-pass effect whose shader returns a constant colour, so each version is
    // identified by a single pixel.
    auto solid = [](const char* rgb) {
        return Doc(
            std::string("<shaders>") +
            Pixel("p", std::string("float4 main() : COLOR { return float4(") + rgb + ", 1); }") +
            "</shaders><passes><pass pixel_shader=\"p\"" + kNoBlend + "/></passes>");
    };
    std::unique_ptr<ShaderFXEffect> e = Load(solid("1, 0, 0"));
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> before = Start(*e);
    ASSERT_NE(before, nullptr);
    GPU::Texture2D* picture = GradientPicture();
    // Clears, draws one frame with the given processor and returns the centre pixel.
    auto drawn = [&](Processor& p) {
        ClearTarget();
        EXPECT_TRUE(Frame(p, picture, {}, 0.1));
        return At(Result(), kW / 2, kH / 2);
    };
    EXPECT_TRUE(RgbNear(drawn(*before), fxtest::Rgb(1, 0, 0), 1));

    std::unique_ptr<ShaderFXEffect> fresh = Load(solid("0, 1, 0"));
    ASSERT_NE(fresh, nullptr);
    // Replace only stages the new version: the revision stays 0 until a refresh with the renderer
    // compiles it.
    e->Replace(*fresh);
    EXPECT_TRUE(e->HasPendingVersion());
    EXPECT_EQ(e->GetRevision(), 0u);
    {
        LogCapture log;
        // Refresh is what compiles the staged version; the log line confirms it was taken, and the
        // revision goes to 1.
        e->Refresh(*renderer_);
        EXPECT_TRUE(log.Has("Effect \"Test\": new version in use")) << log.All();
    }
    EXPECT_EQ(e->GetRevision(), 1u);
    EXPECT_FALSE(e->HasPendingVersion());
    EXPECT_TRUE(e->GetRefreshError().empty());
    // A processor made after the refresh draws the new green shader.
    std::unique_ptr<Processor> after(e->CreateProcessor());
    ASSERT_NE(after, nullptr);
    double t = 0.0;
    after->DoStart(t);
    EXPECT_TRUE(RgbNear(drawn(*after), fxtest::Rgb(0, 1, 0), 1));
    // The processor made before the refresh still draws red, so each processor keeps the version
    // it was created from.
    EXPECT_TRUE(RgbNear(drawn(*before), fxtest::Rgb(1, 0, 0), 1));
    // Both processors are released before the effect is closed and re-initialised below.
    before.reset();
    after.reset();

    // Read while the engine was stopped: the next Init takes it.
    std::unique_ptr<ShaderFXEffect> blue = Load(solid("0, 0, 1"));
    // Staged while closed, so no refresh runs; the following OnInit takes the staged version and
    // the revision becomes 2.
    e->Replace(*blue);
    e->Close();
    ASSERT_FALSE(e->OnInit(*renderer_)) << "not dirty";
    EXPECT_EQ(e->GetRevision(), 2u);
    std::unique_ptr<Processor> restarted(e->CreateProcessor());
    ASSERT_NE(restarted, nullptr);
    restarted->DoStart(t);
    EXPECT_TRUE(RgbNear(drawn(*restarted), fxtest::Rgb(0, 0, 1), 1));
}

// Reading and writing the same target works only because it is double-buffered: the pass samples
// last frame's buffer while writing the other.
TEST_F(ShaderFXRender, ADoubleBufferedTargetReadByItsOwnPassShowsThePreviousFrame) {
    std::unique_ptr<ShaderFXEffect> e = Make(R"(
<textures><render_target name="sum" double_buffered="true"/></textures>
<shaders>)" + Pixel("accumulate", R"(
uniform float render_count;
float4 main(float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1,
            SAMPLER_0_2D_POT, SAMPLER_1_2D_POT) : COLOR
{
    float4 before = TEX_0_2D_POT(uv0) * step(0.5, render_count);
    return float4(before.rgb * 0.5 + TEX_1_2D_POT(uv1).rgb * 0.5, 1.0);
})") + R"(</shaders>
<passes>
  <pass pixel_shader="accumulate" texture_sampler_0="sum" texture_sampler_1="input_visual"
        render_target="sum")" + kNoBlend + R"(/>
  <pass texture_sampler_0="sum")" + kNoBlend +
                                             R"(/>
</passes>)");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    // A solid white input makes the accumulated value the same at every pixel.
    GPU::Texture2D* white = Solid(gputest::ARGB(255, 255, 255, 255));
    // 1/2, 3/4, 7/8 of white: each frame adds half of what is missing.
    for (int frame = 1; frame <= 3; ++frame) {
        ASSERT_TRUE(Frame(*p, white, {}, frame / 10.0));
        // The step zeroes the previous buffer while render_count is 0, so frame 1 gives 0.5 × 1 =
        // 0.5. Frame 2 gives 0.5 × 0.5 + 0.5 = 0.75, and frame 3 gives 0.875, which is 1 -
        // 0.5^frame.
        double expected = 1.0 - std::pow(0.5, frame);
        EXPECT_TRUE(
            RgbNear(At(Result(), kW / 2, kH / 2), fxtest::Rgb(expected, expected, expected), 2))
            << frame;
    }
}

TEST_F(ShaderFXRender, APassWhoseConditionIsFalseLeavesItsTargetAlone) {
    // The &gt; is the XML escape for > inside the attribute. The first pass has no shader and
    // copies the input into "held", and the second shows "held".
    std::unique_ptr<ShaderFXEffect> e = Make(std::string(R"(
<variables><ui_variable display_name="Level" variable_name="level"/></variables>
<textures><render_target name="held" private="true"/></textures>
<passes>
  <pass render_target="held" condition="level &gt; 0.5")") +
                                             kNoBlend + R"(/>
  <pass texture_sampler_0="held")" + kNoBlend +
                                             R"(/>
</passes>)");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    GPU::Texture2D* gradient = GradientPicture();
    GPU::Texture2D* red = Solid(gputest::ARGB(255, 255, 0, 0));
    // Level 1.0 meets the condition, so "held" receives the gradient.
    ASSERT_TRUE(Frame(*p, gradient, {1.0f}, 0.1));
    EXPECT_TRUE(RgbNear(At(Result(), 10, 20), Gradient(10, 20), 1));
    // The condition is false: the target keeps the gradient.
    ASSERT_TRUE(Frame(*p, red, {0.2f}, 0.2));
    EXPECT_TRUE(RgbNear(At(Result(), 10, 20), Gradient(10, 20), 1));
    // With level 0.9 the condition holds again and the red input replaces the kept gradient.
    ASSERT_TRUE(Frame(*p, red, {0.9f}, 0.3));
    EXPECT_TRUE(RgbNear(At(Result(), 10, 20), gputest::ARGB(255, 255, 0, 0), 1));
}

TEST_F(ShaderFXRender, AFixedPipelinePassCopiesTheInput) {
    std::unique_ptr<ShaderFXEffect> e = Make("<passes><pass/></passes>");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    GPU::Texture2D* gradient = GradientPicture();
    ClearTarget();
    // Without an input the element passes its input through.
    EXPECT_FALSE(Frame(*p, nullptr, {}, 0.1));
    ASSERT_TRUE(Frame(*p, gradient, {}, 0.1));
    std::vector<uint32_t> out = Result();
    // Every 7th row and 5th column is checked, enough to catch a shift or a flip of the copied
    // picture.
    for (int y = 0; y < kH; y += 7) {
        for (int x = 0; x < kW; x += 5) {
            ASSERT_TRUE(RgbNear(At(out, x, y), Gradient(x, y), 1)) << x << "," << y;
        }
    }
}

TEST_F(ShaderFXRender, TheBuiltInInputsReachTheShaders) {
    std::unique_ptr<ShaderFXEffect> e = Make("<shaders>" + Pixel("clock", R"(
uniform float timer;
uniform float render_count;
uniform float elapsed_time;
float4 main() : COLOR
{
    return float4(frac(timer), render_count / 10.0, elapsed_time, 1.0);
})") + "</shaders><passes><pass pixel_shader=\"clock\"" +
                                             kNoBlend + "/></passes>");
    ASSERT_NE(e, nullptr);
    // The processor starts at time 10, so elapsed_time counts from 10 while timer holds the
    // absolute time.
    std::unique_ptr<Processor> p = Start(*e, 10.0);
    ASSERT_NE(p, nullptr);
    GPU::Texture2D* gradient = GradientPicture();
    const struct {
        double time;
        double timer, count, elapsed;
    } frames[] = {{10.5, 0.5, 0.0, 0.5}, {10.75, 0.75, 0.1, 0.75}, {10.8, 0.8, 0.2, 0.8}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.time);
        ASSERT_TRUE(Frame(*p, gradient, {}, f.time));
        EXPECT_TRUE(RgbNear(At(Result(), 3, 3), fxtest::Rgb(f.timer, f.count, f.elapsed), 2));
    }
    auto& processor = static_cast<ShaderFXProcessor&>(*p);
    // After three frames the count is 2, the zero-based number of the last frame drawn. timer is
    // the raw 10.8, because frac is taken only in the shader.
    EXPECT_FLOAT_EQ(processor.GetBuiltInValue("render_count"), 2.0f);
    EXPECT_FLOAT_EQ(processor.GetBuiltInValue("timer"), 10.8f);
}

TEST_F(ShaderFXRender, AVertexShaderSeesThePassCameraAndShape) {
    // A sphere of radius 0.5 one unit in front of a 90-degree camera covers
    // the middle of the picture; the rest is cleared.
    std::unique_ptr<ShaderFXEffect> e =
        Make(R"(
<shapes><preset_shape name="ball" type="sphere" size="0.5,0.5,0.5" resolution="24,24,24"/></shapes>
<shaders>
  <vertex_shader name="camera"><CG_code profile="CG_PROFILE_ARBVP1"><![CDATA[
uniform float4x4 WorldViewProj;
float4 main(float4 position : POSITION) : POSITION
{
    return mul(WorldViewProj, position);
}
]]></CG_code></vertex_shader>)" +
             Pixel("white", "float4 main() : COLOR { return float4(1, 1, 1, 1); }") +
             R"(</shaders>
<passes>
  <pass vertex_shader="camera" pixel_shader="white" shape="ball" aspect_ratio="1.3333"
        view_point="0,0,-1" ResetColorBuffer="true" alpha_blend_enable="false"/>
</passes>)");
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    ClearTarget();
    ASSERT_TRUE(Frame(*p, GradientPicture(), {}, 0.1));
    std::vector<uint32_t> out = Result();
    // The centre is fully opaque white, and the corner and right-edge samples are all-zero pixels
    // where the sphere does not reach.
    EXPECT_EQ(At(out, kW / 2, kH / 2), 0xFFFFFFFFu);
    EXPECT_EQ(At(out, 2, 2), 0u);
    EXPECT_EQ(At(out, kW - 3, kH / 2), 0u);
    // The sphere's outline: half the view's height (tan 45 = 1 at distance
    // 1, radius 0.5), a little more for the perspective.
    int top = 0;
    // Walks down the centre column to the first drawn pixel. An empty column stops the loop at kH,
    // which the check below then rejects.
    while (top < kH && At(out, kW / 2, top) == 0u) {
        ++top;
    }
    EXPECT_NEAR(top, kH / 4, 2);
}

// One cycle of a sine over 512 16-bit samples (little-endian bytes).
short SineSample(int i) {
    // An amplitude of 30000 stays inside the 16-bit range; sample 128 is the crest and sample 384
    // the trough.
    return (short)std::lround(30000.0 * std::sin(2.0 * M_PI * i / 512.0));
}

// The analyser as the application will connect it: a sine, fixed spectrum
// bytes and levels, a fixed beat.
class FixedAudio : public I_ShaderFXAudio {
public:
    // Each sample is stored low byte first, giving 1024 bytes for 512 samples.
    bool GetWaveform(std::vector<unsigned char>& bytes) override {
        bytes.resize(1024);
        for (int i = 0; i < 512; ++i) {
            // The cast to unsigned short keeps the two's-complement bits, so the high byte of
            // -30000 (0x8AD0) is 0x8A.
            const unsigned short s = (unsigned short)SineSample(i);
            bytes[2 * (size_t)i] = (unsigned char)(s & 0xFF);
            bytes[2 * (size_t)i + 1] = (unsigned char)(s >> 8);
        }
        return true;
    }
    // Fixed values chosen to land on exact bytes: 128 over 255 is 128, 0.25 is 64 and 0.75 is 191.
    bool GetBeat(float& tempo, float& beatPhase, float& barPhase) override {
        tempo = 128.0f;
        beatPhase = 0.25f;
        barPhase = 0.75f;
        return true;
    }
    // Byte i holds i, so the expected spectrum value is simply the byte's index.
    bool GetSpectrum(std::vector<unsigned char>& bytes) override {
        bytes.resize(256);
        for (int i = 0; i < 256; ++i) {
            bytes[(size_t)i] = (unsigned char)i;
        }
        return true;
    }
    // Volume 0.25 becomes 64 in an 8-bit channel, and bass 0.75 becomes 191.
    bool GetVolume(float& v) override {
        v = 0.25f;
        return true;
    }
    bool GetBass(float& v) override {
        v = 0.75f;
        return true;
    }
};

TEST_F(ShaderFXRender, TheSoundReachesTheShadersThroughTheAudioTextures) {
    const std::string sections = R"(
<samplers>
  <sampler name="spectrum" texture="input_spectrum" MinFilter="point" MagFilter="point"/>
  <sampler name="wave" texture="input_waveform" MinFilter="point" MagFilter="point"/>
</samplers>
<shaders>)" + Pixel("listen", R"(
uniform float audio_level;
uniform float bass_level;
float4 main(float2 uv : TEXCOORD0, SAMPLER_0_2D_POT, SAMPLER_1_2D_POT, SAMPLER_2_2D_POT) : COLOR
{
    return float4(TEX_1_2D_POT(float2(uv.x, 0.5)).a, TEX_2_2D_POT(float2(uv.x, 0.5)).a,
                  audio_level, bass_level);
})") + R"(</shaders>
<passes>
  <pass pixel_shader="listen" texture_sampler_1="spectrum" texture_sampler_2="wave")" +
                                 kNoBlend + R"(/>
</passes>)";
    std::unique_ptr<ShaderFXEffect> e = Make(sections);
    ASSERT_NE(e, nullptr);
    GPU::Texture2D* picture = GradientPicture();
    {
        // Silence: nothing connected.
        std::unique_ptr<Processor> p = Start(*e);
        ASSERT_NE(p, nullptr);
        // One processor holds one use of the shared spectrum texture.
        EXPECT_EQ(FXTexture_Audio::GetUseCount(kFXTextureSpectrum), 1);
        ASSERT_TRUE(Frame(*p, picture, {}, 0.1));
        // The shader writes spectrum to red, waveform to green, volume to blue and bass to alpha.
        // With nothing connected, all are 0 except the waveform, which rests at its centre of 128.
        EXPECT_EQ(At(Result(), 20, 5), gputest::ARGB(0, 0, 128, 0));
        // A second processor shares the audio textures.
        std::unique_ptr<Processor> q(e->CreateProcessor());
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(FXTexture_Audio::GetUseCount(kFXTextureSpectrum), 2);
        EXPECT_EQ(FXTexture_Audio::GetUseCount(kFXTextureWaveForm), 2);
    }
    // Leaving the scope destroys both processors, which drops the use count back to 0.
    EXPECT_EQ(FXTexture_Audio::GetUseCount(kFXTextureSpectrum), 0);

    FixedAudio audio;
    // Installed before Start, so the processor made here reads the fixed analyser.
    ShaderFXAudio::Install(&audio);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Frame(*p, picture, {}, 0.2));
    std::vector<uint32_t> out = Result();
    // Removed once the result is read, so later tests do not see the fixed analyser.
    ShaderFXAudio::Install(nullptr);
    for (int x : {0, 13, 16, 40, 48, 63}) {
        // Texel 8x + 4 of 512 shows byte (8x + 4) * 255 / 512 of the 256;
        // the waveform's texel t shows the high byte of sample t * 511 / 512,
        // a signed value centred on 128.
        const int texel = 8 * x + 4;
        // For x = 16 the texel is 132: the spectrum is 132 × 255 / 512 = 65, and the waveform
        // reads sample 131. That sample is about 29980, whose high byte is 117, giving 245.
        unsigned spectrum = (unsigned)(texel * 255 / 512);
        const unsigned wave = (unsigned)((SineSample(texel * 511 / 512) >> 8) + 128);
        // Alpha 191 and blue 64 are bass and volume; red and green come from the texture formulas
        // above.
        EXPECT_EQ(At(out, x, 9), gputest::ARGB(191, spectrum, wave, 64)) << x;
    }
    // The sine's crest and trough.
    EXPECT_GT((At(out, 16, 9) >> 8) & 0xFF, 240u);
    // At x = 48 the waveform reads sample 387, about -29980. Its shifted value is -118, giving 10.
    EXPECT_LT((At(out, 48, 9) >> 8) & 0xFF, 16u);
}

TEST_F(ShaderFXRender, TheBeatReachesTheShaders) {
    const std::string sections = R"(
<shaders>)" + Pixel("beat", R"(
uniform float tempo;
uniform float beat_phase;
uniform float bar_phase;
float4 main(float2 uv : TEXCOORD0, SAMPLER_0_2D_POT) : COLOR
{
    return float4(tempo / 255.0, beat_phase, bar_phase, 1.0);
})") + R"(</shaders>
<passes>
  <pass pixel_shader="beat")" + kNoBlend +
                                 R"(/>
</passes>)";
    std::unique_ptr<ShaderFXEffect> e = Make(sections);
    ASSERT_NE(e, nullptr);
    FixedAudio audio;
    ShaderFXAudio::Install(&audio);
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Frame(*p, GradientPicture(), {}, 0.2));
    std::vector<uint32_t> out = Result();
    ShaderFXAudio::Install(nullptr);
    // Tempo 128 / 255 stores back as 128, and the two phases become 64 and 191; alpha is the
    // shader's 1.0.
    EXPECT_EQ(At(out, 5, 5), gputest::ARGB(255, 128, 64, 191));
}

// A sizer that would shrink every picture to 2 x 2.
class TinySizer : public VisualSizer {
public:
    // Forces every picture it sizes to 2 × 2, so a picture honouring its own size attribute can be
    // told apart.
    void Size(int& width, int& height) override { width = height = 2; }
};

TEST_F(ShaderFXRender, APictureBesideTheFileIsReadAtItsOwnSize) {
    // The service is booted only when it has no sources yet, so a service left running by an
    // earlier test is reused.
    if (VisualSourceService::Instance()->GetCount() == 0) {
        VisualSourceService::Boot();
    }
    TinySizer tiny;
    VisualSourceService::Instance()->SetSizer(kVisualStill, &tiny);
    TempDir dir;
    // Six columns red, two blue: shrunk to 2 x 2, its right half would be
    // a mixture.
    wxImage image(8, 4);
    // An 8 × 4 image with the boundary at column 6: averaged down to 2 × 2, its right half would
    // mix red and blue.
    image.SetRGB(wxRect(0, 0, 6, 4), 255, 0, 0);
    image.SetRGB(wxRect(6, 0, 2, 4), 0, 0, 255);
    ASSERT_TRUE(image.SaveFile(dir / "halves.png", wxBITMAP_TYPE_PNG));
    LogCapture log;
    std::unique_ptr<ShaderFXEffect> e =
        Load(Doc(R"(<textures><picture name="halves" file="halves.png" size="8,4"/></textures>
<samplers><sampler name="crisp" texture="halves" MinFilter="point" MagFilter="point"/></samplers>
<passes><pass texture_sampler_0="crisp")" +
                 kNoBlend + "/></passes>"),
             (dir / "effect.xml").c_str());
    ASSERT_NE(e, nullptr) << log.All();
    std::unique_ptr<Processor> p = Start(*e);
    ASSERT_NE(p, nullptr);
    // The effect may size its picture its own way while loading, but the tiny sizer must be back
    // in place afterwards.
    EXPECT_EQ(VisualSourceService::Instance()->GetSizer(kVisualStill), &tiny)
        << "the sizer is put back";
    ASSERT_TRUE(Frame(*p, GradientPicture(), {}, 0.1));
    std::vector<uint32_t> out = Result();
    // Point sampling keeps colours crisp. The boundary sits at three quarters of the width, so
    // columns 5 and 38 are red and kW - 3 is blue.
    EXPECT_TRUE(RgbNear(At(out, 5, 20), gputest::ARGB(255, 255, 0, 0), 1));
    EXPECT_TRUE(RgbNear(At(out, 38, 20), gputest::ARGB(255, 255, 0, 0), 1));
    EXPECT_TRUE(RgbNear(At(out, kW - 3, 20), gputest::ARGB(255, 0, 0, 255), 1));
    p.reset();
    // Cleared so later tests do not inherit the tiny sizer.
    VisualSourceService::Instance()->SetSizer(kVisualStill, nullptr);
}

TEST_F(ShaderFXRender, AnEffectTooLargeForTheRendererGivesNoProcessor) {
    // Eight texture units: one more than a mapping holds.
    std::unique_ptr<ShaderFXEffect> e =
        Make("<passes><pass texture_sampler_1=\"input_visual\" texture_sampler_2=\"input_visual\" "
             "texture_sampler_3=\"input_visual\" texture_sampler_4=\"input_visual\" "
             "texture_sampler_5=\"input_visual\" texture_sampler_6=\"input_visual\" "
             "texture_sampler_7=\"input_visual\"/></passes>");
    ASSERT_NE(e, nullptr);
    // Samplers 1 to 7 plus sampler 0 make eight units, so initialisation fails and no processor
    // can be made.
    ASSERT_FALSE(e->OnInit(*renderer_));
    EXPECT_EQ(e->CreateProcessor(), nullptr);
    // A dirty effect gives none either.
    std::unique_ptr<ShaderFXEffect> broken =
        Make("<shaders>" + Pixel("p", "float4 main() : COLOR { return float4(1, 1, 1, 1); }") +
             "</shaders><passes><pass pixel_shader=\"p\"/></passes>");
    ASSERT_NE(broken, nullptr);
    // Make only loads; OnInit was never called on this effect, so CreateProcessor returns null.
    EXPECT_EQ(broken->CreateProcessor(), nullptr) << "not initialised";
}

} // namespace
