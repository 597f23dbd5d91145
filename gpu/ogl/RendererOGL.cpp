/*
 * Implements the OpenGL renderer on Linux. Each renderer owns a main context: GLX when the display
 * properties carry an X window, EGL otherwise. It draws either to the window or, off-screen, to a
 * framebuffer object of its own size. Render targets draw into a PBuffer, a framebuffer object
 * with the target's texture attached; BeginSceneSpecific binds it and EndSceneSpecific puts the
 * window surface back. Calls that need the API outside a scene take a ContextGuard. ServiceOGL
 * owns the process-wide pieces: the texture-unit name tables, the shader service's setup and a
 * lazily opened X display.
 */
#include "gpu/ogl/RendererOGL.h"

#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/Platform.h"
#include "gpu/CompressedFrame.h"
#include "gpu/Mapping.h"
#include "gpu/Shader.h"
#include "gpu/Texture.h"
#include "gpu/Transform.h"
#include "gpu/cg/ShaderImplCG.h"
#include "gpu/ogl/MappingImplOGL.h"
#include "gpu/ogl/TextureImplOGL.h"
#include "gpu/ogl/linux/GLContextLinux.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"

namespace GPU {

// Tables shared by every renderer and indexed by texture unit. They stay null until
// AllocateTexUnitsArray runs in the ServiceOGL constructor.
GLenum* RendererOGL::texUnitsArray_ = nullptr;
char (*RendererOGL::texSamplerNameArray_)[20] = nullptr;
char (*RendererOGL::texMatrixNameArray_)[20] = nullptr;
int* RendererOGL::texPixelSamplerParameterCG_ = nullptr;
int* RendererOGL::texVertexSamplerParameterCG_ = nullptr;

// ---- ExtensionsOGL

ExtensionsOGL::ExtensionsOGL() {
    // A null extension string is kept as empty, so every later lookup then fails.
    const char* e = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    extensions_ = e ? e : "";
}

bool ExtensionsOGL::IsExtensionAvailable(const std::string& name) const {
    return extensions_.find(name) != std::string::npos ||
           platformExtensions_.find(name) != std::string::npos;
}

// ---- PBuffer

PBuffer::PBuffer(RendererOGL& renderer, GLenum target, GLenum internalFormat, const Vector2DI& size,
                 GLuint texture)
    : Object("PBuffer"), viewport_{0, 0, size.x, size.y}, target_(target),
      internalFormat_(internalFormat), renderer_(renderer), size_(size) {
    // Objects are created in the main context, which is also the context GetContext hands back for
    // target scenes.
    RendererOGL::ContextGuard guard(renderer);
    if (!guard.ok()) {
        setInvalid(kErrConstruction);
        return;
    }
    // The framebuffer binding in force is saved and restored, so creating a target mid-scene does
    // not redirect drawing.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    gl.GenFramebuffers(1, &fbo_);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    // Attaches mip level 0 of the caller's texture, so drawing into the buffer fills that texture.
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
    // A 16-bit depth buffer, as the pixel format of a renderer has.
    gl.GenRenderbuffers(1, &depth_);
    gl.BindRenderbuffer(GL_RENDERBUFFER, depth_);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, size.x, size.y);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)previous);
    // Either a GL error or an incomplete framebuffer makes the object invalid. Its names are still
    // freed by the destructor.
    if (RendererOGL::CheckError() || status != GL_FRAMEBUFFER_COMPLETE) {
        setInvalid(kErrConstruction);
    }
}

PBuffer::~PBuffer() {
    RendererOGL::ContextGuard guard(renderer_);
    if (depth_) {
        gl.DeleteRenderbuffers(1, &depth_);
    }
    if (fbo_) {
        gl.DeleteFramebuffers(1, &fbo_);
    }
}

PBuffer* PBuffer::Create(RendererOGL& renderer, GLenum target, GLenum internalFormat,
                         const Vector2DI& size, GLuint texture) {
    return new PBuffer(renderer, target, internalFormat, size, texture);
}

// Binding does not set the viewport; BeginSceneSpecific applies the buffer's own.
int PBuffer::Bind() {
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    return RendererOGL::CheckError() ? kErrAPI : 0;
}

GLContext* PBuffer::GetContext() const {
    return renderer_.GetMainContext();
}

// ---- RendererOGL

RendererOGL::ContextGuard::ContextGuard(RendererOGL& renderer)
    : previous_(GLContext::GetCurrent()) {
    // ok() reports whether the main context could be made current. The destructor restores the
    // earlier context either way.
    GLContext* main = renderer.GetMainContext();
    ok_ = main && main->MakeCurrent();
}

