// Cg programs translated to GLSL, then compiled, linked and drawn by Mesa in
// an off-screen context: the pixels read back must match what the Cg program
// computes.
#include <gtest/gtest.h>

// Must precede the GL headers so glext.h declares the extension functions, such as
// glGenFramebuffers, as prototypes callable directly.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/cg/CgTranslator.h"

using namespace GPU::CG;

namespace {

// The tests read translations through references: each one a test asked for
// is held for the whole run, whatever the cache lets go.
const Translation& Held(std::shared_ptr<const Translation> t) {
    static std::mutex mutex;
    static std::vector<std::shared_ptr<const Translation>> held;
    std::lock_guard<std::mutex> lock(mutex);
    held.push_back(std::move(t));
    // A reference into the last shared_ptr's target stays valid when later push_backs move the
    // shared_ptrs, because the Translation objects themselves do not move.
    return *held.back();
}
// Entry point main. A repeated source may come back from the cache as the very same object.
const Translation& Fragment(const std::string& src) {
    return Held(Translate(src, "main", Stage::Fragment));
}
const Translation& Vertex(const std::string& src) {
    return Held(Translate(src, "main", Stage::Vertex));
}

// Linear search by Cg name. Returns null when absent, and callers assert before using the result.
const UniformInfo* FindUniform(const Translation& t, const std::string& name) {
    for (const UniformInfo& u : t.uniforms)
        if (u.name == name)
            return &u;
    return nullptr;
}

// Same lookup over samplers. Array samplers are found by their base name, as "pair" shows.
const SamplerInfo* FindSampler(const Translation& t, const std::string& name) {
    for (const SamplerInfo& s : t.samplers)
        if (s.name == name)
            return &s;
    return nullptr;
}

using Pixel = std::array<float, 4>;

// A compatibility-profile context on Mesa's surfaceless platform, drawing into
// a small float render target so that values outside 0..1 survive.
class GLContext {
public:
    // With 4x4 pixels, each texel of a 2x2 texture covers one 2x2 block, so every pixel centre
    // lies well inside a single texel.
    static constexpr int kSize = 4;

    bool Create() {
        // eglGetPlatformDisplayEXT is an extension entry point, so it is looked up at run time. A
        // null result means the EGL implementation lacks it.
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay)
            return Fail("no eglGetPlatformDisplayEXT");
        // The surfaceless platform needs no window or pbuffer. Drawing goes to the framebuffer
        // object made below.
        display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr))
            return Fail("no surfaceless display");
        // EGL defaults to the ES API. Desktop OpenGL is needed for glBegin, glColor, the texture
        // matrix and the other fixed-function calls here.
        if (!eglBindAPI(EGL_OPENGL_API))
            return Fail("no desktop OpenGL");
        // A 3.3 compatibility profile accepts the translator's #version 330 shaders alongside
        // legacy vertex and texturing state.
        const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                  3,
                                  EGL_CONTEXT_MINOR_VERSION,
                                  3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                  EGL_NONE};
        // EGL_NO_CONFIG_KHR: no config is chosen, since the context never draws to an EGL surface.
        context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
        if (context_ == EGL_NO_CONTEXT)
            return Fail("no 3.3 compatibility context");
        // Current with no surfaces. Every later GL call in this file goes to this context on the
        // calling thread.
        if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
            return Fail("cannot make the context current");
        glGenTextures(1, &target_);
        glBindTexture(GL_TEXTURE_2D, target_);
        // RGBA32F keeps values outside 0..1, such as the 6.5 and -1.0 the array test expects.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kSize, kSize, 0, GL_RGBA, GL_FLOAT, nullptr);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
        // An incomplete float attachment means the driver cannot render to this format, so the
        // suite stops here.
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return Fail("float render target incomplete");
        // The viewport must match the 4x4 target so clip space -1..1 maps onto all sixteen pixels.
        glViewport(0, 0, kSize, kSize);
        return true;
    }

    // GL objects are deleted while the context is still current, before it is released and
    // destroyed. eglTerminate runs whenever a display was obtained, even if context creation
    // failed.
    ~GLContext() {
        if (context_ != EGL_NO_CONTEXT) {
            glDeleteFramebuffers(1, &fbo_);
            glDeleteTextures(1, &target_);
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display_, context_);
        }
        if (display_ != EGL_NO_DISPLAY)
            eglTerminate(display_);
        // Frees EGL's per-thread state for the calling thread.
        eglReleaseThread();
    }

    const std::string& error() const { return error_; }

private:
    // Records why setup failed and returns false, so each check in Create can end with return
    // Fail(...).
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    GLuint target_ = 0;
    GLuint fbo_ = 0;
    std::string error_;
};

