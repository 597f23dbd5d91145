/*
 * Reads an effect description from XML into records: user variables, shapes, textures, samplers,
 * shaders and passes, plus one list type for each kind. Each record's static parse reads its
 * element's attributes, logs through Trace::UserLog and returns null at the first bad value;
 * otherwise it returns a new record that was built under a unique_ptr. Each list's parse walks the
 * matching child elements of its section, calls the record parse and appends the result. Shape and
 * texture lists start with built-in entries before the parsed ones. Shaders keep their source text
 * until Init compiles it for a renderer, and at run time update_value moves variables while
 * is_condition_true gates passes on them.
 */
#include "shaderfx/FXRecords.h"

#include <tinyxml.h>

#include <cmath>
#include <cstring>

#include "foundation/LittleTools.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "gpu/Shader.h"

namespace {

// Names a ui_variable may not take; FXVariable::parse refuses any of them as variable_name.
const char* const kReservedVariables[] = {
    "timer",         "render_count", "audio_level",    "bass_level",
    "layer_width",   "layer_height", "input_waveform", "input_spectrum",
    "WorldViewProj", "tempo",        "beat_phase",     "bar_phase",
};

// Texture names that neither render targets nor pictures may use.
const char* const kReservedTextures[] = {
    "input_waveform", "input_spectrum",     "input_visual",       "input_background",
    "output",         "reserved_rgb_2_hsv", "reserved_hsv_2_rgb",
};

// The texture names from kReservedTextures without the two audio inputs.
const char* const kPassReserved[] = {
    "input_visual", "input_background", "output", "reserved_rgb_2_hsv", "reserved_hsv_2_rgb",
};

// Exact, case-sensitive match against every entry; for example "Output" is not in kPassReserved.
template <size_t N> bool inList(const char* const (&list)[N], const char* name) {
    for (const char* r : list) {
        if (strcmp(r, name) == 0) {
            return true;
        }
    }
    return false;
}

// The index of word in words, or -1.
template <size_t N> int indexOf(const char* const (&words)[N], const char* word) {
    // The position is the code the callers cast to their enums, so list order defines those enum
    // values.
    for (size_t i = 0; i < N; ++i) {
        if (strcmp(words[i], word) == 0) {
            return (int)i;
        }
    }
    return -1;
}

// Numbers with sscanf's conventions; an infinite or NaN value counts as not
// converted, since nothing downstream can use it.
int scanFloats(const char* text, const char* format, float* a, float* b = nullptr,
               float* c = nullptr) {
    // Values are scanned into locals first, so the callers' outputs are only written once every
    // converted value is known to be finite.
    float v[3] = {0, 0, 0};
    int n = sscanf(text, format, &v[0], &v[1], &v[2]);
    // sscanf returns EOF (negative) on empty input; that counts as zero conversions.
    if (n < 0) {
        n = 0;
    }
    // For example, "1.5,abc" with "%f,%f" converts one value and returns 1, while "inf,2" returns
    // 0 and writes nothing.
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) {
            return 0;
        }
    }
    float* out[3] = {a, b, c};
    // Unconverted trailing outputs keep whatever the caller put there, which is how partial lists
    // such as a one-number size keep defaults.
    for (int i = 0; i < n && i < 3; ++i) {
        if (out[i]) {
            *out[i] = v[i];
        }
    }
    return n;
}

// All the text (and CDATA) directly inside an element; null when it has none.
bool elementText(TiXmlElement* element, std::string& text) {
    // Only text nodes that are direct children count, so text inside nested elements is left out
    // and separate pieces are joined in order.
    bool found = false;
    for (TiXmlNode* n = element->FirstChild(); n; n = n->NextSibling()) {
        if (TiXmlText* t = n->ToText()) {
            text += t->Value();
            found = true;
        }
    }
    return found;
}

} // namespace

// Used by the render target and picture parsers to refuse these names.
bool FXIsReservedTextureName(const char* name) {
    return inList(kReservedTextures, name);
}

bool FXIsPassReservedName(const char* name) {
    return inList(kPassReserved, name);
}

// Only the exact lowercase words are accepted, and value is left unchanged when the text is
// neither.
bool FXParseBool(const char* text, bool& value) {
    if (strcmp(text, "true") == 0) {
        value = true;
        return true;
    }
    if (strcmp(text, "false") == 0) {
        value = false;
        return true;
    }
    return false;
}

// ---- FXVariable

FXVariable::FXVariable(const char* displayName, const char* variableName,
                       Shader_Fx_Variable_Type type, float defaultValue)
    : type_(type), default_(defaultValue) {
    FXCopyName(displayName_, displayName);
    FXCopyName(variableName_, variableName);
    // An incremental variable accumulates from zero, so its default is only kept in default_ and
    // not used as the start value.
    value_ = type == kFXVariableNormal ? defaultValue : 0.0f;
}

