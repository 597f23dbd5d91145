/*
 * Serves resources from zip archives and, for other paths, from plain files, through the wx stream
 * and image classes. AddZipResourceFile scans an archive once. It appends each entry's normalized
 * name, its wx entry record and the index of its open archive stream to three parallel vectors
 * that share one index. Lookups search those names, and a read rewinds the archive stream to
 * decompress one entry into a memory block that the returned stream owns. CreateBuffer and
 * CreateWxImage both build on CreateInputStream, so they accept the same paths and fail in the
 * same cases.
 */
#include "foundation/ResourcesService.h"

#include <memory>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/stream.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "foundation/Platform.h"

namespace {

// Owns whatever it reads from: either a whole entry copied into block_, or a file stream handed
// over by the caller.
class VelWxInputStream : public VelInputStream {
public:
    // Over a memory block that the stream reads; both are freed together.
    explicit VelWxInputStream(std::vector<char>&& block)
        : block_(std::move(block)), stream_(new wxMemoryInputStream(block_.data(), block_.size())) {
    }
    // Takes ownership of the stream; block_ stays empty.
    explicit VelWxInputStream(wxInputStream* stream) : stream_(stream) {}
    wxInputStream& GetStream() override { return *stream_; }

private:
    // Declared before stream_, so the block is filled before the memory stream over it is built.
    // Members are destroyed in reverse order, so the block also outlives that stream.
    std::vector<char> block_;
    std::unique_ptr<wxInputStream> stream_;
};

// Worked case: pattern "a*c", text "abbc". 'a' matches, and '*' records star and sets resume at
// "bbc". 'c' then fails on 'b', so the pattern returns past the star and the text moves to "bc",
// then to "c", where 'c' matches and both end: true. An empty text matches only a pattern made of
// stars.
bool wildcardMatch(const char* pattern, const char* text) {
    // Iterative '*' and '?' matching with backtracking to the last star.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text) {
        if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (star) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over may match nothing, so "ab*" matches "ab".
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == 0;
}

class VelWxResourcesService : public VelResourcesService {
public:
    ~VelWxResourcesService() override {
        for (auto* e : entries_) {
            delete e;
        }
    }

    bool AddZipResourceFile(const Path& path) override {
        std::string file = path.GetPath();
        if (!path.IsFile()) {
            Trace::Dump("No resource archive at %s", file.c_str());
            return false;
        }
        // The stream stays open after the scan, kept in archives_, because each later read
        // decompresses its entry from it.
        auto stream = std::make_unique<wxFFileInputStream>(wxString::FromUTF8(file));
        if (!stream->IsOk()) {
            Trace::UserLog("Could not open resource archive %s", file.c_str());
            return false;
        }
        std::vector<std::string> names;
        std::vector<wxZipEntry*> entries;
        {
            wxLogNull quiet; // the archive's own complaints become our log line
            wxZipInputStream zip(*stream);
            wxZipEntry* entry;
            while ((entry = zip.GetNextEntry()) != nullptr) {
                std::string name;
                // Names are stored with forward slashes, and directory entries end with '/', which
                // is how GetSysResourceType tells them apart.
                FixPathSlashs(std::string(entry->GetInternalName().utf8_str()), name);
                if (entry->IsDir() && (name.empty() || name.back() != '/')) {
                    name += '/';
                }
                names.push_back(name);
                entries.push_back(entry);
            }
            // A read error part way through discards the whole archive, not just the entries after
            // the error.
            if (zip.GetLastError() != wxSTREAM_EOF && zip.GetLastError() != wxSTREAM_NO_ERROR) {
                names.clear();
            }
            if (names.empty()) {
                // Nothing has been recorded in the tables yet, so the entry records read so far
                // are freed here.
                for (auto* e : entries) {
                    delete e;
                }
                Trace::UserLog(
                    "Resource archive %s is damaged or empty, using loose resource files",
                    file.c_str());
                return false;
            }
        }
        // Entries join the tables after those of all earlier archives, so find returns the
        // first-added archive's entry when two archives hold the same name.
        int archive = static_cast<int>(archives_.size());
        archives_.push_back(std::move(stream));
        for (size_t i = 0; i < names.size(); ++i) {
            names_.push_back(names[i]);
            entries_.push_back(entries[i]);
            archiveOf_.push_back(archive);
        }
        // count_ equals names_.size() after each successful add.
        count_ = static_cast<int>(names_.size());
        return true;
    }

    int GetSysResourceType(const Path& path) override {
        int index = find(path.GetPath());
        if (index < 0) {
            return 2;
        }
        const std::string& name = names_[index];
        return (!name.empty() && name.back() == '/') ? 1 : 0;
    }

    VelInputStream* CreateInputStream(const Path& path) override {
        std::string resolved = path.GetPath();
        // A resource path whose name is not among the archive entries yields null here.
        if (path.IsResource()) {
            int index = find(resolved);
            if (index < 0) {
                return nullptr;
            }
            // The entry is decompressed whole into memory, since the zip reader readEntry uses
            // does not outlive that call.
            std::vector<char> block;
            if (!readEntry(index, block)) {
                Trace::UserLog("Could not read %s from the resource archive", resolved.c_str());
                return nullptr;
            }
            return new VelWxInputStream(std::move(block));
        }
        // Any other path is opened as a plain file, which the returned stream then owns.
        auto* file = new wxFFileInputStream(wxString::FromUTF8(resolved));
        if (!file->IsOk()) {
            delete file;
            return nullptr;
        }
        return new VelWxInputStream(file);
    }

