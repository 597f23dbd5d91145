/*
 * Works out the interface scale on Linux before the toolkit starts. Desktop-set GDK variables win
 * outright. Otherwise the Xft.dpi resource, the chosen monitor's pixel and millimetre size and
 * LUMIVO_SCALE go to ChooseInterfaceScale, and the result is exported as GDK variables.
 */
#include "display/linux/LinuxInterfaceScale.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void readMonitor(Display* dpy, InterfaceScaleInputs& in) {
    const Window root = DefaultRootWindow(dpy);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(dpy, &eventBase, &errorBase) && XRRQueryVersion(dpy, &major, &minor) &&
        (major > 1 || minor >= 5)) {
        int count = 0;
        if (XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count)) {
            // The console opens on the primary monitor, else the first.
            const XRRMonitorInfo* chosen = count > 0 ? &monitors[0] : nullptr;
            for (int i = 0; i < count; ++i) {
                if (monitors[i].primary) {
                    chosen = &monitors[i];
                    break;
                }
            }
            if (chosen) {
                in.width = chosen->width;
                in.height = chosen->height;
                in.widthMm = chosen->mwidth;
                in.heightMm = chosen->mheight;
            }
            XRRFreeMonitors(monitors);
            if (chosen) {
                return;
            }
        }
    }
    // The core screen spans every monitor, so these sizes can cover several displays.
    const int screen = DefaultScreen(dpy);
    in.width = DisplayWidth(dpy, screen);
    in.height = DisplayHeight(dpy, screen);
    in.widthMm = DisplayWidthMM(dpy, screen);
    in.heightMm = DisplayHeightMM(dpy, screen);
}

} // namespace

double ParseXftDpi(const char* resources) {
    if (!resources) {
        return 0;
    }
    for (const char* line = resources; line && *line;) {
        const char* next = strchr(line, '\n');
        // Only a line starting exactly with the key counts; the first such line decides, and a bad
        // value there gives 0 without looking further.
        if (strncmp(line, "Xft.dpi:", 8) == 0) {
            char* end = nullptr;
            const double dpi = strtod(line + 8, &end);
            // Accepts 0 < dpi < 1000: 144 gives 144, while 0, 5000 or text gives 0.
            return end != line + 8 && dpi > 0 && dpi < 1000 ? dpi : 0;
        }
        line = next ? next + 1 : nullptr;
    }
    return 0;
}

InterfaceScale ApplyInterfaceScale(const char* displayName) {
    InterfaceScale s;
    const char* gdkScale = getenv("GDK_SCALE");
    const char* gdkDpi = getenv("GDK_DPI_SCALE");
    if ((gdkScale && *gdkScale) || (gdkDpi && *gdkDpi)) {
        // An empty or non-numeric GDK_SCALE reads as 0 and is raised to 1; GDK_SCALE 2 with
        // GDK_DPI_SCALE 0.5 gives factor 1.
        s.window = gdkScale ? std::max(1, atoi(gdkScale)) : 1;
        s.text = gdkDpi ? atof(gdkDpi) : 1.0;
        if (!(s.text > 0)) {
            s.text = 1.0;
        }
        s.factor = s.window * s.text;
        s.reason = "set by the desktop (GDK_SCALE, GDK_DPI_SCALE)";
        return s;
    }
    InterfaceScaleInputs in;
    if (const char* asked = getenv("LUMIVO_SCALE")) {
        in.requested = asked;
    }
    if (Display* dpy = XOpenDisplay(displayName)) {
        in.xftDpi = ParseXftDpi(XResourceManagerString(dpy));
        readMonitor(dpy, in);
        XCloseDisplay(dpy);
    }
    // Without a display connection only the requested scale and the defaults reach
    // ChooseInterfaceScale.
    s = ChooseInterfaceScale(in);
    if (s.window > 1) {
        setenv("GDK_SCALE", std::to_string(s.window).c_str(), 1);
    }
    if (s.text != 1.0) {
        char text[32];
        // %.4g writes 1.25 as 1.25 and 1.333333 as 1.333.
        snprintf(text, sizeof text, "%.4g", s.text);
        setenv("GDK_DPI_SCALE", text, 1);
    }
    return s;
}
