/*
 * Loads a generator from its XML description, runs it as a visual source, and keeps the
 * process-wide libraries of generators, pass modules and camera modules. Loading goes
 * LoadResources, then LoadFromText, then load. load builds pictures and render targets, then
 * cameras, then passes. Each pass gets a module processor that receives the generator's picture,
 * target and camera lists before its parameters are read. The engine then calls OnGraphInit,
 * OnStart, OnTrigger once per frame, and OnStop and OnGraphClose; each walks the four lists in a
 * fixed order, and prepared_ decides whether starting and triggering do anything.
 * GeneratorLibrary::Init fills the generator list from two folders, and InitializeGeneratorLibrary
 * hooks the library into the visual library and the engine adapter.
 */
#include "generators/Generator.h"

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <tinyxml.h>

#include "engine/RenderGraph.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "gpu/Texture.h"
#include "model/VisualLibrary.h"

namespace {

// The shared final log line for every refusal while loading, written after the line that gives the
// specific reason.
void failed() {
    Trace::UserLog("GENERATORS : parsing failed");
}

// The elements named `name` under `parent`, at most `most` of them; false
// (with a log line) when there are more.
int countChildren(TiXmlElement& parent, const char* name) {
    // Counts only the direct children with that tag name; elements nested deeper under them are
    // not seen and do not count toward a limit.
    int n = 0;
    for (TiXmlElement* e = parent.FirstChildElement(name); e; e = e->NextSiblingElement(name)) {
        ++n;
    }
    return n;
}

bool withinLimit(TiXmlElement& parent, const char* name, int most) {
    // Called before any element of that kind is built, so an oversized list fails before its first
    // object is created; for example, 17 picture elements against a limit of 16 fail here.
    if (countChildren(parent, name) > most) {
        Trace::UserLog("GENERATORS : more than %d \"%s\" elements", most, name);
        return false;
    }
    return true;
}

} // namespace

// ---- Generator

Generator::Generator(const Path& file) : name_(file.GetText()), file_(file) {
    // The main target is created before the file is read and goes first into targets_. Passes
    // without a target attribute and GetFrameTexture rely on it, and it takes one of the
    // render-target slots.
    main_ = new GeneratorRenderTarget("mainRenderTarget", true);
    targets_.Insert(main_);
    std::string thumbnail = file.GetText();
    // A path shorter than three characters gets no thumbnail; otherwise, for example,
    // "gen:waves.xml" becomes "gen:waves.jpg".
    if (thumbnail.size() >= 3) {
        thumbnail.replace(thumbnail.size() - 3, 3, "jpg");
        VisualSourceService* service = VisualSourceService::Instance();
        // With no visual sources registered the lookup is skipped and thumbnail_ stays null, which
        // GetBitmap and GetSnapshot pass on as null.
        if (service->GetCount() > 0) {
            // GetSource initialises the source; one that fails is not returned.
            thumbnail_ = service->GetSource(Path(thumbnail.c_str()));
            if (thumbnail_) {
                thumbnail_->Start();
            }
        }
    }
}

Generator::~Generator() {
    // A generator still in use is stopped before its lists are emptied, so no pass or camera is
    // torn down while running.
    if (GetUseCount() > 0) {
        OnStop();
    }
    passes_.Empty();
    cameras_.Empty();
    pictures_.Empty();
    targets_.Empty();
    // The thumbnail was started in the constructor, so it is stopped and closed before it is
    // deleted here.
    if (thumbnail_) {
        thumbnail_->Stop();
        thumbnail_->Close();
        delete thumbnail_;
    }
}

void Generator::updatePath() {
    // For example, a generator named "waves" gets the path "#generator:waves", which is how cells
    // refer to it.
    SetPath(Path(("#generator:" + name_).c_str()));
}

