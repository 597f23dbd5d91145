// Loads a SWF file from bytes, plays a few frames with the text variable
// set, jumps to the last frame and draws each small: the paths a damaged or
// hostile file can reach in our own Flash player.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sources/linux/swf/SwfPlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::shared_ptr<const swf::Movie> movie = swf::LoadMovie(data, size, nullptr);
    if (!movie) {
        return 0;
    }
    swf::Player player(movie);
    std::vector<uint8_t> pixels(32 * 24 * 4);
    player.SetVariable("statement", "fuzz \xc3\xa9t\xc3\xa9");
    for (int i = 0; i < 4; ++i) {
        player.Render(pixels.data(), 32, 24, 32 * 4);
        player.Advance();
    }
    player.GotoFrame(swf::FrameCount(*movie) - 1);
    player.Render(pixels.data(), 32, 24, 32 * 4);
    player.Rewind();
    player.Render(pixels.data(), 17, 5, 17 * 4 + 4);
    return 0;
}
