/*
 * Translates Cg shader source into GLSL 330 for OpenGL. A macro prelude is prepended, glslang
 * compiles the result as HLSL to SPIR-V, and SPIRV-Cross writes GLSL whose uniforms, samplers and
 * interface variables are renamed by Cg semantics; the varyings are then rewritten, and fragment
 * programs also get a fixed-function vertex shader. A token scan of the source first collects what
 * glslang drops: uniform initializers, explicit sampler units and unsupported Cg names. Source
 * opening with #version skips all this and is only checked and scanned as GLSL. Translate memoises
 * every result, including failures, in one mutex-guarded cache.
 */
#include "gpu/cg/CgTranslator.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross_c.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "foundation/Platform.h"

namespace GPU {
namespace CG {

namespace {

// ---------------------------------------------------------------------------
// Source glue

// Cg names that HLSL lacks, and Cg's fmod. HLSL's fmod already keeps the sign
// of x, but glslang lowers it to GLSL mod(), which takes the sign of y.
// Rectangle textures (read in texels) have no HLSL counterpart: a samplerRECT
// becomes a sampler2D and a texRECT read divides its texel coordinate by the
// size of the texture bound (textureSize in the GLSL), so that it reads the
// same texel whatever the texture's size and whoever declared the sampler.
std::string BuildPrelude(Stage stage) {
    std::string p;
    // fixed types map to float: for n from 2 to 4 both fixedN and fixedNxM are defined, so
    // fixed3x2 becomes float3x2.
    p += "#define fixed float\n#define fixed1 float1\n";
    for (int n = 2; n <= 4; ++n) {
        const std::string N = std::to_string(n);
        p += "#define fixed" + N + " float" + N + "\n";
        for (int m = 1; m <= 4; ++m) {
            const std::string M = std::to_string(m);
            p += "#define fixed" + N + "x" + M + " float" + N + "x" + M + "\n";
        }
    }
    // Typed texture fetches: h4tex2D, f3tex2D, x1texCUBE ... The scalar
    // precision prefix does not matter on this target.
    const char* kinds[] = {"1D",     "2D",     "3D",     "CUBE",     "RECT",
                           "1Dproj", "2Dproj", "3Dproj", "CUBEproj", "RECTproj"};
    const char* swizzles[] = {".x", ".xy", ".xyz", ""};
    // 120 macros in all; for n below 4 the four-component read is narrowed by a swizzle, so
    // h2tex2D(s, t) becomes (tex2D(s, t).xy), while n = 4 is the plain call.
    for (const char* prefix : {"h", "f", "x"}) {
        for (int n = 1; n <= 4; ++n) {
            for (const char* kind : kinds) {
                const std::string name = prefix + std::to_string(n) + "tex" + kind;
                if (n == 4)
                    p += "#define " + name + " tex" + kind + "\n";
                else
                    p += "#define " + name + "(s, t) (tex" + std::string(kind) + "(s, t)" +
                         swizzles[n - 1] + ")\n";
            }
        }
    }
    // x - y * trunc(x / y) keeps the sign of x: fmod(-5, 3) gives -5 - 3 * trunc(-1.67) = -5 + 3 =
    // -2, where GLSL mod would give 1.
    p += "#define fmod(x, y) ((x) - (y) * trunc((x) / (y)))\n";
    // A vertex program has no derivatives: it reads the first level.
    const std::string read =
        stage == Stage::Vertex ? "tex2Dlod(s, float4(c, 0, 0))" : "tex2D(s, c)";
    // The size in texels of level 0, read with HLSL GetDimensions.
    p += "float2 cg_rect_size(sampler2D s) { uint w, h, n; s.GetDimensions(0, w, h, n); "
         "return float2(w, h); }\n";
    p += "float4 cg_rect_read(sampler2D s, float2 c) { return " + read + "; }\n";
    // Dividing a texel coordinate by the size normalises it: (64, 32) on a 128x64 texture reads at
    // (0.5, 0.5).
    p += "float4 cg_texRECT(sampler2D s, float2 c) "
         "{ return cg_rect_read(s, c / cg_rect_size(s)); }\n";
    // Projective forms divide by the last component and by the size in one step.
    p += "float4 cg_texRECTproj(sampler2D s, float3 c) "
         "{ return cg_rect_read(s, c.xy / (c.z * cg_rect_size(s))); }\n";
    p += "float4 cg_texRECTproj(sampler2D s, float4 c) "
         "{ return cg_rect_read(s, c.xy / (c.w * cg_rect_size(s))); }\n";
    // The gradient overload is added only for fragments, since the vertex prelude reads through
    // tex2Dlod.
    if (stage == Stage::Fragment) {
        p += "float4 cg_texRECT(sampler2D s, float2 c, float2 dx, float2 dy) "
             "{ float2 k = cg_rect_size(s); return tex2Dgrad(s, c / k, dx / k, dy / k); }\n";
    }
    // Defined after the helpers, so their bodies are unaffected, while user code's samplerRECT,
    // texRECT and texRECTproj then resolve to them.
    p += "#define samplerRECT sampler2D\n";
    p += "#define texRECT cg_texRECT\n";
    p += "#define texRECTproj cg_texRECTproj\n";
    // Restarts the line count, so messages give the line numbers of the user's source rather than
    // of the prelude.
    p += "#line 1\n";
    return p;
}

// Each prelude is built once, on first use; function-local static initialisation is thread-safe.
const std::string& Prelude(Stage stage) {
    static const std::string vertex = BuildPrelude(Stage::Vertex);
    static const std::string fragment = BuildPrelude(Stage::Fragment);
    return stage == Stage::Vertex ? vertex : fragment;
}

// Comments become blanks; newlines stay so that line numbers do not move.
std::string StripComments(const std::string& s) {
    std::string out(s);
    size_t i = 0;
    while (i < out.size()) {
        if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n')
                out[i++] = ' ';
        } else if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            out[i++] = ' ';
            out[i++] = ' ';
            while (i < out.size() && !(out[i] == '*' && i + 1 < out.size() && out[i + 1] == '/')) {
                if (out[i] != '\n')
                    out[i] = ' ';
                ++i;
            }
            for (int k = 0; k < 2 && i < out.size(); ++k)
                out[i++] = ' ';
        } else {
            ++i;
        }
    }
    return out;
}

bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// One token with the 1-based source line it starts on.
struct Token {
    std::string text;
    int line;
};

// Tokens of the code outside preprocessor directives: identifiers, numbers
// (with exponent and suffix) and single punctuation characters. The
// directives themselves go to `directives` when asked for.
std::vector<Token> Tokenize(const std::string& code, std::vector<Token>* directives = nullptr) {
    std::vector<Token> tokens;
    int line = 1;
    // lineStart stays true over leading blanks, so an indented # still starts a directive; any
    // other token clears it until the next newline.
    bool lineStart = true;
    size_t i = 0;
    while (i < code.size()) {
        const char c = code[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // The directive text keeps its '#'; a backslash-newline becomes a space and still advances
        // line, so later tokens keep their true line numbers.
        if (lineStart && c == '#') {
            // The directive, with its continuation lines.
            Token directive{"", line};
            while (i < code.size() && code[i] != '\n') {
                if (code[i] == '\\' && i + 1 < code.size() && code[i + 1] == '\n') {
                    ++line;
                    directive.text += ' ';
                    i += 2;
                    continue;
                }
                directive.text += code[i++];
            }
            if (directives)
                directives->push_back(directive);
            continue;
        }
        lineStart = false;
        size_t j = i;
        if (IsIdentStart(c)) {
            while (j < code.size() && IsIdentChar(code[j]))
                ++j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < code.size() &&
                    std::isdigit(static_cast<unsigned char>(code[i + 1])))) {
            // A number takes letters, digits, dots and a sign right after e or E, so 1.5e-3f, 0x1F
            // and 2.0h each come out as one token.
            while (j < code.size() && (IsIdentChar(code[j]) || code[j] == '.' ||
                                       ((code[j] == '+' || code[j] == '-') &&
                                        (code[j - 1] == 'e' || code[j - 1] == 'E'))))
                ++j;
        } else {
            // Anything else is a single character, so == or -> come out as two tokens.
            j = i + 1;
        }
        tokens.push_back({code.substr(i, j - i), line});
        i = j;
    }
    return tokens;
}

// Literal values of an initializer: "1.5", "-2", "float4(1, 0, 0, 1)",
// "{0.5, 0.5}". Anything computed yields nothing.
std::vector<float> LiteralValues(const std::vector<Token>& init) {
    // A minus flips negate for the next number only, so "- -2" gives 2; the flag resets after each
    // number.
    std::vector<float> values;
    bool negate = false;
    for (size_t i = 0; i < init.size(); ++i) {
        const std::string& t = init[i].text;
        if (t == "-") {
            negate = !negate;
            continue;
        }
        if (t == "+" || t == "," || t == "(" || t == ")" || t == "{" || t == "}")
            continue;
        if (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '.') {
            const float v = std::strtof(t.c_str(), nullptr);
            values.push_back(negate ? -v : v);
            negate = false;
            continue;
        }
        // A type name is allowed only as a constructor.
        if (IsIdentStart(t[0]) && i + 1 < init.size() && init[i + 1].text == "(")
            continue;
        if (t == "true" || t == "false") {
            values.push_back(t == "true" ? 1.0f : 0.0f);
            continue;
        }
        // Any other token, such as * or a variable name, makes the whole initializer non-literal:
        // "0.5 * k" yields an empty list.
        return {};
    }
    return values;
}

// What ScanSource learns; an empty unsupported means nothing was refused.
struct SourceFacts {
    std::map<std::string, std::vector<float>> defaults; // global uniform initializers
    std::map<std::string, int> samplerUnits;            // TEXUNITn or register(sN)
    std::string unsupported;                            // first error, "(line) : error ..."
};

// Pairs of Cg name and reason, used by the source scan and again to explain glslang's errors when
// the scan missed a use.
const char* const kUnsupported[][2] = {
    {"glstate", "glstate is not supported; pass matrices and states as uniforms"},
    {"pack_2half", "pack_2half is not supported"},
    {"unpack_2half", "unpack_2half is not supported"},
    {"pack_2ushort", "pack_2ushort is not supported"},
    {"unpack_2ushort", "unpack_2ushort is not supported"},
    {"pack_4byte", "pack_4byte is not supported"},
    {"unpack_4byte", "unpack_4byte is not supported"},
    {"pack_4ubyte", "pack_4ubyte is not supported"},
    {"unpack_4ubyte", "unpack_4ubyte is not supported"},
};

const char* UnsupportedReason(const std::string& ident) {
    for (const auto& u : kUnsupported)
        if (ident == u[0])
            return u[1];
    return nullptr;
}

// The reason an identifier cannot be translated, looking through macros.
const char* UnsupportedUse(const std::string& ident,
                           const std::map<std::string, std::vector<Token>>& macros, int depth) {
    if (const char* why = UnsupportedReason(ident))
        return why;
    const auto macro = macros.find(ident);
    if (macro == macros.end() || depth > 16)
        return nullptr;
    for (const Token& t : macro->second)
        if (IsIdentStart(t.text[0]))
            if (const char* why = UnsupportedUse(t.text, macros, depth + 1))
                return why;
    return nullptr;
}

bool IsSamplerType(const std::string& w) {
    return w == "sampler" || w == "sampler1D" || w == "sampler2D" || w == "sampler3D" ||
           w == "samplerCUBE" || w == "samplerRECT";
}

// "sampler2D s : TEXUNIT1", "sampler2D s : register(s2)": the unit, or -1.
int ExplicitUnit(const std::vector<Token>& tokens, size_t colon) {
    // tokens[colon] must be ':'. TEXUNIT needs at least one digit after it, so "TEXUNIT" alone
    // gives -1.
    if (colon + 1 >= tokens.size() || tokens[colon].text != ":")
        return -1;
    const std::string& w = tokens[colon + 1].text;
    if (w.compare(0, 7, "TEXUNIT") == 0 && w.size() > 7 &&
        std::all_of(w.begin() + 7, w.end(), ::isdigit))
        return std::atoi(w.c_str() + 7);
    // register(s2) and register(S2) both give 2; other register kinds such as c0 give -1.
    if (w == "register" && colon + 3 < tokens.size() && tokens[colon + 2].text == "(") {
        const std::string& r = tokens[colon + 3].text;
        if (r.size() > 1 && (r[0] == 's' || r[0] == 'S') &&
            std::all_of(r.begin() + 1, r.end(), ::isdigit))
            return std::atoi(r.c_str() + 1);
    }
    return -1;
}

// Reads what glslang drops or does not know: initializers of global uniforms
// (SPIR-V uniforms carry none), TEXUNIT semantics, and uses of Cg features
// without a translation.
SourceFacts ScanSource(const std::string& code) {
    // Three passes over one token list: unsupported names, sampler units, then top-level
    // declarations with literal initializers.
    SourceFacts facts;
    std::vector<Token> directives;
    const std::vector<Token> tokens = Tokenize(code, &directives);
    std::map<std::string, std::vector<Token>> macros;
    for (const Token& d : directives) {
        // substr(1) drops the '#'. Only "#define NAME body" is recorded, a later define of a name
        // replacing an earlier one; a function-like macro keeps its parameter list as part of its
        // body.
        std::vector<Token> words = Tokenize(d.text.substr(1));
        if (words.size() >= 2 && words[0].text == "define")
            macros[words[1].text] = std::vector<Token>(words.begin() + 2, words.end());
    }
    // The first unsupported identifier, direct or through a macro, ends the scan with its line,
    // and no defaults or units are gathered.
    for (const Token& t : tokens) {
        if (!IsIdentStart(t.text[0]))
            continue;
        if (const char* why = UnsupportedUse(t.text, macros, 0)) {
            facts.unsupported = "(" + std::to_string(t.line) + ") : error: " + why;
            return facts;
        }
    }
    // Finds "samplerX name [...] : unit" anywhere, function parameters included, keyed by the
    // sampler's name; a later match of the same name wins.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (!IsSamplerType(tokens[i].text) || !IsIdentStart(tokens[i + 1].text[0]))
            continue;
        size_t colon = i + 2;
        if (colon < tokens.size() && tokens[colon].text == "[")
            while (colon < tokens.size() && tokens[colon].text != "]")
                ++colon;
        if (colon < tokens.size() && tokens[colon].text == "]")
            ++colon;
        const int unit = ExplicitUnit(tokens, colon);
        if (unit >= 0)
            facts.samplerUnits[tokens[i + 1].text] = unit;
    }
    // depth counts braces while a function or struct body is skipped; statement gathers the tokens
    // of one top-level statement.
    int depth = 0;
    std::vector<Token> statement;
    for (const Token& t : tokens) {
        if (depth > 0) {
            if (t.text == "{")
                ++depth;
            else if (t.text == "}")
                --depth;
            continue;
        }
        if (t.text == ";") {
            // A global declaration with initializers: "[uniform] type a = x, b = y;"
            bool isConst = false;
            size_t nameStart = 0;
            for (size_t i = 0; i < statement.size(); ++i) {
                const std::string& w = statement[i].text;
                // Declarations using static, const, typedef or struct are skipped. nameStart moves
                // past the last storage word, so statement[nameStart] is the type and the first
                // name follows it.
                if (w == "static" || w == "const" || w == "typedef" || w == "struct")
                    isConst = true;
                if (w == "uniform" || w == "static" || w == "const" || w == "extern")
                    nameStart = i + 1;
            }
            if (!isConst && statement.size() > nameStart + 1) {
                // Split the declarators on top-level commas.
                size_t i = nameStart + 1;
                // Each pass reads one declarator at i: its name, then tokens to the next top-level
                // comma, those after a top-level '=' forming the initializer. "float a = 1, b =
                // 2;" gives a = {1} and b = {2}.
                while (i < statement.size()) {
                    const std::string name = statement[i].text;
                    size_t k = i + 1;
                    int nest = 0;
                    std::vector<Token> init;
                    bool inInit = false;
                    for (; k < statement.size(); ++k) {
                        const std::string& w = statement[k].text;
                        // nest counts every bracket kind, so the commas inside float4(...) or
                        // {...} do not split declarators.
                        if (w == "(" || w == "{" || w == "[")
                            ++nest;
                        else if (w == ")" || w == "}" || w == "]")
                            --nest;
                        if (nest == 0 && w == ",")
                            break;
                        if (inInit)
                            init.push_back(statement[k]);
                        else if (nest == 0 && w == "=")
                            inInit = true;
                    }
                    // A declarator with no '=' or a non-literal initializer records no default.
                    if (inInit && IsIdentStart(name[0])) {
                        std::vector<float> values = LiteralValues(init);
                        if (!values.empty())
                            facts.defaults[name] = std::move(values);
                    }
                    i = k + 1;
                }
            }
            statement.clear();
            continue;
        }
        // A '{' after an '=' opens an initializer list such as {0.5, 0.5} and stays in the
        // statement; any other '{' starts a body that is skipped to its matching '}'.
        const bool initializer = std::any_of(statement.begin(), statement.end(),
                                             [](const Token& s) { return s.text == "="; });
        if (t.text == "{" && !initializer) {
            // A function or struct body.
            depth = 1;
            statement.clear();
            continue;
        }
        statement.push_back(t);
    }
    return facts;
}

