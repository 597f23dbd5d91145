// The media framework services on Linux: plain memory surfaces and absolute
// file names; FFmpeg decodes the movies (sources/MovieDecoder).
#pragma once

#include <string>
#include <vector>

#include "sources/QuicktimeService.h"

class LinuxQTSGWorld : public QTSGWorld {
public:
    bool Init(VelBitmap& bitmap) override;
    void* GetGWorld() override { return pixels_.data(); }

private:
    std::vector<unsigned char> pixels_;
};

class LinuxQuicktimeSystem : public QuicktimeSystem {
public:
    // Runs FlashGate first (it may switch Flash playback on in the media
    // layer's preferences).
    LinuxQuicktimeSystem();

    // Installs the media services (if none is installed yet) and has the
    // movie loader join the visual source service's handlers, between the
    // PNG and GIF loaders, and the Flash loader after the GIF loader. Call
    // before VisualSourceService::Boot().
    static void Boot();

    // Runs the FlashGate program found beside the program (in its folder,
    // else as a sibling of that folder) once and waits for it, at most
    // `timeoutMs` (then it is stopped, with a log line); started directly
    // with its path as the one argument, never through a shell. A non-zero
    // exit status is logged and changes nothing else. False when none was
    // found (debug trace only), it could not start, or it was stopped.
    static bool RestoreQuickTimeFlashPreference(const std::string& programFolder,
                                                int timeoutMs = 5000);

    QTSGWorld* CreateGWorld(VelBitmap& bitmap) override;
    bool PathToFSSpec(const char* path, std::string& spec) override;
};
