/*
 * Draws S3TC-compressed frames into an RGBA render target on OpenGL, and decides whether
 * compressed textures should be used at all. Renderers report their support through
 * NoteCompressedTextureSupport. That report, an environment variable and SetCompressedTextures
 * together decide CompressedTexturesAvailable. CompressedFrame::Create builds a CompressedFrameOGL
 * only when compressed textures are available, and returns it only once its program, framebuffer
 * and target are ready. Each Draw uploads the blocks into a texture and draws one triangle that
 * samples them into the target, converting scaled YCoCg to RGB on request, with the caller's GL
 * state saved and restored around the draw.
 */
#include <atomic>
#include <cstdlib>
#include <memory>

#include "foundation/Platform.h"
#include "gpu/CompressedFrame.h"
#include "gpu/Texture.h"
#include "gpu/ogl/GLFunctions.h"
#include "gpu/ogl/RendererOGL.h"
#include "gpu/ogl/TextureImplOGL.h"

namespace GPU {

namespace {

// -1 before any renderer, then 1 while every renderer offered S3TC.
std::atomic<int> s3tcSeen{-1};
// Set by the first software renderer that is noted, and never cleared.
std::atomic<bool> softwareSeen{false};

CompressedTextures fromEnvironment() {
    // Only the first character counts: '0' forces compressed textures off, '1' forces them on, and
    // anything else, or no variable, leaves the automatic choice.
    const char* v = std::getenv("LUMIVO_S3TC");
    if (v && v[0] == '0') {
        return kCompressedNever;
    }
    if (v && v[0] == '1') {
        return kCompressedAlways;
    }
    return kCompressedAuto;
}
// Read once during static initialisation; SetCompressedTextures can override it later.
std::atomic<int> choice{fromEnvironment()};

// gl_VertexID 0, 1 and 2 give p = (-1,-1), (3,-1) and (-1,3), a triangle that covers the whole
// viewport. At the target's top edge (p.y = 1) uv.y is 0, and at its bottom it is 1. In the
// fragment stage a blue byte of 8 gives a scale of 2, which halves Co and Cg.
const char* kVertex = R"(#version 330
out vec2 uv;
void main() {
    // One triangle covering the target; the target's rows go bottom-up and
    // the blocks' top-down.
    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));
    uv = vec2((p.x + 1.0) * 0.5, 1.0 - (p.y + 1.0) * 0.5);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Scaled YCoCg: Co and Cg in red and green around 128, divided by the scale
// kept in blue's top five bits; Y in alpha.
const char* kFragment = R"(#version 330
uniform sampler2D blocks;
uniform int ycocg;
in vec2 uv;
out vec4 colour;
void main() {
    vec4 c = texture(blocks, uv);
    if (ycocg != 0) {
        float scale = floor(floor(c.b * 255.0 + 0.5) / 8.0) + 1.0;
        float co = (c.r - 128.0 / 255.0) / scale;
        float cg = (c.g - 128.0 / 255.0) / scale;
        float y = c.a;
        colour = clamp(vec4(y + co - cg, y + cg, y - co - cg, 1.0), 0.0, 1.0);
    } else {
        colour = c;
    }
}
)";

// Unlike CompileGLShader, this cuts the log to 511 characters and traces it. A failure returns 0,
// which the constructor treats as having no program.
GLuint compile(GLenum kind, const char* text) {
    GLuint s = gl.CreateShader(kind);
    gl.ShaderSource(s, 1, &text, nullptr);
    gl.CompileShader(s);
    GLint ok = 0;
    gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {0};
        gl.GetShaderInfoLog(s, sizeof log - 1, nullptr, log);
        Trace::Dump("compressed frames: shader does not compile: %s", log);
        gl.DeleteShader(s);
        return 0;
    }
    return s;
}

// The state this draw changes, put back afterwards: the engine's renderer
// keeps its own bindings and expects them untouched.
class SavedState {
public:
    // The 2D binding is read with unit 0 active, because Draw binds its blocks on unit 0. The
    // caller's active unit is captured before the switch.
    SavedState() {
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer_);
        glGetIntegerv(GL_VIEWPORT, viewport_);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
        gl.ActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_);
        for (int i = 0; i < kFlags; ++i) {
            enabled_[i] = glIsEnabled(kFlagNames[i]);
        }
        glGetBooleanv(GL_COLOR_WRITEMASK, mask_);
    }
    ~SavedState() {
        for (int i = 0; i < kFlags; ++i) {
            if (enabled_[i]) {
                glEnable(kFlagNames[i]);
            } else {
                glDisable(kFlagNames[i]);
            }
        }
        glColorMask(mask_[0], mask_[1], mask_[2], mask_[3]);
        // Unit 0's texture is rebound while unit 0 is still active, and only then is the caller's
        // unit restored.
        glBindTexture(GL_TEXTURE_2D, texture_);
        gl.ActiveTexture(activeUnit_);
        gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer_);
        gl.BindVertexArray(vertexArray_);
        gl.UseProgram(program_);
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    }
    // These are the capabilities that Draw disables; the prior state of each is put back.
    static constexpr int kFlags = 7;
    static constexpr GLenum kFlagNames[kFlags] = {
        GL_BLEND,        GL_DEPTH_TEST, GL_SCISSOR_TEST,  GL_CULL_FACE,
        GL_STENCIL_TEST, GL_ALPHA_TEST, GL_COLOR_LOGIC_OP};

