// The displayer: draws the engine's final pictures onto the output and the
// two deck previews of the main window, once per frame, from the engine
// thread.
//
// The windows belong to the window thread and the engine thread never calls
// the toolkit: the window thread records the three windows' geometry (their
// X window and drawable rectangle) in the displayer service whenever it
// hands the windows over or they are resized, and the engine thread reads
// that record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/Singleton.h"
#include "gpu/GPUObject.h"
#include "gpu/GPUTypes.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"

class wxWindow;
class GPUSurface;

namespace GPU {
class Renderer;
class Texture2D;
} // namespace GPU

// Where one of the three windows is, as the window thread last saw it.
struct DisplayerWindowGeometry {
    bool valid = false;                // the window had a native window
    LinuxDisplayProperties properties; // its X window and client rectangle
    int x = 0, y = 0;                  // client origin on the desktop
    int width = 0, height = 0;         // client size
};

struct DisplayerGeometry {
    DisplayerWindowGeometry preview, deckA, deckB;
    int monitorCount = 1;
};

class Displayer;

class DisplayerService : public T_Singleton<DisplayerService> {
public:
    // Window thread: the output preview ("ID_PREVIEW") and the two deck
    // previews ("ID_DECKA_PREVIEW", "ID_DECKB_PREVIEW").
    void Init(wxWindow& preview, wxWindow& deckA, wxWindow& deckB);
    // Window thread: records the windows' geometry again.
    void CaptureGeometry();
    // Any thread: the last recorded geometry.
    DisplayerGeometry GetGeometry() const;
    // For windows that are not toolkit windows (tools, tests): the geometry
    // to use, as if captured.
    void SetGeometry(const DisplayerGeometry& geometry);

    // Engine thread: a displayer for the engine's renderer and the three
    // windows; the caller owns it.
    Displayer* CreateDisplayer(GPU::Renderer& renderer);

    wxWindow* GetPreviewWindow() const { return preview_; }
    wxWindow* GetDeckAWindow() const { return deckA_; }
    wxWindow* GetDeckBWindow() const { return deckB_; }

private:
    friend class T_Singleton<DisplayerService>;
    DisplayerService() = default;

    wxWindow* preview_ = nullptr;
    wxWindow* deckA_ = nullptr;
    wxWindow* deckB_ = nullptr;
    mutable std::mutex mutex_;
    DisplayerGeometry geometry_;
};

class Displayer : public GPU::Object {
public:
    ~Displayer() override;

    // Draws the three pictures; a missing one paints its area black.
    virtual int Update(GPU::Texture2D* output, GPU::Texture2D* deckA, GPU::Texture2D* deckB) = 0;

    // Window thread, on every resize or splitter move: the next Update reads
    // the windows' geometry again.
    static void NotifyResize();
    // Frames in which the previews were drawn beside the output, since the
    // process started (benchmarks; any thread).
    static uint64_t GetPreviewFrames() { return previewFrames_; }

    // Whether Update shows a deck's picture (0: deck A, 1: deck B): the
    // engine draws a deck's effect only for the places that show it.
    virtual bool ShowsDeck(int /*deck*/) const { return true; }

    const GPU::Vector2DI& GetPreviewSize() const { return previewSize_; }
    bool IsPreviewDisabled() const { return previewDisabled_; }

protected:
    Displayer(GPU::Renderer& renderer, const DisplayerGeometry& geometry);

    // Clears the area when there is no texture; Present's result.
    static int updateDisplay(GPU::Renderer& renderer, GPUSurface& surface, GPU::Texture2D* texture);
    static GPUSurface* newSurface(GPU::Renderer& renderer);

    GPU::Renderer& renderer_;
    GPU::Vector2DI previewSize_;
    GPUSurface* surface_ = nullptr;
    bool previewDisabled_ = false;

    // A plain flag: a missed or repeated resize only delays the new geometry
    // by one frame.
    static std::atomic<bool> resize_;
    static std::atomic<uint64_t> previewFrames_;
};
