// Writes the text animations of "bin:texts": short Flash loops whose text
// is the edit-text variable "statement", which a cell's text replaces.
// Usage: make_texts OUTPUT_DIR
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "sources/linux/swf/SwfWriter.h"

using namespace swf;

namespace {

// Stage size in pixels. All geometry is converted to twips at 20 a pixel, so the 640-pixel width
// is 12800 twips.
const int kW = 640, kH = 480;
const double kTw = 20; // twips a pixel

// Scales, then rotates by angle radians, then translates to a pixel position given in twips; the
// scale factors stay unitless. With angle 0 this gives a=sx, b=c=0, d=sy.
Matrix At(double xPx, double yPx, double sx = 1, double sy = 1, double angle = 0) {
    Matrix m;
    double c = std::cos(angle), s = std::sin(angle);
    m.a = sx * c;
    m.b = sx * s;
    m.c = -sy * s;
    m.d = sy * c;
    m.tx = xPx * kTw;
    m.ty = yPx * kTw;
    return m;
}

// Sets only the multiply terms; Flash() fills in the add terms itself.
ColorTransform Tint(double r, double g, double b, double a = 1) {
    ColorTransform c;
    c.mr = float(r);
    c.mg = float(g);
    c.mb = float(b);
    c.ma = float(a);
    return c;
}

// Hue 0..1 to a bright colour.
void Hue(double h, double& r, double& g, double& b) {
    // Wraps the hue into [0,1), so 1.25 becomes 0.25 and callers may pass sums above one.
    h = h - std::floor(h);
    // Each channel is one minus a clamped triangle over six hue sectors. At h=0, k is 5, 3 and 1
    // for r, g and b, giving 1, 0 and 0, which is pure red.
    auto f = [&](double n) {
        double k = std::fmod(n + h * 6, 6.0);
        return 1 - std::max(0.0, std::min({k, 4 - k, 1.0}));
    };
    r = f(5);
    g = f(3);
    b = f(1);
}

// Printable ASCII (95 characters), Latin-1 160–255 (96) and nine typographic marks, 200 in all:
// the characters handed to DefineSystemFont for every movie.
std::u32string Charset() {
    std::u32string s;
    for (char32_t c = 32; c < 127; ++c)
        s += c;
    for (char32_t c = 160; c < 256; ++c)
        s += c;
    s += U"€–—‘’“”…•";
    return s;
}

// The statement field, centred on its origin.
uint16_t Statement(Writer& w, uint16_t font, double sizePx, double widthPx, RGBA color,
                   const std::string& variable = "statement", int align = 2, double left = 0) {
    // Everything is in twips. The box is 1.35 times the font size tall, so 104 px gives 2808
    // twips. Align 2 centres the box horizontally on the origin; any other value starts it at
    // left. Vertically the box is always centred on the origin.
    EditTextSpec e;
    e.fontId = font;
    e.fontHeight = sizePx * kTw;
    e.width = widthPx * kTw;
    e.height = sizePx * 1.35 * kTw;
    e.x = align == 2 ? -e.width / 2 : left * kTw;
    e.y = -e.height / 2;
    e.color = color;
    e.align = align;
    e.variable = variable;
    e.initialText = "Lumivo";
    return w.DefineEditText(e);
}

// Covers the whole stage from its top-left corner; version is passed straight to DefineShape.
uint16_t FullRect(Writer& w, const FillSpec& f, int version = 3) {
    ShapeBuilder s;
    int fill = s.AddFill(f);
    s.SetStyle(0, fill, 0);
    s.Rect(0, 0, kW * kTw, kH * kTw);
    return w.DefineShape(s, version);
}

std::vector<GradientStop> Stops(std::initializer_list<std::pair<double, RGBA>> l) {
    std::vector<GradientStop> v;
    for (auto& p : l)
        v.push_back({p.first, p.second});
    return v;
}

void Scroll(Writer& w, uint16_t font) {
    w.SetBackground(0x100020);
    uint16_t bg = FullRect(
        w, FillSpec::Linear(
               Stops({{0, {20, 10, 60, 255}}, {0.5, {90, 20, 110, 255}}, {1, {10, 30, 80, 255}}}),
               0, 0, 0, kH * kTw));
    // A band of thin lines that drifts the other way.
    ShapeBuilder lines;
    int lf = lines.AddFill(FillSpec::Solid({255, 255, 255, 40}));
    lines.SetStyle(0, lf, 0);
    // 24 bars spaced 60 px apart reach past 1380 px, so drifting left by up to 60 px never
    // uncovers the stage's right side.
    for (int i = 0; i < 24; ++i)
        lines.Rect(i * 60 * kTw, 0, 3 * kTw, 200 * kTw);
    uint16_t band = w.DefineShape(lines);
    ShapeBuilder bar;
    int bf = bar.AddFill(FillSpec::Solid({0, 0, 0, 110}));
    bar.SetStyle(0, bf, 0);
    bar.Rect(0, 170 * kTw, kW * kTw, 140 * kTw);
    uint16_t barId = w.DefineShape(bar);
    uint16_t text = Statement(w, font, 104, 1700, {255, 220, 60, 255});
    uint16_t shadow = Statement(w, font, 104, 1700, {0, 0, 0, 160});
    auto& r = w.Root();
    const int frames = 100;
    r.Place(1, bg);
    r.Place(2, band, At(0, 140));
    r.Place(3, barId);
    for (int f = 0; f < frames; ++f) {
        double t = double(f) / frames;
        // Slides from x=1060 at frame 0 to about -405 at frame 99, 1480 px over one loop, so the
        // text's centre starts and ends off the stage.
        double x = kW + 420 - t * (kW + 840);
        // Two bobs per loop. The sine is zero at t=0 and at t=1, so the loop joins without a jump.
        double bob = 6 * std::sin(t * 4 * M_PI);
        // Frame 0 places every object at its depth and later frames only move them, so the shadow
        // at depth 4 stays under the text at depth 5.
        if (f == 0) {
            r.Place(4, shadow, At(x + 6, 246 + bob));
            r.Place(5, text, At(x, 240 + bob));
        } else {
            // The band drifts 60 px over a loop, exactly one bar spacing, so the wrap back to
            // frame 0 looks continuous.
            r.Move(2, At(-t * 60, 140));
            r.Move(4, At(x + 6, 246 + bob));
            r.Move(5, At(x, 240 + bob));
        }
        r.ShowFrame();
    }
}

void Zoom(Writer& w, uint16_t font) {
    w.SetBackground(0x000000);
    uint16_t bg = FullRect(
        w, FillSpec::Radial(
               Stops({{0, {60, 20, 90, 255}}, {0.6, {15, 5, 30, 255}}, {1, {0, 0, 0, 255}}}),
               kW * kTw / 2, kH * kTw / 2, 420 * kTw));
    uint16_t text = Statement(w, font, 80, 1400, {255, 255, 255, 255});
    auto& r = w.Root();
    r.Place(1, bg);
    const int frames = 90;
    for (int f = 0; f < frames; ++f) {
        // The copies placed again each frame, smallest (farthest) first.
        int order[3] = {0, 1, 2};
        // The three copies are a third of a loop apart in age. At f=45 their ages are 0.5, 0.833
        // and 0.167.
        auto age = [&](int k) { return std::fmod(double(f) / frames + k / 3.0, 1.0); };
        // Youngest first, so the youngest and smallest copy takes the lowest depth and older,
        // larger copies draw on top.
        std::sort(order, order + 3, [&](int a, int b) { return age(a) < age(b); });
        for (int i = 0; i < 3; ++i) {
            int k = order[i];
            double t = age(k);
            // The scale grows exponentially, from 0.15 at age 0 to 4.5 (0.15*30) at age 1.
            double s = 0.15 * std::pow(30.0, t);
            double hr, hg, hb;
            Hue(t * 0.8 + k / 3.0, hr, hg, hb);
            // Fades in over the first 15% of its age and out after 70%; t=0.85 gives (1-0.85)/0.3
            // = 0.5.
            double a = t < 0.15 ? t / 0.15 : t > 0.7 ? std::max(0.0, (1 - t) / 0.3) : 1;
            ColorTransform cx = Tint(0.4 + 0.6 * hr, 0.4 + 0.6 * hg, 0.4 + 0.6 * hb, a);
            Matrix m = At(kW / 2.0, kH / 2.0, s, s, 0.15 * std::sin(t * M_PI * 2));
            int depth = 10 + i;
            // A copy's depth changes whenever the sort order changes, so each frame removes the
            // copy and places it again instead of moving it.
            if (f > 0)
                r.Remove(depth);
            r.Place(depth, text, m, &cx);
        }
        r.ShowFrame();
    }
}

void Flash(Writer& w, uint16_t font) {
    w.SetBackground(0x000000);
    uint16_t white = FullRect(w, FillSpec::Solid({255, 255, 255, 255}));
    ShapeBuilder rays;
    int rf = rays.AddFill(FillSpec::Solid({255, 255, 255, 255}));
    rays.SetStyle(0, rf, 0);
    for (int i = 0; i < 12; ++i) {
        // Twelve wedges 30° apart, each π/14 (about 12.9°) wide. They reach 900 px from the
        // centre, well past the stage corners, which are 400 px away.
        double a0 = i * M_PI / 6, a1 = a0 + M_PI / 14;
        rays.MoveTo(0, 0);
        rays.LineTo(900 * kTw * std::cos(a0), 900 * kTw * std::sin(a0));
        rays.LineTo(900 * kTw * std::cos(a1), 900 * kTw * std::sin(a1));
        rays.LineTo(0, 0);
    }
    uint16_t raysId = w.DefineShape(rays);
    uint16_t text = Statement(w, font, 96, 1400, {255, 255, 255, 255});
    auto& r = w.Root();
    const int frames = 60; // two seconds, four beats
    const RGBA colours[] = {
        {255, 40, 120, 255}, {40, 220, 255, 255}, {255, 230, 40, 255}, {120, 255, 60, 255}};
    for (int f = 0; f < frames; ++f) {
        // 15 frames to a beat. f=20 is beat 1, five frames in, so punch = exp(-5/3) ≈ 0.19.
        int beat = f / 15, inBeat = f % 15;
        double punch = std::exp(-inBeat / 3.0);
        RGBA c = colours[beat % 4];
        // Multiplying by zero blanks the white rectangle, and the beat colour is added in its
        // place, so it shows as a flat coloured layer at alpha 0.85*punch.
        ColorTransform flashCx = Tint(0, 0, 0, 0);
        flashCx.ar = c.r;
        flashCx.ag = c.g;
        flashCx.ab = c.b;
        flashCx.ma = float(0.85 * punch);
        ColorTransform rayCx = Tint(c.r / 255.0, c.g / 255.0, c.b / 255.0, 0.25 + 0.2 * punch);
        // For the first two frames of each beat, while the flash is brightest, the text is
        // multiplied to black.
        ColorTransform textCx =
            inBeat < 2 ? Tint(0, 0, 0, 1) : Tint(1, 1, 1, 1); // black on the flash
        // The text scale starts at 1.35 on each beat and decays towards 1 with punch.
        double s = 1 + 0.35 * punch;
        Matrix rm = At(kW / 2.0, kH / 2.0, 1, 1, f * 0.02);
        if (f == 0) {
            r.Place(1, raysId, rm, &rayCx);
            r.Place(2, white, Matrix(), &flashCx);
            r.Place(3, text, At(kW / 2.0, kH / 2.0, s, s), &textCx);
        } else {
            r.Move(1, rm, &rayCx);
            r.Move(2, Matrix(), &flashCx);
            r.Move(3, At(kW / 2.0, kH / 2.0, s, s), &textCx);
        }
        r.ShowFrame();
    }
}

void Typewriter(Writer& w, uint16_t mono) {
    w.SetBackground(0x001008);
    // Scan lines: a repeating 1x4 bitmap with alpha.
    std::vector<uint32_t> scan = {0x00000000, 0x00000000, 0x60000000, 0x60000000};
    // A 1x4 bitmap, repeated down the stage as a fill by the full rectangle at depth 5.
    uint16_t scanBmp = w.DefineBitmapLossless(1, 4, scan, true);
    uint16_t glow =
        FullRect(w, FillSpec::Radial(Stops({{0, {0, 70, 40, 255}}, {1, {0, 12, 6, 255}}}),
                                     kW * kTw / 2, kH * kTw / 2, 480 * kTw));
    uint16_t lines = FullRect(w, FillSpec::BitmapFill(scanBmp, 0, 0, kTw, true, false));
    const double left = 40, size = 60;
    uint16_t text = Statement(w, mono, size, kW - 2 * left, {90, 255, 140, 255}, "statement", 0, 0);
    ShapeBuilder maskShape;
    int mf = maskShape.AddFill(FillSpec::Solid({255, 255, 255, 255}));
    maskShape.SetStyle(0, mf, 0);
    // One pixel wide, so the horizontal scale in mm makes it exactly px pixels wide.
    maskShape.Rect(0, -60 * kTw, kTw, 120 * kTw); // one pixel wide, stretched
    uint16_t mask = w.DefineShape(maskShape);
    ShapeBuilder cursorShape;
    int cf = cursorShape.AddFill(FillSpec::Solid({90, 255, 140, 255}));
    cursorShape.SetStyle(0, cf, 0);
    cursorShape.Rect(0, -34 * kTw, 28 * kTw, 62 * kTw);
    uint16_t cursor = w.DefineShape(cursorShape);
    auto& r = w.Root();
    r.Place(1, glow);
    const int frames = 100, typing = 65;
    const double span = kW - 2 * left;
    for (int f = 0; f < frames; ++f) {
        double reveal = std::min(1.0, double(f) / typing);
        // Characters appear in steps, as keys are struck.
        double px = std::floor(reveal * span / 34) * 34;
        // The 0.01 floor keeps the scale from being zero on frame 0, when px is 0.
        Matrix mm = At(left, kH / 2.0, std::max(px, 0.01), 1);
        // The cursor stays steady while typing, then blinks in 8-frame halves: frames 65–71 are
        // on, 72–79 off, 80–87 on.
        bool on = f < typing || (f / 8) % 2 == 0;
        ColorTransform cc = Tint(1, 1, 1, on ? 0.9 : 0);
        Matrix cm = At(left + px + 4, kH / 2.0 + 2);
        if (f == 0) {
            // The mask sits at depth 2 and takes 3, the text's depth, as its last argument.
            // Afterwards only the mask and the cursor move; the text and the scan lines stay where
            // they were placed.
            r.Place(2, mask, mm, nullptr, "", 3);
            r.Place(3, text, At(left, kH / 2.0));
            r.Place(4, cursor, cm, &cc);
            r.Place(5, lines);
        } else {
            r.Move(2, mm);
            r.Move(4, cm, &cc);
        }
        r.ShowFrame();
    }
}

void Wave(Writer& w, uint16_t font) {
    w.SetBackground(0x05050F);
    uint16_t bg = FullRect(w, FillSpec::Linear(Stops({{0, {5, 5, 25, 255}}, {1, {30, 5, 40, 255}}}),
                                               0, 0, 0, kH * kTw));
    uint16_t text = Statement(w, font, 58, 1400, {255, 255, 255, 255});
    auto& r = w.Root();
    r.Place(1, bg);
    const int frames = 90, copies = 7;
    for (int f = 0; f < frames; ++f) {
        double t = double(f) / frames;
        for (int k = 0; k < copies; ++k) {
            // Each copy lags the one before by 0.55 rad, so the seven rows sway as a travelling
            // wave. One loop is one full period, so the sway returns to its frame-0 phase at the
            // loop's end.
            double phase = t * 2 * M_PI - k * 0.55;
            double x = kW / 2.0 + 110 * std::sin(phase);
            // Rows are 59 px apart, with centres from y=62 to y=416.
            double y = 62 + k * 59 + 8 * std::cos(phase * 2);
            double hr, hg, hb;
            Hue(k / double(copies) + t, hr, hg, hb);
            // Since sin(phase+π/2) is cos(phase), alpha is 0.75 ± 0.225, which ranges from 0.525
            // to 0.975.
            double a = 0.55 + 0.45 * std::sin(phase + M_PI / 2) * 0.5 + 0.2;
            ColorTransform cx = Tint(hr, hg, hb, std::min(1.0, a));
            Matrix m = At(x, y, 1, 1, 0.08 * std::cos(phase));
            if (f == 0)
                r.Place(10 + k, text, m, &cx);
            else
                r.Move(10 + k, m, &cx);
        }
        r.ShowFrame();
    }
}

void Outline(Writer& w, uint16_t font) {
    w.SetBackground(0x200000);
    ShapeBuilder bgs;
    FillSpec focal = FillSpec::Radial(
        Stops({{0, {255, 170, 40, 255}}, {0.45, {200, 40, 20, 255}}, {1, {30, 0, 10, 255}}}),
        kW * kTw / 2, kH * kTw / 2, 520 * kTw, 0.5);
    int bfill = bgs.AddFill(focal);
    bgs.SetStyle(0, bfill, 0);
    bgs.Rect(0, 0, kW * kTw, kH * kTw);
    uint16_t bg = w.DefineShape(bgs, 4);
    // The outline: copies around the face, inside a sprite that pulses.
    uint16_t edge = Statement(w, font, 90, 1400, {20, 0, 40, 255}, "_root.statement");
    uint16_t face = Statement(w, font, 90, 1400, {255, 255, 255, 255}, "_root.statement");
    TimelineBuilder sprite;
    const double d = 5;
    int depth = 1;
    // Eight dark copies, offset 5 px at 45° steps, form the outline. The white face is placed
    // last, at depth 9, on top of them.
    for (int i = 0; i < 8; ++i) {
        double a = i * M_PI / 4;
        sprite.Place(depth++, edge, At(d * std::cos(a), d * std::sin(a)));
    }
    ColorTransform faceCx = Tint(1, 1, 1, 1);
    sprite.Place(depth++, face, At(0, 0), &faceCx, "face");
    sprite.ShowFrame();
    uint16_t spriteId = w.DefineSprite(sprite);
    // A ring that turns behind the text.
    ShapeBuilder ring;
    // Two stroked ellipses with no fill, a thick faint one inside a thin one.
    int rl = ring.AddLine({6 * kTw, {255, 230, 180, 120}});
    ring.SetStyle(0, 0, rl);
    ring.Ellipse(0, 0, 200 * kTw, 200 * kTw);
    int rl2 = ring.AddLine({2 * kTw, {255, 255, 255, 90}});
    ring.SetStyle(0, 0, rl2);
    ring.Ellipse(0, 0, 226 * kTw, 226 * kTw);
    uint16_t ringId = w.DefineShape(ring);
    auto& r = w.Root();
    r.Place(1, bg);
    const int frames = 90;
    for (int f = 0; f < frames; ++f) {
        double t = double(f) / frames;
        // The sprite pulses twice per loop by up to 18% and tilts once per loop by up to 0.12 rad.
        double s = 1 + 0.18 * std::sin(t * 2 * M_PI * 2);
        double rot = 0.12 * std::sin(t * 2 * M_PI);
        double rs = 1 + 0.25 * std::sin(t * 2 * M_PI);
        if (f == 0) {
            // The ring breathes once per loop, between 0.75 and 1.25, and is squashed vertically
            // to 0.55 of its width.
            r.Place(2, ringId, At(kW / 2.0, kH / 2.0, rs, rs * 0.55));
            r.Place(3, spriteId, At(kW / 2.0, kH / 2.0, s, s, rot));
        } else {
            r.Move(2, At(kW / 2.0, kH / 2.0, rs, rs * 0.55));
            r.Move(3, At(kW / 2.0, kH / 2.0, s, s, rot));
        }
        r.ShowFrame();
    }
}

void Spin(Writer& w, uint16_t font) {
    w.SetBackground(0x000000);
    // A soft plasma picture as a JPEG, tiled and drifting.
    const int bw = 128, bh = 128;
    std::vector<uint32_t> px(size_t(bw) * bh);
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) {
            // All three sines have a period of 128 px, so the picture repeats without seams across
            // tile edges.
            double v = std::sin(x * 2 * M_PI / bw) + std::sin(y * 2 * M_PI / bh) +
                       std::sin((x + y) * 2 * M_PI / bw);
            double r = 0.5 + 0.5 * std::sin(v * 1.2), g = 0.5 + 0.5 * std::sin(v * 1.2 + 2.1),
                   b = 0.5 + 0.5 * std::sin(v * 1.2 + 4.2);
            // Packs opaque ARGB with red in 40–120, green in 20–80 and blue in 60–180, keeping the
            // plasma dim behind the text.
            px[size_t(y) * bw + x] = 0xFF000000u | uint32_t(40 + 80 * r) << 16 |
                                     uint32_t(20 + 60 * g) << 8 | uint32_t(60 + 120 * b);
        }
    uint16_t plasma = w.DefineBitmapJpeg(bw, bh, px, false, 85);
    ShapeBuilder tile;
    int tf = tile.AddFill(FillSpec::BitmapFill(plasma, 0, 0, 2 * kTw, true));
    tile.SetStyle(0, tf, 0);
    // The tile extends 256 px past the stage on each side, matching the 256 px drift up and to the
    // left per loop, so the stage stays covered.
    tile.Rect(0, 0, (kW + 256) * kTw, (kH + 256) * kTw);
    uint16_t tileId = w.DefineShape(tile);
    ShapeBuilder plate;
    int pf = plate.AddFill(FillSpec::Solid({0, 0, 0, 150}));
    plate.SetStyle(0, pf, 0);
    plate.Rect(-kW * kTw, -70 * kTw, 2 * kW * kTw, 140 * kTw);
    uint16_t plateId = w.DefineShape(plate);
    uint16_t text = Statement(w, font, 92, 1400, {255, 255, 255, 255});
    auto& r = w.Root();
    const int frames = 96;
    for (int f = 0; f < frames; ++f) {
        double t = double(f) / frames;
        // sx is the absolute value of the cosine, floored at 0.02 to avoid a zero scale. While the
        // cosine is negative, the back side shows and the text is multiplied towards orange.
        double c = std::cos(t * 2 * M_PI * 2); // two turns a loop
        double sx = std::max(0.02, std::fabs(c));
        bool front = c >= 0;
        ColorTransform cx = front ? Tint(1, 1, 1, 1) : Tint(1, 0.75, 0.2, 1);
        Matrix tm = At(-256 * t, -256 * t);
        Matrix m = At(kW / 2.0, kH / 2.0, sx, 1);
        if (f == 0) {
            r.Place(1, tileId, tm);
            r.Place(2, plateId, At(kW / 2.0, kH / 2.0));
            r.Place(3, text, m, &cx);
        } else {
            r.Move(1, tm);
            r.Move(3, m, &cx);
        }
        r.ShowFrame();
    }
}

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 is for bad usage, 1 for a failed write.
    if (argc != 2) {
        fprintf(stderr, "usage: make_texts OUTPUT_DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    struct Item {
        const char* name;
        std::function<void(Writer&, uint16_t)> make;
        bool mono;
    };
    const Item items[] = {{"scroll", Scroll, false}, {"zoom", Zoom, false},
                          {"flash", Flash, false},   {"typewriter", Typewriter, true},
                          {"wave", Wave, false},     {"outline", Outline, false},
                          {"spin", Spin, false}};
    for (const Item& it : items) {
        // The monospaced typewriter runs at 25 fps and the others at 30, so the 90-frame loops
        // last three seconds.
        Writer w(kW, kH, it.mono ? 25.f : 30.f, 8);
        uint16_t font =
            w.DefineSystemFont(it.mono ? "DejaVu Sans Mono" : "DejaVu Sans", true, Charset(), 3);
        it.make(w, font);
        std::string err;
        // Stops at the first failed write. Files already written stay, and the remaining items are
        // never made.
        if (!w.WriteFile(dir + "/" + it.name + ".swf", true, &err)) {
            fprintf(stderr, "make_texts: %s\n", err.c_str());
            return 1;
        }
    }
    // Cairo's font caches hold fontconfig patterns: released, so that a
    // leak-checked build stays quiet.
    cairo_debug_reset_static_data();
    return 0;
}
