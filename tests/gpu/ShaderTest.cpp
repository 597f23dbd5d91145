// Cg shaders, their parameters, programs and the factory, drawn on the
// off-screen renderer and read back.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "gpu/Shader.h"
#include "gpu/cg/ShaderCG.h"
#include "gpu/cg/ShaderImplCG.h"
#include "tests/gpu/GpuTestSupport.h"

using namespace GPU;
using namespace gputest;

namespace {

// Every test here draws through renderer_ from GpuTest, and TearDown checks OpenGL's error state
// after each one.
class ShaderTest : public GpuTest {
protected:
    // The check runs before GpuTest::TearDown, so it reads the error state the test body left.
    void TearDown() override {
        // Nothing a test did may leave an OpenGL error behind.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        GpuTest::TearDown();
    }

    // Both helpers use the factory's default profile and take ownership of what it returns, which
    // may be an invalid shader.
    std::unique_ptr<PixelShader> Pixel(std::string source) {
        return std::unique_ptr<PixelShader>(ShaderFactory::CreatePixelShader(*renderer_, source));
    }
    std::unique_ptr<VertexShader> Vertex(std::string source) {
        return std::unique_ptr<VertexShader>(ShaderFactory::CreateVertexShader(*renderer_, source));
    }
};

// Two 2x2 textures mixed by a uniform and scaled by another.
const char* kMix = R"(
uniform float amount;
uniform float4 gain;
float4 main(float2 uv : TEXCOORD0, uniform sampler2D texture_0, uniform sampler2D texture_1) : COLOR
{
    return lerp(tex2D(texture_0, uv), tex2D(texture_1, uv), amount) * gain;
}
)";

// colors holds top-left, top-right, bottom-left and bottom-right; any non-zero x or y selects the
// second column or row, so (1, 1) gives index 3.
uint32_t Quadrants(const uint32_t (&colors)[4], int x, int y) {
    return colors[(y ? 2 : 0) + (x ? 1 : 0)];
}

// The 8-bit result of the mix computed here, channel by channel.
uint32_t ExpectedMix(uint32_t a, uint32_t b, float amount, const float (&gain)[4]) {
    // gain is (r, g, b, a); ARGB words hold a, r, g, b from the top byte.
    const int shifts[4] = {16, 8, 0, 24};
    // Each channel is shifted down, converted to 0 to 1, mixed and put back at the same shift.
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        float ca = ((a >> shifts[c]) & 0xFF) / 255.0f;
        float cb = ((b >> shifts[c]) & 0xFF) / 255.0f;
        // The same lerp as the shader: with amount 0.25 on the top-left red, 200 / 255 * 0.75
        // gives 150 / 255, which rounds back to 150.
        float v = (ca + (cb - ca) * amount) * gain[c];
        // A gain of 2 can push a channel past 1: the bottom-right blue is (1 - 0.25) * 2 = 1.5, so
        // the value is clamped to 255, as the render target clamps it.
        v = std::fmin(1.0f, std::fmax(0.0f, v));
        out |= (uint32_t)std::lround(v * 255.0f) << shifts[c];
    }
    return out;
}

