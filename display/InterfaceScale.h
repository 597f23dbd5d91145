#pragma once

#include <string>

// How much larger the console is drawn on a dense display. GTK scales
// windows by whole numbers only (GDK_SCALE); the rest of a fractional factor
// goes to the text (GDK_DPI_SCALE), so a 1.5 display gets controls at 2 and
// text at 0.75 of that.
struct InterfaceScaleInputs {
    // The monitor the console opens on, in device pixels and millimetres
    // (0 when the server does not know).
    int width = 0, height = 0;
    int widthMm = 0, heightMm = 0;
    // The Xft.dpi resource the desktop set; 0 when absent.
    double xftDpi = 0;
    // LUMIVO_SCALE: a factor the user asked for ("2", "1.5"), or "auto"/"".
    std::string requested;
};

struct InterfaceScale {
    double factor = 1.0; // the whole scale, text included
    int window = 1;      // GDK_SCALE
    double text = 1.0;   // GDK_DPI_SCALE
    std::string reason;  // for the log: where the factor came from
};

// The factor from the request, else Xft.dpi, else the monitor's physical
// size, in quarter steps between 1 and 3, never so large that the console's
// first size (1020x750) would not fit on the monitor.
InterfaceScale ChooseInterfaceScale(const InterfaceScaleInputs& in);
