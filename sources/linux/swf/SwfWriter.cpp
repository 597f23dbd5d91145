/*
 * Builds SWF movie files in memory. Bits packs little-endian integers and
 * most-significant-bit-first bit fields, and AppendTag frames each tag body with its code and
 * length. Actions, ShapeBuilder and TimelineBuilder collect action bytecode, shape records and
 * placement or frame tags, which callers then hand to Writer. Writer numbers characters, appends
 * their definition tags to defs_, and keeps the glyph tables of system fonts in fonts_ so that
 * DefineText can map characters to glyph indices; DefineSystemFont must therefore run before
 * DefineText uses that font. Finish writes the header, the background, every definition, the root
 * timeline and an end tag, and can deflate everything after the eight-byte header; FinishLzma and
 * WriteFile build on Finish.
 */
#include "sources/linux/swf/SwfWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <cairo.h>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <lzma.h>
#include <zlib.h>

namespace swf {

namespace {

// Byte and bit writer. Each whole-byte write flushes any pending bits first, so a bit field is
// padded to a byte boundary before the next byte-aligned value.
class Bits {
public:
    // The finished bytes. Callers read this directly, so bit fields must be flushed before it is
    // used; every method shown here ends with Flush or a byte write.
    std::vector<uint8_t> out;
    void U8(int v) {
        Flush();
        out.push_back(uint8_t(v));
    }
    // Little-endian: 0x1234 becomes 34 12.
    void U16(int v) {
        U8(v & 0xFF);
        U8((v >> 8) & 0xFF);
    }
    // Low half first, so 0x01020304 becomes 04 03 02 01.
    void U32(uint32_t v) {
        U16(int(v & 0xFFFF));
        U16(int(v >> 16));
    }
    void Bytes(const std::vector<uint8_t>& b) {
        Flush();
        out.insert(out.end(), b.begin(), b.end());
    }
    void Str(const std::string& s) {
        Flush();
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    // Shifts the low n bits of v into cur_, highest bit first, and emits each completed byte. Bits
    // of v above n are dropped, and n = 0 writes nothing.
    void UB(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; --i) {
            cur_ = uint8_t(cur_ << 1 | ((v >> i) & 1));
            if (++nbits_ == 8) {
                out.push_back(cur_);
                cur_ = 0;
                nbits_ = 0;
            }
        }
    }
    // Two's complement cut to n bits: -3 in 3 bits is 101. The width must come from SBits or a
    // wider value, or the sign is lost.
    void SB(int n, int32_t v) { UB(n, uint32_t(v)); }
    // Pads the partial byte with zero bits on the right: after the bits 101 it emits 0xA0.
    void Flush() {
        if (nbits_ > 0) {
            out.push_back(uint8_t(cur_ << (8 - nbits_)));
            cur_ = 0;
            nbits_ = 0;
        }
    }
    // Smallest signed width from 1 to 32 that holds v. Examples: 0 and -1 need 1 bit, 1 needs 2
    // bits, and 100 needs 8 bits (range -128..127).
    static int SBits(int32_t v) {
        int n = 1;
        while (n < 32 && (v < -(1 << (n - 1)) || v >= (1 << (n - 1))))
            ++n;
        return n;
    }
    // Unsigned width, 0 for 0: 1 gives 1, 5 gives 3 and 255 gives 8.
    static int UBits(uint32_t v) {
        int n = 0;
        while (n < 32 && (v >> n) != 0)
            ++n;
        return n;
    }
    // A 5-bit width, then x0, x1, y0 and y1, all at the widest width any of them needs. A 550x400
    // pixel stage is 11000 by 8000 twips, so all four fields get 15 bits.
    void Rect(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        Flush();
        int n = std::max({SBits(x0), SBits(x1), SBits(y0), SBits(y1)});
        UB(5, uint32_t(n));
        SB(n, x0);
        SB(n, x1);
        SB(n, y0);
        SB(n, y1);
        Flush();
    }
    // Scale and rotate-skew terms go out as 16.16 fixed point (1.5 becomes 98304), each pair only
    // when it differs from the identity. Translation is rounded to whole units and gets a zero
    // width when both parts are 0, so in that case no translation bits follow.
    void Mat(const Matrix& m) {
        Flush();
        auto fx = [](double v) { return int32_t(std::lround(v * 65536.0)); };
        bool scale = m.a != 1 || m.d != 1;
        UB(1, scale);
        if (scale) {
            int n = std::max(SBits(fx(m.a)), SBits(fx(m.d)));
            UB(5, uint32_t(n));
            SB(n, fx(m.a));
            SB(n, fx(m.d));
        }
        bool rot = m.b != 0 || m.c != 0;
        UB(1, rot);
        if (rot) {
            int n = std::max(SBits(fx(m.b)), SBits(fx(m.c)));
            UB(5, uint32_t(n));
            SB(n, fx(m.b));
            SB(n, fx(m.c));
        }
        int32_t tx = int32_t(std::lround(m.tx)), ty = int32_t(std::lround(m.ty));
        int n = (tx == 0 && ty == 0) ? 0 : std::max(SBits(tx), SBits(ty));
        UB(5, uint32_t(n));
        SB(n, tx);
        SB(n, ty);
        Flush();
    }
    // Multipliers are 8.8 fixed point (1.0 becomes 256) and additions are rounded integers. alpha
    // selects 3 or 4 channels. One 4-bit width of at least 1 covers every value written. An
    // identity transform writes only its two clear flags and the width, which Flush pads to one
    // byte.
    void Cx(const ColorTransform& c, bool alpha) {
        Flush();
        int32_t m[4] = {int32_t(std::lround(c.mr * 256)), int32_t(std::lround(c.mg * 256)),
                        int32_t(std::lround(c.mb * 256)), int32_t(std::lround(c.ma * 256))};
        int32_t a[4] = {int32_t(std::lround(c.ar)), int32_t(std::lround(c.ag)),
                        int32_t(std::lround(c.ab)), int32_t(std::lround(c.aa))};
        int k = alpha ? 4 : 3;
        bool hasMult = false, hasAdd = false;
        int n = 1;
        for (int i = 0; i < k; ++i) {
            hasMult |= m[i] != 256;
            hasAdd |= a[i] != 0;
        }
        for (int i = 0; i < k; ++i) {
            if (hasMult)
                n = std::max(n, SBits(m[i]));
            if (hasAdd)
                n = std::max(n, SBits(a[i]));
        }
        UB(1, hasAdd);
        UB(1, hasMult);
        UB(4, uint32_t(n));
        if (hasMult)
            for (int i = 0; i < k; ++i)
                SB(n, m[i]);
        if (hasAdd)
            for (int i = 0; i < k; ++i)
                SB(n, a[i]);
        Flush();
    }
    // r, g and b bytes, plus a when alpha is set. The write goes through U8, so it flushes pending
    // bits first.
    void Color(const RGBA& c, bool alpha) {
        U8(c.r);
        U8(c.g);
        U8(c.b);
        if (alpha)
            U8(c.a);
    }

private:
    // Bits of the unfinished byte, with nbits_ counting 0 to 7 of them.
    uint8_t cur_ = 0;
    int nbits_ = 0;
};

// The header is code << 6 | length as 16 bits, little-endian. A length field of 63 (0x3F) means a
// 32-bit length follows, so bodies of 63 bytes or more must use that form. Example: code 9 with a
// 3-byte body gives 0x243, written 43 02.
void AppendTag(std::vector<uint8_t>& out, int code, const std::vector<uint8_t>& body) {
    // Long form for anything that may be read as a bitmap or that is long.
    bool longForm =
        body.size() >= 63 || code == 20 || code == 36 || code == 21 || code == 35 || code == 6;
    if (longForm) {
        uint16_t h = uint16_t(code << 6 | 0x3F);
        out.push_back(uint8_t(h & 0xFF));
        out.push_back(uint8_t(h >> 8));
        uint32_t n = uint32_t(body.size());
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(n >> (8 * i)));
    } else {
        uint16_t h = uint16_t(code << 6 | body.size());
        out.push_back(uint8_t(h & 0xFF));
        out.push_back(uint8_t(h >> 8));
    }
    out.insert(out.end(), body.begin(), body.end());
}

// zlib at level 9 into a buffer of compressBound size, trimmed to the real length. It returns an
// empty vector when compress2 fails.
std::vector<uint8_t> Deflate(const uint8_t* d, size_t n) {
    uLongf len = compressBound(uLong(n));
    std::vector<uint8_t> out(len);
    if (compress2(out.data(), &len, d, uLong(n), 9) != Z_OK)
        return {};
    out.resize(len);
    return out;
}

} // namespace