// glslang says "ERROR: 0:12: 'x' : undeclared identifier"; Cg callers log
// "(12) : error ...". Summary lines without a position are kept as they are.
std::string ReformatListing(const std::string& log) {
    // Empty lines are dropped; lines starting with neither "ERROR: " nor "WARNING: " pass through
    // unchanged.
    std::istringstream in(log);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::string kind;
        std::string rest;
        if (line.compare(0, 7, "ERROR: ") == 0) {
            kind = "error";
            rest = line.substr(7);
        } else if (line.compare(0, 9, "WARNING: ") == 0) {
            kind = "warning";
            rest = line.substr(9);
        }
        if (!kind.empty()) {
            // "<string>:<line>: message"
            const size_t c1 = rest.find(':');
            const size_t c2 = c1 == std::string::npos ? c1 : rest.find(':', c1 + 1);
            // Both fields must be non-empty digits: in "0:12: 'x' : undeclared identifier" c1 = 1
            // and c2 = 4, so the result is "(12) : error: 'x' : undeclared identifier".
            if (c2 != std::string::npos && c1 > 0 &&
                std::all_of(rest.begin(), rest.begin() + c1, ::isdigit) && c2 > c1 + 1 &&
                std::all_of(rest.begin() + c1 + 1, rest.begin() + c2, ::isdigit)) {
                std::string msg = rest.substr(c2 + 1);
                while (!msg.empty() && msg[0] == ' ')
                    msg.erase(0, 1);
                line = "(" + rest.substr(c1 + 1, c2 - c1 - 1) + ") : " + kind + ": " + msg;
            } else if (rest.find("compilation errors") != std::string::npos) {
                continue; // glslang's totals say nothing more
            } else {
                // A kind with no position keeps its text: "ERROR: Linking failed" becomes "error:
                // Linking failed".
                line = kind + ": " + rest;
            }
        }
        out += line + "\n";
    }
    return out;
}