bool Generator::LoadResources() {
    // Without the resources service nothing can be read; the same message as for an unreadable
    // file is logged.
    VelResourcesService* resources = VelResourcesService::Get();
    if (!resources) {
        Trace::UserLog("GENERATORS : cannot read %s", file_.GetText());
        failed();
        return false;
    }
    // A loose file is measured before it is read, so a huge file is never
    // loaded into memory.
    struct stat st;
    // If stat fails, for example for content that is not a loose file on disk, this check is
    // skipped and the length test after reading covers it.
    const std::string resolved = file_.GetPath();
    if (stat(resolved.c_str(), &st) == 0 && (size_t)st.st_size > kMaxFileBytes) {
        Trace::UserLog("GENERATORS : %s is larger than %zu bytes", file_.GetText(), kMaxFileBytes);
        failed();
        return false;
    }
    size_t length = 0;
    // The buffer is held by unique_ptr<char[]>, so it is released on every return below, including
    // after LoadFromText.
    std::unique_ptr<char[]> text(resources->CreateBuffer(file_, true, &length));
    if (!text) {
        Trace::UserLog("GENERATORS : cannot read %s", file_.GetText());
        failed();
        return false;
    }
    // Second size check, for content whose size stat could not measure.
    if (length > kMaxFileBytes) {
        Trace::UserLog("GENERATORS : %s is larger than %zu bytes", file_.GetText(), kMaxFileBytes);
        failed();
        return false;
    }
    return LoadFromText(text.get());
}

namespace {
// Elements nested deeper than this are refused before parsing: the XML
// reader descends one call per level.
constexpr int kMaxNesting = 64;

// Scans the raw text with a counter. Each '<' not followed by '/', '!' or '?' opens a level, "</"
// closes one, and a '/' just before the '>' of an opened tag closes it again. For "<a><b/></a>"
// the depth goes 1, 2, back to 1 at "/>", then 0; only the peak is compared with the limit.
bool nestedTooDeep(const char* text) {
    int depth = 0;
    bool inTag = false;
    char previous = 0;
    for (const char* p = text; *p; previous = *p++) {
        if (*p == '<') {
            if (p[1] == '/') {
                --depth;
            } else if (p[1] != '!' && p[1] != '?') {
                if (++depth > kMaxNesting) {
                    return true;
                }
                inTag = true;
            }
        } else if (*p == '>') {
            if (inTag && previous == '/') {
                --depth;
            }
            inTag = false;
        }
    }
    return false;
}
} // namespace

bool Generator::LoadFromText(const char* text) {
    // Refused before TinyXML sees the text, so the recursive parser is never handed more than
    // kMaxNesting levels.
    if (nestedTooDeep(text)) {
        Trace::UserLog("GENERATORS : xml is incorrect");
        failed();
        return false;
    }
    TiXmlDocument document;
    document.Parse(text);
    if (document.Error()) {
        Trace::UserLog("GENERATORS : xml is incorrect");
        failed();
        return false;
    }
    TiXmlElement* root = nullptr;
    // The first element named "Generator", at any depth of the document.
    std::vector<TiXmlNode*> stack{&document};
    // Depth-first walk in document order: children are pushed in reverse, so the first child is
    // popped next. For "<x><Generator/></x><Generator/>" the one nested in x is found first. The
    // loop ends as soon as a match is set.
    while (!stack.empty() && !root) {
        TiXmlNode* node = stack.back();
        stack.pop_back();
        std::vector<TiXmlNode*> children;
        for (TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
            children.push_back(c);
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.push_back(*it);
        }
        // The document node itself is skipped; only element nodes are compared, by exact,
        // case-sensitive tag name.
        if (node != &document && node->ToElement() && strcmp(node->Value(), "Generator") == 0) {
            root = node->ToElement();
        }
    }
    if (!root) {
        Trace::UserLog("GENERATORS : no generator main node found");
        failed();
        return false;
    }
    return load(*root);
}

