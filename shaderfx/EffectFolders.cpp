/*
 * Finds, makes and splits the effect folders, tells effect files by name, and runs
 * EffectFolderWatcher. The constructor opens inotify and a stop pipe, watches each folder it can,
 * and only then starts run on its own thread. run gathers the paths of changed effect files into a
 * set under the mutex, and calls wake once a poll has waited 100 ms with nothing new. TakeChanges
 * empties that set, and the destructor writes to the pipe so that poll returns before it joins the
 * thread.
 */
#include "shaderfx/EffectFolders.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/Platform.h"

namespace EffectFolders {

std::string UserFolder() {
    // Only an absolute XDG_DATA_HOME is used; a relative one falls through to HOME.
    if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        return std::string(xdg) + "/lumivo/effects";
    }
    if (const char* home = getenv("HOME"); home && home[0]) {
        return std::string(home) + "/.local/share/lumivo/effects";
    }
    // Empty when neither variable helps, and Make refuses an empty folder.
    return std::string();
}

bool Make(const std::string& folder) {
    if (folder.empty()) {
        return false;
    }
    std::string path;
    size_t at = 0;
    // Each prefix ending before a '/' is checked, then the whole path: "/a/b" checks "/a", then
    // "/a/b".
    while (at != std::string::npos) {
        at = folder.find('/', at + 1);
        path = folder.substr(0, at);
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                Trace::UserLog("Could not make the effect folder %s: %s is no folder",
                               folder.c_str(), path.c_str());
                return false;
            }
            continue;
        }
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            Trace::UserLog("Could not make the effect folder %s: %s", folder.c_str(),
                           strerror(errno));
            return false;
        }
    }
    return true;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> folders;
    size_t start = 0;
    // "<=" reaches a trailing empty item, which is then skipped: "a: :b:" gives "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string f = text.substr(start, end - start);
        const size_t first = f.find_first_not_of(" \t");
        const size_t last = f.find_last_not_of(" \t");
        if (first != std::string::npos) {
            folders.push_back(f.substr(first, last - first + 1));
        }
        start = end + 1;
    }
    return folders;
}

bool IsEffectFile(const std::string& name) {
    auto endsWith = [&](const char* ext) {
        const size_t n = strlen(ext);
        // The name must be longer than the extension, and the comparison ignores case, so
        // "Glow.FS" counts.
        return name.size() > n && strcasecmp(name.c_str() + name.size() - n, ext) == 0;
    };
    return !name.empty() && name[0] != '.' &&
           (endsWith(".xml") || endsWith(".fs") || endsWith(".vs"));
}

} // namespace EffectFolders

EffectFolderWatcher::EffectFolderWatcher(const std::vector<std::string>& folders,
                                         std::function<void()> wake)
    : wake_(std::move(wake)) {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without both descriptors no thread starts, so thread_ stays unjoinable and no folder is
    // watched.
    if (inotify_ < 0 || pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) {
        Trace::UserLog("Effect folders are not watched: %s", strerror(errno));
        return;
    }
    for (const std::string& f : folders) {
        // IN_ONLYDIR refuses a path that is not a folder, and IN_CLOSE_WRITE reports a save once
        // it is finished rather than at each write.
        const int wd = inotify_add_watch(inotify_, f.c_str(),
                                         IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                             IN_ONLYDIR);
        if (wd < 0) {
            Trace::UserLog("Effect folder %s is not watched: %s", f.c_str(), strerror(errno));
            continue;
        }
        // watched_ and descriptors_ stay parallel, and run uses the index they share to rebuild
        // full paths.
        watched_.push_back(f);
        descriptors_.push_back(wd);
    }
    thread_ = std::thread([this] { run(); });
}

EffectFolderWatcher::~EffectFolderWatcher() {
    if (thread_.joinable()) {
        const char byte = 1;
        // Retried on EINTR; the byte makes the pipe readable, so the poll in run returns.
        while (write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int fd : {inotify_, stop_[0], stop_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::vector<std::string> EffectFolderWatcher::TakeChanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> changes(changes_.begin(), changes_.end());
    changes_.clear();
    return changes;
}

void EffectFolderWatcher::run() {
    // Settling time: an editor's save is often several events.
    const int kQuietMs = 100;
    bool pending = false;
    alignas(struct inotify_event) char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // While nothing is pending, poll waits without limit; after a change it waits kQuietMs,
        // and a timeout (n == 0) means 100 ms passed quietly, so one burst of events gives one
        // wake.
        const int n = poll(fds, 2, pending ? kQuietMs : -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The stop signal is checked first, so shutdown never waits on pending events and wake is
        // not called.
        if (fds[1].revents) {
            return;
        }
        if (n == 0) {
            pending = false;
            if (wake_) {
                wake_();
            }
            continue;
        }
        const ssize_t length = read(inotify_, buffer, sizeof buffer);
        for (ssize_t at = 0; length > 0 && at < length;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is the header plus len name bytes; len 0 marks an event on the watched
            // folder itself, which carries no name.
            at += (ssize_t)(sizeof(inotify_event) + e->len);
            if (e->len == 0 || !EffectFolders::IsEffectFile(e->name)) {
                continue;
            }
            for (size_t i = 0; i < descriptors_.size(); ++i) {
                if (descriptors_[i] == e->wd) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The set drops repeats and keeps the paths in name order.
                    changes_.insert(watched_[i] + "/" + e->name);
                    pending = true;
                }
            }
        }
    }
}
