// Helpers shared by the processors of the built-in effects (internal to the
// effects library).
#pragma once

#include <memory>

#include "gpu/GPUTypes.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"

namespace fx {

constexpr double kPi = 3.14159265358979323846;
// The rounded value some members use (Irisation, Stroboscope).
constexpr double kPiShort = 3.14159;

// Parameter i, or 0 when the caller passed fewer values.
inline float Param(int count, const float* parameters, int i) {
    return (parameters && i >= 0 && i < count) ? parameters[i] : 0.0f;
}

// A uniform random number in [0, 1) from the C library generator.
double Random();

// (add, one, zero): the source replaces the destination.
inline GPU::Blending Copy() {
    return GPU::Blending(GPU::kBlendAdd, GPU::kSrcOne, GPU::kDstZero);
}
inline GPU::Blending Blend(GPU::BlendingFunction f, GPU::BlendingSrcFactor s,
                           GPU::BlendingDstFactor d) {
    return GPU::Blending(f, s, d);
}

// A GPUSurface with one sampler, scale (1, 1) and one 2D texture-coordinate
// array; with vertex colours when colors is true.
std::unique_ptr<GPUSurface> NewSurface(GPU::Renderer& renderer, bool colors);

// A private render target of the best render-target size, colour with alpha.
std::unique_ptr<GPU::RenderTarget2D> NewTarget(GPU::Renderer& renderer, const char* name);

// Writes a surface's four positions in its vertex order: top-left,
// bottom-left, top-right, bottom-right.
void SetSurfaceCorners(GPUSurface& surface, const GPU::Vector2DF& topLeft,
                       const GPU::Vector2DF& bottomLeft, const GPU::Vector2DF& topRight,
                       const GPU::Vector2DF& bottomRight);

// Draws a shape showing texture with the given blending.
int Show(GPU::Renderer& renderer, GPU::GraphicalObject& shape, GPU::Texture& texture,
         const GPU::Blending& blending);

// BeginScene(target) ... EndScene() for one block; the block is skipped when
// the scene cannot begin (an invalid private target, say).
class Scene {
public:
    Scene(GPU::Renderer& renderer, GPU::RenderTarget2D& target)
        : renderer_(renderer), open_(renderer.BeginScene(target) == 0) {}
    ~Scene() { End(); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    bool IsOpen() const { return open_; }
    void End() {
        if (open_) {
            renderer_.EndScene();
            open_ = false;
        }
    }

private:
    GPU::Renderer& renderer_;
    bool open_;
};

} // namespace fx
