// The generator modules: what a pass draws. Each module is a prototype that
// makes one processor per pass; the processor reads the pass's parameters
// when the generator loads, builds its meshes at Start and draws one frame
// into the pass's target in Process (engine thread).
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "generators/GeneratorRuntime.h"
#include "gpu/Mapping.h"
#include "gpu/Shapes.h"
#include "gpu/Transform.h"

class Processor;

// Refused counts: beyond these a file asks for more drawing than any frame
// can afford, so it is wrong rather than ambitious.
namespace GeneratorLimits {
constexpr int kMaxSprites = 4096;     // ParticleAudio and ShapeAudio "resolution"
constexpr int kMaxGridCells = 256;    // Deformation "resolution", per axis
constexpr int kMaxSpectrumCubes = 64; // Spectrum3D "resolution", per axis
} // namespace GeneratorLimits

// ---- the parameters a module reads
//
// One table a module: each row names a parameter, the member it sets and how
// its value is checked (GeneratorParameterInfo). The same rows read a pass's
// parameters, describe the module (GeneratorModule::GetParameters) and give
// the fuzzer its seeds.

// The field's alternatives follow GeneratorParameterKind.
template <class P> struct GeneratorParameterRow {
    using Field =
        std::variant<GeneratorTexture * P::*, GeneratorCamera * P::*, int P::*, GeneratorValue P::*,
                     GeneratorVector2D P::*, GeneratorColor P::*, GeneratorString P::*>;
    Field field;
    GeneratorParameterInfo info;
};

template <class P> struct GeneratorParameterTable {
    std::vector<GeneratorParameterRow<P>> rows;
    bool othersIgnored = false; // a name not in the table: ignored, or refusing the pass
};

// The part common to the modules that follow the waveform or the spectrum.
class AudioShapeGenerator : public GeneratorModuleProcessor {
public:
    bool UsesSpectrum() const { return source_ == kSourceSpectrum; }

protected:
    enum : int { kSourceWaveform = 0, kSourceSpectrum = 1 };
    // The rows both modules have, at least `minResolution` points.
    template <class P> static GeneratorParameterTable<P> commonTable(int minResolution);
    GeneratorAudioSystem& system() const;
    int resolution() const { return (int)resolution_.GetValue(); }

    GeneratorValue offset_{0};
    GeneratorValue scale_{1};
    GeneratorValue resolution_{200};
    int source_ = kSourceWaveform;
    GeneratorTexture* texture_ = nullptr;
};

class ParticleAudioProcessor : public AudioShapeGenerator {
public:
    ParticleAudioProcessor();
    ~ParticleAudioProcessor() override;
    bool Start() override;
    void Stop() override;
    void Process(GPU::RenderTarget2D* target) override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;
    static const GeneratorParameterTable<ParticleAudioProcessor>& Table();

private:
    GeneratorColor color_{1, 1, 1, 1};
    GeneratorValue size_{0.02f};
    std::unique_ptr<GPUSurface> sprite_;
};

enum ShapeAudioShape : int { kShapeLine = 0, kShapeFill = 1 };

class ShapeAudioProcessor : public AudioShapeGenerator {
public:
    ShapeAudioProcessor();
    ~ShapeAudioProcessor() override;
    bool Start() override;
    void Stop() override;
    void Process(GPU::RenderTarget2D* target) override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;
    static const GeneratorParameterTable<ShapeAudioProcessor>& Table();
    // The band's top and bottom at a level v (already scaled).
    static void Band(int shape, float v, float width, float offset, float& top, float& bottom);

private:
    void updateGeometry();

    GeneratorValue width_{0.05f};
    GeneratorColor color_{1, 1, 1, 1};
    int shape_ = kShapeLine;
    std::unique_ptr<GPUGrid> grid_;
};

enum CopierMode : int { kCopierCopy = 0, kCopierAdd = 1, kCopierMultiply = 2 };

