// The Linux platform layer: the System service and the boot that installs
// every platform service in its slot and defines the first aliases.
#pragma once

#include <string>

#include "foundation/Platform.h"

class LinuxSystem : public System {
public:
    void MainLoop() override {}
    int GetEndian() override { return 0; }
    // MemAvailable of /proc/meminfo, in bytes; -1 when it cannot be read.
    int64_t GetFreePhysicalMemory() override;
    // Starts xdg-open with the path as its one argument, never through a
    // shell. True when the opener could be started.
    bool OpenDocument(const std::string& path) override;

    // Installs the platform services in their order and defines the aliases
    // res, bin, prefs and shaders, and userdata and cache (the user's data
    // and cache folders below). Services of higher subsystems (media,
    // monitors, blitter) are installed by the given hook at their place in
    // the order. Safe to call more than once: later calls only redefine the
    // aliases.
    static void Boot(void (*installMediaAndDisplay)() = nullptr);

    // Folder of the running program (the "bin" alias).
    static std::string ProgramFolder();
    // The data folder: $LUMIVO_RESOURCES, the installed share/lumivo beside
    // the program, or the source tree's resources when run from a build.
    static std::string ResourceFolder(const std::string& programFolder);
    // The "bin" alias: the folder with the program's Content, Documentation
    // and texts. Beside the program in a build tree; installed, they sit in
    // the data folder (share/lumivo) while the program is in bin/.
    static std::string CompanionFolder(const std::string& programFolder,
                                       const std::string& resourceFolder);
    // The user's folders, after the XDG base directory rules (a variable
    // that is unset or not an absolute path counts as unset); each is empty
    // when neither the variable nor HOME can be used. None is created here:
    // whoever writes a file makes its folder.
    // Settings: $XDG_CONFIG_HOME/lumivo, else ~/.config/lumivo ("prefs:").
    static std::string UserConfigFolder();
    // The user's own files (effects, generators, controller mappings):
    // $XDG_DATA_HOME/lumivo, else ~/.local/share/lumivo ("userdata:").
    static std::string UserDataFolder();
    // What the program can make again (translations, thumbnails, indexes):
    // $XDG_CACHE_HOME/lumivo, else ~/.cache/lumivo ("cache:").
    static std::string UserCacheFolder();

    // Makes Xlib safe for several threads (the engine thread has its own X
    // connection). Must run before any other X call of the process.
    static void InitX11Threads();

    // Program and arguments that OpenDocument starts, for checking.
    static const char* OpenerProgram() { return "xdg-open"; }
};

// "LOG: " lines on standard output; the debug trace goes to standard error
// only when LUMIVO_DEBUG_TRACE is set to a value other than 0.
class LinuxTrace : public Trace {
public:
    LinuxTrace();
    void AddDebugBuffer(char* text) override;
    void AddUserLogBuffer(char* text) override;

private:
    bool debug_;
};
