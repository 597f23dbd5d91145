// The parts a generator is made of at run time: its textures (pictures and
// render targets), its passes, its cameras and the module base classes the
// passes and cameras run. All drawing runs on the engine thread, which owns
// the renderer; loading (LoadRessources) runs where the library loads.
#pragma once

#include <string>
#include <vector>

#include "engine/ControlAccess.h"
#include "foundation/Containers.h"
#include "generators/GeneratorParameters.h"

class TiXmlElement;
template <class P> struct GeneratorParameterTable;
class VisualSource;
struct GraphInitParams;

namespace GPU {
class Renderer;
class Texture2D;
class RenderTarget2D;
} // namespace GPU

// Where a generator reads controller channels ("audio:0:bass"). The
// controller subsystem installs a finder; until then every channel is absent.
class I_GeneratorChannels {
public:
    virtual ~I_GeneratorChannels() = default;
    // The channel at this address, or null.
    virtual I_ControlChannel* GetChannel(const char* address) = 0;
};

namespace GeneratorInputs {
// Installed on the window thread while the engine is stopped; not owned.
void Install(I_GeneratorChannels* channels);
// Null when nothing is installed or the address names no channel.
I_ControlChannel* GetChannel(const char* address);
// The analyser's bass level (0 to 1).
float Bass();
// The tempo service's beat flag and tempo (beats per minute, always a
// usable number from 1 to 1000).
bool IsBeatTime();
float Tempo();
} // namespace GeneratorInputs

// A named picture or render target of a generator.
class GeneratorTexture {
public:
    explicit GeneratorTexture(const std::string& name = std::string()) : name_(name) {}
    virtual ~GeneratorTexture() = default;
    GeneratorTexture(const GeneratorTexture&) = delete;
    GeneratorTexture& operator=(const GeneratorTexture&) = delete;

    virtual bool LoadRessources(TiXmlElement& element) = 0;
    virtual bool OnGraphInit(GraphInitParams& params);
    virtual void OnGraphClose() { renderer_ = nullptr; }
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual void PreProcess() {}
    virtual void PostProcess() {}

    const std::string& GetName() const { return name_; }
    // The current image; null when not started (or a shared target outside
    // a frame).
    GPU::Texture2D* GetTexture() const { return texture_; }

protected:
    std::string name_;
    GPU::Texture2D* texture_ = nullptr;
    GPU::Renderer* renderer_ = nullptr;
};

// A picture of the generator folder.
class GeneratorPicture2D : public GeneratorTexture {
public:
    ~GeneratorPicture2D() override;
    bool LoadRessources(TiXmlElement& element) override;
    bool OnGraphInit(GraphInitParams& params) override;
    void OnGraphClose() override;
    bool Start() override;
    void Stop() override;
    const std::string& GetPath() const { return path_; }
    // Looks the picture up in another folder than "gen:" (a path ending in
    // '/'), for generators of the user's own folder. Before graph init.
    void SetFolder(const std::string& folder) { path_ = folder + file_; }

private:
    std::string file_; // as the description names it
    std::string path_;
    VisualSource* source_ = nullptr; // owned from graph init to close
};

class GeneratorRenderTarget : public GeneratorTexture {
public:
    // Refused sizes: above these, a file is wrong rather than ambitious.
    static constexpr int kMaxPercent = 400;
    static constexpr int kMaxPixels = 8192;

    GeneratorRenderTarget() = default;
    // The built-in "mainRenderTarget": 100% by 100%, private.
    GeneratorRenderTarget(const std::string& name, bool isPrivate)
        : GeneratorTexture(name), private_(isPrivate) {}
    ~GeneratorRenderTarget() override;

    bool LoadRessources(TiXmlElement& element) override;
    bool Start() override;
    void Stop() override;
    void PreProcess() override;
    void PostProcess() override;

    bool IsPrivate() const { return private_; }
    bool IsRelative() const { return relative_; }
    int GetWidth() const { return w_; }
    int GetHeight() const { return h_; }
    GPU::RenderTarget2D* GetRenderTarget() const;
    // The pixel size a private target takes on this renderer.
    GPU::Vector2DI SizeFor(const GPU::Vector2DI& drawingSize) const;

private:
    void release();

    int w_ = 100, h_ = 100;
    bool relative_ = true;
    bool private_ = true;
    bool borrowed_ = false;
};