RendererOGL::ContextGuard::~ContextGuard() {
    // When no context was current before, the main context simply stays current.
    if (previous_ && !previous_->IsCurrent()) {
        previous_->MakeCurrent();
    }
}

RendererOGL::RendererOGL(const DisplayProperties& display, const Vector2DI& size,
                         const RendererParameters& params, RendererOGL* share)
    : Renderer(display, size, params, share) {
    const LinuxDisplayProperties* props = dynamic_cast<const LinuxDisplayProperties*>(&display);
    GLContext* shareContext = share ? share->GetMainContext() : nullptr;
    // Only Linux display properties with an X window give a window renderer; any other properties
    // make it off-screen.
    bool window = props && props->xwindow != 0;
    if (size.x < 1 || size.y < 1 || (share && share->HasWindow() != window)) {
        // Window and off-screen contexts cannot share objects.
        setInvalid(kErrAPI);
        return;
    }
    if (window) {
        // With no display in the properties, the service's own X connection is used, opened on
        // first request.
        _XDisplay* x = props->xdisplay;
        if (!x) {
            ServiceOGL* service = dynamic_cast<ServiceOGL*>(Service::Get());
            x = service ? service->GetXDisplay() : nullptr;
        }
        mainContext_ = GLXContextLinux::Create(x, props->xwindow, params.doubleBuffered,
                                               static_cast<GLXContextLinux*>(shareContext));
    } else {
        mainContext_ = EGLContextLinux::Create(static_cast<EGLContextLinux*>(shareContext));
    }
    // Everything that follows needs the context current, so failing to make it current invalidates
    // the renderer.
    if (!mainContext_ || !mainContext_->MakeCurrent()) {
        setInvalid(kErrAPI);
        return;
    }
    currentContext_ = mainContext_;
    if (window) {
        // Swap interval 1 ties SwapBuffers to the display refresh. It is set here for a
        // double-buffered window, and otherwise PresentSpecific sets it on its first swap.
        if (doubleBuffered_) {
            mainContext_->SetSwapInterval(1);
            swapIntervalSet_ = true;
        }
        windowViewport_[2] = size.x;
        windowViewport_[3] = size.y;
        ReduceContextToRect(props);
    } else if (!createWindowBuffers()) {
        setInvalid(kErrAPI);
        return;
    }
    if (InitOpenGL() != 0) {
        setInvalid(kErrAPI);
        return;
    }
    // Extensions are read only once the context is current and set up; FillCapabilitiesSpecific
    // does nothing while this is null.
    extensions_ = new ExtensionsOGL();
}

RendererOGL::~RendererOGL() {
    if (mainContext_) {
        // The window buffers belong to the main context, so it is made current before they are
        // deleted. glFinish then waits for its pending work before the context goes.
        mainContext_->MakeCurrent();
        // The matrices drive this context's stacks; the base class deletes
        // them after this body, so they must not touch the API any more.
        destroyWindowBuffers();
        glFinish();
    }
    delete extensions_;
    delete modelview_;
    modelview_ = nullptr;
    delete projection_;
    projection_ = nullptr;
    delete mainContext_;
}

bool RendererOGL::HasWindow() const {
    return mainContext_ && mainContext_->HasWindow();
}

// Builds RGBA8 colour and 16-bit depth renderbuffers of size_. The framebuffer is left bound, so
// drawing goes to it. Returns false on a GL error or an incomplete framebuffer.
bool RendererOGL::createWindowBuffers() {
    gl.GenFramebuffers(1, &windowFbo_);
    gl.BindFramebuffer(GL_FRAMEBUFFER, windowFbo_);
    gl.GenRenderbuffers(1, &windowColor_);
    gl.BindRenderbuffer(GL_RENDERBUFFER, windowColor_);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size_.x, size_.y);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, windowColor_);
    gl.GenRenderbuffers(1, &windowDepth_);
    gl.BindRenderbuffer(GL_RENDERBUFFER, windowDepth_);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, size_.x, size_.y);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, windowDepth_);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // Off-screen, the whole buffer is the viewport and there is no reduced rectangle.
    windowViewport_[0] = windowViewport_[1] = 0;
    windowViewport_[2] = size_.x;
    windowViewport_[3] = size_.y;
    glViewport(0, 0, size_.x, size_.y);
    return !CheckError() && complete;
}

void RendererOGL::destroyWindowBuffers() {
    if (windowFbo_) {
        // All three names are zeroed, so a second call does nothing and windowFbo_ binds the
        // default framebuffer again.
        gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.DeleteFramebuffers(1, &windowFbo_);
        gl.DeleteRenderbuffers(1, &windowColor_);
        gl.DeleteRenderbuffers(1, &windowDepth_);
        windowFbo_ = windowColor_ = windowDepth_ = 0;
    }
}

