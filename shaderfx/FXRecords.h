// The records a shader-effect file is parsed into: user variables, shapes,
// textures, samplers, shaders, passes and pass conditions, and their
// bounded lists. Parsing never touches the GPU; the GPU side of textures,
// shaders and shapes is made later by the effect and its processors.
//
// Every parser logs its reason with Trace::UserLog and returns null; names
// are fixed-size arrays and longer texts are cut to fit.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gpu/GPUTypes.h"
#include "gpu/Mapping.h"

class TiXmlElement;
class VisualSource;

namespace GPU {
class Renderer;
class Shader;
class Texture;
class Texture2D;
class RenderTarget2D;
class BitmapTexture2D;
class GraphicalObject;
} // namespace GPU

// Copies text into a fixed array, cut to fit.
template <size_t N> void FXCopyName(char (&dst)[N], const char* src) {
    snprintf(dst, N, "%s", src ? src : "");
}

// "true" / "false" into value; false for any other word.
bool FXParseBool(const char* text, bool& value);

// ---- variables

enum Shader_Fx_Variable_Type { kFXVariableNormal = 0, kFXVariableIncremental = 1 };

struct FXEnumerationEntry {
    char name[256];
    float value;
};

class FXVariable {
public:
    enum { kMaxEnumeration = 256 };

    FXVariable(const char* displayName, const char* variableName, Shader_Fx_Variable_Type type,
               float defaultValue);
    FXVariable(const FXVariable&) = default;
    virtual ~FXVariable() = default;
    FXVariable* Clone() const { return new FXVariable(*this); }

    static FXVariable* parse(TiXmlElement* element);

    // p in 0..1, t in seconds: a normal variable maps p onto its range; an
    // incremental one advances at a speed between its two increments (the
    // first call only records the time).
    void update_value(float p, float t);
    // Index of the first entry whose value equals v, or -1.
    int get_enumeration_index_of_value(float v) const;

    // Lists look variables up by their uniform name.
    const char* GetName() const { return variableName_; }
    const char* GetDisplayName() const { return displayName_; }
    Shader_Fx_Variable_Type GetType() const { return type_; }
    float GetDefault() const { return default_; }
    float GetRangeMin() const { return rangeMin_; }
    float GetRangeMax() const { return rangeMax_; }
    float GetIncrementMin() const { return incrementMin_; }
    float GetIncrementMax() const { return incrementMax_; }
    const char* GetUnit() const { return unit_; }
    int GetEnumerationCount() const { return (int)enumeration_.size(); }
    const FXEnumerationEntry& GetEnumeration(int i) const { return enumeration_[(size_t)i]; }
    float GetValue() const { return value_; }
    void SetValue(float v) { value_ = v; }
    // The default as a parameter in 0..1.
    float GetDefaultParameter() const { return (default_ - rangeMin_) / (rangeMax_ - rangeMin_); }

    bool error_ = false;

private:
    bool parseRange(const char* text);
    bool parseEnumeration(const char* text);

    char displayName_[512];
    char variableName_[512];
    Shader_Fx_Variable_Type type_;
    float default_;
    float incrementMin_ = -1.0f;
    float incrementMax_ = 1.0f;
    float rangeMin_ = 0.0f;
    float rangeMax_ = 1.0f;
    char unit_[11] = "%";
    std::vector<FXEnumerationEntry> enumeration_;
    double lastUpdate_ = 0.0;
    float value_ = 0.0f;
};

// ---- shapes

enum FXShapeType {
    kFXShapeNone = 0,
    kFXShapePlane = 1,
    kFXShapeCube = 2,
    kFXShapeSphere = 3,
    kFXShapeCylinder = 4,
    kFXShapeTorus = 5
};

class FXShape {
public:
    // Resolutions above this are refused: a mesh is allocated from them.
    enum { kMaxResolution = 256 };

    FXShape(const char* name, FXShapeType type);
    FXShape(const FXShape&) = default;
    virtual ~FXShape() = default;
    FXShape* Clone() const { return new FXShape(*this); }

    static FXShape* parse(TiXmlElement* element);
    // A new mesh drawn with mapping, with texelSets texture-coordinate
    // arrays; null (nothing leaked) when the mesh cannot be made.
    GPU::GraphicalObject* create_graphic_object(GPU::Renderer& renderer, GPU::Mapping& mapping,
                                                int texelSets) const;

