// Builds SWF files: shapes with every fill kind, bitmaps, sprites, display
// list changes with colour transforms, frame labels, fonts with outlines
// taken from a system font, static and edit text, and frame actions. The
// text animations, the tests and the fuzzer's seeds are made with it.
// One writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sources/linux/swf/SwfMovie.h"

namespace swf {

// Frame action byte code.
class Actions {
public:
    Actions& Stop() { return Op(0x07); }
    Actions& Play() { return Op(0x06); }
    Actions& NextFrame() { return Op(0x04); }
    Actions& PreviousFrame() { return Op(0x05); }
    Actions& GotoFrame(int frame); // 0-based, stops there
    Actions& GotoLabel(const std::string& label);
    Actions& GotoFrame2(bool play); // pops a 1-based frame number or a label
    Actions& ConstantPool(const std::vector<std::string>& pool);
    Actions& PushString(const std::string& s);
    Actions& PushDouble(double d);
    Actions& PushFloat(float f);
    Actions& PushInt(int32_t i);
    Actions& PushBool(bool b);
    Actions& PushNull();
    Actions& PushUndefined();
    Actions& PushConstant(int index);
    Actions& SetVariable() { return Op(0x1D); }
    Actions& GetVariable() { return Op(0x1C); }
    Actions& Pop() { return Op(0x17); }
    Actions& Add2() { return Op(0x47); }
    Actions& Subtract() { return Op(0x0B); }
    Actions& Multiply() { return Op(0x0C); }
    Actions& Less2() { return Op(0x48); }
    Actions& Equals2() { return Op(0x49); }
    Actions& Not() { return Op(0x12); }
    Actions& Increment() { return Op(0x50); }
    Actions& Op(uint8_t code);
    // An action with a payload, as is.
    Actions& Raw(uint8_t code, const std::vector<uint8_t>& payload);
    // Jump and If: the offset is patched by Land(); returns the patch handle.
    int Jump();
    int If();
    void Land(int handle); // the jump lands at the current end
    const std::vector<uint8_t>& Bytes() const { return code_; }

private:
    std::vector<uint8_t> code_;
};

struct FillSpec {
    FillKind kind = FillKind::Solid;
    RGBA color;
    std::vector<GradientStop> stops;
    Matrix matrix; // gradient square (-16384..16384 twips) or bitmap pixels to shape space
    int spread = 0;
    double focal = 0;
    uint16_t bitmapId = 0;
    bool repeat = false, smooth = true;

    static FillSpec Solid(RGBA c);
    // A linear gradient from (x0,y0) to (x1,y1), twips.
    static FillSpec Linear(std::vector<GradientStop> stops, double x0, double y0, double x1,
                           double y1);
    // A radial gradient filling the circle at (cx,cy) of radius r (twips).
    static FillSpec Radial(std::vector<GradientStop> stops, double cx, double cy, double r,
                           double focal = 0);
    // A bitmap with its top-left at (x,y) twips, one pixel = scale twips.
    static FillSpec BitmapFill(uint16_t id, double x, double y, double scale, bool repeat,
                               bool smooth = true);
};

struct LineSpec {
    double width = 20; // twips
    RGBA color;
};

// Outlines in twips. Styles are 1-based as in the file; 0 is none.
class ShapeBuilder {
public:
    int AddFill(const FillSpec& f);
    int AddLine(const LineSpec& l);
    void SetStyle(int fill0, int fill1, int line);
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void CurveTo(double cx, double cy, double x, double y);
    // Closed outlines with fill1 on their inside (clockwise on screen).
    void Rect(double x, double y, double w, double h);
    void Ellipse(double cx, double cy, double rx, double ry);
    // Starts a new set of styles (DefineShape2 and later).
    void NewStyles();
    bool NonZero = false; // DefineShape4's winding flag

