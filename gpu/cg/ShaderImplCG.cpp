/*
 * Implements per-shader work for the Cg back end over OpenGL. A static table maps profile names to
 * profile values, stages and version strings for the factory's lookups. Compile translates Cg
 * source into GLSL and compiles it into a GL shader object, keeping the translation for later name
 * lookups. When a program containing the shader is bound, SetLinkedProgram records its name. The
 * parameter, sampler and matrix calls then map Cg names to GLSL uniforms through the translation
 * and send values to that program, caching uniform locations per program.
 */
#include "gpu/cg/ShaderImplCG.h"

#include <cstring>

#include "gpu/cg/CgTranslator.h"
#include "gpu/ogl/RendererOGL.h"

namespace GPU {

namespace {

struct ProfileEntry {
    const char* name;
    CGprofile profile;
    bool vertex;
    const char* version; // rated by the GPU level rules of its kind
};

// Looked up in this order; anything else is unknown.
const ProfileEntry kProfiles[] = {
    {"CG_PROFILE_ARBFP1", CG_PROFILE_ARBFP1, false, "2.x"},
    {"CG_PROFILE_FP40", CG_PROFILE_FP40, false, "3.0"},
    {"CG_PROFILE_FP30", CG_PROFILE_FP30, false, "2.x"},
    {"CG_PROFILE_FP20", CG_PROFILE_FP20, false, "2.0"},
    {"CG_PROFILE_PS_2_X", CG_PROFILE_PS_2_X, false, "2.x"},
    {"CG_PROFILE_PS_2_0", CG_PROFILE_PS_2_0, false, "2.0"},
    {"CG_PROFILE_PS_1_3", CG_PROFILE_PS_1_3, false, "1.3"},
    {"CG_PROFILE_PS_1_2", CG_PROFILE_PS_1_2, false, "1.2"},
    {"CG_PROFILE_PS_1_1", CG_PROFILE_PS_1_1, false, "1.1"},
    {"CG_PROFILE_ARBVP1", CG_PROFILE_ARBVP1, true, "2.0"},
    {"CG_PROFILE_VP40", CG_PROFILE_VP40, true, "3.0"},
    {"CG_PROFILE_VP30", CG_PROFILE_VP30, true, "2.x"},
    {"CG_PROFILE_VP20", CG_PROFILE_VP20, true, "2.0"},
    {"CG_PROFILE_VS_2_X", CG_PROFILE_VS_2_X, true, "2.x"},
    {"CG_PROFILE_VS_2_0", CG_PROFILE_VS_2_0, true, "2.0"},
    {"CG_PROFILE_VS_1_1", CG_PROFILE_VS_1_1, true, "1.1"},
};

// Linear search by value. Returns null for a profile outside the table, which callers turn into
// false or an empty string.
const ProfileEntry* FindProfile(CGprofile profile) {
    for (const ProfileEntry& e : kProfiles) {
        if (e.profile == profile) {
            return &e;
        }
    }
    return nullptr;
}

// Matches the Cg-side name, not the GLSL one; returns null when nothing has been compiled.
const CG::UniformInfo* FindUniform(const CG::Translation* t, const std::string& name) {
    if (!t) {
        return nullptr;
    }
    for (const CG::UniformInfo& u : t->uniforms) {
        if (u.name == name) {
            return &u;
        }
    }
    return nullptr;
}

// Column-major product a * b of two 4x4 matrices.
void Multiply(const float* a, const float* b, float* out) {
    // Element (r, c) is stored at index c*4 + r. Each output element is row r of a dotted with
    // column c of b.
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float s = 0;
            for (int k = 0; k < 4; ++k) {
                s += a[k * 4 + r] * b[c * 4 + k];
            }
            out[c * 4 + r] = s;
        }
    }
}

} // namespace

// A plain flag: Init and Destroy create or hold no compiler object.
bool ShaderImplCG::context_ = false;

void ShaderImplCG::Init() {
    context_ = true;
}

void ShaderImplCG::Destroy() {
    context_ = false;
}

bool ShaderImplCG::GetProfileFromString(const std::string& name, CGprofile& profile) {
    // Linear, exact, case-sensitive match against the table's name strings.
    for (const ProfileEntry& e : kProfiles) {
        if (name == e.name) {
            profile = e.profile;
            return true;
        }
    }
    return false;
}

bool ShaderImplCG::IsVertexProfile(CGprofile profile) {
    const ProfileEntry* e = FindProfile(profile);
    return e && e->vertex;
}

