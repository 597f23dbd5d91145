/*
 * Turns an ISF shader file into the XML text of a shader effect and loads it. The file is a
 * fragment shader whose leading comment holds a JSON description, optionally paired with a vertex
 * shader. build reads the JSON header, turns inputs into user variables or shader constants, and
 * turns imported pictures and pass targets into textures. It then wraps each shader in a generated
 * GLSL prelude and rewrites its image reads. Every image gets a texture unit from its place in one
 * list, and the prelude, the rewritten reads and every pass rely on that same order. Failures are
 * thrown with a line of the file; ToShaderFX turns them into a message, and Load logs it or hands
 * the document to FXList::load_text and reports the first compiler error in the collected log.
 */
#include "shaderfx/ISFReader.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <vector>

#include "foundation/Platform.h"
#include "shaderfx/ShaderFXEffect.h"
#include "shaderfx/ShaderFXLoader.h"

namespace ISF {

namespace {

using json = nlohmann::json;

// A reason tied to a line of the file.
struct Refusal : std::runtime_error {
    // line counts from 1 within the fragment or vertex text that caused the refusal; ToShaderFX
    // puts it in front of the message.
    Refusal(int line, const std::string& why) : std::runtime_error(why), line(line) {}
    int line;
};

int lineAt(const std::string& text, size_t offset) {
    int line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        line += text[i] == '\n';
    }
    return line;
}

// Escapes the four characters that would end or break a double-quoted XML attribute. Single quotes
// are left alone because every attribute written here is double-quoted.
std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Nine significant digits keep a float value through the text round trip, and %g drops trailing
// zeros, so 0.5 is written as "0.5" and 100 as "100".
std::string number(double v) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

// Words of the shader language (keywords and reserved words) that no
// input or image may be named.
bool isReservedWord(const std::string& s) {
    // The set is built once, on the first call, and shared by every later call.
    static const std::set<std::string> kWords = {
        "attribute",   "const",   "uniform",       "varying",   "layout",        "centroid",
        "flat",        "smooth",  "noperspective", "break",     "continue",      "do",
        "for",         "while",   "switch",        "case",      "default",       "if",
        "else",        "in",      "out",           "inout",     "float",         "int",
        "void",        "bool",    "true",          "false",     "invariant",     "discard",
        "return",      "mat2",    "mat3",          "mat4",      "vec2",          "vec3",
        "vec4",        "ivec2",   "ivec3",         "ivec4",     "bvec2",         "bvec3",
        "bvec4",       "uint",    "uvec2",         "uvec3",     "uvec4",         "lowp",
        "mediump",     "highp",   "precision",     "sampler1D", "sampler2D",     "sampler3D",
        "samplerCube", "struct",  "common",        "partition", "active",        "asm",
        "class",       "union",   "enum",          "typedef",   "template",      "this",
        "packed",      "goto",    "inline",        "noinline",  "volatile",      "public",
        "static",      "extern",  "external",      "interface", "long",          "short",
        "double",      "half",    "fixed",         "unsigned",  "superp",        "input",
        "output",      "hvec2",   "hvec3",         "hvec4",     "dvec2",         "dvec3",
        "dvec4",       "fvec2",   "fvec3",         "fvec4",     "sampler3DRect", "filter",
        "image1D",     "image2D", "image3D",       "imageCube", "sizeof",        "cast",
        "namespace",   "using",   "patch",         "sample",    "subroutine",    "main",
        "texture",     "buffer",  "shared",        "coherent",  "restrict",      "readonly",
        "writeonly",   "resource"};
    return kWords.count(s) > 0;
}

// A name usable as an input, picture or target must look like a C identifier. It must not start
// with gl_ or with the prefix of the generated helper functions, and must not be a shader-language
// word.
bool isIdentifier(const std::string& s) {
    if (s.empty() || !(std::isalpha((unsigned char)s[0]) || s[0] == '_')) {
        return false;
    }
    for (char c : s) {
        if (!(std::isalnum((unsigned char)c) || c == '_')) {
            return false;
        }
    }
    // Names that pass this check hold only letters, digits and underscores. That is why they are
    // pasted unescaped into GLSL, XML attributes and the regular expressions of userCode.
    return s.compare(0, 3, "gl_") != 0 && s.compare(0, 7, "lumivo_") != 0 && !isReservedWord(s);
}

// Booleans count as 1 or 0, so a DEFAULT of true becomes 1; strings, null, objects and arrays give
// the fallback.
double asNumber(const json& v, double fallback) {
    if (v.is_number()) {
        return v.get<double>();
    }
    if (v.is_boolean()) {
        return v.get<bool>() ? 1.0 : 0.0;
    }
    return fallback;
}

// The numbers of a default given as a number or an array of them.
std::vector<double> numbers(const json& v, size_t count, double fallback) {
    // Missing entries keep the fallback. With count 4 and fallback 0, [1, 0.5] gives 1, 0.5, 0, 0,
    // and a lone number 2 gives 2, 0, 0, 0.
    std::vector<double> out(count, fallback);
    if (v.is_array()) {
        for (size_t i = 0; i < count && i < v.size(); ++i) {
            out[i] = asNumber(v[i], fallback);
        }
    } else if (v.is_number()) {
        out[0] = v.get<double>();
    }
    return out;
}

// WIDTH and HEIGHT of a pass: arithmetic on numbers, $WIDTH, $HEIGHT and
// the inputs' defaults, with floor, ceil, round, abs, min and max.
class Expression {
public:
    // A recursive-descent evaluator: sum handles + and -, product handles * and /, unary handles
    // signs, and primary handles numbers, parentheses, $names and function calls. It keeps
    // references to text and names, so both must outlive the object, as they do in targetSize.
    Expression(const std::string& text, const std::map<std::string, double>& names)
        : text_(text), names_(names) {}
    // usesSize: whether $WIDTH or $HEIGHT appears.
    double Evaluate(double width, double height, bool& usesSize) {
        // All parse state is reset on each call, so one Expression can be evaluated again with
        // other sizes.
        width_ = width;
        height_ = height;
        at_ = 0;
        usesSize_ = false;
        const double v = sum();
        skip();
        // Anything left after the longest sum is refused. For "$WIDTH 2", parsing stops after
        // $WIDTH and the message quotes the trailing "2".
        if (at_ != text_.size()) {
            throw std::runtime_error("unexpected \"" + text_.substr(at_) + "\"");
        }
        usesSize = usesSize_;
        return v;
    }

private:
    void skip() {
        while (at_ < text_.size() && std::isspace((unsigned char)text_[at_])) {
            ++at_;
        }
    }
    bool take(char c) {
        skip();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Left-associative: "10-2-3" is (10-2)-3 = 5.
    double sum() {
        double v = product();
        for (;;) {
            if (take('+')) {
                v += product();
            } else if (take('-')) {
                v -= product();
            } else {
                return v;
            }
        }
    }
    double product() {
        double v = unary();
        for (;;) {
            if (take('*')) {
                v *= unary();
            } else if (take('/')) {
                const double d = unary();
                // A zero divisor gives 0 rather than infinity or NaN. "$WIDTH/0" evaluates to 0,
                // which targetSize then clamps to 1.
                v = d == 0.0 ? 0.0 : v / d;
            } else {
                return v;
            }
        }
    }
    // Signs bind tighter than * and / and may repeat, so "--2" is 2 and "-2*3" is (-2)*3.
    double unary() {
        if (take('-')) {
            return -unary();
        }
        if (take('+')) {
            return unary();
        }
        return primary();
    }
    double primary() {
        // Nesting through parentheses and function arguments is capped at 64 levels. The Leave
        // guard gives the level back on every exit from primary, throws included.
        if (++depth_ > 64) {
            throw std::runtime_error("expression too deep");
        }
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth_};
        skip();
        if (take('(')) {
            const double v = sum();
            if (!take(')')) {
                throw std::runtime_error("missing \")\"");
            }
            return v;
        }
        // A number starts with a digit or '.'. std::stod reads as much as it can, exponents
        // included, and used moves the position past exactly what it read.
        if (at_ < text_.size() && (std::isdigit((unsigned char)text_[at_]) || text_[at_] == '.')) {
            size_t used = 0;
            double v = 0.0;
            try {
                v = std::stod(text_.substr(at_), &used);
            } catch (...) {
                throw std::runtime_error("bad number");
            }
            at_ += used;
            return v;
        }
        // A '$' marks the size names and the inputs' defaults; a bare word can only be a function
        // name.
        const bool dollar = take('$');
        const size_t start = at_;
        while (at_ < text_.size() &&
               (std::isalnum((unsigned char)text_[at_]) || text_[at_] == '_')) {
            ++at_;
        }
        const std::string word = text_.substr(start, at_ - start);
        if (word.empty()) {
            throw std::runtime_error("expected a number or a name");
        }
        // $WIDTH and $HEIGHT return the values passed to Evaluate and record that the size was
        // used. Any other $name must be an input with a numeric default: with a float input scale
        // defaulting to 0.5, "$scale*100" gives 50.
        if (dollar) {
            if (word == "WIDTH") {
                usesSize_ = true;
                return width_;
            }
            if (word == "HEIGHT") {
                usesSize_ = true;
                return height_;
            }
            auto it = names_.find(word);
            if (it == names_.end()) {
                throw std::runtime_error("unknown name $" + word);
            }
            return it->second;
        }
        // A bare word must be followed by '('. Arguments are full sums separated by commas, so
        // "max($WIDTH, 64)" evaluates both before choosing.
        if (!take('(')) {
            throw std::runtime_error("unknown name " + word);
        }
        std::vector<double> args{sum()};
        while (take(',')) {
            args.push_back(sum());
        }
        if (!take(')')) {
            throw std::runtime_error("missing \")\"");
        }
        if (word == "floor") {
            return std::floor(args[0]);
        }
        if (word == "ceil") {
            return std::ceil(args[0]);
        }
        if (word == "round") {
            return std::round(args[0]);
        }
        if (word == "abs") {
            return std::fabs(args[0]);
        }
        // max and min need exactly two arguments; floor, ceil, round and abs use only the first
        // and ignore any others.
        if (word == "max" && args.size() == 2) {
            return std::max(args[0], args[1]);
        }
        if (word == "min" && args.size() == 2) {
            return std::min(args[0], args[1]);
        }
        throw std::runtime_error("unknown function " + word);
    }

