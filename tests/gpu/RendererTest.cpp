// The renderer on EGL surfaceless Mesa: capabilities, the scene protocol,
// ownership, fixed states, the viewport rule, clearing and blending.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "gpu/Mesh.h"
#include "gpu/Shader.h"
#include "gpu/Transform.h"
#include "tests/gpu/GpuTestSupport.h"

using namespace GPU;
using namespace gputest;

namespace {

// Adds nothing to GpuTest; every test below works on the fixture's renderer_, whose window is kW
// by kH, and on helpers such as NewRenderer, Surface, PixelAt and ReadAll from the support header.
class RendererTest : public GpuTest {};

// Most values are checked for exact equality, so any change in what the renderer reports on this
// driver fails here; only TextureSizeMax is a lower bound.
TEST_F(RendererTest, LlvmpipeReportsAFullFeaturedGpu) {
    GPUCapabilities c = renderer_->GetGPUCapabilities();
    EXPECT_TRUE(c.RenderTargetSupport);
    EXPECT_TRUE(c.NpotTextureSupport);
    EXPECT_TRUE(c.VolumeTextureSupport);
    EXPECT_GE(c.TextureSizeMax, 2048);
    EXPECT_EQ(c.MultitextureUnits, 8);
    EXPECT_TRUE(c.MultitextureAddSupport);
    EXPECT_TRUE(c.MultitextureDot3Support);
    EXPECT_TRUE(c.BlendSubtractSupport);
    EXPECT_TRUE(c.BlendMinMaxSupport);
    // Pixel 2.0 with 512 instructions is what the level service reads as
    // "2.x"; vertex 2.0.
    EXPECT_EQ(c.PixelShaderMajorVersion, 2);
    EXPECT_EQ(c.PixelShaderMinorVersion, 0);
    EXPECT_EQ(c.PixelShader20NumInstruction, 512);
    EXPECT_EQ(c.VertexShaderMajorVersion, 2);
    EXPECT_EQ(c.VertexShaderMinorVersion, 0);
    // The pixel stage declares 32 float constants and no bool or int constants; the vertex stage
    // declares no bool or int constants either.
    EXPECT_EQ(c.PixelShaderConstantBoolCount, 0);
    EXPECT_EQ(c.PixelShaderConstantIntCount, 0);
    EXPECT_EQ(c.PixelShaderConstantFloatCount, 32);
    EXPECT_EQ(c.VertexShaderConstantBoolCount, 0);
    EXPECT_EQ(c.VertexShaderConstantIntCount, 0);
    // The size is the window size the fixture asked for, kW by kH.
    EXPECT_EQ(renderer_->GetName(), "Renderer");
    EXPECT_EQ(renderer_->GetSize(), Vector2DI(kW, kH));
}

// The lookup matches any part of the extension string, not only whole names.
TEST_F(RendererTest, ExtensionQueryIsAPlainSubstringSearch) {
    const ExtensionsOGL* e = renderer_->GetExtensions();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->IsExtensionAvailable("GL_EXT_blend_minmax"));
    // The first 12 characters give "GL_EXT_blend", which is no extension name of its own, yet the
    // query still returns true because that text occurs inside "GL_EXT_blend_minmax".
    EXPECT_TRUE(e->IsExtensionAvailable(std::string("GL_EXT_blend_minmax").substr(0, 12)));
    // A name that does not occur anywhere in the extension string gives false.
    EXPECT_FALSE(e->IsExtensionAvailable("GL_APPLE_pixel_buffer"));
}

