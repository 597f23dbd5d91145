// HAP frames as the GPU takes them: a HAP packet holds S3TC (DXT) texture
// blocks behind an optional Snappy layer, split into chunks or not. Undoing
// that layer is all the CPU does; the blocks are uploaded as a compressed
// texture. Every size and offset in a packet is checked against the packet
// and the texture, so a damaged or hostile packet is refused, never read
// past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hap {

enum class TextureFormat : int {
    kNone = 0,
    kDXT1 = 1,      // HAP: RGB
    kDXT5 = 2,      // HAP Alpha: RGBA
    kYCoCgDXT5 = 3, // HAP Q: scaled YCoCg in DXT5 blocks, turned into RGB when drawn
};

// Bytes of a texture of that format and size (whole 4x4 blocks).
size_t TextureBytes(TextureFormat format, int width, int height);

// The texture format of a stream by its codec tag ("Hap1", "Hap5",
// "HapY"); kNone for the kinds played through the ordinary decoder (HAP Q
// Alpha's two textures, alpha-only HAP).
TextureFormat FormatOfTag(uint32_t tag);

const char* FormatName(TextureFormat format);

// Unpacks one packet into `out`, which receives exactly
// TextureBytes(format, width, height) bytes of blocks. False with `why` on
// a packet that is damaged, of another texture format than `expected`, or
// too short for the picture.
bool Unpack(const uint8_t* data, size_t size, int width, int height, TextureFormat expected,
            std::vector<uint8_t>& out, std::string& why);

} // namespace hap
