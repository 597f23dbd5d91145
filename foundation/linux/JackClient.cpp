#include "foundation/linux/JackClient.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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

struct JackClient::Record {
    unsigned generation = 0;
    std::atomic<bool> lost{false};
    std::mutex mutex; // the owner's callback against its disarming
    ShutdownCallback onShutdown = nullptr;
    void* arg = nullptr;
};

namespace {

// Records of clients left to libjack; under the lock. Never destroyed:
// libjack's threads may still reach them while the program exits.
std::vector<std::unique_ptr<JackClient::Record>>& abandoned() {
    static auto* records = new std::vector<std::unique_ptr<JackClient::Record>>;
    return *records;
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
    // Deleted with their clients and threads: nothing calls them any more.
    if (gCleanedUp.load()) {
        abandoned().clear();
    }
    if (!client) {
        return false;
    }
    client_ = client;
    record_ = new Record;
    record_->generation = gGeneration.load();
    record_->onShutdown = onShutdown;
    record_->arg = arg;
    jack_on_shutdown(client_, &JackClient::shutdown, record_);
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
    return record_ && (record_->lost.load() || gLostGeneration.load() == record_->generation ||
                       record_->generation != gGeneration.load());
}

bool JackClient::standing() const {
    return client_ && record_->generation == gGeneration.load();
}

void JackClient::closeLocked() {
    if (!client_) {
        return;
    }
    if (standing() && !Lost()) {
        // No callback comes after this.
        jack_client_close(client_);
        delete record_;
    } else {
        {
            std::lock_guard<std::mutex> disarm(record_->mutex);
            record_->onShutdown = nullptr;
        }
        abandoned().emplace_back(record_);
    }
    client_ = nullptr;
    record_ = nullptr;
}

void JackClient::shutdown(void* arg) {
    auto* record = static_cast<Record*>(arg);
    std::lock_guard<std::mutex> lock(record->mutex);
    record->lost.store(true);
    gLostGeneration.store(record->generation);
    if (record->onShutdown) {
        record->onShutdown(record->arg);
    }
}
