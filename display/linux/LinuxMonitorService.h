// Displays on Linux: the list and geometry from wxDisplay, modes and
// resolution switches through XRandR, names from a temporary GLX context.
#pragma once

#include <string>
#include <vector>

#include <wx/gdicmn.h>

#include "display/Monitor.h"

class wxFrame;
class LinuxDisplayProperties;

class LinuxMonitor : public Monitor {
public:
    LinuxMonitor(const MonitorInfo& info, const std::vector<DisplayMode>& modes);
    ~LinuxMonitor() override;
    bool StartFullscreenDisplay(FullscreenProperties* properties) override;
    bool StopFullscreenDisplay() override;

    bool IsFullscreen() const { return window_ != nullptr; }
    // The borderless window covering the display while in full screen.
    wxFrame* GetFullscreenWindow() const { return window_; }
    bool ResolutionChanged() const { return resolutionChanged_; }

private:
    bool switchResolution(int width, int height);
    void restoreResolution();

    LinuxDisplayProperties* linuxProperties_ = nullptr;
    wxFrame* window_ = nullptr;
    unsigned long savedMode_ = 0; // XRandR mode to restore; 0 when not switched
    bool resolutionChanged_ = false;
};

class LinuxMonitorService : public MonitorService {
public:
    ~LinuxMonitorService() override;
    bool Initialize() override;
    bool Update() override;
    GPU::DisplayProperties* CreateFromWx(wxWindow& window) override;
    // XRandR's notifications, on a connection of the service's own.
    bool DisplaysChanged() override;
    // An output is connected and its CRTC shows the monitor's rectangle.
    bool IsShowing(const Monitor& monitor) override;
    // The same, as the Linux subclass.
    static LinuxDisplayProperties* DisplayPropertiesOf(wxWindow& window);
    // The toolkit's whole-number scale (GDK_SCALE), 1 on most displays.
    static int WindowScale();
    // A display's place and size in the toolkit's logical pixels.
    static wxRect LogicalArea(const MonitorInfo& info);

    // "index+1 renderer vendor version" from a temporary GLX context;
    // empty when no context can be made.
    static std::string ReadRendererName(int index);
    // The XRandR modes of the output showing this rectangle of the screen,
    // with the geometry it shows now; false when none matches.
    static bool ReadModes(int x, int y, int width, int height, std::vector<DisplayMode>& modes);

private:
    struct _XDisplay* watch_ = nullptr; // selected for XRandR's notifications
    bool watchTried_ = false;
};