    const char* GetName() const { return name_; }
    FXShapeType GetType() const { return type_; }
    const float* GetSize() const { return size_; }
    const int* GetResolution() const { return resolution_; }

    bool error_ = false;

private:
    char name_[256];
    FXShapeType type_;
    float size_[3] = {1, 1, 1};
    int resolution_[3] = {20, 20, 20};
};

// ---- textures

enum Shader_Fx_Texture_Type {
    kFXTextureRenderTarget = 2,
    kFXTexturePicture = 3,
    kFXTextureWaveForm = 4,
    kFXTextureSpectrum = 5
};

class FXTexture {
public:
    virtual ~FXTexture() = default;
    // A copy of the description, with no GPU image.
    virtual FXTexture* Clone() const = 0;
    // Makes the GPU side for renderer, whose drawing size is size: 0, or -1
    // with the error flag set.
    virtual int create_texture(GPU::Renderer& renderer, GPU::Vector2DI size) = 0;

    const char* GetName() const { return name_; }
    Shader_Fx_Texture_Type GetKind() const { return kind_; }
    int GetDimension() const { return dimension_; }
    bool IsRelativeSize() const { return relative_; }
    const float* GetSize() const { return size_; }
    bool IsCreated() const { return created_; }
    // What passes read (null until created, or between frames for a
    // shared render target).
    GPU::Texture* GetReadTexture() const { return read_; }

    bool error_ = false;

protected:
    FXTexture(const char* name, Shader_Fx_Texture_Type kind);
    FXTexture(const FXTexture& other);

    char name_[256];
    Shader_Fx_Texture_Type kind_;
    int dimension_ = 2;
    bool relative_ = false;
    float size_[3] = {0, 0, 0};
    int colorFormat_ = 3;
    bool created_ = false;
    GPU::Texture* read_ = nullptr;
};

class FXTexture_RenderTarget : public FXTexture {
public:
    // Pixel sizes above this on either axis are refused.
    enum { kMaxPixelSize = 8192 };

    explicit FXTexture_RenderTarget(const char* name);
    FXTexture_RenderTarget(const FXTexture_RenderTarget& other);
    ~FXTexture_RenderTarget() override;
    FXTexture* Clone() const override { return new FXTexture_RenderTarget(*this); }

    static FXTexture_RenderTarget* parse(TiXmlElement* element);
    int create_texture(GPU::Renderer& renderer, GPU::Vector2DI size) override;

    // A shared target borrows an output-sized image from the render-target
    // pool for this frame; false when none could be had.
    bool pre_process();
    // A shared target gives its image back.
    void post_process();
    void swap_if_double_buffered();
    // The size of the images for a drawing size.
    GPU::Vector2DI get_size(GPU::Vector2DI drawing) const;
    void set_private(bool value) { private_ = value; }
    bool IsPrivate() const { return private_; }
    bool IsDoubleBuffered() const { return double_; }
    GPU::RenderTarget2D* GetWriteImage() const { return write_; }

private:
    void release();

    bool double_ = false;
    bool private_ = false;
    GPU::RenderTarget2D* write_ = nullptr;
    // Private images owned here (one, or two when double-buffered).
    GPU::RenderTarget2D* owned_[2] = {nullptr, nullptr};
};

class FXTexture_FromFile : public FXTexture {
public:
    enum { kMaxSize = 8192 };

    explicit FXTexture_FromFile(const char* name);
    FXTexture_FromFile(const FXTexture_FromFile& other);
    ~FXTexture_FromFile() override;
    FXTexture* Clone() const override { return new FXTexture_FromFile(*this); }

    // folder: the folder of the file being parsed, up to its last separator.
    static FXTexture_FromFile* parse(TiXmlElement* element, const char* folder);
    int create_texture(GPU::Renderer& renderer, GPU::Vector2DI size) override;
    const char* GetPath() const { return path_; }

private:
    char path_[1024] = "";
    VisualSource* source_ = nullptr;
    GPU::Texture* texture_ = nullptr;
};

// The audio textures: one 512 x 2 single-channel picture of each kind shared
// by every processor of the process, refreshed at most once per clock tick.
// Engine thread only.
class FXTexture_Audio : public FXTexture {
public:
    ~FXTexture_Audio() override;
    int create_texture(GPU::Renderer& renderer, GPU::Vector2DI size) override;

