/*
 * Implements a small QuickTime-style API in process memory: an initialisation counter, a version
 * query, atom containers holding trees of typed, numbered atoms with byte payloads, a big-endian
 * flattened form of those trees, and a per-user preference file that maps four-character types to
 * flattened containers. Atoms live in one vector per container and are addressed by 1-based
 * handles; no function here removes atoms, so handles stay valid for the container's life.
 * Preference reads and writes hold one process-wide mutex and read the whole file on each call.
 */
#include "medialayer/MediaLayer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace media {

struct Atom {
    QTAtomType type;
    QTAtomID id;
    std::vector<char> data;
    std::vector<QTAtom> children;
};

struct AtomContainerRecord {
    std::vector<Atom> atoms; // atom handle = position + 1
    std::vector<QTAtom> rootChildren;
    int locks = 0;

    // A parent handle h maps to the children of atoms[h - 1], and kParentAtomIsContainer maps to
    // the top level; any other unknown handle gives null.
    std::vector<QTAtom>* childrenOf(QTAtom parent) {
        if (parent == kParentAtomIsContainer) {
            return &rootChildren;
        }
        if (parent < 0 || static_cast<size_t>(parent) > atoms.size()) {
            return nullptr;
        }
        return &atoms[static_cast<size_t>(parent) - 1].children;
    }
    Atom* atom(QTAtom a) {
        return (a > 0 && static_cast<size_t>(a) <= atoms.size())
                   ? &atoms[static_cast<size_t>(a) - 1]
                   : nullptr;
    }
};