private:
    GLint framebuffer_ = 0, viewport_[4] = {0, 0, 0, 0}, program_ = 0, vertexArray_ = 0;
    GLint activeUnit_ = GL_TEXTURE0, unpackBuffer_ = 0, texture_ = 0;
    GLboolean enabled_[kFlags] = {};
    GLboolean mask_[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
};

class CompressedFrameOGL : public CompressedFrame {
public:
    // Every early return leaves ready_ false, so Create discards the object.
    CompressedFrameOGL(RendererOGL& renderer, const Vector2DI& size) : renderer_(renderer) {
        RendererOGL::ContextGuard guard(renderer_);
        if (!guard.ok()) {
            return;
        }
        target_.reset(
            RenderTarget2D::Create(renderer_, size, kColorFormatRGBA, "compressed frame"));
        if (target_->IsInvalid()) {
            target_.reset();
            return;
        }
        GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
        GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment);
        if (vs && fs) {
            program_ = gl.CreateProgram();
            gl.AttachShader(program_, vs);
            gl.AttachShader(program_, fs);
            // The output name must be bound to colour attachment 0 before linking.
            gl.BindFragDataLocation(program_, 0, "colour");
            gl.LinkProgram(program_);
            GLint ok = 0;
            gl.GetProgramiv(program_, GL_LINK_STATUS, &ok);
            if (!ok) {
                gl.DeleteProgram(program_);
                program_ = 0;
            }
        }
        // Shader objects are deleted on every path; a linked program keeps what it needs.
        if (vs) {
            gl.DeleteShader(vs);
        }
        if (fs) {
            gl.DeleteShader(fs);
        }
        if (!program_) {
            return;
        }
        samplerAt_ = gl.GetUniformLocation(program_, "blocks");
        ycocgAt_ = gl.GetUniformLocation(program_, "ycocg");
        gl.GenVertexArrays(1, &vertexArray_);
        gl.GenFramebuffers(1, &framebuffer_);
        auto* impl = static_cast<TextureImplOGL*>(target_->GetImpl());
        // The caller's framebuffer binding is restored so that construction leaves GL bindings as
        // it found them.
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, impl->GetTarget(),
                                impl->GetName(), 0);
        const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        gl.BindFramebuffer(GL_FRAMEBUFFER, previous);
        // The frame is ready only when the framebuffer is complete and no GL error is pending.
        ready_ = complete && !RendererOGL::CheckError();
    }

    // GL objects are deleted only if a context can be made current; the render target is released
    // either way.
    ~CompressedFrameOGL() override {
        RendererOGL::ContextGuard guard(renderer_);
        if (guard.ok()) {
            if (blocks_) {
                glDeleteTextures(1, &blocks_);
            }
            if (framebuffer_) {
                gl.DeleteFramebuffers(1, &framebuffer_);
            }
            if (vertexArray_) {
                gl.DeleteVertexArrays(1, &vertexArray_);
            }
            if (program_) {
                gl.DeleteProgram(program_);
            }
        }
        target_.reset();
    }

    bool Ready() const { return ready_; }

    int Draw(CompressedFormat format, int width, int height, const uint8_t* blocks,
             size_t bytes) override {
        // Blocks are 4x4 texels, rounded up: a 5x4 frame has 2*1 = 2 blocks, which need 16 bytes
        // as DXT1 and 32 bytes otherwise.
        const size_t blockCount = size_t((width + 3) / 4) * size_t((height + 3) / 4);
        const size_t need = blockCount * (format == kCompressedDXT1 ? 8 : 16);
        // These checks run before the context is taken, so a short buffer or an oversized frame
        // never reaches GL.
        if (!ready_ || width <= 0 || height <= 0 || !blocks || bytes < need ||
            width > renderer_.GetGPUCapabilities().TextureSizeMax ||
            height > renderer_.GetGPUCapabilities().TextureSizeMax) {
            return kErrFormat;
        }
        // YCoCg frames are DXT5 blocks too; only the shader treats them differently.
        const GLenum internal = format == kCompressedDXT1 ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT
                                                          : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
        RendererOGL::ContextGuard guard(renderer_);
        if (!guard.ok()) {
            return kErrAPI;
        }
        // The caller's state is restored when Draw returns, on the error paths as well.
        SavedState saved;
        // With no unpack buffer bound, blocks is read as a client pointer and not as a buffer
        // offset.
        gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        if (!blocks_) {
            glGenTextures(1, &blocks_);
        }
        glBindTexture(GL_TEXTURE_2D, blocks_);
        // A new size or format reallocates the texture; an unchanged one reuses its storage with a
        // sub-image upload of the whole frame. MAX_LEVEL 0 keeps the single level complete without
        // mipmaps.
        if (width != width_ || height != height_ || internal != internal_) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            gl.CompressedTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0,
                                    static_cast<GLsizei>(need), blocks);
            width_ = width;
            height_ = height;
            internal_ = internal;
        } else {
            gl.CompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, internal,
                                       static_cast<GLsizei>(need), blocks);
        }
        if (RendererOGL::CheckError()) {
            // A zero width forces a full reallocation on the next draw.
            width_ = height_ = 0; // made again next time
            return kErrAPI;
        }
        for (GLenum flag : SavedState::kFlagNames) {
            glDisable(flag);
        }
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        // The blocks are stretched over the whole target with linear filtering when the sizes
        // differ.
        glViewport(0, 0, target_->GetSize().x, target_->GetSize().y);
        gl.UseProgram(program_);
        // The sampler reads unit 0, where SavedState left the active unit and the blocks texture
        // was bound.
        gl.Uniform1i(samplerAt_, 0);
        gl.Uniform1i(ycocgAt_, format == kCompressedYCoCgDXT5 ? 1 : 0);
        // The vertex array holds no attributes; the positions come from gl_VertexID.
        gl.BindVertexArray(vertexArray_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        return RendererOGL::CheckError() ? kErrAPI : kOK;
    }

    Texture2D* GetTexture() override { return target_.get(); }