TEST_F(ShaderTest, PixelShaderWithUniformsAndTwoSamplersMatchesTheFormula) {
    const uint32_t colorsA[4] = {ARGB(255, 200, 40, 10), ARGB(255, 0, 255, 128),
                                 ARGB(128, 90, 90, 90), ARGB(255, 255, 255, 255)};
    const uint32_t colorsB[4] = {ARGB(255, 0, 0, 255), ARGB(64, 255, 0, 0), ARGB(255, 10, 220, 30),
                                 ARGB(0, 0, 0, 0)};
    auto bitmapA = MakeBitmap(2, 2, [&](int x, int y) { return Quadrants(colorsA, x, y); });
    auto bitmapB = MakeBitmap(2, 2, [&](int x, int y) { return Quadrants(colorsB, x, y); });
    std::unique_ptr<BitmapTexture2D> a(BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmapA));
    std::unique_ptr<BitmapTexture2D> b(BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmapB));

    // Two texture coordinate sets of 2 components each, one per sampler.
    std::vector<TexelCoordType> texels{2, 2};
    GPUSurface surface(*renderer_, 2, MeshArraysConfiguration(true, false, texels),
                       Vector2DF(1, 1));
    ASSERT_EQ(surface.SetTexture(0, *a), 0);
    ASSERT_EQ(surface.SetTexture(1, *b), 0);
    // Point filtering on both samplers makes each quadrant of the window sample exactly one texel
    // of each 2 by 2 texture.
    for (unsigned char i = 0; i < 2; ++i) {
        surface.GetMapping()->SetSamplerFiltering(i, SamplerFiltering(kFilterPoint, kFilterPoint));
    }

    std::unique_ptr<PixelShader> shader = Pixel(kMix);
    ASSERT_FALSE(shader->IsInvalid()) << shader->GetCompilationResultString();
    std::unique_ptr<ShaderProgram> program(ShaderFactory::CreateShaderProgram(*shader));
    ASSERT_FALSE(program->IsInvalid());

    const float gain[4] = {1.0f, 0.5f, 2.0f, 1.0f};
    // The ShaderFloat4 passed here is destroyed at the end of the statement, yet later draws still
    // expect its gain, so the test relies on the shader keeping the value itself.
    ASSERT_EQ(shader->SetParameter(*std::make_unique<ShaderFloat4>(
                  "gain", Vector4DF(gain[0], gain[1], gain[2], gain[3]))),
              0);
    // Values set once keep their value across binds and frames.
    for (float amount : {0.25f, 0.75f}) {
        ASSERT_EQ(shader->SetParameter(*std::make_unique<ShaderFloat>("amount", amount)), 0);
        ASSERT_EQ(renderer_->BeginScene(), 0);
        ASSERT_EQ(renderer_->ClearColorBuffer(Color(0, 0, 0, 0)), 0);
        // The program is bound after BeginScene, within the scene.
        ASSERT_EQ(renderer_->BindShaderProgram(*program), 0);
        ASSERT_EQ(surface.Display(), 0);
        for (int qy = 0; qy < 2; ++qy) {
            for (int qx = 0; qx < 2; ++qx) {
                uint32_t want = ExpectedMix(Quadrants(colorsA, qx, qy), Quadrants(colorsB, qx, qy),
                                            amount, gain);
                // Each point lies 2 pixels inside its corner of the window, away from the quadrant
                // boundaries where point sampling switches texels.
                int x = qx ? kW - 3 : 2, y = qy ? kH - 3 : 2;
                EXPECT_TRUE(PixelNear(PixelAt(*renderer_, x, y), want, 2))
                    << "amount " << amount << " quadrant " << qx << "," << qy;
            }
        }
        ASSERT_EQ(renderer_->EndScene(), 0);
        EXPECT_EQ(renderer_->GetShaderProgram(), nullptr) << "EndScene takes the program out";
    }
    // Two entries, gain and amount: setting amount a second time replaced it rather than adding an
    // entry.
    EXPECT_EQ(shader->GetParameterCount(), 2);
}

TEST_F(ShaderTest, ParameterTableKeepsOneEntryPerExactName) {
    std::unique_ptr<PixelShader> shader = Pixel(R"(
uniform float scale;
uniform float scale2;
uniform float4 tint;
float4 main() : COLOR { return tint * scale * scale2; }
)");
    ASSERT_FALSE(shader->IsInvalid()) << shader->GetCompilationResultString();
    // The second "scale" repeats a name and "scale2" only begins with it, so the lookup must
    // compare whole names.
    ShaderFloat first("scale", 1.0f), second("scale", 2.0f), prefixed("scale2", 3.0f);
    ASSERT_EQ(shader->SetParameter(first), 0);
    ASSERT_EQ(shader->SetParameter(prefixed), 0);
    ASSERT_EQ(shader->SetParameter(second), 0);
    // The second "scale" overwrote the first entry in place, and "scale2" has its own entry, so
    // there are 2 entries and not 3.
    ASSERT_EQ(shader->GetParameterCount(), 2);
    auto value = [&](int i) {
        return static_cast<const ShaderFloat*>(shader->GetParameter(i))->GetValue();
    };
    EXPECT_EQ(shader->GetParameter(0)->GetName(), "scale");
    EXPECT_EQ(value(0), 2.0f) << "replaced in place";
    EXPECT_EQ(shader->GetParameter(1)->GetName(), "scale2");
    EXPECT_EQ(value(1), 3.0f);

    // A name the source does not declare is refused with kErrNoParameter and does not take a slot.
    ShaderFloat undeclared("brightness", 1.0f);
    EXPECT_EQ(shader->SetParameter(undeclared), kErrNoParameter);
    EXPECT_EQ(shader->GetParameterCount(), 2);
}

