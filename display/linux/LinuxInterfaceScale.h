#pragma once

#include "display/InterfaceScale.h"

// Chooses the console's scale from the X display before the toolkit starts
// and sets GDK_SCALE / GDK_DPI_SCALE for it. A scale the desktop already set
// (either variable present) is left as it is.
InterfaceScale ApplyInterfaceScale(const char* display);

// The Xft.dpi value in an X resource string; 0 when absent or not a number.
double ParseXftDpi(const char* resources);