namespace {
// Counts EnterMovies calls not yet matched by ExitMovies; IsInitialised is true while the count is
// positive.
std::atomic<int> gInitCount{0};
std::mutex gPrefsLock;

constexpr uint32_t kContainerMagic = static_cast<uint32_t>(MakeType("LMAC"));
constexpr uint32_t kPrefsMagic = static_cast<uint32_t>(MakeType("LMQP"));
constexpr uint32_t kPrefsVersion = 1;
// Unflattening rejects nesting deeper than 64 levels, more than 65536 atoms in one container, and
// any child count above that limit.
constexpr int kMaxDepth = 64;
constexpr uint32_t kMaxAtoms = 1u << 16;

// Big-endian: 0x01020304 appends the bytes 01 02 03 04, which is the order Reader::u32 reads.
void putU32(std::string& out, uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>((v >> 16) & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

// A bounds-checked cursor. After any failed read, ok stays false and u32 returns 0, so callers can
// read several fields and check ok once. Pointers from take point into bytes.
struct Reader {
    const std::string& bytes;
    size_t pos = 0;
    bool ok = true;
    uint32_t u32() {
        if (bytes.size() - pos < 4 || pos > bytes.size()) {
            ok = false;
            return 0;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
        pos += 4;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    bool take(size_t n, const char** at) {
        if (bytes.size() - pos < n) {
            ok = false;
            return false;
        }
        *at = bytes.data() + pos;
        pos += n;
        return true;
    }
};

// Writes the atoms in pre-order: type, id, data size and child count as 32-bit words, then the
// data, then each child in the same way.
void flattenAtom(AtomContainerRecord& c, QTAtom a, std::string& out) {
    Atom& atom = *c.atom(a);
    putU32(out, static_cast<uint32_t>(atom.type));
    putU32(out, static_cast<uint32_t>(atom.id));
    putU32(out, static_cast<uint32_t>(atom.data.size()));
    putU32(out, static_cast<uint32_t>(atom.children.size()));
    out.append(atom.data.data(), atom.data.size());
    for (QTAtom child : atom.children) {
        flattenAtom(c, child, out);
    }
}

// Each atom is appended before its children are read, so its handle is the new vector size and can
// serve as their parent; on failure the caller deletes the partial container.
bool unflattenChildren(Reader& in, AtomContainerRecord& c, QTAtom parent, uint32_t count,
                       int depth) {
    if (depth > kMaxDepth) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Atom atom;
        atom.type = static_cast<QTAtomType>(in.u32());
        atom.id = static_cast<QTAtomID>(in.u32());
        uint32_t size = in.u32();
        uint32_t children = in.u32();
        const char* data = nullptr;
        if (!in.ok || c.atoms.size() >= kMaxAtoms || children > kMaxAtoms ||
            !in.take(size, &data)) {
            return false;
        }
        atom.data.assign(data, data + size);
        c.atoms.push_back(std::move(atom));
        auto handle = static_cast<QTAtom>(c.atoms.size());
        c.childrenOf(parent)->push_back(handle);
        if (!unflattenChildren(in, c, handle, children, depth + 1)) {
            return false;
        }
    }
    return true;
}

// XDG_CONFIG_HOME is used only when it is an absolute path, otherwise HOME's .config folder; an
// empty result means no location.
std::string configFolder() {
    if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        return std::string(xdg) + "/lumivo";
    }
    if (const char* home = getenv("HOME"); home && home[0]) {
        return std::string(home) + "/.config/lumivo";
    }
    return std::string();
}

bool makeFolder(const std::string& path) {
    // Creates each prefix in turn, so "/a/b/c" tries "/a", "/a/b" and "/a/b/c"; folders that
    // already exist are accepted.
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

using Records = std::map<OSType, std::string>;

enum class FileState { kAbsent, kDamaged, kOk };

FileState readRecords(const std::string& file, Records& records) {
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) {
        // A missing file means no records yet, not an error; any other open failure counts as
        // damage.
        return errno == ENOENT ? FileState::kAbsent : FileState::kDamaged;
    }
    std::string bytes;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.append(chunk, n);
    }
    bool readError = ferror(f) != 0;
    fclose(f);
    if (readError) {
        return FileState::kDamaged;
    }
    Reader in{bytes};
    // Layout: magic, version, record count, then for each record its type, byte size and bytes.
    if (in.u32() != kPrefsMagic || in.u32() != kPrefsVersion) {
        return FileState::kDamaged;
    }
    uint32_t count = in.u32();
    for (uint32_t i = 0; in.ok && i < count; ++i) {
        auto type = static_cast<OSType>(in.u32());
        uint32_t size = in.u32();
        const char* data = nullptr;
        if (!in.ok || !in.take(size, &data)) {
            return FileState::kDamaged;
        }
        records[type] = std::string(data, size);
    }
    // A type repeated in the file keeps its last record, and bytes left after the last record mark
    // the file damaged.
    return (in.ok && in.pos == bytes.size()) ? FileState::kOk : FileState::kDamaged;
}

// New file beside the old one, then renamed over it: a crash mid-write
// leaves the old records intact.
bool writeRecords(const std::string& file, const Records& records) {
    std::string bytes;
    putU32(bytes, kPrefsMagic);
    putU32(bytes, kPrefsVersion);
    putU32(bytes, static_cast<uint32_t>(records.size()));
    for (const auto& [type, data] : records) {
        putU32(bytes, static_cast<uint32_t>(type));
        putU32(bytes, static_cast<uint32_t>(data.size()));
        bytes += data;
    }
    std::string temp = file + ".new-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates the file readable only by its owner, so the mode is widened to 0644.
    bool ok = fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted writes are retried, a short write continues where it stopped, and a
        // zero-byte write ends the loop as a failure.
        if (w < 0 && errno == EINTR) {
            continue;
        }
        ok = w > 0;
        done += ok ? static_cast<size_t>(w) : 0;
    }
    // The data is synced before the rename, so the renamed file already holds it; close runs even
    // after an earlier failure.
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
    }
    return ok;
}
} // namespace

OSErr EnterMovies() {
    ++gInitCount;
    return noErr;
}

void ExitMovies() {
    // Decrements only while the count is positive, so an unmatched ExitMovies leaves it at 0; the
    // compare-exchange retries if another thread changed the count in between.
    int n = gInitCount.load();
    while (n > 0 && !gInitCount.compare_exchange_weak(n, n - 1)) {
    }
}

// Decoding here has no thread restrictions; registration is kept so that
// callers follow one protocol.
OSErr EnterMoviesOnThread(long) {
    return noErr;
}
OSErr ExitMoviesOnThread() {
    return noErr;
}