    // These are references to the caller's strings, not copies.
    const std::string& text_;
    const std::map<std::string, double>& names_;
    size_t at_ = 0;
    int depth_ = 0;
    double width_ = 0.0, height_ = 0.0;
    bool usesSize_ = false;
};

// One texture unit of the generated shaders. Its index in the images list is both the unit number
// in the prelude and the N of the pass attribute texture_sampler_N.
struct Image {
    std::string name;    // the sampler's name in the shader
    std::string binding; // what the passes bind to it
    bool audio = false;
};

// The size attribute of a target: a percentage of the output when the
// expressions use its size, pixels otherwise. Percentages of the output
// treat the expressions as proportional to it.
std::string targetSize(const json& pass, const std::map<std::string, double>& names) {
    // Each axis starts as 100% of the output, which an axis without a WIDTH or HEIGHT key keeps.
    std::string axes[2];
    bool relative[2] = {true, true};
    double value[2] = {100.0, 100.0};
    const char* keys[2] = {"WIDTH", "HEIGHT"};
    for (int a = 0; a < 2; ++a) {
        if (!pass.contains(keys[a])) {
            continue;
        }
        // A plain number means pixels. A text is evaluated with the output taken as 100 by 100, so
        // a result that uses $WIDTH or $HEIGHT reads directly as a percentage: "$WIDTH/2" gives
        // 50, hence 50%, while the text "256" gives 256 pixels.
        const json& v = pass[keys[a]];
        if (v.is_number()) {
            relative[a] = false;
            value[a] = v.get<double>();
        } else if (v.is_string()) {
            const std::string text = v.get<std::string>();
            Expression e(text, names);
            bool uses = false;
            try {
                value[a] = e.Evaluate(100.0, 100.0, uses);
            } catch (const std::exception& ex) {
                throw std::runtime_error(std::string(keys[a]) + " \"" + text + "\": " + ex.what());
            }
            relative[a] = uses;
        } else {
            throw std::runtime_error(std::string(keys[a]) + " is neither a number nor a text");
        }
        // Percentages are clamped to 1..100 and pixels to 1..8192, the render target's largest
        // accepted size. So "$WIDTH*2" becomes 100%, and 0 pixels become 1.
        value[a] = std::max(1.0, std::min(value[a], relative[a] ? 100.0 : 8192.0));
    }
    // Both axes following the output give e.g. "50%,25%"; both in pixels give e.g. "256,128".
    if (relative[0] && relative[1]) {
        return std::to_string((int)std::lround(value[0])) + "%," +
               std::to_string((int)std::lround(value[1])) + "%";
    }
    if (!relative[0] && !relative[1]) {
        return std::to_string((int)std::lround(value[0])) + "," +
               std::to_string((int)std::lround(value[1]));
    }
    // One axis in pixels, the other following the output: both in pixels
    // would fix the output's size, so the pixel one decides alone and the
    // other keeps the output's (a pixel size of 0).
    return relative[0] ? "0," + std::to_string((int)std::lround(value[1]))
                       : std::to_string((int)std::lround(value[0])) + ",0";
}

// Everything before the user's code: version, inputs, helpers. Each image
// gets reads of its own, through the texture matrix of its unit (a render
// target's rows are stored the other way up) and, for the sound, in grey.
//
// With the vertex shader of our own (`interpolated`), where a pixel reads
// itself is worked out at the corners and interpolated: on llvmpipe the
// texture matrix applied to every pixel weighs on the cheaper effects. A
// vertex shader of the file's own may move isf_FragNormCoord, so then every
// read works it out where it is.
std::string glslPrelude(bool vertex, const std::vector<Image>& images,
                        const std::string& declarations, bool interpolated) {
    // The uniforms carry the names of the effect's built-in inputs, and TIME, FRAMEINDEX and
    // PASSINDEX are ISF's names for them, given as macros so ISF code compiles unchanged.
    std::string p = "#version 330 compatibility\n";
    p += "uniform float elapsed_time;\nuniform float render_count;\nuniform float TIMEDELTA;\n"
         "uniform vec4 DATE;\nuniform vec2 RENDERSIZE;\nuniform float pass_index;\n"
         "#define TIME elapsed_time\n#define FRAMEINDEX int(render_count)\n"
         "#define PASSINDEX int(pass_index)\n";
    // The vertex stage writes the ISF coordinate and the pixel stage reads it. Both preludes must
    // therefore be built from the same images and the same interpolated flag, or their varyings
    // will not match.
    p += vertex ? "out vec2 isf_FragNormCoord;\n" : "in vec2 isf_FragNormCoord;\n";
    for (const Image& i : images) {
        p += "uniform sampler2D " + i.name + ";\n";
        if (interpolated) {
            p += std::string(vertex ? "out" : "in") + " vec2 lumivo_at_" + i.name + ";\n";
        }
    }
    p += declarations;
    // For images handed on to functions of the user's own.
    // ISF's coordinates have (0, 0) at the bottom left, ours at the top left.
    p += "vec4 IMG_NORM_PIXEL(sampler2D i, vec2 c) { return texture(i, vec2(c.x, 1.0 - c.y)); }\n"
         "vec2 IMG_SIZE(sampler2D i) { return vec2(textureSize(i, 0)); }\n"
         "vec4 IMG_PIXEL(sampler2D i, vec2 c) { return IMG_NORM_PIXEL(i, c / IMG_SIZE(i)); }\n"
         "vec4 IMG_THIS_NORM_PIXEL(sampler2D i) { return IMG_NORM_PIXEL(i, isf_FragNormCoord); }\n"
         "vec4 IMG_THIS_PIXEL(sampler2D i) { return IMG_NORM_PIXEL(i, isf_FragNormCoord); }\n";
    // Unit u's helpers read through gl_TextureMatrix[u]. The y flip turns the ISF coordinate back
    // into a texture coordinate before the matrix is applied, so c = (0.25, 0.75) is multiplied as
    // (0.25, 0.25).
    for (size_t u = 0; u < images.size(); ++u) {
        const std::string& n = images[u].name;
        const std::string read = "texture(" + n + ", (gl_TextureMatrix[" + std::to_string(u) +
                                 "] * vec4(c.x, 1.0 - c.y, 0.0, 1.0)).xy)";
        p += "vec4 lumivo_IMG_NORM_PIXEL_" + n + "(vec2 c) { " +
             (images[u].audio ? "float v = " + read + ".a; return vec4(v, v, v, 1.0); }\n"
                              : "return " + read + "; }\n");
        p += "vec2 lumivo_IMG_SIZE_" + n + "() { return vec2(textureSize(" + n + ", 0)); }\n";
        p += "vec4 lumivo_IMG_PIXEL_" + n + "(vec2 c) { return lumivo_IMG_NORM_PIXEL_" + n +
             "(c / lumivo_IMG_SIZE_" + n + "()); }\n";
        // When interpolated, both THIS helpers read the coordinate the vertex stage already passed
        // through the matrix, so no matrix product runs per pixel. Both return the same value.
        if (interpolated && !vertex) {
            const std::string here = "texture(" + n + ", lumivo_at_" + n + ")";
            const std::string body =
                images[u].audio ? "float v = " + here + ".a; return vec4(v, v, v, 1.0); }\n"
                                : "return " + here + "; }\n";
            p += "vec4 lumivo_IMG_THIS_PIXEL_" + n + "() { " + body;
            p += "vec4 lumivo_IMG_THIS_NORM_PIXEL_" + n + "() { " + body;
        } else {
            p += "vec4 lumivo_IMG_THIS_PIXEL_" + n + "() { return lumivo_IMG_NORM_PIXEL_" + n +
                 "(isf_FragNormCoord); }\n";
            p += "vec4 lumivo_IMG_THIS_NORM_PIXEL_" + n + "() { return lumivo_IMG_NORM_PIXEL_" + n +
                 "(isf_FragNormCoord); }\n";
        }
    }
    // isf_vertShaderInit is the setup an ISF vertex shader calls from its main. It puts the
    // vertex's xy straight into clip space and flips the y of its first texture coordinate into
    // ISF's bottom-left origin.
    if (vertex) {
        p += "void isf_vertShaderInit() {\n"
             "    gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0);\n"
             "    isf_FragNormCoord = vec2(gl_MultiTexCoord0.x, 1.0 - gl_MultiTexCoord0.y);\n";
        if (interpolated) {
            for (size_t u = 0; u < images.size(); ++u) {
                p += "    lumivo_at_" + images[u].name + " = (gl_TextureMatrix[" +
                     std::to_string(u) + "] * vec4(gl_MultiTexCoord0.xy, 0.0, 1.0)).xy;\n";
            }
        }
        p += "}\n";
    }
    // Resets the compiler's line count so the user's code that follows is numbered from its own
    // first line, which Load's error report relies on.
    p += "#line 1\n";
    return p;
}

// The user's code as it stands in the file (so that lines keep their
// numbers): a #version line of its own becomes a comment, and the image
// reads that name an image go to that image's own reads.
std::string userCode(const std::string& text, const std::vector<Image>& images) {
    // Each line is checked for #version after leading spaces and tabs. Replacing the '#' with "//"
    // turns it into a comment without adding or removing a line, and the prelude has already set
    // the version.
    std::string code = text;
    for (size_t line = 0; line < code.size();) {
        const size_t first = code.find_first_not_of(" \t", line);
        if (first != std::string::npos && code.compare(first, 8, "#version") == 0) {
            code.replace(first, 1, "//");
        }
        const size_t next = code.find('\n', line);
        line = next == std::string::npos ? code.size() : next + 1;
    }
    // Only reads whose first argument is literally an image name are rewritten; reads through any
    // other argument use the prelude's generic functions.
    for (const Image& i : images) {
        // A call whose only argument is the image becomes that image's own helper with no
        // arguments. For example, IMG_THIS_PIXEL(inputImage) becomes inputImage's THIS_PIXEL
        // helper called with ().
        code = std::regex_replace(
            code,
            std::regex("\\b(IMG_NORM_PIXEL|IMG_PIXEL|IMG_THIS_PIXEL|IMG_THIS_NORM_PIXEL|IMG_SIZE)"
                       "\\s*\\(\\s*" +
                       i.name + "\\s*\\)"),
            "lumivo_$1_" + i.name + "()");
        // A two-argument read keeps its coordinate and drops the image: IMG_NORM_PIXEL(inputImage,
        // uv) becomes inputImage's NORM_PIXEL helper called with ( uv).
        code = std::regex_replace(
            code, std::regex("\\b(IMG_NORM_PIXEL|IMG_PIXEL)\\s*\\(\\s*" + i.name + "\\s*,"),
            "lumivo_$1_" + i.name + "(");
    }
    return code;
}

// vs is null when the file has no vertex shader; path supplies the effect's name and identifier.
// Returns the effect document, or throws.
std::string build(const std::string& fs, const std::string* vs, const std::string& path) {
    for (const std::string* code : {&fs, vs}) {
        // Text files only: a NUL would end the effect document early.
        if (code && code->find('\0') != std::string::npos) {
            throw Refusal(lineAt(*code, code->find('\0')), "a NUL character in the file");
        }
    }
    // The JSON header: the first comment of the file.
    const size_t start = fs.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || fs.compare(start, 2, "/*") != 0) {
        throw Refusal(1, "no JSON description at the top (a comment /*{ ... }*/)");
    }
    const size_t end = fs.find("*/", start + 2);
    if (end == std::string::npos) {
        throw Refusal(lineAt(fs, start), "the description's comment is not closed");
    }
    const size_t jsonStart = start + 2;
    json header;
    try {
        header = json::parse(fs.begin() + (long)jsonStart, fs.begin() + (long)end);
    } catch (const json::parse_error& e) {
        std::string what = e.what();
        const size_t cut = what.find("] ");
        if (cut != std::string::npos) {
            what = what.substr(cut + 2);
        }
        // The parser's byte position counts from one within the parsed range, so it is shifted
        // back to an offset in the whole file to find the line. The message drops its bracketed
        // exception prefix up to "] ".
        throw Refusal(lineAt(fs, jsonStart + (e.byte > 0 ? e.byte - 1 : 0)), what);
    }
    const int headerLine = lineAt(fs, jsonStart);
    if (!header.is_object()) {
        throw Refusal(headerLine, "the description is not a JSON object");
    }

