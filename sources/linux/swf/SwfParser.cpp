// Reads SWF files into a Movie. Every read is bounds-checked: a short or
// damaged tag stops that tag (or the file) where it breaks, never reads past
// its end.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unordered_map>

// jpeglib.h needs size_t and FILE first.
#include <jerror.h>
#include <jpeglib.h>
#include <lzma.h>
#include <zlib.h>

#include <wx/gifdecod.h>
#include <wx/image.h>
#include <wx/imaggif.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "foundation/Platform.h"
#include "sources/linux/swf/SwfMovie.h"

namespace swf {

// The text is formatted into a fixed 1024-byte buffer, and vsnprintf cuts anything longer short
// rather than writing past it. The result is then passed through "%s", so percent signs that came
// from file data are printed as they are and never read as format codes a second time.
void Log(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    Trace::UserLog("SWF: %s", buf);
}

// The text goes through "%s" in both branches, so a message that quotes file data may hold percent
// signs safely. An empty source, as for a movie loaded from memory, leaves the file name out.
void LogAbout(const Movie& movie, const char* text) {
    if (movie.source.empty())
        Log("%s", text);
    else
        Log("%s: %s", movie.source.c_str(), text);
}

// Only the ASCII letters A to Z are changed. Every other byte, including UTF-8 sequences, passes
// through untouched, and the result does not depend on the locale as std::tolower would. The
// string is taken by value, so the caller's copy is left as it was.
std::string ToLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// The name is lower-cased first, so the prefixes match in any case. Then at most one prefix is
// stripped: the first in list order that matches. Example: "_Root.Score" becomes "_root.score",
// which matches "_root." and gives "score". Because "/:" is tried before "/", "/:x" gives "x" and
// not ":x".
std::string NormaliseVariable(const std::string& name) {
    std::string n = ToLower(name);
    for (const char* prefix : {"_root.", "_level0.", "/:", "_root:", "/"}) {
        size_t len = strlen(prefix);
        // The strict "greater than" keeps a name that is nothing but a prefix. For example, "/"
        // stays "/" rather than becoming the empty string.
        if (n.size() > len && n.compare(0, len, prefix) == 0) {
            n.erase(0, len);
            break;
        }
    }
    return n;
}

// The result applies o first and this second. The translation of o is carried through this linear
// part before this translation is added. Example: this scales by 2 (a = d = 2) and o moves by tx =
// 10; the result has tx = 2 * 10 = 20, so the point 0 lands at 20, just as moving to 10 and then
// scaling would.
Matrix Matrix::operator*(const Matrix& o) const {
    Matrix r;
    r.a = a * o.a + c * o.b;
    r.b = b * o.a + d * o.b;
    r.c = a * o.c + c * o.d;
    r.d = b * o.c + d * o.d;
    r.tx = a * o.tx + c * o.ty + tx;
    r.ty = b * o.tx + d * o.ty + ty;
    return r;
}

// This composes the same way: o is applied first. Each multiplier is the product of the two
// multipliers, and the add term of o is scaled by this multiplier before this add term is added.
// Example for red: o multiplies by 0.5 and adds 10, and this multiplies by 2 and adds 5. The
// result multiplies by 1 and adds 2 * 10 + 5 = 25. No clamping happens here, so values outside
// 0..255 are left to whoever applies the result.
ColorTransform ColorTransform::operator*(const ColorTransform& o) const {
    ColorTransform r;
    r.mr = mr * o.mr;
    r.mg = mg * o.mg;
    r.mb = mb * o.mb;
    r.ma = ma * o.ma;
    r.ar = mr * o.ar + ar;
    r.ag = mg * o.ag + ag;
    r.ab = mb * o.ab + ab;
    r.aa = ma * o.aa + aa;
    return r;
}

void PathData::MoveTo(double x, double y) {
    cairo_path_data_t h, p;
    h.header.type = CAIRO_PATH_MOVE_TO;
    h.header.length = 2;
    p.point.x = x;
    p.point.y = y;
    data.push_back(h);
    data.push_back(p);
}

// This has the same two-entry layout as MoveTo; only the header type differs.
void PathData::LineTo(double x, double y) {
    cairo_path_data_t h, p;
    h.header.type = CAIRO_PATH_LINE_TO;
    h.header.length = 2;
    p.point.x = x;
    p.point.y = y;
    data.push_back(h);
    data.push_back(p);
}

// The length is 4: the header plus three points, which are the two control points and the end
// point, in cairo's order.
void PathData::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    cairo_path_data_t h, p1, p2, p3;
    h.header.type = CAIRO_PATH_CURVE_TO;
    h.header.length = 4;
    p1.point.x = x1;
    p1.point.y = y1;
    p2.point.x = x2;
    p2.point.y = y2;
    p3.point.x = x3;
    p3.point.y = y3;
    data.push_back(h);
    data.push_back(p1);
    data.push_back(p2);
    data.push_back(p3);
}

// The length is 1 because a close has no points.
void PathData::Close() {
    cairo_path_data_t h;
    h.header.type = CAIRO_PATH_CLOSE_PATH;
    h.header.length = 1;
    data.push_back(h);
}

// The stored array is wrapped in a cairo_path_t, and the const_cast is needed only because that
// struct holds a non-const pointer; cairo_append_path takes the path as const. The points are in
// whatever space the caller's current matrix maps from, which is how the same data is drawn under
// any transform. An empty path returns at once, so cairo is never given a path with no data.
void PathData::Append(cairo_t* cr) const {
    if (data.empty())
        return;
    cairo_path_t p;
    p.status = CAIRO_STATUS_SUCCESS;
    p.data = const_cast<cairo_path_data_t*>(data.data());
    p.num_data = int(data.size());
    cairo_append_path(cr, &p);
}

namespace {

// This is a bounds-checked little-endian cursor over a byte range, with a bit reader for SWF's
// packed fields. Byte reads first drop any partly read byte. After the first failed read, ok()
// stays false, the position moves to the end, and every later read returns 0. Callers can
// therefore read a run of fields and check ok() once at the end.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    // This returns 0 after a failure, so loops bounded by left() stop even though the position was
    // moved to the end.
    size_t left() const { return ok_ ? n_ - pos_ : 0; }
    const uint8_t* here() const { return d_ + pos_; }
    // Any bits left in the current byte are discarded, and the next bit read fetches a fresh byte.
    // Byte-level reads call this, so a byte field never starts in the middle of a byte.
    void Align() { bits_ = 0; }
    uint8_t U8() {
        Align();
        if (pos_ >= n_)
            return Fail();
        return d_[pos_++];
    }
    // The low byte is read in its own statement, so the two reads happen in file order. If either
    // read fails, its part is 0.
    uint16_t U16() {
        uint16_t lo = U8();
        return uint16_t(lo | (U8() << 8));
    }
    int16_t S16() { return int16_t(U16()); }
    // The low half comes first. Example: bytes 01 00 02 00 give 0x00020001.
    uint32_t U32() {
        uint32_t v = U16();
        return v | (uint32_t(U16()) << 16);
    }
    // This reads a signed 8.8 fixed-point value. Example: 0x0180 is 384, and 384 / 256 = 1.5.
    double Fixed8() { return S16() / 256.0; }
    // This reads a signed 16.16 value: the 32 bits are taken as signed before the division.
    double Fixed() { return int32_t(U32()) / 65536.0; }
    // Bits are read most significant first and may cross byte boundaries. Example: with the byte
    // 0xA0 (10100000), UB(3) gives 101, which is 5. A count of 0 reads nothing and gives 0.
    // Running out of data fails the reader and gives 0.
    uint32_t UB(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (bits_ == 0) {
                if (pos_ >= n_) {
                    Fail();
                    return 0;
                }
                cur_ = d_[pos_++];
                bits_ = 8;
            }
            --bits_;
            v = (v << 1) | ((cur_ >> bits_) & 1);
        }
        return v;
    }
    // When the top bit of the n-bit field is set, every bit above n is filled with ones. Example:
    // with n = 4, the bits 1110 (14) become 0xFFFFFFFE, which is -2. At n = 32 the value is
    // already full width, and n = 0 reads nothing.
    int32_t SB(int n) {
        if (n == 0)
            return 0;
        uint32_t v = UB(n);
        if (n < 32 && (v & (1u << (n - 1))))
            v |= ~0u << n;
        return int32_t(v);
    }
    // This is a signed 16.16 value stored in a field of n bits, as used for matrix scale and
    // rotation.
    double FB(int n) { return SB(n) / 65536.0; }
    // The check compares n with the bytes remaining, rather than adding n to the position, so a
    // huge n cannot wrap around and pass the check.
    void Skip(size_t n) {
        Align();
        if (n > n_ - pos_) {
            Fail();
            return;
        }
        pos_ += n;
    }
    // This reads up to the NUL byte and consumes it. If the data ends before any NUL, the reader
    // fails and the characters read so far are still returned.
    std::string Str() {
        Align();
        std::string s;
        while (pos_ < n_ && d_[pos_] != 0)
            s += char(d_[pos_++]);
        if (pos_ >= n_) {
            Fail();
            return s;
        }
        ++pos_;
        return s;
    }
    // The parameter order follows the SWF RECT layout: xmin, xmax, ymin, ymax. A 5-bit field gives
    // the width of all four values. The final Align lets the fields that follow start on a whole
    // byte.
    void Rect(double& x0, double& x1, double& y0, double& y1) {
        Align();
        int nb = int(UB(5));
        x0 = SB(nb);
        x1 = SB(nb);
        y0 = SB(nb);
        y1 = SB(nb);
        Align();
    }
    // An optional scale pair comes first, then an optional rotate and skew pair (b before c), then
    // a translation that is always present. Scale and skew are 16.16 fixed point, and the
    // translation is in whole twips. Any part that is absent keeps its identity value.
    Matrix Mat() {
        Align();
        Matrix m;
        if (UB(1)) {
            int nb = int(UB(5));
            m.a = FB(nb);
            m.d = FB(nb);
        }
        if (UB(1)) {
            int nb = int(UB(5));
            m.b = FB(nb);
            m.c = FB(nb);
        }
        int nb = int(UB(5));
        m.tx = SB(nb);
        m.ty = SB(nb);
        Align();
        return m;
    }
    // In the bit stream the add flag comes before the multiply flag, but the multiply values come
    // first. Multipliers are 8.8, so a stored 256 gives 1.0. The alpha terms are read only when
    // alpha is true; otherwise they keep their identity values.
    ColorTransform Cx(bool alpha) {
        Align();
        ColorTransform c;
        bool add = UB(1), mult = UB(1);
        int nb = int(UB(4));
        if (mult) {
            c.mr = SB(nb) / 256.f;
            c.mg = SB(nb) / 256.f;
            c.mb = SB(nb) / 256.f;
            if (alpha)
                c.ma = SB(nb) / 256.f;
        }
        if (add) {
            c.ar = float(SB(nb));
            c.ag = float(SB(nb));
            c.ab = float(SB(nb));
            if (alpha)
                c.aa = float(SB(nb));
        }
        Align();
        return c;
    }
    // Without alpha, the colour is opaque (255).
    RGBA Color(bool alpha) {
        RGBA c;
        c.r = U8();
        c.g = U8();
        c.b = U8();
        c.a = alpha ? U8() : 255;
        return c;
    }

private:
    // The return type lets U8 write "return Fail();" and give 0 in one step.
    uint8_t Fail() {
        ok_ = false;
        pos_ = n_;
        return 0;
    }
    const uint8_t* d_;
    size_t n_;
    size_t pos_ = 0;
    uint8_t cur_ = 0;
    int bits_ = 0;
    bool ok_ = true;
};

// ---- shapes ----

struct Edge {
    // The coordinates are twips. cx and cy have meaning only when curve is set.
    int32_t x0, y0, cx, cy, x1, y1;
    bool curve;
};

// Casting through uint32_t stops a negative x from sign-extending into the low half, so every (x,
// y) pair gets a distinct key. Example: (-1, 0) gives 0xFFFFFFFF00000000.
uint64_t Key(int32_t x, int32_t y) {
    return (uint64_t(uint32_t(x)) << 32) | uint32_t(y);
}