// GLX has no buffer rectangle: the context is limited to the drawable
// rectangle by offsetting every viewport into it and scissoring clears.
void RendererOGL::ReduceContextToRect(const LinuxDisplayProperties* props) {
    reduced_ = false;
    if (!props || !mainContext_ || !mainContext_->HasWindow()) {
        return;
    }
    int w = props->right - props->left;
    int h = props->bottom - props->top;
    // A rectangle covering the whole renderer needs no offset and no scissor.
    if (props->left == 0 && props->top == 0 && w == size_.x && h == size_.y) {
        rect_[0] = 0;
        rect_[1] = 0;
        rect_[2] = size_.x;
        rect_[3] = size_.y;
    } else {
        // X counts rows from the top and OpenGL from the bottom. In a 600-high window, a rectangle
        // with top 100 and bottom 300 starts at y = 600 - 300 = 300 and is 200 high.
        int portHeight = static_cast<GLXContextLinux*>(mainContext_)->GetWindowHeight();
        rect_[0] = props->left;
        rect_[1] = portHeight - props->bottom;
        rect_[2] = w;
        rect_[3] = h;
        reduced_ = true;
    }
    windowViewport_[0] = rect_[0];
    windowViewport_[1] = rect_[1];
    windowViewport_[2] = rect_[2];
    windowViewport_[3] = rect_[3];
    // The result is applied at once only when drawing to the window; during a target scene it
    // waits for the next applyWindowSurface.
    if (mainContext_->IsCurrent() && !target_) {
        applyWindowSurface();
    }
}

