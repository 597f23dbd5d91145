/*
 * Turns one HAP packet into the exact bytes of a DXT texture. Unpack sizes the output from the
 * expected format and picture size, reads the top section header with readSection and checks its
 * format nibble. By the compressor nibble it either hands the whole body to unstore or walks the
 * chunk tables in unpackChunks, which calls unstore once per chunk into consecutive parts of the
 * output. Every header length, table count and chunk range is compared with the bytes that remain
 * before it is used, and the total written must equal the texture size exactly.
 */
#include "sources/HapFrames.h"

#include <snappy-c.h>

#include <cstring>

namespace hap {

namespace {

// Second-stage compressors (a section type's top four bits, and the bytes
// of a chunk compressor table).
constexpr unsigned kStoreNone = 0xA;
constexpr unsigned kStoreSnappy = 0xB;
constexpr unsigned kStoreComplex = 0xC;

// Texture formats (a section type's bottom four bits).
constexpr unsigned kFormatDXT1 = 0xB;
constexpr unsigned kFormatDXT5 = 0xE;
constexpr unsigned kFormatYCoCg = 0xF;

// Sections inside a chunked ("complex") texture.
constexpr unsigned kDecodeInstructions = 0x01;
constexpr unsigned kCompressorTable = 0x02;
constexpr unsigned kSizeTable = 0x03;
constexpr unsigned kOffsetTable = 0x04;

// More chunks than this is no encoder's choice: refused before any table is
// walked.
constexpr size_t kMaxChunks = 1 << 16;

// Little-endian: bytes 0x10 0x02 0x00 read as 0x0210, that is 528.
uint32_t read24(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

uint32_t read32(const uint8_t* p) {
    return read24(p) | uint32_t(p[3]) << 24;
}

struct Section {
    unsigned type = 0;
    const uint8_t* body = nullptr;
    size_t length = 0;
    size_t total = 0; // header and body
};

// A section header: a 24-bit length and a type byte, or, with a length of
// 0, the type byte followed by a 32-bit length.
bool readSection(const uint8_t* p, size_t available, Section& s) {
    // Example: with 10 bytes available and a 24-bit length of 6, the header is 4 bytes and total
    // is 10, while a length of 7 is refused. The check subtracts from available, which is at least
    // header here, so no sum can overflow.
    if (available < 4) {
        return false;
    }
    size_t length = read24(p);
    size_t header = 4;
    // Because 0 selects the 8-byte header, the short header can never describe an empty body.
    if (length == 0) {
        if (available < 8) {
            return false;
        }
        length = read32(p + 4);
        header = 8;
    }
    if (length > available - header) {
        return false;
    }
    // The type byte is the fourth in both header forms.
    s.type = p[3];
    s.body = p + header;
    s.length = length;
    s.total = header + length;
    return true;
}

TextureFormat formatOfNibble(unsigned nibble) {
    switch (nibble) {
    case kFormatDXT1:
        return TextureFormat::kDXT1;
    case kFormatDXT5:
        return TextureFormat::kDXT5;
    case kFormatYCoCg:
        return TextureFormat::kYCoCgDXT5;
    default:
        return TextureFormat::kNone;
    }
}

// Undoes one stored block into [dst, dst + room); its unpacked length in
// `used`.
bool unstore(unsigned compressor, const uint8_t* src, size_t size, uint8_t* dst, size_t room,
             size_t& used, std::string& why) {
    // Stored chunks are copied as they are, bounded by room.
    if (compressor == kStoreNone) {
        if (size > room) {
            why = "a chunk larger than the texture";
            return false;
        }
        std::memcpy(dst, src, size);
        used = size;
        return true;
    }
    if (compressor != kStoreSnappy) {
        why = "an unknown chunk compressor";
        return false;
    }
    size_t length = 0;
    const char* in = reinterpret_cast<const char*>(src);
    // The declared uncompressed length is read before anything is written, so a block that would
    // exceed room is refused without touching dst.
    if (snappy_uncompressed_length(in, size, &length) != SNAPPY_OK) {
        why = "a damaged Snappy block";
        return false;
    }
    if (length > room) {
        why = "a Snappy block larger than the texture";
        return false;
    }
    // length goes in as the room checked above and comes back as the number of bytes written.
    if (snappy_uncompress(in, size, reinterpret_cast<char*>(dst), &length) != SNAPPY_OK) {
        why = "a damaged Snappy block";
        return false;
    }
    used = length;
    return true;
}

// In a chunked body the decode-instructions section comes first and the chunk data follows it;
// offsets in the tables count from the start of that data.
bool unpackChunks(const Section& top, uint8_t* dst, size_t room, size_t& filled, std::string& why) {
    Section instructions;
    if (!readSection(top.body, top.length, instructions) ||
        instructions.type != kDecodeInstructions) {
        why = "no decode instructions";
        return false;
    }
    const uint8_t* data = top.body + instructions.total;
    const size_t dataSize = top.length - instructions.total;
    const uint8_t* compressors = nullptr;
    const uint8_t* sizes = nullptr;
    const uint8_t* offsets = nullptr;
    size_t chunks = 0;
    // Every table present must give the same count, from 1 to kMaxChunks; the first table fixes it
    // and any later one that differs fails.
    auto agree = [&](size_t count) {
        if (count == 0 || count > kMaxChunks || (chunks != 0 && chunks != count)) {
            return false;
        }
        chunks = count;
        return true;
    };
    for (size_t at = 0; at < instructions.length;) {
        Section s;
        if (!readSection(instructions.body + at, instructions.length - at, s)) {
            why = "damaged decode instructions";
            return false;
        }
        at += s.total;
        bool ok = true;
        switch (s.type) {
        case kCompressorTable:
            compressors = s.body;
            ok = agree(s.length);
            break;
        case kSizeTable:
            sizes = s.body;
            // Size and offset entries are 32-bit, so a 40-byte table means 10 chunks and a 42-byte
            // one is refused.
            ok = s.length % 4 == 0 && agree(s.length / 4);
            break;
        case kOffsetTable:
            offsets = s.body;
            ok = s.length % 4 == 0 && agree(s.length / 4);
            break;
        default:
            break; // sections of later versions
        }
        if (!ok) {
            why = "chunk tables that disagree";
            return false;
        }
    }
    // Without an offset table, chunks lie back to back from the start of the data.
    if (!compressors || !sizes) {
        why = "no chunk table";
        return false;
    }
    size_t running = 0;
    filled = 0;
    for (size_t i = 0; i < chunks; ++i) {
        const size_t size = read32(sizes + 4 * i);
        // running is where the previous chunk ended: chunk sizes 100 and 60 give offsets 0 and
        // 100.
        const size_t offset = offsets ? read32(offsets + 4 * i) : running;
        // Written as a subtraction so that offset plus size cannot wrap around.
        if (offset > dataSize || size > dataSize - offset) {
            why = "a chunk outside the packet";
            return false;
        }
        running = offset + size;
        size_t used = 0;
        // Each chunk lands right after the bytes earlier chunks produced and is offered only the
        // remaining room, so together the chunks cannot exceed the texture.
        if (!unstore(compressors[i], data + offset, size, dst + filled, room - filled, used, why)) {
            return false;
        }
        filled += used;
    }
    return true;
}

} // namespace

// Example: a 30x20 picture rounds up to 8 by 5 blocks, 40 blocks, which is 320 bytes for DXT1 and
// 640 for the DXT5 kinds.
size_t TextureBytes(TextureFormat format, int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const size_t blocks = size_t((width + 3) / 4) * size_t((height + 3) / 4);
    switch (format) {
    case TextureFormat::kDXT1:
        return blocks * 8;
    case TextureFormat::kDXT5:
    case TextureFormat::kYCoCgDXT5:
        return blocks * 16;
    default:
        return 0;
    }
}

TextureFormat FormatOfTag(uint32_t tag) {
    // The tag's first character is its lowest byte.
    auto fourcc = [](const char* s) {
        return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 |
               uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24;
    };
    if (tag == fourcc("Hap1")) {
        return TextureFormat::kDXT1;
    }
    if (tag == fourcc("Hap5")) {
        return TextureFormat::kDXT5;
    }
    if (tag == fourcc("HapY")) {
        return TextureFormat::kYCoCgDXT5;
    }
    return TextureFormat::kNone;
}

const char* FormatName(TextureFormat format) {
    switch (format) {
    case TextureFormat::kDXT1:
        return "DXT1";
    case TextureFormat::kDXT5:
        return "DXT5";
    case TextureFormat::kYCoCgDXT5:
        return "YCoCg DXT5";
    default:
        return "none";
    }
}

bool Unpack(const uint8_t* data, size_t size, int width, int height, TextureFormat expected,
            std::vector<uint8_t>& out, std::string& why) {
    // need is 0 for kNone or a non-positive size, which ends here before the packet is read.
    const size_t need = TextureBytes(expected, width, height);
    if (need == 0) {
        why = "no texture of that kind and size";
        return false;
    }
    Section top;
    if (!data || !readSection(data, size, top)) {
        why = "a section larger than the packet";
        return false;
    }
    // The low nibble names the texture format, and the high nibble the compressor, checked in the
    // switch below.
    const TextureFormat format = formatOfNibble(top.type & 0xF);
    if (format != expected) {
        why = format == TextureFormat::kNone ? "an unknown texture format"
                                             : "a texture format other than the stream's";
        return false;
    }
    // out is resized before unpacking, so after a false return it may hold partial blocks.
    out.resize(need);
    size_t filled = 0;
    bool ok;
    switch (top.type >> 4) {
    case kStoreNone:
    case kStoreSnappy:
        ok = unstore(top.type >> 4, top.body, top.length, out.data(), need, filled, why);
        break;
    case kStoreComplex:
        ok = unpackChunks(top, out.data(), need, filled, why);
        break;
    default:
        why = "an unknown compressor";
        ok = false;
        break;
    }
    // A packet that unpacks to fewer bytes than the picture needs is refused rather than padded.
    if (ok && filled != need) {
        why = "a texture of the wrong size";
        ok = false;
    }
    return ok;
}

} // namespace hap