// Chains the directed edges of one fill into closed contours.
void BuildFillPath(const std::vector<Edge>& edges, PathData& out) {
    if (edges.empty())
        return;
    // Edges are indexed by their start point. A multimap is needed because several contours can
    // pass through one point.
    std::unordered_multimap<uint64_t, size_t> starts;
    starts.reserve(edges.size() * 2);
    for (size_t i = 0; i < edges.size(); ++i)
        starts.emplace(Key(edges[i].x0, edges[i].y0), i);
    // Marks edges already placed in a contour, so each edge is drawn exactly once.
    std::vector<bool> used(edges.size(), false);
    // A cubic with its controls two thirds of the way from each end toward the quadratic control
    // draws the same curve. Example: x0 = 0, cx = 30, x1 = 60 gives controls at 20 and 40.
    auto add = [&](const Edge& e) {
        if (e.curve) {
            // Quadratic to cubic.
            double c1x = e.x0 + 2.0 / 3.0 * (e.cx - e.x0), c1y = e.y0 + 2.0 / 3.0 * (e.cy - e.y0);
            double c2x = e.x1 + 2.0 / 3.0 * (e.cx - e.x1), c2y = e.y1 + 2.0 / 3.0 * (e.cy - e.y1);
            out.CurveTo(c1x, c1y, c2x, c2y, e.x1, e.y1);
        } else {
            out.LineTo(e.x1, e.y1);
        }
    };
    // Each unused edge starts a new contour. The walk follows end point to start point until it
    // comes back to where it began or no unused edge continues from there.
    for (size_t i = 0; i < edges.size(); ++i) {
        if (used[i])
            continue;
        used[i] = true;
        const Edge& first = edges[i];
        out.MoveTo(first.x0, first.y0);
        add(first);
        uint64_t startKey = Key(first.x0, first.y0);
        int32_t ex = first.x1, ey = first.y1;
        size_t last = i;
        while (Key(ex, ey) != startKey) {
            size_t next = SIZE_MAX;
            // The common case: the following edge continues the contour.
            if (last + 1 < edges.size() && !used[last + 1] && edges[last + 1].x0 == ex &&
                edges[last + 1].y0 == ey) {
                next = last + 1;
            } else {
                // Edges of the left-hand fill are reversed and appended out of order, so a
                // continuation can be anywhere in the list; this looks it up by start point.
                auto range = starts.equal_range(Key(ex, ey));
                for (auto it = range.first; it != range.second; ++it)
                    if (!used[it->second]) {
                        next = it->second;
                        break;
                    }
            }
            // At a dead end the contour is left open here, and the Close below joins it back to
            // its start with a straight line.
            if (next == SIZE_MAX)
                break;
            used[next] = true;
            add(edges[next]);
            ex = edges[next].x1;
            ey = edges[next].y1;
            last = next;
        }
        out.Close();
    }
}

// Edges are stroked in record order. A new subpath starts only where an edge does not begin at the
// end of the one before. No close is emitted, so an outline that happens to return to its start is
// stroked as an open path with caps at its ends.
void BuildLinePath(const std::vector<Edge>& edges, PathData& out) {
    bool have = false;
    int32_t px = 0, py = 0;
    for (const Edge& e : edges) {
        if (!have || e.x0 != px || e.y0 != py)
            out.MoveTo(e.x0, e.y0);
        have = true;
        if (e.curve) {
            double c1x = e.x0 + 2.0 / 3.0 * (e.cx - e.x0), c1y = e.y0 + 2.0 / 3.0 * (e.cy - e.y0);
            double c2x = e.x1 + 2.0 / 3.0 * (e.cx - e.x1), c2y = e.y1 + 2.0 / 3.0 * (e.cy - e.y1);
            out.CurveTo(c1x, c1y, c2x, c2y, e.x1, e.y1);
        } else {
            out.LineTo(e.x1, e.y1);
        }
        px = e.x1;
        py = e.y1;
    }
}

// This holds the state of parsing one file into one Movie. It keeps the JPEG tables shared by
// later DefineBits tags, and running totals of tags, edges, styles, glyphs and pixels that are
// checked against the kMax limits across every tag, nested sprites included. It also keeps the
// log-once keys and the counts for the summary line of what was skipped. Parse is the entry point.
class Parser {
public:
    Parser(Movie& m) : movie_(m) {}
    bool Parse(const uint8_t* data, size_t size, std::string* error);

private:
    bool ParseTags(Reader& r, Timeline& tl, bool inSprite, int depth);
    void DefineShape(Reader& r, int version);
    bool ReadFillStyles(Reader& r, int version, std::vector<FillStyle>& out);
    bool ReadLineStyles(Reader& r, int version, std::vector<LineStyle>& out);
    bool ReadFill(Reader& r, int version, FillStyle& f);
    bool ReadShapeRecords(Reader& r, int version, ShapeLayer first, std::vector<ShapeLayer>& out,
                          int fillBits, int lineBits);
    void DefineBitsJpeg(Reader& r, size_t len, int kind);
    void DefineBitsLossless(Reader& r, size_t len, int version);
    void DefineFont1(Reader& r, size_t len);
    void DefineFontInfo(Reader& r, int version);
    void DefineFont23(Reader& r, size_t len, int version);
    void DefineText(Reader& r, int version);
    void DefineEditText(Reader& r);
    void DefineSprite(Reader& r, int depth);
    bool ReadPlace(Reader& r, int version, FrameOp& op);
    bool ReadFilters(Reader& r, std::vector<Filter>& out);
    void DefineButton(Reader& r, int version);
    void DefineMorphShape(Reader& r, int version);
    bool ReadMorphFill(Reader& r, FillStyle& a, FillStyle& b);
    bool ReadMorphRecords(Reader& r, std::vector<MorphRecord>& out);
    void SkipTag(int code);
    // Counts what is skipped; Parse logs it all in one line.
    void Skipped(const std::string& what) { ++skipped_[what]; }
    bool ReadGlyphShape(Reader& r, PathData& out, double scale);
    // The first definition of an id wins. A later one is reported once per kind of character and
    // then dropped. Callers check this only after decoding, so a duplicate is still fully parsed
    // before it is thrown away.
    bool CharFree(uint16_t id, const char* what) {
        if (movie_.Get(id)) {
            LogOnce(std::string("dup") + what,
                    "character %u defined twice, the second %s is ignored", id, what);
            return false;
        }
        return true;
    }
    void LogOnce(const std::string& key, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));

    Movie& movie_;
    std::vector<uint8_t> jpegTables_;
    int64_t edges_ = 0;
    int64_t bitmapPixels_ = 0;
    int64_t tags_ = 0;
    int64_t styles_ = 0;
    int64_t textGlyphs_ = 0;
    std::map<std::string, bool> logged_;
    std::map<std::string, int> skipped_;
};

// Only the first call with a given key logs anything. Later calls with the same key are silent
// even when their arguments differ, so just the first offending id is named. Messages longer than
// 512 bytes are cut short.
void Parser::LogOnce(const std::string& key, const char* fmt, ...) {
    if (logged_[key])
        return;
    logged_[key] = true;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    LogAbout(movie_, buf);
}

// The version is the DefineShape number, and only shapes 3 and 4 give colours an alpha byte. An
// unknown type returns false because the size of its record cannot be known, so nothing after it
// can be read.
bool Parser::ReadFill(Reader& r, int version, FillStyle& f) {
    int type = r.U8();
    bool alpha = version >= 3;
    switch (type) {
    case 0x00:
        f.kind = FillKind::Solid;
        f.color = r.Color(alpha);
        break;
    case 0x10:
    case 0x12:
    case 0x13: {
        f.kind = type == 0x10   ? FillKind::Linear
                 : type == 0x12 ? FillKind::Radial
                                : FillKind::Focal;
        f.matrix = r.Mat();
        // After the aligned matrix, one byte holds 2 bits of spread, 2 bits of interpolation and 4
        // bits of stop count, so a gradient has at most 15 stops.
        f.spread = int(r.UB(2));
        r.UB(2); // interpolation: drawn in sRGB
        int n = int(r.UB(4));
        for (int i = 0; i < n; ++i) {
            GradientStop s;
            s.offset = r.U8() / 255.0;
            s.color = r.Color(alpha);
            f.stops.push_back(s);
        }
        if (type == 0x13)
            f.focal = std::clamp(r.Fixed8(), -1.0, 1.0);
        if (f.spread == 3)
            f.spread = 0;
        break;
    }
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
        f.kind = FillKind::Bitmap;
        f.bitmapId = r.U16();
        f.matrix = r.Mat();
        // 0x40 is repeating and smoothed, 0x41 is clipped and smoothed, 0x42 is repeating and not
        // smoothed, and 0x43 is clipped and not smoothed.
        f.repeat = type == 0x40 || type == 0x42;
        f.smooth = type <= 0x41;
        break;
    default:
        LogOnce("filltype", "unknown fill type 0x%02X, shape dropped", type);
        return false;
    }
    return r.ok();
}

// A count byte of 0xFF in DefineShape2 and later means that a 16-bit count follows. For example,
// FF 00 01 declares 256 styles. The count is added to the file-wide styles_ total before any style
// is read, so even a shape that fails later uses up its share of the limit.
bool Parser::ReadFillStyles(Reader& r, int version, std::vector<FillStyle>& out) {
    int n = r.U8();
    if (n == 0xFF && version >= 2)
        n = r.U16();
    if ((styles_ += n) > kMaxStyles) {
        LogOnce("styles", "too many fill and line styles: the shapes beyond are left out");
        return false;
    }
    for (int i = 0; i < n && r.ok(); ++i) {
        FillStyle f;
        if (!ReadFill(r, version, f))
            return false;
        out.push_back(std::move(f));
    }
    return r.ok();
}

// This reads the same count as fill styles and shares the same styles_ total. DefineShape4 uses
// LineStyle2: a 16-bit width, then bit fields for start cap, join, has-fill, three unused flags, 5
// reserved bits, no-close and end cap. Then come an optional miter limit and either a fill or a
// colour.
bool Parser::ReadLineStyles(Reader& r, int version, std::vector<LineStyle>& out) {
    int n = r.U8();
    if (n == 0xFF && version >= 2)
        n = r.U16();
    if ((styles_ += n) > kMaxStyles) {
        LogOnce("styles", "too many fill and line styles: the shapes beyond are left out");
        return false;
    }
    for (int i = 0; i < n && r.ok(); ++i) {
        LineStyle l;
        l.width = r.U16();
        if (version == 4) {
            int startCap = int(r.UB(2));
            l.join = int(r.UB(2));
            bool hasFill = r.UB(1);
            r.UB(3); // no h/v scale, pixel hinting
            r.UB(5);
            r.UB(1); // no close
            r.UB(2); // end cap: drawn like the start cap
            l.cap = startCap;
            // The miter limit is present only for miter joins (join 2). It is kept at 1 or more.
            if (l.join == 2)
                l.miter = std::max(1.0, r.Fixed8());
            if (hasFill) {
                if (!ReadFill(r, 4, l.fill))
                    return false;
            } else {
                l.fill.color = r.Color(true);
            }
        } else {
            // Before DefineShape4, a line style is a width and a colour, and the colour has alpha
            // only from DefineShape3 on.
            l.fill.color = r.Color(version >= 3);
        }
        out.push_back(std::move(l));
    }
    return r.ok();
}

