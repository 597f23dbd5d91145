/*
 * Builds a shader effect from its XML element, checks that its passes, samplers, shapes and
 * shaders refer to one another, and compiles one GPU program per pass when the engine initialises
 * it. parse fills the lists, adds default samplers, validates them and records the highest GPU
 * level; Init then compiles the lists against a renderer. A reread file arrives through Replace as
 * a pending version guarded by pendingMutex_. The engine thread compiles it in adoptPending and
 * swaps it in under dataMutex_, keeping the replaced version in retired_ until Close. Processors
 * copy the lists under that same lock, so a copy never sees a half-swapped version.
 */
#include "shaderfx/ShaderFXEffect.h"

#include <tinyxml.h>
#include <wx/intl.h>

#include <cstring>
#include <string>

#include "foundation/Platform.h"
#include "gpu/Shader.h"
#include "shaderfx/ShaderFXLoader.h"

namespace {

// Looks the UTF-8 text up in the wxWidgets translation catalogue and converts the result back to
// UTF-8; a text with no translation comes back unchanged.
std::string translated(const char* text) {
    return std::string(wxGetTranslation(wxString::FromUTF8(text)).utf8_str());
}

// Pass fields name a stage without a shader "none"; such a stage resolves to null instead of being
// looked up.
bool isNone(const char* name) {
    return strcmp(name, "none") == 0;
}

} // namespace

// Every list exists from the start, even when empty, so the accessors that dereference them stay
// valid when a file leaves a section out.
FXEffectData::FXEffectData()
    : shapes(new FXShapeList), variables(new FXVariableList), textures(new FXTextureList),
      samplers(new FXSamplerList), passes(new FXPassList), shaders(new FXShaderList) {}

// Each list is copy-constructed into a new object, so the two FXEffectData never share a list
// object.
FXEffectData::FXEffectData(const FXEffectData& o)
    : shapes(new FXShapeList(*o.shapes)), variables(new FXVariableList(*o.variables)),
      textures(new FXTextureList(*o.textures)), samplers(new FXSamplerList(*o.samplers)),
      passes(new FXPassList(*o.passes)), shaders(new FXShaderList(*o.shaders)) {}

// Null when the list has no pass at that index, when the pass names "none", or when no shader has
// that name; validate rejects the last case at parse time.
FXShader* FXEffectData::vertexShader(int pass) const {
    FXPass* p = passes->Get(pass);
    return p && !isNone(p->vertexShader_) ? shaders->Find(p->vertexShader_) : nullptr;
}

FXShader* FXEffectData::pixelShader(int pass) const {
    FXPass* p = passes->Get(pass);
    return p && !isNone(p->pixelShader_) ? shaders->Find(p->pixelShader_) : nullptr;
}

// Deletes whatever programs this version still holds. After a takeover these are the programs of
// the version it replaced; after a failed compile they are the ones linked before the failure.
// data is destroyed after this body, so programs still go before the shaders they link.
FXVersion::~FXVersion() {
    for (GPU::ShaderProgram*& p : programs) {
        delete p;
        p = nullptr;
    }
}

// level_ stays 0 until parse calls InitGPULevel, once the passes are known.
ShaderFXEffect::ShaderFXEffect(uint32_t id, const char* name, const char* category)
    : Effect(name), id_(id) {
    FXCopyName(categoryName_, category);
    level_ = 0;
}

// Only the programs are deleted here; the lists go with data_'s unique pointers after this body,
// so programs are still deleted before the shaders they link.
ShaderFXEffect::~ShaderFXEffect() {
    destroyPrograms();
}

