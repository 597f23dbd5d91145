// Mappings with their samplers and combiners, meshes, matrices and lights.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "gpu/Mesh.h"
#include "gpu/Transform.h"
#include "gpu/ogl/MeshOGL.h"
#include "tests/gpu/GpuTestSupport.h"

using namespace GPU;
using namespace gputest;

namespace {

// Each test gets GpuTest's 64x48 renderer as renderer_.
class MappingTest : public GpuTest {};

TEST_F(MappingTest, SamplerCountAndIndexLimits) {
    std::unique_ptr<Mapping> seven(Mapping::Create(*renderer_, 7));
    std::unique_ptr<Mapping> eight(Mapping::Create(*renderer_, 8));
    // Seven samplers are accepted, but eight are not: that mapping is still created, reports
    // itself invalid and carries kErrConstruction.
    EXPECT_FALSE(seven->IsInvalid());
    EXPECT_TRUE(eight->IsInvalid());
    EXPECT_EQ(eight->GetErrorCode(), kErrConstruction);
    EXPECT_EQ(seven->GetName(), "Mapping");

    std::unique_ptr<Mapping> three(Mapping::Create(*renderer_, 3));
    auto bitmap = MakeBitmap(2, 2, [](int, int) { return 0xFFFFFFFFu; });
    std::unique_ptr<BitmapTexture2D> t(BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    // With three samplers, index 3 and above is rejected by every setter with kErrSamplerIndex,
    // 200 included.
    EXPECT_EQ(three->SetSamplerTexture(3, *t), kErrSamplerIndex);
    EXPECT_EQ(three->SetSamplerWrapping(3, SamplerWrapping()), kErrSamplerIndex);
    EXPECT_EQ(three->SetSamplerFiltering(200, SamplerFiltering()), kErrSamplerIndex);
    EXPECT_EQ(three->SetColorCombination(3, SamplerColorCombination()), kErrSamplerIndex);
    EXPECT_EQ(three->SetAlphaCombination(3, SamplerAlphaCombination()), kErrSamplerIndex);
    // Fresh samplers have no texture, clamp-to-edge wrapping, linear magnification, colour
    // replace, and texture alpha as first alpha argument.
    for (unsigned char i = 0; i < 3; ++i) {
        EXPECT_EQ(three->GetSamplerTexture(i), nullptr);
        EXPECT_EQ(three->GetSamplerWrapping(i).s, kWrapClampToEdge);
        EXPECT_EQ(three->GetSamplerFiltering(i).magnification, kFilterLinear);
        EXPECT_EQ(three->GetColorCombination(i).function, kColorReplace);
        EXPECT_EQ(three->GetAlphaCombination(i).args[0], kAlphaArgTextureAlpha);
    }
}

TEST_F(MappingTest, WrappingAndFilteringReachTheTextureUnitWhenBound) {
    auto bitmap = MakeBitmap(2, 2, [](int x, int) { return x ? 0xFFFFFFFFu : 0xFF000000u; });
    std::unique_ptr<BitmapTexture2D> t(BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    std::unique_ptr<Mapping> m(Mapping::Create(*renderer_, 2));
    // Only sampler 1 gets a texture, so unit 1 should be enabled and carry these settings while
    // unit 0 stays off.
    m->SetSamplerTexture(1, *t);
    m->SetSamplerWrapping(1, SamplerWrapping(kWrapRepeat, kWrapClampToEdge, kWrapRepeat));
    m->SetSamplerFiltering(1, SamplerFiltering(kFilterPoint, kFilterLinear));
    ASSERT_EQ(renderer_->BeginScene(), 0);
    // The GL state is set only when the mapping is bound inside a scene; the queries read the
    // texture on the active unit.
    ASSERT_EQ(renderer_->BindMapping(*m), 0);
    GLint v = 0;
    // glActiveTexture selects which unit glIsEnabled and glGetTexParameteriv look at.
    glActiveTexture(GL_TEXTURE1);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &v);
    EXPECT_EQ(v, GL_REPEAT);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &v);
    EXPECT_EQ(v, GL_CLAMP_TO_EDGE);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
    EXPECT_EQ(v, GL_NEAREST);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &v);
    EXPECT_EQ(v, GL_LINEAR);
    glActiveTexture(GL_TEXTURE0);
    // Sampler 0 has no texture and leaves its unit alone.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    ASSERT_EQ(renderer_->EndScene(), 0);
    glActiveTexture(GL_TEXTURE1);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << "EndScene releases the mapping's units";
    // Leaves unit 0 active again, as it was when the test began.
    glActiveTexture(GL_TEXTURE0);
}