// On failure, appends the info log and the full source to log, deletes the shader and returns 0,
// which callers treat as no shader.
GLuint CompileShader(GLenum kind, const std::string& source, std::string& log) {
    GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Zero-filled, so an empty or truncated log is still a terminated string.
        char buffer[4096] = {};
        glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
        log += buffer;
        log += "\n--- source ---\n" + source;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Links a translated fragment shader with a translated vertex shader or,
// without one, with the fixed-function vertex shader the fragment provides;
// or a translated vertex shader alone, over the fixed-function pixel stage.
class Program {
public:
    // Without a vertex translation, the fragment's fixed-function vertex GLSL is used and no
    // attribute locations are bound.
    Program(const Translation& fragment, const Translation* vertex = nullptr) {
        Link(vertex ? vertex->glsl : fragment.fixedFunctionVertexGlsl,
             vertex ? &vertex->attributes : nullptr, &fragment.glsl);
    }
    // The private constructor links nothing, so VertexOnly can link a vertex stage alone, leaving
    // pixel colour to fixed-function texturing.
    static std::unique_ptr<Program> VertexOnly(const Translation& vertex) {
        std::unique_ptr<Program> program(new Program);
        program->Link(vertex.glsl, &vertex.attributes, nullptr);
        return program;
    }
    // Unbinds before deleting, so the next test starts with no program in use.
    ~Program() {
        glUseProgram(0);
        if (id_)
            glDeleteProgram(id_);
    }
    bool ok() const { return id_ != 0; }
    const std::string& log() const { return log_; }
    // Returns -1 for a name the program lacks or the linker dropped. glUniform* calls with -1 do
    // nothing.
    GLint Location(const std::string& name) const {
        return glGetUniformLocation(id_, name.c_str());
    }

private:
    Program() = default;
    void Link(const std::string& vs,
              const std::vector<std::pair<std::string, std::string>>* attributes,
              const std::string* fs) {
        // Both stages log into log_, so a failing test shows either stage's errors with its
        // source.
        GLuint v = CompileShader(GL_VERTEX_SHADER, vs, log_);
        GLuint f = fs ? CompileShader(GL_FRAGMENT_SHADER, *fs, log_) : 0;
        // glDeleteShader ignores 0, so both can be deleted without checking which one compiled.
        if (!v || (fs && !f)) {
            glDeleteShader(v);
            glDeleteShader(f);
            return;
        }
        id_ = glCreateProgram();
        glAttachShader(id_, v);
        if (f)
            glAttachShader(id_, f);
        // Bindings only take effect at link time, so they must come first. Each semantic goes to
        // the slot AttributeLocation gives, the same slots DrawAttributeQuad feeds.
        if (attributes)
            for (const auto& [semantic, name] : *attributes)
                glBindAttribLocation(id_, AttributeLocation(semantic), name.c_str());
        glLinkProgram(id_);
        // Attached shaders can be flagged for deletion now. GL frees them with the program.
        glDeleteShader(v);
        if (f)
            glDeleteShader(f);
        GLint ok = 0;
        glGetProgramiv(id_, GL_LINK_STATUS, &ok);
        if (!ok) {
            char buffer[4096] = {};
            glGetProgramInfoLog(id_, sizeof buffer, nullptr, buffer);
            log_ += buffer;
            glDeleteProgram(id_);
            id_ = 0;
            return;
        }
        // The program is left in use, so tests can set uniforms right after construction.
        glUseProgram(id_);
    }

    GLuint id_ = 0;
    std::string log_;
};

// A 2x2 float texture bound to a unit; nearest filtering, so the four texels
// land exactly on the 4x4 target's quadrants.
class Texture {
public:
    // Leaves unit 0 active again, so later calls such as glEnable(GL_TEXTURE_2D) and glTexEnvi act
    // on unit 0.
    Texture(int unit, const std::array<Pixel, 4>& texels) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glGenTextures(1, &id_);
        glBindTexture(GL_TEXTURE_2D, id_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 2, 2, 0, GL_RGBA, GL_FLOAT, texels.data());
        // The default minification filter uses mipmaps this texture lacks, which would make it
        // incomplete. Nearest filtering also keeps texels from blending.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glActiveTexture(GL_TEXTURE0);
    }
    ~Texture() { glDeleteTextures(1, &id_); }

private:
    GLuint id_ = 0;
};

// Full-target quad through the fixed-function vertex state: texture
// coordinates 0..1 on unit 0, a constant colour.
void DrawFixedFunctionQuad(const Pixel& color = {1, 1, 1, 1}) {
    // Cleared to transparent black, so undrawn pixels read back as zeros.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor4f(color[0], color[1], color[2], color[3]);
    // Corner (u, v) goes to clip position (2u-1, 2v-1), so texture coordinates rise with x and y.
    // Each texture coordinate is set before the glVertex2f that takes it.
    glBegin(GL_QUADS);
    glMultiTexCoord2f(GL_TEXTURE0, 0, 0);
    glVertex2f(-1, -1);
    glMultiTexCoord2f(GL_TEXTURE0, 1, 0);
    glVertex2f(1, -1);
    glMultiTexCoord2f(GL_TEXTURE0, 1, 1);
    glVertex2f(1, 1);
    glMultiTexCoord2f(GL_TEXTURE0, 0, 1);
    glVertex2f(-1, 1);
    glEnd();
}

// Rows come bottom first, so index y * 4 + x is pixel (x, y) with y = 0 at the bottom, the same
// order as the texel upload.
std::vector<Pixel> ReadPixels() {
    std::vector<Pixel> pixels(GLContext::kSize * GLContext::kSize);
    glReadPixels(0, 0, GLContext::kSize, GLContext::kSize, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
}

// The texel of a 2x2 texture that pixel (x, y) of the 4x4 target samples.
int Quadrant(int x, int y) {
    // Example: pixel (3, 1) gives 0 * 2 + 1 = 1, the right texel of the bottom row.
    return (y / 2) * 2 + x / 2;
}

void ExpectPixel(const Pixel& got, const Pixel& want, int x, int y) {
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], want[c], 1e-4) << "pixel " << x << "," << y << " channel " << c;
}