// Requires display_name and variable_name; every other attribute is optional, but any that is
// present and malformed rejects the whole variable.
FXVariable* FXVariable::parse(TiXmlElement* element) {
    const char* display = element->Attribute("display_name");
    if (!display) {
        Trace::UserLog("Variable display name is not defined (\"display_name\").");
        return nullptr;
    }
    const char* name = element->Attribute("variable_name");
    if (!name) {
        Trace::UserLog("Variable display name is not defined (\"variable_name\").");
        return nullptr;
    }
    // Built-in variable names are refused so that a user variable cannot shadow them in pass
    // conditions.
    if (inList(kReservedVariables, name)) {
        Trace::UserLog("Variable name: %s is reserved", name);
        return nullptr;
    }
    // Without a type attribute the variable is normal.
    Shader_Fx_Variable_Type type = kFXVariableNormal;
    if (const char* t = element->Attribute("type")) {
        if (strcmp(t, "normal") == 0) {
            type = kFXVariableNormal;
        } else if (strcmp(t, "incremental") == 0) {
            type = kFXVariableIncremental;
        } else {
            Trace::UserLog("Unknown variable_type: %s", t);
            return nullptr;
        }
    }
    float def = 0.0f;
    if (const char* d = element->Attribute("default")) {
        if (scanFloats(d, "%f", &def) != 1) {
            Trace::UserLog("Variable \"%s\" default value is incorrect: \"%s\"", name, d);
            return nullptr;
        }
    }
    // The variable is built before the optional attributes are parsed because parseRange and
    // parseEnumeration write into it; the unique_ptr deletes it on any later failure.
    std::unique_ptr<FXVariable> v(new FXVariable(display, name, type, def));
    if (const char* r = element->Attribute("range")) {
        if (!v->parseRange(r)) {
            return nullptr;
        }
    }
    if (const char* u = element->Attribute("unit")) {
        FXCopyName(v->unit_, u);
    }
    if (const char* i = element->Attribute("increment_min")) {
        if (scanFloats(i, "%f", &v->incrementMin_) != 1) {
            Trace::UserLog("Variable parameter \"increment_min\" is incorrect: \"%s\"", i);
            return nullptr;
        }
    }
    if (const char* i = element->Attribute("increment_max")) {
        if (scanFloats(i, "%f", &v->incrementMax_) != 1) {
            Trace::UserLog("Variable parameter \"increment_max\" is incorrect: \"%s\"", i);
            return nullptr;
        }
    }
    if (const char* e = element->Attribute("enumeration")) {
        if (!v->parseEnumeration(e)) {
            return nullptr;
        }
    }
    // The caller takes ownership of the returned variable.
    return v.release();
}

bool FXVariable::parseRange(const char* text) {
    float lo = 0, hi = 0;
    // Both numbers are required, for example "0,10"; a single number is rejected.
    if (scanFloats(text, "%f,%f", &lo, &hi) != 2) {
        Trace::UserLog("Variable parameter \"range\" is incorrect: \"%s\"", text);
        return false;
    }
    // Equal bounds are refused, but min greater than max is accepted, and update_value then maps
    // the control position backwards.
    if (lo == hi) {
        Trace::UserLog("Variable parameter \"range\" is incorrect, min is equal to max: \"%s\"",
                       text);
        return false;
    }
    rangeMin_ = lo;
    rangeMax_ = hi;
    return true;
}

bool FXVariable::parseEnumeration(const char* text) {
    // Text such as "low=0,high=1;mid=0.5" becomes alternating name and number tokens, and each
    // loop step consumes one pair.
    StringTokenizer tokens(text, 3, "=,;");
    for (Token* t = tokens.GetFirst(); t; t = t->GetNext()->GetNext()) {
        Token* value = t->GetNext();
        // The first malformed pair discards every entry read so far, so the enumeration is either
        // whole or empty.
        if (!t->IsText() || !value || !value->IsNumber()) {
            Trace::UserLog("Variable enumeration syntax error: \"%s\"", text);
            enumeration_.clear();
            return false;
        }
        // Pairs past kMaxEnumeration are still syntax-checked but dropped without a message.
        if (enumeration_.size() < kMaxEnumeration) {
            FXEnumerationEntry entry;
            FXCopyName(entry.name, t->GetText());
            entry.value = value->GetNumber();
            enumeration_.push_back(entry);
        }
    }
    return true;
}

// p is the control position, expected in 0..1, and t is the current time.
void FXVariable::update_value(float p, float t) {
    if (type_ == kFXVariableNormal) {
        // For example, range 0..10 with p = 0.25 gives 2.5.
        value_ = rangeMin_ + p * (rangeMax_ - rangeMin_);
        return;
    }
    // While lastUpdate_ is zero the first call only records the time. Later calls add a rate
    // blended from incrementMin_ to incrementMax_ by p, times the elapsed time: with min 1, max 3,
    // p 0.5 and 0.5 elapsed, the value rises by 1.
    if (lastUpdate_ != 0.0) {
        value_ += ((1.0f - p) * incrementMin_ + p * incrementMax_) * (float)(t - lastUpdate_);
    }
    lastUpdate_ = t;
}

// Uses an exact float comparison and returns the first matching entry, or -1 when no entry matches
// v.
int FXVariable::get_enumeration_index_of_value(float v) const {
    for (size_t i = 0; i < enumeration_.size(); ++i) {
        if (enumeration_[i].value == v) {
            return (int)i;
        }
    }
    return -1;
}

// ---- FXShape

FXShape::FXShape(const char* name, FXShapeType type) : type_(type) {
    FXCopyName(name_, name);
}

