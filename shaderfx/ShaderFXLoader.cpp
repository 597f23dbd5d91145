#include "shaderfx/ShaderFXLoader.h"

#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <vector>

#include "effects/EffectLibrary.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "foundation/XmlText.h"
#include "gpu/cg/CgTranslator.h"
#include "shaderfx/ShaderFXEffect.h"

namespace {

// Description files are small; anything larger is not one.
const size_t kMaxFileSize = 4u << 20;

struct Registry {
    std::vector<ShaderFXEffect*> effects;
    std::vector<std::string> categories;
    bool owns = true;
};

Registry& registry() {
    static Registry r;
    return r;
}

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
    std::unique_ptr<ShaderFXEffect> effect(ShaderFXEffect::parse(root, path));
    if (!effect || effect->error_ || !shadersTranslate(*effect)) {
        Trace::UserLog(" -> FAILED to load the effect.");
        return nullptr;
    }
    return effect.release();
}

int FXList::initialize() {
    release();
    Registry& r = registry();
    Trace::UserLog("------------------------------------");
    Trace::UserLog("             ShaderFX log           ");
    Trace::UserLog("------------------------------------");
    // Without its trailing separator, so that the listing's paths have one.
    std::string resolved = Path("fx:", true).GetPath();
    while (resolved.size() > 1 && resolved.back() == '/') {
        resolved.pop_back();
    }
    Path folder(resolved, true);
    Trace::UserLog("Broswing folder: %s", folder.GetPath());
    if (!folder.IsDirectory()) {
        return -1;
    }
    Dir dir(folder);
    int found = dir.GetContent("*.xml");
    Trace::UserLog("Found: %d XML files", found);
    VelResourcesService* resources = VelResourcesService::Get();
    IteratorPtr<Path> it(dir.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        const Path& file = *it->CurrentItem();
        std::string path = file.GetPath();
        Trace::UserLog("Parsing file: %s", path.c_str());
        size_t length = 0;
        std::unique_ptr<char[]> buffer(resources ? resources->CreateBuffer(file, true, &length)
                                                 : nullptr);
        if (!buffer || length > kMaxFileSize) {
            Trace::UserLog(" -> FAILED to load the XML file: %s",
                           buffer ? "the file is too large" : "the file cannot be read");
            continue;
        }
        std::unique_ptr<ShaderFXEffect> effect(
            load_text(std::string(buffer.get(), length), path.c_str()));
        if (!effect) {
            continue;
        }
        if (ShaderFXEffect* same = GetEffectByID(effect->GetID())) {
            Trace::UserLog(" -> ERROR: Effect %s has the same ID than effect %s. It will not be "
                           "loaded.",
                           effect->GetName(), same->GetName());
            continue;
        }
        Trace::UserLog(" -> Effect %s loaded successfully", effect->GetName());
        if (r.effects.size() < kMaxEffects) {
            addCategory(effect->GetCategoryName());
            r.effects.push_back(effect.release());
        }
    }
    return 0;
}

void FXList::release() {
    Registry& r = registry();
    if (r.owns) {
        for (ShaderFXEffect* e : r.effects) {
            delete e;
        }
    }
    r.effects.clear();
    r.categories.clear();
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

int FXList::GetEffectCountInCategory(int category) {
    const char* name = GetCategoryName(category);
    int n = 0;
    for (ShaderFXEffect* e : registry().effects) {
        n += name && strcmp(e->GetCategoryName(), name) == 0;
    }
    return n;
}

ShaderFXEffect* FXList::GetEffectInCategory(int category, int n) {
    const char* name = GetCategoryName(category);
    for (ShaderFXEffect* e : registry().effects) {
        if (name && strcmp(e->GetCategoryName(), name) == 0 && n-- == 0) {
            return e;
        }
    }
    return nullptr;
}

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
    for (ShaderFXEffect* e : r.effects) {
        names.emplace_back(e->GetName());
        library->Add(*e, e->GetCategoryName());
    }
    // The library owns the effects now and may have dropped some (a level
    // above the machine's, a same-named effect of a higher level): the
    // registry keeps only those it still lists.
    std::vector<ShaderFXEffect*> kept;
    for (size_t i = 0; i < r.effects.size(); ++i) {
        if (library->FindByName(names[i].c_str()) == r.effects[i]) {
            kept.push_back(r.effects[i]);
        }
    }
    r.effects = kept;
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
