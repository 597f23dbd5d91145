/*
 * Copies a texture into an offscreen target of the requested size and reads that target back into
 * CPU memory. The target and the textured quad are kept between calls, and the target is remade
 * only when the size changes.
 */
#include "engine/FrameGrabber.h"

#include "gpu/Mapping.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/ogl/RendererOGL.h"

FrameGrabber::FrameGrabber(GPU::Renderer& renderer) : renderer_(renderer) {}

FrameGrabber::~FrameGrabber() {
    delete surface_;
    delete target_;
}

bool FrameGrabber::Grab(GPU::Texture2D* texture, int width, int height,
                        std::vector<uint32_t>& pixels) {
    pixels.clear();
    // Reading back needs the OpenGL renderer, so with any other renderer every grab fails.
    auto* ogl = dynamic_cast<GPU::RendererOGL*>(&renderer_);
    if (!texture || !ogl || width <= 0 || height <= 0) {
        return false;
    }
    const GPU::Vector2DI size(width, height);
    if (!target_ || target_->GetSize() != size) {
        delete target_;
        target_ = GPU::RenderTarget2D::Create(renderer_, size, GPU::kColorFormatRGBA,
                                              "FrameGrabber target");
        // A failed creation leaves target_ null, so the next grab tries again instead of drawing
        // into a broken target.
        if (!target_ || target_->IsInvalid()) {
            delete target_;
            target_ = nullptr;
            return false;
        }
    }
    if (!surface_) {
        std::vector<GPU::TexelCoordType> texels{2};
        surface_ = new GPUSurface(renderer_, 1, GPU::MeshArraysConfiguration(false, false, texels),
                                  GPU::Vector2DF(1, 1));
    }
    if (renderer_.BeginScene(*target_) != 0) {
        return false;
    }
    // Copied as it is: whatever blending the last element left on.
    renderer_.SetRenderState(GPU::kRenderStateBlending, false);
    renderer_.ClearColorBuffer(GPU::Color(0, 0, 0, 1));
    surface_->SetTexture(0, *texture);
    const int drawn = surface_->Display();
    // The scene is closed before the draw result is checked, so a failed draw never leaves it
    // open.
    renderer_.EndScene();
    if (drawn != 0) {
        return false;
    }
    // The product is taken in size_t, not int; for example, 640 x 360 gives 230400 words.
    pixels.resize((size_t)width * height);
    if (ogl->ReadTargetPixels(*target_, GPU::Vector2DI(0, 0), size, pixels.data()) != 0) {
        pixels.clear();
        return false;
    }
    return true;
}