// Every channel differs between texels, with alphas below one, so a swapped quadrant or channel
// shows up.
const std::array<Pixel, 4> kTexelsA = {{{0.1f, 0.2f, 0.3f, 1.0f},
                                        {0.9f, 0.8f, 0.7f, 0.5f},
                                        {0.5f, 0.0f, 1.0f, 0.25f},
                                        {0.4f, 0.6f, 0.2f, 0.75f}}};
const std::array<Pixel, 4> kTexelsB = {{{1.0f, 0.0f, 0.0f, 1.0f},
                                        {0.0f, 1.0f, 0.0f, 1.0f},
                                        {0.0f, 0.0f, 1.0f, 0.0f},
                                        {0.3f, 0.3f, 0.3f, 0.5f}}};

class CgTranslatorGL : public ::testing::Test {
protected:
    // One context serves the whole suite. A failure is stored rather than asserted, so each test
    // reports it in SetUp.
    static void SetUpTestSuite() {
        gl_ = new GLContext;
        if (!gl_->Create())
            glError_ = gl_->error();
    }
    static void TearDownTestSuite() {
        delete gl_;
        gl_ = nullptr;
    }
    // An ASSERT here skips the test body when there is no context.
    void SetUp() override { ASSERT_TRUE(glError_.empty()) << glError_; }
    // Catches any GL error a test left pending.
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }

    static GLContext* gl_;
    static std::string glError_;
};
GLContext* CgTranslatorGL::gl_ = nullptr;
std::string CgTranslatorGL::glError_;

// ---------------------------------------------------------------------------

const char* kContrast = R"(
uniform float contrast = 1.5;
uniform float brightness;

float4 main(float2 uv : TEXCOORD0, uniform sampler2D texture_0) : COLOR
{
    float4 c = tex2D(texture_0, uv);
    c.rgb = (c.rgb - 0.5) * contrast + 0.5 + brightness;
    return c;
}
)";

TEST_F(CgTranslatorGL, ContrastShaderReportsItsParametersAndDraws) {
    const Translation& t = Fragment(kContrast);
    ASSERT_TRUE(t.ok) << t.listing;
    // rfind from position 0 checks that the GLSL begins with the version line.
    EXPECT_EQ(t.glsl.rfind("#version 330", 0), 0u);

    const UniformInfo* contrast = FindUniform(t, "contrast");
    const UniformInfo* brightness = FindUniform(t, "brightness");
    ASSERT_TRUE(contrast && brightness);
    // Fragment uniforms are reported under an fp. prefix, vertex ones under vp. Tests look
    // locations up by glslName.
    EXPECT_EQ(contrast->glslName, "fp.contrast");
    EXPECT_EQ(contrast->type, "float");
    EXPECT_EQ(contrast->arraySize, 0);
    EXPECT_EQ(contrast->defaultValue, std::vector<float>{1.5f});
    EXPECT_EQ(brightness->glslName, "fp.brightness");
    // A uniform with no initialiser reports an empty default.
    EXPECT_TRUE(brightness->defaultValue.empty());
    ASSERT_EQ(t.samplers.size(), 1u);
    EXPECT_EQ(t.samplers[0].name, "texture_0");
    EXPECT_EQ(t.samplers[0].type, "sampler2D");
    EXPECT_EQ(t.samplers[0].unit, 0);
    EXPECT_EQ(t.varyings,
              (std::vector<std::pair<std::string, std::string>>{{"TEXCOORD0", "v_TEXCOORD0"}}));

    Program program(t);
    ASSERT_TRUE(program.ok()) << program.log();
    Texture texture(0, kTexelsA);
    // The application sets the defaults: the GLSL source has none.
    glUniform1f(program.Location(contrast->glslName), contrast->defaultValue[0]);
    glUniform1f(program.Location(brightness->glslName), 0.125f);
    DrawFixedFunctionQuad();
    const std::vector<Pixel> pixels = ReadPixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const Pixel& in = kTexelsA[Quadrant(x, y)];
            Pixel want = in;
            for (int c = 0; c < 3; ++c)
                want[c] = (in[c] - 0.5f) * 1.5f + 0.5f + 0.125f;
            ExpectPixel(pixels[y * 4 + x], want, x, y);
        }
}

TEST_F(CgTranslatorGL, BlendOfTwoSamplersUsesTheReportedUnits) {
    const Translation& t = Fragment(R"(
uniform float amount;
float4 main(float2 uv : TEXCOORD0, float4 tint : COLOR0,
            uniform sampler2D texture_0, uniform sampler2D texture_1) : COLOR
{
    return lerp(tex2D(texture_0, uv), tex2D(texture_1, uv), amount) * tint;
}
)");
    ASSERT_TRUE(t.ok) << t.listing;
    const SamplerInfo* s0 = FindSampler(t, "texture_0");
    const SamplerInfo* s1 = FindSampler(t, "texture_1");
    ASSERT_TRUE(s0 && s1);
    EXPECT_EQ(s0->unit, 0);
    EXPECT_EQ(s1->unit, 1);

    Program program(t);
    ASSERT_TRUE(program.ok()) << program.log();
    // Texture units come from the source: no sampler uniform is set here.
    Texture a(s0->unit, kTexelsA);
    Texture b(s1->unit, kTexelsB);
    // amount 0.25 gives lerp weights of 0.75 on texture_0 and 0.25 on texture_1.
    glUniform1f(program.Location("fp.amount"), 0.25f);
    // The tint reaches the shader as COLOR0 from glColor4f. The blue factor 2 survives in the
    // float target.
    const Pixel tint = {1.0f, 0.5f, 2.0f, 1.0f};
    DrawFixedFunctionQuad(tint);
    const std::vector<Pixel> pixels = ReadPixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int q = Quadrant(x, y);
            Pixel want;
            for (int c = 0; c < 4; ++c)
                want[c] = (kTexelsA[q][c] * 0.75f + kTexelsB[q][c] * 0.25f) * tint[c];
            ExpectPixel(pixels[y * 4 + x], want, x, y);
        }
}