FXShape* FXShape::parse(TiXmlElement* element) {
    // Positions in this table are the FXShapeType codes.
    static const char* const kTypes[] = {"none", "plane", "cube", "sphere", "cylinder", "torus"};
    const char* name = element->Attribute("name");
    if (!name) {
        Trace::UserLog("Shape name not defined.");
        return nullptr;
    }
    const char* type = element->Attribute("type");
    if (!type) {
        Trace::UserLog("Shape type not defined.");
        return nullptr;
    }
    // Index 0 ("none") and unknown words (-1) both fall under code < 1.
    int code = indexOf(kTypes, type);
    // "none" is the built-in quad, not a type a file declares.
    if (code < 1) {
        Trace::UserLog("Unknown shape type: \"%s\"", type);
        return nullptr;
    }
    std::unique_ptr<FXShape> s(new FXShape(name, (FXShapeType)code));
    if (const char* size = element->Attribute("size")) {
        // One to three numbers are accepted; for example "2" sets only the x size and leaves y and
        // z at their defaults.
        if (scanFloats(size, "%f,%f,%f", &s->size_[0], &s->size_[1], &s->size_[2]) < 1) {
            Trace::UserLog("Shape size syntax error: \"%s\"", size);
            return nullptr;
        }
    }
    if (const char* res = element->Attribute("resolution")) {
        // Seeded with the current resolution, so components missing from a short list keep their
        // defaults, and all three components are range-checked below.
        int r[3] = {s->resolution_[0], s->resolution_[1], s->resolution_[2]};
        int n = sscanf(res, "%d,%d,%d", &r[0], &r[1], &r[2]);
        if (n < 1) {
            Trace::UserLog("Shape resolution_str syntax error: \"%s\"", res);
            return nullptr;
        }
        for (int i = 0; i < 3; ++i) {
            if (r[i] < 1 || r[i] > kMaxResolution) {
                Trace::UserLog("Shape resolution out of range (1 to %d): \"%s\"", kMaxResolution,
                               res);
                return nullptr;
            }
            s->resolution_[i] = r[i];
        }
    }
    return s.release();
}

// ---- FXTexture

FXTexture::FXTexture(const char* name, Shader_Fx_Texture_Type kind) : kind_(kind) {
    FXCopyName(name_, name);
}

// Copies the shared description fields and name; subclass fields are copied by the subclass copy
// constructors.
FXTexture::FXTexture(const FXTexture& other)
    : kind_(other.kind_), dimension_(other.dimension_), relative_(other.relative_),
      colorFormat_(other.colorFormat_) {
    FXCopyName(name_, other.name_);
    memcpy(size_, other.size_, sizeof size_);
}

FXTexture_RenderTarget::FXTexture_RenderTarget(const char* name)
    : FXTexture(name, kFXTextureRenderTarget) {
    // Without a size: the output's size.
    relative_ = true;
    // A relative size of 1 by 1 means the output's full size.
    size_[0] = size_[1] = 1.0f;
}

FXTexture_RenderTarget::FXTexture_RenderTarget(const FXTexture_RenderTarget& other)
    : FXTexture(other), double_(other.double_), private_(other.private_) {}

FXTexture_RenderTarget::~FXTexture_RenderTarget() {
    // Whatever release frees is let go when the target is destroyed.
    release();
}

FXTexture_RenderTarget* FXTexture_RenderTarget::parse(TiXmlElement* element) {
    const char* name = element->Attribute("name");
    if (!name) {
        Trace::UserLog("Render Target name not defined.");
        return nullptr;
    }
    if (FXIsReservedTextureName(name)) {
        Trace::UserLog("Render Target name is reserved: \"%s\"", name);
        return nullptr;
    }
    std::unique_ptr<FXTexture_RenderTarget> t(new FXTexture_RenderTarget(name));
    // Tracks whether the target ends up exactly the output's size; only such targets may stay
    // non-private.
    bool outputSize = true;
    if (const char* size = element->Attribute("size")) {
        int w = 0, h = 0;
        // The percent form requires a '%' in the text; for example "50%,25%" gives relative 0.5 by
        // 0.25, and "100%,100%" still counts as the output size.
        if (sscanf(size, "%d%%,%d%%", &w, &h) == 2 && strchr(size, '%')) {
            if (w < 0 || h < 0) {
                Trace::UserLog("Render Target size is out of range: \"%s\"", size);
                return nullptr;
            }
            t->relative_ = true;
            t->size_[0] = w / 100.0f;
            t->size_[1] = h / 100.0f;
            outputSize = w == 100 && h == 100;
        } else if (sscanf(size, "%d,%d", &w, &h) == 2) {
            if (w < 0 || h < 0 || w > kMaxPixelSize || h > kMaxPixelSize) {
                Trace::UserLog("Render Target size is out of range: \"%s\"", size);
                return nullptr;
            }
            t->relative_ = false;
            t->size_[0] = (float)w;
            t->size_[1] = (float)h;
            outputSize = w == 0 && h == 0;
        } else {
            Trace::UserLog("Render Target size syntax error: \"%s\"", size);
            return nullptr;
        }
    }
    if (const char* d = element->Attribute("double_buffered")) {
        if (!FXParseBool(d, t->double_)) {
            Trace::UserLog("Render Target double buffered parameter syntax error: \"%s\" (should "
                           "be \"true\" or \"false\")",
                           d);
            return nullptr;
        }
    }
    if (const char* p = element->Attribute("private")) {
        if (!FXParseBool(p, t->private_)) {
            Trace::UserLog("Render Target private parameter syntax error: \"%s\" (should be "
                           "\"true\" or \"false\")",
                           p);
            return nullptr;
        }
    }
    // Borrowed pool images have the output's size and hold nothing from
    // one frame to the next.
    if (!outputSize || t->double_) {
        t->private_ = true;
    }
    return t.release();
}