TEST_F(ShaderTest, AnEleventhDistinctParameterIsRefusedNotWrittenPastTheTable) {
    std::string source;
    std::string sum = "0";
    // Builds eleven uniforms p0 to p10 and a sum that uses every one of them, so each is a live
    // parameter of the compiled shader.
    for (int i = 0; i < 11; ++i) {
        source += "uniform float p" + std::to_string(i) + ";\n";
        sum += " + p" + std::to_string(i);
    }
    source += "float4 main() : COLOR { return float4(" + sum + "); }\n";
    std::unique_ptr<PixelShader> shader = Pixel(source);
    ASSERT_FALSE(shader->IsInvalid()) << shader->GetCompilationResultString();
    // Ten distinct names fill the table.
    for (int i = 0; i < 10; ++i) {
        ShaderFloat p("p" + std::to_string(i), (float)i);
        ASSERT_EQ(shader->SetParameter(p), 0);
    }
    ShaderFloat eleventh("p10", 10.0f);
    // The refusal is checked only as a non-zero code, and the count stays at the table size.
    EXPECT_NE(shader->SetParameter(eleventh), 0);
    EXPECT_EQ(shader->GetParameterCount(), Shader::kMaxParameters);
    ShaderFloat again("p3", 33.0f);
    EXPECT_EQ(shader->SetParameter(again), 0) << "known names still update";
}

TEST_F(ShaderTest, LoadCountingAcrossPrograms) {
    std::unique_ptr<PixelShader> shader = Pixel("float4 main() : COLOR { return 1; }");
    ASSERT_FALSE(shader->IsInvalid()) << shader->GetCompilationResultString();
    // A shader that no program has loaded cannot be unloaded.
    EXPECT_EQ(shader->Unload(), kErrNotLoaded);

    // Each program built from the shader adds one load, and destroying a program removes one.
    std::unique_ptr<ShaderProgram> one(ShaderFactory::CreateShaderProgram(*shader));
    EXPECT_EQ(shader->GetLoadCount(), 1);
    std::unique_ptr<ShaderProgram> two(ShaderFactory::CreateShaderProgram(*shader));
    EXPECT_EQ(shader->GetLoadCount(), 2);
    one.reset();
    EXPECT_EQ(shader->GetLoadCount(), 1);
    // The remaining program still draws.
    ASSERT_EQ(renderer_->BeginScene(), 0);
    // Deleting the first program must not unload the shader for the second.
    EXPECT_EQ(renderer_->BindShaderProgram(*two), 0);
    ASSERT_EQ(renderer_->EndScene(), 0);
    two.reset();
    EXPECT_EQ(shader->GetLoadCount(), 0);
}

TEST_F(ShaderTest, AFailedCompilationGivesAnInvalidShaderWithTheListing) {
    std::unique_ptr<PixelShader> shader =
        Pixel("float4 main(float2 uv : TEXCOORD0) : COLOR { return undeclared_thing(uv); }");
    // The factory returns an object even when compilation fails.
    ASSERT_NE(shader, nullptr) << "the factory returns the object even when invalid";
    EXPECT_TRUE(shader->IsInvalid());
    // The error code is kErrAPI, and the compilation listing names the identifier the compiler
    // rejected.
    EXPECT_EQ(shader->GetErrorCode(), kErrAPI);
    EXPECT_NE(shader->GetCompilationResultString().find("undeclared_thing"), std::string::npos)
        << shader->GetCompilationResultString();

    // A program built from an invalid pixel shader is itself invalid with kErrPixelInvalid, and
    // binding it is refused with kErrProgramInvalid.
    std::unique_ptr<ShaderProgram> program(ShaderFactory::CreateShaderProgram(*shader));
    EXPECT_TRUE(program->IsInvalid());
    EXPECT_EQ(program->GetErrorCode(), kErrPixelInvalid);
    ASSERT_EQ(renderer_->BeginScene(), 0);
    EXPECT_EQ(renderer_->BindShaderProgram(*program), kErrProgramInvalid);
    ASSERT_EQ(renderer_->EndScene(), 0);

    std::unique_ptr<VertexShader> badVertex = Vertex("float4 main() : POSITION { return x; }");
    EXPECT_TRUE(badVertex->IsInvalid());
    std::unique_ptr<PixelShader> good = Pixel("float4 main() : COLOR { return 1; }");
    // An invalid vertex shader makes the pair fail with kErrConstruction, and the valid pixel
    // shader is never loaded, so its load count stays 0.
    std::unique_ptr<ShaderProgram> pair(ShaderFactory::CreateShaderProgram(*badVertex, *good));
    EXPECT_TRUE(pair->IsInvalid());
    EXPECT_EQ(pair->GetErrorCode(), kErrConstruction);
    EXPECT_EQ(good->GetLoadCount(), 0);
}

