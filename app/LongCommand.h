// Work that takes seconds (loading a project) runs on a thread of its own
// while the engine is stopped and the window waits behind its progress
// wheel. The window thread starts it, polls Finished() on its timer and
// deletes it afterwards.
#pragma once

#include <string>

#include "foundation/Path.h"
#include "foundation/SysThread.h"

class LongCommand : public SysThread {
public:
    // Starts the command's thread; false when it could not start.
    bool Do() { return Start(); }
    bool Finished() const { return IsFinished(); }
    const std::string& GetStatus() const { return status_; }

protected:
    // Written by the command's thread, read by the window after Finished().
    std::string status_;
};

class LoadProjectCommand : public LongCommand {
public:
    // recent: whether the file goes into the recent files (a recovery file
    // does not).
    explicit LoadProjectCommand(const Path& path, bool recent = true)
        : path_(path), recent_(recent) {}
    // Whether the project was read; valid once Finished().
    bool Succeeded() const { return succeeded_; }
    const Path& GetProjectPath() const { return path_; }

protected:
    bool Execute() override;

private:
    Path path_;
    bool recent_;
    bool succeeded_ = false;
};