FXTexture_FromFile::FXTexture_FromFile(const char* name) : FXTexture(name, kFXTexturePicture) {
    // Pictures start with a different colorFormat_ from the base default.
    colorFormat_ = 2;
}

FXTexture_FromFile::FXTexture_FromFile(const FXTexture_FromFile& other) : FXTexture(other) {
    FXCopyName(path_, other.path_);
}

FXTexture_FromFile* FXTexture_FromFile::parse(TiXmlElement* element, const char* folder) {
    const char* name = element->Attribute("name");
    if (!name) {
        Trace::UserLog("Picture name not define");
        return nullptr;
    }
    if (FXIsReservedTextureName(name)) {
        Trace::UserLog("Picture name \"%s\" is reserved", name);
        return nullptr;
    }
    const char* file = element->Attribute("file");
    if (!file) {
        Trace::UserLog("Picture file not defined");
        return nullptr;
    }
    int dimension = 2;
    if (const char* type = element->Attribute("type")) {
        // The index plus one is the dimension: "1D" gives 1, "3D" gives 3.
        static const char* const kTypes[] = {"1D", "2D", "3D"};
        int i = indexOf(kTypes, type);
        if (i < 0) {
            Trace::UserLog("Unknown picture dimension: \"%s\"", type);
            return nullptr;
        }
        dimension = i + 1;
    }
    const char* size = element->Attribute("size");
    if (!size) {
        Trace::UserLog("Picture size not defined");
        return nullptr;
    }
    int s[3] = {0, 0, 0};
    // The number count must equal the dimension, so a "2D" picture needs exactly two sizes such as
    // "256,256"; unused size_ components stay 0.
    int n = sscanf(size, "%d,%d,%d", &s[0], &s[1], &s[2]);
    if (n != dimension) {
        Trace::UserLog("Picture size syntax error: \"%s\"", size);
        return nullptr;
    }
    for (int i = 0; i < n; ++i) {
        if (s[i] < 1 || s[i] > kMaxSize) {
            Trace::UserLog("Picture size is out of range: \"%s\"", size);
            return nullptr;
        }
    }
    std::unique_ptr<FXTexture_FromFile> t(new FXTexture_FromFile(name));
    t->dimension_ = dimension;
    for (int i = 0; i < 3; ++i) {
        t->size_[i] = (float)s[i];
    }
    // The folder is prefixed exactly as given, so it must already end with a path separator.
    std::string full = std::string(folder ? folder : "") + file;
    FXCopyName(t->path_, full.c_str());
    // A path that does not fit in path_ is refused before the existence check, so a truncated path
    // is never looked up.
    if (full.size() >= sizeof t->path_ || !Path(t->path_, true).Exists()) {
        Trace::UserLog("Picture \"%s\" could not be opened", full.c_str());
        return nullptr;
    }
    return t.release();
}

// ---- FXSampler

FXSampler::FXSampler(const char* name, const char* textureName) {
    FXCopyName(name_, name);
    FXCopyName(texture_, textureName);
}

// Only name and texture are required; type, address and filter attributes override the sampler's
// defaults one by one.
FXSampler* FXSampler::parse(TiXmlElement* element) {
    const char* name = element->Attribute("name");
    if (!name) {
        Trace::UserLog("Sampler name not defined");
        return nullptr;
    }
    const char* texture = element->Attribute("texture");
    if (!texture) {
        Trace::UserLog("Sampler parameter texture name not defined");
        return nullptr;
    }
    std::unique_ptr<FXSampler> s(new FXSampler(name, texture));
    if (const char* type = element->Attribute("type")) {
        // The index is cast straight to Shader_Fx_Sampler_Type.
        static const char* const kTypes[] = {"1D", "2D", "3D", "cube"};
        int i = indexOf(kTypes, type);
        if (i < 0) {
            Trace::UserLog("Unknown sampler type: \"%s\"", type);
            return nullptr;
        }
        s->type_ = (Shader_Fx_Sampler_Type)i;
    }
    static const char* const kAddress[] = {"REPEAT", "CLAMP_TO_EDGE"};
    static const char* const kAddressNames[] = {"AddressU", "AddressV", "AddressW"};
    // AddressU, AddressV and AddressW set the s, t and r wrapping in that order.
    GPU::SamplerWrappingParameter* wrap[3] = {&s->wrapping_.s, &s->wrapping_.t, &s->wrapping_.r};
    for (int k = 0; k < 3; ++k) {
        if (const char* a = element->Attribute(kAddressNames[k])) {
            int i = indexOf(kAddress, a);
            if (i < 0) {
                Trace::UserLog("Sampler parameter \"%s\" unknown: \"%s\"", kAddressNames[k], a);
                return nullptr;
            }
            *wrap[k] = (GPU::SamplerWrappingParameter)i;
        }
    }
    static const char* const kFilter[] = {"point", "linear"};
    static const char* const kFilterNames[] = {"MinFilter", "MagFilter"};
    // MinFilter and MagFilter map by position; "point" becomes 0 and "linear" 1.
    GPU::SamplerFilteringParameter* filter[2] = {&s->filtering_.minification,
                                                 &s->filtering_.magnification};
    for (int k = 0; k < 2; ++k) {
        if (const char* f = element->Attribute(kFilterNames[k])) {
            int i = indexOf(kFilter, f);
            if (i < 0) {
                Trace::UserLog("Sampler parameter \"%s\" unknown: \"%s\"", kFilterNames[k], f);
                return nullptr;
            }
            *filter[k] = (GPU::SamplerFilteringParameter)i;
        }
    }
    return s.release();
}