TEST_F(CgTranslatorGL, PixelShaderAloneReadsCoordinatesThroughTheTextureMatrix) {
    const Translation& t = Fragment(R"(
float4 main(float2 uv : TEXCOORD0, uniform sampler2D texture_0) : COLOR
{
    return tex2D(texture_0, uv);
}
)");
    ASSERT_TRUE(t.ok) << t.listing;
    Program program(t);
    ASSERT_TRUE(program.ok()) << program.log();
    Texture texture(0, kTexelsA);
    // The renderer flips render targets this way: t' = 1 - t.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // The matrix maps t to 1 - t: t = 0.125 becomes 0.875.
    glTranslatef(0, 1, 0);
    glScalef(1, -1, 1);
    DrawFixedFunctionQuad();
    // Resets the texture matrix before switching modes back, so later draws get unflipped
    // coordinates.
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    const std::vector<Pixel> pixels = ReadPixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ExpectPixel(pixels[y * 4 + x], kTexelsA[Quadrant(x, 3 - y)], x, y);
}

TEST_F(CgTranslatorGL, SamplerUnitsFollowTexunitThenRegisterThenNextFree) {
    const Translation& t = Fragment(R"(
sampler2D free0;
sampler2D byTexunit : TEXUNIT1;
sampler2D byRegister : register(s2);
sampler2D pair[2];
float4 main(float2 uv : TEXCOORD0, uniform sampler2D free5) : COLOR
{
    return tex2D(free0, uv) + 10 * tex2D(byTexunit, uv) + 100 * tex2D(byRegister, uv)
         + 1000 * tex2D(pair[0], uv) + 10000 * tex2D(pair[1], uv) + 100000 * tex2D(free5, uv);
}
)");
    ASSERT_TRUE(t.ok) << t.listing;
    struct Case {
        const char* name;
        int unit;
    };
    // TEXUNIT and register bindings claim units 1 and 2. free0 takes the first free unit, 0; pair
    // takes the next two free, 3 and 4; free5 lands on 5.
    const Case cases[] = {
        {"free0", 0}, {"byTexunit", 1}, {"byRegister", 2}, {"pair", 3}, {"free5", 5}};
    for (const Case& c : cases) {
        const SamplerInfo* s = FindSampler(t, c.name);
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->unit, c.unit) << c.name;
    }
    EXPECT_EQ(FindSampler(t, "pair")->arraySize, 2);

    Program program(t);
    ASSERT_TRUE(program.ok()) << program.log();
    // Unit u holds (u + 1) / 8, read with weight 10^u when units are right.
    std::vector<std::unique_ptr<Texture>> textures;
    float want = 0, weight = 1;
    // Expected sum: 0.125 + 10 * 0.25 + 100 * 0.375 + 1000 * 0.5 + 10000 * 0.625 + 100000 * 0.75 =
    // 81790.125.
    for (int unit = 0; unit < 6; ++unit, weight *= 10) {
        const float v = 0.125f * (unit + 1);
        textures.push_back(std::make_unique<Texture>(
            unit, std::array<Pixel, 4>{{{v, v, v, v}, {v, v, v, v}, {v, v, v, v}, {v, v, v, v}}}));
        want += weight * v;
    }
    DrawFixedFunctionQuad();
    // Index 5 is pixel (1, 1). Every texture is constant, so any pixel would do.
    ExpectPixel(ReadPixels()[5], {want, want, want, want}, 1, 1);
}

const char* kVertex = R"(
uniform float4x4 WorldViewProj;
struct VertexOut {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};
VertexOut main(float4 position : POSITION, float2 uv : TEXCOORD0)
{
    VertexOut o;
    o.position = mul(WorldViewProj, position);
    o.uv = uv;
    o.color = float4(uv, 0.5, 1);
    return o;
}
)";

// Cg's row-major order: scale by one half, move to the upper right.
const float kWorldViewProjRows[16] = {0.5f, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 1};

// Texture coordinates 0..1 and positions -1..1 as generic attributes on the
// conventional slots.
void DrawAttributeQuad() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // These slots match the ones Program bound the vertex attributes to.
    const int pos = AttributeLocation("POSITION");
    const int tex = AttributeLocation("TEXCOORD0");
    glBegin(GL_QUADS);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
        // Position, slot 0, is set last for each vertex: in a compatibility context, setting
        // generic attribute 0 emits the vertex, as glVertex does.
        glVertexAttrib2f(tex, c[0], c[1]);
        glVertexAttrib4f(pos, c[0] * 2 - 1, c[1] * 2 - 1, 0, 1);
    }
    glEnd();
}