// ---------------------------------------------------------------------------
// Semantics and slots

struct Semantic {
    std::string base; // "TEXCOORD", "COLOR", "POSITION" ...
    int index = 0;
    // The semantics listed here drop an index of 0, giving POSITION rather than POSITION0; all
    // others always carry one, so TEXCOORD becomes TEXCOORD0 and the names from both stages match.
    std::string Name() const {
        if (base == "POSITION" || base == "NORMAL" || base == "PSIZE" || base == "FOG" ||
            base == "DEPTH" || base == "TANGENT" || base == "BINORMAL" || base == "BLENDWEIGHT")
            return index == 0 ? base : base + std::to_string(index);
        return base + std::to_string(index);
    }
};

// Upper-cases, splits trailing digits off as the index (texcoord3 gives TEXCOORD and 3, no digits
// gives 0), then maps Cg's aliases onto one base.
Semantic ParseSemantic(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t d = s.size();
    while (d > 0 && std::isdigit(static_cast<unsigned char>(s[d - 1])))
        --d;
    Semantic sem;
    sem.base = s.substr(0, d);
    sem.index = d < s.size() ? std::atoi(s.c_str() + d) : 0;
    // Cg's aliases.
    if (sem.base == "COL") {
        sem.base = "COLOR";
    } else if (sem.base == "DIFFUSE") {
        sem.base = "COLOR";
    } else if (sem.base == "SPECULAR") {
        sem.base = "COLOR";
        // SPECULAR becomes COLOR1 whatever digits followed it.
        sem.index = 1;
    } else if (sem.base == "TEX") {
        sem.base = "TEXCOORD";
    } else if (sem.base == "WPOS" || sem.base == "VPOS" || sem.base == "SV_POSITION") {
        sem.base = "POSITION";
    } else if (sem.base == "SV_TARGET") {
        sem.base = "COLOR";
    } else if (sem.base == "FOGCOORD") {
        sem.base = "FOG";
    }
    return sem;
}

