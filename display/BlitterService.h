// Copies of bitmaps into other bitmaps, toolkit images and windows, for the
// user interface and the mask transitions.
#pragma once

#include "foundation/Singleton.h"

class VelBitmap;
class wxImage;
class wxWindow;

class BlitterService : public T_Installable<BlitterService> {
public:
    virtual ~BlitterService() = default;
    // Same width and height only; converts between the 24-bit, 32-bit and
    // YUV 4:2:2 layouts.
    virtual void Blit(VelBitmap& from, VelBitmap& to) = 0;
    // Scaled into the window's client area (24 and 32-bit bitmaps).
    virtual void Blit(VelBitmap& from, wxWindow& to) = 0;
    // Scaled to the image's size (24 and 32-bit bitmaps).
    virtual void Blit(VelBitmap& from, wxImage& to) = 0;
};
