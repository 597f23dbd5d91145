#include "foundation/linux/WXWServices.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mimetype.h>

#include "foundation/SysThread.h"
#include "medialayer/MediaLayer.h"

void WXSysThread::Entry() {
    media::EnterMoviesOnThread(0);
    // Unregister before the finished flag is set: the owner may delete the
    // SysThread as soon as it sees it.
    thread_.ThreadMain([] { media::ExitMoviesOnThread(); });
}

bool WXWSysThreadExecuter::BeginThread(SysThread& thread) {
    try {
        std::thread([&thread] { WXSysThread(thread).Entry(); }).detach();
    } catch (const std::system_error& e) {
        Trace::UserLog("Could not start a thread: %s", e.what());
        return false;
    }
    return true;
}

void* WXWMemory::Malloc(int size) {
    return size < 0 ? nullptr : malloc(static_cast<size_t>(size));
}

void WXWMemory::Free(void* block) {
    free(block);
}

void WXWMemory::ReleaseFree() {
    // glibc keeps freed pages inside its heaps; this returns every whole
    // free page of every arena.
    malloc_trim(0);
}

size_t WXWMemory::HeldFree() {
    return mallinfo2().fordblks;
}

int WXWSysFileSystem::GetFileType(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        return 2;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int WXWSysFileSystem::KindOfMimeType(const std::string& type) {
    static const struct {
        const char* type;
        int kind;
    } table[] = {
        {"image/jpeg", kFileJPEG},
        {"image/bmp", kFileBMP},
        {"image/gif", kFileGIF},
        {"image/png", kFilePNG},
        {"video/avi", kFileAVI},
        {"video/quicktime", kFileQuickTime},
        {"video/mpeg", kFileMPEG},
        {"video/x-ms-asf-plugin", kFileWindowsMedia},
        {"video/x-ms-wmv", kFileWindowsMedia},
        {"application/x-shockwave-flash", kFileFlash},
    };
    for (const auto& row : table) {
        if (type == row.type) {
            return row.kind;
        }
    }
    return kFileUnknown;
}

int WXWSysFileSystem::KindOfExtension(const std::string& ext) {
    static const struct {
        const char* ext;
        int kind;
    } table[] = {
        {"jpg", kFileJPEG},      {"jpeg", kFileJPEG},        {"bmp", kFileBMP},
        {"gif", kFileGIF},       {"png", kFilePNG},          {"avi", kFileAVI},
        {"mov", kFileQuickTime}, {"mp4", kFileQuickTime},    {"mpg", kFileMPEG},
        {"mpeg", kFileMPEG},     {"asf", kFileWindowsMedia}, {"wmv", kFileWindowsMedia},
        {"swf", kFileFlash},     {"webm", kFileQuickTime},   {"mkv", kFileQuickTime},
        {"m4v", kFileQuickTime}, {"m2ts", kFileMPEG},        {"ts", kFileMPEG},
        {"vob", kFileMPEG},      {"mts", kFileMPEG},         {"flv", kFileQuickTime},
        {"mxf", kFileQuickTime}, {"dv", kFileQuickTime},     {"3gp", kFileQuickTime},
        {"3g2", kFileQuickTime},
    };
    for (const auto& row : table) {
        if (ext == row.ext) {
            return row.kind;
        }
    }
    return kFileUnknown;
}

int WXWSysFileSystem::GetMimeType(const char* path) {
    wxString ext = wxFileName(wxString::FromUTF8(path)).GetExt().Lower();
    if (ext.empty()) {
        return kFileUnknown;
    }
    // The extension table first: it always works, whatever the desktop's
    // types say. The desktop's database is asked only for the extensions it
    // does not know, since the engine and loader threads ask too, and the
    // toolkit keeps the logging state of each thread that silences it until
    // the program ends (an engine restart is a new thread).
    int kind = KindOfExtension(std::string(ext.utf8_str()));
    if (kind == kFileUnknown && wxTheMimeTypesManager) {
        // The toolkit's type database is not thread-safe (it reads the
        // desktop's files on first use), and the window lists folders while
        // the engine lists a slideshow's.
        static std::mutex database;
        std::lock_guard<std::mutex> lock(database);
        wxLogNull quiet; // an unknown extension is not worth a dialog
        std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(ext));
        wxString mime;
        if (type && type->GetMimeType(&mime)) {
            kind = KindOfMimeType(std::string(mime.Lower().utf8_str()));
        }
    }
    return kind;
}

namespace {
// What the file system hands back lives until the next call on the same
// thread: the window, engine and loading threads each list folders.
thread_local std::string tDirPath, tName, tVolume;
thread_local T_SimpleList<Path> tListing(true);
} // namespace

const char* WXWSysFileSystem::GetDirPath(const char* path) {
    tDirPath = wxFileName(wxString::FromUTF8(path)).GetPath().utf8_str();
    return tDirPath.c_str();
}

const char* WXWSysFileSystem::GetName(const char* path) {
    tName = wxFileName(wxString::FromUTF8(path)).GetFullName().utf8_str();
    return tName.c_str();
}

const char* WXWSysFileSystem::GetVolume(const char* path) {
    tVolume = wxFileName(wxString::FromUTF8(path)).GetVolume().utf8_str();
    return tVolume.c_str();
}

I_Iterator<Path>* WXWSysFileSystem::GetDirContent(const char* dir, const char* pattern) {
    tListing.Empty();
    wxLogNull quiet; // an unreadable folder gives an empty listing
    wxDir folder;
    if (wxDir::Exists(wxString::FromUTF8(dir)) && folder.Open(wxString::FromUTF8(dir))) {
        std::vector<std::string> names;
        wxString name;
        bool more = folder.GetFirst(&name, wxString::FromUTF8(pattern),
                                    wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
        while (more) {
            names.emplace_back(name.utf8_str());
            more = folder.GetNext(&name);
        }
        // Directory order is arbitrary on Linux; a stable order makes
        // slideshows and browsers repeatable.
        std::sort(names.begin(), names.end());
        char buffer[1024];
        for (const std::string& n : names) {
            snprintf(buffer, sizeof buffer, "%s/%s", dir, n.c_str());
            tListing.Insert(new Path(buffer, false));
        }
    }
    return tListing.GetIterator();
}

int64_t WXWSysTime::GetMilliSecs() {
    // A monotonic clock: the time base must not jump when the wall clock is
    // set.
    auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::call_once(once_, [&] { base_ = now(); });
    return now() - base_;
}
