// Preparing clips for a show: a movie is transcoded to HAP (DXT textures the
// GPU draws without decoding) or HAP Q into a new QuickTime file beside the
// original, its sound kept as PCM. Nothing is overwritten: the new file gets
// a free name (clip.hap.mov, clip.hap-2.mov, ...), is written under a hidden
// temporary name in the same folder and renamed only once complete, so a
// cancelled or failed run leaves no partial file.
//
// Used by the window's "Prepare for performance" command (on a worker
// thread) and by the lumivo-prepare program. Any thread; one call at a time
// per clip.
#pragma once

#include <atomic>
#include <functional>
#include <string>

enum class PrepareQuality {
    kHap,  // DXT1, or DXT5 (HAP Alpha) when the clip has an alpha channel
    kHapQ, // DXT5 in YCoCg: better colours, twice the size
};

struct PrepareOptions {
    PrepareQuality quality = PrepareQuality::kHap;
    // Threads for decoding and encoding: 0 for every core.
    int threads = 0;
};

struct PrepareResult {
    enum Outcome {
        kPrepared,   // output names the new file
        kAlreadyHap, // the clip is HAP already: nothing written
        kFailed,     // error says why, naming the file
        kCancelled,
    };
    Outcome status = kFailed;
    std::string output;
    std::string error;
    // A prepared file that is not the whole clip (a damaged or cut file:
    // what could be read), naming the file; empty otherwise.
    std::string warning;
    // What was written (kPrepared).
    int frames = 0;
    int width = 0, height = 0;
    bool sound = false;
};

// Called with the share done so far, from 0 to 1, on the preparing thread.
using PrepareProgress = std::function<void(double)>;

// Transcodes the movie `source`. `cancel`, when given, is read between
// frames: once set, the run stops and removes what it wrote.
PrepareResult PrepareClip(const std::string& source, const PrepareOptions& options,
                          const PrepareProgress& progress = nullptr,
                          const std::atomic<bool>* cancel = nullptr);

// The name the prepared file of `source` would get now: "clip.hap.mov" (or
// "clip.hapq.mov") beside it, or the first of "clip.hap-2.mov",
// "clip.hap-3.mov", ... that no file has.
std::string PreparedName(const std::string& source, PrepareQuality quality);

// Whether the file's first video stream is HAP (any kind).
bool IsHapMovie(const std::string& path);