bool Generator::load(TiXmlElement& root) {
    // The name attribute replaces the file path that the constructor used as the name, and it is
    // this name that the library's duplicate check compares.
    const char* name = root.Attribute("name");
    if (!name) {
        Trace::UserLog("GENERATORS : no \"name\" attribute found");
        failed();
        return false;
    }
    name_ = name;
    updatePath();

    // Textures and Cameras are optional, and only the first element of each is read; a second one
    // is ignored.
    if (TiXmlElement* textures = root.FirstChildElement("Textures")) {
        if (!withinLimit(*textures, "picture", kMaxPictures) ||
            !withinLimit(*textures, "render_target", kMaxRenderTargets - 1)) {
            failed();
            return false;
        }
        for (TiXmlElement* e = textures->FirstChildElement("picture"); e;
             e = e->NextSiblingElement("picture")) {
            auto picture = std::make_unique<GeneratorPicture2D>();
            if (!picture->LoadRessources(*e)) {
                failed();
                return false;
            }
            // Only generators given a picture folder (the user's) change where their pictures are
            // looked up; SetFolder is called after the element has been read.
            if (!pictureFolder_.empty()) {
                picture->SetFolder(pictureFolder_);
            }
            // Ownership passes to the list only after a successful load; a failing picture is
            // freed by its unique_ptr on return.
            pictures_.Insert(picture.release());
        }
        for (TiXmlElement* e = textures->FirstChildElement("render_target"); e;
             e = e->NextSiblingElement("render_target")) {
            auto target = std::make_unique<GeneratorRenderTarget>();
            if (!target->LoadRessources(*e)) {
                failed();
                return false;
            }
            targets_.Insert(target.release());
        }
    }
    // Cameras are read before passes because parsePass hands cameras_ to each processor so it can
    // resolve camera names.
    if (TiXmlElement* cameras = root.FirstChildElement("Cameras")) {
        if (!withinLimit(*cameras, "camera", kMaxCameras)) {
            failed();
            return false;
        }
        for (TiXmlElement* e = cameras->FirstChildElement("camera"); e;
             e = e->NextSiblingElement("camera")) {
            if (!parseCamera(*e)) {
                failed();
                return false;
            }
        }
    }
    TiXmlElement* passes = root.FirstChildElement("Passes");
    // At least one pass element is required; a generator with no passes is refused with only the
    // generic log line.
    if (!passes || !passes->FirstChildElement("pass")) {
        failed();
        return false;
    }
    if (!withinLimit(*passes, "pass", kMaxPasses)) {
        failed();
        return false;
    }
    for (TiXmlElement* e = passes->FirstChildElement("pass"); e;
         e = e->NextSiblingElement("pass")) {
        if (!parsePass(*e)) {
            failed();
            return false;
        }
    }
    return true;
}

bool Generator::parseCamera(TiXmlElement& element) {
    const char* module = element.Attribute("module");
    const char* name = element.Attribute("name");
    // Both attributes are required. This returns false without a log line of its own, so load
    // writes only the general failure.
    if (!module || !name) {
        return false;
    }
    GeneratorCameraModule* prototype = GeneratorCameraModuleLibrary::Instance()->FindByName(module);
    if (!prototype) {
        Trace::UserLog("GENERATORS : the camera module %s doesn't exist", module);
        return false;
    }
    // Each camera gets a fresh processor from the named module, and that processor then reads its
    // own settings from the same element.
    auto camera = std::make_unique<GeneratorCamera>(name, prototype->CreateProcessor());
    if (!camera->GetProcessor()->LoadRessources(element)) {
        return false;
    }
    cameras_.Insert(camera.release());
    return true;
}

bool Generator::parsePass(TiXmlElement& element) {
    const char* module = element.Attribute("module");
    if (!module) {
        Trace::UserLog("GENERATORS : no module attribute found");
        return false;
    }
    GeneratorModule* prototype = GeneratorModuleLibrary::Instance()->FindByName(module);
    if (!prototype) {
        Trace::UserLog("GENERATORS : the module %s doesn't exist", module);
        return false;
    }
    const char* targetName = element.Attribute("target");
    GeneratorRenderTarget* target = nullptr;
    // A pass without a target attribute draws into mainRenderTarget. A named target must already
    // be in targets_: mainRenderTarget or one of the file's render_target elements.
    if (!GeneratorParameterService::FindRenderTargetByName(
            targetName ? targetName : "mainRenderTarget", targets_, target)) {
        Trace::UserLog("GENERATORS : bad target");
        return false;
    }
    auto pass = std::make_unique<GeneratorPass>(prototype->CreateProcessor(), *target);
    GeneratorModuleProcessor* processor = pass->GetProcessor();
    // Init runs before any parameter is read, so texture and camera parameters can be resolved by
    // name against this generator's lists.
    processor->Init(pictures_, targets_, cameras_);
    for (TiXmlElement* p = element.FirstChildElement("parameter"); p;
         p = p->NextSiblingElement("parameter")) {
        std::string name, value;
        // Parameters are applied in document order. The first one that fails to parse, or that the
        // module refuses, ends the pass and with it the whole load.
        if (!GeneratorParameterService::Instance()->ParseNode(*p, name, value)) {
            Trace::UserLog("GENERATORS : a parameter needs an \"exp\" attribute of the form "
                           "name = value");
            return false;
        }
        if (!processor->LoadParameterRessources(name, value)) {
            Trace::UserLog("GENERATORS : parameter %s = %s is refused by the module %s",
                           name.c_str(), value.c_str(), module);
            return false;
        }
    }
    // The clean attribute may be absent; in that case a null pointer is passed.
    pass->SetClean(element.Attribute("clean"));
    passes_.Insert(pass.release());
    return true;
}

