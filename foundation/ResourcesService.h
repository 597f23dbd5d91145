// Read-only resources: loose files under "res:" or entries of the zip
// archive "res:resources.dat", opened the same way.
#pragma once

#include <string>
#include <vector>

#include "foundation/Path.h"
#include "foundation/Singleton.h"

class wxInputStream;
class wxImage;

class VelInputStream {
public:
    virtual ~VelInputStream() = default;
    virtual wxInputStream& GetStream() = 0;
};

class VelResourcesService : public T_Installable<VelResourcesService> {
public:
    // Creates the wx-backed service and installs it.
    static void Boot();
    // A new, empty wx-backed service (the one Boot installs).
    static VelResourcesService* CreateWx();
    virtual ~VelResourcesService() = default;

    // Opens a zip archive and records its entries. A missing file is
    // skipped; a damaged one is logged and skipped. Returns whether entries
    // were added.
    virtual bool AddZipResourceFile(const Path& path) = 0;
    // 0 file, 1 directory, 2 absent (or no archive loaded).
    virtual int GetSysResourceType(const Path& path) = 0;
    // Null when the entry or file cannot be opened. The caller deletes it.
    virtual VelInputStream* CreateInputStream(const Path& path) = 0;
    // The whole content as a new char array (the caller deletes[] it); with
    // terminate, one extra byte set to 0. Null when it cannot be read.
    virtual char* CreateBuffer(const Path& path, bool terminate, size_t* length = nullptr) = 0;
    // Decodes an image; null on failure. The caller deletes it.
    virtual wxImage* CreateWxImage(const Path& path, long type) = 0;
    // The archive entries under the folder matching the wildcard pattern, as
    // resource paths, in archive order.
    virtual std::vector<Path> GetDirContent(const Path& dir, const std::string& pattern) = 0;
    virtual int GetEntryCount() const = 0;

    static void FixPathSlashs(const std::string& in, std::string& out);
};
