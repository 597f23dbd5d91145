#include "sources/QuicktimeService.h"

#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "foundation/Platform.h"
#include "medialayer/MediaLayer.h"

namespace {

// The decoders' own complaints about damaged data go to the debug trace;
// what matters to the user is logged by the players.
void decoderLog(void* object, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) {
        return;
    }
    char line[1024];
    int prefix = 1;
    av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
    Trace::Dump("%s", line);
}

} // namespace

QuicktimeService::QuicktimeService() {
    av_log_set_callback(decoderLog);
    if (media::EnterMovies() != media::noErr) {
        Trace::UserLog("The media layer did not start");
    }
}

QuicktimeService::~QuicktimeService() {
    media::ExitMovies();
}

QTSGWorld* QuicktimeService::CreateGWorld(VelBitmap& bitmap) {
    QuicktimeSystem* system = QuicktimeSystem::Get();
    return system ? system->CreateGWorld(bitmap) : nullptr;
}

bool QuicktimeService::PathToFSSpec(const char* path, std::string& spec) {
    QuicktimeSystem* system = QuicktimeSystem::Get();
    return system && system->PathToFSSpec(path, spec);
}