// Outside a scene, EndScene has nothing to close and UnbindShaderProgram has nothing to unbind;
// each returns its own error code rather than failing silently.
TEST_F(RendererTest, SceneProtocolViolationsAreRefusedAndLeaveTheSceneAsItWas) {
    EXPECT_EQ(renderer_->EndScene(), kErrScene);
    EXPECT_EQ(renderer_->UnbindShaderProgram(), kErrNoProgram);

    ASSERT_EQ(renderer_->BeginScene(), 0);
    renderer_->ClearColorBuffer(Color(0, 0, 1, 1));
    // A second BeginScene while a scene is open is refused, with or without a target.
    EXPECT_EQ(renderer_->BeginScene(), kErrScene);
    std::unique_ptr<RenderTarget2D> target(
        RenderTarget2D::Create(*renderer_, Vector2DI(8, 8), kColorFormatRGBA, "t"));
    EXPECT_EQ(renderer_->BeginScene(*target), kErrScene);
    // The refused calls leave the open scene as it was: still in a scene and still drawing to the
    // window, since no render target is set.
    EXPECT_TRUE(renderer_->IsInScene());
    EXPECT_EQ(renderer_->GetRenderTarget(), nullptr);
    // Present is allowed only between scenes.
    EXPECT_EQ(renderer_->Present(), kErrScene);
    EXPECT_EQ(renderer_->UnbindShaderProgram(), kErrNoProgram);
    EXPECT_EQ(renderer_->EndScene(), 0);
    EXPECT_FALSE(renderer_->IsInScene());
    EXPECT_EQ(renderer_->Present(), 0);
    // The blue clear from the first scene, Color(0, 0, 1, 1), is read back as ARGB(255, 0, 0, 255)
    // after all the refused calls.
    EXPECT_TRUE(PixelNear(PixelAt(*renderer_, 3, 3), ARGB(255, 0, 0, 255)));
    // Refused calls must return before they issue anything that would leave an OpenGL error.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(RendererTest, ObjectsOfAnotherRendererAreRefused) {
    // Every object in this block belongs to the 16 by 16 renderer other, not to renderer_.
    std::unique_ptr<RendererOGL> other(NewRenderer(16, 16));
    ASSERT_NE(other, nullptr);
    std::unique_ptr<Mapping> mapping(Mapping::Create(*other, 1));
    std::unique_ptr<Mesh> mesh(Mesh::Create(*other, 4, kTriangleStrip, MeshArraysConfiguration()));
    std::unique_ptr<RenderTarget2D> target(
        RenderTarget2D::Create(*other, Vector2DI(8, 8), kColorFormatRGBA, "other"));
    std::unique_ptr<Light> light(DirectionnalLight::Create(*other, Vector3DF(0, 0, 1), Color()));
    // A mapping on renderer_ that the test expects to be refused as invalid when bound, and a mesh
    // with a vertex count of -1, which the test expects to be refused as invalid when drawn.
    std::unique_ptr<Mapping> bad(Mapping::Create(*renderer_, 8));
    std::unique_ptr<Mesh> badMesh(
        Mesh::Create(*renderer_, -1, kTriangles, MeshArraysConfiguration()));

    // Ownership is checked before a scene opens as well: a foreign target is refused by
    // BeginScene.
    EXPECT_EQ(renderer_->BeginScene(*target), kErrOtherRenderer);
    ASSERT_EQ(renderer_->BeginScene(), 0);
    EXPECT_EQ(renderer_->BindMapping(*mapping), kErrOtherRenderer);
    // A refused bind leaves no mapping bound.
    EXPECT_EQ(renderer_->GetMapping(), nullptr);
    EXPECT_EQ(renderer_->DrawMesh(*mesh), kErrOtherRenderer);
    EXPECT_EQ(renderer_->ActivateLight(*light), kErrOtherRenderer);
    EXPECT_EQ(renderer_->BindMapping(*bad), kErrMappingInvalid);
    EXPECT_EQ(renderer_->DrawMesh(*badMesh), kErrMeshInvalid);
    EXPECT_EQ(renderer_->EndScene(), 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Leak checks read these counts: each kind goes up with its object and
// back down when it is deleted, invalid objects included.
TEST_F(RendererTest, LiveObjectCountsFollowEachKind) {
    // Snapshots of the total and of each kind are taken first, so the checks compare growth and do
    // not depend on objects the fixture or earlier tests left alive.
    const long total = Object::GetLiveCount();
    long before[kObjectKindCount];
    for (int k = 0; k < kObjectKindCount; ++k) {
        before[k] = Object::GetLiveCount(ObjectKind(k));
    }
    // Growth of kind k since the snapshot.
    auto grown = [&](ObjectKind k) { return Object::GetLiveCount(k) - before[k]; };
    {
        std::unique_ptr<RendererOGL> other(NewRenderer(16, 16));
        ASSERT_NE(other, nullptr);
        auto bitmap = MakeBitmap(4, 4, [](int, int) { return 0xFF00FF00u; });
        std::unique_ptr<BitmapTexture2D> texture(
            BitmapTexture2D::CreateFromBitmap(*other, *bitmap));
        std::unique_ptr<RenderTarget2D> target(
            RenderTarget2D::Create(*other, Vector2DI(8, 8), kColorFormatRGBA, "t"));
        std::unique_ptr<Mesh> mesh(
            Mesh::Create(*other, 4, kTriangleStrip, MeshArraysConfiguration()));
        std::unique_ptr<Mesh> bad(Mesh::Create(*other, -1, kTriangles, MeshArraysConfiguration()));
        std::string red = "float4 main() : COLOR { return float4(1, 0, 0, 1); }";
        std::unique_ptr<PixelShader> pixel(ShaderFactory::CreatePixelShader(*other, red));
        ASSERT_NE(pixel, nullptr);
        std::unique_ptr<ShaderProgram> program(ShaderFactory::CreateShaderProgram(*pixel));
        ASSERT_NE(program, nullptr);
        // Checked kinds add up to 1 + 1 + 1 + 2 + 1 + 1 = 7, which is why the total below must
        // have grown by at least 7.
        EXPECT_EQ(grown(kObjectRenderer), 1);
        EXPECT_EQ(grown(kObjectTexture), 1);
        EXPECT_EQ(grown(kObjectRenderTarget), 1);
        EXPECT_EQ(grown(kObjectMesh), 2) << "an invalid mesh counts until deleted";
        EXPECT_EQ(grown(kObjectShader), 1);
        EXPECT_EQ(grown(kObjectProgram), 1);
        EXPECT_GE(Object::GetLiveCount() - total, 7);
    }
    // After the scope every kind must be back at its snapshot; the kind name labels any failure.
    for (int k = 0; k < kObjectKindCount; ++k) {
        EXPECT_EQ(grown(ObjectKind(k)), 0) << Object::GetKindName(ObjectKind(k));
    }
    EXPECT_EQ(Object::GetLiveCount(), total);
}

// The first scene changes every state the renderer fixes, and the second scene checks that
// BeginScene put each one back.
TEST_F(RendererTest, EveryBeginSceneStartsFromTheDefaultStates) {
    ASSERT_EQ(renderer_->BeginScene(), 0);
    renderer_->SetRenderState(kRenderStateDepthTest, true);
    renderer_->SetRenderState(kRenderStateBlending, false);
    renderer_->SetRenderState(kRenderStateLighting, true);
    renderer_->SetBlending(Blending(kBlendMax, kSrcDstAlpha, kDstSrcColor));
    renderer_->SetRasterizationMode(kRasterLines);
    renderer_->SetFaceVisibility(kFaceFront);
    renderer_->GetModelviewMatrix()->Translate(Vector3DF(1, 2, 3));
    renderer_->GetProjectionMatrix()->Scale(Vector3DF(2, 2, 2));
    // With only front faces visible, the renderer culls back faces.
    GLint v = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &v);
    EXPECT_EQ(v, GL_BACK);
    renderer_->EndScene();

    ASSERT_EQ(renderer_->BeginScene(), 0);
    // The defaults read back are: no depth test, blending on with add, one and zero, no lighting,
    // no culling, filled polygons and default-constructed modelview and projection matrices.
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &v);
    EXPECT_EQ(v, GL_FUNC_ADD);
    glGetIntegerv(GL_BLEND_SRC_RGB, &v);
    EXPECT_EQ(v, GL_ONE);
    glGetIntegerv(GL_BLEND_DST_RGB, &v);
    EXPECT_EQ(v, GL_ZERO);
    GLint modes[2];
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], GL_FILL);
    Matrix4x4 mv = renderer_->GetModelviewMatrix()->GetMatrix4x4();
    Matrix4x4 p = renderer_->GetProjectionMatrix()->GetMatrix4x4();
    // Each of the 16 elements is compared with a default-constructed Matrix4x4, so the Translate
    // and Scale from the first scene must be gone.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(mv.m[i], Matrix4x4().m[i]);
        EXPECT_EQ(p.m[i], Matrix4x4().m[i]);
    }
    renderer_->EndScene();
}

