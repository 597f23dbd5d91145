/*
 * Keeps the window thread's last picture of the three windows and draws single textures for the
 * displayers that read it. Init stores the windows and records their geometry, and CaptureGeometry
 * records it again. The engine thread only copies the record through GetGeometry, and a mutex
 * guards the record. A Displayer takes one such copy when it is made. NotifyResize records the
 * geometry again and raises the shared flag that tells the next Update to read it. updateDisplay
 * draws one texture, or black, into any renderer.
 */
#include "display/Displayer.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/window.h>

#include "display/DisplayerOGL.h"
#include "display/Monitor.h"
#include "display/linux/LinuxMonitorService.h"
#include "gpu/Renderer.h"
#include "gpu/Shapes.h"
#include "gpu/Texture.h"
#include "gpu/services/GPUServices.h"

// ---- service ----

namespace {

// A null window gives the default record: not valid, all zeros. Position and size are filled even
// when the window has no display properties, but valid is set only when it has them. A scale below
// 1 counts as 1, so an 800x600 client at 1.5 is recorded as 1200x900.
DisplayerWindowGeometry Capture(wxWindow* window) {
    DisplayerWindowGeometry g;
    if (!window) {
        return g;
    }
    std::unique_ptr<LinuxDisplayProperties> p(LinuxMonitorService::DisplayPropertiesOf(*window));
    // In device pixels, as GL draws them: on a scaled display the toolkit's
    // logical ones are fewer.
    const double scale = std::max(1.0, window->GetContentScaleFactor());
    wxSize size = window->GetClientSize() * scale;
    wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    g.x = wxRound(origin.x * scale);
    g.y = wxRound(origin.y * scale);
    g.width = size.x;
    g.height = size.y;
    if (p) {
        g.valid = true;
        g.properties = *p;
    }
    return g;
}

} // namespace

void DisplayerService::Init(wxWindow& preview, wxWindow& deckA, wxWindow& deckB) {
    preview_ = &preview;
    deckA_ = &deckA;
    deckB_ = &deckB;
    CaptureGeometry();
}

void DisplayerService::CaptureGeometry() {
    DisplayerGeometry g;
    g.preview = Capture(preview_);
    g.deckA = Capture(deckA_);
    g.deckB = Capture(deckB_);
    MonitorService* monitors = MonitorService::Get();
    // Without an installed monitor service, the count comes from the toolkit's own list of
    // displays.
    g.monitorCount = monitors ? monitors->GetCount() : (int)wxDisplay::GetCount();
    // The three captures call the toolkit outside the lock, so the lock is held only for the copy
    // and readers never wait on the toolkit.
    std::lock_guard<std::mutex> lock(mutex_);
    geometry_ = g;
}

DisplayerGeometry DisplayerService::GetGeometry() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return geometry_;
}

void DisplayerService::SetGeometry(const DisplayerGeometry& geometry) {
    std::lock_guard<std::mutex> lock(mutex_);
    geometry_ = geometry;
}

Displayer* DisplayerService::CreateDisplayer(GPU::Renderer& renderer) {
    return new DisplayerOGL(renderer, GetGeometry());
}

// ---- displayer ----

std::atomic<bool> Displayer::resize_{false};
std::atomic<uint64_t> Displayer::previewFrames_{0};

Displayer::Displayer(GPU::Renderer& renderer, const DisplayerGeometry& geometry)
    : GPU::Object("Displayer"), renderer_(renderer) {
    const GPU::DisplayProperties* display = renderer.GetDisplayProperties();
    GPU::Vector2DI previewWindow(geometry.preview.width, geometry.preview.height);
    // Full screen takes the preview size from the preferences, and an answer of 1x1 means the
    // preview is off. In a window, the preview window's own size is used.
    if (display && display->fullScreen) {
        previewSize_ = GPUEnginePreferencesService::Instance()->GetBestPreviewSize(previewWindow);
        previewDisabled_ = previewSize_ == GPU::Vector2DI(1, 1);
    } else {
        previewSize_ = previewWindow;
    }
    surface_ = newSurface(renderer);
}

Displayer::~Displayer() {
    delete surface_;
}

void Displayer::NotifyResize() {
    if (DisplayerService::Exists()) {
        DisplayerService::Instance()->CaptureGeometry();
    }
    // The flag is raised after the record is updated. Raised first, the engine could read the old
    // geometry and clear the flag before the new record arrives.
    resize_ = true;
}

GPUSurface* Displayer::newSurface(GPU::Renderer& renderer) {
    std::vector<GPU::TexelCoordType> texels{2};
    return new GPUSurface(renderer, 1, GPU::MeshArraysConfiguration(false, false, texels),
                          GPU::Vector2DF(1, 1));
}

int Displayer::updateDisplay(GPU::Renderer& renderer, GPUSurface& surface,
                             GPU::Texture2D* texture) {
    // When BeginScene fails, its result is returned at once, with neither EndScene nor Present
    // called.
    int result = renderer.BeginScene();
    if (result != 0) {
        return result;
    }
    renderer.SetViewport(GPU::Vector2DI(0, 0), renderer.GetSize());
    if (texture) {
        surface.SetTexture(0, *texture);
        surface.Display();
    } else {
        renderer.ClearColorBuffer(GPU::Color(0, 0, 0, 1));
    }
    renderer.EndScene();
    return renderer.Present();
}
