// Displays: what the platform reports about each one, its resolutions, and
// full-screen output on it.
#pragma once

#include <string>
#include <vector>

#include "foundation/Containers.h"
#include "foundation/Singleton.h"

class wxWindow;

namespace GPU {
class DisplayProperties;
}

struct MonitorResolution {
    int width = 0;
    int height = 0;
    std::string GetString() const; // "1024x768"
    bool operator==(const MonitorResolution& o) const {
        return width == o.width && height == o.height;
    }
};

// A display mode as the platform lists it.
struct DisplayMode {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    bool safeForHardware = true;
    double refreshRate = 0.0;
};

// Modes of at least 32 bits that are safe for the hardware, in the
// platform's order, consecutive duplicates once.
std::vector<MonitorResolution> BuildResolutionList(const std::vector<DisplayMode>& modes);

struct MonitorInfo {
    int mask = 0;
    int index = 0;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    int refreshRate = 0;
    bool main = false;
};

struct FullscreenProperties {
    int reserved = 0;
    int width = 0;
    int height = 0;
    bool exclusive = false;
};

// The name of the full-screen output's window: the console treats the keys
// that reach it as its own.
constexpr const char* kOutputWindowName = "LumivoOutput";

class Monitor {
public:
    explicit Monitor(const MonitorInfo& info) : info_(info) {}
    virtual ~Monitor() = default;
    virtual bool StartFullscreenDisplay(FullscreenProperties* properties) = 0;
    virtual bool StopFullscreenDisplay() = 0;

    const MonitorInfo& GetInfo() const { return info_; }
    const char* GetName() const { return info_.name.c_str(); }
    const std::vector<MonitorResolution>& GetResolutions() const { return resolutions_; }
    // Where the output goes on this display; full screen while captured.
    GPU::DisplayProperties* GetDisplayProperties() const { return displayProperties_; }

protected:
    MonitorInfo info_;
    std::vector<MonitorResolution> resolutions_;
    GPU::DisplayProperties* displayProperties_ = nullptr; // owned by the subclass
};

class MonitorService : public T_Installable<MonitorService>, public T_SimpleList<Monitor> {
public:
    MonitorService() : T_SimpleList<Monitor>(true) {}
    ~MonitorService() override = default;
    virtual bool Initialize() = 0;
    // Forgets the monitors and reads them again.
    virtual bool Update() = 0;
    // Display properties for drawing into the window's client area (the
    // caller owns them); null when the window has no native window yet.
    virtual GPU::DisplayProperties* CreateFromWx(wxWindow& window) = 0;

    // The monitor with exactly this name, else the first one (null when
    // there is none): a name kept in the preferences may no longer exist.
    Monitor* GetByName(const char* name);

    // Whether the displays were switched on or off, moved or resized since
    // the last call (window thread, never waits). The list itself is not
    // read again: a full-screen output keeps its window.
    virtual bool DisplaysChanged() { return false; }
    // Whether a display still shows this monitor's place on the desktop.
    virtual bool IsShowing(const Monitor&) { return true; }
};