// The case lists the face to keep visible, whether culling should then be on, and the face OpenGL
// should cull; the mode is not read when culling is off.
TEST_F(RendererTest, FaceVisibilityCullsTheRequestedFaces) {
    struct Case {
        Face face;
        bool enabled;
        GLint mode;
    } cases[] = {{kFaceFront, true, GL_BACK}, {kFaceBack, true, GL_FRONT}, {kFaceBoth, false, 0}};
    ASSERT_EQ(renderer_->BeginScene(), 0);
    for (const Case& c : cases) {
        renderer_->SetFaceVisibility(c.face);
        // glIsEnabled returns a GLboolean, so it is compared with GL_TRUE to get a bool.
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE) == GL_TRUE, c.enabled);
        if (c.enabled) {
            GLint v = 0;
            glGetIntegerv(GL_CULL_FACE_MODE, &v);
            EXPECT_EQ(v, c.mode);
        }
    }
    renderer_->EndScene();
}

TEST_F(RendererTest, ViewportCountsFromTheTopLeftOfATarget) {
    std::unique_ptr<RenderTarget2D> target(
        RenderTarget2D::Create(*renderer_, Vector2DI(100, 200), kColorFormatRGBA, "vp"));
    ASSERT_FALSE(target->IsInvalid());
    GLint vp[4];

    // A freshly bound target gets a viewport over its whole 100 by 200 surface.
    ASSERT_EQ(renderer_->BeginScene(*target), 0);
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], 100) << "a target starts with its whole surface";
    EXPECT_EQ(vp[3], 200);
    // SetViewport takes an origin at the top-left; on a target it becomes OpenGL's bottom-left
    // origin as 200 - 10 - 50 = 140.
    renderer_->SetViewport(Vector2DI(0, 10), Vector2DI(100, 50));
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 0);
    EXPECT_EQ(vp[1], 140);
    EXPECT_EQ(vp[2], 100);
    EXPECT_EQ(vp[3], 50);
    // What is drawn in that viewport lands 10 rows below the top.
    renderer_->ClearColorBuffer(Color(0, 0, 0, 1));
    // An untextured surface drawn in a flat colour fills the viewport, so its edges show where the
    // viewport lies.
    std::unique_ptr<GPUSurface> s = Surface(nullptr);
    s->SetColor(Color(1, 0, 0, 1));
    EXPECT_EQ(s->Display(), 0);
    // The expectations index px as row * 100 + column, with row 0 at the top: row 9 is above the
    // viewport, rows 10 to 59 are inside it and row 60 = 10 + 50 is below.
    std::vector<uint32_t> px = ReadAll(*renderer_);
    EXPECT_TRUE(PixelNear(px[9 * 100 + 50], ARGB(255, 0, 0, 0)));
    EXPECT_TRUE(PixelNear(px[10 * 100 + 50], ARGB(255, 255, 0, 0)));
    EXPECT_TRUE(PixelNear(px[59 * 100 + 50], ARGB(255, 255, 0, 0)));
    EXPECT_TRUE(PixelNear(px[60 * 100 + 50], ARGB(255, 0, 0, 0)));
    renderer_->EndScene();

    // The window keeps its own viewport, in API terms unchanged.
    ASSERT_EQ(renderer_->BeginScene(), 0);
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], kW);
    EXPECT_EQ(vp[3], kH);
    // On the window the y origin is passed through unchanged, 10 and not flipped.
    renderer_->SetViewport(Vector2DI(0, 10), Vector2DI(100, 50));
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[1], 10);
    EXPECT_EQ(vp[3], 50);
    renderer_->EndScene();

    // And the target remembers the viewport it was last given.
    ASSERT_EQ(renderer_->BeginScene(*target), 0);
    glGetIntegerv(GL_VIEWPORT, vp);
    // The value 140 computed for the target earlier comes back without a new SetViewport call.
    EXPECT_EQ(vp[1], 140);
    renderer_->EndScene();
}