// Half floats report as float; a struct gives "struct" and other base types "unknown", with no
// dimensions.
std::string CgTypeName(spvc_type type) {
    std::string base;
    switch (spvc_type_get_basetype(type)) {
    case SPVC_BASETYPE_FP32:
    case SPVC_BASETYPE_FP16:
        base = "float";
        break;
    case SPVC_BASETYPE_INT32:
        base = "int";
        break;
    case SPVC_BASETYPE_UINT32:
        base = "uint";
        break;
    case SPVC_BASETYPE_BOOLEAN:
        base = "bool";
        break;
    case SPVC_BASETYPE_STRUCT:
        return "struct";
    default:
        return "unknown";
    }
    const unsigned vec = spvc_type_get_vector_size(type);
    const unsigned cols = spvc_type_get_columns(type);
    // glslang stores an HLSL matrix with its rows as SPIR-V columns.
    if (cols > 1)
        return base + std::to_string(cols) + "x" + std::to_string(vec);
    if (vec > 1)
        return base + std::to_string(vec);
    return base;
}

// GLSL type of a float interface variable, for the fixed-function vertex shader.
std::string GlslFloatType(unsigned vec) {
    return vec == 1 ? "float" : "vec" + std::to_string(vec);
}

// Indexed by component count: 1 to 3 narrow a vec4, while 0 and 4 leave it whole.
const char* kSwizzle[] = {"", ".x", ".xy", ".xyz", ""};

// ---------------------------------------------------------------------------
// glslang

void InitGlslangOnce() {
    // call_once makes the process-wide setup run once even when several threads translate at the
    // same time.
    static std::once_flag once;
    std::call_once(once, [] {
        glslang::InitializeProcess();
        // Process-wide tables stay until exit.
        std::atexit([] { glslang::FinalizeProcess(); });
    });
}

bool CompileToSpirv(const std::string& text, const std::string& entry, Stage stage,
                    std::vector<unsigned>& spirv, std::string& log) {
    InitGlslangOnce();
    const EShLanguage lang = stage == Stage::Vertex ? EShLangVertex : EShLangFragment;
    glslang::TShader shader(lang);
    const char* strings[] = {text.c_str()};
    const int lengths[] = {static_cast<int>(text.size())};
    shader.setStringsWithLengths(strings, lengths, 1);
    shader.setEntryPoint(entry.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, lang, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // Semantics are kept as decorations: they name the interface variables.
    shader.setEnvTargetHlslFunctionality1();
    // Gives each interface variable a location; GenerateGlsl later sets or clears these by
    // semantic.
    shader.setAutoMapLocations(true);
    const EShMessages messages = static_cast<EShMessages>(
        EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslDX9Compatible);
    const bool parsed = shader.parse(GetDefaultResources(), 100, false, messages);
    // log holds the parse messages, with link and SPIR-V messages appended; RunTranslation
    // reformats it.
    log = shader.getInfoLog();
    if (!parsed)
        return false;
    glslang::TProgram program;
    program.addShader(&shader);
    // mapIO runs only when linking succeeded.
    const bool linked = program.link(messages) && program.mapIO();
    log += program.getInfoLog();
    // glslang only warns about a missing entry point; Cg refuses the program.
    const bool noEntry = log.find("Entry point not found") != std::string::npos;
    if (noEntry)
        log += "ERROR: entry point '" + entry + "' not found\n";
    if (!linked || noEntry)
        return false;
    glslang::SpvOptions options;
    // HLSL needs legalisation (samplers passed to functions, for one).
    options.disableOptimizer = false;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(lang), spirv, &logger, &options);
    const std::string messagesText = logger.getAllMessages();
    if (!messagesText.empty())
        log += messagesText;
    // An empty SPIR-V result counts as failure even when no message was logged.
    return !spirv.empty();
}

// ---------------------------------------------------------------------------
// SPIRV-Cross

struct CrossContext {
    // Owns one SPIRV-Cross context; every error the library reports is appended to error, which
    // GenerateGlsl copies into the listing. Copying is deleted because the callback holds this
    // object's address.
    spvc_context ctx = nullptr;
    std::string error;
    CrossContext() {
        spvc_context_create(&ctx);
        spvc_context_set_error_callback(
            ctx,
            [](void* user, const char* msg) {
                static_cast<CrossContext*>(user)->error += std::string(msg) + "\n";
            },
            this);
    }
    ~CrossContext() { spvc_context_destroy(ctx); }
    CrossContext(const CrossContext&) = delete;
    CrossContext& operator=(const CrossContext&) = delete;
};

// Copies the reflected list out of library-owned memory; a count of 0 gives an empty vector.
std::vector<spvc_reflected_resource> Resources(spvc_resources res, spvc_resource_type type) {
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    spvc_resources_get_resource_list_for_type(res, type, &list, &count);
    return std::vector<spvc_reflected_resource>(list, list + count);
}

// A float varying. Its GLSL interface variable is always a vec4 ("v_<SEM>"),
// as Cg's varyings are four-component registers: a vertex output float4
// TEXCOORD0 feeds a pixel input float2 TEXCOORD0. The program itself works on
// a private global of its own type ("cg_out_<SEM>", "cg_in_<SEM>").
struct Varying {
    Semantic semantic;
    std::string glslName;
    std::string privateName;
    // Component count of the program's own type, 1 to 4.
    unsigned vecSize;
};

// Only fp32 scalars or vectors, not matrices or arrays, get a vec4 interface variable; other
// varyings keep their own type under the v_ name.
bool IsFloatVector(spvc_type type) {
    return spvc_type_get_basetype(type) == SPVC_BASETYPE_FP32 && spvc_type_get_columns(type) == 1 &&
           spvc_type_get_num_array_dimensions(type) == 0;
}

// vec2 x -> vec4(x, 0.0, 1.0): the missing components of a Cg register.
std::string Widen(const std::string& expr, unsigned vecSize) {
    // Sizes of 4 or more are returned unchanged.
    switch (vecSize) {
    case 1:
        return "vec4(" + expr + ", 0.0, 0.0, 1.0)";
    case 2:
        return "vec4(" + expr + ", 0.0, 1.0)";
    case 3:
        return "vec4(" + expr + ", 1.0)";
    default:
        return expr;
    }
}

// Replaces only when from occurs exactly once; no match or several matches return false and leave
// text untouched, so a rewrite never lands on the wrong spot.
bool ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    return true;
}

