// Run-time translation of Cg programs into GLSL that Mesa compiles.
//
// The Cg source goes through glslang's HLSL front end (DX9 rules, which Cg
// follows closely) to SPIR-V, then SPIRV-Cross writes "#version 330" GLSL.
// The glue on both sides makes the result behave like the Cg program:
// Cg-only types and texture helpers, Cg's fmod, per-stage uniform structs,
// texture units, and interface variables named by semantic so that stages
// link by name and attributes go to the conventional slots.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace GPU {
namespace CG {

enum class Stage { Vertex, Fragment };

struct UniformInfo {
    std::string name;                // the Cg name, e.g. "brightness" or "WorldViewProj"
    std::string glslName;            // what glGetUniformLocation takes, e.g. "fp.brightness"
    std::string type;                // "float", "float2", "float3", "float4", "float4x4", ...
    int arraySize = 0;               // 0: not an array
    std::vector<float> defaultValue; // empty when the source gives none
};

struct SamplerInfo {
    std::string name;     // Cg name, e.g. "texture_0"
    std::string glslName; // GLSL uniform name of the sampler
    std::string type;     // "sampler1D", "sampler2D", "sampler3D", "samplerCUBE"
    int unit = 0;         // texture unit the program must bind it to
    int arraySize = 0;    // 0: not an array; else element k is on unit + k
};

struct Translation {
    bool ok = false;
    std::string glsl;    // complete "#version 330" source when ok ("#version 330
                         // compatibility" for vertex programs, which also write
                         // gl_TexCoord[n] and gl_FrontColor for the fixed pixel stage)
    std::string listing; // the compiler's messages (errors with line numbers) when not ok;
                         // warnings otherwise
    std::vector<UniformInfo> uniforms;
    std::vector<SamplerInfo> samplers;
    // Vertex stage: attribute inputs, named "a_<SEMANTIC>" (a_POSITION, a_NORMAL,
    // a_COLOR0, a_TEXCOORD0..7); the program binds them with glBindAttribLocation to
    // the conventional slots POSITION 0, NORMAL 2, COLOR0 3, COLOR1 4, TEXCOORD0-7 8-15.
    // The source also carries those slots as layout(location) qualifiers.
    std::vector<std::pair<std::string, std::string>> attributes; // semantic, glsl name
    // Vertex outputs (vertex stage) or inputs (fragment stage) other than the
    // position, as (semantic, glsl name): "v_TEXCOORD0", "v_COLOR0" ... Float
    // varyings are vec4 in GLSL whatever their Cg type, so stages link by name.
    std::vector<std::pair<std::string, std::string>> varyings;
    // Vertex stage only: the same program reading POSITION, NORMAL, COLOR0,
    // COLOR1 and TEXCOORD0-7 from the fixed-function arrays (gl_Vertex,
    // gl_Normal, gl_Color, gl_SecondaryColor, gl_MultiTexCoordn), for meshes
    // drawn with glVertexPointer, glTexCoordPointer ...: Mesa does not alias
    // those arrays to the generic attribute slots. Inputs of other semantics
    // stay generic attributes.
    std::string glslBuiltinAttributes;
    // Fragment stage only: a "#version 330 compatibility" vertex shader that
    // feeds this fragment shader from the fixed-function vertex state
    // (ftransform(), gl_Color, gl_SecondaryColor, gl_TextureMatrix[n] *
    // gl_MultiTexCoordn). Link it with the fragment shader when a program has
    // no Cg vertex shader: a fragment shader alone cannot read "v_*" inputs.
    std::string fixedFunctionVertexGlsl;
};

// Profile kind decides the stage: the caller passes the stage.
// Cached: the same source, entry point and stage translate once while they
// are among the kCacheCapacity last used. Generated shaders (the composite's
// combinations) would otherwise pile up for the life of the process. A
// translation lives on while a caller holds it.
constexpr int kCacheCapacity = 256;
std::shared_ptr<const Translation> Translate(const std::string& source, const std::string& entry,
                                             Stage stage);

// Conventional attribute slot of a vertex input semantic ("POSITION",
// "TEXCOORD3", ...); -1 if unknown.
int AttributeLocation(const std::string& semantic);

struct CacheStats {
    int translations; // translations actually run
    int hits;         // Translate calls answered from the cache
    int cached;       // translations the cache holds now
};
CacheStats GetCacheStats();

} // namespace CG
} // namespace GPU