// Destination, source colour (vertex colour) and the blend result, as the
// API defines each equation and factor.
struct BlendCase {
    // The case name is used both as the test name suffix and by PrintTo.
    const char* name;
    Blending blending;
};

// Returns the source factor for channel c; s and d are RGBA arrays with alpha at index 3, so
// colour factors read channel c and alpha factors always read index 3. An unlisted value gives 0.
float srcFactor(BlendingSrcFactor f, const float* s, const float* d, int c) {
    switch (f) {
    case kSrcZero:
        return 0;
    case kSrcOne:
        return 1;
    case kSrcDstColor:
        return d[c];
    case kSrcOneMinusDstColor:
        return 1 - d[c];
    case kSrcSrcAlpha:
        return s[3];
    case kSrcOneMinusSrcAlpha:
        return 1 - s[3];
    case kSrcDstAlpha:
        return d[3];
    case kSrcOneMinusDstAlpha:
        return 1 - d[3];
    }
    return 0;
}

// Same as srcFactor for the destination factor, with the roles of s and d swapped in the colour
// cases.
float dstFactor(BlendingDstFactor f, const float* s, const float* d, int c) {
    switch (f) {
    case kDstZero:
        return 0;
    case kDstOne:
        return 1;
    case kDstSrcColor:
        return s[c];
    case kDstOneMinusSrcColor:
        return 1 - s[c];
    case kDstSrcAlpha:
        return s[3];
    case kDstOneMinusSrcAlpha:
        return 1 - s[3];
    case kDstDstAlpha:
        return d[3];
    case kDstOneMinusDstAlpha:
        return 1 - d[3];
    }
    return 0;
}

