// Generated visuals: a Generator is a visual source ("#generator:NAME") that
// an XML file describes as textures, cameras and an ordered list of passes,
// each running one module into one render target. The GeneratorLibrary
// loads every file of the "gen:" folder at start-up (window thread) and owns
// the generators; the engine thread prepares, starts, triggers and closes
// them.
#pragma once

#include <string>

#include "engine/EngineAdapter.h"
#include "foundation/Containers.h"
#include "foundation/Path.h"
#include "foundation/Singleton.h"
#include "generators/GeneratorModules.h"
#include "generators/GeneratorRuntime.h"
#include "sources/VisualSource.h"

class TiXmlElement;

class Generator : public VisualSource {
public:
    // Refused counts: a file holding more is wrong rather than ambitious.
    static constexpr int kMaxPictures = 16;
    static constexpr int kMaxRenderTargets = 16;
    static constexpr int kMaxCameras = 8;
    static constexpr int kMaxPasses = 32;
    // Description files above this size are not read.
    static constexpr size_t kMaxFileBytes = 256 * 1024;

    // Empty lists, the built-in "mainRenderTarget" and the thumbnail (the
    // file's path with its last three characters replaced by "jpg").
    explicit Generator(const Path& file);
    ~Generator() override;

    // Reads the file; true when it loaded.
    bool LoadResources();
    // The folder (ending in '/') the description's pictures are looked up
    // in, for generators outside "gen:"; set before loading.
    void SetPictureFolder(const std::string& folder) { pictureFolder_ = folder; }
    // Reads a description from text (LoadResources on the file's content).
    bool LoadFromText(const char* text);
    // The visual source's path becomes "#generator:" + name.
    void updatePath();

    // VisualSource
    VelBitmap* GetBitmap() override;
    GPU::Texture2D* GetFrameTexture(GPU::Renderer& renderer) override;
    void OnTrigger(double& time) override;
    VisualSourceType GetType() override { return kVisualLive; }
    bool OnInit() override { return true; }
    void OnClose() override {}
    bool OnStart() override;
    void OnStop() override;
    bool Updated() override;
    VelBitmap* GetSnapshot() override;

    bool OnGraphInit(GraphInitParams& params);
    void OnGraphClose();

    const std::string& GetName() const { return name_; }
    const Path& GetFilePath() const { return file_; }
    GeneratorRenderTarget* GetMainRenderTarget() const { return main_; }
    unsigned long GetFrameCount() const { return frames_; }
    T_SimpleList<GeneratorPass>& GetPasses() { return passes_; }
    T_SimpleList<GeneratorPicture2D>& GetPictures() { return pictures_; }
    T_SimpleList<GeneratorRenderTarget>& GetRenderTargets() { return targets_; }
    T_SimpleList<GeneratorCamera>& GetCameras() { return cameras_; }
    bool IsPrepared() const { return prepared_; }

private:
    bool load(TiXmlElement& root);
    bool parsePass(TiXmlElement& element);
    bool parseCamera(TiXmlElement& element);

    T_SimpleList<GeneratorPass> passes_{true};
    T_SimpleList<GeneratorPicture2D> pictures_{true};
    T_SimpleList<GeneratorRenderTarget> targets_{true};
    T_SimpleList<GeneratorCamera> cameras_{true};
    GPU::Renderer* renderer_ = nullptr;
    std::string name_;
    Path file_;
    std::string pictureFolder_; // empty: "gen:"
    GeneratorRenderTarget* main_;
    unsigned long frames_ = 0;
    bool updated_ = false;
    bool prepared_ = false;             // graph initialisation succeeded
    VisualSource* thumbnail_ = nullptr; // owned
};

class GeneratorModuleLibrary : public T_Singleton<GeneratorModuleLibrary> {
public:
    ~GeneratorModuleLibrary() override;
    void addToList(GeneratorModule& module) { modules_.Insert(module); }
    // Exact name, or null.
    GeneratorModule* FindByName(const std::string& name);
    bool OnGraphInit(GraphInitParams& params);
    void OnGraphClose();
    void Init() {}
    void Close() {}
    int GetCount() const { return modules_.GetCount(); }
    GeneratorModule* GetAt(int i) const { return modules_.GetAt(i); }

private:
    friend class T_Singleton<GeneratorModuleLibrary>;
    GeneratorModuleLibrary() = default;
    T_SimpleList<GeneratorModule> modules_{true};
};

class GeneratorCameraModuleLibrary : public T_Singleton<GeneratorCameraModuleLibrary> {
public:
    ~GeneratorCameraModuleLibrary() override;
    void addToList(GeneratorCameraModule& module) { modules_.Insert(module); }
    GeneratorCameraModule* FindByName(const std::string& name);
    bool OnGraphInit(GraphInitParams& params);
    void OnGraphClose();
    void Init() {}
    void Close() {}
    int GetCount() const { return modules_.GetCount(); }
    GeneratorCameraModule* GetAt(int i) const { return modules_.GetAt(i); }

private:
    friend class T_Singleton<GeneratorCameraModuleLibrary>;
    GeneratorCameraModuleLibrary() = default;
    T_SimpleList<GeneratorCameraModule> modules_{true};
};

class GeneratorLibrary : public T_Singleton<GeneratorLibrary>, public I_EngineGraphLibrary {
public:
    ~GeneratorLibrary() override;

    // Window thread, before the engine starts: reads every "*.xml" of
    // "gen:", then of the user's "userdata:generators/", in folder order,
    // keeping the generators that load; true.
    bool Init();
    // The first generator of that name, or null.
    Generator* FindByName(const char* name);
    // The caller deletes the iterator.
    I_Iterator<Generator>* GetIterator() { return generators_.GetIterator(); }
    int GetCount() const { return generators_.GetCount(); }
    // Appends unless a generator of that name is there (then false and the
    // caller keeps it).
    bool addToList(Generator& generator);

    // Engine thread.
    bool OnGraphInit(GraphInitParams& params) override;
    void OnGraphClose() override;
    void Close();

    const Path& GetFolder() const { return folder_; }

private:
    friend class T_Singleton<GeneratorLibrary>;
    GeneratorLibrary();

    Path folder_;
    T_SimpleList<Generator> generators_{true};
    GeneratorModuleLibrary* modules_;
    GeneratorCameraModuleLibrary* cameras_;
};

// The start-up step "Initialize generator library": loads the library from
// "gen:" and hooks it into the visual library (so cells resolve
// "#generator:" names) and into the engine adapter (so the engine prepares
// it each run). Window thread, engine stopped. Returns the library.
GeneratorLibrary* InitializeGeneratorLibrary();
// Unhooks the library from the visual library and the engine adapter
// (engine stopped).
void ShutdownGeneratorLibrary();