bool Generator::OnGraphInit(GraphInitParams& params) {
    renderer_ = params.renderer;
    // prepared_ is cleared first, so any failure below leaves the generator unstartable until a
    // later OnGraphInit succeeds.
    prepared_ = false;
    // Order: pictures, targets, passes, cameras; the first failure stops the rest. Only a picture
    // failure is reported with the generator's and the picture's names.
    for (int i = 0; i < pictures_.GetCount(); ++i) {
        if (!pictures_.GetAt(i)->OnGraphInit(params)) {
            Trace::UserLog("GENERATORS : %s cannot be shown: the picture %s cannot be loaded",
                           name_.c_str(), pictures_.GetAt(i)->GetPath().c_str());
            return false;
        }
    }
    for (int i = 0; i < targets_.GetCount(); ++i) {
        if (!targets_.GetAt(i)->OnGraphInit(params)) {
            return false;
        }
    }
    for (int i = 0; i < passes_.GetCount(); ++i) {
        if (!passes_.GetAt(i)->OnGraphInit(params)) {
            return false;
        }
    }
    for (int i = 0; i < cameras_.GetCount(); ++i) {
        if (!cameras_.GetAt(i)->OnGraphInit(params)) {
            return false;
        }
    }
    prepared_ = true;
    return true;
}

void Generator::OnGraphClose() {
    // Everything is stopped before it closes, so no object releases its graph resources while
    // still running.
    if (GetUseCount() > 0) {
        OnStop();
    }
    for (int i = 0; i < pictures_.GetCount(); ++i) {
        pictures_.GetAt(i)->OnGraphClose();
    }
    for (int i = 0; i < targets_.GetCount(); ++i) {
        targets_.GetAt(i)->OnGraphClose();
    }
    for (int i = 0; i < passes_.GetCount(); ++i) {
        passes_.GetAt(i)->OnGraphClose();
    }
    for (int i = 0; i < cameras_.GetCount(); ++i) {
        cameras_.GetAt(i)->OnGraphClose();
    }
    // With renderer_ gone and prepared_ false, OnStart refuses and OnTrigger draws nothing until
    // OnGraphInit succeeds again.
    renderer_ = nullptr;
    prepared_ = false;
}

bool Generator::OnStart() {
    // Starting requires a successful OnGraphInit since the last OnGraphClose.
    if (!prepared_) {
        return false;
    }
    bool ok = true;
    // Start order is targets, pictures, passes, cameras. The ok flag ends this loop and every
    // later one at the first failure.
    for (int i = 0; ok && i < targets_.GetCount(); ++i) {
        ok = targets_.GetAt(i)->Start();
    }
    for (int i = 0; ok && i < pictures_.GetCount(); ++i) {
        ok = pictures_.GetAt(i)->Start();
    }
    for (int i = 0; ok && i < passes_.GetCount(); ++i) {
        ok = passes_.GetAt(i)->Start();
    }
    for (int i = 0; ok && i < cameras_.GetCount(); ++i) {
        ok = cameras_.GetAt(i)->Start();
    }
    // On failure OnStop is called for every object, including those never started, so a partly
    // started generator is not left half running.
    if (!ok) {
        OnStop();
    }
    return ok;
}

void Generator::OnStop() {
    for (int i = 0; i < targets_.GetCount(); ++i) {
        targets_.GetAt(i)->Stop();
    }
    for (int i = 0; i < pictures_.GetCount(); ++i) {
        pictures_.GetAt(i)->Stop();
    }
    for (int i = 0; i < passes_.GetCount(); ++i) {
        passes_.GetAt(i)->Stop();
    }
    for (int i = 0; i < cameras_.GetCount(); ++i) {
        cameras_.GetAt(i)->Stop();
    }
}

