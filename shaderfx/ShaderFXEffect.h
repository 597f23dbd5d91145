// An effect described by a shader-effect file: its records, the programs of
// its passes (compiled once per renderer by Init, shared by its processors),
// and the processor that renders one frame of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effects/Effect.h"
#include "shaderfx/FXRecords.h"

class TiXmlElement;

namespace GPU {
class ShaderProgram;
class GraphicalObject;
class Mapping;
} // namespace GPU

// The lists an effect is made of. Each processor works on its own copy:
// every list and record is duplicated, and the copied shaders share the
// compiled shaders of the effect's own.
struct FXEffectData {
    FXEffectData();
    FXEffectData(const FXEffectData& other);
    FXEffectData& operator=(const FXEffectData&) = delete;

    std::unique_ptr<FXShapeList> shapes;
    std::unique_ptr<FXVariableList> variables;
    std::unique_ptr<FXTextureList> textures;
    std::unique_ptr<FXSamplerList> samplers;
    std::unique_ptr<FXPassList> passes;
    std::unique_ptr<FXShaderList> shaders;

    // The shaders pass i uses (null for "none" or a name not found).
    FXShader* vertexShader(int pass) const;
    FXShader* pixelShader(int pass) const;
};

// One version of an effect's lists with the programs compiled from them:
// what a reload of the effect's file replaces. Programs go before the
// shaders they link.
struct FXVersion {
    enum { kMaxPasses = 64 };
    FXVersion() = default;
    ~FXVersion();
    FXVersion(const FXVersion&) = delete;
    FXVersion& operator=(const FXVersion&) = delete;

    FXEffectData data;
    GPU::ShaderProgram* programs[kMaxPasses] = {};
    int level = 0;
};

class ShaderFXEffect : public Effect {
public:
    enum { kMaxPasses = 64 };

    ~ShaderFXEffect() override;

    // Builds and checks one effect from its "shader_fx" element; null after
    // logging the reason. file: the path of the file it comes from (pictures
    // are found beside it).
    static ShaderFXEffect* parse(TiXmlElement* element, const char* file = nullptr);

    // Compiles every shader the passes use and links one program per pass;
    // false (logged) when one fails.
    bool Init(GPU::Renderer& renderer) override;
    void Close() override;
    Processor* CreateProcessor() override;
    int GetParameterCount() const override;
    const char* GetParameterName(int i) const override;
    float GetPameterDefault(int i) const override;

    // A new version of this effect read from its file again (window
    // thread): fresh's lists are taken over (fresh is left empty, for the
    // caller to delete). The engine thread compiles it at its next frame
    // (Refresh) and it takes over only when it compiles; until then, and
    // for processors made before, the version before plays on. Without a
    // running engine it waits for the next Init.
    void Replace(ShaderFXEffect& fresh);
    // Engine thread: a first Init when the effect was never initialised for
    // this renderer, else the waiting version compiled and taken over.
    void Refresh(GPU::Renderer& renderer) override;
    // Counts the versions taken over; elements make a new processor when it
    // changes (engine thread).
    unsigned GetRevision() const override { return revision_.load(); }
    // Why the last new version was refused by the compiler (empty when it
    // was not); any thread.
    std::string GetRefreshError() const;
    // True while a new version waits for the engine.
    bool HasPendingVersion() const;

    bool create_default_samplers();
    bool create_default_sampler_for_texture(const char* name);
    bool validate();
    void InitGPULevel();

    FXShader* get_vertex_shader(int pass) const;
    FXShader* get_pixel_shader(int pass) const;
    GPU::Shader* GetVertexShader(int pass) const;
    GPU::Shader* GetPixelShader(int pass) const;
    FXShape* get_shape(int pass) const;
    GPU::ShaderProgram* GetProgram(int pass) const {
        return pass >= 0 && pass < kMaxPasses ? programs_[pass] : nullptr;
    }