    // Name, category and identifier from the file.
    std::string file = path.substr(path.find_last_of('/') + 1);
    // Without a '/', find_last_of returns npos and npos + 1 wraps to 0, so the whole path is the
    // file name. Without a '.', the whole file name becomes the effect's name.
    const std::string name = file.substr(0, file.find_last_of('.'));
    std::string category = "ISF";
    if (header.contains("CATEGORIES") && header["CATEGORIES"].is_array() &&
        !header["CATEGORIES"].empty() && header["CATEGORIES"][0].is_string()) {
        category = header["CATEGORIES"][0].get<std::string>();
    }
    // The identifier depends only on the file name. Each byte is xored into the hash, which is
    // then multiplied; three base-36 digits of the result follow "i". The same file name in two
    // folders therefore gets the same id.
    uint32_t hash = 2166136261u;
    for (char c : file) {
        hash = (hash ^ (unsigned char)c) * 16777619u;
    }
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string id = "i";
    for (int k = 0; k < 3; ++k) {
        id += alphabet[hash % 36];
        hash /= 36;
    }

    // Inputs.
    std::vector<Image> images{{"inputImage", "input_visual", false}};
    // names collects every input, picture and target name so that duplicates can be refused.
    // inputImage always holds unit 0, bound to the effect's input, whether or not the file
    // declares it.
    std::set<std::string> names{"inputImage"};
    std::string firstFloats, otherVariables, declarations;
    std::map<std::string, double> defaults;
    int floats = 0, variables = 0;
    // A missing INPUTS key counts as an empty list.
    const json inputs = header.value("INPUTS", json::array());
    if (!inputs.is_array()) {
        throw Refusal(headerLine, "INPUTS is not a list");
    }
    for (const json& in : inputs) {
        if (!in.is_object() || !in.contains("NAME") || !in["NAME"].is_string() ||
            !in.contains("TYPE") || !in["TYPE"].is_string()) {
            throw Refusal(headerLine, "an input without NAME or TYPE");
        }
        const std::string n = in["NAME"].get<std::string>();
        const std::string type = in["TYPE"].get<std::string>();
        if (!isIdentifier(n)) {
            throw Refusal(headerLine, "input name \"" + n + "\" is no shader name");
        }
        // A declared inputImage only has its type checked, since unit 0 already holds it.
        if (n == "inputImage") {
            if (type != "image") {
                throw Refusal(headerLine, "inputImage is not an image");
            }
            continue;
        }
        if (!names.insert(n).second) {
            throw Refusal(headerLine, "two inputs named \"" + n + "\"");
        }
        const std::string label =
            in.contains("LABEL") && in["LABEL"].is_string() ? in["LABEL"].get<std::string>() : n;
        // Builds one ui_variable element and records its default for $name lookups in pass sizes.
        // variables counts every element for the limit checked after the loop.
        auto variable = [&](const std::string& variableName, double def, double lo, double hi,
                            const std::string& extra) {
            // An empty range is widened by one because FXVariable::GetDefaultParameter divides by
            // the range's width. MIN 3 with MAX 3 becomes the range 3..4.
            if (lo == hi) {
                hi = lo + 1.0;
            }
            defaults[n] = def;
            ++variables;
            return "<ui_variable display_name=\"" + xmlEscape(label) + "\" variable_name=\"" +
                   variableName + "\" default=\"" + number(def) + "\" range=\"" + number(lo) + "," +
                   number(hi) + "\" unit=\"\"" + extra + "/>";
        };
        // The first two float inputs go into firstFloats, which the document lists before every
        // other variable; the rest follow in file order.
        if (type == "float") {
            const double lo = asNumber(in.value("MIN", json(0.0)), 0.0);
            const double hi = asNumber(in.value("MAX", json(1.0)), 1.0);
            const double def = asNumber(in.value("DEFAULT", json(lo)), lo);
            declarations += "uniform float " + n + ";\n";
            (floats++ < 2 ? firstFloats : otherVariables) += variable(n, def, lo, hi, "");
        } else if (type == "bool" || type == "event") {
            // Bool and event inputs become a 0/1 variable behind a macro that compares with 0.5,
            // so the ISF name reads as a bool in the shader. An event always starts at 0.
            const double def = type == "bool" ? asNumber(in.value("DEFAULT", json(0.0)), 0.0) : 0;
            declarations +=
                "uniform float lumivo_" + n + ";\n#define " + n + " (lumivo_" + n + " > 0.5)\n";
            otherVariables += variable("lumivo_" + n, def != 0.0 ? 1.0 : 0.0, 0.0, 1.0,
                                       " enumeration=\"Off=0;On=1\"");
        } else if (type == "long") {
            // When VALUES is given, its entries set the range to their minimum and maximum and
            // become an enumeration.
            std::vector<double> values;
            if (in.contains("VALUES") && in["VALUES"].is_array()) {
                for (const json& v : in["VALUES"]) {
                    values.push_back(asNumber(v, 0.0));
                }
            }
            double lo = asNumber(in.value("MIN", json(0.0)), 0.0);
            // Without VALUES the range is MIN..MAX, and MAX defaults to MIN + 1.
            double hi = asNumber(in.value("MAX", json(lo + 1.0)), lo + 1.0);
            std::string enumeration;
            if (!values.empty()) {
                lo = *std::min_element(values.begin(), values.end());
                hi = *std::max_element(values.begin(), values.end());
                const json labels = in.value("LABELS", json::array());
                // At most 256 entries, the enumeration limit of FXVariable. An entry without a
                // text label reads "Value " followed by its number.
                for (size_t k = 0; k < values.size() && k < 256; ++k) {
                    std::string l = k < labels.size() && labels[k].is_string()
                                        ? labels[k].get<std::string>()
                                        : "Value " + number(values[k]);
                    // The enumeration's separators and digits cannot start a name.
                    for (char& c : l) {
                        // '=', ',' and ';' would split the enumeration text, so they become
                        // spaces.
                        if (c == '=' || c == ',' || c == ';') {
                            c = ' ';
                        }
                    }
                    // A label that is empty or begins with a digit, '-' or '.' gets a leading "v",
                    // so "3D" becomes "v3D". Entries are then joined as "Low=0;High=1".
                    if (l.empty() || std::isdigit((unsigned char)l[0]) || l[0] == '-' ||
                        l[0] == '.') {
                        l = "v" + l;
                    }
                    enumeration += (enumeration.empty() ? "" : ";") + l + "=" + number(values[k]);
                }
            }
            const double def = asNumber(in.value("DEFAULT", json(lo)), lo);
            // The shader sees the value rounded to the nearest int, so a slider at 1.6 reads as 2.
            declarations += "uniform float lumivo_" + n + ";\n#define " + n + " int(floor(lumivo_" +
                            n + " + 0.5))\n";
            otherVariables += variable(
                "lumivo_" + n, def, lo, hi,
                enumeration.empty() ? "" : " enumeration=\"" + xmlEscape(enumeration) + "\"");
        } else if (type == "color") {
            // Colors and points become shader constants with no user control. A color without
            // DEFAULT is opaque black; DEFAULT [1, 0.5, 0.25, 1] gives vec4(1, 0.5, 0.25, 1).
            const std::vector<double> c = numbers(in.value("DEFAULT", json()), 4, 0.0);
            declarations += "const vec4 " + n + " = vec4(" + number(c[0]) + ", " + number(c[1]) +
                            ", " + number(c[2]) + ", " +
                            number(in.contains("DEFAULT") ? c[3] : 1.0) + ");\n";
        } else if (type == "point2D") {
            const std::vector<double> c = numbers(in.value("DEFAULT", json()), 2, 0.0);
            declarations +=
                "const vec2 " + n + " = vec2(" + number(c[0]) + ", " + number(c[1]) + ");\n";
        } else if (type == "image") {
            // Image, audio and audioFFT inputs each take the next unit. Extra images read the same
            // input as inputImage, and the audio ones read the built-in waveform or spectrum
            // texture, shown in grey by the prelude.
            images.push_back({n, "input_visual", false});
        } else if (type == "audio") {
            images.push_back({n, "input_waveform", true});
        } else if (type == "audioFFT") {
            images.push_back({n, "input_spectrum", true});
        } else {
            throw Refusal(headerLine, "input \"" + n + "\" has the unknown TYPE \"" + type + "\"");
        }
    }
    // The effect's variable list holds at most 16 entries.
    if (variables > 16) {
        throw Refusal(headerLine, "more than 16 parameters");
    }

