// Shaders with their named parameters, programs pairing a vertex and a pixel
// shader, and the factory the rest of the system creates them through.
#pragma once

#include <string>

#include "gpu/GPUObject.h"
#include "gpu/GPUTypes.h"
#include "gpu/Transform.h"

namespace GPU {

class Renderer;
class Shader;

typedef int GPULevel;

enum ShaderParameterType {
    kParamFloat = 0,
    kParamFloat2 = 1,
    kParamFloat3 = 2,
    kParamFloat4 = 3,
    kParamFloatArray = 4,
    kParamFloat2Array = 5,
    kParamFloat3Array = 6,
    kParamFloat4Array = 7,
    kParamMatrix4x4 = 8,
    kParamTransformationMatrix = 9,
};

class ShaderParameter {
public:
    virtual ~ShaderParameter() = default;
    virtual ShaderParameter* Clone() const = 0;
    const std::string& GetName() const { return name_; }
    ShaderParameterType GetType() const { return type_; }

protected:
    ShaderParameter(const std::string& name, ShaderParameterType type) : name_(name), type_(type) {}
    std::string name_;
    ShaderParameterType type_;
};

#define GPU_SHADER_VALUE_PARAM(Class, Payload, TypeValue)                                          \
    class Class : public ShaderParameter {                                                         \
    public:                                                                                        \
        Class(const std::string& name, const Payload& value)                                       \
            : ShaderParameter(name, TypeValue), value_(value) {}                                   \
        ShaderParameter* Clone() const override { return new Class(name_, value_); }               \
        const Payload& GetValue() const { return value_; }                                         \
                                                                                                   \
    private:                                                                                       \
        Payload value_;                                                                            \
    };

GPU_SHADER_VALUE_PARAM(ShaderFloat, float, kParamFloat)
GPU_SHADER_VALUE_PARAM(ShaderFloat2, Vector2DF, kParamFloat2)
GPU_SHADER_VALUE_PARAM(ShaderFloat3, Vector3DF, kParamFloat3)
GPU_SHADER_VALUE_PARAM(ShaderFloat4, Vector4DF, kParamFloat4)
GPU_SHADER_VALUE_PARAM(ShaderMatrix4x4, Matrix4x4, kParamMatrix4x4)
GPU_SHADER_VALUE_PARAM(ShaderTransformationMatrix, TransformationMatrixType,
                       kParamTransformationMatrix)
#undef GPU_SHADER_VALUE_PARAM

// Array parameters refer to the caller's floats: clones copy the pointer, so
// the caller keeps them alive and may change them between frames.
#define GPU_SHADER_ARRAY_PARAM(Class, TypeValue)                                                   \
    class Class : public ShaderParameter {                                                         \
    public:                                                                                        \
        Class(const std::string& name, const float* values, int count)                             \
            : ShaderParameter(name, TypeValue), values_(values), count_(count) {}                  \
        ShaderParameter* Clone() const override { return new Class(name_, values_, count_); }      \
        const float* GetValues() const { return values_; }                                         \
        int GetCount() const { return count_; }                                                    \
                                                                                                   \
    private:                                                                                       \
        const float* values_;                                                                      \
        int count_;                                                                                \
    };

GPU_SHADER_ARRAY_PARAM(ShaderFloatArray, kParamFloatArray)
GPU_SHADER_ARRAY_PARAM(ShaderFloat2Array, kParamFloat2Array)
GPU_SHADER_ARRAY_PARAM(ShaderFloat3Array, kParamFloat3Array)
GPU_SHADER_ARRAY_PARAM(ShaderFloat4Array, kParamFloat4Array)
#undef GPU_SHADER_ARRAY_PARAM

enum ShaderType { kShaderTypeNone = 0, kShaderTypeCG = 2 };

// The back end of one shader.
class ShaderImpl {
public:
    ShaderImpl(Shader& shader, Renderer& renderer) : shader_(shader), renderer_(renderer) {}
    virtual ~ShaderImpl() = default;

