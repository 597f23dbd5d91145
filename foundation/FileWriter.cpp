/*
 * Folder creation, whole-file reading and crash-tolerant file replacement. WriteFileAtomically
 * creates the target's folders, writes the data to a unique temporary beside the target, flushes
 * it and renames it over the target; each failure goes through fail, which turns errno into the
 * error text.
 */
#include "foundation/FileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool MakeFolders(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Each pass cuts the path at the next slash after the current one, so "a/b/c" creates "a",
        // then "a/b", then "a/b/c"; a leading slash is never created on its own.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) {
            continue;
        }
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
bool fail(std::string* error, const std::string& what) {
    if (error) {
        *error = what + ": " + strerror(errno);
    }
    return false;
}
} // namespace

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder)) {
        return fail(error, "cannot create folder " + folder);
    }
    std::string temp = path + ".new-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        return fail(error, "cannot create " + temp);
    }
    // Keep the old file's permissions when there is one.
    struct stat st;
    // mkstemp creates the file readable only by its owner; a new target gets 0644 instead.
    fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);

    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // close and unlink may change errno, which fail reads for the message.
            int saved = errno;
            close(fd);
            unlink(temp.c_str());
            errno = saved;
            return fail(error, "cannot write " + path);
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return fail(error, "cannot write " + path);
    }
    // The temporary sits in the target's folder, so the rename replaces the target in one step and
    // readers see either the old content or the new.
    if (rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return fail(error, "cannot replace " + path);
    }
    // Syncing the folder makes the rename itself survive a crash; a failure here is ignored, since
    // the data is already in place.
    int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirfd >= 0) {
        fsync(dirfd);
        close(dirfd);
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    // out is cleared only once the file is open, so a missing file leaves it untouched.
    out.clear();
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        out.append(chunk, n);
    }
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}