TEST_F(ShaderTest, ProgramsOfShadersFromTwoRenderersAreRefused) {
    std::unique_ptr<RendererOGL> other(NewRenderer(8, 8));
    std::string vs = "float4 main(float4 p : POSITION) : POSITION { return p; }";
    std::string ps = "float4 main() : COLOR { return 1; }";
    std::unique_ptr<VertexShader> vertex(ShaderFactory::CreateVertexShader(*renderer_, vs));
    std::unique_ptr<PixelShader> pixel(ShaderFactory::CreatePixelShader(*other, ps));
    ASSERT_FALSE(vertex->IsInvalid()) << vertex->GetCompilationResultString();
    ASSERT_FALSE(pixel->IsInvalid()) << pixel->GetCompilationResultString();
    // Shaders from two different renderers cannot form one program.
    std::unique_ptr<ShaderProgram> program(ShaderFactory::CreateShaderProgram(*vertex, *pixel));
    EXPECT_TRUE(program->IsInvalid());
    EXPECT_EQ(program->GetErrorCode(), kErrConstruction);

    // A program built only from other's pixel shader is valid, but renderer_ refuses to bind it,
    // and nothing ends up bound.
    std::unique_ptr<ShaderProgram> elsewhere(ShaderFactory::CreateShaderProgram(*pixel));
    ASSERT_FALSE(elsewhere->IsInvalid());
    ASSERT_EQ(renderer_->BeginScene(), 0);
    EXPECT_EQ(renderer_->BindShaderProgram(*elsewhere), kErrOtherRenderer);
    EXPECT_EQ(renderer_->UnbindShaderProgram(), kErrNoProgram);
    ASSERT_EQ(renderer_->EndScene(), 0);
}