void RendererOGL::applyWindowSurface() {
    // For a window renderer windowFbo_ is 0, which binds the window's default framebuffer.
    // Off-screen it is the framebuffer made by createWindowBuffers.
    gl.BindFramebuffer(GL_FRAMEBUFFER, windowFbo_);
    if (mainContext_->HasWindow()) {
        // A single-buffered renderer on a double-buffered configuration
        // draws straight into the front buffer.
        bool back =
            static_cast<GLXContextLinux*>(mainContext_)->IsDoubleBuffered() && doubleBuffered_;
        glDrawBuffer(back ? GL_BACK : GL_FRONT);
        glReadBuffer(back ? GL_BACK : GL_FRONT);
    }
    // The scissor keeps clears inside the reduced rectangle, which the viewport alone does not do.
    glViewport(windowViewport_[0], windowViewport_[1], windowViewport_[2], windowViewport_[3]);
    if (reduced_) {
        glScissor(rect_[0], rect_[1], rect_[2], rect_[3]);
        glEnable(GL_SCISSOR_TEST);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
}

// currentContext_ changes only when MakeCurrent succeeds.
int RendererOGL::SetCurrentContext(GLContext* context) {
    if (!context || !context->MakeCurrent()) {
        return kErrAPI;
    }
    currentContext_ = context;
    return 0;
}

int RendererOGL::Resize(DisplayProperties& display) {
    // size_ is updated even without a context, and the call still succeeds.
    display_ = &display;
    size_ = Vector2DI(display.width, display.height);
    if (!mainContext_) {
        return 0;
    }
    ContextGuard guard(*this);
    // A window keeps its default framebuffer and only re-derives the viewport. Off-screen, the
    // buffers are remade at the new size, which drops their contents.
    if (mainContext_->HasWindow()) {
        windowViewport_[0] = windowViewport_[1] = 0;
        windowViewport_[2] = size_.x;
        windowViewport_[3] = size_.y;
        ReduceContextToRect(dynamic_cast<LinuxDisplayProperties*>(&display));
    } else if (size_.x > 0 && size_.y > 0) {
        destroyWindowBuffers();
        createWindowBuffers();
    }
    // The window surface is applied unless a target scene is running, since that scene's
    // framebuffer must stay bound.
    if (!inScene_ || !target_) {
        applyWindowSurface();
    }
    return 0;
}

bool RendererOGL::CheckError() {
    bool failed = false;
    // Drain every recorded error so that none is left behind for the next
    // caller; bounded in case a lost context keeps reporting.
    for (int i = 0; i < 32; ++i) {
        GLenum e = glGetError();
        if (e == GL_NO_ERROR) {
            break;
        }
        Trace::Dump("OpenGL error 0x%04x", e);
        failed = true;
    }
    return failed;
}

// Sets the fixed state every context starts from; depth testing stays off until SetRenderState
// enables it. Both pixel-store alignments are 4, matching the four-byte pixels read back
// elsewhere.
int RendererOGL::InitOpenGL() {
    glFrontFace(GL_CCW);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_DEPTH_TEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glShadeModel(GL_SMOOTH);
    glPolygonOffset(1.0f, 1.0f);
    glPixelTransferf(GL_ALPHA_BIAS, 0.0f);
    return CheckError() ? kErrAPI : 0;
}

// Runs the same setup with the main context made current, for callers outside a scene.
int RendererOGL::initSpecific() {
    ContextGuard guard(*this);
    if (!guard.ok()) {
        return kErrAPI;
    }
    return InitOpenGL();
}

// The tables are made once per process; a second call keeps the existing ones.
void RendererOGL::AllocateTexUnitsArray() {
    if (texUnitsArray_) {
        return;
    }
    texUnitsArray_ = new GLenum[kTexUnits];
    texSamplerNameArray_ = new char[kTexUnits][20];
    texMatrixNameArray_ = new char[kTexUnits][20];
    texPixelSamplerParameterCG_ = new int[kTexUnits];
    texVertexSamplerParameterCG_ = new int[kTexUnits];
    for (int i = 0; i < kTexUnits; ++i) {
        texUnitsArray_[i] = GL_TEXTURE0 + (GLenum)i;
        // For unit 3 this gives texture_3 and texture_matrix_3, the names BindMappingSpecific
        // passes to the shaders.
        snprintf(texSamplerNameArray_[i], 20, "texture_%d", i);
        snprintf(texMatrixNameArray_[i], 20, "texture_matrix_%d", i);
        // Both flags start clear. BindMappingSpecific sets one to 1 when a shader accepts that
        // unit's sampler.
        texPixelSamplerParameterCG_[i] = 0;
        texVertexSamplerParameterCG_[i] = 0;
    }
}

void RendererOGL::DeallocateTexUnitsArray() {
    delete[] texUnitsArray_;
    delete[] texSamplerNameArray_;
    delete[] texMatrixNameArray_;
    delete[] texPixelSamplerParameterCG_;
    delete[] texVertexSamplerParameterCG_;
    texUnitsArray_ = nullptr;
    texSamplerNameArray_ = nullptr;
    texMatrixNameArray_ = nullptr;
    texPixelSamplerParameterCG_ = nullptr;
    texVertexSamplerParameterCG_ = nullptr;
}

// What the old extensions stood for, and what stands for them here:
// - pixel buffers (GL_APPLE_pixel_buffer): framebuffer objects
//   (GL_ARB_framebuffer_object or GL_EXT_framebuffer_object);
// - rectangle textures for non-power-of-two sizes (GL_EXT_texture_rectangle):
//   non-power-of-two 2D textures (GL_ARB_texture_non_power_of_two), which the
//   translated shaders can sample with their sampler2D;
// - volume textures (probed through GL_ARB_depth_texture): 3D textures
//   (GL_EXT_texture3D, core since 1.2);
// - texture env add and dot3, blend subtract and min/max: the same names,
//   still offered by compatibility contexts;
// - the Cg profiles arbfp1 and arbvp1: GLSL 3.30 fragment and vertex
//   shaders, the language the Cg translation produces.
void RendererOGL::FillCapabilitiesSpecific() {
    ContextGuard guard(*this);
    if (!guard.ok() || !extensions_) {
        return;
    }
    const ExtensionsOGL& e = *extensions_;
    GPUCapabilities& c = caps_;
    // Render targets need framebuffer objects through either extension.
    c.RenderTargetSupport = e.IsExtensionAvailable("GL_ARB_framebuffer_object") ||
                            e.IsExtensionAvailable("GL_EXT_framebuffer_object");
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    c.TextureSizeMax = v;
    c.NpotTextureSupport = e.IsExtensionAvailable("GL_ARB_texture_non_power_of_two");
    c.VolumeTextureSupport = e.IsExtensionAvailable("GL_EXT_texture3D");
    v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &v);
    c.MultitextureUnits = v;
    c.MultitextureAddSupport = e.IsExtensionAvailable("GL_ARB_texture_env_add");
    c.MultitextureDot3Support = e.IsExtensionAvailable("GL_ARB_texture_env_dot3");
    c.BlendSubtractSupport = e.IsExtensionAvailable("GL_EXT_blend_subtract");
    c.BlendMinMaxSupport = e.IsExtensionAvailable("GL_EXT_blend_minmax");
    const char* glsl = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    int major = 0, minor = 0;
    if (glsl) {
        // "4.60" parses as 4 and 60, and "3.30" as 3 and 30. An unparsable or missing string
        // leaves 0.0, so neither shader stage is reported.
        sscanf(glsl, "%d.%d", &major, &minor);
    }
    bool glsl330 = major > 3 || (major == 3 && minor >= 30);
    c.PixelShaderMinorVersion = 0;
    // Shader model 2.0 is reported only with GLSL 3.30 or later plus the matching shader
    // extension.
    c.PixelShaderMajorVersion = glsl330 && e.IsExtensionAvailable("GL_ARB_fragment_shader") ? 2 : 0;
    c.PixelShader20NumInstruction = 512;
    c.VertexShaderMinorVersion = 0;
    c.VertexShaderMajorVersion = glsl330 && e.IsExtensionAvailable("GL_ARB_vertex_shader") ? 2 : 0;
    c.reserved = 0;
    // HAP movies are uploaded as S3TC blocks where the context takes them
    // and a GPU decodes them.
    const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // Renderer strings of the software rasterisers are taken to mean there is no GPU to decode the
    // blocks.
    const bool software =
        name && (strstr(name, "llvmpipe") || strstr(name, "softpipe") || strstr(name, "swrast"));
    NoteCompressedTextureSupport(e.IsExtensionAvailable("GL_EXT_texture_compression_s3tc"),
                                 software);
    // Errors left by the queries are drained and ignored, and the capabilities stay as read.
    CheckError();
}