TEST_F(CgTranslatorGL, VertexShaderLinksWithPixelShaderBySemantic) {
    const Translation& v = Vertex(kVertex);
    ASSERT_TRUE(v.ok) << v.listing;
    EXPECT_EQ(v.attributes, (std::vector<std::pair<std::string, std::string>>{
                                {"POSITION", "a_POSITION"}, {"TEXCOORD0", "a_TEXCOORD0"}}));
    const UniformInfo* wvp = FindUniform(v, "WorldViewProj");
    ASSERT_TRUE(wvp);
    EXPECT_EQ(wvp->type, "float4x4");
    EXPECT_EQ(wvp->glslName, "vp.WorldViewProj");
    EXPECT_TRUE(v.fixedFunctionVertexGlsl.empty());

    const Translation& f = Fragment(R"(
uniform float4 scale;
float4 main(float4 color : COLOR0, float4 uv : TEXCOORD0) : COLOR0
{
    // The vertex program writes two components: Cg reads z = 0, w = 1.
    return float4(uv.xy, uv.z + color.b, uv.w * color.a) * scale;
}
)");
    ASSERT_TRUE(f.ok) << f.listing;

    Program program(f, &v);
    ASSERT_TRUE(program.ok()) << program.log();
    // The rows are uploaded untransposed, so GLSL sees Cg's transpose. The quad lands in the upper
    // right only if the translated mul reads them as Cg rows.
    glUniformMatrix4fv(program.Location(wvp->glslName), 1, GL_FALSE, kWorldViewProjRows);
    glUniform4f(program.Location("fp.scale"), 1, 1, 1, 1);
    // The matrix maps x and y from -1..1 to 0..1, so the quad covers the upper-right quadrant.
    DrawAttributeQuad();
    const std::vector<Pixel> pixels = ReadPixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            Pixel want = {0, 0, 0, 0};
            if (x >= 2 && y >= 2) // the quad covers the upper-right quadrant
                want = {(x - 2 + 0.5f) / 2, (y - 2 + 0.5f) / 2, 0.5f, 1};
            ExpectPixel(pixels[y * 4 + x], want, x, y);
        }
}

TEST_F(CgTranslatorGL, VertexShaderVariantReadsTheFixedFunctionArrays) {
    const Translation& v = Vertex(kVertex);
    ASSERT_TRUE(v.ok) << v.listing;
    Translation variant = v;
    // Copying the whole translation keeps its attributes and uniforms. Only the GLSL source is
    // swapped for the variant.
    variant.glsl = v.glslBuiltinAttributes;
    const Translation& f = Fragment(R"(
float4 main(float4 color : COLOR0) : COLOR
{
    return color;
}
)");
    ASSERT_TRUE(f.ok) << f.listing;
    Program program(f, &variant);
    ASSERT_TRUE(program.ok()) << program.log();
    glUniformMatrix4fv(program.Location("vp.WorldViewProj"), 1, GL_FALSE, kWorldViewProjRows);
    // A mesh drawn the renderer's way: client arrays, texture coordinates on
    // client unit 0.
    const float positions[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    const float coords[] = {0, 0, 1, 0, 1, 1, 0, 1};
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions);
    glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glDrawArrays(GL_QUADS, 0, 4);
    // Client arrays are disabled again so later draws do not read these stack arrays.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    const std::vector<Pixel> pixels = ReadPixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            Pixel want = {0, 0, 0, 0};
            if (x >= 2 && y >= 2)
                want = {(x - 2 + 0.5f) / 2, (y - 2 + 0.5f) / 2, 0.5f, 1};
            ExpectPixel(pixels[y * 4 + x], want, x, y);
        }
}

TEST_F(CgTranslatorGL, VertexShaderAloneFeedsTheFixedFunctionPixelStage) {
    const Translation& v = Vertex(kVertex);
    ASSERT_TRUE(v.ok) << v.listing;
    std::unique_ptr<Program> program = Program::VertexOnly(v);
    ASSERT_TRUE(program->ok()) << program->log();
    glUniformMatrix4fv(program->Location("vp.WorldViewProj"), 1, GL_FALSE, kWorldViewProjRows);
    // Fixed-function texturing: texture unit 0 modulated by the colour.
    Texture texture(0, kTexelsA);
    glEnable(GL_TEXTURE_2D);
    // GL_MODULATE multiplies the texel by the colour, here (u, v, 0.5, 1) from the vertex program.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    DrawAttributeQuad();
    glDisable(GL_TEXTURE_2D);
    const std::vector<Pixel> pixels = ReadPixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            Pixel want = {0, 0, 0, 0};
            if (x >= 2 && y >= 2) {
                const float u = (x - 2 + 0.5f) / 2, w = (y - 2 + 0.5f) / 2;
                // uv spans 0..1 over pixels 2..3, so pixel centres give u and w of 0.25 or 0.75.
                // Comparing against 0.5 picks the texel.
                const Pixel& texel = kTexelsA[(w < 0.5f ? 0 : 2) + (u < 0.5f ? 0 : 1)];
                want = {texel[0] * u, texel[1] * w, texel[2] * 0.5f, texel[3]};
            }
            ExpectPixel(pixels[y * 4 + x], want, x, y);
        }
}