std::string ShaderImplCG::GetProfileVersionString(CGprofile profile) {
    const ProfileEntry* e = FindProfile(profile);
    return e ? e->version : "";
}

GLuint CompileGLShader(GLenum kind, const std::string& source, std::string& log) {
    // Requires a current context. A failed compile deletes the object, so nothing is left behind.
    GLuint shader = gl.CreateShader(kind);
    if (!shader) {
        log = "the OpenGL driver could not create a shader object";
        return 0;
    }
    const char* text = source.c_str();
    gl.ShaderSource(shader, 1, &text, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // Uses the same sizing as the link log: at least one byte, then trimmed at the driver's
        // null.
        std::string info(length > 0 ? (size_t)length : 1, '\0');
        gl.GetShaderInfoLog(shader, (GLsizei)info.size(), nullptr, &info[0]);
        log = info.c_str();
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

ShaderImplCGPlatformSpecific::~ShaderImplCGPlatformSpecific() {
    // The shader object is released only if a context can be made current.
    if (glShader_) {
        RendererOGL::ContextGuard guard(static_cast<RendererOGL&>(renderer_));
        if (guard.ok()) {
            gl.DeleteShader(glShader_);
        }
    }
}

int ShaderImplCGPlatformSpecific::Compile(const std::string& source) {
    error_.clear();
    // The stage comes from the profile, so a profile outside the table is translated as a fragment
    // shader.
    vertex_ = IsVertexProfile(profile_);
    std::shared_ptr<const CG::Translation> translation =
        CG::Translate(source, "main", vertex_ ? CG::Stage::Vertex : CG::Stage::Fragment);
    const CG::Translation& t = *translation;
    // On a translation failure, the translator's listing becomes the error text and no GL work is
    // done.
    if (!t.ok) {
        error_ = t.listing;
        return kErrAPI;
    }
    RendererOGL::ContextGuard guard(static_cast<RendererOGL&>(renderer_));
    if (!guard.ok()) {
        error_ = "no OpenGL context to compile the program in";
        return kErrAPI;
    }
    std::string log;
    // The result of CheckError is not used; success is judged only by the returned shader.
    GLuint shader = CompileGLShader(vertex_ ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, t.glsl, log);
    RendererOGL::CheckError();
    if (!shader) {
        error_ = log;
        return kErrAPI;
    }
    // The old shader object is replaced only after the new one compiles, so a failed recompile
    // leaves the previous shader and translation in place.
    if (glShader_) {
        gl.DeleteShader(glShader_);
    }
    glShader_ = shader;
    translation_ = std::move(translation);
    return 0;
}

int ShaderImplCGPlatformSpecific::Load() {
    // Load succeeds once a shader object exists.
    return glShader_ ? 0 : kErrAPI;
}

int ShaderImplCGPlatformSpecific::Unload() {
    return 0;
}

int ShaderImplCGPlatformSpecific::Bind() {
    // Bind succeeds only while a program containing this shader is in use.
    return linked_ ? 0 : kErrAPI;
}

int ShaderImplCGPlatformSpecific::Unbind() {
    return 0;
}

bool ShaderImplCGPlatformSpecific::DoesConstantExist(ShaderParameter* p) {
    return p && FindUniform(translation_.get(), p->GetName());
}

void ShaderImplCGPlatformSpecific::SetLinkedProgram(GLuint program) {
    // A zero program leaves the cache and locationsOf_ untouched, so rebinding the same program
    // after an unbind reuses its cached locations.
    linked_ = program;
    // A shader shared by two programs has other locations in each.
    if (program && program != locationsOf_) {
        locations_.clear();
        locationsOf_ = program;
    }
}

void ShaderImplCGPlatformSpecific::ForgetLinkedProgram(GLuint program) {
    // Either test may match on its own, since the program that owns the cached locations need not
    // be the one in use.
    if (program == locationsOf_) {
        locations_.clear();
        locationsOf_ = 0;
    }
    if (program == linked_) {
        linked_ = 0;
    }
}

GLint ShaderImplCGPlatformSpecific::location(const std::string& glslName) {
    // Misses are cached too, including -1, so the driver is asked about an absent name only once
    // per program.
    auto found = locations_.find(glslName);
    if (found != locations_.end()) {
        return found->second;
    }
    GLint loc = gl.GetUniformLocation(linked_, glslName.c_str());
    if (loc < 0) {
        loc = gl.GetUniformLocation(linked_, (glslName + "[0]").c_str());
    }
    locations_.emplace(glslName, loc);
    return loc;
}

int ShaderImplCGPlatformSpecific::BindConstants(int count, ShaderParameter** table) {
    // Values can only be sent while a linked program is in use.
    if (!linked_) {
        return kErrAPI;
    }
    for (int i = 0; i < count; ++i) {
        const ShaderParameter* p = table[i];
        // A name the translation lacks fails the whole call; parameters earlier in the table have
        // already been sent.
        const CG::UniformInfo* u = FindUniform(translation_.get(), p->GetName());
        if (!u) {
            return kErrAPI;
        }
        // A parameter the driver optimised away has location -1, which GL
        // ignores without error, as Cg ignores an unreferenced parameter.
        GLint loc = location(u->glslName);
        // glUniform writes to the current program, which BindSpecific made linked_ before it
        // called setLinked.
        switch (p->GetType()) {
        case kParamFloat:
            gl.Uniform1fv(loc, 1, &static_cast<const ShaderFloat*>(p)->GetValue());
            break;
        case kParamFloat2:
            gl.Uniform2fv(loc, 1, &static_cast<const ShaderFloat2*>(p)->GetValue().x);
            break;
        case kParamFloat3:
            gl.Uniform3fv(loc, 1, &static_cast<const ShaderFloat3*>(p)->GetValue().x);
            break;
        case kParamFloat4:
            gl.Uniform4fv(loc, 1, &static_cast<const ShaderFloat4*>(p)->GetValue().x);
            break;
        case kParamFloatArray: {
            auto a = static_cast<const ShaderFloatArray*>(p);
            gl.Uniform1fv(loc, a->GetCount(), a->GetValues());
            break;
        }
        case kParamFloat2Array: {
            auto a = static_cast<const ShaderFloat2Array*>(p);
            gl.Uniform2fv(loc, a->GetCount(), a->GetValues());
            break;
        }
        case kParamFloat3Array: {
            auto a = static_cast<const ShaderFloat3Array*>(p);
            gl.Uniform3fv(loc, a->GetCount(), a->GetValues());
            break;
        }
        case kParamFloat4Array: {
            auto a = static_cast<const ShaderFloat4Array*>(p);
            gl.Uniform4fv(loc, a->GetCount(), a->GetValues());
            break;
        }
        case kParamMatrix4x4: {
            // Sixteen floats in Cg's order, which is the translated
            // program's own layout.
            const float* m = static_cast<const ShaderMatrix4x4*>(p)->GetValue().m;
            // Any other declared type, such as a float[16], receives the same sixteen floats as an
            // array.
            if (u->type == "float4x4") {
                gl.UniformMatrix4fv(loc, 1, GL_FALSE, m);
            } else {
                gl.Uniform1fv(loc, 16, m);
            }
            break;
        }
        case kParamTransformationMatrix: {
            float mv[16], proj[16], out[16];
            // Reads the fixed-function matrices of the current context at the time of the bind.
            glGetFloatv(GL_MODELVIEW_MATRIX, mv);
            glGetFloatv(GL_PROJECTION_MATRIX, proj);
            switch (static_cast<const ShaderTransformationMatrix*>(p)->GetValue()) {
            case kModelview:
                memcpy(out, mv, sizeof out);
                break;
            case kProjection:
                memcpy(out, proj, sizeof out);
                break;
            default:
                // Any other value gets projection times modelview, computed by Multiply in
                // column-major order.
                Multiply(proj, mv, out);
                break;
            }
            // GL keeps its matrices column-major; the program reads rows.
            gl.UniformMatrix4fv(loc, 1, GL_TRUE, out);
            break;
        }
        }
        if (RendererOGL::CheckError()) {
            return kErrAPI;
        }
    }
    return 0;
}

bool ShaderImplCGPlatformSpecific::BindSampler(const char* name, int unit) {
    // Needs both a translation to map the Cg sampler name and a program in use to receive the
    // unit.
    if (!translation_ || !linked_) {
        return false;
    }
    for (const CG::SamplerInfo& s : translation_->samplers) {
        if (s.name == name) {
            gl.Uniform1i(location(s.glslName), unit);
            return !RendererOGL::CheckError();
        }
    }
    return false;
}

bool ShaderImplCGPlatformSpecific::SetMatrixParameter(const char* name, const float* m) {
    // The matrix is taken in row order and uploaded as one 4x4, whatever type the uniform
    // declares.
    const CG::UniformInfo* u = FindUniform(translation_.get(), name);
    if (!u || !linked_) {
        return false;
    }
    gl.UniformMatrix4fv(location(u->glslName), 1, GL_TRUE, m);
    return !RendererOGL::CheckError();
}

} // namespace GPU
