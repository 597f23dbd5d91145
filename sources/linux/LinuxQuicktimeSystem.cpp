#include "sources/linux/LinuxQuicktimeSystem.h"

#include <climits>
#include <cstdlib>

#include "sources/ImageSource.h"
#include "sources/QTMoviePlayer.h"
#include "sources/VelBitmap.h"

bool LinuxQTSGWorld::Init(VelBitmap& bitmap) {
    const int w = bitmap.GetWidth();
    const int h = bitmap.GetHeight();
    if (w <= 0 || h <= 0) {
        return false;
    }
    try {
        pixels_.assign(static_cast<size_t>(w) * h * 4, 0);
    } catch (...) {
        return false;
    }
    bitmap.SetContent(w, h, pixels_.data(), kVelBitmap32, w * 4, false);
    return true;
}

QTSGWorld* LinuxQuicktimeSystem::CreateGWorld(VelBitmap& bitmap) {
    auto* world = new LinuxQTSGWorld();
    if (!world->Init(bitmap)) {
        delete world;
        return nullptr;
    }
    return world;
}

bool LinuxQuicktimeSystem::PathToFSSpec(const char* path, std::string& spec) {
    char resolved[PATH_MAX];
    if (!path || !realpath(path, resolved)) {
        return false;
    }
    spec = resolved;
    return true;
}

void LinuxQuicktimeSystem::Boot() {
    if (!QuicktimeSystem::Get()) {
        QuicktimeSystem::Install(new LinuxQuicktimeSystem);
    }
    SourceHandlerFactory::SetMovieLoaderMaker(
        []() -> VisualHandler* { return new QTMovieLoader(); });
}