int RendererOGL::BeginSceneSpecific() {
    // Window scenes always start in the main context with the window surface bound.
    if (!mainContext_->MakeCurrent()) {
        return kErrAPI;
    }
    currentContext_ = mainContext_;
    applyWindowSurface();
    return 0;
}

int RendererOGL::BeginSceneSpecific(RenderTarget2D& target, TextureImpl& impl) {
    TextureImplOGL& t = static_cast<TextureImplOGL&>(impl);
    PBuffer* pbuffer = t.GetPBuffer();
    if (!pbuffer || pbuffer->IsInvalid()) {
        return kErrAPI;
    }
    // Target scenes also run in the main context, since that is the context GetContext returns.
    if (SetCurrentContext(pbuffer->GetContext()) != 0) {
        return kErrAPI;
    }
    int result = pbuffer->Bind();
    if (result != 0) {
        return result;
    }
    (void)target;
    // Each buffer keeps its own viewport, as a buffer with a context of its
    // own would.
    glViewport(pbuffer->viewport_[0], pbuffer->viewport_[1], pbuffer->viewport_[2],
               pbuffer->viewport_[3]);
    // A target has no reduced rectangle, so any window scissor is turned off.
    glDisable(GL_SCISSOR_TEST);
    return 0;
}

int RendererOGL::EndSceneSpecific() {
    // Only a target scene is flushed here; window drawing is flushed or swapped in
    // PresentSpecific.
    if (target_) {
        glFlush();
    }
    if (SetCurrentContext(mainContext_) != 0) {
        return kErrAPI;
    }
    applyWindowSurface();
    return 0;
}

int RendererOGL::PresentSpecific() {
    if (!mainContext_->MakeCurrent()) {
        return kErrAPI;
    }
    // Only a double-buffered window swaps; a single-buffered window or an off-screen renderer just
    // flushes.
    if (doubleBuffered_ && mainContext_->HasWindow()) {
        if (!swapIntervalSet_) {
            mainContext_->SetSwapInterval(1);
            swapIntervalSet_ = true;
        }
        return mainContext_->SwapBuffers() ? 0 : kErrAPI;
    }
    glFlush();
    return 0;
}

int RendererOGL::ClearDepthBuffer(float depth) {
    glClearDepth(depth);
    glClear(GL_DEPTH_BUFFER_BIT);
    return 0;
}

int RendererOGL::ClearColorBuffer(const Color& color) {
    glClearColor(color.red, color.green, color.blue, color.alpha);
    glClear(GL_COLOR_BUFFER_BIT);
    return 0;
}

Matrix4x4 RendererOGL::GetModelviewProjectionMatrix4x4() {
    float mv[16], p[16], r[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    // r = p * mv, column-major.
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k) {
                // Element (row, col) sums row of p times column of mv. With mv the identity, r
                // equals p.
                s += p[k * 4 + row] * mv[col * 4 + k];
            }
            r[col * 4 + row] = s;
        }
    }
    return Matrix4x4(r);
}

// States other than these three are ignored, and the call still succeeds.
int RendererOGL::SetRenderState(RenderStateType state, bool on) {
    GLenum cap;
    switch (state) {
    case kRenderStateBlending:
        cap = GL_BLEND;
        break;
    case kRenderStateDepthTest:
        cap = GL_DEPTH_TEST;
        break;
    case kRenderStateLighting:
        cap = GL_LIGHTING;
        break;
    default:
        return 0;
    }
    if (on) {
        glEnable(cap);
    } else {
        glDisable(cap);
    }
    return 0;
}