    // Pictures beside the file.
    std::string textures;
    // A picture's texture uses its own name as its binding. The PATH is kept as written and only
    // escaped for the attribute.
    auto addPicture = [&](const std::string& n, const json& spec) {
        if (!isIdentifier(n) || !names.insert(n).second) {
            throw Refusal(headerLine, "imported picture \"" + n + "\" has no usable name");
        }
        const json file = spec.is_object() ? spec.value("PATH", json()) : json();
        if (!file.is_string()) {
            throw Refusal(headerLine, "imported picture \"" + n + "\" has no PATH");
        }
        textures += "<picture name=\"" + n + "\" file=\"" + xmlEscape(file.get<std::string>()) +
                    "\" size=\"1,1\"/>";
        images.push_back({n, n, false});
    };
    // IMPORTED may map names to specs or list specs that carry NAME. A listed spec without a text
    // NAME gets an empty name, which isIdentifier refuses.
    if (header.contains("IMPORTED")) {
        const json& imported = header["IMPORTED"];
        if (imported.is_object()) {
            for (auto it = imported.begin(); it != imported.end(); ++it) {
                addPicture(it.key(), it.value());
            }
        } else if (imported.is_array()) {
            for (const json& i : imported) {
                addPicture(i.is_object() && i.value("NAME", json()).is_string()
                               ? i["NAME"].get<std::string>()
                               : std::string(),
                           i);
            }
        } else {
            throw Refusal(headerLine, "IMPORTED is neither an object nor a list");
        }
    }