// An element missing its name or category, or whose id is not exactly four characters, is logged
// and refused. On every early return the unique_ptr deletes the half-built effect.
ShaderFXEffect* ShaderFXEffect::parse(TiXmlElement* element, const char* file) {
    const char* id = element->Attribute("id");
    if (!id || strlen(id) != 4) {
        Trace::UserLog("Effect \"id\" is not defined");
        return nullptr;
    }
    const char* name = element->Attribute("name");
    if (!name) {
        Trace::UserLog("Effect \"name\" is not defined");
        return nullptr;
    }
    const char* category = element->Attribute("category");
    if (!category) {
        Trace::UserLog("Effect \"category\" is not defined");
        return nullptr;
    }
    // The four id characters are packed big-endian, with the first character in the top byte: an
    // id "ABCD" gives 0x41424344.
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        code = (code << 8) | (unsigned char)id[i];
    }
    // The display name is translated once, here; the category is kept exactly as written.
    std::unique_ptr<ShaderFXEffect> effect(
        new ShaderFXEffect(code, translated(name).c_str(), category));

    // Pictures are found beside the file.
    std::string folder;
    // Keeps the path up to and including its last slash or backslash: "fx/a.xml" gives "fx/",
    // while a bare "a.xml" gives "".
    if (file) {
        folder = file;
        size_t slash = folder.find_last_of("/\\");
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    }
    FXEffectData& d = effect->data_;
    // Each section present replaces the empty default list, and one that fails to parse fails the
    // whole effect; a missing section keeps its empty list.
    if (TiXmlElement* s = element->FirstChildElement("variables")) {
        d.variables.reset(FXVariableList::parse(s));
        if (!d.variables) {
            return nullptr;
        }
    }
    if (TiXmlElement* s = element->FirstChildElement("shapes")) {
        d.shapes.reset(FXShapeList::parse(s));
        if (!d.shapes) {
            return nullptr;
        }
    }
    if (TiXmlElement* s = element->FirstChildElement("textures")) {
        d.textures.reset(FXTextureList::parse(s, folder.c_str()));
        if (!d.textures) {
            return nullptr;
        }
    }
    if (TiXmlElement* s = element->FirstChildElement("samplers")) {
        d.samplers.reset(FXSamplerList::parse(s));
        if (!d.samplers) {
            return nullptr;
        }
    }
    if (TiXmlElement* s = element->FirstChildElement("shaders")) {
        d.shaders.reset(FXShaderList::parse(s));
        if (!d.shaders) {
            return nullptr;
        }
    }
    // Passes are the only section that must be present.
    TiXmlElement* passes = element->FirstChildElement("passes");
    if (!passes) {
        Trace::UserLog("No pass definition found. You must define at least one pass.");
        return nullptr;
    }
    d.passes.reset(FXPassList::parse(passes));
    if (!d.passes) {
        return nullptr;
    }
    // Default samplers have to exist before validate, which checks every pass input against the
    // sampler list.
    if (!effect->create_default_samplers()) {
        Trace::UserLog("Couldn't create default sampler");
        return nullptr;
    }
    if (!effect->validate()) {
        return nullptr;
    }
    // Runs only after validate, so every profile it reads is known.
    effect->InitGPULevel();
    return effect.release();
}

bool ShaderFXEffect::create_default_sampler_for_texture(const char* name) {
    // A reserved name, or a name that already has a sampler, needs nothing. A name that is neither
    // a texture nor a sampler returns false, and parse then fails.
    if (FXIsPassReservedName(name) || data_.samplers->Find(name)) {
        return true;
    }
    if (!data_.textures->Find(name)) {
        return false;
    }
    // A full list leaves the name without a sampler; validation then says
    // which name it is.
    data_.samplers->Append(new FXSampler(name, name));
    return true;
}

bool ShaderFXEffect::create_default_samplers() {
    // Lets a pass name a texture directly. A pass that reads "noise", when there is no sampler
    // "noise" but there is a texture "noise", gets FXSampler("noise", "noise"). The render target
    // of each pass goes through the same step.
    for (int i = 0; i < data_.passes->GetCount(); ++i) {
        FXPass& p = *data_.passes->Get(i);
        for (int k = 0; k < p.unitCount_; ++k) {
            if (!create_default_sampler_for_texture(p.sampler_[k])) {
                return false;
            }
        }
        if (!create_default_sampler_for_texture(p.renderTarget_)) {
            return false;
        }
    }
    return true;
}