TEST_F(CgTranslatorGL, FmodKeepsTheSignOfTheDividend) {
    const Translation& t = Fragment(R"(
uniform float4 a;
uniform float4 b;
float4 main() : COLOR
{
    return fmod(a, b);
}
)");
    ASSERT_TRUE(t.ok) << t.listing;
    Program program(t);
    ASSERT_TRUE(program.ok()) << program.log();
    // fmod(-7, 3) = -1 and fmod(7, -3) = 1, each with the dividend's sign, where GLSL mod would
    // give 2 and -2. fmod(0, 4) covers a zero dividend.
    const std::array<Pixel, 2> dividends = {{{-7, 7, -7, 7}, {-5.5f, 5.5f, -0.25f, 0}}};
    const std::array<Pixel, 2> divisors = {{{3, 3, -3, -3}, {2, -2, 1, 4}}};
    for (size_t i = 0; i < dividends.size(); ++i) {
        glUniform4fv(program.Location("fp.a"), 1, dividends[i].data());
        glUniform4fv(program.Location("fp.b"), 1, divisors[i].data());
        DrawFixedFunctionQuad();
        Pixel want;
        for (int c = 0; c < 4; ++c)
            want[c] = std::fmod(dividends[i][c], divisors[i][c]);
        // With only uniforms as input every pixel is equal, so pixel 0 suffices. Each pass redraws
        // the whole target.
        ExpectPixel(ReadPixels()[0], want, 0, 0);
    }
}

TEST_F(CgTranslatorGL, HalfFixedAndTypedTextureReads) {
    const Translation& t = Fragment(R"(
float4 main(half2 uv : TEXCOORD0, uniform sampler2D texture_0) : COLOR
{
    fixed4 c = h4tex2D(texture_0, uv);
    half3 rgb = f3tex2D(texture_0, uv);
    fixed k = 0.5;
    half a = x1tex2D(texture_0, uv);
    return fixed4(rgb * k + c.rgb * k, a * c.a);
}
)");
    ASSERT_TRUE(t.ok) << t.listing;
    Program program(t);
    ASSERT_TRUE(program.ok()) << program.log();
    Texture texture(0, kTexelsA);
    DrawFixedFunctionQuad();
    const std::vector<Pixel> pixels = ReadPixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const Pixel& in = kTexelsA[Quadrant(x, y)];
            // rgb is 0.5 * texel + 0.5 * texel = texel. The x1 read yields red, so alpha becomes
            // red times alpha.
            ExpectPixel(pixels[y * 4 + x], {in[0], in[1], in[2], in[0] * in[3]}, x, y);
        }
}

// The shader-effect loader puts macros before every effect's code; the
// rectangle-texture ones must not matter unless they are used.
std::string EffectPrelude() {
    std::string p;
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        // NPOT forms use samplerRECT and texRECT, POT forms sampler2D and tex2D. Each SAMPLER
        // macro also declares the MAX_TEX_COORDS size uniform of its unit.
        p += "#define TEX_" + n + "_2D_NPOT(texel) texRECT(texture_" + n + ",(texel)) \n";
        p += "#define TEX_" + n + "_2D_POT(texel) tex2D(texture_" + n + ",texel) \n";
        p += "#define SAMPLER_" + n + "_2D_NPOT uniform float2 MAX_TEX_COORDS_" + n +
             ", uniform samplerRECT texture_" + n + " \n";
        p += "#define SAMPLER_" + n + "_2D_POT uniform float2 MAX_TEX_COORDS_" + n +
             ", uniform sampler2D texture_" + n + " \n";
        p += "#define TEXEL_SCALE_UP_" + n + "(x) x*MAX_TEX_COORDS_" + n + " \n";
    }
    return p;
}

TEST_F(CgTranslatorGL, ShaderEffectMacrosDeclareSamplersAndSizes) {
    const Translation& t = Fragment(EffectPrelude() + R"(
uniform float timer;
float4 main(float2 uv : TEXCOORD0, SAMPLER_0_2D_POT, SAMPLER_1_2D_POT) : COLOR
{
    float2 texel = TEXEL_SCALE_UP_0(uv);
    return TEX_0_2D_POT(uv) + TEX_1_2D_POT(uv) * timer + float4(texel, 0, 0) * 0;
}
)");
    ASSERT_TRUE(t.ok) << t.listing;
    const UniformInfo* size = FindUniform(t, "MAX_TEX_COORDS_0");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->type, "float2");
    EXPECT_EQ(size->glslName, "fp.MAX_TEX_COORDS_0");
    ASSERT_TRUE(FindUniform(t, "timer"));
    ASSERT_TRUE(FindSampler(t, "texture_0") && FindSampler(t, "texture_1"));
    EXPECT_EQ(FindSampler(t, "texture_1")->unit, 1);
    Program program(t);
    ASSERT_TRUE(program.ok()) << program.log();
    // A location of -1 here means a wrong GLSL name, or a uniform the linker removed.
    for (const UniformInfo& u : t.uniforms)
        EXPECT_NE(program.Location(u.glslName), -1) << u.glslName;
}