int RendererOGL::SetBlending(const Blending& b) {
    static const GLenum functions[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT,
                                       GL_MIN, GL_MAX};
    static const GLenum src[] = {GL_ZERO,      GL_ONE,
                                 GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                                 GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                 GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
    static const GLenum dst[] = {GL_ZERO,      GL_ONE,
                                 GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                 GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                 GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
    // Each value indexes the tables above, so they follow the enums' order; for example, function
    // 1 is GL_FUNC_SUBTRACT. Indexes 2 and 3 name the other operand's colour: destination colour
    // as a source factor, source colour as a destination factor. Out-of-range values return
    // kErrAPI before any state changes.
    unsigned f = (unsigned)b.function, s = (unsigned)b.srcFactor, d = (unsigned)b.dstFactor;
    if (f > 4 || s > 7 || d > 7) {
        return kErrAPI;
    }
    gl.BlendEquation(functions[f]);
    glBlendFunc(src[s], dst[d]);
    return 0;
}

int RendererOGL::SetRasterizationMode(RasterizationMode mode) {
    // Anything other than lines or points fills.
    GLenum m = mode == kRasterLines ? GL_LINE : mode == kRasterPoints ? GL_POINT : GL_FILL;
    glPolygonMode(GL_FRONT_AND_BACK, m);
    return 0;
}

int RendererOGL::SetFaceVisibility(Face face) {
    // The face named is the one kept visible. Front culls back faces, back culls front faces, and
    // any other value shows both.
    if (face == kFaceFront) {
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
    } else if (face == kFaceBack) {
        glCullFace(GL_FRONT);
        glEnable(GL_CULL_FACE);
    } else {
        glDisable(GL_CULL_FACE);
    }
    return 0;
}

int RendererOGL::SetViewport(const Vector2DI& position, const Vector2DI& size) {
    int* vp;
    if (target_) {
        // Positions count from the top-left corner of the target.
        vp = static_cast<TextureImplOGL*>(target_->GetImpl())->GetPBuffer()->viewport_;
        vp[0] = position.x;
        // A 100-high viewport at y 20 in a 480-high target starts 480 - 20 - 100 = 360 from the
        // bottom.
        vp[1] = target_->GetSize().y - position.y - size.y;
    } else {
        vp = windowViewport_;
        // On the window, positions are offset into the reduced rectangle and are not flipped.
        vp[0] = position.x + rect_[0];
        vp[1] = position.y + rect_[1];
    }
    vp[2] = size.x;
    vp[3] = size.y;
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    return CheckError() ? kErrAPI : 0;
}

int RendererOGL::ReadPixels(const Vector2DI& position, const Vector2DI& size, uint32_t* out) {
    // A null output or an empty size is refused with kErrConstruction.
    if (!out || size.x < 1 || size.y < 1) {
        return kErrConstruction;
    }
    int height;
    int x = position.x, y;
    if (target_) {
        height = target_->GetSize().y;
        // Target rows are flipped within the target's height, the same way SetViewport flips them.
        y = height - position.y - size.y;
    } else {
        if (!mainContext_->MakeCurrent()) {
            return kErrAPI;
        }
        gl.BindFramebuffer(GL_FRAMEBUFFER, windowFbo_);
        height = reduced_ ? rect_[3] : size_.y;
        // Window rows are flipped within the rectangle's height, then offset by its corner. With
        // the rectangle at y 300 and 200 high, a 10-row read at position.y 0 starts at 200 - 0 -
        // 10 + 300 = 490.
        y = height - position.y - size.y + rect_[1];
        x += rect_[0];
    }
    // The scratch buffer takes the bottom-up rows, which are copied into out top-down; out must
    // hold size.x x size.y pixels.
    std::vector<uint32_t> rows((size_t)size.x * (size_t)size.y);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA with the reversed 8_8_8_8 type stores each pixel as one 32-bit value laid out as
    // 0xAARRGGBB.
    glReadPixels(x, y, size.x, size.y, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
    // The API's rows run bottom-up.
    for (int r = 0; r < size.y; ++r) {
        memcpy(out + (size_t)r * size.x, rows.data() + (size_t)(size.y - 1 - r) * size.x,
               (size_t)size.x * 4);
    }
    return CheckError() ? kErrAPI : 0;
}

int RendererOGL::ReadTargetPixels(RenderTarget2D& target, const Vector2DI& position,
                                  const Vector2DI& size, uint32_t* out) {
    if (&target.GetRenderer() != this) {
        return kErrOtherRenderer;
    }
    // Reads happen only outside a scene, and never from a target that failed construction.
    if (inScene_ || target.IsInvalid()) {
        return kErrScene;
    }
    ContextGuard guard(*this);
    PBuffer* pbuffer = static_cast<TextureImplOGL*>(target.GetImpl())->GetPBuffer();
    pbuffer->Bind();
    // target_ is set only for the duration of the read, so ReadPixels flips rows within the
    // target's height.
    target_ = &target;
    int result = ReadPixels(position, size, out);
    target_ = nullptr;
    // Leaves the window surface's framebuffer bound again.
    gl.BindFramebuffer(GL_FRAMEBUFFER, windowFbo_);
    return result;
}

int RendererOGL::QueueTargetRead(RenderTarget2D& target, GLuint pixelBuffer) {
    if (&target.GetRenderer() != this) {
        return kErrOtherRenderer;
    }
    if (inScene_ || target.IsInvalid() || !pixelBuffer) {
        return kErrScene;
    }
    ContextGuard guard(*this);
    PBuffer* pbuffer = static_cast<TextureImplOGL*>(target.GetImpl())->GetPBuffer();
    pbuffer->Bind();
    const Vector2DI size = target.GetSize();
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound, the null pointer is an offset of 0 into that buffer. The read
    // therefore fills the buffer rather than client memory, and the caller need not wait for it.
    glReadPixels(0, 0, size.x, size.y, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl.BindFramebuffer(GL_FRAMEBUFFER, windowFbo_);
    return CheckError() ? kErrAPI : 0;
}

int RendererOGL::UnbindShaderProgramSpecific() {
    // At most kTexUnits units, or fewer when the context offers fewer.
    int units = caps_.MultitextureUnits < kTexUnits ? caps_.MultitextureUnits : kTexUnits;
    for (int i = 0; i < units && texPixelSamplerParameterCG_; ++i) {
        texPixelSamplerParameterCG_[i] = 0;
        texVertexSamplerParameterCG_[i] = 0;
    }
    return 0;
}

int RendererOGL::UnbindMappingSpecific() {
    if (!mapping_ || mapping_->GetSamplerCount() == 0) {
        return 0;
    }
    int result = 0;
    // For each sampler's unit, the first enabled target among 2D, rectangle and 3D, in that order,
    // is disabled.
    for (unsigned char i = 0; i < mapping_->GetSamplerCount(); ++i) {
        gl.ActiveTexture(GL_TEXTURE0 + i);
        if (glIsEnabled(GL_TEXTURE_2D)) {
            glDisable(GL_TEXTURE_2D);
        } else if (glIsEnabled(GL_TEXTURE_RECTANGLE)) {
            glDisable(GL_TEXTURE_RECTANGLE);
        } else if (glIsEnabled(GL_TEXTURE_3D)) {
            glDisable(GL_TEXTURE_3D);
        }
        // The first error stops the loop; unit 0 is made active again either way.
        if (CheckError()) {
            result = kErrAPI;
            break;
        }
    }
    gl.ActiveTexture(GL_TEXTURE0);
    return result;
}

int RendererOGL::BindMappingSpecific(Mapping& mapping, MappingImpl& impl) {
    int units = caps_.MultitextureUnits < kTexUnits ? caps_.MultitextureUnits : kTexUnits;
    // Every unit's sampler flags are cleared before the new mapping sets them.
    for (int i = 0; i < units; ++i) {
        texPixelSamplerParameterCG_[i] = 0;
        texVertexSamplerParameterCG_[i] = 0;
    }
    MappingImplOGL& m = static_cast<MappingImplOGL&>(impl);
    int result = 0;
    for (unsigned char i = 0; i < mapping.GetSamplerCount() && result == 0; ++i) {
        const MappingImplOGL::Sampler& s = m.GetSampler(i);
        const Texture* texture = mapping.GetSamplerTexture(i);
        // A sampler is skipped when either side has no texture or when its index is beyond the
        // available units.
        if (!s.texture || !texture || i >= units) {
            continue;
        }
        const TextureImplOGL* t = s.texture;
        GLenum target = t->GetTarget();
        gl.ActiveTexture(GL_TEXTURE0 + i);
        glEnable(target);
        glBindTexture(target, t->GetName());
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, s.minFilter);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, s.magFilter);
        // Rectangle textures get no wrap settings. R wrap is set only for 3D and cube maps, and T
        // for all targets but 1D.
        if (target != GL_TEXTURE_RECTANGLE) {
            if (target == GL_TEXTURE_3D || target == GL_TEXTURE_CUBE_MAP) {
                glTexParameteri(target, GL_TEXTURE_WRAP_R, s.wrap[2]);
            }
            if (target != GL_TEXTURE_1D) {
                glTexParameteri(target, GL_TEXTURE_WRAP_T, s.wrap[1]);
            }
            glTexParameteri(target, GL_TEXTURE_WRAP_S, s.wrap[0]);
        }
        // Each unit's texture matrix is rebuilt from identity. Rectangle textures are scaled to
        // texel units, so for 640 x 480 a coordinate of 1.0 reaches texel 640. Render targets are
        // flipped so that v becomes 1 - v.
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        if (target == GL_TEXTURE_RECTANGLE) {
            const Texture2D* t2 = static_cast<const Texture2D*>(texture);
            glScalef((float)t2->GetSize().x, (float)t2->GetSize().y, 1.0f);
        }
        if (texture->IsRenderTarget()) {
            // The buffer's rows are stored bottom-up.
            glTranslatef(0.0f, 1.0f, 0.0f);
            glScalef(1.0f, -1.0f, 1.0f);
        }
        // With a program, samplers and texture matrices reach its shaders under the names
        // texture_i and texture_matrix_i. Without one, the fixed-function combiner is set from the
        // sampler's converted settings.
        if (program_) {
            ShaderImpl* pixel = program_->GetPixelShader()
                                    ? program_->GetPixelShader()->GetImplementation()
                                    : nullptr;
            ShaderImpl* vertex = program_->GetVertexShader()
                                     ? program_->GetVertexShader()->GetImplementation()
                                     : nullptr;
            if (pixel && pixel->BindSampler(texSamplerNameArray_[i], i)) {
                texPixelSamplerParameterCG_[i] = 1;
            }
            if (vertex) {
                if (vertex->BindSampler(texSamplerNameArray_[i], i)) {
                    texVertexSamplerParameterCG_[i] = 1;
                }
                // The texture matrix just built is read back and handed to the vertex shader.
                float tm[16];
                glGetFloatv(GL_TEXTURE_MATRIX, tm);
                vertex->SetMatrixParameter(texMatrixNameArray_[i], tm);
            }
        } else {
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, s.colorFunction);
            static const GLenum rgbSource[3] = {GL_SOURCE0_RGB, GL_SOURCE1_RGB, GL_SOURCE2_RGB};
            static const GLenum rgbOperand[3] = {GL_OPERAND0_RGB, GL_OPERAND1_RGB, GL_OPERAND2_RGB};
            static const GLenum aSource[3] = {GL_SOURCE0_ALPHA, GL_SOURCE1_ALPHA, GL_SOURCE2_ALPHA};
            static const GLenum aOperand[3] = {GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA,
                                               GL_OPERAND2_ALPHA};
            // Only as many source and operand pairs are sent as the function takes, for example
            // one for replace.
            for (int a = 0; a < s.colorArgCount; ++a) {
                glTexEnvi(GL_TEXTURE_ENV, rgbSource[a], s.colorSource[a]);
                glTexEnvi(GL_TEXTURE_ENV, rgbOperand[a], s.colorOperand[a]);
            }
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, s.alphaFunction);
            for (int a = 0; a < s.alphaArgCount; ++a) {
                glTexEnvi(GL_TEXTURE_ENV, aSource[a], s.alphaSource[a]);
                glTexEnvi(GL_TEXTURE_ENV, aOperand[a], GL_SRC_ALPHA);
            }
        }
        // Leaves the modelview stack selected for the code that follows.
        glMatrixMode(GL_MODELVIEW);
        if (CheckError()) {
            result = kErrAPI;
        }
    }
    gl.ActiveTexture(GL_TEXTURE0);
    return result;
}

