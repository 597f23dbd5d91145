/*
 * Path resolution and folder listing. A Path keeps its text unresolved; resolve expands alias
 * prefixes from one process-wide owning table, and every query (name, kind, type, relative form,
 * equality) works on that result, asking the resources service about archive entries and the
 * file-system service about everything else. C strings handed out live in per-object caches.
 */
#include "foundation/Path.h"

#include <cstring>

#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"

namespace {
// Written during start-up only, read from any thread afterwards.
T_SimpleList<Path::Alias>& aliasTable() {
    // Owning: ClearAliases and program exit delete the Alias objects.
    static T_SimpleList<Path::Alias> table(true);
    return table;
}

int archiveKind(const std::string& resolved) {
    VelResourcesService* res = VelResourcesService::instance_;
    if (!res) {
        // Without a resources service every archive entry counts as absent.
        return 2;
    }
    Path entry(resolved.c_str(), false);
    return res->GetSysResourceType(entry);
}

std::vector<std::string> components(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Empty components are dropped, so "/a//b/" gives "a" and "b".
        if (end > start) {
            out.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}
} // namespace

Path::Path(const char* text, bool checkResource) : text_(text ? text : "") {
    if (checkResource) {
        // The flag must not influence the lookup itself: resolve as a plain
        // path first, then as an archive entry name.
        resource_ = true;
        // With the flag set during resolve, a "res:" prefix is stripped rather than looked up as
        // an alias; the path stays a resource only if the archive reports the resulting entry
        // present.
        std::string entry = resolve();
        resource_ = archiveKind(entry) != 2;
    }
}

// The caches are not copied; each object fills its own when asked.
Path::Path(const Path& other) : text_(other.text_), resource_(other.resource_) {}

Path& Path::operator=(const Path& other) {
    if (this != &other) {
        text_ = other.text_;
        resource_ = other.resource_;
        cache_.clear();
        relativeCache_.clear();
    }
    return *this;
}

std::string Path::resolve() const {
    std::string text = text_;
    // Bounded: an alias whose target names itself must not loop forever.
    for (int depth = 0; depth < 32; ++depth) {
        size_t colon = text.find(':');
        if (colon == std::string::npos) {
            break;
        }
        std::string prefix = text.substr(0, colon);
        if (prefix == "res" && resource_) {
            return text.substr(colon + 1);
        }
        // With alias "prefs" set to "/data", "prefs:a.xml" becomes "/data/a.xml"; an unknown
        // prefix stops the expansion and the text is returned as it stands.
        const char* target = resolveAlias(prefix.c_str());
        if (!target) {
            break;
        }
        text = std::string(target) + "/" + text.substr(colon + 1);
    }
    return text;
}

const char* Path::GetPath() const {
    cache_ = resolve();
    return cache_.c_str();
}

const char* Path::GetCanonicalForm() const {
    std::string resolved = resolve();
    char sep = GetPathSeparator();
    if (sep != '/') {
        // A leading pair of backslashes is kept as it is, while the remaining system separators
        // become '/'.
        size_t from = resolved.compare(0, 2, "\\\\") == 0 ? 2 : 0;
        for (size_t i = from; i < resolved.size(); ++i) {
            if (resolved[i] == sep) {
                resolved[i] = '/';
            }
        }
    }
    if (resolved.size() >= 1024) {
        resolved.resize(1023);
    }
    cache_ = resolved;
    return cache_.c_str();
}

const char* Path::GetName() const {
    // Fills cache_ with the canonical form, then cuts it after the last '/', so "a/b/c.png" gives
    // "c.png"; this overwrites any pointer from an earlier GetPath or GetCanonicalForm.
    GetCanonicalForm();
    size_t slash = cache_.rfind('/');
    if (slash != std::string::npos) {
        cache_ = cache_.substr(slash + 1);
    }
    return cache_.c_str();
}

Dir* Path::GetDir() const {
    SysFileSystem* fs = SysFileSystem::instance_;
    std::string resolved = resolve();
    const char* dir = fs ? fs->GetDirPath(resolved.c_str()) : "";
    return new Dir(Path(dir, false));
}

const char* Path::GetVolume() const {
    SysFileSystem* fs = SysFileSystem::instance_;
    if (!fs) {
        return "";
    }
    std::string resolved = resolve();
    return fs->GetVolume(resolved.c_str());
}

int Path::kind() const {
    std::string resolved = resolve();
    if (resource_) {
        return archiveKind(resolved);
    }
    SysFileSystem* fs = SysFileSystem::instance_;
    // 0 file, 1 directory, 2 absent, as for archiveKind; no file-system service means absent.
    return fs ? fs->GetFileType(resolved.c_str()) : 2;
}

bool Path::Exists() const {
    return kind() != 2;
}
bool Path::IsDirectory() const {
    return kind() == 1;
}
bool Path::IsFile() const {
    return kind() == 0;
}

bool Path::DirectoryToFile(const char* name) {
    if (!name || name[0] == '/' || !IsDirectory()) {
        return false;
    }
    // The name is appended as it is, so the directory text needs its trailing separator to name an
    // entry inside it; the text changes even when the result is no file.
    text_ += name;
    if (resource_) {
        resource_ = archiveKind(resolve()) != 2;
    }
    return IsFile();
}

int Path::GetFileType() const {
    // Camera sources are recognised from the raw text, before any alias or file-system lookup.
    if (text_.compare(0, 8, "#camera:") == 0) {
        return kFileCamera;
    }
    int k = kind();
    if (k == 1) {
        return kFileDirectory;
    }
    if (k != 0) {
        return kFileUnknown;
    }
    SysFileSystem* fs = SysFileSystem::instance_;
    if (!fs) {
        return kFileUnknown;
    }
    std::string resolved = resolve();
    return fs->GetMimeType(resolved.c_str());
}

const char* Path::GetRelativePath(const Path& base, char separator) const {
    if (strcasecmp(std::string(GetVolume()).c_str(), base.GetVolume()) != 0) {
        Trace::Dump("Incompatible volumes, returning 0");
        return nullptr;
    }
    std::vector<std::string> a = components(GetCanonicalForm());
    Dir* baseDir = base.GetDir();
    std::vector<std::string> b = components(Path(baseDir->GetPath()).GetCanonicalForm());
    delete baseDir;

    // If this is "/a/b/c.png" and base's folder is "/a/d", the paths share "a", one ".." is added
    // for "d", and the result is "../b/c.png".
    size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) {
        ++common;
    }
    std::string out;
    for (size_t i = common; i < b.size(); ++i) {
        out += "..";
        out += separator;
    }
    for (size_t i = common; i < a.size(); ++i) {
        if (i > common) {
            out += separator;
        }
        out += a[i];
    }
    // Kept apart from cache_, which GetCanonicalForm above overwrote, so the result survives later
    // GetPath calls on this object.
    relativeCache_ = out;
    return relativeCache_.c_str();
}