    // Passes and their targets.
    json passes = header.value("PASSES", json::array());
    // A missing PASSES key counts as an empty list.
    if (!passes.is_array()) {
        throw Refusal(headerLine, "PASSES is not a list");
    }
    // No passes means one pass drawn straight into the output.
    if (passes.empty()) {
        passes.push_back(json::object());
    }
    // The effect's pass list holds at most 64 passes.
    if (passes.size() > 64) {
        throw Refusal(headerLine, "more than 64 passes");
    }
    // targets[k] stays empty for a pass without TARGET, and that pass draws into output.
    std::vector<std::string> targets(passes.size());
    for (size_t k = 0; k < passes.size(); ++k) {
        const json& pass = passes[k];
        if (!pass.is_object()) {
            throw Refusal(headerLine, "pass " + std::to_string(k) + " is not an object");
        }
        if (!pass.contains("TARGET")) {
            continue;
        }
        if (!pass["TARGET"].is_string() || !isIdentifier(pass["TARGET"].get<std::string>())) {
            throw Refusal(headerLine, "pass " + std::to_string(k) + " has no usable TARGET");
        }
        const std::string t = pass["TARGET"].get<std::string>();
        targets[k] = t;
        // A name already in use is accepted only when an earlier pass chose it as its TARGET. This
        // pass then draws into the same image, and no second texture is declared.
        if (names.count(t)) {
            bool earlier = false;
            for (size_t j = 0; j < k; ++j) {
                earlier |= targets[j] == t;
            }
            if (!earlier) {
                throw Refusal(headerLine, "TARGET \"" + t + "\" is also an input's name");
            }
            continue; // a second pass into the same target
        }
        // Reserving the name here lets a later pass reuse it as a target but refuses it for
        // nothing else.
        names.insert(t);
        std::string size;
        try {
            size = targetSize(pass, defaults);
        } catch (const std::exception& e) {
            throw Refusal(headerLine, "pass " + std::to_string(k) + ": " + e.what());
        }
        // Each new target is a private, double-buffered render target sized by targetSize, and it
        // takes the next unit so that passes can read it.
        textures += "<render_target name=\"" + t + "\" size=\"" + size +
                    "\" double_buffered=\"true\" private=\"true\"/>";
        images.push_back({t, t, false});
    }
    // A pass has 8 sampler units, one per image.
    if (images.size() > 8) {
        throw Refusal(headerLine, "more than 8 images (inputs, pictures and targets)");
    }