// This walks a shape's edge and style-change records and sorts each edge into lists per style. It
// emits one ShapeLayer for the first style table and one more for each new-styles record. Style
// indices start at 1, 0 means none, and indices beyond the table are ignored. The right-hand fill
// (f1) takes each edge as it is and the left-hand fill (f0) takes it reversed, so all edges of one
// fill run the same way round for chaining. It returns false only when a style table or the edge
// limit fails; layers already flushed stay in out.
bool Parser::ReadShapeRecords(Reader& r, int version, ShapeLayer layer,
                              std::vector<ShapeLayer>& out, int fillBits, int lineBits) {
    std::vector<std::vector<Edge>> fillEdges(layer.fills.size()), lineEdges(layer.lines.size());
    int32_t x = 0, y = 0;
    // Positions stay within a billion twips: sums of deltas cannot overflow.
    auto clampAdd = [](int32_t a, int32_t b) {
        // Example: (1 << 30) + 5 gives 1 << 30, so later deltas cannot overflow int32_t.
        return int32_t(std::clamp<int64_t>(int64_t(a) + b, -(1 << 30), 1 << 30));
    };
    uint32_t f0 = 0, f1 = 0, ln = 0;
    // The path arrays are sized to the style tables, so index i always matches style i, even when
    // style i has no edges.
    auto flush = [&]() {
        layer.fillPaths.resize(layer.fills.size());
        layer.linePaths.resize(layer.lines.size());
        for (size_t i = 0; i < fillEdges.size(); ++i)
            BuildFillPath(fillEdges[i], layer.fillPaths[i]);
        for (size_t i = 0; i < lineEdges.size(); ++i)
            BuildLinePath(lineEdges[i], layer.linePaths[i]);
        out.push_back(std::move(layer));
    };
    auto addEdge = [&](const Edge& e) {
        // The counter is shared by the whole file, morph shapes included. It is raised before the
        // edge is sorted, so the edge that crosses the limit is not kept.
        if (++edges_ > kMaxEdges)
            return false;
        if (f1 && f1 <= fillEdges.size())
            fillEdges[f1 - 1].push_back(e);
        if (f0 && f0 <= fillEdges.size()) {
            Edge rev = e;
            std::swap(rev.x0, rev.x1);
            std::swap(rev.y0, rev.y1);
            fillEdges[f0 - 1].push_back(rev);
        }
        if (ln && ln <= lineEdges.size())
            lineEdges[ln - 1].push_back(e);
        return true;
    };
    while (r.ok()) {
        // A first bit of 0 marks a non-edge record. Its 5 flag bits are 1 move, 2 fill0, 4 fill1,
        // 8 line and 16 new styles. All zero is the end of the shape.
        if (r.UB(1) == 0) {
            int flags = int(r.UB(5));
            if (flags == 0)
                break;
            if (flags & 1) {
                int nb = int(r.UB(5));
                // A move gives absolute coordinates, not deltas. Adding 0 only clamps them to the
                // range.
                x = clampAdd(r.SB(nb), 0);
                y = clampAdd(r.SB(nb), 0);
            }
            // Style indices use the current bit widths; a width of 0 reads no bits and selects
            // style 0, which is none.
            if (flags & 2)
                f0 = r.UB(fillBits);
            if (flags & 4)
                f1 = r.UB(fillBits);
            if (flags & 8)
                ln = r.UB(lineBits);
            if (flags & 16) {
                // The edges so far belong to the old style table, so they are flushed into a layer
                // before the table is replaced. The selections are reset because old indices mean
                // nothing in the new table. The new bit widths come after the style arrays.
                flush();
                layer = ShapeLayer();
                if (!ReadFillStyles(r, version, layer.fills) ||
                    !ReadLineStyles(r, version, layer.lines))
                    return false;
                fillEdges.assign(layer.fills.size(), {});
                lineEdges.assign(layer.lines.size(), {});
                fillBits = int(r.UB(4));
                lineBits = int(r.UB(4));
                f0 = f1 = ln = 0;
            }
        } else {
            // Every edge starts at the current pen position.
            Edge e{x, y, 0, 0, 0, 0, false};
            bool straight = r.UB(1);
            // The 4-bit field is stored minus 2, so coordinates use 2 to 17 bits.
            int nb = int(r.UB(4)) + 2;
            if (straight) {
                int32_t dx = 0, dy = 0;
                // A general-line bit of 1 means both deltas follow. Otherwise a vertical bit
                // chooses a dy-only edge or a dx-only edge.
                if (r.UB(1)) {
                    dx = r.SB(nb);
                    dy = r.SB(nb);
                } else if (r.UB(1)) {
                    dy = r.SB(nb);
                } else {
                    dx = r.SB(nb);
                }
                x = clampAdd(x, dx);
                y = clampAdd(y, dy);
            } else {
                e.curve = true;
                // For a curve, the control is a delta from the pen, and the anchor is a delta from
                // the control.
                e.cx = clampAdd(x, r.SB(nb));
                e.cy = clampAdd(y, r.SB(nb));
                x = clampAdd(e.cx, r.SB(nb));
                y = clampAdd(e.cy, r.SB(nb));
            }
            e.x1 = x;
            e.y1 = y;
            // An edge cut short by the end of the data is not added.
            if (!r.ok())
                break;
            if (!addEdge(e)) {
                LogOnce("edges", "too many edges, the rest of the shapes is dropped");
                return false;
            }
        }
    }
    // The last layer is flushed at the end record and also when the data runs out, so a shape cut
    // short keeps what was read.
    flush();
    return true; // a shape cut short keeps what was read
}

// The version is 1 to 4, matching DefineShape to DefineShape4 in ParseTags.
void Parser::DefineShape(Reader& r, int version) {
    uint16_t id = r.U16();
    auto s = std::make_shared<Shape>();
    double x0, x1, y0, y1;
    r.Rect(x0, x1, y0, y1);
    s->xmin = x0;
    s->xmax = x1;
    s->ymin = y0;
    s->ymax = y1;
    // DefineShape4 adds edge bounds, which are read and not used, and a flags byte whose 0x04 bit
    // selects the non-zero winding rule.
    if (version == 4) {
        r.Rect(x0, x1, y0, y1);
        int flags = r.U8();
        s->nonZero = flags & 4;
    }
    ShapeLayer first;
    if (!ReadFillStyles(r, version, first.fills) || !ReadLineStyles(r, version, first.lines)) {
        LogOnce("shapestyles", "shape %u has damaged styles and is dropped", id);
        return;
    }
    int fb = int(r.UB(4)), lb = int(r.UB(4));
    // A shape is dropped only when its records failed and no layer at all was produced, for
    // example when the edge limit is hit inside its first style table.
    if (!ReadShapeRecords(r, version, std::move(first), s->layers, fb, lb) && s->layers.empty())
        return;
    if (!CharFree(id, "shape"))
        return;
    movie_.characters[id].kind = Character::ShapeK;
    movie_.characters[id].shape = s;
}

// ---- bitmaps ----

struct JpegErr {
    // mgr must be the first member. libjpeg hands back a pointer to it, and the error hooks cast
    // that pointer to the whole JpegErr to reach jump.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// This replaces libjpeg's default error_exit, which would end the process, with a jump back to the
// setjmp in DecodeJpeg.
void JpegError(j_common_ptr c) {
    JpegErr* e = reinterpret_cast<JpegErr*>(c->err);
    longjmp(e->jump, 1);
}
// Warnings pass, except running out of data: libjpeg would go on making up
// the rest of a picture that a damaged header may claim to be huge.
void JpegMessage(j_common_ptr c, int level) {
    // Level -1 is a warning; higher levels are trace messages, and these are dropped because this
    // hook replaces the printing.
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) {
        JpegErr* e = reinterpret_cast<JpegErr*>(c->err);
        longjmp(e->jump, 1);
    }
}

