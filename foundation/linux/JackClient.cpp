#include "foundation/linux/JackClient.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex& clientsMutex() {
    static std::mutex mutex;
    return mutex;
}

// The server the clients opened now run on; written under the lock, read
// without it by Lost.
std::atomic<unsigned> gGeneration{0};
// The generation whose server went away; written by JACK's threads.
std::atomic<unsigned> gLostGeneration{UINT_MAX};

// Set while an open runs.
std::atomic<bool> gQuiet{false};
std::atomic<bool> gSilent{false};
std::atomic<bool> gCleanedUp{false};

// libjack's messages, to the terminal. An open tells here when it deleted
// the clients of a server that died (jack2: "Jack server was closed but
// clients are still allocated, cleanup...", then "Cleanup client ref = N").
void onJackError(const char* message) {
    if (strstr(message, "still allocated") || strstr(message, "Cleanup client")) {
        gCleanedUp = true;
    }
    if (!gQuiet.load() && !gSilent.load()) {
        fprintf(stderr, "%s\n", message);
    }
}

} // namespace

JackClient::Lock::Lock() {
    clientsMutex().lock();
}

JackClient::Lock::~Lock() {
    clientsMutex().unlock();
}

bool JackClient::Open(const std::string& name, ShutdownCallback onShutdown, void* arg, bool quiet) {
    Lock lock;
    closeLocked();
    gCleanedUp = false;
    gQuiet = quiet;
    jack_set_error_function(&onJackError);
    jack_status_t status;
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    gQuiet = false;
    // The clients of a server that died are deleted by libjack in the first
    // open after its death. It says so; our shutdown callbacks may not all
    // have run yet (libjack may learn of the death in a client still being
    // opened, before it has one).
    if (gCleanedUp.load() || gLostGeneration.load() == gGeneration.load()) {
        gGeneration.fetch_add(1);
    }
    if (!client) {
        return false;
    }
    client_ = client;
    generation_ = gGeneration.load();
    lost_ = false;
    onShutdown_ = onShutdown;
    arg_ = arg;
    jack_on_shutdown(client_, &JackClient::shutdown, this);
    return true;
}

void JackClient::Silence() {
    gSilent = true;
    jack_set_error_function(&onJackError);
}

void JackClient::Close() {
    Lock lock;
    closeLocked();
}

bool JackClient::Lost() const {
    return lost_.load() || (client_ && (gLostGeneration.load() == generation_ ||
                                        generation_ != gGeneration.load()));
}

bool JackClient::standing() const {
    return client_ && generation_ == gGeneration.load();
}

void JackClient::closeLocked() {
    if (standing() && !Lost()) {
        jack_client_close(client_);
    }
    client_ = nullptr;
}

void JackClient::shutdown(void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    self->lost_.store(true);
    gLostGeneration.store(self->generation_);
    if (self->onShutdown_) {
        self->onShutdown_(self->arg_);
    }
}