// Colour and alpha combiners on the fixed-function path: texture colour
// (0.8, 0.4, 0.2, 0.5), vertex colour (0.5, 0.5, 1.0, 0.25).
struct CombineCase {
    const char* name;
    SamplerColorCombination color;
    SamplerAlphaCombination alpha;
    // Expected RGBA as floats; they are clamped and rounded to bytes before the comparison.
    float expected[4];
};

// googletest calls this to print a parameter, so failures show the case name.
void PrintTo(const CombineCase& c, std::ostream* os) {
    *os << c.name;
}

class CombinerTest : public GpuTest, public ::testing::WithParamInterface<CombineCase> {};

TEST_P(CombinerTest, CombinesTextureAndVertexColour) {
    const CombineCase& c = GetParam();
    // ARGB(128, 204, 102, 51) is texture colour (0.8, 0.4, 0.2) with alpha 128/255, about 0.502.
    auto bitmap = MakeBitmap(2, 2, [](int, int) { return ARGB(128, 204, 102, 51); });
    std::unique_ptr<BitmapTexture2D> t(BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    std::unique_ptr<GPUSurface> s = Surface(t.get());
    s->GetMapping()->SetColorCombination(0, c.color);
    s->GetMapping()->SetAlphaCombination(0, c.alpha);
    s->SetColor(Color(0.5f, 0.5f, 1.0f, 0.25f));
    ASSERT_EQ(renderer_->BeginScene(), 0);
    // Clears every channel to zero before drawing.
    renderer_->ClearColorBuffer(Color(0, 0, 0, 0));
    ASSERT_EQ(s->Display(), 0);
    const float* e = c.expected;
    // ch clamps to [0, 1], scales to 255 and rounds: -0.3 gives 0 and 0.5 gives 128.
    auto ch = [](float f) { return (unsigned)(std::min(1.0f, std::max(0.0f, f)) * 255 + 0.5f); };
    EXPECT_TRUE(
        PixelNear(PixelAt(*renderer_, 4, 4), ARGB(ch(e[3]), ch(e[0]), ch(e[1]), ch(e[2])), 2));
    renderer_->EndScene();
}

// The texture colour as floats, with alpha exactly 128/255 to match the uploaded byte. Modulate
// gives 0.8*0.5 = 0.4 and 0.4*0.5 = 0.2. Add saturates 0.8+0.5 and 0.2+1.0 at 1.0. Negative is
// previous minus texture, so its red is 0.5-0.8 = -0.3, which clamps to 0.
const float tc[4] = {0.8f, 0.4f, 0.2f, 128 / 255.0f};
INSTANTIATE_TEST_SUITE_P(
    Combiners, CombinerTest,
    ::testing::Values(
        CombineCase{"replaceTexture",
                    SamplerColorCombination(),
                    SamplerAlphaCombination(),
                    {0.8f, 0.4f, 0.2f, tc[3]}},
        CombineCase{"surfaceDefault",
                    SamplerColorCombination(),
                    SamplerAlphaCombination(kAlphaReplace, kAlphaArgPreviousAlpha),
                    {0.8f, 0.4f, 0.2f, 0.25f}},
        CombineCase{
            "modulate",
            SamplerColorCombination(kColorModulate, kColorArgTextureColor, kColorArgPreviousColor),
            SamplerAlphaCombination(kAlphaModulate, kAlphaArgTextureAlpha, kAlphaArgPreviousAlpha),
            {0.4f, 0.2f, 0.2f, tc[3] * 0.25f}},
        CombineCase{
            "add",
            SamplerColorCombination(kColorAdd, kColorArgTextureColor, kColorArgPreviousColor),
            SamplerAlphaCombination(kAlphaAdd, kAlphaArgTextureAlpha, kAlphaArgPreviousAlpha),
            {1.0f, 0.9f, 1.0f, tc[3] + 0.25f}},
        CombineCase{
            "negative",
            SamplerColorCombination(kColorSubtract, kColorArgPreviousColor, kColorArgTextureColor),
            SamplerAlphaCombination(kAlphaReplace, kAlphaArgPreviousAlpha),
            {0.5f - 0.8f, 0.1f, 0.8f, 0.25f}},
        CombineCase{"flash",
                    SamplerColorCombination(kColorReplace, kColorArgPreviousColor),
                    SamplerAlphaCombination(kAlphaReplace, kAlphaArgPreviousAlpha),
                    {0.5f, 0.5f, 1.0f, 0.25f}},
        CombineCase{"textureAlphaAsColour",
                    SamplerColorCombination(kColorReplace, kColorArgTextureAlpha),
                    SamplerAlphaCombination(),
                    {tc[3], tc[3], tc[3], tc[3]}}),
    [](const ::testing::TestParamInfo<CombineCase>& info) { return std::string(info.param.name); });

TEST_F(MappingTest, MeshIndexWidthFollowsTheIndexCount) {
    std::unique_ptr<Mesh> small(
        Mesh::CreateIndexed(*renderer_, 10, 65534, kTriangleStrip, MeshArraysConfiguration()));
    std::unique_ptr<Mesh> large(
        Mesh::CreateIndexed(*renderer_, 10, 70000, kTriangleStrip, MeshArraysConfiguration()));
    // Up to 65534 indices use 16-bit GL_UNSIGNED_SHORT and 70000 switch to GL_UNSIGNED_INT, so a
    // value above 65535 such as 70001 reads back intact.
    EXPECT_FALSE(small->UsesLongIndices());
    EXPECT_EQ(static_cast<MeshOGL*>(small.get())->GetIndexType(), (GLenum)GL_UNSIGNED_SHORT);
    EXPECT_TRUE(large->UsesLongIndices());
    EXPECT_EQ(static_cast<MeshOGL*>(large.get())->GetIndexType(), (GLenum)GL_UNSIGNED_INT);
    large->SetIndex(69999, 70001);
    EXPECT_EQ(large->GetIndex(69999), 70001u);
    EXPECT_EQ(small->GetName(), "Mesh");
}

TEST_F(MappingTest, ArraysConfigurationFromAMappingFollowsTextureTypes) {
    auto flat = MakeBitmap(2, 2, [](int, int) { return 0u; });
    auto stack = MakeBitmap(2, 4, [](int, int) { return 0u; });
    std::unique_ptr<BitmapTexture2D> t2(BitmapTexture2D::CreateFromBitmap(*renderer_, *flat));
    // The 2x4 bitmap's four rows supply the two 2x2 slices of a 2x2x2 volume.
    std::unique_ptr<BitmapTexture3D> t3(BitmapTexture3D::CreateFromBitmap(
        *renderer_, *stack, Vector3DI(2, 2, 2), kColorFormatRGBA, 0));
    std::unique_ptr<Mapping> m(Mapping::Create(*renderer_, 2));
    m->SetSamplerTexture(0, *t3);
    m->SetSamplerTexture(1, *t2);
    // Colours on and normals off, with one texel array per sampler texture: 3 coordinates for the
    // volume and 2 for the flat texture.
    MeshArraysConfiguration config(true, false, *m);
    ASSERT_EQ(config.GetTexelArrayCount(), 2);
    EXPECT_EQ(config.GetTexelType(0), 3);
    EXPECT_EQ(config.GetTexelType(1), 2);
    std::unique_ptr<Mesh> mesh(Mesh::Create(*renderer_, 4, kTriangleStrip, config));
    EXPECT_NE(mesh->GetColors(), nullptr);
    EXPECT_EQ(mesh->GetNormals(), nullptr);
    EXPECT_NE(mesh->GetTexels(0), nullptr);
    // Index 2 is past the two texel arrays, so the result is null.
    EXPECT_EQ(mesh->GetTexels(2), nullptr);
}

TEST_F(MappingTest, MatricesDriveTheirOwnStacks) {
    TransformationMatrix* mv = renderer_->GetModelviewMatrix();
    TransformationMatrix* p = renderer_->GetProjectionMatrix();
    ASSERT_EQ(renderer_->BeginScene(), 0);
    // Push and Pop restore the translation (1, 2, 3), which appears at m[12] and m[14] in
    // column-major order. The projection's m[12] stays 0 because each matrix has its own stack.
    mv->Translate(Vector3DF(1, 2, 3));
    mv->Push();
    mv->Scale(Vector3DF(2, 2, 2));
    EXPECT_FLOAT_EQ(mv->GetMatrix4x4().m[0], 2);
    mv->Pop();
    Matrix4x4 m = mv->GetMatrix4x4();
    EXPECT_FLOAT_EQ(m.m[0], 1);
    EXPECT_FLOAT_EQ(m.m[12], 1);
    EXPECT_FLOAT_EQ(m.m[14], 3);
    EXPECT_FLOAT_EQ(p->GetMatrix4x4().m[12], 0) << "the projection stack is untouched";
    // fovy 90 gives f = 1, so m[0] = f/aspect = 0.5 and m[5] = 1. With near 1 and far 3, m[10] =
    // (3+1)/(1-3) = -2 and m[14] = 2*3*1/(1-3) = -3.
    p->Perspective(90, 2, 1, 3);
    Matrix4x4 q = p->GetMatrix4x4();
    EXPECT_NEAR(q.m[0], 0.5f, 1e-6);
    EXPECT_NEAR(q.m[5], 1.0f, 1e-6);
    EXPECT_NEAR(q.m[10], -2.0f, 1e-6);
    EXPECT_NEAR(q.m[11], -1.0f, 1e-6);
    EXPECT_NEAR(q.m[14], -3.0f, 1e-6);
    GLint mode = 0;
    // After the projection was edited, GL's matrix mode is back to modelview.
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    std::unique_ptr<TransformationMatrix> combined(
        TransformationMatrix::Create(*renderer_, kModelviewProjection));
    // A combined modelview-projection matrix cannot be made here: it reports itself invalid, and
    // LoadIdentity returns kErrAPI.
    EXPECT_TRUE(combined->IsInvalid());
    EXPECT_EQ(combined->LoadIdentity(), kErrAPI);
    renderer_->EndScene();
}

TEST_F(MappingTest, DirectionalLightMirrorsZ) {
    std::unique_ptr<DirectionnalLight> light(
        DirectionnalLight::Create(*renderer_, Vector3DF(0, 0, 1), Color(1, 0.5f, 0.25f, 1)));
    EXPECT_EQ(light->GetName(), "Light");
    ASSERT_EQ(renderer_->BeginScene(), 0);
    ASSERT_EQ(renderer_->ActivateLight(*light), 0);
    GLfloat pos[4], diffuse[4];
    glGetLightfv(GL_LIGHT0, GL_POSITION, pos);
    glGetLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    // Direction (0, 0, 1) reaches GL_LIGHT0 with z negated and w = 0, the GL form of a directional
    // light; the diffuse colour is the light's colour.
    EXPECT_FLOAT_EQ(pos[2], -1);
    EXPECT_FLOAT_EQ(pos[3], 0);
    EXPECT_FLOAT_EQ(diffuse[1], 0.5f);
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    ASSERT_EQ(renderer_->DeactivateLight(*light), 0);
    // DeactivateLight disables GL_LIGHT0 again.
    EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
    renderer_->EndScene();
}

} // namespace
