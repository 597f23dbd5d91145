// The parsed form of a SWF file, shared read-only by every player of it.
// Everything a frame needs is decoded once here: shapes as ready-made
// Cairo path data, bitmaps as premultiplied pixels, texts as glyph runs.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sources/linux/swf/SwfPlayer.h"

namespace swf {

// Limits that keep a hostile file from running away with memory or time.
enum : int64_t {
    kMaxDecompressedBytes = 32 << 20,
    kMaxTags = 400000,
    kMaxBitmapPixels = 4096 * 4096,
    kMaxTotalBitmapPixels = 24 << 20,
    kMaxEdges = 2000000,
    kMaxStagePixels = 8192,
    kMaxFrames = 100000,
    kMaxGlyphs = 65535,
    kMaxStyles = 200000,      // fill and line styles of all shapes
    kMaxTextGlyphs = 1000000, // glyphs placed by all static texts
};

// x' = a*x + c*y + tx, y' = b*x + d*y + ty (twips).
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    Matrix operator*(const Matrix& o) const; // this after o
    cairo_matrix_t ToCairo() const {
        cairo_matrix_t m;
        cairo_matrix_init(&m, a, b, c, d, tx, ty);
        return m;
    }
};

// Multiplied then added, per channel, on 0..255 values.
struct ColorTransform {
    float mr = 1, mg = 1, mb = 1, ma = 1;
    float ar = 0, ag = 0, ab = 0, aa = 0;
    bool IsIdentity() const {
        return mr == 1 && mg == 1 && mb == 1 && ma == 1 && ar == 0 && ag == 0 && ab == 0 && aa == 0;
    }
    ColorTransform operator*(const ColorTransform& o) const; // this after o
};

struct RGBA {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct GradientStop {
    double offset;
    RGBA color;
};

enum class FillKind { Solid, Linear, Radial, Focal, Bitmap };

struct FillStyle {
    FillKind kind = FillKind::Solid;
    RGBA color;
    Matrix matrix; // gradient square or bitmap pixels to shape space
    std::vector<GradientStop> stops;
    int spread = 0; // 0 pad, 1 reflect, 2 repeat
    double focal = 0;
    uint16_t bitmapId = 0;
    bool repeat = false, smooth = true;
};

struct LineStyle {
    double width = 20;     // twips
    FillStyle fill;        // solid colour or, for LineStyle2, any fill
    int cap = 0, join = 0; // 0 round, 1 none/bevel, 2 square/miter
    double miter = 3;
};

// Cairo path data built once; appended under the caller's matrix.
struct PathData {
    std::vector<cairo_path_data_t> data;
    bool Empty() const { return data.empty(); }
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void Close();
    void Append(cairo_t* cr) const;
};

struct ShapeLayer {
    std::vector<FillStyle> fills;
    std::vector<LineStyle> lines;
    std::vector<PathData> fillPaths; // one per fill style
    std::vector<PathData> linePaths; // one per line style
};

struct Shape {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    bool nonZero = false;
    std::vector<ShapeLayer> layers;
};

// A shape tween (DefineMorphShape 1 and 2): styles and outlines at its
// start and at its end, drawn at a ratio between them.
struct MorphRecord {
    bool edge = false; // an edge to (x, y); otherwise a style change
    bool hasMove = false, curve = false;
    bool setF0 = false, setF1 = false, setLine = false;
    uint32_t f0 = 0, f1 = 0, line = 0;
    int32_t x = 0, y = 0, cx = 0, cy = 0; // absolute twips
};

struct MorphShape {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0; // the union of both bounds
    std::vector<FillStyle> startFills, endFills;
    std::vector<LineStyle> startLines, endLines;
    std::vector<MorphRecord> start, end;
};

// The shape of a tween at t (0 its start, 1 its end).
std::shared_ptr<Shape> MorphAt(const MorphShape& morph, double t);

struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // premultiplied 0xAARRGGBB, stride width*4
};

