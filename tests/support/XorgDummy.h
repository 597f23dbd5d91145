// Two monitors side by side on Xorg's dummy driver (1920x1080 each, the
// second to the right of the first), for tests of full-screen output. The
// server picks a free display number itself, so test runs side by side
// never collide.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

extern char** environ;

inline std::string RunCapture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) {
        out += buf;
    }
    pclose(pipe);
    return out;
}

class XorgDummyPair {
public:
    ~XorgDummyPair() { Stop(); }

    // Starts the server and sets up the second output; the error says why
    // when it cannot.
    bool Start(std::string& error) {
        std::string config = dir_.Write("xorg.conf", kConfig);
        std::string log = dir_ / "xorg.log";
        int fds[2];
        if (pipe(fds) != 0) {
            error = "no pipe";
            return false;
        }
        std::vector<std::string> args = {"Xorg",        "-displayfd", "3",         "-config",
                                         config,        "-noreset",   "-nolisten", "tcp",
                                         "-novtswitch", "-sharevts",  "-logfile",  log};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // The server's own chatter stays out of the test output.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Close the read end first: it may be fd 3 itself.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        int rc = posix_spawnp(&pid_, "Xorg", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            error = "Xorg could not be started";
            return false;
        }
        // Read up to the server's newline: it writes the number and the
        // newline separately and dies if the pipe is closed in between.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            error = TempDir::Read(log);
            return false;
        }
        display_ = ":" + number;
        std::string x = "DISPLAY=" + display_ + " xrandr ";
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            up =
                RunCapture(x + "--query 2>/dev/null").find("DUMMY0 connected") != std::string::npos;
            if (!up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (!up) {
            error = "display " + display_ + "\n" + TempDir::Read(log);
            return false;
        }
        RunCapture(x + "--addmode DUMMY1 1920x1080 2>&1");
        RunCapture(x + "--addmode DUMMY1 1280x720 2>&1");
        RunCapture(x + "--output DUMMY1 --mode 1920x1080 --right-of DUMMY0 2>&1");
        bool two = false;
        for (int i = 0; i < 50 && !two; ++i) {
            two = RunCapture(x + "--listmonitors").find("Monitors: 2") != std::string::npos;
            if (!two) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (!two) {
            error = RunCapture(x + "--listmonitors");
        }
        return two;
    }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
            pid_ = 0;
        }
    }

    const std::string& Display() const { return display_; }

private:
    static constexpr const char* kConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080" "1280x720"
    Virtual 3840 1080
  EndSubSection
EndSection
)";

    TempDir dir_;
    std::string display_;
    pid_t pid_ = 0;
};