// Declares the vec4 interface variables beside the program's private ones and
// wraps the program's main in one that copies between them. On the vertex
// side the varyings are also written to the fixed-function outputs, so that a
// vertex program alone can feed the fixed-function pixel stage.
bool RewriteVaryings(std::string& glsl, Stage stage, const std::vector<Varying>& varyings,
                     const std::string& firstInMain = std::string()) {
    const bool vertex = stage == Stage::Vertex;
    std::string before = firstInMain, after;
    for (const Varying& v : varyings) {
        const std::string type = GlslFloatType(v.vecSize);
        // decl is what SPIRV-Cross wrote for the renamed private variable, such as "out vec2
        // cg_out_TEXCOORD0;"; it becomes a plain global and "out vec4 v_TEXCOORD0;" is declared
        // after it.
        const std::string decl = (vertex ? "out " : "in ") + type + " " + v.privateName + ";\n";
        const std::string io = (vertex ? "out vec4 " : "in vec4 ") + v.glslName + ";\n";
        if (!ReplaceOnce(glsl, "\n" + decl, "\n" + type + " " + v.privateName + ";\n" + io))
            return false;
        if (!vertex) {
            // The pixel side narrows before the program runs: cg_in_TEXCOORD0 = v_TEXCOORD0.xy.
            before += "    " + v.privateName + " = " + v.glslName + kSwizzle[v.vecSize] + ";\n";
            continue;
        }
        // The vertex side widens after the program runs; TEXCOORD0 to 7, COLOR0, COLOR1 and FOG
        // are also copied to the matching fixed-function outputs.
        after += "    " + v.glslName + " = " + Widen(v.privateName, v.vecSize) + ";\n";
        const int n = v.semantic.index;
        if (v.semantic.base == "TEXCOORD" && n < 8)
            after += "    gl_TexCoord[" + std::to_string(n) + "] = " + v.glslName + ";\n";
        else if (v.semantic.base == "COLOR" && n == 0)
            after += "    gl_FrontColor = " + v.glslName + ";\n";
        else if (v.semantic.base == "COLOR" && n == 1)
            after += "    gl_FrontSecondaryColor = " + v.glslName + ";\n";
        else if (v.semantic.base == "FOG")
            after += "    gl_FogFragCoord = " + v.glslName + ".x;\n";
    }
    // Vertex GLSL needs the compatibility profile for gl_TexCoord, gl_FrontColor and the gl_Vertex
    // family, even with no varyings, so the header is changed every time.
    if (vertex && !ReplaceOnce(glsl, "#version 330\n", "#version 330 compatibility\n"))
        return false;
    // With nothing to copy, main is left as emitted.
    if (before.empty() && after.empty())
        return true;
    // The emitted main becomes cg_main, and a new main is appended that runs the copy-ins, the
    // call, then the copy-outs.
    if (!ReplaceOnce(glsl, "\nvoid main()\n", "\nvoid cg_main()\n"))
        return false;
    glsl += "void main()\n{\n" + before + "    cg_main();\n" + after + "}\n";
    return true;
}

// A vertex input on a conventional slot, and the fixed-function array that
// feeds the same data.
struct Attribute {
    std::string declaration; // as SPIRV-Cross writes it
    std::string glslName;
    std::string type;
    std::string builtin;
};

// Empty for semantics without a fixed-function array. NORMAL gets w = 0 and the swizzle then cuts
// it to the declared size: a float3 normal reads vec4(gl_Normal, 0.0).xyz.
std::string BuiltinAttribute(const Semantic& sem, unsigned vecSize) {
    std::string b;
    if (sem.base == "POSITION" && sem.index == 0)
        b = "gl_Vertex";
    else if (sem.base == "NORMAL" && sem.index == 0)
        b = "vec4(gl_Normal, 0.0)";
    else if (sem.base == "COLOR" && sem.index == 0)
        b = "gl_Color";
    else if (sem.base == "COLOR" && sem.index == 1)
        b = "gl_SecondaryColor";
    else if (sem.base == "TEXCOORD" && sem.index < 8)
        b = "gl_MultiTexCoord" + std::to_string(sem.index);
    return b.empty() ? b : b + kSwizzle[vecSize];
}

// The vertex program reading the fixed-function arrays: each input with one
// becomes a private global loaded first thing in main.
bool BuiltinAttributeVariant(std::string& glsl, const std::vector<Attribute>& attributes,
                             const std::vector<Varying>& varyings) {
    std::string loads;
    for (const Attribute& a : attributes) {
        // The layout(location) input declaration is swapped for a plain global of the same type;
        // its load goes into main ahead of the program through firstInMain.
        if (!ReplaceOnce(glsl, "\n" + a.declaration, "\n" + a.type + " " + a.glslName + ";\n"))
            return false;
        loads += "    " + a.glslName + " = " + a.builtin + ";\n";
    }
    // Fails when any declaration is not found exactly once, and the caller then leaves this
    // variant empty.
    return RewriteVaryings(glsl, Stage::Vertex, varyings, loads);
}

