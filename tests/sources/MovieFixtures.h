// Movies made at test time with the ffmpeg command from a synthetic picture
// that shows its own frame number: eight vertical bars, bar k white when bit
// k of the frame index is set. Big blocks survive every lossy codec.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ResourcesService.h"
#include "sources/FolderPlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/VelBitmap.h"
#include "sources/linux/LinuxQuicktimeSystem.h"

extern char** environ;

namespace moviefixtures {

// The media services and every visual handler as start-up installs them,
// the folder player last; silent movies. Once per test program.
inline void BootMediaHandlers() {
    VelResourcesService::Boot();
    LinuxQuicktimeSystem::Boot();
    if (!VisualSourceService::Instance()->GetCount()) {
        VisualSourceService::Boot();
        new FolderPlayerLoader();
    }
    QuicktimeService::Instance()->SetPlaySound(false);
}

// Runs ffmpeg with these arguments (no shell); true when it succeeded.
inline bool RunFFmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lavfi source of the counting picture.
inline std::string CountingSource(int width, int height, int fps, double seconds) {
    return "color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) +
           ":r=" + std::to_string(fps) + ":d=" + std::to_string(seconds) +
           ",format=gray,geq=lum='255*mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)',format=yuv420p";
}

// Encodes the counting picture with the given output arguments into `file`.
inline bool MakeCountingMovie(const std::string& file, const std::vector<std::string>& codec,
                              int fps = 25, double seconds = 2.0, int width = 320, int height = 240,
                              bool withSound = false) {
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     CountingSource(width, height, fps, seconds)};
    if (withSound) {
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)});
    }
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(file);
    return RunFFmpeg(args);
}

// The counting movie made once per build folder and kept for the next test
// programs (ctest runs each test in a process of its own). The name carries a
// hash of the arguments, so a changed recipe makes a new file; a file
// appears whole or not at all (made aside, then renamed).
inline std::string CachedCountingMovie(const std::string& name,
                                       const std::vector<std::string>& codec) {
    std::string recipe = CountingSource(320, 240, 25, 2.0);
    for (const auto& a : codec) {
        recipe += " " + a;
    }
    const std::string dir = std::string(LUMIVO_TEST_BIN_DIR) + "/../test-fixtures/movies";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string file =
        dir + "/" + std::to_string(std::hash<std::string>()(recipe) % 1000000007u) + "-" + name;
    if (std::filesystem::exists(file)) {
        return file;
    }
    const std::string aside = dir + "/tmp" + std::to_string(getpid()) + "-" + name;
    if (!MakeCountingMovie(aside, codec) || std::rename(aside.c_str(), file.c_str()) != 0) {
        std::filesystem::remove(aside, ec);
        return "";
    }
    return file;
}

// The frame number a counting picture shows, or -1 when a bar is neither
// clearly dark nor clearly light.
inline int ReadFrameNumber(const VelBitmap& b) {
    if (!b.GetDataPtr() || b.GetType() != kVelBitmap32 || b.GetWidth() < 8) {
        return -1;
    }
    const int y = b.GetHeight() / 2;
    int n = 0;
    for (int k = 0; k < 8; ++k) {
        const int x = (2 * k + 1) * b.GetWidth() / 16;
        const auto* p = reinterpret_cast<const uint32_t*>(b.GetDataPtr() + y * b.GetRowBytes());
        const int green = (p[x] >> 8) & 0xFF;
        if (green > 170) {
            n |= 1 << k;
        } else if (green > 85) {
            return -1;
        }
    }
    return n;
}

} // namespace moviefixtures