// ---- actions ----

Actions& Actions::Op(uint8_t code) {
    // A single code byte with no length field.
    code_.push_back(code);
    return *this;
}

// Codes 0x80 and above get a 16-bit little-endian payload length. Below that only the code is
// written, so payload bytes would follow with nothing to mark their size.
Actions& Actions::Raw(uint8_t code, const std::vector<uint8_t>& payload) {
    code_.push_back(code);
    if (code >= 0x80) {
        code_.push_back(uint8_t(payload.size() & 0xFF));
        code_.push_back(uint8_t(payload.size() >> 8));
    }
    code_.insert(code_.end(), payload.begin(), payload.end());
    return *this;
}

Actions& Actions::GotoFrame(int frame) {
    // The frame as 16 bits: 300 becomes 2C 01.
    return Raw(0x81, {uint8_t(frame & 0xFF), uint8_t((frame >> 8) & 0xFF)});
}

Actions& Actions::GotoLabel(const std::string& label) {
    std::vector<uint8_t> p(label.begin(), label.end());
    p.push_back(0);
    return Raw(0x8C, p);
}

Actions& Actions::GotoFrame2(bool play) {
    // One flag byte, 1 when play is set.
    return Raw(0x9F, {uint8_t(play ? 1 : 0)});
}

Actions& Actions::ConstantPool(const std::vector<std::string>& pool) {
    // A 16-bit count, then each string with a terminating zero. PushConstant refers to entries by
    // their position in this list.
    std::vector<uint8_t> p{uint8_t(pool.size() & 0xFF), uint8_t(pool.size() >> 8)};
    for (const std::string& s : pool) {
        p.insert(p.end(), s.begin(), s.end());
        p.push_back(0);
    }
    return Raw(0x88, p);
}

Actions& Actions::PushString(const std::string& s) {
    // Push type 0: a zero-terminated string.
    std::vector<uint8_t> p{0};
    p.insert(p.end(), s.begin(), s.end());
    p.push_back(0);
    return Raw(0x96, p);
}