    // Users of each kind's shared texture (for tests).
    static int GetUseCount(Shader_Fx_Texture_Type kind);

protected:
    FXTexture_Audio(const char* name, Shader_Fx_Texture_Type kind) : FXTexture(name, kind) {}
    FXTexture_Audio(const FXTexture_Audio& other) : FXTexture(other) {}
    // Fills the shared texture of kind from bytes (n of them) and uploads it.
    static void refresh(Shader_Fx_Texture_Type kind, const unsigned char* bytes, int n,
                        bool centre);
    static bool due(Shader_Fx_Texture_Type kind);
};

class FXTexture_WaveForm : public FXTexture_Audio {
public:
    FXTexture_WaveForm() : FXTexture_Audio("input_waveform", kFXTextureWaveForm) {}
    FXTexture* Clone() const override { return new FXTexture_WaveForm(*this); }
    static void update_waveform_texture_if_used(GPU::Renderer& renderer);
};

class FXTexture_Spectrum : public FXTexture_Audio {
public:
    FXTexture_Spectrum() : FXTexture_Audio("input_spectrum", kFXTextureSpectrum) {}
    FXTexture* Clone() const override { return new FXTexture_Spectrum(*this); }
    static void update_spectrum_texture_if_used(GPU::Renderer& renderer);
};

// ---- samplers

enum Shader_Fx_Sampler_Type {
    kFXSampler1D = 0,
    kFXSampler2D = 1,
    kFXSampler3D = 2,
    kFXSamplerCube = 3
};

class FXSampler {
public:
    FXSampler(const char* name, const char* textureName);
    FXSampler(const FXSampler&) = default;
    virtual ~FXSampler() = default;
    FXSampler* Clone() const { return new FXSampler(*this); }

    static FXSampler* parse(TiXmlElement* element);

    const char* GetName() const { return name_; }
    const char* GetTextureName() const { return texture_; }
    Shader_Fx_Sampler_Type GetType() const { return type_; }
    const GPU::SamplerWrapping& GetWrapping() const { return wrapping_; }
    const GPU::SamplerFiltering& GetFiltering() const { return filtering_; }

    bool error_ = false;

private:
    char name_[256];
    Shader_Fx_Sampler_Type type_ = kFXSampler2D;
    char texture_[256];
    GPU::SamplerWrapping wrapping_;
    GPU::SamplerFiltering filtering_;
};

// ---- shaders

enum FXShaderKind { kFXPixelShader = 0, kFXVertexShader = 1 };

class FXShader {
public:
    // The source given to the compiler (prelude and code) stays within this.
    enum { kMaxSource = 16386 };

    FXShader(const char* name, const char* profile, const std::string& source, FXShaderKind kind);
    // The copy shares the compiled shader of the original and never
    // destroys it.
    FXShader(const FXShader& other);
    virtual ~FXShader();
    FXShader* Clone() const { return new FXShader(*this); }

    static FXShader* parse(TiXmlElement* element, FXShaderKind kind);
    // The macro prelude that every Cg shader of an effect begins with.
    static const std::string& CgPrelude();

    // Compiles once; true at once when compiled already.
    bool Init(GPU::Renderer& renderer);
    void Close();

    const char* GetName() const { return name_; }
    const char* GetProfile() const { return profile_; }
    const std::string& GetSource() const { return source_; }
    FXShaderKind GetKind() const { return kind_; }
    GPU::Shader* GetCompiled() const { return compiled_; }

    bool error_ = false;

private:
    char name_[256];
    char profile_[32];
    std::string source_;
    FXShaderKind kind_;
    GPU::Shader* compiled_ = nullptr;
    bool owner_ = true;
};

// ---- passes

enum ConditionType {
    kConditionEqual = 0,
    kConditionGreater = 1,
    kConditionGreaterEqual = 2,
    kConditionLess = 3,
    kConditionLessEqual = 4,
    kConditionNotEqual = 5,
    kConditionRange = 6
};

class FXVariableList;

class FXPassCondition {
public:
    FXPassCondition() = default;
    FXPassCondition(const FXPassCondition&) = default;
    virtual ~FXPassCondition() = default;