// This decodes to opaque 0xFFRRGGBB pixels. The pixel count read from the header is checked
// against the per-bitmap limit and the remaining budget before any pixel is allocated. Pixels are
// allocated row by row, so a header that claims a huge picture over little data costs only the
// rows that really decode. It returns true only when every row decoded.
bool DecodeJpeg(const std::vector<uint8_t>& in, Bitmap& out, int64_t pixelBudget) {
    jpeg_decompress_struct cinfo;
    JpegErr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegError;
    err.mgr.emit_message = JpegMessage;
    // volatile: survives the long jump.
    std::vector<uint8_t>* volatile rowBuf = new std::vector<uint8_t>();
    // Every libjpeg error, and the end-of-data warning, arrives here through longjmp. The decoder
    // is destroyed and the row buffer freed before returning false.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        delete rowBuf;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // The source reads straight from the buffer of in, so in must outlive the decoding.
    jpeg_mem_src(&cinfo, in.data(), (unsigned long)in.size());
    // A stream that holds only tables, with no image, does not return JPEG_HEADER_OK and is
    // rejected.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        delete rowBuf;
        return false;
    }
    int64_t px = int64_t(cinfo.image_width) * cinfo.image_height;
    if (px <= 0 || px > kMaxBitmapPixels || px > pixelBudget) {
        jpeg_destroy_decompress(&cinfo);
        delete rowBuf;
        return false;
    }
    // Asking for RGB makes libjpeg convert greyscale and YCbCr images. The output size is checked
    // again after the decompress starts, and any output without three components is rejected.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    int w = int(cinfo.output_width), h = int(cinfo.output_height);
    if (cinfo.output_components != 3 || int64_t(w) * h > kMaxBitmapPixels) {
        jpeg_destroy_decompress(&cinfo);
        delete rowBuf;
        return false;
    }
    out.width = w;
    out.height = h;
    out.pixels.clear();
    rowBuf->resize(size_t(w) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rowBuf->data();
        int y = int(cinfo.output_scanline);
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
        out.pixels.resize(size_t(y + 1) * size_t(w)); // grows as rows really decode
        uint32_t* dst = &out.pixels[size_t(y) * w];
        const uint8_t* s = rowBuf->data();
        for (int x = 0; x < w; ++x, s += 3)
            dst[x] = 0xFF000000u | (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    delete rowBuf;
    return out.pixels.size() == size_t(w) * size_t(h);
}

// Inflates at most `limit` bytes; false when the data is damaged. The
// output grows with what the data really holds, never to `limit` at once.
bool Inflate(const uint8_t* d, size_t n, std::vector<uint8_t>& out, size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<uint8_t*>(d);
    // avail_in is a 32-bit uInt, so the input count is capped to what it can hold.
    z.avail_in = uInt(std::min<size_t>(n, UINT32_MAX));
    out.clear();
    size_t got = 0;
    int rc = Z_OK;
    while (got < limit) {
        // The buffer doubles from 64 KiB up to the limit. Example with a limit of 100000: 65536
        // first, then min(100000, 131072) = 100000.
        size_t want = std::min(limit, std::max<size_t>(got * 2, 65536));
        out.resize(want);
        z.next_out = out.data() + got;
        z.avail_out = uInt(want - got);
        rc = inflate(&z, Z_NO_FLUSH);
        got = want - z.avail_out;
        // The loop stops at the stream end, at any error, or when zlib cannot go on.
        if (rc != Z_OK)
            break;
        if (z.avail_in == 0 && z.avail_out > 0)
            break; // input used up
    }
    inflateEnd(&z);
    out.resize(got);
    // A stream that stopped early with Z_OK still counts as success with short output, so callers
    // compare the size with what they need. A full buffer that ended in Z_BUF_ERROR also counts. A
    // limit of 0 never enters the loop and returns true with an empty out.
    return rc == Z_STREAM_END || rc == Z_OK || (rc == Z_BUF_ERROR && got == limit);
}

// A PNG or GIF picture (inside DefineBitsJPEG2/3) into premultiplied
// pixels. The declared size is checked before anything is decoded.
bool DecodePicture(const uint8_t* d, size_t n, bool png, Bitmap& out, int64_t pixelBudget) {
    uint32_t w = 0, h = 0;
    if (png) {
        if (n < 24)
            return false;
        // In a PNG, width and height are big-endian and sit at bytes 16..23, after the 8-byte
        // signature and the IHDR chunk header. A GIF stores the logical screen size little-endian
        // at bytes 6..9.
        w = uint32_t(d[16]) << 24 | uint32_t(d[17]) << 16 | uint32_t(d[18]) << 8 | d[19];
        h = uint32_t(d[20]) << 24 | uint32_t(d[21]) << 16 | uint32_t(d[22]) << 8 | d[23];
    } else {
        if (n < 10)
            return false;
        w = d[6] | uint32_t(d[7]) << 8;
        h = d[8] | uint32_t(d[9]) << 8;
    }
    // The size declared in the header is checked against the per-bitmap limit and the remaining
    // budget before wx decodes anything.
    if (w == 0 || h == 0 || int64_t(w) * h > kMaxBitmapPixels || int64_t(w) * h > pixelBudget)
        return false;
    wxLogNull quiet; // damage is reported by our own line
    wxMemoryInputStream stream(d, n);
    wxImage image;
    bool loaded = false;
    if (png) {
        wxPNGHandler handler;
        loaded = handler.LoadFile(&image, stream, false);
    } else {
        wxGIFHandler handler;
        loaded = handler.LoadFile(&image, stream, false);
    }
    // The size of the decoded image is checked again, since it may differ from the one the header
    // declared.
    if (!loaded || !image.IsOk() ||
        int64_t(image.GetWidth()) * image.GetHeight() > kMaxBitmapPixels)
        return false;
    out.width = image.GetWidth();
    out.height = image.GetHeight();
    out.pixels.resize(size_t(out.width) * out.height);
    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    const bool masked = image.HasMask();
    const unsigned char mr = image.GetMaskRed(), mg = image.GetMaskGreen(),
                        mb = image.GetMaskBlue();
    for (size_t i = 0; i < out.pixels.size(); ++i) {
        uint32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        uint32_t a = alpha ? alpha[i] : 255;
        // A pixel whose colour equals the mask colour becomes fully transparent.
        if (masked && r == mr && g == mg && b == mb)
            a = 0;
        // Each channel is premultiplied by alpha. Example: r = 200 and a = 128 give 200 * 128 /
        // 255 = 100.
        out.pixels[i] = a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
    }
    return true;
}

// Undoes the LZMA layer of a "ZWS" file: `props` are the five bytes of
// LZMA properties, `d` the compressed data; at most `limit` bytes come out.
// False when the data is damaged before anything came out.
bool Unlzma(const uint8_t* props, const uint8_t* d, size_t n, std::vector<uint8_t>& out,
            size_t limit) {
    // liblzma reads the .lzma ("alone") form: properties, then the size.
    std::vector<uint8_t> in(props, props + 5);
    // The 8-byte little-endian size field of the .lzma form is set to the limit, so the decoder
    // never makes more than that.
    for (int i = 0; i < 8; ++i)
        in.push_back(uint8_t(uint64_t(limit) >> (8 * i)));
    in.insert(in.end(), d, d + n);
    lzma_stream z = LZMA_STREAM_INIT;
    // The decoder may use at most 256 MiB of memory; past that, lzma_alone_decoder's limit makes
    // it stop.
    if (lzma_alone_decoder(&z, 256u << 20) != LZMA_OK)
        return false;
    out.clear();
    size_t got = 0;
    z.next_in = in.data();
    z.avail_in = in.size();
    lzma_ret rc = LZMA_OK;
    while (got < limit) {
        size_t want = std::min(limit, std::max<size_t>(got * 2, 65536));
        out.resize(want);
        z.next_out = out.data() + got;
        z.avail_out = want - got;
        // LZMA_FINISH is used because all the input is present from the start.
        rc = lzma_code(&z, LZMA_FINISH);
        got = want - z.avail_out;
        if (rc != LZMA_OK)
            break;
    }
    lzma_end(&z);
    out.resize(got);
    // Anything decoded counts as success even when an error came later; callers compare the size
    // with what they wanted.
    return rc == LZMA_STREAM_END || rc == LZMA_OK || got > 0;
}

// Joins tables and image data into one stream and drops the bogus
// end/start marker pair some writers put in front.
std::vector<uint8_t> CleanJpeg(const uint8_t* d, size_t n, const std::vector<uint8_t>* tables) {
    std::vector<uint8_t> out;
    // This drops a leading FF D9 FF D8 and moves the pointer and length past it.
    auto strip = [](const uint8_t*& p, size_t& len) {
        if (len >= 4 && p[0] == 0xFF && p[1] == 0xD9 && p[2] == 0xFF && p[3] == 0xD8) {
            p += 4;
            len -= 4;
        }
    };
    strip(d, n);
    // Tables are used only for plain DefineBits, and tables shorter than 4 bytes are ignored.
    // Example: tables FFD8 T FFD9 and image FFD8 I FFD9 become FFD8 T I FFD9.
    if (tables && tables->size() >= 4) {
        const uint8_t* t = tables->data();
        size_t tl = tables->size();
        strip(t, tl);
        // Tables stream minus its end marker, image minus its start marker.
        if (tl >= 2 && t[tl - 2] == 0xFF && t[tl - 1] == 0xD9)
            tl -= 2;
        out.assign(t, t + tl);
        if (n >= 2 && d[0] == 0xFF && d[1] == 0xD8) {
            d += 2;
            n -= 2;
        }
    }
    out.insert(out.end(), d, d + n);
    // Some files carry an end/start pair inside the stream as well.
    for (size_t i = 2; i + 4 <= out.size(); ++i) {
        if (out[i] == 0xFF && out[i + 1] == 0xD9 && out[i + 2] == 0xFF && out[i + 3] == 0xD8) {
            out.erase(out.begin() + long(i), out.begin() + long(i) + 4);
            break;
        }
    }
    return out;
}

// kind 1 is DefineBits, 2 is DefineBitsJPEG2 and 3 is DefineBitsJPEG3. len is the whole tag
// length, including the 2-byte id.
void Parser::DefineBitsJpeg(Reader& r, size_t len, int kind) {
    size_t start = r.pos();
    uint16_t id = r.U16();
    size_t jpegLen = len >= 2 ? len - 2 : 0;
    if (kind == 3) {
        // DefineBitsJPEG3 gives the image length in 32 bits, and a zlib alpha plane follows the
        // image. The 6 is the id and this length field together.
        jpegLen = r.U32();
        if (!r.ok() || len < 6 || jpegLen > len - 6) {
            LogOnce("jpeglen", "bitmap %u has a bad JPEG length", id);
            return;
        }
    }
    if (!r.ok() || r.left() < jpegLen)
        return;
    const uint8_t* jp = r.here();
    // These are the first bytes of the PNG signature and the GIF header; anything else is treated
    // as JPEG.
    const bool png = jpegLen >= 8 && jp[0] == 0x89 && jp[1] == 'P';
    const bool gif = jpegLen >= 3 && jp[0] == 'G' && jp[1] == 'I' && jp[2] == 'F';
    if (png || gif) {
        // PNG and GIF carry their own transparency; an alpha plane after
        // them is not used.
        auto bmp = std::make_shared<Bitmap>();
        // The budget is whatever is left of kMaxTotalBitmapPixels. bitmapPixels_ grows only once a
        // bitmap is actually stored.
        if (!DecodePicture(jp, jpegLen, png, *bmp, kMaxTotalBitmapPixels - bitmapPixels_)) {
            LogOnce("picture", "bitmap %u: %s data could not be decoded or is too large", id,
                    png ? "PNG" : "GIF");
            return;
        }
        if (!CharFree(id, "bitmap"))
            return;
        bitmapPixels_ += int64_t(bmp->pixels.size());
        movie_.characters[id].kind = Character::BitmapK;
        movie_.characters[id].bitmap = bmp;
        return;
    }
    auto bmp = std::make_shared<Bitmap>();
    // The shared JPEGTables are joined only for kind 1; the other kinds carry their own tables.
    std::vector<uint8_t> stream = CleanJpeg(jp, jpegLen, kind == 1 ? &jpegTables_ : nullptr);
    if (!DecodeJpeg(stream, *bmp, kMaxTotalBitmapPixels - bitmapPixels_)) {
        LogOnce("jpeg", "bitmap %u: JPEG data could not be decoded or is too large", id);
        return;
    }
    // jp already points at the image data, so the reader is moved past it only now, which leaves
    // it at the alpha plane.
    r.Skip(jpegLen);
    if (kind == 3) {
        // The alpha plane is whatever the tag holds after the id, the length field and the image.
        size_t alphaLen = len - (r.pos() - start);
        std::vector<uint8_t> alpha;
        size_t need = bmp->pixels.size();
        // The plane holds one byte per pixel and must inflate to exactly the pixel count.
        // Otherwise the picture stays opaque.
        if (alphaLen > 0 && Inflate(r.here(), alphaLen, alpha, need) && alpha.size() == need) {
            for (size_t i = 0; i < need; ++i) {
                uint32_t p = bmp->pixels[i], a = alpha[i];
                uint32_t rr = ((p >> 16) & 0xFF) * a / 255, gg = ((p >> 8) & 0xFF) * a / 255,
                         bb = (p & 0xFF) * a / 255;
                bmp->pixels[i] = (a << 24) | (rr << 16) | (gg << 8) | bb;
            }
        } else if (alphaLen > 0) {
            LogOnce("jpegalpha", "bitmap %u: damaged alpha plane, drawn opaque", id);
        }
    }
    if (!CharFree(id, "bitmap"))
        return;
    bitmapPixels_ += int64_t(bmp->pixels.size());
    movie_.characters[id].kind = Character::BitmapK;
    movie_.characters[id].bitmap = bmp;
}

// version 2 is DefineBitsLossless2, which has alpha. Format 3 is 8-bit colour-mapped, format 4 is
// 15 bits in 16, and format 5 is 32 bits per pixel. Rows of formats 3 and 4 are padded to 4 bytes.
// Example: format 3 with w = 5 gives 8-byte rows, and format 4 with w = 3 gives 6 rounded up to 8.
void Parser::DefineBitsLossless(Reader& r, size_t len, int version) {
    uint16_t id = r.U16();
    int format = r.U8();
    int w = r.U16(), h = r.U16();
    // The table size is stored minus one.
    int tableSize = format == 3 ? r.U8() + 1 : 0;
    if (!r.ok())
        return;
    int64_t px = int64_t(w) * h;
    // A zero width or height gives px = 0 and is rejected here, as is a bitmap that would push the
    // file's total past its budget.
    if (px <= 0 || px > kMaxBitmapPixels || bitmapPixels_ + px > kMaxTotalBitmapPixels) {
        LogOnce("bigbitmap", "bitmap %u of %dx%d is empty or too large, dropped", id, w, h);
        return;
    }
    bool alpha = version == 2;
    // The header is the 2-byte id, the 1-byte format and the 2-byte width and height, plus the
    // table-size byte for format 3.
    size_t headLen = format == 3 ? 8 : 7;
    if (len < headLen)
        return;
    size_t need;
    size_t rowBytes;
    size_t tableBytes = size_t(tableSize) * (alpha ? 4 : 3);
    if (format == 3) {
        rowBytes = (size_t(w) + 3) & ~size_t(3);
    } else if (format == 4) {
        rowBytes = (size_t(w) * 2 + 3) & ~size_t(3);
    } else if (format == 5) {
        rowBytes = size_t(w) * 4;
    } else {
        LogOnce("lossfmt", "bitmap %u has unknown format %d", id, format);
        return;
    }
    need = tableBytes + rowBytes * size_t(h);
    std::vector<uint8_t> data;
    // The zlib data is the rest of the tag, and it must inflate to at least the table plus every
    // padded row.
    if (!Inflate(r.here(), std::min(len - headLen, r.left()), data, need) || data.size() < need) {
        LogOnce("lossdata", "bitmap %u: damaged or short pixel data", id);
        return;
    }
    auto bmp = std::make_shared<Bitmap>();
    bmp->width = w;
    bmp->height = h;
    bmp->pixels.resize(size_t(px));
    auto premul = [](uint32_t a, uint32_t rr, uint32_t gg, uint32_t bb) {
        // Lossless2 pixels are stored premultiplied; clamp what is not.
        rr = std::min(rr, a);
        gg = std::min(gg, a);
        bb = std::min(bb, a);
        return (a << 24) | (rr << 16) | (gg << 8) | bb;
    };
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = data.data() + tableBytes + rowBytes * size_t(y);
        uint32_t* dst = &bmp->pixels[size_t(y) * w];
        for (int x = 0; x < w; ++x) {
            uint32_t a = 255, rr, gg, bb;
            if (format == 3) {
                int i = row[x];
                // An index beyond the colour table gives a fully transparent pixel.
                if (i >= tableSize) {
                    dst[x] = 0;
                    continue;
                }
                const uint8_t* c = data.data() + size_t(i) * (alpha ? 4 : 3);
                rr = c[0];
                gg = c[1];
                bb = c[2];
                if (alpha)
                    a = c[3];
            } else if (format == 4) {
                // The 16-bit value is big-endian, with 5 bits each for red, green and blue. They
                // are scaled to 0..255: 31 becomes 255, and 16 becomes 131.
                uint32_t v = (uint32_t(row[x * 2]) << 8) | row[x * 2 + 1];
                rr = ((v >> 10) & 31) * 255 / 31;
                gg = ((v >> 5) & 31) * 255 / 31;
                bb = (v & 31) * 255 / 31;
            } else {
                const uint8_t* c = row + x * 4;
                // Format 5 is ARGB. The first byte is alpha only in version 2; in version 1 it is
                // ignored and the pixel is opaque.
                if (alpha)
                    a = c[0];
                rr = c[1];
                gg = c[2];
                bb = c[3];
            }
            dst[x] = alpha ? premul(a, rr, gg, bb) : (0xFF000000u | (rr << 16) | (gg << 8) | bb);
        }
    }
    if (!CharFree(id, "bitmap"))
        return;
    bitmapPixels_ += px;
    movie_.characters[id].kind = Character::BitmapK;
    movie_.characters[id].bitmap = bmp;
}