bool IsInitialised() {
    return gInitCount.load() > 0;
}

OSErr Gestalt(OSType selector, long* response) {
    if (!response) {
        return paramErr;
    }
    if (selector == gestaltQuickTimeVersion) {
        *response = kMediaLayerVersion;
        return noErr;
    }
    return gestaltUndefSelectorErr;
}

OSErr QTNewAtomContainer(QTAtomContainer* container) {
    if (!container) {
        return paramErr;
    }
    *container = new (std::nothrow) AtomContainerRecord();
    return *container ? noErr : memFullErr;
}

OSErr QTDisposeAtomContainer(QTAtomContainer container) {
    if (!container) {
        return paramErr;
    }
    delete container;
    return noErr;
}

OSErr QTInsertChild(QTAtomContainer c, QTAtom parent, QTAtomType type, QTAtomID id, short index,
                    long dataSize, const void* data, QTAtom* newAtom) {
    if (!c || dataSize < 0 || (dataSize > 0 && !data) || index < 0) {
        return paramErr;
    }
    if (!c->childrenOf(parent)) {
        return cannotFindAtomErr;
    }
    Atom atom{type, id, {}, {}};
    if (dataSize > 0) {
        const char* bytes = static_cast<const char*>(data);
        atom.data.assign(bytes, bytes + dataSize);
    }
    // The sibling list is fetched again after push_back, because reallocating atoms moves every
    // atom's child vector and would leave the earlier pointer stale.
    c->atoms.push_back(std::move(atom));
    auto handle = static_cast<QTAtom>(c->atoms.size());
    std::vector<QTAtom>& siblings = *c->childrenOf(parent);
    auto pos = siblings.end();
    // Index 0 appends; index k inserts before the k-th sibling of the same type, or appends if
    // there are fewer. With sibling types A, B, A, inserting an A at index 2 gives A, B, new, A.
    if (index > 0) {
        short seen = 0;
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            if (c->atom(*it)->type == type && ++seen == index) {
                pos = it;
                break;
            }
        }
    }
    siblings.insert(pos, handle);
    if (newAtom) {
        *newAtom = handle;
    }
    return noErr;
}

QTAtom QTFindChildByIndex(QTAtomContainer c, QTAtom parent, QTAtomType type, short index,
                          QTAtomID* id) {
    // Indexes are 1-based and type 0 matches any type; when nothing matches, 0 is returned.
    if (!c || index < 1) {
        return 0;
    }
    std::vector<QTAtom>* siblings = c->childrenOf(parent);
    if (!siblings) {
        return 0;
    }
    short seen = 0;
    for (QTAtom a : *siblings) {
        if ((type == 0 || c->atom(a)->type == type) && ++seen == index) {
            if (id) {
                *id = c->atom(a)->id;
            }
            return a;
        }
    }
    return 0;
}

short QTCountChildrenOfType(QTAtomContainer c, QTAtom parent, QTAtomType type) {
    std::vector<QTAtom>* siblings = c ? c->childrenOf(parent) : nullptr;
    short n = 0;
    if (siblings) {
        for (QTAtom a : *siblings) {
            n += (type == 0 || c->atom(a)->type == type) ? 1 : 0;
        }
    }
    return n;
}

OSErr QTLockContainer(QTAtomContainer c) {
    if (!c) {
        return paramErr;
    }
    ++c->locks;
    return noErr;
}

OSErr QTUnlockContainer(QTAtomContainer c) {
    // Unlocking an unlocked container is refused, so the lock count never goes negative.
    if (!c || c->locks == 0) {
        return paramErr;
    }
    --c->locks;
    return noErr;
}

OSErr QTGetAtomDataPtr(QTAtomContainer c, QTAtom a, long* dataSize, char** data) {
    Atom* atom = c ? c->atom(a) : nullptr;
    if (!atom) {
        return cannotFindAtomErr;
    }
    if (dataSize) {
        *dataSize = static_cast<long>(atom->data.size());
    }
    // The pointer is into the atom's own storage; empty data gives null.
    if (data) {
        *data = atom->data.empty() ? nullptr : atom->data.data();
    }
    return noErr;
}

