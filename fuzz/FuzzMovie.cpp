// Opens a movie from bytes and decodes its first frames, then one frame
// backwards and one past the middle: the paths a damaged file can reach.
// HAP streams once more as compressed textures (their packets unpacked).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "sources/MovieDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/fuzz_movie_" + std::to_string(getpid()) + ".bin";
    av_log_set_level(AV_LOG_QUIET);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        return 0;
    }
    fwrite(data, 1, size, f);
    fclose(f);

    MovieDecoder decoder;
    decoder.SetOutputSize(64, 48);
    if (decoder.Open(path)) {
        auto keepAll = [](int64_t) { return true; };
        auto drop = [](const MovieFramePtr&) {};
        const int64_t count = decoder.FrameCount();
        for (int64_t i = 0; i < 4 && i < count; ++i) {
            decoder.DecodeFrame(i, nullptr, nullptr);
        }
        decoder.DecodeFrame(count / 2 + 1, keepAll, drop);
        decoder.DecodeFrame(count / 2, keepAll, drop);
        if (decoder.SetCompressedOutput(true)) {
            for (int64_t i = 0; i < 3 && i < count; ++i) {
                decoder.DecodeFrame(i, nullptr, nullptr);
            }
            decoder.DecodeFrame(count / 2, keepAll, drop);
        }
    }
    decoder.CloseFile();
    unlink(path.c_str());
    return 0;
}