    static FXPassCondition* parse(const char* text);
    // Against the current values of the user variables, then the built-in
    // inputs; false for a name found in neither.
    static bool is_condition_true(const FXPassCondition* condition, const FXVariableList* user,
                                  const FXVariableList* builtins);

    ConditionType GetOperator() const { return op_; }
    const char* GetVariable() const { return variable_; }
    float GetFirst() const { return first_; }
    float GetSecond() const { return second_; }

private:
    ConditionType op_ = kConditionEqual;
    char variable_[512] = "";
    float first_ = 0.0f;
    float second_ = 0.0f;
};

class FXPass {
public:
    enum { kMaxUnits = 8 };

    FXPass();
    FXPass(const FXPass& other);
    virtual ~FXPass() = default;
    FXPass* Clone() const { return new FXPass(*this); }

    static FXPass* parse(TiXmlElement* element);

    // Passes have no name of their own.
    const char* GetName() const { return ""; }

    char vertexShader_[256];
    char pixelShader_[256];
    int unitCount_ = 1;
    char sampler_[kMaxUnits][256];
    char renderTarget_[256];
    char shape_[256];
    bool zEnable_ = true;
    int cullMode_ = 2;
    int fillMode_ = 0;
    bool alphaBlend_ = true;
    int blendOp_ = 0;
    int srcBlend_ = 4;
    int dstBlend_ = 5;
    bool resetZ_ = true;
    bool resetColor_ = false;
    float fov_ = 90.0f;
    float aspect_ = 1.3333f;
    float zMin_ = 0.01f;
    float zMax_ = 10.0f;
    float viewPoint_[3] = {0.0f, 0.0f, -1.0f};
    std::unique_ptr<FXPassCondition> condition_;

    bool error_ = false;
};

// ---- lists: a count and owning pointers, at most N, looked up by index or
// by name (the first equal one).

template <class T, int N> class FXRecordList {
public:
    enum { kCapacity = N };

    FXRecordList() = default;
    FXRecordList(const FXRecordList& other) : count_(other.count_) {
        for (int i = 0; i < count_; ++i) {
            items_[i].reset(other.items_[i]->Clone());
        }
    }
    FXRecordList& operator=(const FXRecordList&) = delete;
    virtual ~FXRecordList() = default;

    int GetCount() const { return count_; }
    bool IsFull() const { return count_ >= N; }
    T* Get(int i) const { return i >= 0 && i < count_ ? items_[i].get() : nullptr; }
    T* Find(const char* name) const {
        for (int i = 0; name && i < count_; ++i) {
            if (std::string(items_[i]->GetName()) == name) {
                return items_[i].get();
            }
        }
        return nullptr;
    }
    // Takes ownership; false (and the item destroyed) when the list is full.
    bool Append(T* item) {
        if (count_ >= N) {
            delete item;
            return false;
        }
        items_[count_++].reset(item);
        return true;
    }

protected:
    std::unique_ptr<T> items_[N];
    int count_ = 0;
};

class FXVariableList : public FXRecordList<FXVariable, 16> {
public:
    static FXVariableList* parse(TiXmlElement* section);
};

class FXShapeList : public FXRecordList<FXShape, 16> {
public:
    // Holds the built-in screen-filling "none".
    FXShapeList();
    FXShapeList(const FXShapeList&) = default;
    static FXShapeList* parse(TiXmlElement* section);
};

class FXTextureList : public FXRecordList<FXTexture, 16> {
public:
    // Holds the two built-in audio textures.
    FXTextureList();
    FXTextureList(const FXTextureList&) = default;
    static FXTextureList* parse(TiXmlElement* section, const char* folder);
};

class FXSamplerList : public FXRecordList<FXSampler, 32> {
public:
    static FXSamplerList* parse(TiXmlElement* section);
};

class FXShaderList : public FXRecordList<FXShader, 64> {
public:
    static FXShaderList* parse(TiXmlElement* section);
};

class FXPassList : public FXRecordList<FXPass, 64> {
public:
    static FXPassList* parse(TiXmlElement* section);
};

// The texture names passes may use without declaring them.
bool FXIsReservedTextureName(const char* name);
// Reserved names a pass binds itself (no sampler stands for them).
bool FXIsPassReservedName(const char* name);