// Reflects the SPIR-V, renames and re-decorates uniforms, samplers and interface variables by Cg
// semantic, emits GLSL 330 and post-processes it into t; on a failure it returns false with
// t.listing extended.
bool GenerateGlsl(const std::vector<unsigned>& spirv, Stage stage, const SourceFacts& facts,
                  Translation& t) {
    CrossContext cross;
    spvc_parsed_ir ir = nullptr;
    spvc_compiler comp = nullptr;
    if (spvc_context_parse_spirv(cross.ctx, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(cross.ctx, SPVC_BACKEND_GLSL, ir,
                                     SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp) != SPVC_SUCCESS) {
        t.listing += "error: " + cross.error;
        return false;
    }
    spvc_resources res = nullptr;
    spvc_compiler_create_shader_resources(comp, &res);

    const bool vertex = stage == Stage::Vertex;
    const std::string prefix = vertex ? "vp" : "fp";

    // Uniforms: the global block becomes one plain uniform struct per stage,
    // so that the two stages of a program never clash on its name or layout.
    struct PendingUniform {
        spvc_type_id typeId;
        unsigned member;
        size_t index;
    };
    std::vector<PendingUniform> pendingUniforms;
    for (const spvc_reflected_resource& r : Resources(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER)) {
        // glslang gathers global uniforms in the $Global block; only that block is renamed, but
        // the members of every uniform buffer are listed.
        if (std::string(r.name) == "$Global") {
            spvc_compiler_set_name(comp, r.id, prefix.c_str());
            spvc_compiler_set_name(comp, r.base_type_id,
                                   vertex ? "CgVertexUniforms" : "CgFragmentUniforms");
        }
        spvc_type type = spvc_compiler_get_type_handle(comp, r.base_type_id);
        const unsigned members = spvc_type_get_num_member_types(type);
        for (unsigned m = 0; m < members; ++m) {
            spvc_type mt = spvc_compiler_get_type_handle(comp, spvc_type_get_member_type(type, m));
            UniformInfo u;
            u.name = spvc_compiler_get_member_name(comp, r.base_type_id, m);
            u.type = CgTypeName(mt);
            // Only the first array dimension is recorded.
            if (spvc_type_get_num_array_dimensions(mt) > 0)
                u.arraySize = static_cast<int>(spvc_type_get_array_dimension(mt, 0));
            const auto def = facts.defaults.find(u.name);
            if (def != facts.defaults.end())
                u.defaultValue = def->second;
            t.uniforms.push_back(u);
            // Keeps type and member, because the emitted member name can only be read after
            // compilation.
            pendingUniforms.push_back({r.base_type_id, m, t.uniforms.size() - 1});
        }
    }

    // Samplers: explicit units (TEXUNITn, register(sN)) as given, the others
    // on the lowest free units in declaration order.
    std::vector<spvc_variable_id> samplerIds;
    for (const spvc_reflected_resource& r : Resources(res, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE)) {
        SamplerInfo s;
        s.name = r.name;
        spvc_type type = spvc_compiler_get_type_handle(comp, r.type_id);
        switch (spvc_type_get_image_dimension(type)) {
        case SpvDim1D:
            s.type = "sampler1D";
            break;
        case SpvDim3D:
            s.type = "sampler3D";
            break;
        case SpvDimCube:
            s.type = "samplerCUBE";
            break;
        default:
            s.type = "sampler2D";
            break;
        }
        if (spvc_type_get_num_array_dimensions(type) > 0)
            s.arraySize = static_cast<int>(spvc_type_get_array_dimension(type, 0));
        const auto explicitUnit = facts.samplerUnits.find(s.name);
        s.unit = explicitUnit != facts.samplerUnits.end() ? explicitUnit->second : -1;
        // With the descriptor set cleared, only the binding remains, which becomes layout(binding
        // = unit) in the GLSL.
        spvc_compiler_unset_decoration(comp, r.id, SpvDecorationDescriptorSet);
        t.samplers.push_back(s);
        samplerIds.push_back(r.id);
    }
    // An array of n samplers takes n consecutive units.
    std::set<int> taken;
    auto units = [](const SamplerInfo& s) { return std::max(s.arraySize, 1); };
    for (const SamplerInfo& s : t.samplers)
        for (int k = 0; s.unit >= 0 && k < units(s); ++k)
            taken.insert(s.unit + k);
    // Lowest fit: with units 0 and 2 taken, a two-sampler array tries 0 (taken, first = 1), then 1
    // and 2 (2 taken, first = 3), and lands on 3 and 4.
    for (size_t i = 0; i < t.samplers.size(); ++i) {
        SamplerInfo& s = t.samplers[i];
        if (s.unit < 0) {
            int first = 0;
            for (int k = 0; k < units(s); ++k)
                if (taken.count(first + k)) {
                    first += k + 1;
                    k = -1;
                }
            s.unit = first;
            for (int k = 0; k < units(s); ++k)
                taken.insert(first + k);
        }
        spvc_compiler_set_decoration(comp, samplerIds[i], SpvDecorationBinding,
                                     static_cast<unsigned>(s.unit));
    }

    // Interface variables, named by semantic: vertex inputs "a_<SEM>" on
    // their conventional slots, varyings "v_<SEM>" linked by name, the pixel
    // colour "o_COLORn" at location n.
    std::vector<Varying> varyings;
    std::vector<Attribute> builtinAttributes;
    // A variable without a semantic decoration falls back to its own name, parsed the same way.
    auto semanticOf = [&](spvc_variable_id id, const char* fallback) {
        const char* s = spvc_compiler_get_decoration_string(comp, id, SpvDecorationUserSemantic);
        return ParseSemantic(s && *s ? s : fallback);
    };
    for (const spvc_reflected_resource& r : Resources(res, SPVC_RESOURCE_TYPE_STAGE_INPUT)) {
        const Semantic sem = semanticOf(r.id, r.name);
        spvc_type type = spvc_compiler_get_type_handle(comp, r.type_id);
        if (vertex) {
            const std::string name = "a_" + sem.Name();
            spvc_compiler_set_name(comp, r.id, name.c_str());
            // Semantics with no conventional slot lose their location, leaving the choice to the
            // GL.
            const int slot = AttributeLocation(sem.Name());
            if (slot >= 0)
                spvc_compiler_set_decoration(comp, r.id, SpvDecorationLocation,
                                             static_cast<unsigned>(slot));
            else
                spvc_compiler_unset_decoration(comp, r.id, SpvDecorationLocation);
            t.attributes.emplace_back(sem.Name(), name);
            const unsigned size = spvc_type_get_vector_size(type);
            const std::string builtin = BuiltinAttribute(sem, size);
            // The fixed-function variant covers only float inputs that have both a slot and a
            // fixed-function array.
            if (slot >= 0 && IsFloatVector(type) && !builtin.empty()) {
                const std::string glslType = GlslFloatType(size);
                builtinAttributes.push_back({"layout(location = " + std::to_string(slot) + ") in " +
                                                 glslType + " " + name + ";\n",
                                             name, glslType, builtin});
            }
        } else if (sem.base == "POSITION" && spvc_type_get_vector_size(type) == 4) {
            spvc_compiler_set_decoration(comp, r.id, SpvDecorationBuiltIn, SpvBuiltInFragCoord);
            spvc_compiler_unset_decoration(comp, r.id, SpvDecorationLocation);
        } else {
            // Pixel varyings lose their locations and link to the vertex outputs by their v_
            // names.
            const std::string name = "v_" + sem.Name();
            spvc_compiler_unset_decoration(comp, r.id, SpvDecorationLocation);
            t.varyings.emplace_back(sem.Name(), name);
            if (IsFloatVector(type)) {
                varyings.push_back(
                    {sem, name, "cg_in_" + sem.Name(), spvc_type_get_vector_size(type)});
                spvc_compiler_set_name(comp, r.id, varyings.back().privateName.c_str());
            } else {
                spvc_compiler_set_name(comp, r.id, name.c_str());
            }
        }
    }
    for (const spvc_reflected_resource& r : Resources(res, SPVC_RESOURCE_TYPE_STAGE_OUTPUT)) {
        const Semantic sem = semanticOf(r.id, r.name);
        spvc_type type = spvc_compiler_get_type_handle(comp, r.type_id);
        // Vertex POSITION and PSIZE become gl_Position and gl_PointSize; pixel DEPTH becomes
        // gl_FragDepth.
        if (vertex && sem.base == "POSITION") {
            spvc_compiler_set_decoration(comp, r.id, SpvDecorationBuiltIn, SpvBuiltInPosition);
            spvc_compiler_unset_decoration(comp, r.id, SpvDecorationLocation);
        } else if (vertex && sem.base == "PSIZE") {
            spvc_compiler_set_decoration(comp, r.id, SpvDecorationBuiltIn, SpvBuiltInPointSize);
            spvc_compiler_unset_decoration(comp, r.id, SpvDecorationLocation);
        } else if (vertex) {
            const std::string name = "v_" + sem.Name();
            spvc_compiler_unset_decoration(comp, r.id, SpvDecorationLocation);
            t.varyings.emplace_back(sem.Name(), name);
            if (IsFloatVector(type)) {
                varyings.push_back(
                    {sem, name, "cg_out_" + sem.Name(), spvc_type_get_vector_size(type)});
                spvc_compiler_set_name(comp, r.id, varyings.back().privateName.c_str());
            } else {
                spvc_compiler_set_name(comp, r.id, name.c_str());
            }
        } else if (sem.base == "DEPTH") {
            spvc_compiler_set_decoration(comp, r.id, SpvDecorationBuiltIn, SpvBuiltInFragDepth);
            spvc_compiler_unset_decoration(comp, r.id, SpvDecorationLocation);
        } else {
            // Every other pixel output is taken as a colour by its index: COLOR1 becomes o_COLOR1
            // at location 1.
            const std::string name = "o_COLOR" + std::to_string(sem.index);
            spvc_compiler_set_name(comp, r.id, name.c_str());
            spvc_compiler_set_decoration(comp, r.id, SpvDecorationLocation,
                                         static_cast<unsigned>(sem.index));
        }
    }

    spvc_compiler_options options = nullptr;
    spvc_compiler_create_compiler_options(comp, &options);
    spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_FALSE);
    // The global block is then emitted as a uniform struct named vp or fp, of type
    // CgVertexUniforms or CgFragmentUniforms.
    spvc_compiler_options_set_bool(
        options, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS, SPVC_TRUE);
    // Sampler units go into the source (layout(binding)), which Mesa takes
    // through ARB_shading_language_420pack.
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION,
                                   SPVC_TRUE);
    spvc_compiler_install_compiler_options(comp, options);

    const char* glsl = nullptr;
    if (spvc_compiler_compile(comp, &glsl) != SPVC_SUCCESS) {
        t.listing += "error: " + cross.error;
        return false;
    }
    t.glsl = glsl;
    if (vertex) {
        // Copied before RewriteVaryings, because BuiltinAttributeVariant applies that rewrite
        // itself; if the variant cannot be built it is left empty and the translation still
        // succeeds.
        t.glslBuiltinAttributes = glsl;
        if (!BuiltinAttributeVariant(t.glslBuiltinAttributes, builtinAttributes, varyings))
            t.glslBuiltinAttributes.clear();
    }
    if (!RewriteVaryings(t.glsl, stage, varyings)) {
        t.listing += "error: unexpected GLSL layout around the varyings\n";
        return false;
    }

    // Names as emitted (SPIRV-Cross renames GLSL keywords).
    for (const PendingUniform& p : pendingUniforms) {
        // glslName is the path into the stage's struct, such as vp.<member>.
        t.uniforms[p.index].glslName =
            prefix + "." + spvc_compiler_get_member_name(comp, p.typeId, p.member);
    }
    for (size_t i = 0; i < samplerIds.size(); ++i)
        t.samplers[i].glslName = spvc_compiler_get_name(comp, samplerIds[i]);

    // A vertex shader for a pixel program used alone: each varying gets COLOR0 or COLOR1 from the
    // vertex colours, or TEXCOORD0 to 7 transformed by its texture matrix, and otherwise zero;
    // gl_Position comes from ftransform().
    if (!vertex) {
        std::string v = "#version 330 compatibility\n";
        for (const Varying& in : varyings)
            v += "out vec4 " + in.glslName + ";\n";
        v += "void main()\n{\n    gl_Position = ftransform();\n";
        for (const Varying& in : varyings) {
            std::string src = "vec4(0.0)";
            if (in.semantic.base == "COLOR" && in.semantic.index == 0)
                src = "gl_Color";
            else if (in.semantic.base == "COLOR" && in.semantic.index == 1)
                src = "gl_SecondaryColor";
            else if (in.semantic.base == "TEXCOORD" && in.semantic.index < 8)
                src = "(gl_TextureMatrix[" + std::to_string(in.semantic.index) +
                      "] * gl_MultiTexCoord" + std::to_string(in.semantic.index) + ")";
            v += "    " + in.glslName + " = " + src + ";\n";
        }
        v += "}\n";
        t.fixedFunctionVertexGlsl = v;
    }
    return true;
}

