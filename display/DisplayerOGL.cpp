/*
 * Draws the engine's output and the deck previews into their own windows, each through a secondary
 * renderer and surface made from the recorded geometry. The constructor checks whether the engine
 * already draws into the preview window. If it does, no preview renderer is made, and on a resize
 * the engine's own renderer is moved onto the preview properties. Update applies any pending
 * resize, then draws the output, the preview and both decks in that order. Every entry point holds
 * a CurrentContextKeeper, so the engine's context is current again when it returns.
 */
#include "display/DisplayerOGL.h"

#include "foundation/Platform.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/ogl/RendererOGL.h"
#include "gpu/ogl/linux/GLContextLinux.h"

namespace {

// The context current on entry is current again on every way out: the
// engine goes on drawing in its own after the windows are served.
class CurrentContextKeeper {
public:
    // Whatever context is current on entry is remembered. It is made current again only when it is
    // not current on exit, and nothing is done when there was none.
    CurrentContextKeeper() : previous_(GPU::GLContext::GetCurrent()) {}
    ~CurrentContextKeeper() {
        if (previous_ && !previous_->IsCurrent()) {
            previous_->MakeCurrent();
        }
    }

private:
    GPU::GLContext* previous_;
};

} // namespace

DisplayerOGL::DisplayerOGL(GPU::Renderer& renderer, const DisplayerGeometry& geometry)
    : Displayer(renderer, geometry) {
    CurrentContextKeeper keeper;
    readGeometry(geometry);
    engineProperties_ = renderer.GetDisplayProperties();
    // The cast is null for properties that are not Linux ones, and then the output counts as
    // separate.
    auto* engine = dynamic_cast<const LinuxDisplayProperties*>(engineProperties_);
    // When the engine already draws into the preview's window (the preview
    // area of the main window), the output needs nothing more.
    separateOutput_ = !(engine && engine->xwindow != 0 && geometry.preview.valid &&
                        engine->xwindow == geometry.preview.properties.xwindow);
    // previewsEnabled_ starts true, so when the engine draws into the preview window, the decks
    // are served whatever the monitor count.
    if (separateOutput_) {
        // With one monitor the full-screen window covers it: no previews.
        previewsEnabled_ = geometry.monitorCount > 1;
        if (previewsEnabled_ && geometry.preview.valid) {
            previewRenderer_ = createRenderer(previewProperties_, previewSurface_);
        }
    }
    if (previewsEnabled_) {
        if (geometry.deckA.valid) {
            deckARenderer_ = createRenderer(deckAProperties_, deckASurface_);
        }
        if (geometry.deckB.valid) {
            deckBRenderer_ = createRenderer(deckBProperties_, deckBSurface_);
        }
    }
}

DisplayerOGL::~DisplayerOGL() {
    CurrentContextKeeper keeper;
    destroyContexts();
}

void DisplayerOGL::readGeometry(const DisplayerGeometry& geometry) {
    // In place: the renderers keep pointers to these.
    previewProperties_ = geometry.preview.properties;
    deckAProperties_ = geometry.deckA.properties;
    deckBProperties_ = geometry.deckB.properties;
    last_ = geometry;
}

GPU::Renderer* DisplayerOGL::createRenderer(LinuxDisplayProperties& properties,
                                            GPUSurface*& surface) {
    GPU::Service* service = GPU::Service::Get();
    // Nothing is made without a GPU service, an X window or a positive size. In that case the
    // surface is left untouched, null from construction.
    if (!service || properties.xwindow == 0 || properties.width <= 0 || properties.height <= 0) {
        return nullptr;
    }
    GPU::RendererParameters params;
    params.doubleBuffered = false;
    GPU::Renderer* r = service->CreateRenderer(
        properties, GPU::Vector2DI(properties.width, properties.height), params, renderer_);
    if (!r) {
        // The area is simply not drawn; the output is still served.
        Trace::Dump("Displayer: no renderer for a preview window");
        return nullptr;
    }
    surface = newSurface(*r);
    return r;
}

void DisplayerOGL::destroyContexts() {
    // The surfaces are deleted before the renderers they were made for.
    delete previewSurface_;
    delete deckASurface_;
    delete deckBSurface_;
    previewSurface_ = deckASurface_ = deckBSurface_ = nullptr;
    delete previewRenderer_;
    delete deckARenderer_;
    delete deckBRenderer_;
    previewRenderer_ = deckARenderer_ = deckBRenderer_ = nullptr;
    if (engineResized_ && engineProperties_) {
        // Hand the engine's renderer back its own properties: ours die here.
        static_cast<GPU::RendererOGL&>(renderer_).Resize(
            const_cast<GPU::DisplayProperties&>(*engineProperties_));
        engineResized_ = false;
    }
}

int DisplayerOGL::Update(GPU::Texture2D* output, GPU::Texture2D* deckA, GPU::Texture2D* deckB) {
    CurrentContextKeeper keeper;
    // The properties are refreshed in place, where the renderers hold pointers, and then each
    // renderer is resized. With previews off, the flag stays raised.
    if (resize_ && previewsEnabled_) {
        readGeometry(DisplayerService::Instance()->GetGeometry());
        if (separateOutput_) {
            if (previewRenderer_) {
                static_cast<GPU::RendererOGL*>(previewRenderer_)->Resize(previewProperties_);
            }
        } else if (last_.preview.valid) {
            // engineResized_ tells destroyContexts to give the engine's renderer back its own
            // properties.
            static_cast<GPU::RendererOGL&>(renderer_).Resize(previewProperties_);
            engineResized_ = true;
        }
        if (deckARenderer_) {
            static_cast<GPU::RendererOGL*>(deckARenderer_)->Resize(deckAProperties_);
        }
        if (deckBRenderer_) {
            static_cast<GPU::RendererOGL*>(deckBRenderer_)->Resize(deckBProperties_);
        }
        resize_ = false;
    }
    int result = updateDisplay(renderer_, *surface_, output);
    if (separateOutput_ && previewsEnabled_ && previewRenderer_) {
        result = updateDisplay(*previewRenderer_, *previewSurface_, output);
        if (result != 0) {
            return result;
        }
    }
    if (previewsEnabled_) {
        if (deckARenderer_) {
            result = updateDisplay(*deckARenderer_, *deckASurface_, deckA);
            if (result != 0) {
                return result;
            }
        }
        if (deckBRenderer_) {
            result = updateDisplay(*deckBRenderer_, *deckBSurface_, deckB);
        }
        // A frame counts only when the last deck drawn returned 0 and at least one deck renderer
        // exists. With a good deck A and no deck B renderer, result stays 0 from deck A and the
        // frame is counted.
        if (result == 0 && (deckARenderer_ || deckBRenderer_)) {
            ++previewFrames_;
        }
    }
    return result;
}