void Generator::OnTrigger(double&) {
    // Nothing is drawn until graph initialisation has succeeded and the main target has a texture;
    // frames_ and updated_ stay unchanged in that case.
    if (!prepared_ || !main_->GetTexture()) {
        return; // not started
    }
    ++frames_;
    // Audio is analysed once per frame, before any pass, so every pass of the frame reads the same
    // spectrum and waveform buffers.
    GeneratorSpectrumSystem::Instance()->ProcessAudio();
    GeneratorWaveformSystem::Instance()->ProcessAudio();
    for (int i = 0; i < targets_.GetCount(); ++i) {
        targets_.GetAt(i)->PreProcess();
    }
    // An exception from one pass skips the remaining passes of this frame, but PostProcess below
    // still runs for every target.
    try {
        for (int i = 0; i < passes_.GetCount(); ++i) {
            passes_.GetAt(i)->Process();
        }
    } catch (...) {
        Trace::UserLog("Exception trapped processing generator: %s", name_.c_str());
    }
    for (int i = 0; i < targets_.GetCount(); ++i) {
        targets_.GetAt(i)->PostProcess();
    }
    updated_ = true;
}

bool Generator::Updated() {
    // Reading clears the flag, so this returns true at most once per triggered frame: two calls
    // after one OnTrigger give true, then false.
    const bool updated = updated_;
    updated_ = false;
    return updated;
}

GPU::Texture2D* Generator::GetFrameTexture(GPU::Renderer&) {
    // The image of mainRenderTarget, which passes draw into by default; null until that target has
    // a texture.
    return main_->GetTexture();
}

VelBitmap* Generator::GetBitmap() {
    // Both bitmap getters return the thumbnail's snapshot, or null when no thumbnail was found.
    return thumbnail_ ? thumbnail_->GetSnapshot() : nullptr;
}

VelBitmap* Generator::GetSnapshot() {
    return thumbnail_ ? thumbnail_->GetSnapshot() : nullptr;
}

// ---- module libraries

GeneratorModuleLibrary::~GeneratorModuleLibrary() = default;

GeneratorModule* GeneratorModuleLibrary::FindByName(const std::string& name) {
    // Linear search by exact name; the first module registered under a name wins, so a later one
    // with the same name is never returned.
    for (int i = 0; i < modules_.GetCount(); ++i) {
        if (modules_.GetAt(i)->GetName() == name) {
            return modules_.GetAt(i);
        }
    }
    return nullptr;
}

bool GeneratorModuleLibrary::OnGraphInit(GraphInitParams& params) {
    // Stops at the first module that fails; the modules after it are not initialised.
    for (int i = 0; i < modules_.GetCount(); ++i) {
        if (!modules_.GetAt(i)->OnGraphInit(params)) {
            return false;
        }
    }
    return true;
}

void GeneratorModuleLibrary::OnGraphClose() {
    for (int i = 0; i < modules_.GetCount(); ++i) {
        modules_.GetAt(i)->OnGraphClose();
    }
}

GeneratorCameraModuleLibrary::~GeneratorCameraModuleLibrary() = default;

GeneratorCameraModule* GeneratorCameraModuleLibrary::FindByName(const std::string& name) {
    // The same first-exact-match search as GeneratorModuleLibrary::FindByName, over the camera
    // modules.
    for (int i = 0; i < modules_.GetCount(); ++i) {
        if (modules_.GetAt(i)->GetName() == name) {
            return modules_.GetAt(i);
        }
    }
    return nullptr;
}

bool GeneratorCameraModuleLibrary::OnGraphInit(GraphInitParams& params) {
    for (int i = 0; i < modules_.GetCount(); ++i) {
        if (!modules_.GetAt(i)->OnGraphInit(params)) {
            return false;
        }
    }
    return true;
}

void GeneratorCameraModuleLibrary::OnGraphClose() {
    for (int i = 0; i < modules_.GetCount(); ++i) {
        modules_.GetAt(i)->OnGraphClose();
    }
}

// ---- the library

GeneratorLibrary::GeneratorLibrary()
    : modules_(GeneratorModuleLibrary::Instance()),
      cameras_(GeneratorCameraModuleLibrary::Instance()) {
    // The module singletons are filled only while empty, so a second construction of the library
    // does not register the built-in modules twice.
    if (modules_->GetCount() == 0) {
        modules_->addToList(*new ParticleAudio);
        modules_->addToList(*new Copier);
        modules_->addToList(*new Deformator);
        modules_->addToList(*new ShapeAudio);
        modules_->addToList(*new Spectrum3D);
        modules_->addToList(*new Volume);
        modules_->addToList(*new DistortedShape);
        modules_->addToList(*new AnimatedPlane);
        modules_->addToList(*new EffectModule);
    }
    if (cameras_->GetCount() == 0) {
        cameras_->addToList(*new YRotatingCamera);
        cameras_->addToList(*new BeatAnimatedCamera);
        cameras_->addToList(*new ZoomingCamera);
    }
}