private:
    RendererOGL& renderer_;
    std::unique_ptr<RenderTarget2D> target_;
    GLuint program_ = 0;
    GLint samplerAt_ = -1;
    GLint ycocgAt_ = -1;
    GLuint vertexArray_ = 0;
    GLuint framebuffer_ = 0;
    GLuint blocks_ = 0;
    int width_ = 0;
    int height_ = 0;
    GLenum internal_ = 0;
    bool ready_ = false;
};

} // namespace

bool CompressedTexturesOffered() {
    // True only after at least one renderer was noted and none lacked S3TC.
    return s3tcSeen.load() == 1;
}

bool CompressedTexturesAvailable() {
    switch (choice.load()) {
    case kCompressedNever:
        return false;
    case kCompressedAlways:
        return CompressedTexturesOffered();
    default:
        // In automatic mode, any software renderer that has been noted turns compressed textures
        // off.
        return CompressedTexturesOffered() && !softwareSeen.load();
    }
}

void SetCompressedTextures(CompressedTextures c) {
    choice = c;
}

void NoteCompressedTextureSupport(bool s3tc, bool software) {
    // The warning is traced once, for the first software renderer that also offers S3TC.
    if (software && !softwareSeen.exchange(true) && s3tc) {
        Trace::Dump("S3TC textures on a software renderer: HAP movies are decoded to RGBA "
                    "(LUMIVO_S3TC=1 draws their blocks)");
    }
    if (!s3tc) {
        // The exchange sets the state to 0 for good and traces only for the first renderer without
        // S3TC.
        if (s3tcSeen.exchange(0) != 0) {
            Trace::Dump("no S3TC textures: HAP movies are decoded to RGBA");
        }
        return;
    }
    // Only the initial -1 can become 1. A 0 set by an earlier renderer stays, so one renderer
    // without S3TC turns support off for all of them.
    int unknown = -1;
    s3tcSeen.compare_exchange_strong(unknown, 1);
}

CompressedFrame* CompressedFrame::Create(Renderer& renderer, const Vector2DI& size) {
    if (!CompressedTexturesAvailable() || size.x < 1 || size.y < 1) {
        return nullptr;
    }
    // Only OpenGL renderers can draw the blocks; any other renderer gets null.
    auto* ogl = dynamic_cast<RendererOGL*>(&renderer);
    if (!ogl) {
        return nullptr;
    }
    auto frame = std::make_unique<CompressedFrameOGL>(*ogl, size);
    // A frame that failed to set up is destroyed here by the unique_ptr, and null is returned.
    return frame->Ready() ? frame.release() : nullptr;
}

} // namespace GPU
