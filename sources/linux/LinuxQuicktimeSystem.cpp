/*
 * Supplies the Linux media services: pixel surfaces backed by a buffer the world object owns,
 * absolute file names resolved through realpath, and a start-up step that runs the external
 * FlashGate program. Boot installs a LinuxQuicktimeSystem only when none is installed yet; its
 * constructor runs FlashGate from the program folder. Boot then registers the makers for the movie
 * and Flash loaders.
 */
#include "sources/linux/LinuxQuicktimeSystem.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/Platform.h"
#include "foundation/linux/LinuxSystem.h"
#include "sources/ImageSource.h"
#include "sources/QTMoviePlayer.h"
#include "sources/VelBitmap.h"
#include "sources/linux/LinuxFlashMoviePlayer.h"

extern char** environ;

// Allocates 4 zeroed bytes a pixel (640x480 gives 1,228,800 bytes) and hands the bitmap that
// buffer's address with a stride of w*4. Non-positive sizes and a failed allocation return false
// before the bitmap is touched.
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

// A world whose Init failed is deleted here, so callers get null rather than a half-made world.
QTSGWorld* LinuxQuicktimeSystem::CreateGWorld(VelBitmap& bitmap) {
    auto* world = new LinuxQTSGWorld();
    if (!world->Init(bitmap)) {
        delete world;
        return nullptr;
    }
    return world;
}

// A null path, or any realpath failure such as a missing file, returns false and leaves spec as it
// was.
bool LinuxQuicktimeSystem::PathToFSSpec(const char* path, std::string& spec) {
    char resolved[PATH_MAX];
    if (!path || !realpath(path, resolved)) {
        return false;
    }
    spec = resolved;
    return true;
}

LinuxQuicktimeSystem::LinuxQuicktimeSystem() {
    RestoreQuickTimeFlashPreference(LinuxSystem::ProgramFolder());
}

namespace {

// True only for an existing regular file that this process may execute; directories and files
// without execute permission are passed over.
bool isProgram(const std::string& file) {
    struct stat st;
    return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0;
}

} // namespace

bool LinuxQuicktimeSystem::RestoreQuickTimeFlashPreference(const std::string& programFolder,
                                                           int timeoutMs) {
    // Installed, FlashGate sits beside the program; the older layout kept it
    // beside the program's folder.
    std::string parent = programFolder;
    // Parent folder: /opt/app/bin gives /opt/app; a folder name without any slash falls back to
    // the current directory.
    const size_t slash = parent.find_last_of('/');
    parent = slash == std::string::npos ? std::string(".") : parent.substr(0, slash);
    std::string gate;
    for (const std::string& candidate : {programFolder + "/FlashGate", parent + "/FlashGate"}) {
        // Names too long for PATH_MAX are skipped; the first executable candidate wins.
        if (candidate.size() < PATH_MAX && isProgram(candidate)) {
            gate = candidate;
            break;
        }
    }
    if (gate.empty()) {
        Trace::Dump("No FlashGate beside %s", programFolder.c_str());
        return false;
    }
    char* argv[] = {gate.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, gate.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        Trace::Dump("Could not start %s: %s", gate.c_str(), strerror(rc));
        return false;
    }
    // Start-up waits for it, but never for ever: a gate stuck on its
    // settings file is stopped.
    int status = 0;
    // Polls every 10 ms with WNOHANG so the wait can be bounded; the default 5000 ms allows about
    // 500 polls. A waitpid error other than EINTR also ends the loop.
    for (int waited = 0;; waited += 10) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (waited >= timeoutMs) {
            // SIGKILL cannot be caught; the blocking waitpid then reaps the child, retrying
            // whenever a signal interrupts it, so no zombie is left behind.
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            Trace::UserLog("FlashGate did not finish within %d ms and was stopped: Flash stays as "
                           "it was",
                           timeoutMs);
            return false;
        }
        usleep(10000);
    }
    // A death by signal is logged as the negative signal number (for example -9); this case still
    // returns true.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Trace::UserLog("FlashGate ended with status %d",
                       WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
    }
    return true;
}

void LinuxQuicktimeSystem::Boot() {
    if (!QuicktimeSystem::Get()) {
        QuicktimeSystem::Install(new LinuxQuicktimeSystem);
    }
    // The loader makers are set on every call, even when a media system was already installed.
    SourceHandlerFactory::SetMovieLoaderMaker(
        []() -> VisualHandler* { return new QTMovieLoader(); });
    SourceHandlerFactory::SetFlashLoaderMaker(
        []() -> VisualHandler* { return new LinuxFlashMovieLoader(); });
}