    // The shaders.
    std::string prelude = glslPrelude(false, images, declarations, vs == nullptr);
    // The pixel shader gets the interpolated helpers only with the generated default vertex
    // shader, since only that one fills the interpolated coordinates.
    std::string shaders = "<pixel_shader name=\"isf\"><CG_code profile=\"CG_PROFILE_ARBFP1\">"
                          "<![CDATA[" +
                          prelude + userCode(fs, images) + "]]></CG_code></pixel_shader>";
    // Without a vertex shader of its own, the one every ISF effect starts
    // from: the picture's coordinates as ISF has them.
    const std::string vertexCode = vs ? *vs : "void main() { isf_vertShaderInit(); }\n";
    // The vertex shader is put in front of the pixel shader in the shaders section.
    shaders = "<vertex_shader name=\"isf_vertex\"><CG_code profile=\"CG_PROFILE_ARBVP1\">"
              "<![CDATA[" +
              glslPrelude(true, images, declarations, vs == nullptr) +
              userCode(vertexCode, images) + "]]></CG_code></vertex_shader>" + shaders;
    // Only the file's own texts are checked; the generated default vertex code contains no "]]>".
    for (const std::string* code : {&fs, vs}) {
        // A CDATA end inside the code would cut it short.
        if (code && code->find("]]>") != std::string::npos) {
            throw Refusal(lineAt(*code, code->find("]]>")), "\"]]>\" in the shader");
        }
    }

