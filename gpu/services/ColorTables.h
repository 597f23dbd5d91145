// The precomputed RGB/HSV conversion tables (32 levels per component) that
// the colour-conversion volumes and the generators use.
#pragma once

#include <cstdint>

namespace ColorTables {
// RGB to HSV, index r*1024 + g*32 + b; each entry 0x00HHSSVV.
const uint32_t* RGBToHSV32();
// HSV to RGB, index h*1024 + s*32 + v; each entry 0x00RRGGBB.
const uint32_t* HSVToRGB32();
} // namespace ColorTables