// GLSL written for this program (ISF effects) needs no translation: it is
// checked by glslang's GLSL front end, which reports errors as the Cg path
// does, and its global uniforms, samplers (on units in declaration order)
// and fragment inputs are read from the source.
std::string CgTypeOfGlsl(const std::string& type) {
    // An unknown type gives an empty string, and RunGlsl then does not report that uniform.
    static const std::map<std::string, std::string> kTypes = {
        {"float", "float"},   {"vec2", "float2"},   {"vec3", "float3"},
        {"vec4", "float4"},   {"int", "int"},       {"bool", "bool"},
        {"mat4", "float4x4"}, {"mat3", "float3x3"}, {"mat2", "float2x2"}};
    auto it = kTypes.find(type);
    return it == kTypes.end() ? std::string() : it->second;
}

// On a parse error t->ok stays false and only the listing is filled, with a generic line when
// glslang gave none.
std::unique_ptr<Translation> RunGlsl(const std::string& source, Stage stage) {
    auto t = std::make_unique<Translation>();
    InitGlslangOnce();
    const EShLanguage lang = stage == Stage::Vertex ? EShLangVertex : EShLangFragment;
    {
        glslang::TShader shader(lang);
        const char* strings[] = {source.c_str()};
        const int lengths[] = {static_cast<int>(source.size())};
        shader.setStringsWithLengths(strings, lengths, 1);
        // Checked as GLSL for OpenGL itself, not for SPIR-V.
        shader.setEnvInput(glslang::EShSourceGlsl, lang, glslang::EShClientNone, 0);
        // 330 and the compatibility profile are defaults only; with forcing off, the source's own
        // #version line takes precedence.
        const bool parsed = shader.parse(GetDefaultResources(), 330, ECompatibilityProfile, false,
                                         false, EShMsgDefault);
        t->listing = ReformatListing(shader.getInfoLog());
        if (!parsed) {
            if (t->listing.empty())
                t->listing = "error: compilation failed\n";
            return t;
        }
    }
    // Comments are blanked first, so declarations inside them are not reported.
    const std::vector<Token> tokens = Tokenize(StripComments(source));
    std::vector<std::pair<std::string, std::string>> inputs; // type, name
    int depth = 0, unit = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& w = tokens[i].text;
        // Braces and parentheses share one depth, so only top-level declarations count.
        if (w == "{" || w == "(") {
            ++depth;
            continue;
        }
        if (w == "}" || w == ")") {
            --depth;
            continue;
        }
        if (depth != 0 || i + 2 >= tokens.size())
            continue;
        const std::string& type = tokens[i + 1].text;
        const std::string& name = tokens[i + 2].text;
        // "uniform TYPE NAME" at top level. Sampler units are numbered 0, 1, 2... in declaration
        // order; other sampler types and unlisted types are ignored.
        if (w == "uniform" && IsIdentStart(name[0])) {
            if (type == "sampler1D" || type == "sampler2D" || type == "sampler3D" ||
                type == "samplerCube") {
                SamplerInfo s;
                s.name = s.glslName = name;
                s.type = type == "samplerCube" ? "samplerCUBE" : type;
                s.unit = unit++;
                t->samplers.push_back(s);
            } else if (!CgTypeOfGlsl(type).empty()) {
                UniformInfo u;
                u.name = u.glslName = name;
                u.type = CgTypeOfGlsl(type);
                // "uniform vec4 v[4]" gives arraySize 4; atoi gives 0 for a size that is not a
                // literal.
                if (i + 4 < tokens.size() && tokens[i + 3].text == "[")
                    u.arraySize = std::atoi(tokens[i + 4].text.c_str());
                t->uniforms.push_back(u);
            }
        } else if (stage == Stage::Fragment && (w == "in" || w == "varying") &&
                   (type == "float" || type.compare(0, 3, "vec") == 0) && IsIdentStart(name[0])) {
            inputs.emplace_back(type, name);
        }
    }
    t->glsl = source;
    if (stage == Stage::Vertex) {
        // GLSL vertex source serves unchanged for both vertex variants.
        t->glslBuiltinAttributes = source;
    } else {
        // The first input reads texture coordinate set 0, the next set 1 ...
        std::string v = "#version 330 compatibility\n";
        for (const auto& [type, name] : inputs)
            v += "out " + type + " " + name + ";\n";
        v += "void main()\n{\n    gl_Position = ftransform();\n";
        int set = 0;
        for (const auto& [type, name] : inputs) {
            // type[3] is the digit of vecN, so vec3 gives 3, selecting the swizzle that narrows
            // the vec4 coordinate.
            const unsigned size = type == "float" ? 1 : (unsigned)(type[3] - '0');
            // Inputs past the eighth get zero of their own type, such as vec2(0.0).
            std::string src = set < 8 ? "(gl_TextureMatrix[" + std::to_string(set) +
                                            "] * gl_MultiTexCoord" + std::to_string(set) + ")" +
                                            kSwizzle[size]
                                      : type + "(0.0)";
            v += "    " + name + " = " + src + ";\n";
            ++set;
        }
        v += "}\n";
        t->fixedFunctionVertexGlsl = v;
    }
    t->ok = true;
    return t;
}