// Recomputes the blend on the CPU, per channel in RGBA order. For "alpha" on red, 0.6 * 0.6 + (1 -
// 0.6) * 0.2 = 0.44, and 0.44 * 255 + 0.5 truncates to 112.
uint32_t expectedBlend(const Blending& b, const float* s, const float* d) {
    unsigned ch[4];
    for (int c = 0; c < 4; ++c) {
        float fs = srcFactor(b.srcFactor, s, d, c) * s[c];
        float fd = dstFactor(b.dstFactor, s, d, c) * d[c];
        float r = 0;
        switch (b.function) {
        case kBlendAdd:
            r = fs + fd;
            break;
        case kBlendSubtract:
            r = fs - fd;
            break;
        case kBlendReverseSubtract:
            r = fd - fs;
            break;
        // Min and max take the raw colours and ignore both factors.
        case kBlendMin:
            r = std::min(s[c], d[c]);
            break;
        case kBlendMax:
            r = std::max(s[c], d[c]);
            break;
        }
        // Results are clamped before quantising: with revSubtract, red is 0.2 - 0.6 = -0.4, which
        // becomes 0.
        r = std::min(1.0f, std::max(0.0f, r));
        ch[c] = (unsigned)(r * 255.0f + 0.5f);
    }
    // The RGBA channels are repacked into the ARGB word that the readback helpers compare against.
    return ARGB(ch[3], ch[0], ch[1], ch[2]);
}

// Lets gtest print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const BlendCase& c, std::ostream* os) {
    *os << c.name;
}

