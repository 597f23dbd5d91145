// Where effect files come from besides "fx:": the user's own folder and the
// folders of the preferences; and the watcher that notices a file of those
// folders being written, added or removed while the program runs.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace EffectFolders {
// $XDG_DATA_HOME/lumivo/effects (an absolute XDG_DATA_HOME only), else
// ~/.local/share/lumivo/effects; empty when neither can be told.
std::string UserFolder();
// Makes the folder and its parents when missing; false (logged) when it
// cannot be made.
bool Make(const std::string& folder);
// Folders given as one text, separated by ':' (the preferences keep them
// so); blanks around each are dropped, empty ones skipped.
std::vector<std::string> Split(const std::string& text);
// True for the names the effect readers take ("*.xml", "*.fs", "*.vs").
bool IsEffectFile(const std::string& name);
} // namespace EffectFolders

// inotify on a thread of its own. A file written and closed, moved in or
// out, or removed in one of the folders is noted; once 100 ms pass without
// another, `wake` is called on the watcher's thread (it should only hand
// the news to the thread that reads the files, which takes them with
// TakeChanges).
class EffectFolderWatcher {
public:
    EffectFolderWatcher(const std::vector<std::string>& folders, std::function<void()> wake);
    // Stops the thread and waits for it.
    ~EffectFolderWatcher();
    EffectFolderWatcher(const EffectFolderWatcher&) = delete;
    EffectFolderWatcher& operator=(const EffectFolderWatcher&) = delete;

    // The folders watched (those that could be).
    const std::vector<std::string>& GetFolders() const { return watched_; }
    // The full paths noted since the last call, each once, in name order.
    // Any thread.
    std::vector<std::string> TakeChanges();

private:
    void run();

    int inotify_ = -1;
    int stop_[2] = {-1, -1};
    std::vector<std::string> watched_;
    std::vector<int> descriptors_;
    std::function<void()> wake_;
    std::mutex mutex_;
    std::set<std::string> changes_;
    std::thread thread_;
};