// ---- FXShader

FXShader::FXShader(const char* name, const char* profile, const std::string& source,
                   FXShaderKind kind)
    : source_(source), kind_(kind) {
    FXCopyName(name_, name);
    FXCopyName(profile_, profile);
}

FXShader::FXShader(const FXShader& other)
    : source_(other.source_), kind_(other.kind_), compiled_(other.compiled_), owner_(false) {
    FXCopyName(name_, other.name_);
    FXCopyName(profile_, other.profile_);
}

FXShader::~FXShader() {
    Close();
}

// Built once, on first call, and shared by every later call.
const std::string& FXShader::CgPrelude() {
    static const std::string prelude = [] {
        // Eight blocks of macros, one line (or two) per texture unit.
        static const char* const kBlocks[8][2] = {
            {"#define TEX_0_1D(texel) tex1D(texture_0,texel) ", nullptr},
            {"#define TEX_0_2D_NPOT(texel) texRECT(texture_0,(texel)) ",
             "#define TEX_0_2D_POT(texel) tex2D(texture_0,texel) "},
            {"#define TEX_0_3D(texel) tex3D(texture_0,texel) ", nullptr},
            {"#define SAMPLER_0_1D uniform sampler1D texture_0 ", nullptr},
            {"#define SAMPLER_0_2D_NPOT uniform float2 MAX_TEX_COORDS_0, uniform samplerRECT "
             "texture_0 ",
             "#define SAMPLER_0_2D_POT uniform float2 MAX_TEX_COORDS_0, uniform sampler2D "
             "texture_0 "},
            {"#define SAMPLER_0_3D uniform sampler3D texture_0 ", nullptr},
            {"#define TEXEL_SCALE_UP_0(x) x*MAX_TEX_COORDS_0 ", nullptr},
            {"#define TEXEL_SCALE_DOWN_0(x) x/MAX_TEX_COORDS_0 ", nullptr},
        };
        std::string text;
        // Each block is written out once per texture unit 0 to 7, after a "// " separator line.
        // Every '0' character in a line is replaced by the unit digit, so unit 3 turns
        // TEX_0_1D(texel) tex1D(texture_0,texel) into TEX_3_1D and texture_3.
        for (const auto& block : kBlocks) {
            text += "// \n";
            for (char unit = '0'; unit <= '7'; ++unit) {
                for (const char* line : block) {
                    if (!line) {
                        continue;
                    }
                    std::string l(line);
                    for (char& c : l) {
                        if (c == '0') {
                            c = unit;
                        }
                    }
                    text += l + "\n";
                }
            }
        }
        return text;
    }();
    return prelude;
}

FXShader* FXShader::parse(TiXmlElement* element, FXShaderKind kind) {
    const char* name = element->Attribute("name");
    if (!name) {
        Trace::UserLog("Shader name not defined");
        return nullptr;
    }
    // Indexed by the shader type the factory reports; a value outside 1..3 falls back to CG_code.
    static const char* const kCodeElements[] = {"", "CG_code", "HLSL_code", "GLSL_code"};
    int language = GPU::ShaderFactory::GetShaderType();
    const char* codeName = language >= 1 && language <= 3 ? kCodeElements[language] : "CG_code";
    TiXmlElement* code = element->FirstChildElement(codeName);
    if (!code) {
        Trace::UserLog("Shader code not defined for shader \"%s\"", name);
        return nullptr;
    }
    const char* profile = code->Attribute("profile");
    if (!profile) {
        Trace::UserLog("Shader profile not defined for shader \"%s\"", name);
        return nullptr;
    }
    std::string text;
    if (!elementText(code, text)) {
        Trace::UserLog("Could not read the shader code for shader \"%s\"", name);
        return nullptr;
    }
    // GLSL of our own making (an ISF effect's) begins with its version and
    // takes no Cg macros.
    const size_t first = text.find_first_not_of(" \t\r\n");
    const bool glsl = first != std::string::npos && text.compare(first, 8, "#version") == 0;
    // Only shader type 1, the one reading CG_code, gets the prelude prepended.
    std::string source = language == 1 && !glsl ? CgPrelude() + text : text;
    // The compiler's input is bounded; a cut program would fail in
    // confusing places, so a longer one is refused whole.
    if (source.size() > kMaxSource) {
        Trace::UserLog("Shader code too long for shader \"%s\" (%zu characters, at most %d)", name,
                       source.size(), (int)kMaxSource);
        return nullptr;
    }
    return new FXShader(name, profile, source, kind);
}

// Repeated calls after a successful compile return at once; on failure nothing is kept, so a later
// call tries again.
bool FXShader::Init(GPU::Renderer& renderer) {
    if (compiled_) {
        return true;
    }
    std::string source = source_;
    GPU::Shader* shader = nullptr;
    if (kind_ == kFXPixelShader) {
        shader = GPU::ShaderFactory::CreatePixelShader(renderer, source, profile_);
    } else {
        shader = GPU::ShaderFactory::CreateVertexShader(renderer, source, profile_);
    }
    // The compiler's message is logged before the failed shader is deleted.
    if (!shader || shader->IsInvalid()) {
        Trace::UserLog("Error compiling shader: %s, Compilation message:", name_);
        if (shader) {
            Trace::UserLog("  %s", shader->GetCompilationResultString().c_str());
            delete shader;
        }
        return false;
    }
    compiled_ = shader;
    // Only a record that compiled the shader itself deletes it in Close.
    owner_ = true;
    return true;
}