// Push type 6 stores the high 32 bits first and each word little-endian: 1.0 (0x3FF0000000000000)
// becomes 00 00 F0 3F 00 00 00 00.
Actions& Actions::PushDouble(double d) {
    uint64_t bits;
    memcpy(&bits, &d, 8);
    uint32_t hi = uint32_t(bits >> 32), lo = uint32_t(bits);
    std::vector<uint8_t> p{6};
    for (int i = 0; i < 4; ++i)
        p.push_back(uint8_t(hi >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        p.push_back(uint8_t(lo >> (8 * i)));
    return Raw(0x96, p);
}

Actions& Actions::PushFloat(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    std::vector<uint8_t> p{1};
    for (int i = 0; i < 4; ++i)
        p.push_back(uint8_t(bits >> (8 * i)));
    return Raw(0x96, p);
}

// Push type 7, little-endian two's complement: -1 becomes FF FF FF FF.
Actions& Actions::PushInt(int32_t v) {
    std::vector<uint8_t> p{7};
    for (int i = 0; i < 4; ++i)
        p.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return Raw(0x96, p);
}

Actions& Actions::PushBool(bool b) {
    return Raw(0x96, {5, uint8_t(b)});
}
Actions& Actions::PushNull() {
    return Raw(0x96, {2});
}
Actions& Actions::PushUndefined() {
    return Raw(0x96, {3});
}
// Indices below 256 use type 8 with one byte; larger ones use type 9 with two bytes, so 300
// becomes 09 2C 01.
Actions& Actions::PushConstant(int index) {
    if (index < 256)
        return Raw(0x96, {8, uint8_t(index)});
    return Raw(0x96, {9, uint8_t(index & 0xFF), uint8_t(index >> 8)});
}

// Writes a zero offset as a placeholder and returns the code size just after the instruction. The
// branch offset is counted from that point, and Land later patches it.
int Actions::Jump() {
    Raw(0x99, {0, 0});
    return int(code_.size());
}

int Actions::If() {
    Raw(0x9D, {0, 0});
    return int(code_.size());
}

// Fills the placeholder with the distance from the end of the branch to the current end of the
// code. Call it just before appending the target instruction. Example: handle 10 with 25 bytes of
// code gives offset 15, written 0F 00. Only forward targets can be made this way.
void Actions::Land(int handle) {
    int off = int(code_.size()) - handle;
    code_[size_t(handle) - 2] = uint8_t(off & 0xFF);
    code_[size_t(handle) - 1] = uint8_t((off >> 8) & 0xFF);
}

// ---- fills and shapes ----

FillSpec FillSpec::Solid(RGBA c) {
    // Only the colour is set; every other field keeps its default.
    FillSpec f;
    f.color = c;
    return f;
}

FillSpec FillSpec::Linear(std::vector<GradientStop> stops, double x0, double y0, double x1,
                          double y1) {
    FillSpec f;
    f.kind = FillKind::Linear;
    f.stops = std::move(stops);
    // The gradient square's x axis along the direction, turned and scaled.
    double dx = (x1 - x0) / 32768.0, dy = (y1 - y0) / 32768.0;
    f.matrix.a = dx;
    f.matrix.b = dy;
    f.matrix.c = -dy;
    f.matrix.d = dx;
    f.matrix.tx = (x0 + x1) / 2;
    f.matrix.ty = (y0 + y1) / 2;
    return f;
}

FillSpec FillSpec::Radial(std::vector<GradientStop> stops, double cx, double cy, double r,
                          double focal) {
    FillSpec f;
    f.kind = focal != 0 ? FillKind::Focal : FillKind::Radial;
    f.stops = std::move(stops);
    // r / 16384 maps the square's half-width of 16384 to the radius, so r = 1600 gives a scale of
    // 0.09765625. A nonzero focal selects the Focal kind.
    f.matrix.a = f.matrix.d = r / 16384.0;
    f.matrix.tx = cx;
    f.matrix.ty = cy;
    f.focal = focal;
    return f;
}

FillSpec FillSpec::BitmapFill(uint16_t id, double x, double y, double scale, bool repeat,
                              bool smooth) {
    FillSpec f;
    f.kind = FillKind::Bitmap;
    f.bitmapId = id;
    // One uniform scale, with the bitmap origin placed at (x, y).
    f.matrix.a = f.matrix.d = scale;
    f.matrix.tx = x;
    f.matrix.ty = y;
    f.repeat = repeat;
    f.smooth = smooth;
    return f;
}

int ShapeBuilder::AddFill(const FillSpec& f) {
    // Returns a 1-based index within the newest style set, since 0 in SetStyle means none. After
    // NewStyles the numbering starts again at 1.
    styles.back().fills.push_back(f);
    return int(styles.back().fills.size());
}

int ShapeBuilder::AddLine(const LineSpec& l) {
    styles.back().lines.push_back(l);
    return int(styles.back().lines.size());
}

void ShapeBuilder::SetStyle(int fill0, int fill1, int line) {
    // A style change. WriteRecords always writes all three indices, so 0 clears a slot.
    Record r{Record::Style};
    r.fill0 = fill0;
    r.fill1 = fill1;
    r.line = line;
    records.push_back(r);
}

void ShapeBuilder::MoveTo(double x, double y) {
    Record r{Record::Move};
    // Coordinates are rounded to whole units here, so sub-unit detail is lost before encoding.
    r.x = int32_t(std::lround(x));
    r.y = int32_t(std::lround(y));
    records.push_back(r);
}

void ShapeBuilder::LineTo(double x, double y) {
    Record r{Record::Line};
    r.x = int32_t(std::lround(x));
    r.y = int32_t(std::lround(y));
    records.push_back(r);
}

void ShapeBuilder::CurveTo(double cx, double cy, double x, double y) {
    Record r{Record::Curve};
    r.cx = int32_t(std::lround(cx));
    r.cy = int32_t(std::lround(cy));
    r.x = int32_t(std::lround(x));
    r.y = int32_t(std::lround(y));
    records.push_back(r);
}

void ShapeBuilder::Rect(double x, double y, double w, double h) {
    // A closed path of four edges back to the start point.
    MoveTo(x, y);
    LineTo(x + w, y);
    LineTo(x + w, y + h);
    LineTo(x, y + h);
    LineTo(x, y);
}

void ShapeBuilder::Ellipse(double cx, double cy, double rx, double ry) {
    // Eight quadratic arcs.
    const double k = std::tan(M_PI / 8);
    MoveTo(cx + rx, cy);
    for (int i = 0; i < 8; ++i) {
        double a0 = i * M_PI / 4, a1 = (i + 1) * M_PI / 4, am = (a0 + a1) / 2;
        double r = std::sqrt(1 + k * k);
        CurveTo(cx + rx * r * std::cos(am), cy + ry * r * std::sin(am), cx + rx * std::cos(a1),
                cy + ry * std::sin(a1));
    }
}

void ShapeBuilder::NewStyles() {
    // Later AddFill and AddLine calls go to this new set. The New record marks where WriteRecords
    // emits it.
    styles.emplace_back();
    Record r{Record::New};
    records.push_back(r);
}

namespace {

void WriteFill(Bits& b, const FillSpec& f, int version) {
    // Colours carry alpha from version 3. The gradient type is 0x10 for linear and 0x12 for
    // radial; 0x13 with a focal value is used only at version 4, and any other version writes a
    // focal fill as plain radial.
    bool alpha = version >= 3;
    switch (f.kind) {
    case FillKind::Solid:
        b.U8(0);
        b.Color(f.color, alpha);
        break;
    case FillKind::Linear:
    case FillKind::Radial:
    case FillKind::Focal: {
        bool focal = f.kind == FillKind::Focal && version == 4;
        b.U8(f.kind == FillKind::Linear ? 0x10 : focal ? 0x13 : 0x12);
        b.Mat(f.matrix);
        // Spread, interpolation and the stop count fill exactly 8 bits, so the next U8 adds no
        // padding. Stops past 15 are dropped.
        b.UB(2, uint32_t(f.spread));
        b.UB(2, 0);
        size_t n = std::min<size_t>(f.stops.size(), 15);
        b.UB(4, uint32_t(n));
        for (size_t i = 0; i < n; ++i) {
            // Offsets from 0 to 1 map to 0..255: 0.5 becomes lround(127.5) = 128.
            b.U8(int(std::lround(std::clamp(f.stops[i].offset, 0.0, 1.0) * 255)));
            b.Color(f.stops[i].color, alpha);
        }
        if (focal)
            b.U16(int(std::lround(f.focal * 256)) & 0xFFFF);
        break;
    }
    case FillKind::Bitmap:
        // Type byte by flags: repeat+smooth 0x40, clipped+smooth 0x41, repeat 0x42, clipped 0x43.
        b.U8(f.repeat ? (f.smooth ? 0x40 : 0x42) : (f.smooth ? 0x41 : 0x43));
        b.U16(f.bitmapId);
        b.Mat(f.matrix);
        break;
    }
}

void WriteStyles(Bits& b, const ShapeBuilder::Styles& s, int version) {
    size_t nf = s.fills.size();
    // 255 fills or more use the 0xFF escape with a 16-bit count, but only from version 2. Version
    // 1 writes at most 254 and drops the rest. Line styles are capped at 254 for every version.
    if (nf >= 255 && version >= 2) {
        b.U8(0xFF);
        b.U16(int(nf));
    } else {
        b.U8(int(std::min<size_t>(nf, 254)));
        nf = std::min<size_t>(nf, 254);
    }
    for (size_t i = 0; i < nf; ++i)
        WriteFill(b, s.fills[i], version);
    size_t nl = std::min<size_t>(s.lines.size(), 254);
    b.U8(int(nl));
    for (size_t i = 0; i < nl; ++i) {
        b.U16(int(s.lines[i].width));
        // Version 4 writes all-zero style flags before a colour that always has alpha. Earlier
        // versions write the colour directly, with alpha from version 3.
        if (version == 4) {
            b.UB(2, 0); // round caps
            b.UB(2, 0); // round joins
            b.UB(1, 0); // no fill
            b.UB(4, 0);
            b.UB(5, 0);
            b.UB(1, 0);
            b.UB(2, 0);
            b.Color(s.lines[i].color, true);
        } else {
            b.Color(s.lines[i].color, version >= 3);
        }
    }
}

// Shape records; styles go in `styleSets` order with NewStyles records.
void WriteRecords(Bits& b, const ShapeBuilder& s, int version, bool withStyles) {
    size_t set = 0;
    // Width of the fill and line indices for style set k. Three fills and one line give 2 and 1.
    // Without styles (glyphs and a morph's end edges) it is 1 fill bit and no line bits.
    auto bitsFor = [&](size_t k) {
        if (!withStyles)
            return std::make_pair(1, 0);
        return std::make_pair(std::max(1, Bits::UBits(uint32_t(s.styles[k].fills.size()))),
                              Bits::UBits(uint32_t(s.styles[k].lines.size())));
    };
    auto [fb, lb] = bitsFor(0);
    b.UB(4, uint32_t(fb));
    b.UB(4, uint32_t(lb));
    // The pen position. Edges are written as deltas from it, while moves are absolute.
    int32_t x = 0, y = 0;
    for (const ShapeBuilder::Record& r : s.records) {
        switch (r.kind) {
        case ShapeBuilder::Record::Style:
            b.UB(1, 0);
            // The flag bits for line, fill1 and fill0 are all set, so every field is written.
            b.UB(5, 0x0E); // line, fill1, fill0
            b.UB(fb, uint32_t(r.fill0));
            b.UB(fb, uint32_t(r.fill1));
            b.UB(lb, uint32_t(r.line));
            break;
        case ShapeBuilder::Record::Move: {
            b.UB(1, 0);
            // The move flag, then a 5-bit width and the absolute point.
            b.UB(5, 0x01);
            int n = std::max(Bits::SBits(r.x), Bits::SBits(r.y));
            b.UB(5, uint32_t(n));
            b.SB(n, r.x);
            b.SB(n, r.y);
            x = r.x;
            y = r.y;
            break;
        }
        case ShapeBuilder::Record::Line: {
            int32_t dx = r.x - x, dy = r.y - y;
            // Width minus 2 goes in a 4-bit field, so the width is at least 2. From (0,0) to
            // (200,0): dx needs 9 bits, so the field holds 7. The general-line flag writes both
            // deltas even when one is zero.
            int n = std::max({Bits::SBits(dx), Bits::SBits(dy), 2});
            b.UB(1, 1);
            b.UB(1, 1);
            b.UB(4, uint32_t(n - 2));
            b.UB(1, 1); // general line
            b.SB(n, dx);
            b.SB(n, dy);
            x = r.x;
            y = r.y;
            break;
        }
        case ShapeBuilder::Record::Curve: {
            // The control point is relative to the pen, and the anchor is relative to the control
            // point.
            int32_t cdx = r.cx - x, cdy = r.cy - y, adx = r.x - r.cx, ady = r.y - r.cy;
            int n = std::max(
                {Bits::SBits(cdx), Bits::SBits(cdy), Bits::SBits(adx), Bits::SBits(ady), 2});
            b.UB(1, 1);
            b.UB(1, 0);
            b.UB(4, uint32_t(n - 2));
            b.SB(n, cdx);
            b.SB(n, cdy);
            b.SB(n, adx);
            b.SB(n, ady);
            x = r.x;
            y = r.y;
            break;
        }
        case ShapeBuilder::Record::New: {
            // Style sets after the first are emitted only when styles are written, the version is
            // 2 or more and another set exists; otherwise the record is ignored.
            if (!withStyles || version < 2 || set + 1 >= s.styles.size())
                break;
            ++set;
            b.UB(1, 0);
            b.UB(5, 0x10);
            // The new style arrays start on a byte boundary, and the following index widths apply
            // to that set.
            b.Flush();
            WriteStyles(b, s.styles[set], version);
            std::tie(fb, lb) = bitsFor(set);
            b.UB(4, uint32_t(fb));
            b.UB(4, uint32_t(lb));
            break;
        }
        }
    }
    // A non-edge record with no flags ends the list.
    b.UB(1, 0);
    b.UB(5, 0);
    b.Flush();
}

} // namespace

// ---- timelines ----

void TimelineBuilder::Tag(int code, const std::vector<uint8_t>& body) {
    // Appends to this timeline's own tag bytes, kept apart from the Writer's definitions.
    AppendTag(tags_, code, body);
}

void TimelineBuilder::Place(int depth, uint16_t id, const Matrix& m, const ColorTransform* cx,
                            const std::string& name, int clipDepth) {
    Bits b;
    // The character and matrix flags are always set. Colour transform, name and clip depth add
    // flags, and their fields follow in that order after depth, id and matrix.
    int flags = 0x02 | 0x04 | (cx ? 0x08 : 0) | (name.empty() ? 0 : 0x20) | (clipDepth ? 0x40 : 0);
    b.U8(flags);
    b.U16(depth);
    b.U16(id);
    b.Mat(m);
    if (cx)
        b.Cx(*cx, true);
    if (!name.empty())
        b.Str(name);
    if (clipDepth)
        b.U16(clipDepth);
    Tag(26, b.out);
}

void TimelineBuilder::Place1(int depth, uint16_t id, const Matrix& m, const ColorTransform* cx) {
    // This older form has no flag byte: id comes before depth, and an optional colour transform
    // without alpha follows the matrix.
    Bits b;
    b.U16(id);
    b.U16(depth);
    b.Mat(m);
    if (cx)
        b.Cx(*cx, false);
    Tag(4, b.out);
}

void TimelineBuilder::Place3(int depth, uint16_t id, const Matrix& m) {
    Bits b;
    // Two flag bytes, the second zero, followed by the same depth, id and matrix.
    b.U8(0x02 | 0x04);
    b.U8(0);
    b.U16(depth);
    b.U16(id);
    b.Mat(m);
    Tag(70, b.out);
}

namespace {

void PutFilters(Bits& b, const std::vector<Filter>& filters) {
    // A count byte, then each filter with its kind byte. Blur and shadow sizes are 16.16 fixed
    // point through fixed.
    b.U8(int(filters.size()));
    auto fixed = [&](double v) { b.U32(uint32_t(int32_t(std::lround(v * 65536)))); };
    for (const Filter& f : filters) {
        b.U8(f.kind == Filter::DropShadow ? 0 : f.kind == Filter::Blur ? 1 : 2);
        if (f.kind == Filter::Blur) {
            fixed(f.blurX);
            fixed(f.blurY);
            // Blur keeps its passes in the top 5 bits of its last byte.
            b.U8(f.passes << 3);
            continue;
        }
        b.U8(f.color.r);
        b.U8(f.color.g);
        b.U8(f.color.b);
        b.U8(f.color.a);
        fixed(f.blurX);
        fixed(f.blurY);
        if (f.kind == Filter::DropShadow) {
            fixed(f.angle);
            fixed(f.distance);
        }
        // Strength is 8.8 fixed point (1.0 becomes 256). The last byte sets inner 0x80, knockout
        // 0x40 and 0x20 always, with passes in the low 5 bits.
        b.U16(int(std::lround(f.strength * 256)));
        b.U8((f.inner ? 0x80 : 0) | (f.knockout ? 0x40 : 0) | 0x20 | (f.passes & 0x1F));
    }
}

} // namespace

void TimelineBuilder::PlaceEffects(int depth, uint16_t id, const Matrix& m,
                                   const std::vector<Filter>& filters, int blend) {
    Bits b;
    b.U8(0x02 | 0x04);
    // The second flag byte marks filters (0x01) and blend (0x02). Each part is written only when
    // its flag is set.
    b.U8((filters.empty() ? 0 : 0x01) | (blend != kBlendNormal ? 0x02 : 0));
    b.U16(depth);
    b.U16(id);
    b.Mat(m);
    if (!filters.empty())
        PutFilters(b, filters);
    if (blend != kBlendNormal)
        b.U8(blend);
    Tag(70, b.out);
}

uint16_t Writer::DefineButton(const std::vector<ButtonRecord>& records) {
    // Takes its id from nextId_ directly. The tag goes to defs_ like the other definitions.
    const uint16_t id = nextId_++;
    Bits b;
    b.U16(id);
    b.U8(0);  // not a menu
    b.U16(0); // no actions
    for (const ButtonRecord& r : records) {
        // States are in the flag byte, with 0x20 added when a blend byte follows. Every record
        // carries an identity colour transform with alpha.
        b.U8(r.states | (r.blend != kBlendNormal ? 0x20 : 0));
        b.U16(r.charId);
        b.U16(r.depth);
        b.Mat(r.matrix);
        b.Cx(ColorTransform(), true);
        if (r.blend != kBlendNormal)
            b.U8(r.blend);
    }
    b.U8(0);
    Tag(34, b.out);
    return id;
}

void TimelineBuilder::Move(int depth, const Matrix& m, const ColorTransform* cx) {
    Bits b;
    // The move flag edits the object already at depth. The matrix is always written, and a colour
    // transform only when given.
    b.U8(0x01 | 0x04 | (cx ? 0x08 : 0));
    b.U16(depth);
    b.Mat(m);
    if (cx)
        b.Cx(*cx, true);
    Tag(26, b.out);
}

void TimelineBuilder::MoveRatio(int depth, int ratio) {
    Bits b;
    // Move plus ratio only: the object at depth keeps its matrix and character.
    b.U8(0x01 | 0x10);
    b.U16(depth);
    b.U16(ratio);
    Tag(26, b.out);
}

void TimelineBuilder::Replace(int depth, uint16_t id) {
    Bits b;
    // Move plus character: a new character id at an occupied depth, with no matrix field.
    b.U8(0x01 | 0x02);
    b.U16(depth);
    b.U16(id);
    Tag(26, b.out);
}

void TimelineBuilder::Remove(int depth) {
    Bits b;
    b.U16(depth);
    Tag(28, b.out);
}

void TimelineBuilder::Remove1(int depth, uint16_t id) {
    Bits b;
    // The older removal form, with id before depth.
    b.U16(id);
    b.U16(depth);
    Tag(5, b.out);
}

void TimelineBuilder::Label(const std::string& name) {
    Bits b;
    b.Str(name);
    Tag(43, b.out);
}

void TimelineBuilder::Action(const Actions& a) {
    std::vector<uint8_t> code = a.Bytes();
    // The trailing zero ends the action list; Bytes does not include it.
    code.push_back(0);
    Tag(12, code);
}

void TimelineBuilder::ShowFrame() {
    // An empty tag ends a frame. frames_ feeds the frame count that DefineSprite and Finish write.
    Tag(1, {});
    ++frames_;
}

// ---- the file ----

Writer::Writer(int widthPx, int heightPx, float fps, int version)
    : width_(widthPx), height_(heightPx), version_(version), fps_(fps) {}

void Writer::Tag(int code, const std::vector<uint8_t>& body) {
    // Definitions collect here, and Finish writes them all before the root timeline.
    AppendTag(defs_, code, body);
}

uint16_t Writer::DefineShape(const ShapeBuilder& s, int v) {
    // The version is clamped to 1..4 and picks the tag code from codes.
    v = std::clamp(v, 1, 4);
    uint16_t id = NewId();
    Bits b;
    b.U16(id);
    // Bounds from the outline points.
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    // Bounds cover every end point and curve control point. This box contains the curves but can
    // be larger, and line widths are not included.
    for (const auto& r : s.records) {
        if (r.kind == ShapeBuilder::Record::Move || r.kind == ShapeBuilder::Record::Line ||
            r.kind == ShapeBuilder::Record::Curve) {
            x0 = std::min(x0, r.x);
            x1 = std::max(x1, r.x);
            y0 = std::min(y0, r.y);
            y1 = std::max(y1, r.y);
        }
        if (r.kind == ShapeBuilder::Record::Curve) {
            x0 = std::min(x0, r.cx);
            x1 = std::max(x1, r.cx);
            y0 = std::min(y0, r.cy);
            y1 = std::max(y1, r.cy);
        }
    }
    // With no points the box is still inverted, so it is written as all zeros.
    if (x0 > x1)
        x0 = x1 = y0 = y1 = 0;
    b.Rect(x0, x1, y0, y1);
    if (v == 4) {
        // Version 4 repeats the box for edge bounds and adds 0x04 when NonZero is set.
        b.Rect(x0, x1, y0, y1);
        b.U8(s.NonZero ? 0x04 : 0);
    }
    // Only the first style set goes here; later sets come from New records inside WriteRecords.
    WriteStyles(b, s.styles[0], v);
    WriteRecords(b, s, v, true);
    static const int codes[] = {2, 22, 32, 83};
    Tag(codes[v - 1], b.out);
    return id;
}

uint16_t Writer::DefineMorphShape(const ShapeBuilder& start, const ShapeBuilder& end) {
    const uint16_t id = NewId();
    Bits b;
    b.U16(id);
    // Bounds: the stage's, which holds both outlines of a test or seed.
    b.Rect(0, width_ * 20, 0, height_ * 20);
    b.Rect(0, width_ * 20, 0, height_ * 20);
    Bits tail;
    // Fills are paired by position and the start fill decides the kind; a fill present in only one
    // shape is dropped. Solid fills take both colours, and bitmaps take both matrices.
    const auto& fa = start.styles[0].fills;
    const auto& fb = end.styles[0].fills;
    const size_t nf = std::min<size_t>({fa.size(), fb.size(), 254});
    tail.U8(int(nf));
    for (size_t i = 0; i < nf; ++i) {
        const FillSpec& a = fa[i];
        const FillSpec& e = fb[i];
        if (a.kind == FillKind::Solid) {
            tail.U8(0);
            tail.Color(a.color, true);
            tail.Color(e.color, true);
            continue;
        }
        if (a.kind == FillKind::Bitmap) {
            tail.U8(a.repeat ? (a.smooth ? 0x40 : 0x42) : (a.smooth ? 0x41 : 0x43));
            tail.U16(a.bitmapId);
            tail.Mat(a.matrix);
            tail.Mat(e.matrix);
            continue;
        }
        // Gradients have no focal form here: anything not linear is written as radial. Stops are
        // paired up to the shorter list or 15, each pair giving start and end offset and colour.
        tail.U8(a.kind == FillKind::Linear ? 0x10 : 0x12);
        tail.Mat(a.matrix);
        tail.Mat(e.matrix);
        const size_t n = std::min({a.stops.size(), e.stops.size(), size_t(15)});
        tail.U8(int(n));
        for (size_t k = 0; k < n; ++k) {
            tail.U8(int(std::lround(std::clamp(a.stops[k].offset, 0.0, 1.0) * 255)));
            tail.Color(a.stops[k].color, true);
            tail.U8(int(std::lround(std::clamp(e.stops[k].offset, 0.0, 1.0) * 255)));
            tail.Color(e.stops[k].color, true);
        }
    }
    const auto& la = start.styles[0].lines;
    const auto& lb = end.styles[0].lines;
    const size_t nl = std::min<size_t>({la.size(), lb.size(), 254});
    tail.U8(int(nl));
    for (size_t i = 0; i < nl; ++i) {
        // Each line gives start width, end width, start colour and end colour.
        tail.U16(int(la[i].width));
        tail.U16(int(lb[i].width));
        tail.Color(la[i].color, true);
        tail.Color(lb[i].color, true);
    }
    // The start edges are written with their styles into tail, so the 32-bit length written ahead
    // of tail tells a reader where the end edges begin.
    WriteRecords(tail, start, 3, true);
    tail.Flush();
    b.U32(uint32_t(tail.out.size()));
    b.Bytes(tail.out);
    // The end edges carry no styles, with 1 fill bit and no line bits.
    WriteRecords(b, end, 3, false);
    Tag(46, b.out);
    return id;
}

uint16_t Writer::DefineBitmapLossless(int w, int h, const std::vector<uint32_t>& argb, bool alpha,
                                      bool colourMapped) {
    uint16_t id = NewId();
    // argb is row-major with w*h entries. With alpha, colour is premultiplied: 0x80FF0000 becomes
    // 0x80800000 (255*128/255 = 128). Without alpha, alpha is forced to 255.
    auto px = [&](size_t i) {
        uint32_t p = argb[i];
        uint32_t a = alpha ? p >> 24 : 255;
        uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (alpha) { // stored premultiplied
            r = r * a / 255;
            g = g * a / 255;
            b = b * a / 255;
        }
        return (a << 24) | (r << 16) | (g << 8) | b;
    };
    std::vector<uint8_t> raw;
    int format = 5;
    std::vector<uint32_t> table;
    if (colourMapped) {
        std::map<uint32_t, int> index;
        // Collects distinct pixels and stops once a 257th appears, so a palette is used only when
        // at most 256 colours occur.
        for (size_t i = 0; i < size_t(w) * h && index.size() <= 256; ++i)
            index.emplace(px(i), 0);
        if (index.size() <= 256) {
            format = 3;
            // Palette order is the map's ascending pixel order. Each pixel's palette position
            // becomes its index byte.
            for (auto& e : index) {
                e.second = int(table.size());
                table.push_back(e.first);
            }
            for (uint32_t c : table) {
                raw.push_back(uint8_t(c >> 16));
                raw.push_back(uint8_t(c >> 8));
                raw.push_back(uint8_t(c));
                if (alpha)
                    raw.push_back(uint8_t(c >> 24));
            }
            // Index rows are padded to a multiple of 4 bytes: w = 5 gives 8 bytes per row.
            size_t rowBytes = (size_t(w) + 3) & ~size_t(3);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x)
                    raw.push_back(uint8_t(index[px(size_t(y) * w + x)]));
                for (size_t k = size_t(w); k < rowBytes; ++k)
                    raw.push_back(0);
            }
        }
    }
    if (format == 5) {
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            uint32_t p = px(i);
            // Four bytes per pixel: alpha (0 without alpha) followed by r, g and b.
            raw.push_back(alpha ? uint8_t(p >> 24) : 0);
            raw.push_back(uint8_t(p >> 16));
            raw.push_back(uint8_t(p >> 8));
            raw.push_back(uint8_t(p));
        }
    }
    Bits b;
    b.U16(id);
    b.U8(format);
    b.U16(w);
    b.U16(h);
    if (format == 3)
        b.U8(int(table.size()) - 1);
    b.Bytes(Deflate(raw.data(), raw.size()));
    Tag(alpha ? 36 : 20, b.out);
    return id;
}