// ---- fonts and texts ----

bool Parser::ReadGlyphShape(Reader& r, PathData& out, double scale) {
    // A glyph has its own fill and line bit widths and no style arrays, so one default fill is
    // made for its records to refer to.
    r.Align();
    int fb = int(r.UB(4)), lb = int(r.UB(4));
    ShapeLayer layer;
    FillStyle f;
    layer.fills.push_back(f);
    std::vector<ShapeLayer> layers;
    // Glyph edges name fill 1 on either side; both sides land in the one fill.
    bool ok = ReadShapeRecords(r, 1, std::move(layer), layers, fb, lb);
    // Only the fill path of the first layer is used; line paths and any later layers are left out.
    if (!layers.empty() && !layers[0].fillPaths.empty()) {
        out = std::move(layers[0].fillPaths[0]);
        // This walks the elements by their header length and scales only the point entries after
        // each header. Example: a CurveTo of length 4 scales entries 1 to 3.
        if (scale != 1.0)
            for (size_t i = 0; i < out.data.size(); i += size_t(out.data[i].header.length))
                for (int k = 1; k < out.data[i].header.length; ++k) {
                    out.data[i + k].point.x *= scale;
                    out.data[i + k].point.y *= scale;
                }
    }
    return ok;
}

void Parser::DefineFont1(Reader& r, size_t len) {
    uint16_t id = r.U16();
    if (!r.ok() || len < 4)
        return;
    const uint8_t* base = r.here();
    size_t avail = std::min(len - 2, r.left());
    // A second reader bounded by the rest of the tag keeps glyph reads from running into the next
    // tag.
    Reader tr(base, avail);
    // The offset table is a list of 16-bit offsets just before the shapes, so the first offset
    // also gives the table size: 6 means 3 glyphs.
    int first = tr.U16();
    int n = first / 2;
    if (!tr.ok() || n <= 0 || size_t(first) > avail) {
        LogOnce("font1", "font %u has no glyph table", id);
        return;
    }
    std::vector<int> offs(static_cast<size_t>(n));
    offs[0] = first;
    for (int i = 1; i < n; ++i)
        offs[size_t(i)] = tr.U16();
    auto font = std::make_shared<Font>();
    for (int i = 0; i < n; ++i) {
        Glyph g;
        size_t o = size_t(offs[size_t(i)]);
        // A glyph whose offset falls outside the tag stays empty but keeps its index, so later
        // glyph indices do not shift.
        if (o < avail) {
            Reader gr(base + o, avail - o);
            ReadGlyphShape(gr, g.path, 1.0);
        }
        font->glyphs.push_back(std::move(g));
    }
    if (!CharFree(id, "font"))
        return;
    movie_.characters[id].kind = Character::FontK;
    movie_.characters[id].font = font;
}

// This adds a name, a style and a code map to a font defined earlier. It is ignored when the id
// does not name a font.
void Parser::DefineFontInfo(Reader& r, int version) {
    uint16_t id = r.U16();
    int nameLen = r.U8();
    std::string name;
    for (int i = 0; i < nameLen && r.ok(); ++i)
        name += char(r.U8());
    int flags = r.U8();
    if (version == 2)
        r.U8(); // language
    const Character* c = movie_.Get(id);
    if (!r.ok() || !c || c->kind != Character::FontK)
        return;
    Font& f = *movie_.characters[id].font;
    f.name = name;
    f.bold = flags & 2;
    f.italic = flags & 4;
    // DefineFontInfo2 always uses 16-bit codes; version 1 uses them only when the 0x01 flag is
    // set.
    bool wide = version == 2 || (flags & 1);
    // Code i maps to glyph i. emplace keeps the first glyph when a code appears twice.
    for (size_t i = 0; i < f.glyphs.size() && r.left() > 0; ++i) {
        uint32_t code = wide ? r.U16() : r.U8();
        if (r.ok())
            f.codeToGlyph.emplace(code, int(i));
    }
}

// This reads DefineFont2 and DefineFont3. The flags used are 0x80 layout, 0x08 wide offsets, 0x04
// wide codes, 0x02 italic and 0x01 bold.
void Parser::DefineFont23(Reader& r, size_t len, int version) {
    const uint8_t* tag = r.here(); // the reader starts at the tag's first byte
    len = std::min(len, r.left());
    uint16_t id = r.U16();
    int flags = r.U8();
    r.U8(); // language
    int nameLen = r.U8();
    auto font = std::make_shared<Font>();
    for (int i = 0; i < nameLen && r.ok(); ++i)
        font->name += char(r.U8());
    int n = r.U16();
    bool hasLayout = flags & 0x80, wideOffsets = flags & 0x08, wideCodes = flags & 0x04;
    font->italic = flags & 0x02;
    font->bold = flags & 0x01;
    if (!r.ok() || n > kMaxGlyphs)
        return;
    size_t tableStart = r.pos();
    // Glyph and code-table offsets are counted from the start of the offset table, so this is how
    // many bytes those offsets may reach.
    size_t avail = len - tableStart;
    std::vector<uint32_t> offs(static_cast<size_t>(n));
    for (int i = 0; i < n && r.ok(); ++i)
        offs[size_t(i)] = wideOffsets ? r.U32() : r.U16();
    // The offset of the code table follows the glyph offsets and has the same width.
    uint32_t codeOff = n > 0 ? (wideOffsets ? r.U32() : r.U16()) : 0;
    if (!r.ok())
        return;
    // Glyph coordinates of DefineFont3 are in twentieths of the 1024 em.
    double scale = version == 3 ? 1.0 / 20.0 : 1.0;
    for (int i = 0; i < n; ++i) {
        Glyph g;
        size_t o = offs[size_t(i)];
        if (o < avail) {
            Reader gr(tag + tableStart + o, avail - o);
            ReadGlyphShape(gr, g.path, scale);
        }
        font->glyphs.push_back(std::move(g));
    }
    // The code table comes first, then the layout (ascent, descent, leading, one advance per
    // glyph), all scaled like the glyph outlines. Anything after the advances is not read.
    if (n > 0 && codeOff < avail) {
        Reader cr(tag + tableStart + codeOff, avail - codeOff);
        for (int i = 0; i < n && cr.ok(); ++i) {
            uint32_t code = wideCodes ? cr.U16() : cr.U8();
            if (cr.ok())
                font->codeToGlyph.emplace(code, i);
        }
        if (hasLayout && cr.ok()) {
            font->ascent = cr.S16() * scale;
            font->descent = cr.S16() * scale;
            font->leading = cr.S16() * scale;
            for (int i = 0; i < n && cr.ok(); ++i)
                font->glyphs[size_t(i)].advance = cr.S16() * scale;
            // Layout counts only when every value was read.
            font->hasLayout = cr.ok();
        }
    }
    if (!CharFree(id, "font"))
        return;
    movie_.characters[id].kind = Character::FontK;
    movie_.characters[id].font = font;
}

void Parser::DefineText(Reader& r, int version) {
    uint16_t id = r.U16();
    auto t = std::make_shared<StaticText>();
    r.Rect(t->xmin, t->xmax, t->ymin, t->ymax);
    t->matrix = r.Mat();
    // Glyph indices and advances are bit fields of these widths. Widths above 32 cannot fit the
    // readers, so the text is dropped.
    int glyphBits = r.U8(), advBits = r.U8();
    if (glyphBits > 32 || advBits > 32)
        return;
    GlyphRun cur;
    double x = 0, y = 0;
    while (r.ok()) {
        // Each record starts with a flags byte, and 0 ends the text. The bits are 0x08 font and
        // height, 0x04 colour, 0x02 y and 0x01 x. In the record they appear in the order font id,
        // colour, x, y, height.
        int flags = r.U8();
        if (flags == 0 || !r.ok())
            break;
        if (flags & 0x08)
            cur.fontId = r.U16();
        if (flags & 0x04)
            cur.color = r.Color(version == 2);
        if (flags & 0x01)
            x = r.S16();
        if (flags & 0x02)
            y = r.S16();
        if (flags & 0x08)
            cur.height = r.U16();
        int count = r.U8();
        // The run copies the current style, and the style carries over to later records until a
        // record changes it.
        GlyphRun run = cur;
        run.glyphs.clear();
        // The count is added before any glyph is read, so the record that crosses the limit is
        // left out whole.
        if ((textGlyphs_ += count) > kMaxTextGlyphs) {
            LogOnce("textglyphs", "text %u: too many glyphs, the rest is left out", id);
            break;
        }
        for (int i = 0; i < count && r.ok(); ++i) {
            int index = int(r.UB(glyphBits));
            int adv = r.SB(advBits);
            // x moves on by each advance and carries into the next record unless that record sets
            // x. Example: x = 100 with advances 50 and 60 puts glyphs at 100 and 150 and leaves x
            // at 210.
            run.glyphs.push_back({index, x, y});
            x += adv;
        }
        // Glyph entries are bit-packed, and each record ends on a byte boundary.
        r.Align();
        if (!run.glyphs.empty())
            t->runs.push_back(std::move(run));
    }
    if (!CharFree(id, "text"))
        return;
    movie_.characters[id].kind = Character::TextK;
    movie_.characters[id].text = t;
}

void Parser::DefineEditText(Reader& r) {
    uint16_t id = r.U16();
    auto e = std::make_shared<EditText>();
    r.Rect(e->xmin, e->xmax, e->ymin, e->ymax);
    // The first byte holds 0x80 has-text, 0x40 word wrap, 0x20 multiline, 0x10 password, 0x04
    // colour, 0x02 max length and 0x01 font. The second holds 0x80 font class, 0x20 layout, 0x08
    // border, 0x02 HTML and 0x01 use outlines.
    int f1 = r.U8(), f2 = r.U8();
    bool hasText = f1 & 0x80, hasColor = f1 & 0x04, hasMax = f1 & 0x02, hasFont = f1 & 0x01;
    e->wordWrap = f1 & 0x40;
    e->multiline = f1 & 0x20;
    e->password = f1 & 0x10;
    bool hasFontClass = f2 & 0x80, hasLayout = f2 & 0x20;
    e->border = f2 & 0x08;
    e->html = f2 & 0x02;
    e->useOutlines = f2 & 0x01;
    if (hasFont) {
        e->fontId = r.U16();
        e->hasFont = true;
    }
    // The font class name is read only to move past it. A height follows whenever either a font or
    // a font class is given.
    if (hasFontClass)
        r.Str();
    if (hasFont || hasFontClass)
        e->height = r.U16();
    if (hasColor)
        e->color = r.Color(true);
    // The maximum length is read and not used.
    if (hasMax)
        r.U16();
    if (hasLayout) {
        e->align = r.U8();
        e->leftMargin = r.U16();
        e->rightMargin = r.U16();
        e->indent = r.U16();
        e->leading = r.S16();
    }
    // The variable name is always present, even when empty, and comes before the initial text.
    e->variable = NormaliseVariable(r.Str());
    if (hasText)
        e->initialText = r.Str();
    if (!r.ok()) {
        LogOnce("edittext", "edit text %u is cut short and is dropped", id);
        return;
    }
    if (!CharFree(id, "edit text"))
        return;
    movie_.characters[id].kind = Character::EditTextK;
    movie_.characters[id].edit = e;
}