// ---- ServiceOGL

ServiceOGL::ServiceOGL() {
    // The unit tables exist before any renderer is made and last until the service ends.
    RendererOGL::AllocateTexUnitsArray();
    ShaderImplCG::Init();
}

ServiceOGL::~ServiceOGL() {
    // Teardown runs in reverse order of setup. It then ends the EGL display and closes the X
    // connection if one was opened.
    ShaderImplCG::Destroy();
    RendererOGL::DeallocateTexUnitsArray();
    EGLContextLinux::TerminateDisplay();
    if (xdisplay_) {
        XCloseDisplay(xdisplay_);
    }
}

_XDisplay* ServiceOGL::GetXDisplay() {
    // Opened on first request with the default display, taken from the DISPLAY environment
    // variable, and kept for the service's life.
    if (!xdisplay_) {
        xdisplay_ = XOpenDisplay(nullptr);
    }
    return xdisplay_;
}

Renderer* ServiceOGL::createRendererSpecific(const DisplayProperties& display,
                                             const Vector2DI& size,
                                             const RendererParameters& params, Renderer* share) {
    // A renderer to share with must also be an OpenGL one; any other kind gives null.
    RendererOGL* shareOGL = share ? dynamic_cast<RendererOGL*>(share) : nullptr;
    if (share && !shareOGL) {
        return nullptr;
    }
    return new RendererOGL(display, size, params, shareOGL);
}

} // namespace GPU

namespace GPU {

void Service::Boot() {
    // Installs the OpenGL service only when no service is installed yet.
    if (!instance_) {
        Install(new ServiceOGL());
    }
}

} // namespace GPU
