// Toolkit-backed platform services: threads, memory, file system, clock.
#pragma once

#include <mutex>
#include <string>

#include "foundation/Path.h"
#include "foundation/Platform.h"

class SysThread;

// A detached platform thread that registers with the media layer, then runs
// the SysThread. A plain std::thread rather than a toolkit thread: after the
// work is finished it touches no toolkit state, so a process that exits as
// soon as it sees the finished flag cannot race the toolkit's clean-up.
class WXSysThread {
public:
    explicit WXSysThread(SysThread& thread) : thread_(thread) {}
    void Entry();

private:
    SysThread& thread_;
};

class WXWSysThreadExecuter : public SysThreadExecuter {
public:
    bool BeginThread(SysThread& thread) override;
};

class WXWMemory : public Memory {
public:
    void* Malloc(int size) override;
    void Free(void* block) override;
    void ReleaseFree() override;
    size_t HeldFree() override;
};

class WXWSysFileSystem : public SysFileSystem {
public:
    int GetFileType(const char* path) override;
    int GetMimeType(const char* path) override;
    const char* GetDirPath(const char* path) override;
    const char* GetName(const char* path) override;
    const char* GetVolume(const char* path) override;
    char GetPathSeparator() override { return '/'; }
    I_Iterator<Path>* GetDirContent(const char* dir, const char* pattern) override;

    // The kind for a media type or, failing that, for an extension.
    static int KindOfMimeType(const std::string& mimeType);
    static int KindOfExtension(const std::string& lowerCaseExtension);
};

class WXWSysTime : public SysTime {
public:
    int64_t GetMilliSecs() override;

private:
    std::once_flag once_;
    int64_t base_ = 0;
};