GeneratorLibrary::~GeneratorLibrary() {
    // Removes the hooks set by InitializeGeneratorLibrary, where their owners still exist, so
    // neither keeps pointing at this library.
    if (VisualLibrary::Exists()) {
        VisualLibrary::Instance()->SetGeneratorFinder(nullptr);
    }
    if (EngineAdapter::Exists()) {
        EngineAdapter::Instance()->SetGeneratorLibrary(nullptr);
    }
}

bool GeneratorLibrary::Init() {
    modules_->Init();
    cameras_->Init();
    // Generators from an earlier Init are dropped before the folders are read again.
    generators_.Empty();
    folder_ = Path("gen:");
    // The shipped generators, then the user's own, whose pictures lie beside
    // them; a user's generator named like a shipped one is not loaded.
    Path user("userdata:generators/");
    // The shipped folder is read first, so on a name clash the shipped generator stays and the
    // user's one is dropped.
    for (const Path* folder : {&folder_, &user}) {
        Dir dir(*folder);
        dir.GetContent("*.xml");
        for (int i = 0; i < dir.GetCount(); ++i) {
            auto generator = std::make_unique<Generator>(*dir.GetAt(i));
            if (folder == &user) {
                // Set before LoadResources because load applies the folder to each picture as it
                // is read.
                generator->SetPictureFolder(user.GetPath());
            }
            if (!generator->LoadResources()) {
                Trace::UserLog("GENERATORS : %s is not loaded", dir.GetAt(i)->GetText());
                continue;
            }
            // A rejected generator is still held by the unique_ptr and is freed at the end of this
            // iteration; release happens only once addToList has accepted it.
            if (!addToList(*generator)) {
                Trace::Dump("Error: two generators have the same name.");
                continue;
            }
            generator.release();
        }
    }
    // Returns true even when no generator loaded.
    return true;
}

Generator* GeneratorLibrary::FindByName(const char* name) {
    // A null name finds nothing.
    for (int i = 0; name && i < generators_.GetCount(); ++i) {
        if (generators_.GetAt(i)->GetName() == name) {
            return generators_.GetAt(i);
        }
    }
    return nullptr;
}

bool GeneratorLibrary::addToList(Generator& generator) {
    // Compares the names taken from the files' name attributes, not the file names.
    if (FindByName(generator.GetName().c_str())) {
        return false;
    }
    generators_.Insert(generator);
    return true;
}

bool GeneratorLibrary::OnGraphInit(GraphInitParams& params) {
    // Modules and camera modules must initialise. A generator that fails keeps prepared_ false but
    // does not fail the library.
    if (!modules_->OnGraphInit(params) || !cameras_->OnGraphInit(params)) {
        return false;
    }
    for (int i = 0; i < generators_.GetCount(); ++i) {
        generators_.GetAt(i)->OnGraphInit(params);
    }
    return true;
}

void GeneratorLibrary::OnGraphClose() {
    modules_->OnGraphClose();
    cameras_->OnGraphClose();
    for (int i = 0; i < generators_.GetCount(); ++i) {
        generators_.GetAt(i)->OnGraphClose();
    }
}

void GeneratorLibrary::Close() {
    modules_->Close();
    cameras_->Close();
}

GeneratorLibrary* InitializeGeneratorLibrary() {
    GeneratorLibrary* library = GeneratorLibrary::Instance();
    library->Init();
    // The finder checks Exists on every call, so a lookup made after the library is gone returns
    // null instead of reaching it.
    VisualLibrary::Instance()->SetGeneratorFinder([](const char* name) -> VisualSource* {
        return GeneratorLibrary::Exists() ? GeneratorLibrary::Instance()->FindByName(name)
                                          : nullptr;
    });
    EngineAdapter::Instance()->SetGeneratorLibrary(library);
    return library;
}

void ShutdownGeneratorLibrary() {
    // Unhooks first, so no finder lookup or engine call reaches the library while it closes.
    if (VisualLibrary::Exists()) {
        VisualLibrary::Instance()->SetGeneratorFinder(nullptr);
    }
    if (EngineAdapter::Exists()) {
        EngineAdapter::Instance()->SetGeneratorLibrary(nullptr);
    }
    if (GeneratorLibrary::Exists()) {
        GeneratorLibrary::Instance()->Close();
    }
}
