// Four-character codes: 32-bit integers with the first character in the most
// significant byte ("SSIV" is 0x53534956). Written through this helper rather
// than multi-character literals, whose value is compiler-defined.
#pragma once

#include <cstdint>
#include <string>

constexpr int FourCC(const char (&code)[5]) {
    return static_cast<int>((static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
                            (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
                            (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
                            static_cast<uint32_t>(static_cast<unsigned char>(code[3])));
}

// The four characters of a code, for log lines.
inline std::string FourCCText(int code) {
    const auto u = static_cast<uint32_t>(code);
    return std::string{static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF),
                       static_cast<char>((u >> 8) & 0xFF), static_cast<char>(u & 0xFF)};
}
