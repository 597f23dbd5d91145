// Reads a movie file back with FFmpeg for the recording tests: every
// picture as 0xAARRGGBB words (rows from the top) and the sound as 16-bit
// samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace movietest {

struct Movie {
    bool ok = false;
    std::string error;      // why reading stopped early, if it did
    std::string videoCodec; // FFmpeg's name: "h264", "hap", "mjpeg"
    std::string audioCodec; // empty without sound
    std::string container;  // FFmpeg's demuxer name
    int width = 0, height = 0;
    double fps = 0.0; // the stream's average rate
    std::vector<std::vector<uint32_t>> pictures;
    std::vector<int64_t> pts; // of each picture, in frames of the rate
    int rate = 0, channels = 0;
    std::vector<short> sound; // interleaved
};

// With `pictures` false only the pictures are counted (pts filled, no
// pixels kept).
Movie ReadMovie(const std::string& path, bool pictures = true);

// The mean absolute difference of the colour channels of two pictures of
// the same size; a large number when the sizes differ.
double MeanDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);
// The same over the means of blocks of `block` x `block` pixels, which
// takes off the error of colour subsampling at sharp edges (pictures
// `width` pixels wide).
double BlockDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width,
                       int block);

} // namespace movietest