    std::string passXml;
    for (size_t k = 0; k < passes.size(); ++k) {
        std::string p = "<pass pixel_shader=\"isf\" vertex_shader=\"isf_vertex\"";
        // Every pass binds all images in the same order, so texture_sampler_N names the image on
        // unit N of the prelude.
        for (size_t u = 0; u < images.size(); ++u) {
            p += " texture_sampler_" + std::to_string(u) + "=\"" + images[u].binding + "\"";
        }
        // Depth testing, blending and depth clearing are turned off for every pass.
        p += " render_target=\"" + (targets[k].empty() ? std::string("output") : targets[k]) +
             "\" ZEnable=\"false\" alpha_blend_enable=\"false\" ResetZBuffer=\"false\"/>";
        passXml += p;
    }
    (void)name;
    // The variables section lists the first two floats ahead of every other variable.
    return "<shader_fx id=\"" + id + "\" name=\"" + xmlEscape(name) + "\" category=\"" +
           xmlEscape(category) + "\"><variables>" + firstFloats + otherVariables +
           "</variables><textures>" + textures + "</textures><shaders>" + shaders +
           "</shaders><passes>" + passXml + "</passes></shader_fx>";
}

} // namespace

std::string ToShaderFX(const std::string& fs, const std::string* vs, const std::string& path,
                       std::string& error) {
    try {
        return build(fs, vs, path);
    } catch (const Refusal& r) {
        error = "line " + std::to_string(r.line) + ": " + r.what();
    } catch (const std::exception& e) {
        error = std::string("line 1: ") + e.what();
    }
    return std::string();
}