// The base of the processors a module makes, one per pass.
class GeneratorModuleProcessor {
public:
    GeneratorModuleProcessor() = default;
    virtual ~GeneratorModuleProcessor() = default;
    GeneratorModuleProcessor(const GeneratorModuleProcessor&) = delete;
    GeneratorModuleProcessor& operator=(const GeneratorModuleProcessor&) = delete;

    // The generator's lists, given before the parameters are read (not owned).
    void Init(T_SimpleList<GeneratorPicture2D>& pictures,
              T_SimpleList<GeneratorRenderTarget>& targets,
              T_SimpleList<GeneratorCamera>& cameras) {
        pictures_ = &pictures;
        targets_ = &targets;
        cameras_ = &cameras;
    }
    virtual bool OnGraphInit(GraphInitParams& params);
    virtual void OnGraphClose() { renderer_ = nullptr; }
    // Builds what the processor draws; false when a required parameter is
    // missing.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // One frame into the target, inside the pass's scene.
    virtual void Process(GPU::RenderTarget2D* target) = 0;
    // True when the parameter is accepted.
    virtual bool LoadParameterRessources(const std::string& name, const std::string& value) = 0;

protected:
    GeneratorTexture* findTextureByName(const std::string& name);
    GeneratorRenderTarget* findRenderTargetByName(const std::string& name);
    GeneratorCamera* findCameraByName(const std::string& name);
    // One parameter through the module's table (GeneratorModules.cpp); true
    // when it is accepted.
    template <class P>
    bool readParameter(P& self, const GeneratorParameterTable<P>& table, const std::string& name,
                       const std::string& value);

    GPU::Renderer* renderer_ = nullptr;
    T_SimpleList<GeneratorPicture2D>* pictures_ = nullptr;
    T_SimpleList<GeneratorRenderTarget>* targets_ = nullptr;
    T_SimpleList<GeneratorCamera>* cameras_ = nullptr;
};

// A named prototype that makes processors.
class GeneratorModule {
public:
    explicit GeneratorModule(const char* name) : name_(name) {}
    virtual ~GeneratorModule() = default;
    virtual bool OnGraphInit(GraphInitParams&) { return true; }
    virtual void OnGraphClose() {}
    virtual GeneratorModuleProcessor* CreateProcessor() = 0;
    const std::string& GetName() const { return name_; }
    // The parameters a pass of this module reads, and whether it ignores
    // other names (true) or refuses them.
    virtual std::vector<GeneratorParameterInfo> GetParameters() const { return {}; }
    virtual bool IgnoresOtherNames() const { return false; }

private:
    std::string name_;
};

class GeneratorCameraModuleProcessor {
public:
    GeneratorCameraModuleProcessor() = default;
    virtual ~GeneratorCameraModuleProcessor() = default;
    GeneratorCameraModuleProcessor(const GeneratorCameraModuleProcessor&) = delete;
    GeneratorCameraModuleProcessor& operator=(const GeneratorCameraModuleProcessor&) = delete;

    virtual bool OnGraphInit(GraphInitParams& params);
    virtual void OnGraphClose() { renderer_ = nullptr; }
    virtual bool Start() { return true; }
    virtual void Stop() {}
    // Multiplies the renderer's model-view matrix by the camera's transform.
    virtual void Process() = 0;
    virtual bool LoadParameterRessources(const std::string& name, const std::string& value) = 0;
    // Each "parameter" child; false at the first one refused.
    bool LoadRessources(TiXmlElement& element);

protected:
    GPU::Renderer* renderer_ = nullptr;
};

class GeneratorCameraModule {
public:
    explicit GeneratorCameraModule(const char* name) : name_(name) {}
    virtual ~GeneratorCameraModule() = default;
    virtual bool OnGraphInit(GraphInitParams&) { return true; }
    virtual void OnGraphClose() {}
    virtual GeneratorCameraModuleProcessor* CreateProcessor() = 0;
    const std::string& GetName() const { return name_; }

private:
    std::string name_;
};

class GeneratorCamera {
public:
    GeneratorCamera(const std::string& name, GeneratorCameraModuleProcessor* processor)
        : name_(name), processor_(processor) {}
    ~GeneratorCamera() { delete processor_; }
    GeneratorCamera(const GeneratorCamera&) = delete;
    GeneratorCamera& operator=(const GeneratorCamera&) = delete;

