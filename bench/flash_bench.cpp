// Time to draw one frame of each shipped text animation (bin/texts) at
// 640x480 with our own SWF player, over two passes of its whole loop after
// one pass to warm up. A plain program: `flash_bench [texts-dir]`; prints
// per animation the median and the 90th percentile, and last
//   flash worst_ms=N
// N being the largest median. Goal: under 5 ms for each animation.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

#include "sources/linux/swf/SwfPlayer.h"

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : std::string(LUMIVO_TEXTS_DIR);
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".swf") == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        fprintf(stderr, "flash_bench: no .swf files in %s\n", dir.c_str());
        return 1;
    }
    const int w = 640, h = 480;
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    double worst = 0;
    for (const std::string& n : names) {
        std::string error;
        auto movie = swf::LoadMovieFile(dir + "/" + n, &error);
        if (!movie) {
            fprintf(stderr, "flash_bench: %s: %s\n", n.c_str(), error.c_str());
            return 1;
        }
        swf::Player player(movie);
        player.SetVariable("statement", "Lumivo live");
        int frames = swf::FrameCount(*movie);
        std::vector<double> ms;
        for (int pass = 0; pass < 3; ++pass) {
            for (int f = 0; f < frames; ++f) {
                player.Advance();
                auto t0 = std::chrono::steady_clock::now();
                player.Render(pixels.data(), w, h, w * 4);
                std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
                if (pass > 0)
                    ms.push_back(d.count());
            }
        }
        std::sort(ms.begin(), ms.end());
        double median = ms[ms.size() / 2], p90 = ms[ms.size() * 9 / 10];
        printf("%-16s frames=%d median_ms=%.2f p90_ms=%.2f\n", n.c_str(), frames, median, p90);
        worst = std::max(worst, median);
    }
    printf("flash worst_ms=%.2f\n", worst);
    return 0;
}