// Returns the loaded effect, or null after logging why it was refused.
ShaderFXEffect* Load(const std::string& fs, const std::string* vs, const std::string& path) {
    std::string error;
    const std::string doc = ToShaderFX(fs, vs, path, error);
    if (doc.empty()) {
        Trace::UserLog("ISF file %s, %s", path.c_str(), error.c_str());
        Trace::UserLog(" -> FAILED to load the effect.");
        return nullptr;
    }
    // The log lines it gathers are scanned below for the compiler's listing.
    Trace::Collector lines;
    ShaderFXEffect* effect = FXList::load_text(doc, path.c_str());
    if (!effect) {
        // The compiler's listing says "(line) : error: ..." of the file.
        std::string where = "the effect was refused";
        std::smatch m;
        // Captures the line number in parentheses and the message after "error:", up to the end of
        // the line.
        const std::regex error("\\((\\d+)\\) : error: ?([^\\n]*)");
        bool vertex = false;
        for (const std::string& l : lines.lines) {
            vertex |= l.find("shader: isf_vertex,") != std::string::npos;
            if (std::regex_search(l, m, error)) {
                where = "line " + m[1].str() + (vertex ? " of the vertex shader" : "") + ": " +
                        m[2].str();
                break;
            }
        }
        Trace::UserLog("ISF file %s, %s", path.c_str(), where.c_str());
    }
    // Null when the effect was refused, after both log messages.
    return effect;
}

} // namespace ISF