    bool OnGraphInit(GraphInitParams& params) { return processor_->OnGraphInit(params); }
    void OnGraphClose() { processor_->OnGraphClose(); }
    bool Start() { return processor_->Start(); }
    void Stop() { processor_->Stop(); }
    void Process() { processor_->Process(); }
    const std::string& GetName() const { return name_; }
    GeneratorCameraModuleProcessor* GetProcessor() const { return processor_; }

private:
    std::string name_;
    GeneratorCameraModuleProcessor* processor_; // owned
};

class GeneratorPass {
public:
    GeneratorPass(GeneratorModuleProcessor* processor, GeneratorRenderTarget& target)
        : processor_(processor), target_(&target), cleanColor_(0, 0, 0, 1) {}
    ~GeneratorPass() { delete processor_; }
    GeneratorPass(const GeneratorPass&) = delete;
    GeneratorPass& operator=(const GeneratorPass&) = delete;

    // "clean": a colour, "true" (opaque black) or "false"; anything else
    // leaves the pass without cleaning.
    void SetClean(const char* clean);

    bool OnGraphInit(GraphInitParams& params);
    void OnGraphClose();
    bool Start() { return processor_->Start(); }
    void Stop() { processor_->Stop(); }
    // One frame: a scene on the target, cleaned when asked, the module.
    void Process();

    GeneratorModuleProcessor* GetProcessor() const { return processor_; }
    GeneratorRenderTarget* GetTarget() const { return target_; }
    bool GetClean() const { return clean_; }
    GeneratorColor& GetCleanColor() { return cleanColor_; }

private:
    GeneratorModuleProcessor* processor_; // owned
    GeneratorRenderTarget* target_;
    GPU::Renderer* renderer_ = nullptr;
    bool clean_ = false;
    GeneratorColor cleanColor_;
};

// ---- the camera modules

class YRotatingCamera : public GeneratorCameraModule {
public:
    YRotatingCamera() : GeneratorCameraModule("RotatingCamera") {}
    GeneratorCameraModuleProcessor* CreateProcessor() override;
};

class ZoomingCamera : public GeneratorCameraModule {
public:
    ZoomingCamera() : GeneratorCameraModule("ZoomingCamera") {}
    GeneratorCameraModuleProcessor* CreateProcessor() override;
};

class BeatAnimatedCamera : public GeneratorCameraModule {
public:
    BeatAnimatedCamera() : GeneratorCameraModule("BeatAnimatedCamera") {}
    GeneratorCameraModuleProcessor* CreateProcessor() override;
};

class YRotatingCameraProcessor : public GeneratorCameraModuleProcessor {
public:
    YRotatingCameraProcessor();
    void Process() override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;
    // The distance from the eye for a bass level.
    float Distance(float bass) const;

private:
    GeneratorVector3D speed_{10, 10, 10};
    GeneratorVector3D angle_{0, 0, 0};
    GeneratorVector2D distance_{10, 20};
    float phase_;
};

class ZoomingCameraProcessor : public GeneratorCameraModuleProcessor {
public:
    void Process() override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;
    float Distance(float bass) const;

private:
    GeneratorValue speed_{10};
    GeneratorValue min_{20};
    GeneratorValue max_{80};
};

class BeatAnimatedCameraProcessor : public GeneratorCameraModuleProcessor {
public:
    bool Start() override;
    void Process() override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;

    // One step at clock time t (seconds) with this bass level and beat flag;
    // Process runs it with the clock, the analyser and the tempo service.
    void Step(double t, float bass, bool beat);
    float GetZ() const { return z_; }
    float GetAngleX() const { return ax_; }
    float GetAngleY() const { return ay_; }
    // The translation along z that Process applies.
    float GetDepth(float bass) const { return zposBass_.GetValue() * bass - z_; }

private:
    void reset();

    GeneratorVector2D distanceRange_{5, 40};
    GeneratorValue speed_{1};
    GeneratorValue speedBass_{1};
    GeneratorValue zposBass_{0};
    GeneratorVector2D angleX_{-3.1415f, 3.1415f};
    GeneratorVector2D angleY_{-3.1415f, 3.1415f};
    float z_ = 40, vz_ = 0, ax_ = 0, ay_ = 0, vx_ = 0, vy_ = 0;
    double previous_ = -1;
    float phase_ = 0;
};
