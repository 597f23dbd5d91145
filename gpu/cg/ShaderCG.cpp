/*
 * Builds Cg vertex and pixel shaders and links them into OpenGL programs. Each shader's
 * constructor creates its platform implementation and compiles the source, and a nonzero result
 * marks the shader invalid. A program links the GL shader objects of its implementations. Given
 * only a pixel shader, it adds a generated fixed-function vertex stage, and after linking it loads
 * the uniform and sampler defaults recorded by the translation. Binding a program puts it in use
 * and passes its name to both implementations, so their parameter calls reach that program; the
 * destructor withdraws the name before deleting the program. The factory functions resolve profile
 * names and cast generic shaders to the Cg classes.
 */
#include "gpu/cg/ShaderCG.h"

#include "gpu/cg/CgTranslator.h"
#include "gpu/ogl/RendererOGL.h"

namespace GPU {

namespace {

// Returns null for a missing stage, so a program built from a single shader sees null for the
// other one.
ShaderImplCGPlatformSpecific* CgImpl(Shader* shader) {
    return shader ? static_cast<ShaderImplCGPlatformSpecific*>(shader->GetImplementation())
                  : nullptr;
}

// Components per element of a Cg numeric type: "float" 1, "float3" 3,
// "float4x4" 16; 0 for what is not a float type.
int Components(const std::string& type, bool& matrix) {
    matrix = false;
    size_t digits = type.find_first_of("1234");
    // Integer and boolean types fail this prefix test and return 0, which SetDefaults skips.
    if (type.rfind("float", 0) != 0 && type.rfind("half", 0) != 0 && type.rfind("fixed", 0) != 0) {
        return 0;
    }
    // Scalar types such as "float" or "half" carry no digit and count as one component.
    if (digits == std::string::npos) {
        return 1;
    }
    int n = type[digits] - '0';
    // A digit followed by 'x' and another digit is a matrix. For "float3x3" the digit is at index
    // 5, index 6 is 'x' and index 7 is '3', giving 3*3 = 9.
    if (digits + 2 < type.size() && type[digits + 1] == 'x') {
        matrix = true;
        return n * (type[digits + 2] - '0');
    }
    return n;
}

// Uniform defaults written in the source are the application's to set, and
// samplers go to the units the translation chose until a mapping rebinds them.
void SetDefaults(GLuint program, const CG::Translation& t) {
    for (const CG::UniformInfo& u : t.uniforms) {
        // A uniform without a default keeps the zero value GL gives it at link time.
        if (u.defaultValue.empty()) {
            continue;
        }
        bool matrix = false;
        int n = Components(u.type, matrix);
        if (n == 0) {
            continue;
        }
        // An array uniform may only answer to the name of its first element.
        GLint loc = gl.GetUniformLocation(program, u.glslName.c_str());
        if (loc < 0) {
            loc = gl.GetUniformLocation(program, (u.glslName + "[0]").c_str());
        }
        // The default's floats are split into elements of n: twelve floats for a float3 give a
        // count of 4, and integer division drops any remainder.
        GLsizei count = (GLsizei)(u.defaultValue.size() / (size_t)n);
        const float* v = u.defaultValue.data();
        if (loc < 0 || count == 0) {
            continue;
        }
        // Matrices are uploaded untransposed. Only the square sizes 2, 3 and 4 have a GL call, so
        // a float2x3 (6 floats) reaches this branch but sends nothing.
        if (matrix) {
            if (n == 16) {
                gl.UniformMatrix4fv(loc, count, GL_FALSE, v);
            } else if (n == 9) {
                gl.UniformMatrix3fv(loc, count, GL_FALSE, v);
            } else if (n == 4) {
                gl.UniformMatrix2fv(loc, count, GL_FALSE, v);
            }
            continue;
        }
        switch (n) {
        case 1:
            gl.Uniform1fv(loc, count, v);
            break;
        case 2:
            gl.Uniform2fv(loc, count, v);
            break;
        case 3:
            gl.Uniform3fv(loc, count, v);
            break;
        case 4:
            gl.Uniform4fv(loc, count, v);
            break;
        }
    }
    for (const CG::SamplerInfo& s : t.samplers) {
        // A non-array sampler is one element. An array of 3 sets units unit, unit+1 and unit+2 on
        // name[0], name[1] and name[2].
        int elements = s.arraySize > 0 ? s.arraySize : 1;
        for (int k = 0; k < elements; ++k) {
            std::string name = s.glslName;
            GLint loc = gl.GetUniformLocation(program, name.c_str());
            if (s.arraySize > 0) {
                name += "[" + std::to_string(k) + "]";
                loc = gl.GetUniformLocation(program, name.c_str());
            }
            if (loc >= 0) {
                gl.Uniform1i(loc, s.unit + k);
            }
        }
    }
}

} // namespace

// ---- shaders ----

VertexShaderCG::VertexShaderCG(Renderer& renderer, const std::string& source, CGprofile profile)
    : VertexShader(renderer, source) {
    // A failed compile keeps the object, marked invalid with the result code, so Create still
    // returns it.
    type_ = kShaderTypeCG;
    impl_ = new VertexShaderImplCGPlatformSpecific(*this, renderer, profile);
    int result = compile(source);
    if (result != 0) {
        setInvalid(result);
    }
}

VertexShaderCG* VertexShaderCG::Create(Renderer& renderer, const std::string& source,
                                       CGprofile profile) {
    return new VertexShaderCG(renderer, source, profile);
}

PixelShaderCG::PixelShaderCG(Renderer& renderer, const std::string& source, CGprofile profile)
    : PixelShader(renderer, source) {
    type_ = kShaderTypeCG;
    impl_ = new PixelShaderImplCGPlatformSpecific(*this, renderer, profile);
    int result = compile(source);
    if (result != 0) {
        setInvalid(result);
    }
}

PixelShaderCG* PixelShaderCG::Create(Renderer& renderer, const std::string& source,
                                     CGprofile profile) {
    return new PixelShaderCG(renderer, source, profile);
}

// ---- programs ----

ShaderProgramCG::ShaderProgramCG(VertexShader& vertex, PixelShader& pixel)
    : ShaderProgram(vertex, pixel) {
    // Each constructor links at once; any failure is recorded through setInvalid, and a link error
    // also fills linkLog_.
    link();
}

ShaderProgramCG::ShaderProgramCG(VertexShader& vertex) : ShaderProgram(vertex) {
    link();
}

ShaderProgramCG::ShaderProgramCG(PixelShader& pixel) : ShaderProgram(pixel) {
    link();
}

ShaderProgramCG::~ShaderProgramCG() {
    // Owners delete programs before their shaders.
    if (ShaderImplCGPlatformSpecific* v = CgImpl(vertex_)) {
        // GL may reuse a deleted program's name, so both implementations first drop their cached
        // locations and bound name. The program itself is deleted only if a context can be made
        // current.
        v->ForgetLinkedProgram(program_);
    }
    if (ShaderImplCGPlatformSpecific* p = CgImpl(pixel_)) {
        p->ForgetLinkedProgram(program_);
    }
    if (program_) {
        RendererOGL::ContextGuard guard(*static_cast<RendererOGL*>(renderer_));
        if (guard.ok()) {
            gl.DeleteProgram(program_);
        }
    }
}

ShaderProgramCG* ShaderProgramCG::Create(VertexShaderCG& vertex, PixelShaderCG& pixel) {
    return new ShaderProgramCG(vertex, pixel);
}

ShaderProgramCG* ShaderProgramCG::CreateFromVertexShader(VertexShaderCG& vertex) {
    return new ShaderProgramCG(vertex);
}

ShaderProgramCG* ShaderProgramCG::CreateFromPixelShader(PixelShaderCG& pixel) {
    return new ShaderProgramCG(pixel);
}

void ShaderProgramCG::link() {
    // A program already marked invalid is not linked.
    if (IsInvalid()) {
        return;
    }
    ShaderImplCGPlatformSpecific* v = CgImpl(vertex_);
    ShaderImplCGPlatformSpecific* p = CgImpl(pixel_);
    // A shader with no translation, a vertex implementation in the pixel slot, or a pixel one in
    // the vertex slot is rejected before any GL work.
    if ((v && (!v->GetProgram() || !v->IsVertex())) || (p && (!p->GetProgram() || p->IsVertex()))) {
        linkLog_ = "a shader of the program was compiled for the other stage";
        setInvalid(kErrConstruction);
        return;
    }
    RendererOGL::ContextGuard guard(*static_cast<RendererOGL*>(renderer_));
    if (!guard.ok()) {
        setInvalid(kErrAPI);
        return;
    }
    GLuint fixedVertex = 0;
    // With no vertex shader, p is non-null, because each constructor takes at least one shader.
    // Its translation supplies GLSL for a vertex stage fed from fixed-function state.
    if (!v) {
        fixedVertex =
            CompileGLShader(GL_VERTEX_SHADER, p->GetProgram()->fixedFunctionVertexGlsl, linkLog_);
        if (!fixedVertex) {
            setInvalid(kErrAPI);
            return;
        }
    }
    program_ = gl.CreateProgram();
    gl.AttachShader(program_, v ? v->GetGLShader() : fixedVertex);
    if (p) {
        gl.AttachShader(program_, p->GetGLShader());
    }
    if (v) {
        // Attribute locations take effect only when bound before LinkProgram. Semantics that
        // AttributeLocation maps to a negative slot are left to the linker.
        for (const auto& [semantic, name] : v->GetProgram()->attributes) {
            int slot = CG::AttributeLocation(semantic);
            if (slot >= 0) {
                gl.BindAttribLocation(program_, (GLuint)slot, name.c_str());
            }
        }
    }
    gl.LinkProgram(program_);
    // Deleted whether or not the link succeeded.
    if (fixedVertex) {
        gl.DeleteShader(fixedVertex); // freed with the program
    }
    GLint ok = 0;
    gl.GetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        gl.GetProgramiv(program_, GL_INFO_LOG_LENGTH, &length);
        // At least one byte is allocated so &info[0] is valid; c_str then stops at the driver's
        // terminating null and drops the padding.
        std::string info(length > 0 ? (size_t)length : 1, '\0');
        gl.GetProgramInfoLog(program_, (GLsizei)info.size(), nullptr, &info[0]);
        linkLog_ = info.c_str();
        gl.DeleteProgram(program_);
        program_ = 0;
        RendererOGL::CheckError();
        setInvalid(kErrAPI);
        return;
    }
    // glUniform writes to the program in use, so the new program is made current for the defaults
    // and the caller's program is restored afterwards.
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    gl.UseProgram(program_);
    if (v) {
        SetDefaults(program_, *v->GetProgram());
    }
    if (p) {
        SetDefaults(program_, *p->GetProgram());
    }
    gl.UseProgram((GLuint)previous);
    if (RendererOGL::CheckError()) {
        setInvalid(kErrAPI);
    }
}

