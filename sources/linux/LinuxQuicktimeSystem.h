// The media framework services on Linux: plain memory surfaces and absolute
// file names; FFmpeg decodes the movies (sources/MovieDecoder).
#pragma once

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
    // Installs the media services (if none is installed yet) and has the
    // movie loader join the visual source service's handlers, between the
    // PNG and GIF loaders. Call before VisualSourceService::Boot().
    static void Boot();

    QTSGWorld* CreateGWorld(VelBitmap& bitmap) override;
    bool PathToFSSpec(const char* path, std::string& spec) override;
};
