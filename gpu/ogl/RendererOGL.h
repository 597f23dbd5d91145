// The OpenGL back end of the renderer and the service that creates it.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/Renderer.h"
#include "gpu/ogl/GLFunctions.h"

class LinuxDisplayProperties;
struct _XDisplay;

namespace GPU {

class GLContext;
class RendererOGL;
class TextureImplOGL;

class ExtensionsOGL {
public:
    // Reads the extension string of the context current now.
    ExtensionsOGL();
    // Plain substring search over both lists, no token boundaries.
    bool IsExtensionAvailable(const std::string& name) const;

private:
    std::string extensions_;
    std::string platformExtensions_;
};

// The drawing surface of a render target: a framebuffer object whose colour
// attachment is the target's own texture, so drawing into it and sampling
// it need no copy. It belongs to the renderer's main context (framebuffer
// objects are not shared between contexts).
class PBuffer : public Object {
public:
    // Returned even when invalid (-2).
    static PBuffer* Create(RendererOGL& renderer, GLenum target, GLenum internalFormat,
                           const Vector2DI& size, GLuint texture);
    ~PBuffer() override;

    // Makes the buffer the destination of drawing in the current context.
    int Bind();
    // The colour attachment is the texture itself: nothing to attach.
    int BindToCurrentTexture() { return 0; }
    GLuint GetHandle() const { return fbo_; }
    GLContext* GetContext() const;
    const Vector2DI& GetSize() const { return size_; }

    // The viewport last set while drawing into the buffer (API terms).
    int viewport_[4];

private:
    PBuffer(RendererOGL& renderer, GLenum target, GLenum internalFormat, const Vector2DI& size,
            GLuint texture);
    GLenum target_;
    GLenum internalFormat_;
    GLuint fbo_ = 0;
    GLuint depth_ = 0;
    RendererOGL& renderer_;
    Vector2DI size_;
};

class RendererOGL : public Renderer {
public:
    enum { kTexUnits = 8 };

    RendererOGL(const DisplayProperties& display, const Vector2DI& size,
                const RendererParameters& params, RendererOGL* share);
    ~RendererOGL() override;

    int ClearDepthBuffer(float depth) override;
    int ClearColorBuffer(const Color& color) override;
    Matrix4x4 GetModelviewProjectionMatrix4x4() override;
    int SetRenderState(RenderStateType state, bool on) override;
    int SetBlending(const Blending& blending) override;
    int SetRasterizationMode(RasterizationMode mode) override;
    int SetFaceVisibility(Face face) override;
    int SetViewport(const Vector2DI& position, const Vector2DI& size) override;
    Vector2DF GetPixelOffset() override { return Vector2DF(0, 0); }

    GLContext* GetMainContext() const { return mainContext_; }
    GLContext* GetCurrentContext() const { return currentContext_; }
    // -100 when the context layer refuses.
    int SetCurrentContext(GLContext* context);
    int Resize(DisplayProperties& display);
    const ExtensionsOGL* GetExtensions() const { return extensions_; }
    // True for a renderer drawing into an X window, false off-screen.
    bool HasWindow() const;

    // Reads pixels of what is being drawn (the open scene's target or the
    // window) as 0xAARRGGBB words, rows from the top: row 0 of `out` is the
    // top row of the rectangle at `position` (counted from the top-left).
    int ReadPixels(const Vector2DI& position, const Vector2DI& size, uint32_t* out);
    // The same from a render target of this renderer, outside any scene.
    int ReadTargetPixels(RenderTarget2D& target, const Vector2DI& position, const Vector2DI& size,
                         uint32_t* out);
    // Starts a copy of a whole render target of this renderer into the
    // pixel buffer object `pixelBuffer` (bound as the pack buffer, at least
    // width x height x 4 bytes), outside any scene, and returns without
    // waiting for it: BGRA bytes (0xAARRGGBB words in host order), rows
    // from the bottom. The buffer is read once a fence placed after the copy
    // has signalled (PixelReadbackOGL).
    int QueueTargetRead(RenderTarget2D& target, GLuint pixelBuffer);

    // Makes the main context current when another one is, for the life of
    // the guard (object creation and deletion outside a scene).
    class ContextGuard {
    public:
        explicit ContextGuard(RendererOGL& renderer);
        ~ContextGuard();
        bool ok() const { return ok_; }

    private:
        GLContext* previous_;
        bool ok_;
    };

    static bool CheckError();
    static int InitOpenGL();
    static void AllocateTexUnitsArray();
    static void DeallocateTexUnitsArray();

    static GLenum* texUnitsArray_;
    static char (*texSamplerNameArray_)[20];
    static char (*texMatrixNameArray_)[20];
    static int* texPixelSamplerParameterCG_;
    static int* texVertexSamplerParameterCG_;

protected:
    int initSpecific() override;
    int BeginSceneSpecific() override;
    int BeginSceneSpecific(RenderTarget2D& target, TextureImpl& impl) override;
    int EndSceneSpecific() override;
    int BindMappingSpecific(Mapping& mapping, MappingImpl& impl) override;
    int UnbindMappingSpecific() override;
    int BindShaderProgramSpecific() override { return 0; }
    int UnbindShaderProgramSpecific() override;
    int PresentSpecific() override;
    void FillCapabilitiesSpecific() override;

private:
    bool createWindowBuffers();
    void destroyWindowBuffers();
    void ReduceContextToRect(const LinuxDisplayProperties* props);
    void applyWindowSurface();
    int bindSampler(unsigned char i, Mapping& mapping);

    GLContext* mainContext_ = nullptr;
    GLContext* currentContext_ = nullptr;
    ExtensionsOGL* extensions_ = nullptr;
    // Off-screen renderers draw their "window" into a framebuffer object.
    GLuint windowFbo_ = 0;
    GLuint windowColor_ = 0;
    GLuint windowDepth_ = 0;
    // The drawable rectangle of a window, in API terms, and whether the
    // context is limited to it.
    int rect_[4] = {0, 0, 0, 0};
    bool reduced_ = false;
    int windowViewport_[4] = {0, 0, 0, 0};
    bool swapIntervalSet_ = false;
};

class ServiceOGL : public Service {
public:
    ServiceOGL();
    ~ServiceOGL() override;

    // The X connection GLX renderers use when their display properties name
    // none; opened on first use, closed with the service.
    _XDisplay* GetXDisplay();

protected:
    Renderer* createRendererSpecific(const DisplayProperties& display, const Vector2DI& size,
                                     const RendererParameters& params, Renderer* share) override;

private:
    _XDisplay* xdisplay_ = nullptr;
};

} // namespace GPU