// Checks the cross-references in a fixed order and stops at the first failure, logging which
// sampler or pass it was and which name: samplers name textures, pass shaders exist and have known
// profiles, the shape exists, every input is reserved or a sampler, and the target is "output" or
// a texture.
bool ShaderFXEffect::validate() {
    for (int i = 0; i < data_.samplers->GetCount(); ++i) {
        FXSampler& s = *data_.samplers->Get(i);
        if (!data_.textures->Find(s.GetTextureName())) {
            Trace::UserLog("In sampler \"%s\", \"%s\" is not a texture name", s.GetName(),
                           s.GetTextureName());
            return false;
        }
    }
    for (int j = 0; j < data_.passes->GetCount(); ++j) {
        FXPass& p = *data_.passes->Get(j);
        FXShader* pixel = nullptr;
        FXShader* vertex = nullptr;
        if (!isNone(p.pixelShader_)) {
            pixel = data_.shaders->Find(p.pixelShader_);
            if (!pixel) {
                Trace::UserLog("In pass %d, \"%s\" is not a shader name", j, p.pixelShader_);
                return false;
            }
        }
        if (!isNone(p.vertexShader_)) {
            vertex = data_.shaders->Find(p.vertexShader_);
            if (!vertex) {
                Trace::UserLog("In pass %d, \"%s\" is not a shader name", j, p.vertexShader_);
                return false;
            }
        }
        // level is filled here only to test that the profile is known; InitGPULevel works out the
        // highest level later.
        GPU::GPULevel level = 0;
        if (pixel && !GPU::ShaderFactory::GetGPULevel(pixel->GetProfile(), level)) {
            Trace::UserLog("Pixel Shader \"%s\" profile is unknown: \"%s\".", pixel->GetName(),
                           pixel->GetProfile());
            return false;
        }
        if (vertex && !GPU::ShaderFactory::GetGPULevel(vertex->GetProfile(), level)) {
            Trace::UserLog("Vertex Shader \"%s\" profile is unknown: \"%s\".", vertex->GetName(),
                           vertex->GetProfile());
            return false;
        }
        if (!data_.shapes->Find(p.shape_)) {
            Trace::UserLog("In pass %d, \"%s\" is not a shape name", j, p.shape_);
            return false;
        }
        for (int k = 0; k < p.unitCount_; ++k) {
            if (!FXIsPassReservedName(p.sampler_[k]) && !data_.samplers->Find(p.sampler_[k])) {
                Trace::UserLog("In pass %d, \"%s\" in not a texture or sampler name", j,
                               p.sampler_[k]);
                return false;
            }
        }
        // Only a target other than "output" is looked up, so target is dereferenced only when
        // toOutput is false.
        const bool toOutput = strcmp(p.renderTarget_, "output") == 0;
        FXTexture* target = toOutput ? nullptr : data_.textures->Find(p.renderTarget_);
        if (!toOutput && !target) {
            Trace::UserLog("In pass %d, \"%s\" in not a render target name", j, p.renderTarget_);
            return false;
        }
        // A pass may not read the image it draws. Reading "output" while drawing to "output" is
        // always refused. Reading through a sampler whose texture is this pass's target is refused
        // unless that target is double buffered. Any input also requires a texture target to be of
        // render-target kind.
        for (int k = 0; k < p.unitCount_; ++k) {
            const char* name = p.sampler_[k];
            if (strcmp(name, "output") == 0) {
                if (toOutput) {
                    Trace::UserLog("In pass %d, render target \"%s\" is used as input and output "
                                   "but is not double buffered.",
                                   j, name);
                    return false;
                }
                continue;
            }
            if (toOutput) {
                continue;
            }
            if (target->GetKind() != kFXTextureRenderTarget) {
                Trace::UserLog("In pass %d, texture \"%s\" is not a render target.", j,
                               p.renderTarget_);
                return false;
            }
            FXSampler* s = data_.samplers->Find(name);
            if (s && strcmp(s->GetTextureName(), p.renderTarget_) == 0 &&
                !static_cast<FXTexture_RenderTarget*>(target)->IsDoubleBuffered()) {
                Trace::UserLog("In pass %d, render target \"%s\" is used as input and output but "
                               "is not double buffered.",
                               j, p.renderTarget_);
                return false;
            }
        }
    }
    return true;
}

// Keeps the highest level among the profiles of each pass's shaders, and a pass with no shaders
// adds nothing. For example, passes at levels 1 and 3 leave level_ at 3.
void ShaderFXEffect::InitGPULevel() {
    GPU::GPULevel highest = 0;
    for (int j = 0; j < data_.passes->GetCount(); ++j) {
        for (FXShader* s : {get_pixel_shader(j), get_vertex_shader(j)}) {
            GPU::GPULevel level = 0;
            if (s && GPU::ShaderFactory::GetGPULevel(s->GetProfile(), level) && level > highest) {
                highest = level;
            }
        }
    }
    level_ = highest;
}

FXShader* ShaderFXEffect::get_vertex_shader(int pass) const {
    return data_.vertexShader(pass);
}

