/*
 * Implements the back-end-independent side of a renderer: scene bracketing, binding of mappings
 * and shader programs, mesh drawing and renderer creation, each delegating the API work to a
 * Specific hook of the back end. BeginScene and EndScene must pair, with binding and drawing
 * between them and Present only after EndScene. The renderer tracks the current target, program
 * and mapping so it can release them when a scene ends, and checks each object against the
 * renderer that made it. Service wraps back-end creation so only valid, initialized renderers
 * reach callers.
 */
#include "gpu/Renderer.h"

#include "foundation/Platform.h"
#include "gpu/Mapping.h"
#include "gpu/Mesh.h"
#include "gpu/Shader.h"
#include "gpu/Texture.h"
#include "gpu/Transform.h"

namespace GPU {

Renderer::Renderer(const DisplayProperties& display, const Vector2DI& size,
                   const RendererParameters& params, Renderer* share)
    : Object("Renderer"), display_(&display), size_(size), share_(share),
      doubleBuffered_(params.doubleBuffered) {
    countAs(kObjectRenderer);
}

// The matrices are the ones created in Init; deleting a null pointer does nothing, so a renderer
// that never ran Init still destructs.
Renderer::~Renderer() {
    Trace::Dump("Deleting matrixes");
    delete modelview_;
    delete projection_;
}

// The result is initSpecific's; matrix creation and capability filling report no failure.
int Renderer::Init() {
    Trace::Dump("allocating renderer");
    modelview_ = TransformationMatrix::Create(*this, kModelview);
    projection_ = TransformationMatrix::Create(*this, kProjection);
    Trace::Dump("filling caps");
    FillCapabilities();
    Trace::Dump("going to init specific");
    return initSpecific();
}

void Renderer::FillCapabilities() {
    Trace::Dump("filling specific caps");
    FillCapabilitiesSpecific();
    Trace::Dump("filling global caps");
    GPUCapabilities& c = caps_;
    switch (c.PixelShaderMajorVersion) {
    case 1:
        c.PixelShaderConstantBoolCount = 0;
        c.PixelShaderConstantIntCount = 0;
        c.PixelShaderConstantFloatCount = 8;
        break;
    case 2:
        if (c.PixelShaderMinorVersion == 0) {
            c.PixelShaderConstantBoolCount = 0;
            c.PixelShaderConstantIntCount = 0;
            c.PixelShaderConstantFloatCount = 32;
        } else {
            c.PixelShaderConstantBoolCount = 16;
            c.PixelShaderConstantIntCount = 16;
            c.PixelShaderConstantFloatCount = 224;
        }
        break;
    case 3:
        c.PixelShaderConstantBoolCount = 16;
        c.PixelShaderConstantFloatCount = 16;
        c.PixelShaderConstantIntCount = 224;
        break;
    default:
        break;
    }
    switch (c.VertexShaderMajorVersion) {
    case 1:
        c.VertexShaderConstantBoolCount = 0;
        c.VertexShaderConstantFloatCount = 0;
        c.VertexShaderConstantIntCount = 8;
        break;
    case 2:
    case 3:
        // Only bool and int counts are set for versions 2 and 3; float counts stay as the back end
        // filled them. Version 2.0 gets none of either, any other 2.x or 3.x gets 16 each.
        if (c.VertexShaderMajorVersion == 2 && c.VertexShaderMinorVersion == 0) {
            c.VertexShaderConstantBoolCount = 0;
            c.VertexShaderConstantIntCount = 0;
        } else {
            c.VertexShaderConstantBoolCount = 16;
            c.VertexShaderConstantIntCount = 16;
        }
        break;
    default:
        break;
    }
}

int Renderer::BeginScene() {
    // Refused while a scene is open.
    if (inScene_ || target_) {
        return kErrScene;
    }
    // If the back end fails, the renderer's state is left as it was and no scene is counted.
    int result = BeginSceneSpecific();
    if (result != 0) {
        return result;
    }
    target_ = nullptr;
    inScene_ = true;
    ++scenes_;
    // Each scene starts from the default render states and identity matrices.
    Reset();
    return result;
}

int Renderer::BeginScene(RenderTarget2D& target) {
    if (inScene_ || target_) {
        return kErrScene;
    }
    // A target's drawing surface lives in the context of its own renderer.
    if (&target.GetRenderer() != this) {
        return kErrOtherRenderer;
    }
    if (target.IsInvalid()) {
        return kErrConstruction;
    }
    int result = BeginSceneSpecific(target, *target.GetImpl());
    if (result != 0) {
        return result;
    }
    target_ = &target;
    inScene_ = true;
    ++scenes_;
    Reset();
    return 0;
}

int Renderer::EndScene() {
    if (!inScene_) {
        return kErrScene;
    }
    // The program is forgotten only when the back end unbinds it; the mapping is dropped whatever
    // UnbindMappingSpecific returns.
    if (program_ && UnbindShaderProgramSpecific() == 0) {
        program_->Unbind();
        program_ = nullptr;
    }
    if (mapping_) {
        UnbindMappingSpecific();
        mapping_ = nullptr;
    }
    // The scene is closed even when the back end reports an error, which is still returned.
    int result = EndSceneSpecific();
    target_ = nullptr;
    inScene_ = false;
    return result;
}

int Renderer::Present() {
    if (inScene_) {
        return kErrScene;
    }
    return PresentSpecific();
}

// Defaults: depth test and lighting off, blending on with source one and destination zero so drawn
// pixels replace what is there, filled polygons, both faces drawn.
int Renderer::Reset() {
    SetRenderState(kRenderStateDepthTest, false);
    SetRenderState(kRenderStateBlending, true);
    SetRenderState(kRenderStateLighting, false);
    SetBlending(Blending(kBlendAdd, kSrcOne, kDstZero));
    SetRasterizationMode(kRasterFilled);
    SetFaceVisibility(kFaceBoth);
    // Null-checked because the matrices exist only once Init has run.
    if (modelview_) {
        modelview_->LoadIdentity();
    }
    if (projection_) {
        projection_->LoadIdentity();
    }
    return 0;
}

int Renderer::BindMapping(Mapping& mapping) {
    if (mapping.IsInvalid()) {
        return kErrMappingInvalid;
    }
    if (&mapping.GetRenderer() != this) {
        return kErrOtherRenderer;
    }
    // The previous mapping is unbound first; if that fails, no mapping stays recorded and kErrAPI
    // is returned.
    if (mapping_) {
        int result = UnbindMappingSpecific();
        mapping_ = nullptr;
        if (result != 0) {
            return kErrAPI;
        }
    }
    mapping_ = &mapping;
    return BindMappingSpecific(mapping, *mapping.GetImpl());
}

int Renderer::UnbindMapping() {
    int result = UnbindMappingSpecific();
    mapping_ = nullptr;
    return result;
}

int Renderer::BindShaderProgram(ShaderProgram& program) {
    if (program.IsInvalid()) {
        return kErrProgramInvalid;
    }
    if (program.GetRenderer() != this) {
        return kErrOtherRenderer;
    }
    // The old program is forgotten only after it unbinds; if that fails it stays current and its
    // error is returned. If the new program then fails to bind, no program is current.
    if (program_) {
        int result = program_->Unbind();
        if (result != 0) {
            return result;
        }
        program_ = nullptr;
    }
    int result = program.Bind();
    if (result != 0) {
        return result;
    }
    result = BindShaderProgramSpecific();
    if (result == 0) {
        program_ = &program;
    }
    return result;
}

int Renderer::UnbindShaderProgram() {
    if (!program_) {
        return kErrNoProgram;
    }
    // The back end's result is ignored; the program's Unbind result is returned, and program_ is
    // cleared either way.
    UnbindShaderProgramSpecific();
    int result = program_->Unbind();
    program_ = nullptr;
    return result;
}

int Renderer::DrawMesh(Mesh& mesh) {
    if (mesh.IsInvalid()) {
        return kErrMeshInvalid;
    }
    if (&mesh.GetRenderer() != this) {
        return kErrOtherRenderer;
    }
    // Counted before Draw runs, so a draw that fails is still counted.
    ++draws_;
    return mesh.Draw();
}

int Renderer::ActivateLight(Light& light) {
    if (&light.GetRenderer() != this) {
        return kErrOtherRenderer;
    }
    return light.Activate();
}

int Renderer::DeactivateLight(Light& light) {
    if (&light.GetRenderer() != this) {
        return kErrOtherRenderer;
    }
    return light.Deactivate();
}

bool Renderer::SharesObjectsWith(const Renderer& other) const {
    const Renderer* a = this;
    // Each renderer is followed up its share chain to the root, and the two share objects exactly
    // when the roots match: A sharing B sharing C, and D sharing C, both reach C.
    while (a->share_) {
        a = a->share_;
    }
    const Renderer* b = &other;
    while (b->share_) {
        b = b->share_;
    }
    return a == b;
}

TextureImpl* Renderer::getTextureImpl(Texture& texture) {
    return texture.GetImpl();
}

Renderer* Service::finish(Renderer* renderer) {
    if (!renderer) {
        return nullptr;
    }
    // An invalid renderer is deleted without running Init.
    if (renderer->IsInvalid()) {
        delete renderer;
        return nullptr;
    }
    if (renderer->Init() != 0) {
        // A renderer whose context cannot be set up is never handed out.
        delete renderer;
        return nullptr;
    }
    return renderer;
}

Renderer* Service::CreateRenderer(const DisplayProperties& display, const Vector2DI& size,
                                  const RendererParameters& params) {
    return finish(createRendererSpecific(display, size, params, nullptr));
}

Renderer* Service::CreateRenderer(const DisplayProperties& display, const Vector2DI& size,
                                  const RendererParameters& params, Renderer& share) {
    return finish(createRendererSpecific(display, size, params, &share));
}

void Service::Shutdown() {
    // The instance is read before uninstalling so it can still be deleted afterwards.
    Service* service = instance_;
    Install(nullptr);
    delete service;
}

} // namespace GPU