void ShaderProgramCG::setLinked(GLuint program) {
    if (ShaderImplCGPlatformSpecific* v = CgImpl(vertex_)) {
        v->SetLinkedProgram(program);
    }
    if (ShaderImplCGPlatformSpecific* p = CgImpl(pixel_)) {
        p->SetLinkedProgram(program);
    }
}

// A program that never linked cannot be bound.
int ShaderProgramCG::BindSpecific() {
    if (!program_) {
        return kErrAPI;
    }
    gl.UseProgram(program_);
    if (RendererOGL::CheckError()) {
        return kErrAPI;
    }
    // The shaders learn the name only after the program is current, because their uniform calls go
    // to the current program.
    setLinked(program_);
    return 0;
}

int ShaderProgramCG::UnbindSpecific() {
    gl.UseProgram(0);
    // Clearing the name makes the shaders' Bind and BindConstants fail until the next bind.
    setLinked(0);
    return RendererOGL::CheckError() ? kErrAPI : 0;
}

// ---- factory ----

PixelShader* ShaderFactory::CreatePixelShader(Renderer& renderer, std::string& source) {
    return PixelShaderCG::Create(renderer, source, CG_PROFILE_ARBFP1);
}

VertexShader* ShaderFactory::CreateVertexShader(Renderer& renderer, std::string& source) {
    return VertexShaderCG::Create(renderer, source, CG_PROFILE_ARBVP1);
}