// ---- timelines ----

bool Parser::ReadPlace(Reader& r, int version, FrameOp& op) {
    op.kind = FrameOp::Place;
    // PlaceObject (version 1) always has a character, a depth and a matrix. A colour transform
    // without alpha follows only when bytes remain in the tag.
    if (version == 1) {
        size_t start = r.pos();
        (void)start;
        op.charId = r.U16();
        op.depth = r.U16();
        op.hasChar = true;
        op.hasMatrix = true;
        op.matrix = r.Mat();
        if (r.left() > 0) {
            op.cx = r.Cx(false);
            op.hasCx = r.ok();
        }
        return true;
    }
    int flags = r.U8();
    int flags3 = version == 3 ? r.U8() : 0;
    op.depth = r.U16();
    // PlaceObject3 gives a class name when its 0x08 flag is set, or when its 0x10 flag is set and
    // a character is given.
    bool hasClassName = (flags3 & 0x08) || ((flags3 & 0x10) && (flags & 0x02));
    if (version == 3 && hasClassName)
        r.Str();
    // The flag bits are 0x01 move, 0x02 character, 0x04 matrix, 0x08 colour transform, 0x10 ratio,
    // 0x20 name, 0x40 clip depth and 0x80 clip actions. The fields follow in that order.
    op.move = flags & 0x01;
    op.hasChar = flags & 0x02;
    op.hasMatrix = flags & 0x04;
    op.hasCx = flags & 0x08;
    op.hasRatio = flags & 0x10;
    op.hasName = flags & 0x20;
    op.hasClip = flags & 0x40;
    if (op.hasChar)
        op.charId = r.U16();
    if (op.hasMatrix)
        op.matrix = r.Mat();
    if (op.hasCx)
        op.cx = r.Cx(true);
    if (op.hasRatio)
        op.ratio = r.U16();
    if (op.hasName)
        op.name = r.Str();
    if (op.hasClip)
        op.clipDepth = r.U16();
    if (!r.ok())
        return false;
    // A filter list that cannot be read ends the place early: hasFilters stays false, and the
    // blend mode after it is not read.
    if (version == 3 && (flags3 & 0x01)) {
        op.hasFilters = ReadFilters(r, op.filters);
        if (!op.hasFilters)
            return true; // what the place says before its damaged filters
    }
    if (version == 3 && (flags3 & 0x02)) {
        op.blend = r.U8();
        op.hasBlend = r.ok();
        // Subtract (9) and values past kBlendLast are drawn as normal and counted in the summary
        // line.
        if (op.blend == 9 || op.blend > kBlendLast) {
            Skipped(op.blend == 9 ? "the blend mode subtract" : "unknown blend modes");
            op.blend = kBlendNormal;
        }
    }
    // Clip actions (button-like events of sprites) follow; they never run.
    if (version == 3 && (flags & 0x80))
        Skipped("clip event actions");
    return true;
}

void Parser::SkipTag(int code) {
    // Tags that change nothing drawn go without a word.
    switch (code) {
    case 24: // Protect
    case 40: // NameCharacter
    case 41: // ProductInfo
    case 56: // ExportAssets
    case 58: // EnableDebugger
    case 63: // DebugID
    case 64: // EnableDebugger2
    case 65: // ScriptLimits
    case 66: // SetTabIndex
    case 69: // FileAttributes
    case 73: // DefineFontAlignZones
    case 74: // CSMTextSettings
    case 76: // SymbolClass
    case 77: // Metadata
    case 86: // DefineSceneAndFrameLabelData
    case 88: // DefineFontName
        return;
    default:
        break;
    }
    // Known codes are counted under a shared name, so that, for example, all sound tags sum to one
    // entry in the summary line. Any other code is listed by its number.
    static const std::map<int, const char*> kNames = {
        {14, "sounds"},          {15, "sounds"},
        {17, "button sounds"},   {18, "sound streams"},
        {19, "sound streams"},   {45, "sound streams"},
        {89, "sounds"},          {23, "button colour transforms"},
        {57, "imported assets"}, {71, "imported assets"},
        {59, "DoInitAction"},    {60, "video"},
        {61, "video"},           {72, "ActionScript 3"},
        {82, "ActionScript 3"},  {87, "binary data"},
        {90, "DefineBitsJPEG4"}, {91, "DefineFont4"},
    };
    auto it = kNames.find(code);
    Skipped(it != kNames.end() ? it->second : "tag " + std::to_string(code));
}

bool Parser::ReadFilters(Reader& r, std::vector<Filter>& out) {
    static const char* const kNames[] = {"drop shadow",   "blur",          "glow",
                                         "bevel",         "gradient glow", "convolution",
                                         "colour matrix", "gradient bevel"};
    // Each filter has a type byte and a layout of its own. Drop shadow, blur and glow are kept;
    // other known kinds are skipped by their size, and an unknown kind stops the list.
    const int count = r.U8();
    for (int i = 0; i < count && r.ok(); ++i) {
        const int kind = r.U8();
        Filter f;
        switch (kind) {
        case 0: // drop shadow
        case 2: // glow
            f.kind = kind == 0 ? Filter::DropShadow : Filter::Glow;
            f.color = r.Color(true);
            f.blurX = r.Fixed();
            f.blurY = r.Fixed();
            if (kind == 0) {
                f.angle = r.Fixed();
                f.distance = r.Fixed();
            }
            f.strength = r.Fixed8();
            {
                const int bits = r.U8();
                f.inner = bits & 0x80;
                f.knockout = bits & 0x40;
                // The low 5 bits of the last byte give the pass count, and at least one pass is
                // kept.
                f.passes = std::max(1, bits & 0x1F);
            }
            break;
        case 1: // blur
            f.kind = Filter::Blur;
            f.blurX = r.Fixed();
            f.blurY = r.Fixed();
            // For a blur the pass count is the top 5 bits of its last byte.
            f.passes = std::max(1, r.U8() >> 3);
            break;
        case 3:
            // This is the fixed size of a bevel: two colours, blur x and y, angle, distance,
            // strength and a flags byte.
            r.Skip(4 + 4 + 4 + 4 + 4 + 4 + 2 + 1);
            Skipped(std::string("the ") + kNames[kind] + " filter");
            continue;
        case 4:
        case 7: {
            const int colours = r.U8();
            // Each gradient colour is 4 bytes of RGBA plus a 1-byte ratio; then come blur x and y,
            // angle, distance, strength and flags.
            r.Skip(size_t(colours) * 5 + 4 + 4 + 4 + 4 + 2 + 1);
            Skipped(std::string("the ") + kNames[kind] + " filter");
            continue;
        }
        case 5: {
            const int mx = r.U8(), my = r.U8();
            // This is the matrix width and height already read, divisor, bias, mx * my floats, a
            // default colour and a flags byte.
            r.Skip(4 + 4 + size_t(mx) * my * 4 + 4 + 1);
            Skipped(std::string("the ") + kNames[kind] + " filter");
            continue;
        }
        case 6:
            // The colour matrix is 20 floats.
            r.Skip(80);
            Skipped(std::string("the ") + kNames[kind] + " filter");
            continue;
        default:
            Skipped("unknown filters");
            return false; // its length is unknown: nothing after it can be read
        }
        if (!r.ok())
            return false;
        // Sizes a hostile file cannot blow up.
        f.blurX = std::clamp(f.blurX, 0.0, 255.0);
        f.blurY = std::clamp(f.blurY, 0.0, 255.0);
        f.distance = std::clamp(f.distance, -1000.0, 1000.0);
        f.strength = std::clamp(f.strength, 0.0, 255.0);
        f.passes = std::min(f.passes, 3);
        // Inner shadows and glows are not drawn. They are counted, and reading goes on with the
        // next filter.
        if (f.inner) {
            Skipped(std::string("inner ") + kNames[kind] + "s");
            continue;
        }
        out.push_back(f);
    }
    return r.ok();
}

// Every value comes in a start and end pair, read in the same interleaved order as in the file, so
// a and b always have matching stops.
bool Parser::ReadMorphFill(Reader& r, FillStyle& a, FillStyle& b) {
    const int type = r.U8();
    switch (type) {
    case 0x00:
        a.kind = b.kind = FillKind::Solid;
        a.color = r.Color(true);
        b.color = r.Color(true);
        break;
    case 0x10:
    case 0x12:
    case 0x13: {
        // Focal tweens carry no focal point: drawn radial.
        a.kind = b.kind = type == 0x10 ? FillKind::Linear : FillKind::Radial;
        a.matrix = r.Mat();
        b.matrix = r.Mat();
        // The low 4 bits give the number of stop pairs.
        const int n = r.U8() & 0x0F;
        for (int i = 0; i < n && r.ok(); ++i) {
            GradientStop sa, sb;
            sa.offset = r.U8() / 255.0;
            sa.color = r.Color(true);
            sb.offset = r.U8() / 255.0;
            sb.color = r.Color(true);
            a.stops.push_back(sa);
            b.stops.push_back(sb);
        }
        break;
    }
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
        a.kind = b.kind = FillKind::Bitmap;
        a.bitmapId = b.bitmapId = r.U16();
        a.matrix = r.Mat();
        b.matrix = r.Mat();
        a.repeat = b.repeat = type == 0x40 || type == 0x42;
        a.smooth = b.smooth = type <= 0x41;
        break;
    default:
        LogOnce("morphfill", "unknown fill type 0x%02X in a shape tween, tween dropped", type);
        return false;
    }
    return r.ok();
}

// Records are kept rather than turned into edges, because tweening pairs the start and end
// outlines record by record. Each outline has its own bit widths.
bool Parser::ReadMorphRecords(Reader& r, std::vector<MorphRecord>& out) {
    r.Align();
    const int fillBits = int(r.UB(4)), lineBits = int(r.UB(4));
    int32_t x = 0, y = 0;
    auto clampAdd = [](int32_t a, int32_t b) {
        return int32_t(std::clamp<int64_t>(int64_t(a) + b, -(1 << 30), 1 << 30));
    };
    while (r.ok()) {
        MorphRecord m;
        if (r.UB(1) == 0) {
            const int flags = int(r.UB(5));
            if (flags == 0)
                break;
            if (flags & 1) {
                const int nb = int(r.UB(5));
                x = clampAdd(r.SB(nb), 0);
                y = clampAdd(r.SB(nb), 0);
                m.hasMove = true;
            }
            if ((m.setF0 = flags & 2))
                m.f0 = r.UB(fillBits);
            if ((m.setF1 = flags & 4))
                m.f1 = r.UB(fillBits);
            if ((m.setLine = flags & 8))
                m.line = r.UB(lineBits);
            if (flags & 16) {
                LogOnce("morphstyles", "new styles inside a shape tween: the rest is dropped");
                break;
            }
        } else {
            m.edge = true;
            const bool straight = r.UB(1);
            const int nb = int(r.UB(4)) + 2;
            if (straight) {
                int32_t dx = 0, dy = 0;
                if (r.UB(1)) {
                    dx = r.SB(nb);
                    dy = r.SB(nb);
                } else if (r.UB(1)) {
                    dy = r.SB(nb);
                } else {
                    dx = r.SB(nb);
                }
                // A straight edge is a curve with its control in the middle,
                // so that it tweens with a curve.
                m.cx = clampAdd(x, dx / 2);
                m.cy = clampAdd(y, dy / 2);
                x = clampAdd(x, dx);
                y = clampAdd(y, dy);
            } else {
                m.curve = true;
                m.cx = clampAdd(x, r.SB(nb));
                m.cy = clampAdd(y, r.SB(nb));
                x = clampAdd(m.cx, r.SB(nb));
                y = clampAdd(m.cy, r.SB(nb));
            }
        }
        m.x = x;
        m.y = y;
        if (!r.ok())
            break;
        // Every record counts against the edge limit, style changes included.
        if (++edges_ > kMaxEdges) {
            LogOnce("edges", "too many edges, the rest of the shapes is dropped");
            return false;
        }
        out.push_back(m);
    }
    // An outline cut short keeps the records read before the break.
    return true;
}

