// A folder on a tmpfs of a few kilobytes, to fill up or make read-only:
// what a full disk or a write-protected folder does to the programs' writes.
// Mounting needs root; without it the test skips with the reason.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "TempDir.h"

class SmallDisk {
public:
    explicit SmallDisk(size_t kilobytes) {
        std::string options = "size=" + std::to_string(kilobytes) + "k";
        if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) {
            umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string operator/(const std::string& name) const { return dir_ / name; }

    // Writes a file until the disk refuses another byte.
    void Fill() const {
        std::ofstream out(dir_ / "filler", std::ios::binary);
        std::string block(1024, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
        // The last partial block may still fit byte by byte.
        while (out.put('x') && out.flush()) {
        }
    }
    // Nothing can be written any more, not even a new file.
    bool MakeReadOnly() const {
        return mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};