    virtual bool DoesConstantExist(ShaderParameter* p) = 0;
    virtual int Bind() = 0;
    virtual int Unbind() = 0;
    virtual int Compile(const std::string& source) = 0;
    virtual int Load() = 0;
    virtual int Unload() = 0;
    virtual int BindConstants(int count, ShaderParameter** table) = 0;
    virtual std::string GetCompilationErrorString() = 0;

    // Sampler binding for the renderer: points the sampler named `name` at
    // texture unit `unit` in the program in use; false when there is none.
    virtual bool BindSampler(const char* name, int unit) = 0;
    // Sets a 4x4 matrix parameter (column-major floats) in the program in
    // use; false when there is none.
    virtual bool SetMatrixParameter(const char* name, const float* m) = 0;

    Shader& GetShader() { return shader_; }
    Renderer& GetRenderer() { return renderer_; }

protected:
    Shader& shader_;
    Renderer& renderer_;
};

class Shader : public Object {
public:
    enum { kMaxParameters = 10 };
    ~Shader() override;

    // -70 when the program has no such parameter; the value goes to the GPU
    // at the next Bind.
    int SetParameter(ShaderParameter& p);
    int Bind();
    int Unbind();
    int Load();
    int Unload();
    std::string GetCompilationResultString();
    ShaderImpl* GetImplementation() const { return impl_; }
    Renderer& GetRenderer() const { return renderer_; }
    const std::string& GetSource() const { return source_; }
    int GetParameterCount() const { return count_; }
    const ShaderParameter* GetParameter(int i) const { return i < count_ ? table_[i] : nullptr; }
    int GetLoadCount() const { return loadCount_; }
    ShaderType GetShaderType() const { return type_; }

protected:
    Shader(Renderer& renderer, const std::string& source);
    int compile(const std::string& source);

    std::string source_;
    ShaderParameter* table_[kMaxParameters] = {};
    unsigned char count_ = 0;
    unsigned char loadCount_ = 0;
    ShaderImpl* impl_ = nullptr;
    ShaderType type_ = kShaderTypeNone;
    Renderer& renderer_;
};

class VertexShader : public Shader {
protected:
    using Shader::Shader;
};

class PixelShader : public Shader {
protected:
    using Shader::Shader;
};

class ShaderProgram : public Object {
public:
    ~ShaderProgram() override;

    int Bind();
    int Unbind();
    int load();
    int unload();
    VertexShader* GetVertexShader() const { return vertex_; }
    PixelShader* GetPixelShader() const { return pixel_; }
    Renderer* GetRenderer() const { return renderer_; }

protected:
    ShaderProgram(VertexShader& vertex, PixelShader& pixel);
    explicit ShaderProgram(VertexShader& vertex);
    explicit ShaderProgram(PixelShader& pixel);

    // The back end's own work around binding (putting a linked program in
    // use); called before the shaders bind and after they unbind.
    virtual int BindSpecific() { return 0; }
    virtual int UnbindSpecific() { return 0; }

    VertexShader* vertex_ = nullptr;
    PixelShader* pixel_ = nullptr;
    Renderer* renderer_ = nullptr;
};

class ShaderFactory {
public:
    static PixelShader* CreatePixelShader(Renderer& renderer, std::string& source);
    static VertexShader* CreateVertexShader(Renderer& renderer, std::string& source);
    // Null for a profile name outside the profile table.
    static PixelShader* CreatePixelShader(Renderer& renderer, std::string& source,
                                          std::string profile);
    static VertexShader* CreateVertexShader(Renderer& renderer, std::string& source,
                                            std::string profile);
    static ShaderProgram* CreateShaderProgram(PixelShader& pixel);
    static ShaderProgram* CreateShaderProgram(VertexShader& vertex);
    static ShaderProgram* CreateShaderProgram(VertexShader& vertex, PixelShader& pixel);
    // 1: the shading language is Cg.
    static int GetShaderType() { return 1; }
    // False (level untouched) for an unknown profile name.
    static bool GetGPULevel(std::string profile, GPULevel& level);

    // The rating rules of the GPU level service for a 3-character version.
    static GPULevel RatePixelVersion(const std::string& version);
    static GPULevel RateVertexVersion(const std::string& version);
};

} // namespace GPU