void Parser::DefineMorphShape(Reader& r, int version) {
    const size_t start = r.pos();
    const uint16_t id = r.U16();
    auto m = std::make_shared<MorphShape>();
    double x0, x1, y0, y1, ex0, ex1, ey0, ey1;
    r.Rect(x0, x1, y0, y1);
    r.Rect(ex0, ex1, ey0, ey1);
    m->xmin = std::min(x0, ex0);
    m->xmax = std::max(x1, ex1);
    m->ymin = std::min(y0, ey0);
    m->ymax = std::max(y1, ey1);
    // DefineMorphShape2 adds start and end edge bounds and a flags byte, all read and not used.
    if (version == 2) {
        double a, b, c, d;
        r.Rect(a, b, c, d);
        r.Rect(a, b, c, d);
        r.U8(); // scaling strokes: drawn scaled
    }
    // The offset counts from just after this field to the end outline.
    const uint32_t offset = r.U32();
    const size_t endAt = r.pos() + offset;
    // A count of 0xFF means a 16-bit count follows. As for shapes, the count is added to styles_
    // before the styles are read.
    int fills = r.U8();
    if (fills == 0xFF)
        fills = r.U16();
    if ((styles_ += fills) > kMaxStyles) {
        LogOnce("styles", "too many fill and line styles: the shapes beyond are left out");
        return;
    }
    for (int i = 0; i < fills && r.ok(); ++i) {
        FillStyle a, b;
        if (!ReadMorphFill(r, a, b))
            return;
        m->startFills.push_back(std::move(a));
        m->endFills.push_back(std::move(b));
    }
    int lines = r.U8();
    if (lines == 0xFF)
        lines = r.U16();
    if ((styles_ += lines) > kMaxStyles) {
        LogOnce("styles", "too many fill and line styles: the shapes beyond are left out");
        return;
    }
    for (int i = 0; i < lines && r.ok(); ++i) {
        LineStyle a, b;
        a.width = r.U16();
        b.width = r.U16();
        if (version == 1) {
            a.fill.color = r.Color(true);
            b.fill.color = r.Color(true);
        } else {
            const int f1 = r.U8(), f2 = r.U8();
            // The first byte holds the cap in its top 2 bits, the join in the next 2, and has-fill
            // at 0x08. The second byte is not used.
            a.cap = b.cap = f1 >> 6;
            a.join = b.join = (f1 >> 4) & 3;
            const bool hasFill = f1 & 0x08;
            (void)f2;
            if (a.join == 2)
                a.miter = b.miter = std::max(1.0, r.Fixed8());
            if (hasFill) {
                if (!ReadMorphFill(r, a.fill, b.fill))
                    return;
            } else {
                a.fill.color = r.Color(true);
                b.fill.color = r.Color(true);
            }
        }
        m->startLines.push_back(std::move(a));
        m->endLines.push_back(std::move(b));
    }
    if (!r.ok() || !ReadMorphRecords(r, m->start)) {
        LogOnce("morph", "shape tween %u is damaged and dropped", id);
        return;
    }
    // The end outline starts where the offset says (after the start one).
    if (endAt > start && endAt >= r.pos() && endAt <= r.pos() + r.left())
        r.Skip(endAt - r.pos());
    if (!ReadMorphRecords(r, m->end)) {
        LogOnce("morph", "shape tween %u is damaged and dropped", id);
        return;
    }
    if (!CharFree(id, "shape tween"))
        return;
    movie_.characters[id].kind = Character::MorphK;
    movie_.characters[id].morph = m;
}

void Parser::DefineButton(Reader& r, int version) {
    // The up state is what a loop shows: a sprite of one frame of the
    // records that belong to it.
    const uint16_t id = r.U16();
    // DefineButton2 adds a menu byte and the offset of its actions, both read and not used.
    if (version == 2) {
        r.U8();  // track as menu
        r.U16(); // offset of the actions
    }
    auto tl = std::make_shared<Timeline>();
    tl->frames.assign(1, {});
    // Records run until a flags byte of 0, and at most 1000 are read.
    for (int n = 0; r.ok() && n < 1000; ++n) {
        const int flags = r.U8();
        if (!r.ok() || flags == 0)
            break;
        FrameOp op;
        op.kind = FrameOp::Place;
        op.hasChar = op.hasMatrix = true;
        op.charId = r.U16();
        op.depth = r.U16();
        op.matrix = r.Mat();
        // DefineButton2 records also carry a colour transform with alpha, a filter list when the
        // 0x10 flag is set, and a blend mode when the 0x20 flag is set. Blend modes not drawn fall
        // back to normal.
        if (version == 2) {
            op.cx = r.Cx(true);
            op.hasCx = true;
            if (flags & 0x10)
                ReadFilters(r, op.filters);
            op.hasFilters = !op.filters.empty();
            if (flags & 0x20) {
                op.blend = r.U8();
                op.hasBlend = op.blend >= kBlendNormal && op.blend <= kBlendLast && op.blend != 9;
                if (!op.hasBlend)
                    op.blend = kBlendNormal;
            }
        }
        // Every record is read in full so that the reader stays in step, but only those with the
        // up-state flag (0x01) are kept.
        if (r.ok() && (flags & 0x01))
            tl->frames[0].push_back(std::move(op));
    }
    // This is counted for every button, whatever its records hold.
    Skipped("button actions and states other than up");
    if (!CharFree(id, "button"))
        return;
    movie_.characters[id].kind = Character::SpriteK;
    movie_.characters[id].sprite = tl;
}

void Parser::DefineSprite(Reader& r, int depth) {
    uint16_t id = r.U16();
    // The reader t given by ParseTags is bounded by this tag, so the nested ParseTags stops at the
    // sprite's end.
    r.U16(); // frame count: the ShowFrame tags decide
    auto tl = std::make_shared<Timeline>();
    // Parsing with inSprite set keeps only the control tags. depth + 1 makes any sprite tag inside
    // be ignored.
    ParseTags(r, *tl, true, depth + 1);
    if (!CharFree(id, "sprite"))
        return;
    movie_.characters[id].kind = Character::SpriteK;
    movie_.characters[id].sprite = tl;
}

// Tags are read in file order. Control tags add FrameOps to the current frame, and ShowFrame opens
// the next frame. Definition tags, at the root only, fill movie_.characters. Each tag is handed a
// reader bounded by its own length, so damage inside one tag cannot move the outer reader. The
// list starts with one empty frame, so a timeline always has at least one.
bool Parser::ParseTags(Reader& r, Timeline& tl, bool inSprite, int depth) {
    tl.frames.assign(1, {});
    bool ended = false;
    while (r.left() >= 2) {
        if (++tags_ > kMaxTags) {
            LogOnce("tags", "more than %d tags, the rest is ignored", int(kMaxTags));
            break;
        }
        // The top 10 bits of the header give the code and the low 6 bits the length. 0x3F means a
        // 32-bit length follows. Example: 0x0040 is a ShowFrame of length 0, and 0x00BF is code 2
        // with a long length.
        uint16_t head = r.U16();
        int code = head >> 6;
        size_t len = head & 0x3F;
        if (len == 0x3F)
            len = r.U32();
        if (!r.ok())
            break;
        // A tag that claims more than remains is cut to what remains, so the last tag is still
        // parsed.
        if (len > r.left()) {
            LogOnce("taglen", "tag %d runs past the end of the data (%zu > %zu), cut short", code,
                    len, r.left());
            len = r.left();
        }
        Reader t(r.here(), len);
        r.Skip(len);
        if (code == 0) {
            ended = true;
            break;
        }
        auto& frame = tl.frames.back();
        switch (code) {
        case 1: // ShowFrame
            // Only this limit ends the tag list with false; the frames read so far are kept.
            if (int(tl.frames.size()) >= kMaxFrames) {
                LogOnce("frames", "more than %d frames, the rest is ignored", int(kMaxFrames));
                return false;
            }
            tl.frames.emplace_back();
            break;
        case 4:
        case 26:
        case 70: {
            FrameOp op;
            // Codes 4, 26 and 70 are PlaceObject, PlaceObject2 and PlaceObject3, passed to
            // ReadPlace as versions 1, 2 and 3.
            if (ReadPlace(t, code == 4 ? 1 : code == 26 ? 2 : 3, op))
                frame.push_back(std::move(op));
            break;
        }
        case 5:
        case 28: {
            FrameOp op;
            op.kind = FrameOp::Remove;
            // RemoveObject (5) names a character before the depth, and only the depth is kept.
            // RemoveObject2 (28) has the depth alone.
            if (code == 5)
                t.U16();
            op.depth = t.U16();
            if (t.ok())
                frame.push_back(op);
            break;
        }
        case 12: {
            FrameOp op;
            op.kind = FrameOp::Action;
            // The whole rest of the tag is copied as the action byte code.
            op.code.assign(t.here(), t.here() + t.left());
            frame.push_back(std::move(op));
            break;
        }
        case 43: {
            FrameOp op;
            op.kind = FrameOp::Label;
            op.name = t.Str();
            if (!op.name.empty()) {
                // A label names the frame being built, the last one. emplace keeps the first frame
                // when a label repeats.
                tl.labels.emplace(ToLower(op.name), int(tl.frames.size()) - 1);
                frame.push_back(std::move(op));
            }
            break;
        }
        case 9:
            // Only the root sets the background; a sprite's background tag is ignored.
            if (!inSprite) {
                RGBA c = t.Color(false);
                if (t.ok())
                    movie_.background = (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
            }
            break;
        default:
            if (inSprite) {
                // Only control tags belong in a sprite.
                if (code != 39)
                    break;
                LogOnce("nestsprite", "a sprite defined inside a sprite is ignored");
                break;
            }
            switch (code) {
            case 2:
                DefineShape(t, 1);
                break;
            case 22:
                DefineShape(t, 2);
                break;
            case 32:
                DefineShape(t, 3);
                break;
            case 83:
                DefineShape(t, 4);
                break;
            case 6:
                DefineBitsJpeg(t, len, 1);
                break;
            case 8:
                // The tables are kept for DefineBits tags that come later; a later JPEGTables tag
                // replaces them.
                jpegTables_.assign(t.here(), t.here() + t.left());
                break;
            case 21:
                DefineBitsJpeg(t, len, 2);
                break;
            case 35:
                DefineBitsJpeg(t, len, 3);
                break;
            case 20:
                DefineBitsLossless(t, len, 1);
                break;
            case 36:
                DefineBitsLossless(t, len, 2);
                break;
            case 10:
                DefineFont1(t, len);
                break;
            case 13:
                DefineFontInfo(t, 1);
                break;
            case 62:
                DefineFontInfo(t, 2);
                break;
            case 48:
                DefineFont23(t, len, 2);
                break;
            case 75:
                DefineFont23(t, len, 3);
                break;
            case 11:
                DefineText(t, 1);
                break;
            case 33:
                DefineText(t, 2);
                break;
            case 37:
                DefineEditText(t);
                break;
            case 39:
                // A sprite is defined only at the root.
                if (depth > 0)
                    break;
                DefineSprite(t, depth);
                break;
            case 7:
                DefineButton(t, 1);
                break;
            case 46:
                DefineMorphShape(t, 1);
                break;
            case 84:
                DefineMorphShape(t, 2);
                break;
            case 34:
                DefineButton(t, 2);
                break;
            default:
                SkipTag(code);
                break;
            }
        }
    }
    // A trailing frame with no ShowFrame after it is kept only if it has content.
    if (tl.frames.size() > 1 && tl.frames.back().empty())
        tl.frames.pop_back();
    if (!ended)
        LogOnce("noend", "the tag list has no end tag");
    return true;
}

bool Parser::Parse(const uint8_t* data, size_t size, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!data || size < 8)
        return fail("too short for a SWF file");
    // FWS is uncompressed, CWS has its body after the header compressed with zlib, and ZWS has it
    // compressed with LZMA.
    bool compressed = data[0] == 'C' && data[1] == 'W' && data[2] == 'S';
    const bool lzma = data[0] == 'Z' && data[1] == 'W' && data[2] == 'S';
    if (!compressed && !lzma && !(data[0] == 'F' && data[1] == 'W' && data[2] == 'S'))
        return fail("not a SWF file");
    movie_.version = data[3];
    // The declared size is little-endian and counts the 8-byte header as well.
    uint32_t declared = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                        uint32_t(data[7]) << 24;
    std::vector<uint8_t> body;
    const uint8_t* b = data + 8;
    size_t bn = size - 8;
    if (compressed) {
        if (declared > kMaxDecompressedBytes + 8)
            return fail("declared size too large");
        size_t want = declared > 8 ? declared - 8 : 0;
        // Damaged data fails the load only when nothing at all came out; a short body is parsed as
        // far as it goes.
        if (!Inflate(b, bn, body, want) && body.empty())
            return fail("damaged compressed data");
        if (body.size() < want)
            LogOnce("short", "compressed data ends early (%zu of %zu bytes)", body.size(), want);
        b = body.data();
        bn = body.size();
    } else if (lzma) {
        // The compressed length, then five bytes of LZMA properties.
        if (size < 17)
            return fail("too short for an LZMA-compressed SWF file");
        if (declared > kMaxDecompressedBytes + 8)
            return fail("declared size too large");
        size_t want = declared > 8 ? declared - 8 : 0;
        if (!Unlzma(data + 12, data + 17, size - 17, body, want) && body.empty())
            return fail("damaged LZMA data");
        if (body.size() < want)
            LogOnce("short", "LZMA data ends early (%zu of %zu bytes)", body.size(), want);
        b = body.data();
        bn = body.size();
    }
    if (movie_.version > 8)
        LogOnce("version", "version %d file: drawing what version 8 knows", movie_.version);
    Reader r(b, bn);
    r.Rect(movie_.xmin, movie_.xmax, movie_.ymin, movie_.ymax);
    // The rate is 8.8 fixed point: the bytes 00 18 give 0x1800, which is 24 frames a second.
    double rate = r.U16() / 256.0;
    r.U16(); // frame count: the ShowFrame tags decide
    if (!r.ok())
        return fail("header cut short");
    // Stage bounds are in twips, 20 to a pixel, so 11000 twips is 550 pixels. The negated test
    // also rejects a NaN.
    double w = (movie_.xmax - movie_.xmin) / 20.0, h = (movie_.ymax - movie_.ymin) / 20.0;
    if (!(w >= 1 && h >= 1) || w > kMaxStagePixels || h > kMaxStagePixels)
        return fail("stage size out of range");
    // A rate of 0 gives 12, and any rate is capped at 120.
    movie_.frameRate = float(rate > 0 ? std::min(rate, 120.0) : 12.0);
    ParseTags(r, movie_.root, false, 0);
    if (!skipped_.empty()) {
        // One line for the file, naming what it holds that is not played.
        std::string text = "not played:";
        // The map is sorted, so the kinds appear in alphabetical order. The last comma is removed
        // below.
        for (const auto& [what, count] : skipped_)
            text += " " + what + " (" + std::to_string(count) + "),";
        text.pop_back();
        LogAbout(movie_, text.c_str());
    }
    return true;
}

} // namespace