// A vertex program given the state matrix and the texture matrix draws a
// render target exactly where, and the way up, the fixed-function path does.
TEST_F(ShaderTest, VertexProgramMatchesTheFixedFunctionPath) {
    // Each texel has its own red and green from x * 60 and y * 60, and blue is set only on the
    // diagonal, so a move or a flip changes the picture.
    auto bitmap = MakeBitmap(4, 4, [](int x, int y) {
        return ARGB(255, (unsigned)x * 60, (unsigned)y * 60, x == y ? 255 : 0);
    });
    std::unique_ptr<BitmapTexture2D> texture(
        BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    // First pass: the bitmap is drawn into a target so that the later passes sample a render
    // target.
    std::unique_ptr<RenderTarget2D> target(
        RenderTarget2D::Create(*renderer_, Vector2DI(kW, kH), kColorFormatRGBA, "pass"));
    ASSERT_FALSE(target->IsInvalid());
    {
        std::unique_ptr<GPUSurface> s = Surface(texture.get());
        ASSERT_EQ(renderer_->BeginScene(*target), 0);
        ASSERT_EQ(s->Display(), 0);
        ASSERT_EQ(renderer_->EndScene(), 0);
    }
    // Half-size surface, so that a wrong matrix moves or flips the picture.
    std::vector<TexelCoordType> texels{2};
    GPUSurface surface(*renderer_, 1, MeshArraysConfiguration(true, false, texels),
                       Vector2DF(0.5f, 0.5f));
    ASSERT_EQ(surface.SetTexture(0, *target), 0);
    surface.GetMapping()->SetSamplerFiltering(0, SamplerFiltering(kFilterPoint, kFilterPoint));

    // Reference pass through the fixed-function path, with no program bound.
    ASSERT_EQ(renderer_->BeginScene(), 0);
    ASSERT_EQ(renderer_->ClearColorBuffer(Color(0, 0, 0, 0)), 0);
    ASSERT_EQ(surface.Display(), 0);
    std::vector<uint32_t> fixed = ReadAll(*renderer_);
    ASSERT_EQ(renderer_->EndScene(), 0);

    std::unique_ptr<VertexShader> vertex = Vertex(R"(
uniform float4x4 mvp;
uniform float4x4 texture_matrix_0;
struct Out {
    float4 position : POSITION;
    float4 uv : TEXCOORD0;
};
Out main(float4 position : POSITION, float4 uv : TEXCOORD0)
{
    Out o;
    o.position = mul(mvp, position);
    o.uv = mul(texture_matrix_0, uv);
    return o;
}
)");
    ASSERT_FALSE(vertex->IsInvalid()) << vertex->GetCompilationResultString();
    std::unique_ptr<PixelShader> pixel = Pixel(R"(
float4 main(float4 uv : TEXCOORD0, uniform sampler2D texture_0) : COLOR
{
    return tex2D(texture_0, uv.xy);
}
)");
    ASSERT_FALSE(pixel->IsInvalid()) << pixel->GetCompilationResultString();
    std::unique_ptr<ShaderProgram> program(ShaderFactory::CreateShaderProgram(*vertex, *pixel));
    ASSERT_FALSE(program->IsInvalid());
    // The mvp uniform is tied to the renderer's modelview-projection product rather than to a
    // fixed value.
    ShaderTransformationMatrix mvp("mvp", kModelviewProjection);
    ASSERT_EQ(vertex->SetParameter(mvp), 0);

    ASSERT_EQ(renderer_->BeginScene(), 0);
    ASSERT_EQ(renderer_->ClearColorBuffer(Color(0, 0, 0, 0)), 0);
    ASSERT_EQ(renderer_->BindShaderProgram(*program), 0);
    ASSERT_EQ(surface.Display(), 0);
    std::vector<uint32_t> shaded = ReadAll(*renderer_);
    ASSERT_EQ(renderer_->EndScene(), 0);

    // differing counts pixels that are more than 2 off from the fixed-function result; covered
    // counts pixels the fixed-function pass wrote.
    int differing = 0, covered = 0;
    for (size_t i = 0; i < fixed.size(); ++i) {
        differing += !Near(fixed[i], shaded[i], 2);
        covered += fixed[i] != 0;
    }
    // Coverage must lie between an eighth of the window and the whole window, so an empty result
    // or a full-screen result fails even when both passes agree.
    EXPECT_GT(covered, kW * kH / 8) << "the fixed-function pass drew the surface";
    EXPECT_LT(covered, kW * kH) << "and only part of the window";
    EXPECT_EQ(differing, 0);
}

TEST_F(ShaderTest, ArrayParametersReferToTheCallersFloats) {
    std::unique_ptr<PixelShader> shader = Pixel(R"(
uniform float4 colors[2];
float4 main() : COLOR { return colors[0] + colors[1]; }
)");
    ASSERT_FALSE(shader->IsInvalid()) << shader->GetCompilationResultString();
    std::unique_ptr<ShaderProgram> program(ShaderFactory::CreateShaderProgram(*shader));
    // Two float4 values, (0.2, 0, 0, 0.5) and (0, 0.4, 0, 0.5); their sum (0.2, 0.4, 0, 1) reads
    // back as ARGB(255, 51, 102, 0).
    float colors[8] = {0.2f, 0, 0, 0.5f, 0, 0.4f, 0, 0.5f};
    ShaderFloat4Array param("colors", colors, 2);
    ASSERT_EQ(shader->SetParameter(param), 0);
    std::unique_ptr<GPUSurface> surface = Surface(nullptr, false);

    // Draws one frame with the program bound and returns the pixel at the window centre.
    auto draw = [&]() {
        EXPECT_EQ(renderer_->BeginScene(), 0);
        EXPECT_EQ(renderer_->BindShaderProgram(*program), 0);
        EXPECT_EQ(surface->Display(), 0);
        uint32_t p = PixelAt(*renderer_, kW / 2, kH / 2);
        EXPECT_EQ(renderer_->EndScene(), 0);
        return p;
    };
    EXPECT_TRUE(PixelNear(draw(), ARGB(255, 51, 102, 0), 2));
    colors[6] = 1.0f; // changed after SetParameter: the next bind sends it
    // colors[6] is the blue of the second element, so the sum's blue becomes 1, that is 255.
    EXPECT_TRUE(PixelNear(draw(), ARGB(255, 51, 102, 255), 2));
}

TEST_F(ShaderTest, FactoryProfilesAndLevels) {
    std::string source = "float4 main() : COLOR { return 1; }";
    // An unknown profile name, or one spelled in lower case, makes the factory return null instead
    // of an invalid shader.
    EXPECT_EQ(ShaderFactory::CreatePixelShader(*renderer_, source, "CG_PROFILE_PS_9_9"), nullptr);
    EXPECT_EQ(ShaderFactory::CreateVertexShader(*renderer_, source, "cg_profile_arbvp1"), nullptr);
    std::unique_ptr<PixelShader> named(
        ShaderFactory::CreatePixelShader(*renderer_, source, "CG_PROFILE_PS_1_3"));
    ASSERT_NE(named, nullptr);
    EXPECT_FALSE(named->IsInvalid());
    EXPECT_EQ(named->GetShaderType(), kShaderTypeCG);
    EXPECT_EQ(static_cast<ShaderImplCG*>(named->GetImplementation())->GetProfile(),
              CG_PROFILE_PS_1_3);
    std::unique_ptr<PixelShader> plain = Pixel(source);
    // Without a profile name the default value is 7000, which the table below gives for
    // CG_PROFILE_ARBFP1.
    EXPECT_EQ(static_cast<ShaderImplCG*>(plain->GetImplementation())->GetProfile(), 7000);
    EXPECT_EQ(ShaderFactory::GetShaderType(), 1);

    // Each row gives a profile name, the CGprofile value it parses to and the GPU level the
    // factory assigns to it.
    const struct {
        const char* profile;
        int value;
        GPULevel level;
    } table[] = {
        {"CG_PROFILE_ARBFP1", 7000, 3}, {"CG_PROFILE_FP40", 6151, 4},
        {"CG_PROFILE_FP30", 6149, 3},   {"CG_PROFILE_FP20", 6147, 2},
        {"CG_PROFILE_PS_2_X", 6163, 3}, {"CG_PROFILE_PS_2_0", 6162, 2},
        {"CG_PROFILE_PS_1_3", 6161, 1}, {"CG_PROFILE_PS_1_2", 6160, 0},
        {"CG_PROFILE_PS_1_1", 6159, 0}, {"CG_PROFILE_ARBVP1", 6150, 2},
        {"CG_PROFILE_VP40", 7001, 4},   {"CG_PROFILE_VP30", 6148, 2},
        {"CG_PROFILE_VP20", 6146, 2},   {"CG_PROFILE_VS_2_X", 6155, 2},
        {"CG_PROFILE_VS_2_0", 6154, 2}, {"CG_PROFILE_VS_1_1", 6153, 1},
    };
    for (const auto& row : table) {
        // p and level start from values no row expects, so each check proves that the call wrote
        // its output.
        CGprofile p = 0;
        EXPECT_TRUE(ShaderImplCG::GetProfileFromString(row.profile, p)) << row.profile;
        EXPECT_EQ(p, row.value) << row.profile;
        GPULevel level = -5;
        EXPECT_TRUE(ShaderFactory::GetGPULevel(row.profile, level)) << row.profile;
        EXPECT_EQ(level, row.level) << row.profile;
    }
    // An unmatched profile returns false and leaves the output level as it was.
    GPULevel untouched = 7;
    EXPECT_FALSE(ShaderFactory::GetGPULevel("CG_PROFILE_GLSLF", untouched));
    EXPECT_EQ(untouched, 7);
}

} // namespace
