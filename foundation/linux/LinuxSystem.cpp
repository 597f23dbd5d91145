#include "foundation/linux/LinuxSystem.h"

#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <X11/Xlib.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>

#include "foundation/Path.h"
#include "foundation/linux/WXWServices.h"

extern char** environ;

#ifndef LUMIVO_SOURCE_RESOURCES
#define LUMIVO_SOURCE_RESOURCES ""
#endif
#ifndef LUMIVO_INSTALL_DATADIR
#define LUMIVO_INSTALL_DATADIR "share/lumivo"
#endif

namespace {
bool isFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

void LinuxSystem::InitX11Threads() {
    XInitThreads();
}

int64_t LinuxSystem::GetFreePhysicalMemory() {
    FILE* f = fopen("/proc/meminfo", "r");
    if (!f) {
        return -1;
    }
    char line[256];
    int64_t kb = -1;
    while (fgets(line, sizeof line, f)) {
        long long value;
        if (sscanf(line, "MemAvailable: %lld kB", &value) == 1) {
            kb = value;
            break;
        }
    }
    fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

bool LinuxSystem::OpenDocument(const std::string& path) {
    // The path is one argument of its own: nothing in it can reach a shell.
    std::string program = OpenerProgram();
    char* argv[] = {program.data(), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        Trace::UserLog("Could not start %s for %s: %s", program.c_str(), path.c_str(),
                       strerror(rc));
        return false;
    }
    // Reap the opener in the background so it leaves no zombie.
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

std::string LinuxSystem::ProgramFolder() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return ".";
    }
    buffer[n] = 0;
    std::string exe(buffer);
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string LinuxSystem::ResourceFolder(const std::string& programFolder) {
    if (const char* env = getenv("LUMIVO_RESOURCES"); env && isFolder(env)) {
        return env;
    }
    std::string installed = programFolder + "/../" + LUMIVO_INSTALL_DATADIR;
    if (isFolder(installed)) {
        char real[4096];
        return realpath(installed.c_str(), real) ? std::string(real) : installed;
    }
    if (isFolder(LUMIVO_SOURCE_RESOURCES)) {
        return LUMIVO_SOURCE_RESOURCES;
    }
    return programFolder + "/resources";
}

std::string LinuxSystem::CompanionFolder(const std::string& programFolder,
                                         const std::string& resourceFolder) {
    if (!isFolder((programFolder + "/Content").c_str()) &&
        isFolder((resourceFolder + "/Content").c_str())) {
        return resourceFolder;
    }
    return programFolder;
}

namespace {

// $variable/lumivo when the variable holds an absolute path, else
// $HOME/fallback/lumivo.
std::string userFolder(const char* variable, const char* fallback) {
    if (const char* xdg = getenv(variable); xdg && xdg[0] == '/') {
        return std::string(xdg) + "/lumivo";
    }
    if (const char* home = getenv("HOME"); home && home[0]) {
        return std::string(home) + "/" + fallback + "/lumivo";
    }
    return std::string();
}

} // namespace

std::string LinuxSystem::UserConfigFolder() {
    return userFolder("XDG_CONFIG_HOME", ".config");
}

std::string LinuxSystem::UserDataFolder() {
    return userFolder("XDG_DATA_HOME", ".local/share");
}

std::string LinuxSystem::UserCacheFolder() {
    return userFolder("XDG_CACHE_HOME", ".cache");
}

void LinuxSystem::Boot(void (*installMediaAndDisplay)()) {
    static bool booted = false;
    if (!booted) {
        booted = true;
        // Fixed allocator thresholds. Left to adapt, they rise with the
        // first large block freed (a movie frame) until each thread's arena
        // keeps up to 64 MB of free memory at its top, which malloc_trim does
        // not hand back; the program's resident memory then grows with every
        // new thread (engine restarts, movie workers) long after its
        // allocations stopped growing. Large blocks still come from the
        // arenas, as they did once the threshold had risen.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
        // One arena for every thread. With one per thread (up to eight a
        // core) the free space left between live blocks is kept in each of
        // them, and which arena a new thread lands in changes with every
        // engine restart and movie worker: over a long set the resident
        // memory crept up by megabytes that nothing used. Small blocks still
        // come from each thread's own cache without the arena's lock.
        // MALLOC_ARENA_MAX in the environment still wins, to compare.
        if (!getenv("MALLOC_ARENA_MAX")) {
            mallopt(M_ARENA_MAX, 1);
        }
        wxInitAllImageHandlers();
        // Toolkit warnings become dialogs in the GUI program; a command-line
        // run (tests, tools) keeps them on standard error.
        wxAppConsole* app = wxAppConsole::GetInstance();
        if (app && app->IsGUI()) {
            delete wxLog::SetActiveTarget(new wxLogGui());
        } else {
            delete wxLog::SetActiveTarget(new wxLogStderr());
        }
        wxLog::EnableLogging(true);

        System::Install(new LinuxSystem());
        Trace::Install(new LinuxTrace());
        SysThreadExecuter::Install(new WXWSysThreadExecuter());
        Memory::Install(new WXWMemory());
        SysFileSystem::Install(new WXWSysFileSystem());
        SysTime::Install(new WXWSysTime());
        if (installMediaAndDisplay) {
            installMediaAndDisplay();
        }
    }

    std::string program = ProgramFolder();
    std::string res = ResourceFolder(program);
    std::string bin = CompanionFolder(program, res);
    std::string prefs = UserConfigFolder();
    if (prefs.empty() || prefs.size() > 1024) {
        prefs = res;
    }
    Path::SetAlias("res", res.c_str());
    Path::SetAlias("bin", bin.c_str());
    Path::SetAlias("prefs", prefs.c_str());
    Path::SetAlias("shaders", "res:Shaders/CG");
    // Without a home, the user's files and caches go where the settings go.
    for (auto [alias, folder] :
         {std::pair{"userdata", UserDataFolder()}, std::pair{"cache", UserCacheFolder()}}) {
        Path::SetAlias(alias,
                       (folder.empty() || folder.size() > 1024) ? prefs.c_str() : folder.c_str());
    }
}

LinuxTrace::LinuxTrace() {
    const char* env = getenv("LUMIVO_DEBUG_TRACE");
    debug_ = env && env[0] && strcmp(env, "0") != 0;
}

void LinuxTrace::AddDebugBuffer(char* text) {
    if (debug_) {
        fprintf(stderr, "DEBUG: %s\n", text);
    }
}

void LinuxTrace::AddUserLogBuffer(char* text) {
    // One write a line so lines of different threads never mix.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    fprintf(stdout, "LOG: %s\n", text);
    fflush(stdout);
}