FXShader* ShaderFXEffect::get_pixel_shader(int pass) const {
    return data_.pixelShader(pass);
}

// Null for a "none" stage, for an out-of-range pass, or when the shader has no compiled form.
GPU::Shader* ShaderFXEffect::GetVertexShader(int pass) const {
    FXShader* s = get_vertex_shader(pass);
    return s ? s->GetCompiled() : nullptr;
}

GPU::Shader* ShaderFXEffect::GetPixelShader(int pass) const {
    FXShader* s = get_pixel_shader(pass);
    return s ? s->GetCompiled() : nullptr;
}

FXShape* ShaderFXEffect::get_shape(int pass) const {
    FXPass* p = data_.passes->Get(pass);
    return p ? data_.shapes->Find(p->shape_) : nullptr;
}

bool ShaderFXEffect::Init(GPU::Renderer& renderer) {
    // A second Init (a new engine run) starts from nothing.
    Close();
    renderer_ = &renderer;
    // When the current lists do not compile, the programs already linked for earlier passes are
    // deleted, so no pass keeps a partial set.
    bool ok = compile(data_, programs_, renderer);
    if (!ok) {
        destroyPrograms();
    }
    // A version read while the engine was stopped takes over if it compiles.
    if (adoptPending(renderer)) {
        ok = true;
    }
    // Init therefore succeeds when either the current lists or a waiting version compile.
    return ok;
}

// Stops at the first pass that fails and leaves the programs already linked in the array for the
// caller to delete. A pass with neither stage keeps its null slot.
bool ShaderFXEffect::compile(FXEffectData& d, GPU::ShaderProgram** programs,
                             GPU::Renderer& renderer) {
    for (int i = 0; i < d.passes->GetCount(); ++i) {
        Trace::UserLog("Compiling shader, effect \"%s\", pass %d", GetName(), i);
        FXShader* vertex = d.vertexShader(i);
        if (vertex && !vertex->Init(renderer)) {
            Trace::UserLog("Error compiling vertex shader, effect \"%s\", shader \"%s\"", GetName(),
                           vertex->GetName());
            return false;
        }
        FXShader* pixel = d.pixelShader(i);
        if (pixel && !pixel->Init(renderer)) {
            Trace::UserLog("Error compiling pixel shader, effect \"%s\", shader \"%s\"", GetName(),
                           pixel->GetName());
            return false;
        }
        if (!vertex && !pixel) {
            continue; // the fixed pipeline
        }
        GPU::VertexShader* vs =
            vertex ? static_cast<GPU::VertexShader*>(vertex->GetCompiled()) : nullptr;
        GPU::PixelShader* ps =
            pixel ? static_cast<GPU::PixelShader*>(pixel->GetCompiled()) : nullptr;
        // With both stages the program links both; with one stage only that one is linked. pixel
        // is set on the last branch, because a pass without either shader was skipped above.
        GPU::ShaderProgram* program = vs && ps ? GPU::ShaderFactory::CreateShaderProgram(*vs, *ps)
                                      : vs     ? GPU::ShaderFactory::CreateShaderProgram(*vs)
                                               : GPU::ShaderFactory::CreateShaderProgram(*ps);
        // A failed link is deleted here, so the array never holds an invalid program.
        if (!program || program->IsInvalid()) {
            delete program;
            Trace::UserLog("Error creating shader program for pass %d of shader effect %s", i,
                           GetName());
            Trace::UserLog("Error creating shader program, effect \"%s\", pass %i ", GetName(), i);
            return false;
        }
        programs[i] = program;
    }
    return true;
}

// Moves fresh's six lists into a new version without compiling anything. The swaps leave fresh
// holding the empty lists that a new FXEffectData starts with, so fresh can still be queried or
// deleted.
void ShaderFXEffect::Replace(ShaderFXEffect& fresh) {
    auto version = std::make_unique<FXVersion>();
    std::swap(version->data.shapes, fresh.data_.shapes);
    std::swap(version->data.variables, fresh.data_.variables);
    std::swap(version->data.textures, fresh.data_.textures);
    std::swap(version->data.samplers, fresh.data_.samplers);
    std::swap(version->data.passes, fresh.data_.passes);
    std::swap(version->data.shaders, fresh.data_.shaders);
    // The level comes from fresh's own parse, which ran InitGPULevel.
    version->level = fresh.GetLevel();
    {
        // A version still waiting is replaced: nothing of it was compiled.
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_ = std::move(version);
    }
}