bool Path::operator==(const Path& other) const {
    // Compares resolved text, not canonical form, so differing separators make two paths unequal.
    return resolve() == other.resolve();
}

char Path::GetPathSeparator() {
    SysFileSystem* fs = SysFileSystem::instance_;
    return fs ? fs->GetPathSeparator() : '/';
}

void Path::SetAlias(const char* name, const char* target) {
    IteratorPtr<Alias> it(aliasTable().GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        // An existing name keeps its entry and only gets the new target.
        if (strcmp(it->CurrentItem()->GetAliasName(), name) == 0) {
            it->CurrentItem()->SetPath(target);
            return;
        }
    }
    aliasTable().Insert(new Alias(name, target));
}

const char* Path::resolveAlias(const char* name) {
    IteratorPtr<Alias> it(aliasTable().GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (strcmp(it->CurrentItem()->GetAliasName(), name) == 0) {
            // The pointer stays valid until the alias is changed or the table is cleared.
            return it->CurrentItem()->GetPath();
        }
    }
    return nullptr;
}

void Path::ClearAliases() {
    aliasTable().Empty();
}

int Dir::GetContent(const char* pattern) {
    Empty();
    if (!path_.IsDirectory()) {
        return 0;
    }
    if (path_.IsResource()) {
        VelResourcesService* res = VelResourcesService::instance_;
        for (const Path& p : res->GetDirContent(path_, pattern)) {
            Insert(new Path(p));
        }
    } else if (SysFileSystem* fs = SysFileSystem::instance_) {
        std::string dir = path_.GetPath();
        // The file-system's iterator is deleted when the scope ends; each entry is copied into a
        // new Path that the list owns.
        IteratorPtr<Path> it(fs->GetDirContent(dir.c_str(), pattern));
        for (it->Begin(); !it->IsDone(); it->Next()) {
            Insert(new Path(*it->CurrentItem()));
        }
    }
    return GetCount();
}