// Parameterised over BlendCase, so each entry of SystemBlendings runs as its own test on a fresh
// fixture.
class BlendTest : public GpuTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendTest, MatchesTheApiBlendEquation) {
    const Blending& b = GetParam().blending;
    // Channels chosen so that each factor gives a different answer.
    const float d[4] = {0.2f, 0.6f, 0.8f, 0.4f};
    const float s[4] = {0.6f, 0.4f, 0.2f, 0.6f};
    // The surface is drawn in the source colour s, so the vertex colour is the blend source.
    std::unique_ptr<GPUSurface> surface = Surface(nullptr);
    surface->SetColor(Color(s[0], s[1], s[2], s[3]));
    ASSERT_EQ(renderer_->BeginScene(), 0);
    // Clearing to d makes d the destination under the whole surface.
    renderer_->ClearColorBuffer(Color(d[0], d[1], d[2], d[3]));
    renderer_->SetBlending(b);
    ASSERT_EQ(surface->Display(), 0);
    // Pixel (10, 10) lies under the surface and is allowed a difference of 2 per channel for
    // rounding.
    EXPECT_TRUE(PixelNear(PixelAt(*renderer_, 10, 10), expectedBlend(b, s, d), 2));
    renderer_->EndScene();
}

// The pairs the effects, transitions and blender use, and every factor once.
INSTANTIATE_TEST_SUITE_P(
    SystemBlendings, BlendTest,
    ::testing::Values(
        BlendCase{"copy", Blending(kBlendAdd, kSrcOne, kDstZero)},
        BlendCase{"alpha", Blending(kBlendAdd, kSrcSrcAlpha, kDstOneMinusSrcAlpha)},
        BlendCase{"additive", Blending(kBlendAdd, kSrcOne, kDstOne)},
        BlendCase{"alphaAdd", Blending(kBlendAdd, kSrcSrcAlpha, kDstOne)},
        BlendCase{"alphaOnly", Blending(kBlendAdd, kSrcSrcAlpha, kDstZero)},
        BlendCase{"multiply", Blending(kBlendAdd, kSrcDstColor, kDstZero)},
        BlendCase{"subtract", Blending(kBlendSubtract, kSrcOne, kDstOne)},
        BlendCase{"revSubtract", Blending(kBlendReverseSubtract, kSrcOne, kDstOne)},
        BlendCase{"min", Blending(kBlendMin, kSrcOne, kDstOne)},
        BlendCase{"max", Blending(kBlendMax, kSrcOne, kDstOne)},
        BlendCase{"screen", Blending(kBlendAdd, kSrcOneMinusDstColor, kDstOne)},
        BlendCase{"dstAlpha", Blending(kBlendAdd, kSrcDstAlpha, kDstOneMinusDstAlpha)},
        BlendCase{"oneMinusDstAlpha", Blending(kBlendAdd, kSrcOneMinusDstAlpha, kDstDstAlpha)},
        BlendCase{"srcColor", Blending(kBlendAdd, kSrcZero, kDstSrcColor)},
        BlendCase{"oneMinusSrcColor", Blending(kBlendAdd, kSrcOne, kDstOneMinusSrcColor)},
        BlendCase{"dstSrcAlpha", Blending(kBlendAdd, kSrcOne, kDstSrcAlpha)}),
    [](const ::testing::TestParamInfo<BlendCase>& info) { return std::string(info.param.name); });

TEST_F(RendererTest, AFailedRendererIsNeverHandedOut) {
    // A zero display and a zero size must yield a null pointer, never an unusable renderer object.
    LinuxDisplayProperties props(0, 0);
    EXPECT_EQ(Service::Get()->CreateRenderer(props, Vector2DI(0, 0), RendererParameters()),
              nullptr);
}

