// lumivo-prepare: transcodes movies to HAP (or HAP Q) beside the originals,
// as the window's "Prepare for performance" command does, for preparing a
// show's clips from a shell or a script. Progress goes to standard error,
// the new files' names to standard output; the exit status is 1 when any
// file failed.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "LumivoVersion.h"
#include "sources/Prepare.h"

namespace {

void usage(FILE* to) {
    fprintf(to, "usage: lumivo-prepare [options] FILE...\n"
                "Transcodes each movie to HAP beside it (clip.mp4 -> clip.hap.mov), for\n"
                "playing on the GPU; nothing is overwritten.\n"
                "  -q, --quality      HAP Q instead of HAP: better colours, twice the size\n"
                "                     (clip.hapq.mov)\n"
                "  -j, --threads N    threads to use; default every core\n"
                "  -h, --help         print this help and exit\n"
                "  --version          print the version and exit\n");
}

// One line per file as it goes: rewritten in place on a terminal, a line
// per tenth otherwise (a log keeps them all).
class Meter {
public:
    Meter(const std::string& name, int index, int count)
        : name_(name), index_(index), count_(count), terminal_(isatty(STDERR_FILENO)) {}
    void Show(double fraction) {
        const int percent = static_cast<int>(fraction * 100);
        if (terminal_ ? percent == last_ : percent / 10 == last_ / 10) {
            return;
        }
        last_ = percent;
        fprintf(stderr, "%s[%d/%d] %s: %3d%%%s", terminal_ ? "\r" : "", index_, count_,
                name_.c_str(), percent, terminal_ ? "" : "\n");
        fflush(stderr);
    }
    void End(const std::string& text) {
        fprintf(stderr, "%s[%d/%d] %s: %s\n", terminal_ && last_ >= 0 ? "\r\033[K" : "", index_,
                count_, name_.c_str(), text.c_str());
    }

private:
    std::string name_;
    int index_, count_;
    bool terminal_;
    int last_ = -100;
};

} // namespace

int main(int argc, char** argv) {
    PrepareOptions options;
    std::vector<std::string> files;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
            files.push_back(a);
        } else if (a == "--") {
            optionsEnd = true;
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--version") {
            printf("lumivo-prepare %s\n", LUMIVO_VERSION);
            return 0;
        } else if (a == "-q" || a == "--quality") {
            options.quality = PrepareQuality::kHapQ;
        } else if ((a == "-j" || a == "--threads") && i + 1 < argc) {
            options.threads = atoi(argv[++i]);
            if (options.threads < 0) {
                fprintf(stderr, "lumivo-prepare: %s needs a number of threads\n", a.c_str());
                return 2;
            }
        } else {
            fprintf(stderr, "lumivo-prepare: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (files.empty()) {
        usage(stderr);
        return 2;
    }
    // A write beyond the file-size limit fails like a full disk, with a
    // message, instead of ending the program with the file half written.
    signal(SIGXFSZ, SIG_IGN);
    // Our own lines say what went wrong; FFmpeg's warnings about the clips
    // would drown them.
    av_log_set_level(AV_LOG_ERROR);

    int failed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        Meter meter(files[i], static_cast<int>(i + 1), static_cast<int>(files.size()));
        meter.Show(0);
        const PrepareResult result =
            PrepareClip(files[i], options, [&](double f) { meter.Show(f); });
        switch (result.status) {
        case PrepareResult::kPrepared:
            meter.End("done, " + result.output + " (" + std::to_string(result.frames) +
                      " frames, " + std::to_string(result.width) + "x" +
                      std::to_string(result.height) + (result.sound ? ", with sound)" : ")"));
            if (!result.warning.empty()) {
                fprintf(stderr, "lumivo-prepare: warning: %s\n", result.warning.c_str());
            }
            printf("%s\n", result.output.c_str());
            fflush(stdout);
            break;
        case PrepareResult::kAlreadyHap:
            meter.End("already HAP, left as it is");
            break;
        default:
            meter.End("FAILED");
            fprintf(stderr, "lumivo-prepare: %s\n", result.error.c_str());
            ++failed;
            break;
        }
    }
    if (failed) {
        fprintf(stderr, "lumivo-prepare: %d of %zu file(s) could not be prepared\n", failed,
                files.size());
    }
    return failed ? 1 : 0;
}