void FXShader::Close() {
    // compiled_ is cleared either way, so Close can be called more than once.
    if (owner_) {
        delete compiled_;
    }
    compiled_ = nullptr;
}

// ---- FXPassCondition

FXPassCondition* FXPassCondition::parse(const char* text) {
    std::vector<std::string> tokens;
    {
        std::string t;
        // Splits on spaces, tabs and line breaks, so "beat_phase >= 0.5" yields three tokens; the
        // terminating zero flushes the last token.
        for (const char* p = text;; ++p) {
            if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == 0) {
                if (!t.empty()) {
                    tokens.push_back(t);
                }
                t.clear();
                if (!*p) {
                    break;
                }
            } else {
                t += *p;
            }
        }
    }
    auto isNumber = [](const std::string& s) { return Token(s.c_str()).IsNumber(); };
    if (tokens.empty() || isNumber(tokens[0])) {
        Trace::UserLog("Error in pass condition \"%s\", first argument must be a variable", text);
        return nullptr;
    }
    if (tokens.size() < 2) {
        Trace::UserLog("Error in pass condition \"%s\", no operator", text);
        return nullptr;
    }
    // Positions are the ConditionType codes; ">=and<" takes two numbers, as in "bar_phase >=and<
    // 0.25 0.75".
    static const char* const kOperators[] = {"==", ">", ">=", "<", "<=", "!=", ">=and<"};
    int op = indexOf(kOperators, tokens[1].c_str());
    if (op < 0) {
        Trace::UserLog("Error in pass condition \"%s\", unknwon operator", text);
        return nullptr;
    }
    // Range conditions need variable, operator and two numbers; the others need one number. Extra
    // tokens after these are ignored.
    size_t needed = op == kConditionRange ? 4 : 3;
    for (size_t i = 2; i < needed; ++i) {
        if (tokens.size() <= i || !isNumber(tokens[i])) {
            Trace::UserLog("Error in pass condition \"%s\", second argument must be an integer "
                           "or float",
                           text);
            return nullptr;
        }
    }
    std::unique_ptr<FXPassCondition> c(new FXPassCondition);
    c->op_ = (ConditionType)op;
    FXCopyName(c->variable_, tokens[0].c_str());
    c->first_ = Token(tokens[2].c_str()).GetNumber();
    if (needed == 4) {
        c->second_ = Token(tokens[3].c_str()).GetNumber();
    }
    return c.release();
}

// A pass without a condition always runs. The user list is searched before the built-ins, so a
// user name hides a built-in one, and an unknown variable makes the condition false.
bool FXPassCondition::is_condition_true(const FXPassCondition* c, const FXVariableList* user,
                                        const FXVariableList* builtins) {
    if (!c) {
        return true;
    }
    const FXVariable* v = user ? user->Find(c->variable_) : nullptr;
    if (!v && builtins) {
        v = builtins->Find(c->variable_);
    }
    if (!v) {
        return false;
    }
    float x = v->GetValue();
    switch (c->op_) {
    case kConditionEqual:
        return x == c->first_;
    case kConditionGreater:
        return x > c->first_;
    case kConditionGreaterEqual:
        return x >= c->first_;
    case kConditionLess:
        return x < c->first_;
    case kConditionLessEqual:
        return x <= c->first_;
    case kConditionNotEqual:
        return x != c->first_;
    case kConditionRange:
        // The range is half-open: with 0.25 and 0.75, the value 0.75 fails.
        return x >= c->first_ && x < c->second_;
    }
    return false;
}

// ---- FXPass

FXPass::FXPass() {
    // A pass that names nothing draws the built-in shape from input_visual into output with no
    // custom shaders.
    FXCopyName(vertexShader_, "none");
    FXCopyName(pixelShader_, "none");
    FXCopyName(sampler_[0], "input_visual");
    for (int i = 1; i < kMaxUnits; ++i) {
        sampler_[i][0] = 0;
    }
    FXCopyName(renderTarget_, "output");
    FXCopyName(shape_, "none");
}

// The condition is deep-copied so each pass owns its own.
FXPass::FXPass(const FXPass& other)
    : unitCount_(other.unitCount_), zEnable_(other.zEnable_), cullMode_(other.cullMode_),
      fillMode_(other.fillMode_), alphaBlend_(other.alphaBlend_), blendOp_(other.blendOp_),
      srcBlend_(other.srcBlend_), dstBlend_(other.dstBlend_), resetZ_(other.resetZ_),
      resetColor_(other.resetColor_), fov_(other.fov_), aspect_(other.aspect_), zMin_(other.zMin_),
      zMax_(other.zMax_),
      condition_(other.condition_ ? new FXPassCondition(*other.condition_) : nullptr),
      error_(other.error_) {
    FXCopyName(vertexShader_, other.vertexShader_);
    FXCopyName(pixelShader_, other.pixelShader_);
    for (int i = 0; i < kMaxUnits; ++i) {
        FXCopyName(sampler_[i], other.sampler_[i]);
    }
    FXCopyName(renderTarget_, other.renderTarget_);
    FXCopyName(shape_, other.shape_);
    memcpy(viewPoint_, other.viewPoint_, sizeof viewPoint_);
}

