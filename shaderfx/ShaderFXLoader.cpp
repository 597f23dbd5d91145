/*
 * Finds the effect description files in the "fx:" folder and any extra folders, reads each one as
 * an XML shader effect or as an ISF fragment shader, and keeps everything in one process-wide
 * registry. The registry holds the effects, the file of each, their categories, and why refused
 * files were refused. Initialize hands the loaded effects to the effect library, keeps only those
 * the library still lists, and stops owning them. Later, ApplyChanges rereads changed files: an
 * effect with the same name and category gets a pending version through Replace, and the others
 * are added or retired. The listener hears of changes to the list and to refusals.
 */
#include "shaderfx/ShaderFXLoader.h"

#include <tinyxml.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "effects/EffectLibrary.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "foundation/XmlText.h"
#include "gpu/cg/CgTranslator.h"
#include "shaderfx/ISFReader.h"
#include "shaderfx/ShaderFXEffect.h"

namespace {

// Description files are small; anything larger is not one.
const size_t kMaxFileSize = 4u << 20;

// effects and paths run in parallel, so paths[i] is the file effects[i] came from. owns says
// whether release deletes the effects; it is false once the library holds them.
struct Registry {
    std::vector<ShaderFXEffect*> effects;
    std::vector<std::string> paths; // the file of each effect
    std::vector<std::string> categories;
    bool owns = true;
    std::vector<std::string> folders;
    std::map<std::string, std::string> refused; // path -> reason
};

// The listener has its own mutex, because it may be set on one thread and called from the engine
// thread through adoptPending.
std::mutex listenerMutex;
std::function<void()> listener;

Registry& registry() {
    static Registry r;
    return r;
}

// Keeps the order in which categories are first seen and never stores a name twice. Once
// kMaxCategories names are stored, new ones are not recorded, and GetCategoryID gives -1 for them.
void addCategory(const char* name) {
    Registry& r = registry();
    for (const std::string& c : r.categories) {
        if (c == name) {
            return;
        }
    }
    if (r.categories.size() < FXList::kMaxCategories) {
        r.categories.emplace_back(name);
    }
}

// Every shader a pass uses must translate; the compiler's listing says why
// one does not. Translation needs no GPU, so a broken shader is refused
// here, before the effect reaches the library.
bool shadersTranslate(const ShaderFXEffect& effect) {
    const FXShaderList& shaders = effect.GetShaders();
    for (int i = 0; i < shaders.GetCount(); ++i) {
        const FXShader& s = *shaders.Get(i);
        // A shader that no pass uses is skipped, so a broken one that is never drawn does not
        // refuse the effect.
        bool used = false;
        for (int j = 0; j < effect.GetPasses().GetCount() && !used; ++j) {
            used = effect.get_pixel_shader(j) == &s || effect.get_vertex_shader(j) == &s;
        }
        if (!used) {
            continue;
        }
        std::shared_ptr<const GPU::CG::Translation> translation = GPU::CG::Translate(
            s.GetSource(), "main",
            s.GetKind() == kFXPixelShader ? GPU::CG::Stage::Fragment : GPU::CG::Stage::Vertex);
        const GPU::CG::Translation& t = *translation;
        if (!t.ok) {
            Trace::UserLog("Error compiling shader: %s, Compilation message:", s.GetName());
            Trace::UserLog("  %s", t.listing.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

// Accepts a document whose root, or one of whose top-level children, is "shader_fx". A parse
// error, a missing node, a failed parse, error_ set, or a used shader that does not translate each
// log and give null.
ShaderFXEffect* FXList::load_text(const std::string& text, const char* path) {
    TiXmlDocument doc;
    ParseXmlText(doc, text);
    if (doc.Error()) {
        Trace::UserLog(" -> FAILED to load the XML file: %s", doc.ErrorDesc());
        return nullptr;
    }
    TiXmlElement* root = doc.RootElement();
    if (!root || strcmp(root->Value(), "shader_fx") != 0) {
        root = doc.FirstChildElement("shader_fx");
    }
    if (!root) {
        Trace::UserLog(" -> ERROR: no <shader_fx> node in file !");
        Trace::UserLog(" -> FAILED to load the file !");
        return nullptr;
    }
    // path is passed on so that the effect's pictures are looked up beside its file.
    std::unique_ptr<ShaderFXEffect> effect(ShaderFXEffect::parse(root, path));
    if (!effect || effect->error_ || !shadersTranslate(*effect)) {
        Trace::UserLog(" -> FAILED to load the effect.");
        return nullptr;
    }
    return effect.release();
}

namespace {

// True only when stat succeeds and the entry is a regular file; a folder or a missing path gives
// false.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A case-insensitive suffix test that needs at least one character before the suffix: "a.XML"
// matches ".xml", but ".xml" alone does not.
bool hasExtension(const std::string& path, const char* ext) {
    const size_t n = strlen(ext);
    return path.size() > n && strcasecmp(path.c_str() + path.size() - n, ext) == 0;
}

// An ISF file's vertex shader: beside it, the same name with ".vs".
std::string vertexFileOf(const std::string& fs) {
    // Drops the last three characters, the ".fs": "a/b.fs" gives "a/b.vs". Only names ending in
    // ".fs" reach this.
    return fs.substr(0, fs.size() - 3) + ".vs";
}

// One file read, logged as the scan logs it; null with the lines that said
// why in `reason`. `self`: the effect the file had, whose identifier it may
// keep.
std::unique_ptr<ShaderFXEffect> readFile(const Path& file, const std::string& path,
                                         const ShaderFXEffect* self, std::string& reason) {
    // lines collects every log line from here on, so the reason for a refusal is exactly what was
    // logged.
    Trace::UserLog("Parsing file: %s", path.c_str());
    Trace::Collector lines;
    VelResourcesService* resources = VelResourcesService::Get();
    size_t length = 0;
    // Without a resources service the buffer is null and the file is reported as unreadable; the
    // ".fs" branch uses resources only once this buffer exists.
    std::unique_ptr<char[]> buffer(resources ? resources->CreateBuffer(file, true, &length)
                                             : nullptr);
    std::unique_ptr<ShaderFXEffect> effect;
    // Files over 4 MiB are refused as too large.
    if (!buffer || length > kMaxFileSize) {
        Trace::UserLog(" -> FAILED to load the XML file: %s",
                       buffer ? "the file is too large" : "the file cannot be read");
    } else if (hasExtension(path, ".fs")) {
        std::string vs;
        const std::string vsPath = vertexFileOf(path);
        size_t vsLength = 0;
        std::unique_ptr<char[]> vsBuffer(
            isRegularFile(vsPath) ? resources->CreateBuffer(Path(vsPath, true), true, &vsLength)
                                  : nullptr);
        // Without a readable ".vs" beside it, ISF::Load gets no vertex source.
        if (vsBuffer && vsLength <= kMaxFileSize) {
            vs.assign(vsBuffer.get(), vsLength);
        }
        effect.reset(ISF::Load(std::string(buffer.get(), length), vsBuffer ? &vs : nullptr, path));
    } else {
        effect.reset(FXList::load_text(std::string(buffer.get(), length), path.c_str()));
    }
    if (effect) {
        // An id that another registered effect already has refuses the file. self is the effect
        // this file had before, so a file read again keeps its own id.
        ShaderFXEffect* same = FXList::GetEffectByID(effect->GetID());
        if (same && same != self) {
            Trace::UserLog(" -> ERROR: Effect %s has the same ID than effect %s. It will not be "
                           "loaded.",
                           effect->GetName(), same->GetName());
            effect.reset();
        }
    }
    if (!effect) {
        // An ISF file's own line (file, line and reason) says it first.
        std::stable_partition(lines.lines.begin(), lines.lines.end(),
                              [](const std::string& l) { return l.rfind("ISF file ", 0) == 0; });
        reason = lines.Text();
    }
    return effect;
}

// Every "*.xml" of one folder into the registry.
void scanFolder(const std::string& resolved) {
    Registry& r = registry();
    Path folder(resolved, true);
    Trace::UserLog("Broswing folder: %s", folder.GetPath());
    if (!folder.IsDirectory()) {
        return;
    }
    Dir dir(folder);
    // The "*.xml" files are listed first and the "*.fs" files appended, so ISF effects register
    // after the XML ones.
    int found = dir.GetContent("*.xml");
    Trace::UserLog("Found: %d XML files", found);
    std::vector<Path> files;
    {
        IteratorPtr<Path> it(dir.GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            files.push_back(*it->CurrentItem());
        }
    }
    // ISF effects after the XML ones.
    Dir isf(folder);
    if (int n = isf.GetContent("*.fs")) {
        Trace::UserLog("Found: %d ISF files", n);
        IteratorPtr<Path> it(isf.GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            files.push_back(*it->CurrentItem());
        }
    }
    for (const Path* each = files.data(); each != files.data() + files.size(); ++each) {
        const Path& file = *each;
        std::string path = file.GetPath();
        std::string reason;
        std::unique_ptr<ShaderFXEffect> effect = readFile(file, path, nullptr, reason);
        // The reason is stored under the file's path and replaces any earlier reason for the same
        // path.
        if (!effect) {
            r.refused[path] = reason;
            continue;
        }
        Trace::UserLog(" -> Effect %s loaded successfully", effect->GetName());
        // Past kMaxEffects, a loaded effect is deleted by its unique_ptr, and its file is not
        // recorded as refused.
        if (r.effects.size() < FXList::kMaxEffects) {
            addCategory(effect->GetCategoryName());
            r.effects.push_back(effect.release());
            r.paths.push_back(path);
        }
    }
}

} // namespace

// Starts over from an empty registry, deleting the effects it still owns, and returns -1 when
// "fx:" is not a folder. The loop keeps a lone "/".
int FXList::initialize() {
    release();
    Trace::UserLog("------------------------------------");
    Trace::UserLog("             ShaderFX log           ");
    Trace::UserLog("------------------------------------");
    // Without its trailing separator, so that the listing's paths have one.
    std::string resolved = Path("fx:", true).GetPath();
    while (resolved.size() > 1 && resolved.back() == '/') {
        resolved.pop_back();
    }
    if (!Path(resolved, true).IsDirectory()) {
        Trace::UserLog("Broswing folder: %s", Path(resolved, true).GetPath());
        return -1;
    }
    scanFolder(resolved);
    // Each folder is a copy, so trimming it leaves the stored folders unchanged. An extra folder
    // equal to "fx:" once trimmed ("fx/" against "fx") is not scanned twice.
    for (std::string folder : registry().folders) {
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        if (folder != resolved) {
            scanFolder(folder);
        }
    }
    return 0;
}

// Effects are deleted only while the registry owns them; after hand_over only the lists are
// emptied. owns returns to true for the next scan.
void FXList::release() {
    Registry& r = registry();
    if (r.owns) {
        for (ShaderFXEffect* e : r.effects) {
            delete e;
        }
    }
    r.effects.clear();
    r.paths.clear();
    r.categories.clear();
    r.refused.clear();
    r.owns = true;
}

void FXList::hand_over() {
    registry().owns = false;
}

int FXList::GetCount() {
    return (int)registry().effects.size();
}

ShaderFXEffect* FXList::GetEffect(int i) {
    Registry& r = registry();
    return i >= 0 && i < (int)r.effects.size() ? r.effects[(size_t)i] : nullptr;
}

ShaderFXEffect* FXList::GetEffectByID(uint32_t id) {
    for (ShaderFXEffect* e : registry().effects) {
        if (e->GetID() == id) {
            return e;
        }
    }
    return nullptr;
}

int FXList::GetCategoryID(const char* name) {
    Registry& r = registry();
    for (size_t i = 0; name && i < r.categories.size(); ++i) {
        if (r.categories[i] == name) {
            return (int)i;
        }
    }
    return -1;
}

const char* FXList::GetCategoryName(int i) {
    Registry& r = registry();
    return i >= 0 && i < (int)r.categories.size() ? r.categories[(size_t)i].c_str() : nullptr;
}

int FXList::GetCategoryCount() {
    return (int)registry().categories.size();
}

// Gives 0 for an unknown category, because name is null.
int FXList::GetEffectCountInCategory(int category) {
    const char* name = GetCategoryName(category);
    int n = 0;
    for (ShaderFXEffect* e : registry().effects) {
        n += name && strcmp(e->GetCategoryName(), name) == 0;
    }
    return n;
}

// n counts down through the effects of that category in registry order, so n = 1 gives the second
// one.
ShaderFXEffect* FXList::GetEffectInCategory(int category, int n) {
    const char* name = GetCategoryName(category);
    for (ShaderFXEffect* e : registry().effects) {
        if (name && strcmp(e->GetCategoryName(), name) == 0 && n-- == 0) {
            return e;
        }
    }
    return nullptr;
}

// index counts the effects of the same category that come before it: in [A(x), B(y), C(x)], C is
// at index 1. False when the effect is not registered or its category has no id.
bool FXList::GetEffectPosition(const ShaderFXEffect* effect, int& category, int& index) {
    if (!effect) {
        return false;
    }
    category = GetCategoryID(effect->GetCategoryName());
    index = 0;
    for (ShaderFXEffect* e : registry().effects) {
        if (e == effect) {
            return category >= 0;
        }
        index += strcmp(e->GetCategoryName(), effect->GetCategoryName()) == 0;
    }
    return false;
}

int ShaderFXLoader::Initialize(EffectLibrary* library) {
    if (FXList::initialize() != 0 || !library) {
        Trace::UserLog("Could not initialize ShaderFX list");
        return -1;
    }
    Registry& r = registry();
    std::vector<std::string> names;
    // Names are copied before Add, because Add may destroy an effect and its name with it.
    for (ShaderFXEffect* e : r.effects) {
        names.emplace_back(e->GetName());
        library->Add(*e, e->GetCategoryName());
    }
    // The library owns the effects now and may have dropped some (a level
    // above the machine's, a same-named effect of a higher level): the
    // registry keeps only those it still lists.
    std::vector<ShaderFXEffect*> kept;
    std::vector<std::string> keptPaths;
    for (size_t i = 0; i < r.effects.size(); ++i) {
        // An effect is kept only when the library's entry under its name is this very object.
        if (library->FindByName(names[i].c_str()) == r.effects[i]) {
            kept.push_back(r.effects[i]);
            keptPaths.push_back(r.paths[i]);
        }
    }
    r.effects = kept;
    r.paths = keptPaths;
    // Categories are rebuilt from the kept effects alone, so a category whose effects were all
    // dropped disappears.
    r.categories.clear();
    for (ShaderFXEffect* e : r.effects) {
        addCategory(e->GetCategoryName());
    }
    FXList::hand_over();
    return 0;
}

void ShaderFXLoader::Release() {
    FXList::release();
}

void ShaderFXLoader::SetFolders(const std::vector<std::string>& folders) {
    registry().folders = folders;
}

const std::vector<std::string>& ShaderFXLoader::GetFolders() {
    return registry().folders;
}

// Scan refusals come first. A live effect's compile error is added under its path only when that
// path has no refusal already. The map keeps the result sorted by path.
std::vector<ShaderFXLoader::Refusal> ShaderFXLoader::GetRefusals() {
    Registry& r = registry();
    std::map<std::string, std::string> all = r.refused;
    for (size_t i = 0; i < r.effects.size(); ++i) {
        std::string error = r.effects[i]->GetRefreshError();
        if (!error.empty() && !all.count(r.paths[i])) {
            all[r.paths[i]] = error;
        }
    }
    std::vector<Refusal> refusals;
    for (const auto& [path, reason] : all) {
        refusals.push_back({path, reason});
    }
    return refusals;
}

std::string ShaderFXLoader::GetPath(const ShaderFXEffect* effect) {
    Registry& r = registry();
    for (size_t i = 0; i < r.effects.size(); ++i) {
        if (r.effects[i] == effect) {
            return r.paths[i];
        }
    }
    return std::string();
}

bool ShaderFXLoader::ApplyChanges(EffectLibrary* library, const std::vector<std::string>& paths) {
    if (!library) {
        return false;
    }
    Registry& r = registry();
    bool changed = false;
    std::vector<std::string> files;
    // A ".vs" change stands for its ".fs", only ".xml" and ".fs" files are kept, and each file
    // appears once: ["a.vs", "a.fs"] rereads "a.fs" once.
    for (const std::string& changed : paths) {
        // A vertex shader changes its ISF effect.
        const std::string path =
            hasExtension(changed, ".vs") ? changed.substr(0, changed.size() - 3) + ".fs" : changed;
        if ((hasExtension(path, ".xml") || hasExtension(path, ".fs")) &&
            std::find(files.begin(), files.end(), path) == files.end()) {
            files.push_back(path);
        }
    }
    for (const std::string& path : files) {
        auto at = std::find(r.paths.begin(), r.paths.end(), path);
        ShaderFXEffect* live = at == r.paths.end() ? nullptr : r.effects[at - r.paths.begin()];
        // Erases the parallel entries and retires the effect from the library. It is called only
        // when live is set, so at points at a real entry.
        auto forget = [&] {
            const size_t i = (size_t)(at - r.paths.begin());
            r.effects.erase(r.effects.begin() + (long)i);
            r.paths.erase(r.paths.begin() + (long)i);
            library->Retire(*live);
            live = nullptr;
        };
        // An old refusal is cleared before the reread; a new failure records a fresh one below.
        changed |= r.refused.erase(path) > 0;
        if (!isRegularFile(path)) {
            if (live) {
                Trace::UserLog("Effect %s removed: its file %s is gone", live->GetName(),
                               path.c_str());
                forget();
                changed = true;
            }
            continue;
        }
        std::string reason;
        std::unique_ptr<ShaderFXEffect> fresh = readFile(Path(path, true), path, live, reason);
        // Every reread counts as a change, even a failed one, because its refusal changed.
        changed = true;
        if (!fresh) {
            r.refused[path] = reason;
            // The live effect stays in the registry and the library and keeps playing its version
            // from before.
            if (live) {
                Trace::UserLog(" -> Effect %s keeps its version before", live->GetName());
            }
            continue;
        }
        // Same name and same category: the new lists wait as a pending version, and RequestRefresh
        // has the engine compile them at its next frame.
        if (live && strcmp(live->GetName(), fresh->GetName()) == 0 &&
            strcmp(live->GetCategoryName(), fresh->GetCategoryName()) == 0) {
            live->Replace(*fresh);
            library->RequestRefresh(*live);
            Trace::UserLog(" -> Effect %s read again; it takes over once compiled",
                           live->GetName());
            continue;
        }
        // A new name or category is a new effect; the one before leaves the
        // list.
        if (live) {
            forget();
        }
        // A name the library already has refuses the file; fresh is deleted with its unique_ptr.
        if (library->FindByName(fresh->GetName())) {
            Trace::UserLog(" -> ERROR: an effect named %s is loaded already. It will not be "
                           "loaded.",
                           fresh->GetName());
            r.refused[path] =
                std::string("An effect named ") + fresh->GetName() + " is loaded already";
            continue;
        }
        Trace::UserLog(" -> Effect %s loaded successfully", fresh->GetName());
        ShaderFXEffect* effect = fresh.release();
        // The name is copied first, because Add may destroy the effect.
        const std::string name = effect->GetName();
        library->Add(*effect, effect->GetCategoryName());
        if (library->FindByName(name.c_str()) != effect) {
            // Add destroyed it: above the machine's GPU level.
            r.refused[path] = "The effect " + name + " needs a GPU this machine does not have";
            continue;
        }
        library->RequestRefresh(*effect);
        addCategory(effect->GetCategoryName());
        r.effects.push_back(effect);
        r.paths.push_back(path);
    }
    // The listener is called at most once per call, after every file has been handled.
    if (changed) {
        NotifyListener();
    }
    return changed;
}

void ShaderFXLoader::SetListener(std::function<void()> l) {
    std::lock_guard<std::mutex> lock(listenerMutex);
    listener = std::move(l);
}

// The listener is copied under the lock and called outside it, so a listener may call SetListener
// without deadlock.
void ShaderFXLoader::NotifyListener() {
    std::function<void()> l;
    {
        std::lock_guard<std::mutex> lock(listenerMutex);
        l = listener;
    }
    if (l) {
        l();
    }
}