std::unique_ptr<Translation> RunTranslation(const std::string& source, const std::string& entry,
                                            Stage stage) {
    auto t = std::make_unique<Translation>();
    // Blank source and a missing entry point fail before anything else, on both paths.
    if (source.find_first_not_of(" \t\r\n") == std::string::npos) {
        t->listing = "error: empty source\n";
        return t;
    }
    if (entry.empty()) {
        t->listing = "error: no entry point\n";
        return t;
    }
    // The first non-blank text decides: a source opening with #version is GLSL and goes to
    // RunGlsl, which never uses the entry name.
    if (source.compare(source.find_first_not_of(" \t\r\n"), 8, "#version") == 0)
        return RunGlsl(source, stage);
    // The scan runs on the source without the prelude and without comments, so names inside
    // comments are not refused.
    const SourceFacts facts = ScanSource(StripComments(source));
    if (!facts.unsupported.empty()) {
        t->listing = facts.unsupported + "\n";
        return t;
    }
    std::vector<unsigned> spirv;
    std::string log;
    const bool compiled = CompileToSpirv(Prelude(stage) + source, entry, stage, spirv, log);
    t->listing = ReformatListing(log);
    if (!compiled) {
        // An unsupported Cg name that the scan missed: say why, not just
        // "undeclared identifier".
        for (const auto& u : kUnsupported) {
            // glslang quotes the offending name, as in 'glstate', so the quoted form is searched
            // for.
            if (log.find(std::string("'") + u[0] + "'") != std::string::npos) {
                t->listing += std::string("error: ") + u[1] + "\n";
                break;
            }
        }
        if (t->listing.empty())
            t->listing = "error: translation failed\n";
        return t;
    }
    t->ok = GenerateGlsl(spirv, stage, facts, *t);
    // A failed generation returns a new Translation holding only the listing, dropping any partial
    // GLSL, uniforms or samplers.
    if (!t->ok) {
        // Nothing half-made goes out with a failure.
        auto failed = std::make_unique<Translation>();
        failed->listing = t->listing;
        return failed;
    }
    return t;
}

// ---------------------------------------------------------------------------
// Cache

struct Cache {
    struct Entry {
        std::shared_ptr<const Translation> translation;
        // A logical clock value from uses; the smallest marks the entry used longest ago.
        uint64_t lastUse = 0;
    };
    std::mutex mutex;
    std::map<std::string, Entry> entries;
    uint64_t uses = 0;
    // Counts fresh translations and cache hits, for GetCacheStats.
    int translations = 0;
    int hits = 0;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

} // namespace

std::shared_ptr<const Translation> Translate(const std::string& source, const std::string& entry,
                                             Stage stage) {
    // The key is 'v' or 'f', the entry, a NUL, then the source; the NUL keeps entry "ab" with
    // source "c" apart from entry "a" with source "bc".
    std::string key;
    key.reserve(source.size() + entry.size() + 2);
    key += stage == Stage::Vertex ? 'v' : 'f';
    key += entry;
    key += '\0';
    key += source;

    Cache& cache = TheCache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end()) {
            ++cache.hits;
            it->second.lastUse = ++cache.uses;
            // Callers share the same translation, which is const, so no copy is needed.
            return it->second.translation;
        }
    }
    // Translate outside the lock: a slow first translation on one thread must
    // not hold up a lookup on another.
    std::shared_ptr<const Translation> fresh = RunTranslation(source, entry, stage);
    // Failures are logged and cached like successes, so the same failing source is not translated
    // again.
    if (!fresh->ok)
        Trace::Dump("Cg translation failed:\n%s", fresh->listing.c_str());
    std::lock_guard<std::mutex> lock(cache.mutex);
    ++cache.translations;
    // emplace adds nothing when the key is already present, and the existing entry is used
    // instead.
    auto inserted = cache.entries.emplace(std::move(key), Cache::Entry{std::move(fresh), 0});
    // When another thread got there first, its translation is kept.
    inserted.first->second.lastUse = ++cache.uses;
    // result is held before eviction, so the caller receives it whichever entry is removed.
    std::shared_ptr<const Translation> result = inserted.first->second.translation;
    if ((int)cache.entries.size() > kCacheCapacity) {
        // The one used longest ago goes. A scan of a few hundred entries is
        // nothing beside the translation that just ran.
        auto oldest = cache.entries.begin();
        for (auto e = cache.entries.begin(); e != cache.entries.end(); ++e)
            if (e->second.lastUse < oldest->second.lastUse)
                oldest = e;
        cache.entries.erase(oldest);
    }
    return result;
}

// Conventional vertex attribute slots: POSITION 0, BLENDWEIGHT 1, NORMAL 2, COLOR0 and COLOR1 3
// and 4, FOG 5, PSIZE 6, BLENDINDICES 7, TEXCOORD0 to 7 at 8 to 15, ATTRn at n. TEXCOORD6 and
// TEXCOORD7 share 14 and 15 with TANGENT and BINORMAL, and any other semantic gives -1.
int AttributeLocation(const std::string& semantic) {
    const Semantic sem = ParseSemantic(semantic);
    if (sem.base == "POSITION" && sem.index == 0)
        return 0;
    if (sem.base == "BLENDWEIGHT" && sem.index == 0)
        return 1;
    if (sem.base == "NORMAL" && sem.index == 0)
        return 2;
    if (sem.base == "COLOR" && sem.index <= 1)
        return 3 + sem.index;
    if (sem.base == "FOG" && sem.index == 0)
        return 5;
    if (sem.base == "PSIZE" && sem.index == 0)
        return 6;
    if (sem.base == "BLENDINDICES" && sem.index == 0)
        return 7;
    if (sem.base == "TEXCOORD" && sem.index < 8)
        return 8 + sem.index;
    if (sem.base == "TANGENT" && sem.index == 0)
        return 14;
    if (sem.base == "BINORMAL" && sem.index == 0)
        return 15;
    if (sem.base == "ATTR" && sem.index < 16)
        return sem.index;
    return -1;
}

CacheStats GetCacheStats() {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Read under the lock, so the three numbers are consistent with one another.
    return {cache.translations, cache.hits, (int)cache.entries.size()};
}

} // namespace CG
} // namespace GPU
