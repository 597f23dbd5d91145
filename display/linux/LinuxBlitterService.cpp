/*
 * Copies and converts VelBitmap pixels into another VelBitmap, a wxImage or a window on Linux.
 * Helpers read any known source layout into an RGB triple and write it as 32- or 24-bit pixels,
 * while same-type copies move bytes directly. Toolkit targets go through a full-size wxImage that
 * is then rescaled to the target's size.
 */
#include "display/linux/LinuxBlitterService.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/window.h>

#include "sources/VelBitmap.h"

namespace {

// 24-bit pixels use the 32-bit layout without alpha: bytes B, G, R on a
// little-endian host.
struct RGB {
    uint8_t r, g, b;
};

// Clamps to 0..255, then the cast rounds toward zero: 399.8 gives 255, -12 gives 0, 127.9 gives
// 127.
uint8_t clampByte(double v) {
    return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
}

// Neutral chroma gives grey: Y 128, Cb 128, Cr 128 gives 128, 128, 128.
RGB fromYUV(int y, int cb, int cr) {
    return RGB{clampByte(y + 1.14 * (cr - 128)),
               clampByte(y - 0.395 * (cb - 128) - 0.581 * (cr - 128)),
               clampByte(y + 2.032 * (cb - 128))};
}

RGB read32(const uint8_t* p) {
    uint32_t word;
    memcpy(&word, p, 4);
    return RGB{static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
               static_cast<uint8_t>(word)};
}

RGB read24(const uint8_t* p) {
    return RGB{p[2], p[1], p[0]};
}

void write32(uint8_t* p, RGB c) {
    // Alpha is always set to 255 in the top byte.
    uint32_t word = 0xFF000000u | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
    memcpy(p, &word, 4);
}

void write24(uint8_t* p, RGB c) {
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
}

// Reads the pixel at x of a row in any layout the converter knows.
bool readPixel(const VelBitmap& b, const uint8_t* row, int x, RGB& out) {
    switch (b.GetType()) {
    case kVelBitmap32:
        out = read32(row + 4 * x);
        return true;
    case kVelBitmap24:
        out = read24(row + 3 * x);
        return true;
    case kVelBitmap16Alt: {
        // Cb, Y0, Cr, Y1 for each pair of pixels.
        const uint8_t* group = row + 4 * (x / 2);
        // Odd x takes the second luma: x 5 reads the group at byte 8, Y from byte 11, Cb from byte
        // 8, Cr from byte 10.
        out = fromYUV(group[(x % 2) ? 3 : 1], group[0], group[2]);
        return true;
    }
    default:
        return false;
    }
}

void copySameType(VelBitmap& from, VelBitmap& to) {
    const int h = from.GetHeight();
    if (from.GetRowBytes() == to.GetRowBytes()) {
        // Equal strides let the whole image go in one copy, padding included.
        memcpy(to.GetDataPtr(), from.GetDataPtr(), static_cast<size_t>(from.GetRowBytes()) * h);
        return;
    }
    const int w = from.GetWidth();
    const int sp = from.GetPixelSize();
    const int dp = to.GetPixelSize();
    const int n = std::min(sp, dp);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = from.GetDataPtr() + static_cast<size_t>(y) * from.GetRowBytes();
        uint8_t* d = to.GetDataPtr() + static_cast<size_t>(y) * to.GetRowBytes();
        for (int x = 0; x < w; ++x, s += sp, d += dp) {
            // A larger source pixel loses its leading bytes; a smaller one
            // gets 255 in the destination's leading bytes.
            memset(d, 255, static_cast<size_t>(dp - n));
            memcpy(d + (dp - n), s + (sp - n), static_cast<size_t>(n));
        }
    }
}

// A toolkit image of the bitmap at its own size; false for other layouts.
bool toImage(const VelBitmap& b, wxImage& image) {
    // The 16-bit YUV layout is refused here even though readPixel knows it.
    if ((b.GetType() != kVelBitmap32 && b.GetType() != kVelBitmap24) || !b.GetDataPtr() ||
        b.GetWidth() <= 0 || b.GetHeight() <= 0) {
        return false;
    }
    // Without alpha the image holds three bytes per pixel, written in R, G, B order.
    image.Create(b.GetWidth(), b.GetHeight(), false);
    unsigned char* rgb = image.GetData();
    for (int y = 0; y < b.GetHeight(); ++y) {
        const uint8_t* row = b.GetDataPtr() + static_cast<size_t>(y) * b.GetRowBytes();
        for (int x = 0; x < b.GetWidth(); ++x, rgb += 3) {
            RGB c;
            readPixel(b, row, x, c);
            rgb[0] = c.r;
            rgb[1] = c.g;
            rgb[2] = c.b;
        }
    }
    return true;
}

} // namespace

void LinuxBlitterService::Blit(VelBitmap& from, VelBitmap& to) {
    // Sizes must match exactly and both buffers must exist; otherwise the destination is left
    // untouched.
    if (from.GetWidth() != to.GetWidth() || from.GetHeight() != to.GetHeight() ||
        !from.GetDataPtr() || !to.GetDataPtr()) {
        return;
    }
    if (from.GetType() == to.GetType()) {
        copySameType(from, to);
        return;
    }
    // Only 32- and 24-bit destinations take converted pixels.
    const bool to32 = to.GetType() == kVelBitmap32;
    if (!to32 && to.GetType() != kVelBitmap24) {
        return;
    }
    RGB probe;
    // Probing the first pixel rejects an unreadable source layout before any destination byte is
    // written, so the per-pixel reads below can ignore their result.
    if (!readPixel(from, from.GetDataPtr(), 0, probe)) {
        return;
    }
    for (int y = 0; y < from.GetHeight(); ++y) {
        const uint8_t* s = from.GetDataPtr() + static_cast<size_t>(y) * from.GetRowBytes();
        uint8_t* d = to.GetDataPtr() + static_cast<size_t>(y) * to.GetRowBytes();
        for (int x = 0; x < from.GetWidth(); ++x) {
            RGB c;
            readPixel(from, s, x, c);
            if (to32) {
                write32(d + 4 * x, c);
            } else {
                write24(d + 3 * x, c);
            }
        }
    }
}

void LinuxBlitterService::Blit(VelBitmap& from, wxImage& to) {
    if (!to.IsOk()) {
        return;
    }
    wxImage image;
    if (!toImage(from, image)) {
        return;
    }
    // Scaled only when the sizes differ; the target keeps its own size.
    if (image.GetWidth() != to.GetWidth() || image.GetHeight() != to.GetHeight()) {
        image.Rescale(to.GetWidth(), to.GetHeight(), wxIMAGE_QUALITY_NORMAL);
    }
    // Overwrites the target's RGB plane in full; any alpha plane of the target is not touched.
    memcpy(to.GetData(), image.GetData(), static_cast<size_t>(to.GetWidth()) * to.GetHeight() * 3);
}

void LinuxBlitterService::Blit(VelBitmap& from, wxWindow& to) {
    wxSize size = to.GetClientSize();
    wxImage image;
    // An empty client area or an unsupported source draws nothing.
    if (size.x <= 0 || size.y <= 0 || !toImage(from, image)) {
        return;
    }
    image.Rescale(size.x, size.y, wxIMAGE_QUALITY_NORMAL);
    wxClientDC dc(&to);
    // Drawn at once through a client DC, outside any paint event, filling the client area from its
    // corner.
    dc.DrawBitmap(wxBitmap(image), 0, 0, false);
}
