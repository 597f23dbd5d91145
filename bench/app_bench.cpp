// The whole program as a VJ runs it, against the engine alone: lumivo with
// its window on the first monitor of Xorg's dummy pair and its full-screen
// output on the second, a movie playing on each deck, a master effect and
// the crossfader at 0.5 through the transition. From its own figures
// (LUMIVO_STATS) over 20 s after 5 s: the output's frames a second (one
// buffer swap of the output window each), the previews', the window tick's
// time, and the process's processor use; then the same project and cells
// drawn off-screen at the same size by lumivo-render. Once with the output
// at 1920x1080, once at 1280x720 (the display switched, exclusive mode).
// Not a test: it prints, last, one line a size:
//   app output_fps=F headless_fps=H ratio=R preview_fps=P tick_ms=T cpu=C%
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/XorgDummy.h"

namespace {

const std::string kBin = LUMIVO_BIN_DIR;
constexpr double kWarmUp = 5.0, kMeasured = 20.0;

struct Sample {
    double t = 0;
    unsigned long long frames = 0, previews = 0;
    double tickMs = 0;
};

std::vector<Sample> ReadStats(const std::string& file) {
    std::vector<Sample> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        Sample s;
        std::istringstream fields(line);
        if (fields >> s.t >> s.frames >> s.previews >> s.tickMs) {
            out.push_back(s);
        }
    }
    return out;
}

// Processor seconds the process used so far.
double CpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) {
            utime = std::stoull(f);
        } else if (i == 15) {
            stime = std::stoull(f);
        }
    }
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Result {
    bool ok = false;
    double output = 0, previews = 0, tick = 0, cpu = 0;
};

Result RunConsole(const XorgDummyPair& xorg, const std::string& project, int w, int h,
                  const TempDir& dir, const std::string& tag) {
    Result r;
    const std::string config = dir / (tag + "-config");
    const std::string stats = dir / (tag + "-stats.txt");
    // The full-screen size; below the display's own, the display switches.
    dir.Write(tag + "-config/lumivo/Lumivo_preferences.xml",
              "<LUMIVO_Preferences><DATA WIDTH=\"" + std::to_string(w) + "\" HEIGHT=\"" +
                  std::to_string(h) + "\" EXCLUSIVEMODE=\"" + (w < 1920 ? "1" : "0") +
                  "\" /></LUMIVO_Preferences>");
    const std::string command =
        "DISPLAY=" + xorg.Display() + " XDG_CONFIG_HOME='" + config +
        "' LUMIVO_MESSAGES=stderr LUMIVO_AUDIO_API=none LUMIVO_MIDI_API=none "
        "LUMIVO_AUTOPLAY='A1 B1' LUMIVO_FULLSCREEN=2 LUMIVO_MASTER=Mirror LUMIVO_CROSSFADER=0.5 "
        "LUMIVO_STATS='" +
        stats + "' '" + kBin + "/lumivo' '" + project + "' > '" + (dir / (tag + ".log")) +
        "' 2>&1 & echo $!";
    const int pid = std::stoi(RunCapture(command));
    // The first figures come once the project has loaded and the output runs.
    double begin = 0;
    for (int i = 0; i < 600 && begin == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto s = ReadStats(stats);
        if (!s.empty() && s.back().frames > 0) {
            begin = Now();
        }
    }
    if (begin == 0) {
        kill(pid, SIGTERM);
        return r;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUp));
    const double cpu0 = CpuSeconds(pid), wall0 = Now();
    const size_t first = ReadStats(stats).size();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasured));
    const double cpu1 = CpuSeconds(pid), wall1 = Now();
    std::vector<Sample> s = ReadStats(stats);
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (s.size() < first + 2 || first == 0) {
        return r;
    }
    const Sample& a = s[first - 1];
    const Sample& b = s.back();
    const double span = b.t - a.t;
    double tick = 0;
    for (size_t i = first; i < s.size(); ++i) {
        tick += s[i].tickMs;
    }
    r.output = (b.frames - a.frames) / span;
    r.previews = (b.previews - a.previews) / span;
    r.tick = tick / (s.size() - first);
    r.cpu = 100.0 * (cpu1 - cpu0) / (wall1 - wall0);
    r.ok = span > 1.0;
    return r;
}

double RunHeadless(const std::string& project, int w, int h, const TempDir& dir,
                   const std::string& tag) {
    // As many frames as the console drew in the same time at most: enough
    // for a steady mean.
    const std::string out = dir / (tag + "-render");
    mkdir(out.c_str(), 0755);
    const std::string command = "LUMIVO_AUDIO_API=none '" + kBin +
                                "/lumivo-render' -a 1 -b 1 -x 0.5 -m Mirror -n 600 -s " +
                                std::to_string(w) + "x" + std::to_string(h) + " -o '" + out +
                                "' '" + project + "' 2>/dev/null";
    const std::string text = RunCapture(command);
    const size_t at = text.find("frames: mean ");
    const size_t open = text.find('(', at);
    if (at == std::string::npos || open == std::string::npos) {
        fprintf(stderr, "lumivo-render said: %s\n", text.c_str());
        return 0;
    }
    return atof(text.c_str() + open + 1);
}

} // namespace

int main() {
    XorgDummyPair xorg;
    std::string error;
    if (!xorg.Start(error)) {
        fprintf(stderr, "app_bench: Xorg's dummy pair did not start: %s\n", error.c_str());
        return 1;
    }
    TempDir dir;
    // The demo's movie on the first cell of both decks' banks.
    const std::string movie = kBin + "/Content/testcard.mp4";
    auto cell = [&] { return "<BANK><CELL><Source PATH=\"" + movie + "\" /></CELL></BANK>"; };
    const std::string project =
        dir.Write("bench.lmv", "<LUMIVO><PROJECT>" + cell() + cell() + "</PROJECT></LUMIVO>");
    std::vector<std::string> lines;
    struct Size {
        const char* tag;
        int w, h;
    } sizes[] = {{"app", 1920, 1080}, {"app720", 1280, 720}};
    for (const Size& size : sizes) {
        Result console = RunConsole(xorg, project, size.w, size.h, dir, size.tag);
        if (!console.ok) {
            fprintf(stderr, "%s: the console gave no figures; its log:\n%s\n", size.tag,
                    TempDir::Read(dir / (std::string(size.tag) + ".log")).c_str());
            return 1;
        }
        const double headless = RunHeadless(project, size.w, size.h, dir, size.tag);
        char line[256];
        snprintf(line, sizeof line,
                 "%s output_fps=%.1f headless_fps=%.1f ratio=%.2f preview_fps=%.1f tick_ms=%.2f "
                 "cpu=%.0f%%",
                 size.tag, console.output, headless, headless > 0 ? console.output / headless : 0.0,
                 console.previews, console.tick, console.cpu);
        lines.push_back(line);
        fprintf(stderr, "%s\n", line);
    }
    for (const std::string& l : lines) {
        printf("%s\n", l.c_str());
    }
    return 0;
}