FXPass* FXPass::parse(TiXmlElement* element) {
    std::unique_ptr<FXPass> p(new FXPass);
    if (const char* v = element->Attribute("vertex_shader")) {
        FXCopyName(p->vertexShader_, v);
    }
    if (const char* v = element->Attribute("pixel_shader")) {
        FXCopyName(p->pixelShader_, v);
    }
    // Unit 0 always has a sampler (input_visual by default), so it is handled apart from the
    // numbered loop.
    if (const char* v = element->Attribute("texture_sampler_0")) {
        FXCopyName(p->sampler_[0], v);
    }
    for (int k = 1; k < kMaxUnits; ++k) {
        char attribute[32];
        snprintf(attribute, sizeof attribute, "texture_sampler_%d", k);
        const char* v = element->Attribute(attribute);
        if (!v) {
            continue;
        }
        // Samplers must be consecutive from unit 1 upward: texture_sampler_3 without
        // texture_sampler_2 leaves unitCount_ below 3 and is refused. Unit 1 needs no check
        // because unit 0 is always set.
        if (k >= 2 && p->unitCount_ < k) {
            Trace::UserLog("Pass defines \"texture_sampler_%d\" but not \"texture_sampler_%d\"", k,
                           k - 1);
            return nullptr;
        }
        FXCopyName(p->sampler_[k], v);
        // After texture_sampler_2, for example, unitCount_ is 3.
        p->unitCount_ = k + 1;
    }
    if (const char* v = element->Attribute("render_target")) {
        FXCopyName(p->renderTarget_, v);
    }
    if (const char* v = element->Attribute("shape")) {
        FXCopyName(p->shape_, v);
    }
    if (const char* v = element->Attribute("ZEnable")) {
        if (!FXParseBool(v, p->zEnable_)) {
            Trace::UserLog("Pass parameter \"ZEnable\" syntax error: %s", v);
            return nullptr;
        }
    }
    if (const char* v = element->Attribute("cullmode")) {
        static const char* const kCull[] = {"front", "back", "none"};
        // The index is stored as the mode: front 0, back 1, none 2; fill modes map the same way
        // below.
        p->cullMode_ = indexOf(kCull, v);
        if (p->cullMode_ < 0) {
            Trace::UserLog("Unknown pass \"cullmode\": %s", v);
            return nullptr;
        }
    }
    if (const char* v = element->Attribute("fillmode")) {
        static const char* const kFill[] = {"solid", "line", "point"};
        p->fillMode_ = indexOf(kFill, v);
        if (p->fillMode_ < 0) {
            Trace::UserLog("Unknown pass \"fillmode\": %s", v);
            return nullptr;
        }
    }
    if (const char* v = element->Attribute("alpha_blend_enable")) {
        if (!FXParseBool(v, p->alphaBlend_)) {
            Trace::UserLog("Pass parameter \"alpha_blend_enable\" syntax error: %s", v);
            return nullptr;
        }
    }
    // Words outside the lists keep -1, which the renderer refuses.
    if (const char* v = element->Attribute("blending_op")) {
        static const char* const kOps[] = {"add", "subtract", "reverse_subtract", "min", "max"};
        p->blendOp_ = indexOf(kOps, v);
    }
    if (const char* v = element->Attribute("src_blend")) {
        static const char* const kSrc[] = {"zero",          "one",          "dst_color",
                                           "inv_dst_color", "src_alpha",    "inv_src_alpha",
                                           "dst_alpha",     "inv_dst_alpha"};
        p->srcBlend_ = indexOf(kSrc, v);
    }
    if (const char* v = element->Attribute("dst_blend")) {
        static const char* const kDst[] = {"zero",          "one",          "src_color",
                                           "inv_src_color", "src_alpha",    "inv_src_alpha",
                                           "dst_alpha",     "inv_dst_alpha"};
        p->dstBlend_ = indexOf(kDst, v);
    }
    // An empty text keeps the default; text that converts nothing is an
    // error.
    struct Number {
        const char* attribute;
        const char* message;
        float* value;
    };
    const Number numbers[] = {
        {"fov", "Pass FOV syntaxt error: \"%s\"", &p->fov_},
        {"aspect_ratio", "Pass aspect ratio syntaxt error: \"%s\"", &p->aspect_},
        {"zmin", "Pass zmin syntaxt error: \"%s\"", &p->zMin_},
        {"zmax", "Pass zmax syntaxt error: \"%s\"", &p->zMax_},
    };
    for (const Number& n : numbers) {
        const char* v = element->Attribute(n.attribute);
        // A string with no number, such as "wide", fails here, and one infinite or NaN value also
        // fails.
        if (v && *v && scanFloats(v, "%f", n.value) != 1) {
            Trace::UserLog(n.message, v);
            return nullptr;
        }
    }
    if (const char* v = element->Attribute("view_point")) {
        // One to three numbers are accepted; missing components keep their defaults.
        if (*v && scanFloats(v, "%f,%f,%f", &p->viewPoint_[0], &p->viewPoint_[1],
                             &p->viewPoint_[2]) < 1) {
            Trace::UserLog("Pass view point syntaxt error: \"%s\"", v);
            return nullptr;
        }
    }
    if (const char* v = element->Attribute("condition")) {
        // The condition parser logs its own detail before this general message.
        p->condition_.reset(FXPassCondition::parse(v));
        if (!p->condition_) {
            Trace::UserLog("Pass parameter \"condition\" syntax error: %s", v);
            return nullptr;
        }
    }
    if (const char* v = element->Attribute("ResetZBuffer")) {
        if (!FXParseBool(v, p->resetZ_)) {
            Trace::UserLog("Pass parameter \"ResetZBuffer\" syntax error: %s", v);
            return nullptr;
        }
    }
    if (const char* v = element->Attribute("ResetColorBuffer")) {
        if (!FXParseBool(v, p->resetColor_)) {
            Trace::UserLog("Pass parameter \"ResetColorBuffer\" syntax error: %s", v);
            return nullptr;
        }
    }
    return p.release();
}

