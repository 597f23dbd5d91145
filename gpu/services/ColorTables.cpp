/*
 * Builds two 32×32×32 lookup tables that convert between RGB and HSV using integer fixed-point
 * arithmetic. Each table is built once, on its first request, and kept in a function-local static
 * vector. Every component level l in 0..31 is first scaled to 0..256 as l*256/31, and results are
 * scaled back to one byte as c*255/256.
 */
#include "gpu/services/ColorTables.h"

#include <vector>

namespace {

// Fixed point with 256 = 1, products rounded down.
std::vector<uint32_t> buildHSVToRGB() {
    std::vector<uint32_t> table(32 * 32 * 32);
    for (int h = 0; h < 32; ++h) {
        for (int s = 0; s < 32; ++s) {
            for (int v = 0; v < 32; ++v) {
                const int S = s * 256 / 31;
                const int V = v * 256 / 31;
                // Six times the hue level in fixed point: the integer part is the 60-degree sector
                // and the low byte is the fraction within it. For h = 16, position = 24576/31 =
                // 792, giving sector 3 and F = 24; for h = 31, position = 1536, giving sector 6.
                const int position = 6 * h * 256 / 31;
                const int sector = position / 256;
                const int F = position & 255;
                int r, g, b;
                if (S == 0) {
                    r = g = b = V;
                } else {
                    const int p = V * (256 - S) / 256;
                    const int q = V * (256 - S * F / 256) / 256;
                    const int t = V * (256 - S * (256 - F) / 256) / 256;
                    switch (sector) {
                    case 0:
                        r = V, g = t, b = p;
                        break;
                    case 1:
                        r = q, g = V, b = p;
                        break;
                    case 2:
                        r = p, g = V, b = t;
                        break;
                    case 3:
                        r = p, g = q, b = V;
                        break;
                    case 4:
                        r = t, g = p, b = V;
                        break;
                    default: // 5, and 6 for hue level 31 (360 degrees)
                        r = V, g = p, b = q;
                        break;
                    }
                }
                // Maps 0..256 onto 0..255: 256 gives 255 and 128 gives 127.
                auto byte = [](int c) { return static_cast<uint32_t>(c * 255 / 256); };
                table[h * 1024 + s * 32 + v] = (byte(r) << 16) | (byte(g) << 8) | byte(b);
            }
        }
    }
    return table;
}

std::vector<uint32_t> buildRGBToHSV() {
    std::vector<uint32_t> table(32 * 32 * 32);
    for (int rl = 0; rl < 32; ++rl) {
        for (int gl = 0; gl < 32; ++gl) {
            for (int bl = 0; bl < 32; ++bl) {
                const int R = rl * 256 / 31, G = gl * 256 / 31, B = bl * 256 / 31;
                const int max = R > G ? (R > B ? R : B) : (G > B ? G : B);
                const int min = R < G ? (R < B ? R : B) : (G < B ? G : B);
                const int delta = max - min;
                const int V = max;
                int S = 0, H = 0;
                if (delta != 0) {
                    S = max ? delta * 256 / max : 0;
                    if (max == R) {
                        // Hue is in degrees times 256; the 512 and 1024 below are 120 and 240
                        // degrees in that scale, so pure green gives 60*512 = 30720, then 85 after
                        // dividing by 360 and 84 after byte scaling.
                        H = 60 * (G - B) * 256 / delta;
                        if (H < 0) {
                            H += 360 * 256;
                        }
                    } else if (max == G) {
                        H = 60 * ((B - R) * 256 / delta + 512);
                    } else {
                        H = 60 * ((R - G) * 256 / delta + 1024);
                    }
                    H = H / 360; // 0..360 degrees (x256) to 0..256
                }
                // The mask keeps each value inside its own byte of the packed entry.
                auto byte = [](int c) { return static_cast<uint32_t>(c * 255 / 256) & 0xFF; };
                table[rl * 1024 + gl * 32 + bl] = (byte(H) << 16) | (byte(S) << 8) | byte(V);
            }
        }
    }
    return table;
}

} // namespace

namespace ColorTables {

// Built on first use and kept for the process.
const uint32_t* RGBToHSV32() {
    // A function-local static is initialised exactly once, and concurrent first callers wait for
    // it, so the table is built on first use only.
    static const std::vector<uint32_t> table = buildRGBToHSV();
    return table.data();
}

const uint32_t* HSVToRGB32() {
    static const std::vector<uint32_t> table = buildHSVToRGB();
    return table.data();
}

} // namespace ColorTables
