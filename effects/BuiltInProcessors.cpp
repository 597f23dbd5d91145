/*
 * Implements the shared fx helpers and the frame cycle of BuiltInProcessor and QuadsProcessor.
 * Start records the time, resets Δt and the first-frame flag, then calls the subclass's create.
 * BeforeFrame turns each new time into Δt, and ProcessFrame checks its pointers and hands the
 * frame to draw, catching any exception. QuadsProcessor builds its quads on one shared mapping and
 * rewrites their vertex and texel arrays in place.
 */
#include "effects/BuiltInProcessors.h"

#include <cstdlib>

#include "effects/ProcessorTools.h"
#include "foundation/Platform.h"
#include "gpu/Mapping.h"
#include "gpu/Mesh.h"
#include "gpu/services/GPUServices.h"

namespace fx {

// A uniform value in [0, 1): dividing by RAND_MAX + 1 keeps 1 itself out of reach.
double Random() {
    return (double)rand() / ((double)RAND_MAX + 1.0);
}

std::unique_ptr<GPUSurface> NewSurface(GPU::Renderer& renderer, bool colors) {
    // One texel array of two coordinates, matching the single sampler passed to GPUSurface.
    std::vector<GPU::TexelCoordType> texels{2};
    return std::make_unique<GPUSurface>(
        renderer, 1, GPU::MeshArraysConfiguration(colors, false, texels), GPU::Vector2DF(1, 1));
}

std::unique_ptr<GPU::RenderTarget2D> NewTarget(GPU::Renderer& renderer, const char* name) {
    // Sized by the engine preferences for this renderer, not by the source picture.
    GPU::Vector2DI size =
        GPUEnginePreferencesService::Instance()->GetBestRenderTargetSize(renderer);
    return std::unique_ptr<GPU::RenderTarget2D>(
        GPU::RenderTarget2D::Create(renderer, size, GPU::kColorFormatRGBA, name));
}

void SetSurfaceCorners(GPUSurface& surface, const GPU::Vector2DF& topLeft,
                       const GPU::Vector2DF& bottomLeft, const GPU::Vector2DF& topRight,
                       const GPU::Vector2DF& bottomRight) {
    GPU::Mesh* mesh = surface.GetMesh();
    if (!mesh || mesh->IsInvalid()) {
        return;
    }
    // A missing or invalid mesh leaves the surface unchanged; otherwise positions are three floats
    // per vertex, written in this corner order with z 0, then uploaded.
    const GPU::Vector2DF* corners[4] = {&topLeft, &bottomLeft, &topRight, &bottomRight};
    float* p = mesh->GetPositions();
    for (int v = 0; v < 4; ++v) {
        p[3 * v] = corners[v]->x;
        p[3 * v + 1] = corners[v]->y;
        p[3 * v + 2] = 0;
    }
    mesh->UpdateVertexBuffer();
}

int Show(GPU::Renderer& renderer, GPU::GraphicalObject& shape, GPU::Texture& texture,
         const GPU::Blending& blending) {
    shape.GetMapping()->SetSamplerTexture(0, texture);
    renderer.SetBlending(blending);
    return shape.Display();
}

} // namespace fx

bool BuiltInProcessor::Start(GPU::Renderer& /*renderer*/, double& time) {
    time_ = time;
    dt_ = 0.0;
    firstFrame_ = true;
    return create();
}

void BuiltInProcessor::BeforeFrame(double& time) {
    // E.g. 10.00 s then 10.04 s gives Δt = 0.04; the first frame after Start gives the time since
    // Start.
    dt_ = time - time_;
    time_ = time;
}

bool BuiltInProcessor::ProcessFrame(GPU::Renderer& renderer, GPU::RenderTarget2D* target,
                                    GPU::Texture2D* source, int count, float* parameters) {
    if (!source || !target) {
        return false;
    }
    try {
        return draw(*target, *source, count, parameters);
    } catch (...) {
        Trace::UserLog("Exception trapped doing %s", word_);
        // Ending a scene left open by the throw keeps it from running into the caller's drawing.
        if (renderer.IsInScene()) {
            renderer.EndScene();
        }
        return true;
    }
}

// ---- quads sharing one mapping ----

bool QuadsProcessor::createQuads(int count, bool colors, bool previousAlpha) {
    // Calling createQuads again first drops the old quads and mapping, so the counts never add up.
    releaseQuads();
    mapping_.reset(GPU::Mapping::Create(renderer_, 1));
    // With previousAlpha the sampler's alpha is replaced by the previous stage's alpha instead of
    // the texture's.
    if (previousAlpha) {
        mapping_->SetAlphaCombination(
            0, GPU::SamplerAlphaCombination(GPU::kAlphaReplace, GPU::kAlphaArgPreviousAlpha));
    }
    std::vector<GPU::TexelCoordType> texels{2};
    GPU::MeshArraysConfiguration config(colors, false, texels);
    quads_.reserve((size_t)count);
    for (int i = 0; i < count; ++i) {
        // Every quad is built on the shared mapping, which is why releaseQuads clears quads_
        // before resetting mapping_.
        quads_.emplace_back(new GPU::Quad(renderer_, *mapping_, config, GPU::Vector2DI(1, 1),
                                          GPU::Vector2DF(2, 2)));
    }
    return true;
}

void QuadsProcessor::releaseQuads() {
    quads_.clear(); // before the mapping they use
    mapping_.reset();
}

void QuadsProcessor::setCorners(GPU::Quad& quad, const GPU::Vector2DF (&corners)[4]) {
    GPU::Mesh* mesh = quad.GetMesh();
    if (!mesh || mesh->IsInvalid()) {
        return;
    }
    float* p = mesh->GetPositions();
    for (int v = 0; v < 4; ++v) {
        p[3 * v] = corners[v].x;
        p[3 * v + 1] = corners[v].y;
        p[3 * v + 2] = 0;
    }
    mesh->UpdateVertexBuffer();
}

void QuadsProcessor::setTexels(GPU::Quad& quad, const GPU::Vector2DF (&texels)[4]) {
    GPU::Mesh* mesh = quad.GetMesh();
    // Also skipped when the mesh has no texel array 0; texels are two floats per vertex.
    if (!mesh || mesh->IsInvalid() || !mesh->GetTexels(0)) {
        return;
    }
    float* t = mesh->GetTexels(0);
    for (int v = 0; v < 4; ++v) {
        t[2 * v] = texels[v].x;
        t[2 * v + 1] = texels[v].y;
    }
    mesh->UpdateTexelsBuffer(0);
}

void QuadsProcessor::setRectangle(GPU::Quad& quad, float x0, float y0, float x1, float y1) {
    // E.g. (-1, -1, 1, 1) puts texel (0, 0) at (-1, 1) and texel (1, 1) at (1, -1): the picture's
    // first texel row sits at y1.
    const GPU::Vector2DF corners[4] = {{x0, y1}, {x1, y1}, {x0, y0}, {x1, y0}};
    setCorners(quad, corners);
    const GPU::Vector2DF texels[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    setTexels(quad, texels);
}
