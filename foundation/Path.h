// File names with aliases ("res:", "prefs:", "shaders:" ...). A path may name
// a loose file or an entry of the resource archive; callers need not know
// which.
#pragma once

#include <string>

#include "foundation/Containers.h"

class Dir;

// File kinds; the visual source service chooses a loader by them.
enum VelFileType : int {
    kFileUnknown = 0,
    kFileJPEG = 1,
    kFileBMP = 2,
    kFileGIF = 3,
    kFilePNG = 4,
    kFileAVI = 5,
    kFileQuickTime = 6,
    kFileMPEG = 7,
    kFileWindowsMedia = 8,
    kFileCamera = 9,
    kFileFlash = 10,
    kFileDirectory = 11,
};

class Path {
public:
    class Alias {
    public:
        Alias(const char* name, const char* path) : name_(name), path_(path) {}
        const char* GetAliasName() const { return name_.c_str(); }
        const char* GetPath() const { return path_.c_str(); }
        void SetAliasName(const char* name) { name_ = name; }
        void SetPath(const char* path) { path_ = path; }

    private:
        std::string name_;
        std::string path_;
    };

    Path() = default;
    explicit Path(const char* text, bool checkResource = false);
    Path(const std::string& text, bool checkResource = false) : Path(text.c_str(), checkResource) {}
    Path(const Path& other);
    Path& operator=(const Path& other);

    // The text with its aliases resolved; valid until the next call of
    // GetPath or GetCanonicalForm on this object.
    const char* GetPath() const;
    const char* GetCanonicalForm() const;
    const char* GetName() const;
    // A new Dir for the folder part; the caller deletes it.
    Dir* GetDir() const;
    const char* GetVolume() const;

    bool Exists() const;
    bool IsDirectory() const;
    bool IsFile() const;
    bool DirectoryToFile(const char* name);
    int GetFileType() const;
    // This path relative to the folder of base, or null on another volume.
    const char* GetRelativePath(const Path& base, char separator = '/') const;

    bool operator==(const Path& other) const;
    bool operator!=(const Path& other) const { return !(*this == other); }

    const char* GetText() const { return text_.c_str(); }
    bool IsResource() const { return resource_; }

    static char GetPathSeparator();
    static void SetAlias(const char* name, const char* target);
    static const char* resolveAlias(const char* name);
    // Removes every alias (tests and shutdown).
    static void ClearAliases();

private:
    std::string resolve() const;
    int kind() const; // 0 file, 1 directory, 2 absent

    std::string text_;
    mutable std::string cache_;
    mutable std::string relativeCache_;
    bool resource_ = false;
};

// The entries of a folder, on disk or in the resource archive.
class Dir : public T_SimpleList<Path> {
public:
    explicit Dir(const Path& path) : T_SimpleList<Path>(true), path_(path) {}
    const Path& GetPath() const { return path_; }
    // Refills the list with the entries matching the wildcard pattern and
    // returns their number; 0 when the path is no directory.
    int GetContent(const char* pattern);

private:
    Path path_;
};