namespace {

// t = 0 gives a and t = 1 gives b.
double Mix(double a, double b, double t) {
    return a + (b - a) * t;
}

RGBA MixColor(const RGBA& a, const RGBA& b, double t) {
    RGBA c;
    // The value is rounded to the nearest whole, with halves rounded away from zero: 0 and 255 at
    // t = 0.5 give 128.
    c.r = uint8_t(std::lround(Mix(a.r, b.r, t)));
    c.g = uint8_t(std::lround(Mix(a.g, b.g, t)));
    c.b = uint8_t(std::lround(Mix(a.b, b.b, t)));
    c.a = uint8_t(std::lround(Mix(a.a, b.a, t)));
    return c;
}

// Kind, spread, focal point and bitmap come from the start style. Colours, matrices and stops are
// mixed, stops pairwise up to the shorter list.
FillStyle MixFill(const FillStyle& a, const FillStyle& b, double t) {
    FillStyle f = a;
    f.color = MixColor(a.color, b.color, t);
    f.matrix.a = Mix(a.matrix.a, b.matrix.a, t);
    f.matrix.b = Mix(a.matrix.b, b.matrix.b, t);
    f.matrix.c = Mix(a.matrix.c, b.matrix.c, t);
    f.matrix.d = Mix(a.matrix.d, b.matrix.d, t);
    f.matrix.tx = Mix(a.matrix.tx, b.matrix.tx, t);
    f.matrix.ty = Mix(a.matrix.ty, b.matrix.ty, t);
    for (size_t i = 0; i < f.stops.size() && i < b.stops.size(); ++i) {
        f.stops[i].offset = Mix(a.stops[i].offset, b.stops[i].offset, t);
        f.stops[i].color = MixColor(a.stops[i].color, b.stops[i].color, t);
    }
    return f;
}

} // namespace

// This builds a new Shape with one layer each time it is called. The start and end style arrays
// are filled in pairs by DefineMorphShape, so they are indexed together. Edges are sorted into
// fills and lines just as in ReadShapeRecords. These edges do not count toward kMaxEdges.
std::shared_ptr<Shape> MorphAt(const MorphShape& morph, double t) {
    // A t outside 0..1 is clamped, so a shape is never drawn past either end of its tween.
    t = std::clamp(t, 0.0, 1.0);
    auto shape = std::make_shared<Shape>();
    shape->xmin = morph.xmin;
    shape->ymin = morph.ymin;
    shape->xmax = morph.xmax;
    shape->ymax = morph.ymax;
    ShapeLayer layer;
    for (size_t i = 0; i < morph.startFills.size(); ++i)
        layer.fills.push_back(MixFill(morph.startFills[i], morph.endFills[i], t));
    for (size_t i = 0; i < morph.startLines.size(); ++i) {
        LineStyle l = morph.startLines[i];
        l.width = Mix(l.width, morph.endLines[i].width, t);
        l.fill = MixFill(l.fill, morph.endLines[i].fill, t);
        layer.lines.push_back(l);
    }
    std::vector<std::vector<Edge>> fillEdges(layer.fills.size()), lineEdges(layer.lines.size());
    uint32_t f0 = 0, f1 = 0, ln = 0;
    auto at = [&](int32_t a, int32_t b) { return int32_t(std::lround(Mix(a, b, t))); };
    // Start and end records pair up edge by edge; the end's style changes
    // only move its pen.
    size_t j = 0;
    int32_t x = 0, y = 0;
    for (const MorphRecord& s : morph.start) {
        if (!s.edge) {
            if (s.setF0)
                f0 = s.f0;
            if (s.setF1)
                f1 = s.f1;
            if (s.setLine)
                ln = s.line;
            // For a move, the end outline's style records are used up until its next edge, and the
            // last move among them gives the matching end point. The pen goes to the mix of the
            // two.
            if (s.hasMove) {
                int32_t ex = s.x, ey = s.y;
                while (j < morph.end.size() && !morph.end[j].edge) {
                    if (morph.end[j].hasMove) {
                        ex = morph.end[j].x;
                        ey = morph.end[j].y;
                    }
                    ++j;
                }
                x = at(s.x, ex);
                y = at(s.y, ey);
            }
            continue;
        }
        while (j < morph.end.size() && !morph.end[j].edge)
            ++j;
        // Style records of the end outline are skipped. When the end outline has run out, the
        // start record stands for both ends, so that edge does not move.
        const MorphRecord& e = j < morph.end.size() ? morph.end[j++] : s;
        // Every edge is a curve, because straight edges were given a control at their middle when
        // read.
        Edge edge{x, y, at(s.cx, e.cx), at(s.cy, e.cy), at(s.x, e.x), at(s.y, e.y), true};
        x = edge.x1;
        y = edge.y1;
        if (f1 && f1 <= fillEdges.size())
            fillEdges[f1 - 1].push_back(edge);
        if (f0 && f0 <= fillEdges.size()) {
            Edge rev = edge;
            std::swap(rev.x0, rev.x1);
            std::swap(rev.y0, rev.y1);
            fillEdges[f0 - 1].push_back(rev);
        }
        if (ln && ln <= lineEdges.size())
            lineEdges[ln - 1].push_back(edge);
    }
    layer.fillPaths.resize(layer.fills.size());
    layer.linePaths.resize(layer.lines.size());
    for (size_t i = 0; i < fillEdges.size(); ++i)
        BuildFillPath(fillEdges[i], layer.fillPaths[i]);
    for (size_t i = 0; i < lineEdges.size(); ++i)
        BuildLinePath(lineEdges[i], layer.linePaths[i]);
    shape->layers.push_back(std::move(layer));
    return shape;
}

namespace {

// The movie is filled in place and handed out only as const. When Parse fails, the partly filled
// movie is discarded and error holds the reason.
std::shared_ptr<const Movie> loadNamed(const uint8_t* data, size_t size, const std::string& source,
                                       std::string* error) {
    auto m = std::make_shared<Movie>();
    m->source = source;
    Parser p(*m);
    if (!p.Parse(data, size, error))
        return nullptr;
    return m;
}

} // namespace

// An empty source leaves the file name out of the log lines about this movie.
std::shared_ptr<const Movie> LoadMovie(const uint8_t* data, size_t size, std::string* error) {
    return loadNamed(data, size, std::string(), error);
}

// The file size is checked against the same 32 MiB limit before anything is read, and a tellg
// failure gives -1, which is also rejected.
std::shared_ptr<const Movie> LoadMovieFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot open " + path;
        return nullptr;
    }
    in.seekg(0, std::ios::end);
    std::streamoff n = in.tellg();
    if (n < 0 || n > kMaxDecompressedBytes) {
        if (error)
            *error = "file too large or unreadable: " + path;
        return nullptr;
    }
    in.seekg(0);
    std::vector<uint8_t> data(static_cast<size_t>(n));
    in.read(reinterpret_cast<char*>(data.data()), n);
    if (!in) {
        if (error)
            *error = "cannot read " + path;
        return nullptr;
    }
    return loadNamed(data.data(), data.size(), path, error);
}

// Twips are turned into whole pixels, rounded, and kept at 1 or more: 11000 twips give 550.
int StageWidth(const Movie& m) {
    return std::max(1, int(std::lround((m.xmax - m.xmin) / 20.0)));
}
int StageHeight(const Movie& m) {
    return std::max(1, int(std::lround((m.ymax - m.ymin) / 20.0)));
}
float FrameRate(const Movie& m) {
    return m.frameRate;
}
// This is never less than 1, in line with ParseTags always leaving at least one frame.
int FrameCount(const Movie& m) {
    return std::max(1, int(m.root.frames.size()));
}
uint32_t BackgroundColor(const Movie& m) {
    return m.background;
}
int Version(const Movie& m) {
    return m.version;
}
// Labels are stored lower-cased, so lookup ignores case. The result is a 0-based frame index, or
// -1 when the label is unknown.
int FindLabel(const Movie& m, const std::string& label) {
    auto it = m.root.labels.find(ToLower(label));
    return it == m.root.labels.end() ? -1 : it->second;
}

} // namespace swf