uint16_t Writer::DefineBitmapJpeg(int w, int h, const std::vector<uint32_t>& argb, bool alpha,
                                  int quality, bool sharedTables) {
    uint16_t id = NewId();
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memLen = 0;
    jpeg_mem_dest(&cinfo, &mem, &memLen);
    // libjpeg compresses into a buffer it allocates, which is freed after copying. Only the RGB
    // part of each pixel goes into the JPEG.
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        size_t y = cinfo.next_scanline;
        for (int x = 0; x < w; ++x) {
            uint32_t p = argb[y * size_t(w) + size_t(x)];
            row[size_t(x) * 3] = uint8_t(p >> 16);
            row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(p);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> jpeg(mem, mem + memLen);
    jpeg_destroy_compress(&cinfo);
    free(mem);
    Bits b;
    b.U16(id);
    if (sharedTables) {
        // DefineBits: the stream's tables go in the movie's one JPEGTables
        // tag; an empty table set there leaves the picture's own in place.
        if (!jpegTables_) {
            // Written once per Writer and guarded by jpegTables_. When sharedTables is set, alpha
            // is ignored.
            Tag(8, {0xFF, 0xD8, 0xFF, 0xD9});
            jpegTables_ = true;
        }
        b.Bytes(jpeg);
        Tag(6, b.out);
    } else if (alpha) {
        // A 32-bit JPEG length, the JPEG, then a deflated alpha plane of one byte per pixel, taken
        // unpremultiplied from the top byte of argb.
        b.U32(uint32_t(jpeg.size()));
        b.Bytes(jpeg);
        std::vector<uint8_t> a(size_t(w) * h);
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = uint8_t(argb[i] >> 24);
        b.Bytes(Deflate(a.data(), a.size()));
        Tag(35, b.out);
    } else {
        b.Bytes(jpeg);
        Tag(21, b.out);
    }
    return id;
}

namespace {

// Cairo's outlines are cubic; SWF glyphs are quadratic. TrueType outlines
// come back as raised quadratics and convert exactly; others are split.
void CubicToQuads(ShapeBuilder& s, double x0, double y0, double x1, double y1, double x2, double y2,
                  double x3, double y3, int depth) {
    // q1 and q2 are the quadratic controls that reproduce the cubic from either end. They coincide
    // for a raised quadratic: P0(0,0), P1(20,40), P2(50,40), P3(90,0) both give (30,60), so one
    // exact curve results.
    double q1x = (3 * x1 - x0) / 2, q1y = (3 * y1 - y0) / 2;
    double q2x = (3 * x2 - x3) / 2, q2y = (3 * y2 - y3) / 2;
    // Nearly equal controls, or depth 4, end the recursion with one curve through their midpoint,
    // so a cubic yields at most 16 curves.
    if (depth >= 4 || std::hypot(q1x - q2x, q1y - q2y) < 2.0) {
        s.CurveTo((q1x + q2x) / 2, (q1y + q2y) / 2, x3, y3);
        return;
    }
    // De Casteljau split at t = 0.5: m is the point on the curve, and each half keeps its own
    // control points.
    double ax = (x0 + x1) / 2, ay = (y0 + y1) / 2, bx = (x1 + x2) / 2, by = (y1 + y2) / 2;
    double cx = (x2 + x3) / 2, cy = (y2 + y3) / 2, dx = (ax + bx) / 2, dy = (ay + by) / 2;
    double ex = (bx + cx) / 2, ey = (by + cy) / 2, mx = (dx + ex) / 2, my = (dy + ey) / 2;
    CubicToQuads(s, x0, y0, ax, ay, dx, dy, mx, my, depth + 1);
    CubicToQuads(s, mx, my, ex, ey, cx, cy, x3, y3, depth + 1);
}

void Utf8Append(std::string& s, uint32_t cp) {
    // One to three bytes by range: U+00E9 becomes C3 A9.
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

uint16_t Writer::DefineSystemFont(const std::string& family, bool bold, const std::u32string& chars,
                                  int fontVersion) {
    uint16_t id = NewId();
    int v = std::clamp(fontVersion, 1, 3);
    // Outlines come from a 1024-point size with hinting off, so the em is 1024 units, or 20480 for
    // version 3. The small A8 surface only provides a context.
    double unit = v == 3 ? 20.0 : 1.0; // DefineFont3 glyphs are in twentieths
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4);
    cairo_t* cr = cairo_create(surf);
    cairo_select_font_face(cr, family.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_font_options_t* opt = cairo_font_options_create();
    cairo_font_options_set_hint_style(opt, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opt, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, opt);
    cairo_font_options_destroy(opt);
    cairo_set_font_size(cr, 1024);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);

    std::vector<std::vector<uint8_t>> glyphs;
    FontInfo info;
    info.version = v;
    std::u32string sorted = chars;
    // Sorting and removing duplicates fix each glyph's index as its position. codes maps code
    // points to those indices, and advances keep unscaled values for DefineText.
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (char32_t ch : sorted) {
        std::string u;
        Utf8Append(u, uint32_t(ch));
        cairo_new_path(cr);
        cairo_move_to(cr, 0, 0);
        cairo_text_path(cr, u.c_str());
        cairo_path_t* path = cairo_copy_path(cr);
        ShapeBuilder s;
        // One fill so each glyph is filled as fill1. WriteRecords without styles uses 1 fill bit
        // and no line bits.
        s.styles[0].fills.push_back(FillSpec()); // fill bits for style 1
        s.SetStyle(0, 1, 0);
        double px = 0, py = 0, sx = 0, sy = 0;
        for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
            cairo_path_data_t* d = &path->data[i];
            switch (d->header.type) {
            case CAIRO_PATH_MOVE_TO:
                // A new subpath first closes the previous one with a line back to its start point.
                if (px != sx || py != sy)
                    s.LineTo(sx * unit, sy * unit);
                px = sx = d[1].point.x;
                py = sy = d[1].point.y;
                s.MoveTo(px * unit, py * unit);
                break;
            case CAIRO_PATH_LINE_TO:
                px = d[1].point.x;
                py = d[1].point.y;
                s.LineTo(px * unit, py * unit);
                break;
            case CAIRO_PATH_CURVE_TO:
                CubicToQuads(s, px * unit, py * unit, d[1].point.x * unit, d[1].point.y * unit,
                             d[2].point.x * unit, d[2].point.y * unit, d[3].point.x * unit,
                             d[3].point.y * unit, 0);
                px = d[3].point.x;
                py = d[3].point.y;
                break;
            case CAIRO_PATH_CLOSE_PATH:
                if (px != sx || py != sy)
                    s.LineTo(sx * unit, sy * unit);
                px = sx;
                py = sy;
                break;
            }
        }
        cairo_path_destroy(path);
        cairo_text_extents_t te;
        cairo_text_extents(cr, u.c_str(), &te);
        Bits gb;
        WriteRecords(gb, s, 1, false);
        info.codes[uint32_t(ch)] = int(glyphs.size());
        info.advances.push_back(te.x_advance);
        glyphs.push_back(gb.out);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surf);

    size_t n = glyphs.size();
    if (v == 1) {
        // DefineFont: the offset table and the glyphs; codes in DefineFontInfo.
        Bits b;
        b.U16(id);
        // 16-bit offsets counted from the start of the table. Three glyphs of 10, 12 and 8 bytes
        // give offsets 6, 16 and 28.
        size_t offset = n * 2;
        for (auto& g : glyphs) {
            b.U16(int(offset));
            offset += g.size();
        }
        for (auto& g : glyphs)
            b.Bytes(g);
        Tag(10, b.out);
        Bits info1;
        info1.U16(id);
        std::string name = family.substr(0, 255);
        info1.U8(int(name.size()));
        for (char c : name)
            info1.U8(uint8_t(c));
        // The names list and wide codes are written in the separate info tag, in the same sorted
        // order as the glyphs.
        info1.U8((bold ? 0x02 : 0) | 0x01); // wide codes
        for (char32_t ch : sorted)
            info1.U16(int(ch));
        Tag(13, info1.out);
        fonts_[id] = info;
        return id;
    }
    size_t tableLen = 0;
    for (auto& g : glyphs)
        tableLen += g.size();
    // 32-bit offsets are needed once the table plus glyphs exceed 16 bits. The table holds n glyph
    // offsets plus one for the code table.
    bool wide = (n + 1) * 2 + tableLen > 0xFFFF;
    Bits b;
    b.U16(id);
    b.U8(0x80 | (wide ? 0x08 : 0) | 0x04 | (bold ? 0x01 : 0)); // layout, wide codes
    b.U8(1);                                                   // Latin
    std::string name = family.substr(0, 255);
    b.U8(int(name.size()));
    for (char c : name)
        b.U8(uint8_t(c));
    b.U16(int(n));
    size_t offBytes = wide ? 4 : 2;
    // Two glyphs of 10 and 12 bytes with narrow offsets give 6 and 16, and the code table at 28.
    size_t offset = (n + 1) * offBytes;
    std::vector<size_t> offs;
    for (auto& g : glyphs) {
        offs.push_back(offset);
        offset += g.size();
    }
    for (size_t o : offs)
        wide ? b.U32(uint32_t(o)) : b.U16(int(o));
    wide ? b.U32(uint32_t(offset)) : b.U16(int(offset)); // code table
    for (auto& g : glyphs)
        b.Bytes(g);
    for (char32_t ch : sorted)
        b.U16(int(ch));
    // Ascent, descent and advances are scaled by unit, and leading is 0.
    b.U16(int(std::lround(fe.ascent * unit)));
    b.U16(int(std::lround(fe.descent * unit)));
    b.U16(0);
    for (double a : info.advances)
        b.U16(int(std::lround(a * unit)) & 0xFFFF);
    for (size_t i = 0; i < n; ++i)
        b.Rect(0, 0, 0, 0); // bounds: not used
    b.U16(0);               // no kerning
    Tag(v == 3 ? 75 : 48, b.out);
    fonts_[id] = info;
    return id;
}

uint16_t Writer::DefineEmptyFont(const std::string& name) {
    uint16_t id = NewId();
    Bits b;
    b.U16(id);
    b.U8(0);
    b.U8(0);
    // No flags, no language, the name cut to 255 bytes, and zero glyphs.
    b.U8(int(std::min<size_t>(name.size(), 255)));
    for (size_t i = 0; i < name.size() && i < 255; ++i)
        b.U8(uint8_t(name[i]));
    b.U16(0);
    Tag(48, b.out);
    return id;
}

uint16_t Writer::DefineText(uint16_t fontId, const std::string& utf8, double height, RGBA color,
                            double x, double y, int textVersion) {
    uint16_t id = NewId();
    // With no recorded font, the low byte of the code point is used as the glyph index and the
    // advance is 0.6 × height.
    const FontInfo* f = fonts_.count(fontId) ? &fonts_[fontId] : nullptr;
    std::vector<std::pair<int, int>> entries; // glyph, advance (twips)
    double scale = height / 1024.0;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = uint8_t(utf8[i]);
        // The lead byte sets the count of continuation bytes, and its mask keeps the payload bits.
        // 0xC3 0xA9: 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9. Continuation bytes past the end
        // are skipped.
        int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        if (extra) {
            cp &= (0x3F >> extra);
            for (int k = 1; k <= extra && i + size_t(k) < utf8.size(); ++k)
                cp = cp << 6 | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
        }
        i += size_t(extra) + 1;
        if (!f) {
            entries.push_back({int(cp & 0xFF), int(height * 0.6)});
            continue;
        }
        auto it = f->codes.find(cp);
        // Characters missing from a known font are skipped.
        if (it == f->codes.end())
            continue;
        // Advances are scaled from the 1024 em to height: 569 at height 240 gives 569 × 0.234375 =
        // 133.36, rounded to 133.
        entries.push_back({it->second, int(std::lround(f->advances[size_t(it->second)] * scale))});
    }
    Bits b;
    b.U16(id);
    int w = 0;
    for (auto& e : entries)
        w += e.second;
    // Bounds run from x to x plus the summed advances, and from height above y to a quarter height
    // below it.
    b.Rect(int32_t(x), int32_t(x + w), int32_t(y - height), int32_t(y + height / 4));
    b.Mat(Matrix());
    int gbits = 1, abits = 1;
    for (auto& e : entries) {
        gbits = std::max(gbits, Bits::UBits(uint32_t(e.first)));
        abits = std::max(abits, Bits::SBits(e.second));
    }
    b.U8(gbits);
    b.U8(abits);
    // One record: font, colour, offsets, height, then up to 255 glyphs a record.
    for (size_t start = 0; start < entries.size() || start == 0; start += 255) {
        // At most 255 glyphs per record. Only the first record carries font, colour, offsets and
        // height. Empty text still writes one record with zero glyphs.
        bool first = start == 0;
        b.U8(first ? 0x8F : 0x80);
        if (first) {
            b.U16(fontId);
            b.Color(color, textVersion == 2);
            // Negative offsets wrap into 16-bit two's complement.
            b.U16(int(std::lround(x)) & 0xFFFF);
            b.U16(int(std::lround(y)) & 0xFFFF);
            b.U16(int(std::lround(height)));
        }
        size_t count = std::min<size_t>(255, entries.size() - start);
        b.U8(int(count));
        for (size_t i = start; i < start + count; ++i) {
            b.UB(gbits, uint32_t(entries[i].first));
            b.SB(abits, entries[i].second);
        }
        // Each record is padded so the next one starts on a byte.
        b.Flush();
        if (entries.empty())
            break;
    }
    b.U8(0);
    // Colour alpha and tag 33 go with textVersion 2; any other value gives RGB and tag 11.
    Tag(textVersion == 2 ? 33 : 11, b.out);
    return id;
}

