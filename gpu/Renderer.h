// The renderer: a drawing context with its scene protocol, fixed render
// states and the objects created on it. Every GPU object records the
// renderer it was created with and is refused (-11) by any other.
#pragma once

#include "foundation/Singleton.h"
#include "gpu/GPUObject.h"
#include "gpu/GPUTypes.h"

namespace GPU {

class RenderTarget2D;
class Texture;
class TextureImpl;
class Mapping;
class MappingImpl;
class Mesh;
class ShaderProgram;
class TransformationMatrix;
class Light;

class Renderer : public Object {
public:
    ~Renderer() override;

    int Init();

    int BeginScene();
    int BeginScene(RenderTarget2D& target);
    int EndScene();
    int Present();
    int Reset();

    int BindMapping(Mapping& mapping);
    int UnbindMapping();
    int BindShaderProgram(ShaderProgram& program);
    int UnbindShaderProgram();
    int DrawMesh(Mesh& mesh);

    int ActivateLight(Light& light);
    int DeactivateLight(Light& light);

    TransformationMatrix* GetModelviewMatrix() { return modelview_; }
    TransformationMatrix* GetProjectionMatrix() { return projection_; }
    GPUCapabilities GetGPUCapabilities() const { return caps_; }
    TextureImpl* getTextureImpl(Texture& texture);

    const DisplayProperties* GetDisplayProperties() const { return display_; }
    RenderTarget2D* GetRenderTarget() const { return target_; }
    ShaderProgram* GetShaderProgram() const { return program_; }
    Mapping* GetMapping() const { return mapping_; }
    bool IsInScene() const { return inScene_; }
    const Vector2DI& GetSize() const { return size_; }
    Renderer* GetShareRenderer() const { return share_; }
    bool IsDoubleBuffered() const { return doubleBuffered_; }
    // True when both renderers belong to one group of contexts sharing
    // textures and programs.
    bool SharesObjectsWith(const Renderer& other) const;
    // Scenes begun and meshes drawn since the renderer was made (what a
    // frame costs, for the engine's benchmark).
    unsigned long long GetSceneCount() const { return scenes_; }
    unsigned long long GetDrawCount() const { return draws_; }

    virtual int ClearDepthBuffer(float depth) = 0;
    virtual int ClearColorBuffer(const Color& color) = 0;
    virtual Matrix4x4 GetModelviewProjectionMatrix4x4() = 0;
    virtual int SetRenderState(RenderStateType state, bool on) = 0;
    virtual int SetBlending(const Blending& blending) = 0;
    virtual int SetRasterizationMode(RasterizationMode mode) = 0;
    virtual int SetFaceVisibility(Face face) = 0;
    virtual int SetViewport(const Vector2DI& position, const Vector2DI& size) = 0;
    virtual Vector2DF GetPixelOffset() = 0;

protected:
    Renderer(const DisplayProperties& display, const Vector2DI& size,
             const RendererParameters& params, Renderer* share);

    void FillCapabilities();

    virtual int initSpecific() = 0;
    virtual int BeginSceneSpecific() = 0;
    virtual int BeginSceneSpecific(RenderTarget2D& target, TextureImpl& impl) = 0;
    virtual int EndSceneSpecific() = 0;
    virtual int BindMappingSpecific(Mapping& mapping, MappingImpl& impl) = 0;
    virtual int UnbindMappingSpecific() = 0;
    virtual int BindShaderProgramSpecific() = 0;
    virtual int UnbindShaderProgramSpecific() = 0;
    virtual int PresentSpecific() = 0;
    virtual void FillCapabilitiesSpecific() = 0;

    GPUCapabilities caps_;
    const DisplayProperties* display_;
    RenderTarget2D* target_ = nullptr;
    ShaderProgram* program_ = nullptr;
    bool inScene_ = false;
    Vector2DI size_;
    Mapping* mapping_ = nullptr;
    TransformationMatrix* modelview_ = nullptr;
    TransformationMatrix* projection_ = nullptr;
    Renderer* share_;
    bool doubleBuffered_;
    unsigned long long scenes_ = 0;
    unsigned long long draws_ = 0;
};

// The factory of renderers; ServiceOGL is its only implementation.
class Service : public Object, public T_Installable<Service> {
public:
    // Creates the OpenGL service and installs it. Once, before any renderer.
    static void Boot();
    // Uninstalls and deletes the booted service (tests and tools).
    static void Shutdown();

    // The caller owns the result; null when the back end failed.
    Renderer* CreateRenderer(const DisplayProperties& display, const Vector2DI& size,
                             const RendererParameters& params);
    Renderer* CreateRenderer(const DisplayProperties& display, const Vector2DI& size,
                             const RendererParameters& params, Renderer& share);

protected:
    Service() : Object("Service") {}
    virtual Renderer* createRendererSpecific(const DisplayProperties& display,
                                             const Vector2DI& size,
                                             const RendererParameters& params, Renderer* share) = 0;

private:
    Renderer* finish(Renderer* renderer);
};

} // namespace GPU