class CopierProcessor : public GeneratorModuleProcessor {
public:
    ~CopierProcessor() override;
    bool Start() override;
    void Stop() override;
    void Process(GPU::RenderTarget2D* target) override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;
    static const GeneratorParameterTable<CopierProcessor>& Table();

private:
    GeneratorTexture* texture_ = nullptr;
    GeneratorValue factor_{1};
    GeneratorVector2D a_{-1, 1}, b_{-1, -1}, c_{1, -1}, d_{1, 1};
    int mode_ = kCopierCopy;
    std::unique_ptr<GPUSurface> surface_;
};

enum DeformationPreset : int {
    kPresetExpand = 0,
    kPresetQuickExpand = 1,
    kPresetWhirl = 2,
    kPresetLargeWhirl = 3,
    kPresetRotate = 4,
    kPresetRandom = 5,
};

class DeformatorProcessor : public GeneratorModuleProcessor {
public:
    ~DeformatorProcessor() override;
    bool Start() override;
    void Stop() override;
    void Process(GPU::RenderTarget2D* target) override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;
    static const GeneratorParameterTable<DeformatorProcessor>& Table();

    // One deformation of `positions` (x, y, z per vertex) from `rest` with a
    // bass level b at the millisecond counter ms; presets 0 and 1 work on
    // the current positions, the others on the rest grid.
    static void Deform(int preset, float b, int64_t ms, const std::vector<float>& rest,
                       float* positions, int vertices);

private:
    GeneratorTexture* texture_ = nullptr;
    GeneratorValue transparency_{1};
    GeneratorVector2D resolution_{20, 15};
    int preset_ = kPresetExpand;
    bool active_ = false;
    std::vector<float> rest_;
    std::unique_ptr<GPUGrid> grid_;
};

class Spectrum3DProcessor : public GeneratorModuleProcessor {
public:
    ~Spectrum3DProcessor() override;
    bool Start() override;
    void Stop() override;
    void Process(GPU::RenderTarget2D* target) override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;
    static const GeneratorParameterTable<Spectrum3DProcessor>& Table();
    int GetColumns() const { return (int)resolution_.GetValue().x; }
    int GetRows() const { return (int)resolution_.GetValue().y; }

private:
    GeneratorTexture* texture_ = nullptr;
    GeneratorCamera* camera_ = nullptr;
    GeneratorVector2D resolution_{10, 10};
    GeneratorValue size_{1};
    GeneratorValue space_{1};
    std::unique_ptr<GPU::Mapping> mapping_;
    std::unique_ptr<GPU::GraphicalObject> cube_;
    std::unique_ptr<GPU::DirectionnalLight> light_;
};

enum VolumeShape : int {
    kVolumeCube = 0,
    kVolumeSphere = 1,
    kVolumePlane = 2,
    kVolumeCylinder = 3,
    kVolumeDonut = 4,
};

class VolumeProcessor : public GeneratorModuleProcessor {
public:
    ~VolumeProcessor() override;
    bool Start() override;
    void Stop() override;
    void Process(GPU::RenderTarget2D* target) override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;
    static const GeneratorParameterTable<VolumeProcessor>& Table();

private:
    GeneratorTexture* texture_ = nullptr;
    GeneratorCamera* camera_ = nullptr;
    int shape_ = kVolumeSphere;
    GeneratorValue size_{1};
    GeneratorValue fov_{90};
    int face_ = 2;
    std::unique_ptr<GPU::Mapping> mapping_;
    std::unique_ptr<GPU::GraphicalObject> mesh_;
};

class DistortedShapeProcessor : public GeneratorModuleProcessor {
public:
    ~DistortedShapeProcessor() override;
    bool Start() override;
    void Stop() override;
    void Process(GPU::RenderTarget2D* target) override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;
    static const GeneratorParameterTable<DistortedShapeProcessor>& Table();

private:
    void updateShape();