PixelShader* ShaderFactory::CreatePixelShader(Renderer& renderer, std::string& source,
                                              std::string profile) {
    CGprofile p;
    // An unknown profile name yields null instead of a shader.
    if (!ShaderImplCG::GetProfileFromString(profile, p)) {
        return nullptr;
    }
    return PixelShaderCG::Create(renderer, source, p);
}

VertexShader* ShaderFactory::CreateVertexShader(Renderer& renderer, std::string& source,
                                                std::string profile) {
    CGprofile p;
    if (!ShaderImplCG::GetProfileFromString(profile, p)) {
        return nullptr;
    }
    return VertexShaderCG::Create(renderer, source, p);
}

ShaderProgram* ShaderFactory::CreateShaderProgram(PixelShader& pixel) {
    // The casts assume the shaders were created by this factory.
    return ShaderProgramCG::CreateFromPixelShader(static_cast<PixelShaderCG&>(pixel));
}

ShaderProgram* ShaderFactory::CreateShaderProgram(VertexShader& vertex) {
    return ShaderProgramCG::CreateFromVertexShader(static_cast<VertexShaderCG&>(vertex));
}

ShaderProgram* ShaderFactory::CreateShaderProgram(VertexShader& vertex, PixelShader& pixel) {
    return ShaderProgramCG::Create(static_cast<VertexShaderCG&>(vertex),
                                   static_cast<PixelShaderCG&>(pixel));
}

bool ShaderFactory::GetGPULevel(std::string profile, GPULevel& level) {
    CGprofile p;
    if (!ShaderImplCG::GetProfileFromString(profile, p)) {
        return false;
    }
    std::string version = ShaderImplCG::GetProfileVersionString(p);
    // Vertex and pixel profiles are rated by different rules from the table's version string. For
    // example, CG_PROFILE_FP40 gives "3.0" through RatePixelVersion.
    level =
        ShaderImplCG::IsVertexProfile(p) ? RateVertexVersion(version) : RatePixelVersion(version);
    return true;
}

} // namespace GPU