// Rectangle textures are read in texels: texel coordinate (2, 2) of the 2x2
// texture is its far corner, whichever way the program reaches texRECT.
TEST_F(CgTranslatorGL, RectangleTexturesReadInTexels) {
    struct Case {
        const char* what;
        std::string source;
        const char* sampler;
        int unit;
    };
    // In the third case all three reads land on uv * 2, since (uv * 4) / 2 and uv / 0.5 are equal,
    // so their average matches one read.
    const Case cases[] = {
        {"samplerRECT and texRECT", R"(
float4 main(float2 uv : TEXCOORD0, uniform samplerRECT t : TEXUNIT1) : COLOR
{
    return texRECT(t, uv * 2);
}
)",
         "t", 1},
        {"the shader-effect macros", EffectPrelude() + R"(
float4 main(float2 uv : TEXCOORD0, SAMPLER_0_2D_NPOT) : COLOR
{
    return TEX_0_2D_NPOT(TEXEL_SCALE_UP_0(uv));
}
)",
         "texture_0", 0},
        {"a sampler handed to a function, typed and projected reads", R"(
half4 fetch(samplerRECT s, float2 texel) { return h4texRECT(s, texel); }
float4 main(float2 uv : TEXCOORD0, uniform samplerRECT t : TEXUNIT1) : COLOR
{
    float4 a = fetch(t, uv * 2);
    float4 b = texRECTproj(t, float3(uv * 4, 2));
    float4 c = texRECTproj(t, float4(uv, 0.5, 0.5));
    return (a + b + c) / 3;
}
)",
         "t", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Translation& t = Fragment(c.source);
        ASSERT_TRUE(t.ok) << t.listing;
        const SamplerInfo* sampler = FindSampler(t, c.sampler);
        ASSERT_TRUE(sampler);
        // Rectangle samplers are reported as sampler2D.
        EXPECT_EQ(sampler->type, "sampler2D");
        EXPECT_EQ(sampler->unit, c.unit);
        Program program(t);
        ASSERT_TRUE(program.ok()) << program.log();
        // Only the macro case has this uniform. In the other cases the location is -1 and the call
        // does nothing.
        glUniform2f(program.Location("fp.MAX_TEX_COORDS_0"), 2, 2);
        // The other unit holds different texels, so reading the wrong unit shows. For unit 1, 1 -
        // 1 puts them on unit 0.
        Texture other(1 - c.unit, kTexelsB);
        Texture texture(c.unit, kTexelsA);
        DrawFixedFunctionQuad();
        const std::vector<Pixel> pixels = ReadPixels();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                ExpectPixel(pixels[y * 4 + x], kTexelsA[Quadrant(x, y)], x, y);
    }
}

TEST_F(CgTranslatorGL, VertexProgramReadsARectangleTexture) {
    const Translation& v = Vertex(R"(
uniform float4x4 WorldViewProj;
void main(float4 p : POSITION, float2 uv : TEXCOORD0, uniform samplerRECT t,
          out float4 o : POSITION, out float4 c : COLOR0)
{
    o = mul(WorldViewProj, p);
    c = texRECT(t, float2(1.5, 0.5));
}
)");
    ASSERT_TRUE(v.ok) << v.listing;
    std::unique_ptr<Program> program = Program::VertexOnly(v);
    ASSERT_TRUE(program->ok()) << program->log();
    // With the identity matrix, the fixed-function quad covers the whole target.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(program->Location("vp.WorldViewProj"), 1, GL_FALSE, identity);
    Texture texture(0, kTexelsA);
    DrawFixedFunctionQuad();
    // Texel (1, 0) everywhere.
    ExpectPixel(ReadPixels()[5], kTexelsA[1], 1, 1);
}

TEST_F(CgTranslatorGL, ArraysVectorDefaultsAndAnotherEntryPoint) {
    // Calls Translate directly to name a different entry point, effect.
    const Translation& t = Held(Translate(R"(
uniform float4 tint = float4(1, 0.5, -0.25, 1);
uniform float2 offset = {0.5, 2};
uniform float weights[3];
float4 effect() : COLOR
{
    return tint * (weights[0] + weights[1] + weights[2]) + offset.xyxy;
}
)",
                                          "effect", Stage::Fragment));
    ASSERT_TRUE(t.ok) << t.listing;
    const UniformInfo* tint = FindUniform(t, "tint");
    const UniformInfo* offset = FindUniform(t, "offset");
    const UniformInfo* weights = FindUniform(t, "weights");
    ASSERT_TRUE(tint && offset && weights);
    EXPECT_EQ(tint->defaultValue, (std::vector<float>{1, 0.5f, -0.25f, 1}));
    EXPECT_EQ(offset->defaultValue, (std::vector<float>{0.5f, 2}));
    EXPECT_EQ(weights->type, "float");
    EXPECT_EQ(weights->arraySize, 3);

    Program program(t);
    ASSERT_TRUE(program.ok()) << program.log();
    glUniform4fv(program.Location(tint->glslName), 1, tint->defaultValue.data());
    glUniform2fv(program.Location(offset->glslName), 1, offset->defaultValue.data());
    const float w[3] = {1, 2, 3};
    glUniform1fv(program.Location(weights->glslName), 3, w);
    DrawFixedFunctionQuad();
    // The weights sum to 6: tint * 6 + (0.5, 2, 0.5, 2) = (6.5, 5, -1, 8).
    ExpectPixel(ReadPixels()[0], {6.5f, 5.0f, -1.0f, 8.0f}, 0, 0);
}

// ---------------------------------------------------------------------------