    struct Record;
    std::vector<Record> records;
    struct Styles {
        std::vector<FillSpec> fills;
        std::vector<LineSpec> lines;
    };
    std::vector<Styles> styles{1};
};

struct ShapeBuilder::Record {
    enum Kind { Style, Move, Line, Curve, New } kind;
    int fill0 = 0, fill1 = 0, line = 0;
    int32_t x = 0, y = 0, cx = 0, cy = 0;
};

// One character of a button (DefineButton2); states: 1 up, 2 over, 4 down,
// 8 hit area.
struct ButtonRecord {
    int states = 1;
    uint16_t charId = 0;
    int depth = 1;
    Matrix matrix;
    int blend = kBlendNormal;
};

struct EditTextSpec {
    double x = 0, y = 0, width = 2000, height = 400; // bounds, twips
    uint16_t fontId = 0;                             // 0: a device font
    double fontHeight = 240;                         // twips
    RGBA color;
    int align = 0; // 0 left, 1 right, 2 centre
    std::string variable;
    std::string initialText;
    bool multiline = false, wordWrap = false, border = false, html = false;
};

// One timeline: the root or a sprite's.
class TimelineBuilder {
public:
    void Place(int depth, uint16_t id, const Matrix& m = Matrix(),
               const ColorTransform* cx = nullptr, const std::string& name = std::string(),
               int clipDepth = 0);
    // PlaceObject (the first version): character, depth, matrix, colour transform.
    void Place1(int depth, uint16_t id, const Matrix& m, const ColorTransform* cx = nullptr);
    // PlaceObject3 with no extras.
    void Place3(int depth, uint16_t id, const Matrix& m);
    // PlaceObject3 with filters and a blend mode (kBlendNormal writes none).
    void PlaceEffects(int depth, uint16_t id, const Matrix& m, const std::vector<Filter>& filters,
                      int blend);
    void Move(int depth, const Matrix& m, const ColorTransform* cx = nullptr);
    void Replace(int depth, uint16_t id);
    // A new ratio (0..65535) for the shape tween at depth.
    void MoveRatio(int depth, int ratio);
    void Remove(int depth);
    void Remove1(int depth, uint16_t id);
    void Label(const std::string& name);
    void Action(const Actions& a);
    void ShowFrame();
    int Frames() const { return frames_; }
    // Any tag, as is.
    void Tag(int code, const std::vector<uint8_t>& body);
    const std::vector<uint8_t>& Bytes() const { return tags_; }

private:
    std::vector<uint8_t> tags_;
    int frames_ = 0;
};

class Writer {
public:
    Writer(int widthPx, int heightPx, float fps, int version = 8);

    void SetBackground(uint32_t rgb) { background_ = rgb; }
    TimelineBuilder& Root() { return root_; }

    // shapeVersion 1..4 (1 has no alpha and one style set).
    uint16_t DefineShape(const ShapeBuilder& s, int shapeVersion = 3);
    // A shape tween (DefineMorphShape): the styles of the first style sets
    // pair up (solid, gradient or bitmap fills of the same kind, lines), and
    // so do the edges; `end` sets no styles.
    uint16_t DefineMorphShape(const ShapeBuilder& start, const ShapeBuilder& end);
    // Straight (not premultiplied) 0xAARRGGBB pixels. Lossless: format 5
    // (32-bit) or, with colourMapped, format 3 when the picture has at most
    // 256 colours.
    uint16_t DefineBitmapLossless(int w, int h, const std::vector<uint32_t>& argb, bool alpha,
                                  bool colourMapped = false);
    // JPEG (DefineBitsJPEG2, or 3 with an alpha plane when alpha is set; with
    // sharedTables, DefineBits beside a JPEGTables tag, no alpha).
    uint16_t DefineBitmapJpeg(int w, int h, const std::vector<uint32_t>& argb, bool alpha,
                              int quality = 90, bool sharedTables = false);
    // A font with outlines of the given characters from a system font through
    // Cairo (FreeType), with codes and layout. fontVersion 1 (DefineFont and
    // DefineFontInfo, no layout), 2 or 3 (DefineFont3).
    uint16_t DefineSystemFont(const std::string& family, bool bold, const std::u32string& chars,
                              int fontVersion = 2);
    // A font with glyphs but no outlines (device font stand-in).
    uint16_t DefineEmptyFont(const std::string& name);
    // Static text laid out with the font's advances; (x, y) is the first baseline.
    uint16_t DefineText(uint16_t fontId, const std::string& utf8, double height, RGBA color,
                        double x, double y, int textVersion = 2);
    uint16_t DefineEditText(const EditTextSpec& e);
    uint16_t DefineSprite(const TimelineBuilder& t);
    uint16_t DefineButton(const std::vector<ButtonRecord>& records);
    // Any defining tag, as is; the id is the caller's.
    void Tag(int code, const std::vector<uint8_t>& body);
    uint16_t NewId() { return nextId_++; }

    std::vector<uint8_t> Finish(bool compress) const;
    // An LZMA-compressed ("ZWS") file; empty if liblzma fails.
    std::vector<uint8_t> FinishLzma() const;
    bool WriteFile(const std::string& path, bool compress, std::string* error) const;

private:
    struct FontInfo {
        std::map<uint32_t, int> codes;
        std::vector<double> advances; // 1024 em
        int version = 2;
    };
    int width_, height_, version_;
    float fps_;
    uint32_t background_ = 0xFFFFFF;
    uint16_t nextId_ = 1;
    uint16_t deviceFont_ = 0;
    bool jpegTables_ = false;
    std::vector<uint8_t> defs_;
    TimelineBuilder root_;
    std::map<uint16_t, FontInfo> fonts_;
};

} // namespace swf