struct Glyph {
    PathData path; // in EM units (1024 per em)
    double advance = 0;
};

struct Font {
    std::string name;
    std::vector<Glyph> glyphs;
    std::map<uint32_t, int> codeToGlyph;
    double ascent = 0, descent = 0, leading = 0; // EM units (1024)
    bool hasLayout = false;
    bool bold = false, italic = false;
};

struct GlyphRun {
    uint16_t fontId = 0;
    RGBA color;
    double height = 240; // twips
    struct Entry {
        int index;
        double x, y;
    };
    std::vector<Entry> glyphs;
};

struct StaticText {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    Matrix matrix;
    std::vector<GlyphRun> runs;
};

struct EditText {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    uint16_t fontId = 0;
    bool hasFont = false;
    double height = 240;
    RGBA color;
    int align = 0; // 0 left, 1 right, 2 centre, 3 justify (drawn as left)
    double leftMargin = 0, rightMargin = 0, indent = 0, leading = 0;
    bool wordWrap = false, multiline = false, password = false, border = false;
    bool html = false, useOutlines = false;
    std::string variable; // normalised (no "_root." or "/:"), lower case
    std::string initialText;
};

// A filter of PlaceObject3 (or a button record) that is drawn; sizes in
// stage pixels, the angle in radians.
struct Filter {
    enum Kind { DropShadow, Blur, Glow } kind = Blur;
    RGBA color;
    double blurX = 0, blurY = 0, angle = 0, distance = 0, strength = 1;
    bool inner = false, knockout = false;
    int passes = 1;
};

// The blend modes of PlaceObject3: 0 and 1 normal, 2 layer, 3 multiply,
// 4 screen, 5 lighten, 6 darken, 7 difference, 8 add, 9 subtract,
// 10 invert, 11 alpha, 12 erase, 13 overlay, 14 hard light.
enum : int { kBlendNormal = 1, kBlendLayer = 2, kBlendLast = 14 };

// One control tag of a frame, in file order.
struct FrameOp {
    enum Kind { Place, Remove, Action, Label } kind = Place;
    int depth = 0;
    // Place: what is given.
    bool move = false, hasChar = false, hasMatrix = false, hasCx = false, hasRatio = false;
    bool hasName = false, hasClip = false, hasFilters = false, hasBlend = false;
    uint16_t charId = 0;
    std::vector<Filter> filters;
    int blend = kBlendNormal;
    Matrix matrix;
    ColorTransform cx;
    int ratio = 0;
    int clipDepth = 0;
    std::string name;
    // Action: the byte code (copied); Label: the label.
    std::vector<uint8_t> code;
};

struct Timeline {
    std::vector<std::vector<FrameOp>> frames; // at least one
    std::map<std::string, int> labels;        // lower-case label to frame
};

struct Character {
    enum Kind { None, ShapeK, BitmapK, SpriteK, FontK, TextK, EditTextK, MorphK } kind = None;
    std::shared_ptr<Shape> shape;
    std::shared_ptr<MorphShape> morph;
    std::shared_ptr<Bitmap> bitmap;
    std::shared_ptr<Timeline> sprite;
    std::shared_ptr<Font> font;
    std::shared_ptr<StaticText> text;
    std::shared_ptr<EditText> edit;
};

class Movie {
public:
    std::string source; // the file it came from, for log lines (empty: from memory)
    int version = 0;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0; // twips
    float frameRate = 12;
    uint32_t background = 0xFFFFFF;
    Timeline root;
    std::unordered_map<uint16_t, Character> characters; // by id

    const Character* Get(uint16_t id) const {
        auto it = characters.find(id);
        return it == characters.end() ? nullptr : &it->second;
    }
};

// The lower-case name of a variable without its "_root." or "/:" prefix.
std::string NormaliseVariable(const std::string& name);
std::string ToLower(std::string s);

// Our log line; one per call. Goes to the program's user log.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A log line about `movie`, led by its file name when it has one.
void LogAbout(const Movie& movie, const char* text);

} // namespace swf
