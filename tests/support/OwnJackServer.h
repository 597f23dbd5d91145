// A JACK server of the test's own (dummy driver), made the default for the
// test's length, that can be killed as a crash would and started again under
// the same name. Stopped cleanly at the end whatever happened: a killed
// server keeps its place in JACK's machine-wide table of servers.
#pragma once

#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/linux/JackClient.h"

class OwnJackServer {
public:
    explicit OwnJackServer(std::string name, int rate = 44100)
        : name_(std::move(name)), rate_(std::to_string(rate)) {
        if (const char* saved = getenv("JACK_DEFAULT_SERVER")) {
            saved_ = saved;
        }
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    }
    ~OwnJackServer() {
        Stop(SIGTERM);
        setenv("JACK_DEFAULT_SERVER", saved_.c_str(), 1);
    }
    OwnJackServer(const OwnJackServer&) = delete;
    OwnJackServer& operator=(const OwnJackServer&) = delete;

    // True once a client can open on it.
    bool Start() {
        pid_ = fork();
        if (pid_ == 0) {
            // A test that crashes must not leave its server holding the
            // test runner's output open.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execlp("jackd", "jackd", "-n", name_.c_str(), "-S", "-d", "dummy", "-r", rate_.c_str(),
                   "-p", "256", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            // Through JackClient, as every client of the process.
            if (JackClient probe; probe.Open("probe")) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // SIGTERM: the server's own shutdown; SIGKILL: a crash, nothing told.
    void Stop(int signal = SIGTERM) {
        if (pid_ > 0) {
            kill(pid_, signal);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    std::string name_, rate_, saved_;
    pid_t pid_ = -1;
};