uint16_t Writer::DefineEditText(const EditTextSpec& e) {
    // Device-font fields name a font without glyphs, as authoring tools do.
    uint16_t fontId = e.fontId;
    // A zero font id means device text. One empty font named "_sans" is defined on first use and
    // reused through deviceFont_.
    if (!fontId) {
        if (!deviceFont_)
            deviceFont_ = DefineEmptyFont("_sans");
        fontId = deviceFont_;
    }
    uint16_t id = NewId();
    Bits b;
    b.U16(id);
    b.Rect(int32_t(e.x), int32_t(e.x + e.width), int32_t(e.y), int32_t(e.y + e.height));
    bool hasText = !e.initialText.empty();
    b.U8((hasText ? 0x80 : 0) | (e.wordWrap ? 0x40 : 0) | (e.multiline ? 0x20 : 0) | 0x08 | 0x04 |
         0x01); // read only, colour, font
    // The outline flag 0x01 is set only when the caller gave a font, so the device-font path
    // leaves it clear.
    b.U8(0x20 | 0x10 | (e.border ? 0x08 : 0) | (e.html ? 0x02 : 0) |
         (e.fontId ? 0x01 : 0)); // layout, no select, outlines when a font is given
    b.U16(fontId);
    b.U16(int(e.fontHeight));
    b.Color(e.color, true);
    b.U8(e.align);
    // Four zero 16-bit layout values.
    b.U16(0);
    b.U16(0);
    b.U16(0);
    b.U16(0);
    // The variable name is always written, and the initial text only when it is non-empty.
    b.Str(e.variable);
    if (hasText)
        b.Str(e.initialText);
    Tag(37, b.out);
    return id;
}