    char* CreateBuffer(const Path& path, bool terminate, size_t* length) override {
        std::unique_ptr<VelInputStream> in(CreateInputStream(path));
        if (!in) {
            return nullptr;
        }
        std::vector<char> data;
        char chunk[65536];
        wxInputStream& s = in->GetStream();
        // Reads in 64 KiB chunks until end of stream or a read that returns nothing.
        while (!s.Eof()) {
            s.Read(chunk, sizeof chunk);
            size_t n = s.LastRead();
            if (n == 0) {
                break;
            }
            data.insert(data.end(), chunk, chunk + n);
        }
        // A read error drops everything read so far; end of stream alone counts as success.
        if (s.GetLastError() == wxSTREAM_READ_ERROR) {
            return nullptr;
        }
        // Example: 10 bytes with terminate give an 11-byte array whose last byte is 0, with
        // *length = 10. Empty content still yields a non-null array.
        char* out = new char[data.size() + (terminate ? 1 : 0)];
        std::copy(data.begin(), data.end(), out);
        if (terminate) {
            out[data.size()] = 0;
        }
        if (length) {
            *length = data.size();
        }
        return out;
    }

    wxImage* CreateWxImage(const Path& path, long type) override {
        std::unique_ptr<VelInputStream> in(CreateInputStream(path));
        if (!in) {
            return nullptr;
        }
        // The requested type only chooses between probing and using the decoder named by the
        // path's file type; its own value selects no decoder. A path of any other file type is
        // probed as well.
        wxBitmapType decoder = wxBITMAP_TYPE_ANY;
        if (type != wxBITMAP_TYPE_ANY) {
            switch (path.GetFileType()) {
            case kFileJPEG:
                decoder = wxBITMAP_TYPE_JPEG;
                break;
            case kFileBMP:
                decoder = wxBITMAP_TYPE_BMP;
                break;
            case kFileGIF:
                decoder = wxBITMAP_TYPE_GIF;
                break;
            case kFilePNG:
                decoder = wxBITMAP_TYPE_PNG;
                break;
            default:
                break;
            }
        }
        auto image = std::make_unique<wxImage>();
        if (!loadQuietly(*image, in->GetStream(), decoder)) {
            return nullptr;
        }
        return image.release();
    }

    // Decodes without the toolkit's own messages: a bad image is reported by
    // the caller, not as a dialog. The handlers are told so themselves, since
    // silencing the log (wxLogNull) leaves the toolkit's logging state of
    // every thread that loads a picture behind until the program ends.
    static bool loadQuietly(wxImage& image, wxInputStream& stream, wxBitmapType type) {
        // With a known type, only that handler is asked, and no registered handler means failure.
        if (type != wxBITMAP_TYPE_ANY) {
            wxImageHandler* handler = wxImage::FindHandler(type);
            return handler && handler->LoadFile(&image, stream, false) && image.IsOk();
        }
        for (wxList::compatibility_iterator node = wxImage::GetHandlers().GetFirst(); node;
             node = node->GetNext()) {
            auto* handler = static_cast<wxImageHandler*>(node->GetData());
            // The first handler that claims the stream decides the result; no other handler is
            // tried if its load fails.
            if (handler->CanRead(stream)) {
                return handler->LoadFile(&image, stream, false) && image.IsOk();
            }
        }
        return false;
    }

    // The pattern is matched against the whole stored name, not just the part after the folder,
    // and each hit is returned as a "res:" path.
    std::vector<Path> GetDirContent(const Path& dir, const std::string& pattern) override {
        std::vector<Path> out;
        std::string prefix = dir.GetPath();
        for (const std::string& name : names_) {
            if (name.compare(0, prefix.size(), prefix) == 0 &&
                wildcardMatch(pattern.c_str(), name.c_str())) {
                out.emplace_back(("res:" + name).c_str(), true);
            }
        }
        return out;
    }

    int GetEntryCount() const override { return count_; }

private:
    // Linear search by exact name, where the first match wins; -1 when absent.
    int find(const std::string& name) const {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Several entries share one file stream, so it is rewound and a fresh zip reader is opened on
    // it for every read. Success means the reader stopped at end of stream or without error.
    bool readEntry(int index, std::vector<char>& block) {
        wxFFileInputStream& file = *archives_[archiveOf_[index]];
        file.SeekI(0);
        wxZipInputStream zip(file);
        if (!zip.OpenEntry(*entries_[index])) {
            return false;
        }
        char chunk[65536];
        while (!zip.Eof()) {
            zip.Read(chunk, sizeof chunk);
            size_t n = zip.LastRead();
            if (n == 0) {
                break;
            }
            block.insert(block.end(), chunk, chunk + n);
        }
        return zip.GetLastError() == wxSTREAM_EOF || zip.GetLastError() == wxSTREAM_NO_ERROR;
    }

    // archives_ owns the open archive files. names_, entries_ and archiveOf_ run in parallel with
    // one slot per entry, and the entry records in entries_ are freed in the destructor.
    std::vector<std::unique_ptr<wxFFileInputStream>> archives_;
    std::vector<std::string> names_;
    std::vector<wxZipEntry*> entries_;
    std::vector<int> archiveOf_;
    int count_ = 0;
};

} // namespace

VelResourcesService* VelResourcesService::CreateWx() {
    return new VelWxResourcesService();
}

// Only the first call installs; later calls leave the installed service in place.
void VelResourcesService::Boot() {
    // Installed once and never deleted, like every platform service.
    if (!instance_) {
        Install(CreateWx());
    }
}

// Replaces every backslash with '/', so archives written with either separator resolve to the same
// names.
void VelResourcesService::FixPathSlashs(const std::string& in, std::string& out) {
    out = in;
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
}
