// The Cg shader back end. Programs stay written in Cg; they are translated
// to GLSL at run time (CgTranslator) and compiled by the OpenGL driver, so
// a "Cg program" here is a translation plus its GL shader object, and
// binding a pair of them puts one linked GL program in use.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "gpu/Shader.h"
#include "gpu/ogl/GLFunctions.h"

namespace GPU {

namespace CG {
struct Translation;
}

// The profile values of the Cg runtime's enumeration: stored documents and
// shader-effect files name profiles by these strings.
typedef int CGprofile;
enum : CGprofile {
    CG_PROFILE_UNKNOWN = 6145,
    CG_PROFILE_VP20 = 6146,
    CG_PROFILE_FP20 = 6147,
    CG_PROFILE_VP30 = 6148,
    CG_PROFILE_FP30 = 6149,
    CG_PROFILE_ARBVP1 = 6150,
    CG_PROFILE_FP40 = 6151,
    CG_PROFILE_VS_1_1 = 6153,
    CG_PROFILE_VS_2_0 = 6154,
    CG_PROFILE_VS_2_X = 6155,
    CG_PROFILE_PS_1_1 = 6159,
    CG_PROFILE_PS_1_2 = 6160,
    CG_PROFILE_PS_1_3 = 6161,
    CG_PROFILE_PS_2_0 = 6162,
    CG_PROFILE_PS_2_X = 6163,
    CG_PROFILE_ARBFP1 = 7000,
    CG_PROFILE_VP40 = 7001,
};

class ShaderImplCG : public ShaderImpl {
public:
    ShaderImplCG(Shader& shader, Renderer& renderer, CGprofile profile)
        : ShaderImpl(shader, renderer), profile_(profile) {}

    // The class-wide compiler state lives from the GPU service's construction
    // to its destruction; the translation cache itself is process-wide.
    static void Init();
    static void Destroy();
    static bool IsInitialized() { return context_; }

    // False for a name outside the profile table (exact comparison).
    static bool GetProfileFromString(const std::string& name, CGprofile& profile);
    // Whether a profile of the table is a vertex profile; its version string
    // for the level rating ("2.x" ...); empty for unknown profiles.
    static bool IsVertexProfile(CGprofile profile);
    static std::string GetProfileVersionString(CGprofile profile);

    CGprofile GetProfile() const { return profile_; }
    std::string GetCompilationErrorString() override { return error_; }

protected:
    CGprofile profile_;
    std::string error_;
    static bool context_;
};

class ShaderImplCGPlatformSpecific : public ShaderImplCG {
public:
    ShaderImplCGPlatformSpecific(Shader& shader, Renderer& renderer, CGprofile profile)
        : ShaderImplCG(shader, renderer, profile) {}
    ~ShaderImplCGPlatformSpecific() override;

    bool DoesConstantExist(ShaderParameter* p) override;
    int Bind() override;
    int Unbind() override;
    int Compile(const std::string& source) override;
    int Load() override;
    int Unload() override;
    int BindConstants(int count, ShaderParameter** table) override;
    bool BindSampler(const char* name, int unit) override;
    bool SetMatrixParameter(const char* name, const float* m) override;

    // The compiled program: a translation and its GL shader object; null
    // until compiled.
    const CG::Translation* GetProgram() const { return translation_.get(); }
    GLuint GetGLShader() const { return glShader_; }
    bool IsVertex() const { return vertex_; }
    // The linked GL program this shader is part of while bound (0 otherwise).
    void SetLinkedProgram(GLuint program);
    // The program is being deleted: its name may come back for another one.
    void ForgetLinkedProgram(GLuint program);

private:
    // Uniform locations of the linked program, looked up once: parameters
    // and samplers are sent on every bind, every frame.
    GLint location(const std::string& glslName);

    std::shared_ptr<const CG::Translation> translation_;
    GLuint glShader_ = 0;
    GLuint linked_ = 0;
    GLuint locationsOf_ = 0;
    std::unordered_map<std::string, GLint> locations_;
    bool vertex_ = false;
};

class VertexShaderImplCGPlatformSpecific : public ShaderImplCGPlatformSpecific {
public:
    using ShaderImplCGPlatformSpecific::ShaderImplCGPlatformSpecific;
};

class PixelShaderImplCGPlatformSpecific : public ShaderImplCGPlatformSpecific {
public:
    using ShaderImplCGPlatformSpecific::ShaderImplCGPlatformSpecific;
};

// Compiles one GL shader object in the current context; 0 and the driver's
// log in `log` on failure.
GLuint CompileGLShader(GLenum kind, const std::string& source, std::string& log);

} // namespace GPU