uint16_t Writer::DefineSprite(const TimelineBuilder& t) {
    uint16_t id = NewId();
    Bits b;
    b.U16(id);
    // The frame count is at least 1. The timeline's bytes are copied now, so tags added to t later
    // are not included.
    b.U16(std::max(1, t.Frames()));
    b.Bytes(t.Bytes());
    // Two zero bytes are the empty end tag.
    b.U16(0); // end
    Tag(39, b.out);
    return id;
}

std::vector<uint8_t> Writer::Finish(bool compress) const {
    Bits body;
    // Stage size in twips (20 per pixel), then frame rate as 8.8 fixed point (24 fps becomes
    // 6144), then the root frame count of at least 1.
    body.Rect(0, width_ * 20, 0, height_ * 20);
    body.U16(int(std::lround(fps_ * 256)));
    body.U16(std::max(1, root_.Frames()));
    std::vector<uint8_t> tags = body.out;
    AppendTag(tags, 9,
              {uint8_t(background_ >> 16), uint8_t(background_ >> 8), uint8_t(background_)});
    tags.insert(tags.end(), defs_.begin(), defs_.end());
    tags.insert(tags.end(), root_.Bytes().begin(), root_.Bytes().end());
    AppendTag(tags, 0, {});
    std::vector<uint8_t> out{uint8_t(compress ? 'C' : 'F'), 'W', 'S', uint8_t(version_)};
    // The length field covers the whole uncompressed file, the 8 header bytes included.
    // Compression covers only the bytes after the header.
    uint32_t total = uint32_t(tags.size() + 8);
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(total >> (8 * i)));
    if (compress) {
        std::vector<uint8_t> z = Deflate(tags.data(), tags.size());
        out.insert(out.end(), z.begin(), z.end());
    } else {
        out.insert(out.end(), tags.begin(), tags.end());
    }
    return out;
}

