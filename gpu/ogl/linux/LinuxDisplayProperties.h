// Where a renderer draws on Linux: an X window (GLX), or no window at all
// (EGL surfaceless, for the engine's off-screen work, tests and tools).
#pragma once

#include "gpu/GPUTypes.h"

struct _XDisplay;

class LinuxDisplayProperties : public GPU::DisplayProperties {
public:
    LinuxDisplayProperties() = default;
    // An off-screen display of the given size.
    LinuxDisplayProperties(int w, int h) : GPU::DisplayProperties(w, h) {
        bottom = (short)h;
        right = (short)w;
    }
    // A window of the engine thread's X connection; null uses the
    // connection the OpenGL service opens for the process.
    LinuxDisplayProperties(_XDisplay* display, unsigned long window, int w, int h)
        : LinuxDisplayProperties(w, h) {
        xdisplay = display;
        xwindow = window;
    }

    _XDisplay* xdisplay = nullptr;
    unsigned long xwindow = 0; // 0: off-screen
    // The drawable rectangle inside the window, in window pixels from the
    // top-left corner.
    short top = 0;
    short left = 0;
    short bottom = 0;
    short right = 0;
};