    GeneratorTexture* texture_ = nullptr;
    GeneratorCamera* camera_ = nullptr;
    int shape_ = 0; // random_spherical, random_cube
    GeneratorValue size_{1};
    GeneratorValue fov_{90};
    int face_ = 2;
    bool first_ = true;
    float smoothed_ = 0;
    std::unique_ptr<GPU::Mapping> mapping_;
    std::unique_ptr<GPU::GraphicalObject> mesh_;
};

class AnimatedPlaneProcessor : public GeneratorModuleProcessor {
public:
    ~AnimatedPlaneProcessor() override;
    bool Start() override;
    void Stop() override;
    void Process(GPU::RenderTarget2D* target) override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;
    static const GeneratorParameterTable<AnimatedPlaneProcessor>& Table();
    int GetState() const { return state_; }

private:
    void phaseChange(double t);
    static double beatMultiple(double duration);

    GeneratorTexture* texture_ = nullptr;
    GeneratorValue frequency_{1};
    int state_ = 0;
    double t0_ = -1;
    double duration_ = 0;
    int word_ = 0;
    std::unique_ptr<GPU::Mapping> mapping_;
    std::unique_ptr<GPU::Quad> quad_;
};

// Runs an effect of the effect library on a texture of the generator; each
// of its two parameters moves with the bass by its influence.
class EffectModuleProcessor : public GeneratorModuleProcessor {
public:
    // A parameter (0 to 1) raised by influence times the bass level, kept
    // within 0 to 1.
    static float Driven(float parameter, float influence, float bass);
    ~EffectModuleProcessor() override;
    bool Start() override;
    void Stop() override;
    void Process(GPU::RenderTarget2D* target) override;
    bool LoadParameterRessources(const std::string& name, const std::string& value) override;
    static const GeneratorParameterTable<EffectModuleProcessor>& Table();

private:
    GeneratorString name_;
    GeneratorTexture* input_ = nullptr;
    GeneratorValue param1_{0}, param2_{0}, bass1_{0}, bass2_{0};
    Processor* processor_ = nullptr; // owned while started
};

// ---- the prototypes, by the names passes use

template <class P> class T_GeneratorModule : public GeneratorModule {
public:
    explicit T_GeneratorModule(const char* name) : GeneratorModule(name) {}
    GeneratorModuleProcessor* CreateProcessor() override { return new P; }
    std::vector<GeneratorParameterInfo> GetParameters() const override {
        std::vector<GeneratorParameterInfo> infos;
        for (const GeneratorParameterRow<P>& row : P::Table().rows) {
            infos.push_back(row.info);
            infos.back().kind = (GeneratorParameterKind)row.field.index();
        }
        return infos;
    }
    bool IgnoresOtherNames() const override { return P::Table().othersIgnored; }
};

struct ParticleAudio : T_GeneratorModule<ParticleAudioProcessor> {
    ParticleAudio() : T_GeneratorModule("ParticleAudio") {}
};
struct Copier : T_GeneratorModule<CopierProcessor> {
    Copier() : T_GeneratorModule("Fade") {}
};
struct Deformator : T_GeneratorModule<DeformatorProcessor> {
    Deformator() : T_GeneratorModule("Deformation") {}
};
struct ShapeAudio : T_GeneratorModule<ShapeAudioProcessor> {
    ShapeAudio() : T_GeneratorModule("ShapeAudio") {}
};
struct Spectrum3D : T_GeneratorModule<Spectrum3DProcessor> {
    Spectrum3D() : T_GeneratorModule("Spectrum3D") {}
};
struct Volume : T_GeneratorModule<VolumeProcessor> {
    Volume() : T_GeneratorModule("Volume") {}
};
struct DistortedShape : T_GeneratorModule<DistortedShapeProcessor> {
    DistortedShape() : T_GeneratorModule("DistortedShape") {}
};
struct AnimatedPlane : T_GeneratorModule<AnimatedPlaneProcessor> {
    AnimatedPlane() : T_GeneratorModule("AnimatedPlane") {}
};
struct EffectModule : T_GeneratorModule<EffectModuleProcessor> {
    EffectModule() : T_GeneratorModule("Effect") {}
};
