// FlashGate: makes sure the media layer plays Flash movies by writing its
// 'scmh' preference record once.
#pragma once

#include <cstdio>
#include <functional>

namespace flashgate {

// The media-layer calls the entry point makes; replaceable so the logic can
// be run against other versions and failures.
struct MediaCalls {
    std::function<int()> enterMovies;
    std::function<void()> exitMovies;
    std::function<int(int selector, long* response)> gestalt;
};

MediaCalls RealMediaCalls();

// The packed version of 7.1.3 final, from which the preference is examined.
constexpr long kFlashPreferenceVersion = 0x07138000;

// The media layer's version, or 0 when the query fails.
long QT_GetQTVersion();
bool IsFlashEnabled();
bool EnableFlash();

// The whole program: progress lines to err; always 0.
int Run(const MediaCalls& media, FILE* err);

} // namespace flashgate
