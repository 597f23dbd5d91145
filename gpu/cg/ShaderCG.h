// The Cg shader classes and programs.
#pragma once

#include "gpu/Shader.h"
#include "gpu/cg/ShaderImplCG.h"

namespace GPU {

class VertexShaderCG : public VertexShader {
public:
    // Returned even when invalid (-100, with the compiler listing).
    static VertexShaderCG* Create(Renderer& renderer, const std::string& source, CGprofile profile);

protected:
    VertexShaderCG(Renderer& renderer, const std::string& source, CGprofile profile);
};

class PixelShaderCG : public PixelShader {
public:
    static PixelShaderCG* Create(Renderer& renderer, const std::string& source, CGprofile profile);

protected:
    PixelShaderCG(Renderer& renderer, const std::string& source, CGprofile profile);
};

// Binding the program puts one GL program, linked from both shaders, in
// use. A pixel shader alone is linked with a vertex stage that feeds it from
// the fixed-function state; a vertex shader alone runs over the fixed pixel
// stage.
class ShaderProgramCG : public ShaderProgram {
public:
    // All three return the new program even when invalid.
    static ShaderProgramCG* Create(VertexShaderCG& vertex, PixelShaderCG& pixel);
    static ShaderProgramCG* CreateFromVertexShader(VertexShaderCG& vertex);
    static ShaderProgramCG* CreateFromPixelShader(PixelShaderCG& pixel);
    ~ShaderProgramCG() override;

    GLuint GetGLProgram() const { return program_; }
    // The driver's link log when linking failed.
    const std::string& GetLinkLog() const { return linkLog_; }

protected:
    ShaderProgramCG(VertexShader& vertex, PixelShader& pixel);
    explicit ShaderProgramCG(VertexShader& vertex);
    explicit ShaderProgramCG(PixelShader& pixel);

    int BindSpecific() override;
    int UnbindSpecific() override;

private:
    void link();
    void setLinked(GLuint program);

    GLuint program_ = 0;
    std::string linkLog_;
};

} // namespace GPU