bool ShaderFXEffect::HasPendingVersion() const {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    return pending_ != nullptr;
}

// Returns a copy, because the engine thread may rewrite refreshError_ under this same lock.
std::string ShaderFXEffect::GetRefreshError() const {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    return refreshError_;
}

// A renderer other than the one Init last used, or no renderer yet, goes to OnInit and returns
// without adopting here.
void ShaderFXEffect::Refresh(GPU::Renderer& renderer) {
    if (renderer_ != &renderer) {
        OnInit(renderer);
        return;
    }
    adoptPending(renderer);
}

// The pending version is taken out under the lock, so the window thread can queue another while
// this one compiles; that newer one waits for the next call.
bool ShaderFXEffect::adoptPending(GPU::Renderer& renderer) {
    std::unique_ptr<FXVersion> next;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        next = std::move(pending_);
    }
    if (!next) {
        return false;
    }
    // reason gathers the log lines written while compiling; they become refreshError_ on failure.
    // A refused version is freed with its partial programs when next goes out of scope.
    Trace::Collector reason;
    if (!compile(next->data, next->programs, renderer)) {
        Trace::UserLog("Effect \"%s\": its new version does not compile; the one before plays on",
                       GetName());
        {
            std::lock_guard<std::mutex> lock(pendingMutex_);
            refreshError_ = reason.Text();
        }
        ShaderFXLoader::NotifyListener();
        return false;
    }
    {
        // The swaps exchange lists, programs and level, so after this block next holds the version
        // that was playing.
        std::lock_guard<std::mutex> lock(dataMutex_);
        std::swap(data_.shapes, next->data.shapes);
        std::swap(data_.variables, next->data.variables);
        std::swap(data_.textures, next->data.textures);
        std::swap(data_.samplers, next->data.samplers);
        std::swap(data_.passes, next->data.passes);
        std::swap(data_.shaders, next->data.shaders);
        for (int i = 0; i < kMaxPasses; ++i) {
            std::swap(programs_[i], next->programs[i]);
        }
        std::swap(level_, next->level);
    }
    dirty_ = false;
    // The replaced version stays alive with its programs, because processors made from it still
    // draw with them.
    retired_.push_back(std::move(next));
    // A new revision tells elements to build a new processor on this version.
    ++revision_;
    Trace::UserLog("Effect \"%s\": new version in use", GetName());
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        refreshError_.clear();
    }
    ShaderFXLoader::NotifyListener();
    return true;
}

void ShaderFXEffect::destroyPrograms() {
    // Programs before the shaders they link.
    for (GPU::ShaderProgram*& p : programs_) {
        delete p;
        p = nullptr;
    }
}

void ShaderFXEffect::Close() {
    // The versions taken over, with their programs: their processors are
    // gone with the graph.
    retired_.clear();
    destroyPrograms();
    // Each shader's Close runs only after every program that links it is gone.
    for (int i = 0; i < data_.shaders->GetCount(); ++i) {
        data_.shaders->Get(i)->Close();
    }
    renderer_ = nullptr;
}

// No processor before Init, or while IsDirty. Its constructor copies the lists under dataMutex_,
// so an adoptPending on another thread cannot swap them mid-copy.
Processor* ShaderFXEffect::CreateProcessor() {
    if (!renderer_ || IsDirty()) {
        return nullptr;
    }
    ShaderFXProcessor* p = nullptr;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        p = new ShaderFXProcessor(*this, *renderer_);
    }
    // An invalid processor is deleted, and the caller gets null.
    if (p->IsInvalid()) {
        delete p;
        return nullptr;
    }
    return p;
}

// Locked because the window thread reads parameters while the engine thread may swap a version in.
int ShaderFXEffect::GetParameterCount() const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return data_.variables->GetCount();
}

const char* ShaderFXEffect::GetParameterName(int i) const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    FXVariable* v = data_.variables->Get(i);
    if (!v) {
        return nullptr;
    }
    // Translated when asked for (the catalogue may change); each label's
    // text stays valid until that label is asked for again.
    labels_[i] = translated(v->GetDisplayName());
    return labels_[i].c_str();
}

// 0.5 for an index that has no variable.
float ShaderFXEffect::GetPameterDefault(int i) const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    FXVariable* v = data_.variables->Get(i);
    return v ? v->GetDefaultParameter() : 0.5f;
}
