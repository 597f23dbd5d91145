// The displayer on OpenGL: one context per window, each sharing the
// engine's objects, so the engine's final textures are drawn as they are.
#pragma once

#include "display/Displayer.h"

namespace GPU {
class RendererOGL;
}

class DisplayerOGL : public Displayer {
public:
    DisplayerOGL(GPU::Renderer& renderer, const DisplayerGeometry& geometry);
    ~DisplayerOGL() override;

    int Update(GPU::Texture2D* output, GPU::Texture2D* deckA, GPU::Texture2D* deckB) override;

    bool IsOutputSeparate() const { return separateOutput_; }
    bool ArePreviewsEnabled() const { return previewsEnabled_; }
    bool ShowsDeck(int deck) const override {
        return previewsEnabled_ && (deck == 0 ? deckARenderer_ : deckBRenderer_) != nullptr;
    }
    // The secondary renderers; null when not created.
    GPU::Renderer* GetPreviewRenderer() const { return previewRenderer_; }
    GPU::Renderer* GetDeckARenderer() const { return deckARenderer_; }
    GPU::Renderer* GetDeckBRenderer() const { return deckBRenderer_; }

private:
    GPU::Renderer* createRenderer(LinuxDisplayProperties& properties, GPUSurface*& surface);
    void readGeometry(const DisplayerGeometry& geometry);
    void destroyContexts();

    bool separateOutput_ = false;
    bool previewsEnabled_ = true;
    // Display properties of the three windows (renderers keep pointers to
    // them, so they are updated in place on a resize).
    LinuxDisplayProperties previewProperties_;
    LinuxDisplayProperties deckAProperties_;
    LinuxDisplayProperties deckBProperties_;
    GPU::Renderer* previewRenderer_ = nullptr;
    GPU::Renderer* deckARenderer_ = nullptr;
    GPU::Renderer* deckBRenderer_ = nullptr;
    GPUSurface* previewSurface_ = nullptr;
    GPUSurface* deckASurface_ = nullptr;
    GPUSurface* deckBSurface_ = nullptr;
    // What the engine's renderer was drawing into before a resize moved it
    // to the preview properties above; given back on destruction.
    const GPU::DisplayProperties* engineProperties_ = nullptr;
    bool engineResized_ = false;
    DisplayerGeometry last_;
};