TEST_F(RendererTest, ClearingDepthAndColourAndTheMatrixProduct) {
    ASSERT_EQ(renderer_->BeginScene(), 0);
    // The value given to ClearDepthBuffer becomes OpenGL's depth clear value.
    renderer_->ClearDepthBuffer(0.25f);
    GLfloat d = 0;
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &d);
    EXPECT_FLOAT_EQ(d, 0.25f);
    renderer_->GetModelviewMatrix()->Translate(Vector3DF(1, 2, 3));
    renderer_->GetProjectionMatrix()->Scale(Vector3DF(2, 4, 8));
    // With a translation of (1, 2, 3) scaled by (2, 4, 8), the product has 2 on the diagonal at
    // m[0] and a translation of (2, 8, 24) in m[12] to m[14].
    Matrix4x4 mvp = renderer_->GetModelviewProjectionMatrix4x4();
    // projection * modelview: the translation scaled.
    EXPECT_FLOAT_EQ(mvp.m[0], 2);
    EXPECT_FLOAT_EQ(mvp.m[12], 2);
    EXPECT_FLOAT_EQ(mvp.m[13], 8);
    EXPECT_FLOAT_EQ(mvp.m[14], 24);
    renderer_->EndScene();
}

TEST_F(RendererTest, RenderersSharingObjectsSampleEachOthersTexturesAndTargets) {
    // Passing renderer_ as the third argument places the new renderer in renderer_'s sharing
    // group.
    std::unique_ptr<RendererOGL> second(NewRenderer(kW, kH, renderer_));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->SharesObjectsWith(*renderer_));
    // Texel (0, 0) is red, (0, 1) is green, and both texels with x == 1 are blue, so each corner
    // of the picture can be checked.
    auto bitmap = MakeBitmap(2, 2, [](int x, int y) {
        return x == 0 ? (y == 0 ? ARGB(255, 255, 0, 0) : ARGB(255, 0, 255, 0))
                      : ARGB(255, 0, 0, 255);
    });
    std::unique_ptr<BitmapTexture2D> texture(
        BitmapTexture2D::CreateFromBitmap(*renderer_, *bitmap));
    std::unique_ptr<RenderTarget2D> target(
        RenderTarget2D::Create(*renderer_, Vector2DI(kW, kH), kColorFormatRGBA, "shared"));
    ASSERT_NE(texture, nullptr);
    ASSERT_FALSE(target->IsInvalid());

    // First renderer: the texture into its target.
    {
        std::unique_ptr<GPUSurface> s = Surface(texture.get());
        ASSERT_EQ(renderer_->BeginScene(*target), 0);
        ASSERT_EQ(s->Display(), 0);
        ASSERT_EQ(renderer_->EndScene(), 0);
    }
    // Second renderer: the first renderer's target on its window.
    std::vector<GPU::TexelCoordType> texels{2};
    GPUSurface onSecond(*second, 1, MeshArraysConfiguration(true, false, texels), Vector2DF(1, 1));
    // The target created by renderer_ is bound as a texture on a mapping of second.
    ASSERT_EQ(onSecond.SetTexture(0, *target), 0);
    // Point filtering makes each corner sample a single texel, so no colours mix.
    onSecond.GetMapping()->SetSamplerFiltering(0, SamplerFiltering(kFilterPoint, kFilterPoint));
    ASSERT_EQ(second->BeginScene(), 0);
    ASSERT_EQ(onSecond.Display(), 0);
    // Red at the top-left, green at the bottom-left and blue at the top-right: the picture reaches
    // the second window the same way up as the bitmap.
    EXPECT_TRUE(PixelNear(PixelAt(*second, 1, 1), ARGB(255, 255, 0, 0)));
    EXPECT_TRUE(PixelNear(PixelAt(*second, 1, kH - 2), ARGB(255, 0, 255, 0)));
    EXPECT_TRUE(PixelNear(PixelAt(*second, kW - 2, 1), ARGB(255, 0, 0, 255)));
    ASSERT_EQ(second->EndScene(), 0);

    // A renderer outside the group is refused the texture.
    std::unique_ptr<RendererOGL> stranger(NewRenderer(8, 8));
    std::unique_ptr<Mapping> m(Mapping::Create(*stranger, 1));
    EXPECT_EQ(m->SetSamplerTexture(0, *texture), kErrOtherRenderer);
}

} // namespace