// ---- lists

FXVariableList* FXVariableList::parse(TiXmlElement* section) {
    std::unique_ptr<FXVariableList> list(new FXVariableList);
    // Elements beyond the list's capacity are skipped without a message.
    for (TiXmlElement* e = section->FirstChildElement("ui_variable"); e && !list->IsFull();
         e = e->NextSiblingElement("ui_variable")) {
        FXVariable* v = FXVariable::parse(e);
        if (!v) {
            return nullptr;
        }
        list->Append(v);
    }
    return list.release();
}

FXShapeList::FXShapeList() {
    // The built-in "none" shape is always first, so passes can name it without a file declaring
    // it.
    Append(new FXShape("none", kFXShapeNone));
}

FXShapeList* FXShapeList::parse(TiXmlElement* section) {
    std::unique_ptr<FXShapeList> list(new FXShapeList);
    // One "preset_shape", then the "shape" elements after it.
    for (TiXmlElement* e = section->FirstChildElement("preset_shape"); e;
         e = e->NextSiblingElement("shape")) {
        // The preloaded "none" uses one slot of kCapacity.
        if (list->IsFull()) {
            Trace::UserLog("Too many shapes: at most %d, \"none\" included", (int)kCapacity);
            return nullptr;
        }
        FXShape* s = FXShape::parse(e);
        if (!s) {
            return nullptr;
        }
        list->Append(s);
    }
    return list.release();
}

FXTextureList::FXTextureList() {
    // The two audio textures always come first. Parsed textures follow in groups, render targets
    // before pictures, whatever their order in the file.
    Append(new FXTexture_WaveForm);
    Append(new FXTexture_Spectrum);
}

FXTextureList* FXTextureList::parse(TiXmlElement* section, const char* folder) {
    std::unique_ptr<FXTextureList> list(new FXTextureList);
    for (const char* kind : {"render_target", "picture"}) {
        for (TiXmlElement* e = section->FirstChildElement(kind); e;
             e = e->NextSiblingElement(kind)) {
            if (list->IsFull()) {
                Trace::UserLog("Too many textures: at most %d, the two audio textures included",
                               (int)kCapacity);
                return nullptr;
            }
            FXTexture* t = kind[0] == 'r'
                               ? static_cast<FXTexture*>(FXTexture_RenderTarget::parse(e))
                               : static_cast<FXTexture*>(FXTexture_FromFile::parse(e, folder));
            if (!t) {
                return nullptr;
            }
            list->Append(t);
        }
    }
    return list.release();
}

FXSamplerList* FXSamplerList::parse(TiXmlElement* section) {
    std::unique_ptr<FXSamplerList> list(new FXSamplerList);
    // As with variables, samplers past the capacity are dropped silently.
    for (TiXmlElement* e = section->FirstChildElement("sampler"); e && !list->IsFull();
         e = e->NextSiblingElement("sampler")) {
        FXSampler* s = FXSampler::parse(e);
        if (!s) {
            return nullptr;
        }
        list->Append(s);
    }
    return list.release();
}

FXShaderList* FXShaderList::parse(TiXmlElement* section) {
    std::unique_ptr<FXShaderList> list(new FXShaderList);
    bool failed = false;
    const struct {
        const char* element;
        FXShaderKind kind;
    } kinds[] = {{"vertex_shader", kFXVertexShader}, {"pixel_shader", kFXPixelShader}};
    for (const auto& k : kinds) {
        for (TiXmlElement* e = section->FirstChildElement(k.element); e;
             e = e->NextSiblingElement(k.element)) {
            // Vertex shaders are read before pixel shaders, so a list holds them grouped by kind
            // in that order.
            FXShader* s = FXShader::parse(e, k.kind);
            if (!s) {
                failed = true;
                // A failed vertex shader still lets the pixel shaders be
                // read (and their errors logged).
                break;
            }
            // Unlike the other lists, capacity here is found out from Append's result.
            if (!list->Append(s)) {
                Trace::UserLog("Too many shaders: at most %d", (int)kCapacity);
                return nullptr;
            }
        }
    }
    // Any failed shader rejects the whole list, even though the rest were read.
    return failed ? nullptr : list.release();
}

FXPassList* FXPassList::parse(TiXmlElement* section) {
    std::unique_ptr<FXPassList> list(new FXPassList);
    for (TiXmlElement* e = section->FirstChildElement("pass"); e;
         e = e->NextSiblingElement("pass")) {
        if (list->IsFull()) {
            Trace::UserLog("Too many passes: at most %d", (int)kCapacity);
            return nullptr;
        }
        FXPass* p = FXPass::parse(e);
        if (!p) {
            return nullptr;
        }
        list->Append(p);
    }
    // A section with no pass is an error, so a returned list always holds at least one pass.
    if (list->GetCount() == 0) {
        Trace::UserLog("No pass definition found. You must define at least one pass.");
        return nullptr;
    }
    return list.release();
}
