// Abstract platform services. Each has one global slot (T_Installable) that
// the platform boot fills; the rest of the system calls only these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Singleton.h"

class SysThread;
class Path;
template <class T> class I_Iterator;

class System : public T_Installable<System> {
public:
    virtual void MainLoop() = 0;
    // 0: little-endian host; image and GPU code swap bytes when it is 0.
    virtual int GetEndian() = 0;
    // Bytes of memory available to new allocations.
    virtual int64_t GetFreePhysicalMemory() = 0;
    // Hands a document or web address to the desktop's opener.
    virtual bool OpenDocument(const std::string& path) = 0;
};

class Trace : public T_Installable<Trace> {
public:
    virtual void AddDebugBuffer(char* text) = 0;
    virtual void AddUserLogBuffer(char* text) = 0;

    // The user log: one "LOG: " line a message. Dropped before the trace
    // service is installed.
    static void UserLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    // The debug trace.
    static void Dump(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

    enum { kBufferSize = 4096 };

    // While one lives, the user-log lines its thread writes are also kept in
    // it, whether or not a trace is installed: a reader keeps the reason it
    // refused a file to show it where the user looks. Nests per thread.
    class Collector {
    public:
        Collector();
        ~Collector();
        Collector(const Collector&) = delete;
        Collector& operator=(const Collector&) = delete;
        // The lines joined by newlines.
        std::string Text() const;
        std::vector<std::string> lines;

    private:
        Collector* previous_;
    };
};

class SysThreadExecuter : public T_Installable<SysThreadExecuter> {
public:
    virtual bool BeginThread(SysThread& thread) = 0;
};

class SysTime : public T_Installable<SysTime> {
public:
    // Milliseconds since the first call in the process.
    virtual int64_t GetMilliSecs() = 0;
};

class Memory : public T_Installable<Memory> {
public:
    virtual void* Malloc(int size) = 0;
    virtual void Free(void* block) = 0;
    // Gives the free memory the allocator still holds back to the system
    // (after work that took much and let it go, such as an engine run).
    virtual void ReleaseFree() {}
    // Bytes the allocator holds free (some of which ReleaseFree gives back).
    virtual size_t HeldFree() { return 0; }
};

// File-system access for paths. Kinds: 0 file, 1 directory, 2 absent.
class SysFileSystem : public T_Installable<SysFileSystem> {
public:
    virtual int GetFileType(const char* path) = 0;
    virtual int GetMimeType(const char* path) = 0;
    virtual const char* GetDirPath(const char* path) = 0;
    virtual const char* GetName(const char* path) = 0;
    virtual const char* GetVolume(const char* path) = 0;
    virtual char GetPathSeparator() = 0;
    // The matching entries of a folder; the list is the service's own and is
    // refilled by the next call. The caller deletes the iterator.
    virtual I_Iterator<Path>* GetDirContent(const char* dir, const char* pattern) = 0;
};