    uint32_t GetID() const { return id_; }
    const char* GetCategoryName() const { return categoryName_; }
    GPU::Renderer* GetRenderer() const { return renderer_; }
    const FXEffectData& GetData() const { return data_; }
    FXVariableList& GetVariables() const { return *data_.variables; }
    FXShapeList& GetShapes() const { return *data_.shapes; }
    FXTextureList& GetTextures() const { return *data_.textures; }
    FXSamplerList& GetSamplers() const { return *data_.samplers; }
    FXShaderList& GetShaders() const { return *data_.shaders; }
    FXPassList& GetPasses() const { return *data_.passes; }

    bool error_ = false;

private:
    ShaderFXEffect(uint32_t id, const char* name, const char* category);
    void destroyPrograms();
    // Compiles the shaders the passes of d use and links their programs.
    bool compile(FXEffectData& d, GPU::ShaderProgram** programs, GPU::Renderer& renderer);
    // The waiting version compiled and swapped in; false when there is none
    // or it does not compile (engine thread).
    bool adoptPending(GPU::Renderer& renderer);

    uint32_t id_;
    char categoryName_[512];
    GPU::ShaderProgram* programs_[kMaxPasses] = {};
    FXEffectData data_;
    GPU::Renderer* renderer_ = nullptr;
    // Translated parameter labels (window thread).
    mutable std::string labels_[FXVariableList::kCapacity];
    // Held by the engine thread while it swaps a version in and while it
    // copies the lists for a processor, by the window thread while it reads
    // the parameters.
    mutable std::mutex dataMutex_;
    // The version read again, waiting for the engine; and why the last one
    // was refused.
    mutable std::mutex pendingMutex_;
    std::unique_ptr<FXVersion> pending_;
    std::string refreshError_;
    // Versions taken over, kept with their programs while processors made
    // from them may still draw; gone at Close (engine thread).
    std::vector<std::unique_ptr<FXVersion>> retired_;
    std::atomic<unsigned> revision_{0};
};

// One user of a shader effect: its own copy of the effect's lists with its
// own textures, render targets, meshes and variable values; the programs
// are the effect's. Engine thread only.
class ShaderFXProcessor : public Processor {
public:
    ShaderFXProcessor(ShaderFXEffect& effect, GPU::Renderer& renderer);
    ~ShaderFXProcessor() override;

    bool IsInvalid() const { return invalid_; }

    bool Start(GPU::Renderer& renderer, double& time) override;
    void Stop() override {}
    void BeforeFrame(double& time) override;
    bool ProcessFrame(GPU::Renderer& renderer, GPU::RenderTarget2D* target, GPU::Texture2D* source,
                      int count, float* parameters) override;
    void AfterFrame() override;

    void update_variable_values(int count, const float* values);
    bool update_mapping_for_pass(int pass);
    bool create_mapping_for_pass(int pass);
    void shader_render_code(int pass);
    void process_render_to_texture_passes();
    // The current value of user variable i (0 out of range).
    float get_parameter_value(int i) const;
    // The current value of a built-in input ("timer", "render_count", ...).
    float GetBuiltInValue(const char* name) const;
    const ShaderFXEffect& GetEffect() const { return effect_; }
    const FXEffectData& GetData() const { return *data_; }

private:
    bool invalid_ = false;
    const ShaderFXEffect& effect_;
    std::unique_ptr<FXEffectData> data_;
    // The effect's programs when the processor was made: a newer version
    // taking over leaves this processor drawing the one it was made from.
    GPU::ShaderProgram* programs_[ShaderFXEffect::kMaxPasses] = {};
    unsigned frames_ = 0;
    GPU::Mapping* mappings_[ShaderFXEffect::kMaxPasses] = {};
    GPU::GraphicalObject* meshes_[ShaderFXEffect::kMaxPasses] = {};
    std::unique_ptr<FXVariableList> builtins_;
    GPU::Texture2D* input_ = nullptr;
    double start_ = 0.0;
    double previous_ = 0.0;
    double current_ = 0.0;
    // The size of the image the current pass draws into, and today's date
    // (year, month, day, seconds since midnight).
    GPU::Vector2DI targetSize_;
    GPU::Vector4DF date_;
};