std::vector<uint8_t> Writer::FinishLzma() const {
    // The tags as Finish lays them out, then LZMA in place of zlib.
    std::vector<uint8_t> plain = Finish(false);
    // The header keeps its uncompressed length, with the first byte changed to 'Z'.
    std::vector<uint8_t> out(plain.begin(), plain.begin() + 8);
    out[0] = 'Z';
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&z, &options) != LZMA_OK)
        return {};
    // One lzma_code call with LZMA_FINISH into a buffer of 1.5 times the input plus 4096. Any
    // result other than a finished stream returns an empty vector.
    std::vector<uint8_t> alone(plain.size() + plain.size() / 2 + 4096);
    z.next_in = plain.data() + 8;
    z.avail_in = plain.size() - 8;
    z.next_out = alone.data();
    z.avail_out = alone.size();
    const lzma_ret rc = lzma_code(&z, LZMA_FINISH);
    const size_t n = alone.size() - z.avail_out;
    lzma_end(&z);
    if (rc != LZMA_STREAM_END || n < 13)
        return {};
    // The .lzma form holds properties (5 bytes) and a size (8); a SWF file
    // holds the data's length and the properties.
    const uint32_t packed = uint32_t(n - 13);
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(packed >> (8 * i)));
    out.insert(out.end(), alone.begin(), alone.begin() + 5);
    out.insert(out.end(), alone.begin() + 13, alone.begin() + n);
    return out;
}

bool Writer::WriteFile(const std::string& path, bool compress, std::string* error) const {
    // Writes only the plain or zlib form from Finish.
    std::vector<uint8_t> data = Finish(compress);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    out.close();
    // Checked after close, so a failed open, write or close all report the same error. error may
    // be null.
    if (!out) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace swf