TEST(CgTranslator, FailuresComeBackWithAListing) {
    struct Case {
        const char* what;
        std::string source;
        std::string entry;
        std::string listingHas;
    };
    const Case cases[] = {
        {"syntax error", "float4 main() : COLOR\n{\n    return undefinedThing;\n}\n", "main",
         "(3)"},
        {"empty source", "  \n", "main", "empty"},
        {"missing entry point", "float4 shade() : COLOR { return 1; }\n", "main",
         "'main' not found"},
        {"rectangle read without a coordinate",
         "float4 main(float2 uv : TEXCOORD0,\n uniform samplerRECT t) : COLOR\n"
         "{ return texRECT(t); }\n",
         "main", "(3)"},
        {"glstate",
         "float4 main(float4 p : POSITION) : POSITION\n"
         "{ return mul(glstate.matrix.mvp, p); }\n",
         "main", "glstate"},
    };
    for (const Case& c : cases) {
        const Translation& t = Held(Translate(c.source, c.entry, Stage::Fragment));
        EXPECT_FALSE(t.ok) << c.what;
        // A failed translation carries no GLSL and no parameters, only the listing.
        EXPECT_TRUE(t.glsl.empty()) << c.what;
        EXPECT_TRUE(t.uniforms.empty() && t.samplers.empty()) << c.what;
        EXPECT_NE(t.listing.find(c.listingHas), std::string::npos) << c.what << ": " << t.listing;
    }
}

TEST(CgTranslator, SecondTranslateOfASourceIsACacheHit) {
    const std::string source = "float4 main() : COLOR { return float4(0.25, 0.5, 0.75, 1); }\n";
    const CacheStats before = GetCacheStats();
    const Translation& first = Held(Translate(source, "main", Stage::Fragment));
    const CacheStats middle = GetCacheStats();
    const Translation& second = Held(Translate(source, "main", Stage::Fragment));
    const CacheStats after = GetCacheStats();
    EXPECT_TRUE(first.ok) << first.listing;
    // A hit hands back the same shared object, so both references have one address.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(middle.translations, before.translations + 1);
    EXPECT_EQ(after.translations, middle.translations);
    // The second call translated nothing and counted one hit.
    EXPECT_EQ(after.hits, middle.hits + 1);

    // The stage and the entry point are part of what is cached.
    const Translation& asVertex = Held(Translate(source, "main", Stage::Vertex));
    EXPECT_NE(&asVertex, &first);
    EXPECT_EQ(GetCacheStats().translations, after.translations + 1);
}

TEST(CgTranslator, ThreadsTranslatingTheSameSourcesShareOneResult) {
    const std::string sources[] = {
        "uniform float k; float4 main() : COLOR { return k * 2; }\n",
        "uniform float k; float4 main() : COLOR { return k * 3; }\n",
    };
    std::shared_ptr<const Translation> got[4];
    std::vector<std::thread> threads;
    // Both sources are requested twice at once. The expectations require one shared object per
    // source, even when first requests race.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, i] { got[i] = Translate(sources[i % 2], "main", Stage::Fragment); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(got[0], got[2]);
    EXPECT_EQ(got[1], got[3]);
    EXPECT_NE(got[0], got[1]);
    EXPECT_TRUE(got[0]->ok && got[1]->ok);
}

TEST(CgTranslator, TheCacheKeepsTheLastUsedAndWhatCallersHoldOutlivesIt) {
    const auto source = [](int n) {
        return "float4 main() : COLOR { return " + std::to_string(n) + ".0 / 4096.0; }\n";
    };
    // held keeps source 0's translation alive after the cache lets it go.
    const std::shared_ptr<const Translation> held = Translate(source(0), "main", Stage::Fragment);
    Translate(source(1), "main", Stage::Fragment);
    // Enough other sources to go round the cache, the second one used again
    // now and then: the first one ages out, the second stays.
    for (int n = 2; n < kCacheCapacity + 40; ++n) {
        Translate(source(n), "main", Stage::Fragment);
        // Source 1 is used again every 50 sources, so it survives as long as the capacity exceeds
        // that gap.
        if (n % 50 == 0)
            Translate(source(1), "main", Stage::Fragment);
    }
    EXPECT_EQ(GetCacheStats().cached, (int)kCacheCapacity);
    ASSERT_TRUE(held->ok) << held->listing;
    EXPECT_NE(held->glsl.find("main"), std::string::npos);

    const CacheStats before = GetCacheStats();
    Translate(source(1), "main", Stage::Fragment);
    EXPECT_EQ(GetCacheStats().translations, before.translations);
    // Source 0 was evicted, so it is translated again into a new object with identical GLSL.
    const std::shared_ptr<const Translation> again = Translate(source(0), "main", Stage::Fragment);
    EXPECT_EQ(GetCacheStats().translations, before.translations + 1);
    EXPECT_NE(again.get(), held.get());
    EXPECT_EQ(again->glsl, held->glsl);
}

TEST(CgTranslator, AttributeSlots) {
    // TEXCOORDn maps to 8 + n for n in 0..7, and COLOR0 and COLOR1 to 3 and 4. Lower case is
    // accepted, a bare COLOR or TEXCOORD means index 0, and anything else gives -1.
    const std::pair<const char*, int> cases[] = {
        {"POSITION", 0},   {"NORMAL", 2},     {"COLOR0", 3},     {"COLOR", 3},
        {"COLOR1", 4},     {"TEXCOORD0", 8},  {"TEXCOORD", 8},   {"TEXCOORD7", 15},
        {"texcoord3", 11}, {"TEXCOORD8", -1}, {"SOMETHING", -1}, {"", -1},
    };
    for (const auto& [semantic, slot] : cases)
        EXPECT_EQ(AttributeLocation(semantic), slot) << semantic;
}

} // namespace