std::string FlattenAtomContainer(QTAtomContainer c) {
    std::string out;
    putU32(out, kContainerMagic);
    putU32(out, static_cast<uint32_t>(c->rootChildren.size()));
    for (QTAtom a : c->rootChildren) {
        flattenAtom(*c, a, out);
    }
    return out;
}

QTAtomContainer UnflattenAtomContainer(const std::string& bytes) {
    Reader in{bytes};
    // The whole string must be used: a wrong magic, a root count above the limit, a bad atom or
    // trailing bytes all give null.
    if (in.u32() != kContainerMagic) {
        return nullptr;
    }
    uint32_t count = in.u32();
    auto* c = new AtomContainerRecord();
    if (!in.ok || count > kMaxAtoms || !unflattenChildren(in, *c, 0, count, 0) ||
        in.pos != bytes.size()) {
        delete c;
        return nullptr;
    }
    return c;
}

std::string PreferenceFilePath() {
    std::string folder = configFolder();
    return folder.empty() ? std::string() : folder + "/media-preferences.dat";
}

// The output is nulled first, so every failure leaves nothing to dispose. A missing file behaves
// like a missing record and gives fnfErr.
OSErr GetQuickTimePreference(OSType type, QTAtomContainer* container) {
    if (!container) {
        return paramErr;
    }
    *container = nullptr;
    std::lock_guard<std::mutex> guard(gPrefsLock);
    std::string file = PreferenceFilePath();
    if (file.empty()) {
        return fnfErr;
    }
    Records records;
    FileState state = readRecords(file, records);
    if (state == FileState::kDamaged) {
        return badDataErr;
    }
    auto it = records.find(type);
    if (it == records.end()) {
        return fnfErr;
    }
    *container = UnflattenAtomContainer(it->second);
    return *container ? noErr : badDataErr;
}

OSErr SetQuickTimePreference(OSType type, QTAtomContainer container) {
    if (!container) {
        return paramErr;
    }
    // The lock covers the whole read-modify-write, so two setters in this process cannot drop each
    // other's records.
    std::lock_guard<std::mutex> guard(gPrefsLock);
    std::string file = PreferenceFilePath();
    if (file.empty() || !makeFolder(file.substr(0, file.rfind('/')))) {
        return ioErr;
    }
    Records records;
    if (readRecords(file, records) == FileState::kDamaged) {
        // Keep the unreadable file for inspection rather than losing it.
        std::string aside = file + ".bad";
        if (rename(file.c_str(), aside.c_str()) != 0) {
            return ioErr;
        }
        // Nothing from the damaged file is carried over; the new file holds only this record.
        records.clear();
    }
    records[type] = FlattenAtomContainer(container);
    return writeRecords(file, records) ? noErr : ioErr;
}

bool IsFlashPlaybackEnabled() {
    const OSType scmhType = MakeType("scmh");
    QTAtomContainer prefs = nullptr;
    if (GetQuickTimePreference(scmhType, &prefs) != noErr || !prefs) {
        return false;
    }
    bool enabled = false;
    QTAtom scmh = QTFindChildByIndex(prefs, kParentAtomIsContainer, scmhType, 1, nullptr);
    QTAtom xmpt = scmh ? QTFindChildByIndex(prefs, scmh, MakeType("xmpt"), 1, nullptr) : 0;
    if (xmpt) {
        QTLockContainer(prefs);
        long size = 0;
        char* data = nullptr;
        // The payload must be exactly two 32-bit words; they are copied out to avoid unaligned
        // reads and compared in host byte order.
        if (QTGetAtomDataPtr(prefs, xmpt, &size, &data) == noErr && size == 8 && data) {
            int32_t words[2];
            memcpy(words, data, sizeof words);
            enabled = words[0] == MakeType("flsh") && words[1] == MakeType("appl");
        }
        QTUnlockContainer(prefs);
    }
    QTDisposeAtomContainer(prefs);
    return enabled;
}

} // namespace media
