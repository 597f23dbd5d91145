// Our SWF player on small files made by our writer: each drawing feature
// rendered and sampled, timelines and actions stepped, and damaged files.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>

#include "foundation/Platform.h"
#include "sources/linux/swf/SwfPlayer.h"
#include "sources/linux/swf/SwfWriter.h"

using namespace swf;

namespace {

const double T = 20; // twips a pixel

RGBA Rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return RGBA{r, g, b, a};
}

Matrix Move(double x, double y, double s = 1) {
    Matrix m;
    m.a = m.d = s;
    m.tx = x * T;
    m.ty = y * T;
    return m;
}

uint16_t Rect(Writer& w, const FillSpec& f, double x, double y, double wd, double h, int v = 3) {
    ShapeBuilder s;
    int fill = s.AddFill(f);
    s.SetStyle(0, fill, 0);
    s.Rect(x * T, y * T, wd * T, h * T);
    return w.DefineShape(s, v);
}

struct Frame {
    int width, height;
    std::vector<uint32_t> px;
    uint32_t At(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
    int Count(std::function<bool(uint32_t)> f) const {
        int n = 0;
        for (uint32_t p : px)
            n += f(p);
        return n;
    }
};

Frame Draw(Player& p, int w = 100, int h = 100) {
    Frame f{w, h, std::vector<uint32_t>(size_t(w) * size_t(h))};
    p.Render(reinterpret_cast<uint8_t*>(f.px.data()), w, h, w * 4);
    return f;
}

bool Near(uint32_t got, uint32_t want, int tol) {
    for (int s = 0; s < 32; s += 8) {
        int a = int((got >> s) & 0xFF), b = int((want >> s) & 0xFF);
        if (std::abs(a - b) > tol)
            return false;
    }
    return true;
}

std::string Hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}

bool Dark(uint32_t p) {
    return ((p >> 16) & 0xFF) < 80 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80;
}

std::shared_ptr<const Movie> Load(const Writer& w, bool compress = false) {
    std::vector<uint8_t> data = w.Finish(compress);
    std::string error;
    auto m = LoadMovie(data.data(), data.size(), &error);
    EXPECT_NE(m, nullptr) << error;
    return m;
}

struct Sample {
    int x, y;
    uint32_t want;
    int tol = 6;
};

struct DrawCase {
    const char* name;
    std::function<void(Writer&)> make;
    std::vector<Sample> samples;
    int advances = 0;
};

// Each case builds a one-stage movie, loads it twice (plain, then compressed through the writer's
// Finish flag), steps it `advances` times and checks sampled pixels within each sample's own
// tolerance. Loading both forms of every case means a wrong result in only one of them points at
// the decompression path rather than at the drawing.
TEST(SwfDrawing, EachFillKindLineAndTransformLandsAtItsPixels) {
    const DrawCase cases[] = {
        {"solid rgb (DefineShape)",
         [](Writer& w) {
             // Shape version 1 with a red square over 20..80; (5, 5) and (85, 50) fall outside it,
             // so they must show the white stage background.
             w.Root().Place(1, Rect(w, FillSpec::Solid(Rgb(255, 0, 0)), 20, 20, 60, 60, 1));
         },
         {{50, 50, 0xFFFF0000}, {5, 5, 0xFFFFFFFF}, {85, 50, 0xFFFFFFFF}}},
        {"solid with alpha over white (DefineShape3)",
         [](Writer& w) {
             // Blue at alpha 128 over white: red and green come out as 255 × (255 − 128) / 255 ≈
             // 127 = 0x7F, while blue stays 255, giving 0xFF7F7FFF.
             w.Root().Place(1, Rect(w, FillSpec::Solid(Rgb(0, 0, 255, 128)), 0, 0, 100, 100));
         },
         {{50, 50, 0xFF7F7FFF}}},
        {"linear gradient black to white",
         [](Writer& w) {
             // The gradient runs from x = 0 to 100 × T, so a pixel's grey level is about its x
             // share of 255: x = 10 gives ≈ 26 = 0x1A, x = 50 gives 0x80, x = 90 gives ≈ 230 =
             // 0xE6, each within 10.
             w.Root().Place(1, Rect(w,
                                    FillSpec::Linear({{0, Rgb(0, 0, 0)}, {1, Rgb(255, 255, 255)}},
                                                     0, 0, 100 * T, 0),
                                    0, 0, 100, 100, 2));
         },
         {{10, 50, 0xFF1A1A1A, 10}, {50, 50, 0xFF808080, 10}, {90, 50, 0xFFE6E6E6, 10}}},
        {"vertical linear gradient",
         [](Writer& w) {
             // Same gradient turned to run down the y axis: at y = 2 the mix is about 98% red, 2%
             // blue (0xFA, 0x05), and at y = 97 it is the reverse.
             w.Root().Place(1, Rect(w,
                                    FillSpec::Linear({{0, Rgb(255, 0, 0)}, {1, Rgb(0, 0, 255)}}, 0,
                                                     0, 0, 100 * T),
                                    0, 0, 100, 100));
         },
         {{50, 2, 0xFFFA0005, 10}, {50, 97, 0xFF0500FA, 10}}},
        {"radial gradient, padded past its edge",
         [](Writer& w) {
             // Centre (50, 50), radius 40: the centre is the first stop; (2, 2) is about 68 pixels
             // away, past the radius, so padding repeats the last stop (blue); (50, 70) is 20
             // away, half the radius, so about half red and half blue (0x80 each).
             w.Root().Place(1, Rect(w,
                                    FillSpec::Radial({{0, Rgb(255, 0, 0)}, {1, Rgb(0, 0, 255)}},
                                                     50 * T, 50 * T, 40 * T),
                                    0, 0, 100, 100));
         },
         {{50, 50, 0xFFFF0000, 12}, {2, 2, 0xFF0000FF}, {50, 70, 0xFF800080, 16}}},
        {"focal gradient (DefineShape4)",
         [](Writer& w) {
             // The red sample sits at 50 + 0.8 × 40 = 82; the wide tolerances on the first two
             // samples leave room for how the focal ratio is interpolated, while the corner is
             // still padded with the last stop.
             w.Root().Place(1, Rect(w,
                                    FillSpec::Radial({{0, Rgb(255, 0, 0)}, {1, Rgb(0, 0, 255)}},
                                                     50 * T, 50 * T, 40 * T, 0.8),
                                    0, 0, 100, 100, 4));
         },
         // The focus sits at 0.8 of the radius to the right: red there.
         {{82, 50, 0xFFFF0000, 40}, {20, 50, 0xFF4000C0, 70}, {2, 2, 0xFF0000FF}}},
        {"clipped bitmap fill, not smoothed",
         [](Writer& w) {
             // A 2 x 2 image of red, green, blue and white; the samples expect each texel to cover
             // 20 pixels from (10, 10), so the image exactly fills the 40-pixel rectangle at
             // 10..50 and (70, 70) lies outside the shape.
             uint16_t b = w.DefineBitmapLossless(
                 2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}, false);
             w.Root().Place(1,
                            Rect(w, FillSpec::BitmapFill(b, 10 * T, 10 * T, 20 * T, false, false),
                                 10, 10, 40, 40));
         },
         {{20, 20, 0xFFFF0000},
          {40, 20, 0xFF00FF00},
          {20, 40, 0xFF0000FF},
          {40, 40, 0xFFFFFFFF},
          {70, 70, 0xFFFFFFFF}}},
        {"repeating bitmap fill",
         [](Writer& w) {
             // A 2 x 1 image repeated every 10 pixels: x = 5 and 45 land on even texels (black), x
             // = 15 and 95 on odd ones (white); y does not matter because the image repeats down
             // the page too.
             uint16_t b = w.DefineBitmapLossless(2, 1, {0xFF000000, 0xFFFFFFFF}, false);
             w.Root().Place(
                 1, Rect(w, FillSpec::BitmapFill(b, 0, 0, 10 * T, true, false), 0, 0, 100, 100));
         },
         {{5, 5, 0xFF000000}, {15, 5, 0xFFFFFFFF}, {45, 50, 0xFF000000}, {95, 90, 0xFFFFFFFF}}},
        {"colour-mapped bitmap with alpha (DefineBitsLossless2)",
         [](Writer& w) {
             // Texels 50 pixels wide: the top row is half-alpha red, which over white gives (255,
             // 127, 127); bottom-left is opaque green; bottom-right is fully transparent, so the
             // white background shows.
             uint16_t b = w.DefineBitmapLossless(
                 2, 2, {0x80FF0000, 0x80FF0000, 0xFF00FF00, 0x00000000}, true, true);
             w.Root().Place(
                 1, Rect(w, FillSpec::BitmapFill(b, 0, 0, 50 * T, false, false), 0, 0, 100, 100));
         },
         {{25, 25, 0xFFFF7F7F, 8}, {25, 75, 0xFF00FF00}, {75, 75, 0xFFFFFFFF}}},
        {"JPEG with an alpha plane (DefineBitsJPEG3)",
         [](Writer& w) {
             // Half-alpha green over white comes out as (127, 255, 127); the tolerance of 14
             // allows for JPEG loss. A scale of 100 × T / 16 spreads the 16 texels over the
             // 100-pixel stage.
             std::vector<uint32_t> px(16 * 16, 0x8000FF00);
             uint16_t b = w.DefineBitmapJpeg(16, 16, px, true);
             w.Root().Place(
                 1, Rect(w, FillSpec::BitmapFill(b, 0, 0, 100 * T / 16, false), 0, 0, 100, 100));
         },
         {{50, 50, 0xFF7FFF7F, 14}}},
        {"JPEG beside a JPEGTables tag (DefineBits)",
         [](Writer& w) {
             std::vector<uint32_t> px(16 * 16, 0xFFC04020);
             // The same uniform picture, stored as the case name describes; the tolerance only has
             // to absorb JPEG rounding of one flat colour.
             uint16_t b = w.DefineBitmapJpeg(16, 16, px, false, 90, true);
             w.Root().Place(
                 1, Rect(w, FillSpec::BitmapFill(b, 0, 0, 100 * T / 16, false), 0, 0, 100, 100));
         },
         {{50, 50, 0xFFC04020, 12}}},
        {"plain JPEG (DefineBitsJPEG2)",
         [](Writer& w) {
             std::vector<uint32_t> px(16 * 16, 0xFF2040C0);
             uint16_t b = w.DefineBitmapJpeg(16, 16, px, false);
             w.Root().Place(
                 1, Rect(w, FillSpec::BitmapFill(b, 0, 0, 100 * T / 16, false), 0, 0, 100, 100));
         },
         {{50, 50, 0xFF2040C0, 12}}},
        {"line style",
         [](Writer& w) {
             ShapeBuilder s;
             // A 10-pixel black line along y = 50 from x = 10 to 90: (50, 53) is within its
             // 5-pixel half width, (50, 40) is above it and (95, 50) is past its end.
             int l = s.AddLine({10 * T, Rgb(0, 0, 0)});
             s.SetStyle(0, 0, l);
             s.MoveTo(10 * T, 50 * T);
             s.LineTo(90 * T, 50 * T);
             w.Root().Place(1, w.DefineShape(s));
         },
         {{50, 50, 0xFF000000}, {50, 53, 0xFF000000}, {50, 40, 0xFFFFFFFF}, {95, 50, 0xFFFFFFFF}}},
        {"hole through fill sides",
         [](Writer& w) {
             // The outer square carries the fill on the same side as in Rect; the inner square
             // carries it on the opposite side, so the area inside 30..70 counts as outside the
             // fill and stays white.
             ShapeBuilder s;
             int f = s.AddFill(FillSpec::Solid(Rgb(0, 128, 0)));
             s.SetStyle(0, f, 0);
             s.Rect(10 * T, 10 * T, 80 * T, 80 * T);
             s.SetStyle(f, 0, 0); // inner outline: the fill is on its other side
             s.Rect(30 * T, 30 * T, 40 * T, 40 * T);
             w.Root().Place(1, w.DefineShape(s));
         },
         {{20, 20, 0xFF008000}, {50, 50, 0xFFFFFFFF}, {5, 5, 0xFFFFFFFF}}},
        {"colour transforms: multiply, add, alpha",
         [](Writer& w) {
             // One white bar and two black bars, each 30 wide, placed at x = 0, 35 and 70 with a
             // different colour transform each.
             uint16_t white = Rect(w, FillSpec::Solid(Rgb(255, 255, 255)), 0, 0, 30, 100);
             uint16_t black = Rect(w, FillSpec::Solid(Rgb(0, 0, 0)), 0, 0, 30, 100);
             ColorTransform red, blue, half;
             // Multiplying green and blue by zero turns white into pure red; adding 255 to blue
             // turns black into pure blue; halving alpha lets black over white show grey 0x7F.
             red.mg = red.mb = 0;
             blue.ab = 255;
             half.ma = 0.5f;
             w.Root().Place(1, white, Move(0, 0), &red);
             w.Root().Place(2, black, Move(35, 0), &blue);
             w.Root().Place(3, black, Move(70, 0), &half);
         },
         {{15, 50, 0xFFFF0000}, {50, 50, 0xFF0000FF}, {85, 50, 0xFF7F7F7F, 4}}},
        {"PlaceObject and PlaceObject3 with a colour transform",
         [](Writer& w) {
             // Checks the older and newer place tags: Place1 with green-only multipliers turns
             // white into 0x00FF00, and Place3 draws its own 0x00C800 green untouched at x =
             // 50..90.
             uint16_t white = Rect(w, FillSpec::Solid(Rgb(255, 255, 255)), 0, 0, 40, 100);
             uint16_t green = Rect(w, FillSpec::Solid(Rgb(0, 200, 0)), 0, 0, 40, 100);
             ColorTransform c;
             c.mr = c.mb = 0;
             w.Root().Place1(1, white, Move(0, 0), &c);
             w.Root().Place3(2, green, Move(50, 0));
         },
         {{20, 50, 0xFF00FF00}, {70, 50, 0xFF00C800}}},
        {"mask layer clips the layers above it",
         [](Writer& w) {
             uint16_t mask = Rect(w, FillSpec::Solid(Rgb(0, 0, 0)), 0, 0, 50, 100);
             uint16_t red = Rect(w, FillSpec::Solid(Rgb(255, 0, 0)), 0, 0, 100, 100);
             // The last argument makes depth 1 a mask reaching up to depth 2, so the red square at
             // depth 2 is only drawn where the mask's left half is; the mask's own black is never
             // seen.
             w.Root().Place(1, mask, Matrix(), nullptr, "", 2);
             w.Root().Place(2, red);
         },
         {{25, 50, 0xFFFF0000}, {75, 50, 0xFFFFFFFF}}},
        {"sprite timeline steps with the root (3 frames, after 2 steps)",
         [](Writer& w) {
             // A white box tinted red, then green, then blue over three sprite frames; the root
             // has only one frame, yet two advances must still move the sprite on to its third
             // frame (blue).
             uint16_t box = Rect(w, FillSpec::Solid(Rgb(255, 255, 255)), 0, 0, 100, 100);
             TimelineBuilder t;
             ColorTransform r, g, b;
             r.mg = r.mb = 0;
             g.mr = g.mb = 0;
             b.mr = b.mg = 0;
             t.Place(1, box, Matrix(), &r);
             t.ShowFrame();
             t.Move(1, Matrix(), &g);
             t.ShowFrame();
             t.Move(1, Matrix(), &b);
             t.ShowFrame();
             w.Root().Place(1, w.DefineSprite(t));
             w.Root().ShowFrame();
         },
         {{50, 50, 0xFF0000FF}},
         2},
        {"sprite wraps to its first frame",
         [](Writer& w) {
             // Frame 0 shows the box and frame 1 removes it; after two advances the sprite is back
             // at frame 0, so the box is drawn again.
             uint16_t box = Rect(w, FillSpec::Solid(Rgb(0, 0, 0)), 0, 0, 100, 100);
             TimelineBuilder t;
             t.Place(1, box);
             t.ShowFrame();
             t.Remove(1);
             t.ShowFrame();
             w.Root().Place(1, w.DefineSprite(t));
             w.Root().ShowFrame();
         },
         {{50, 50, 0xFF000000}},
         2},
        {"root removes an object on its second frame",
         [](Writer& w) {
             // After one advance the root is on frame 1, where the box was removed, so only the
             // white background is left.
             uint16_t box = Rect(w, FillSpec::Solid(Rgb(0, 0, 0)), 0, 0, 100, 100);
             w.Root().Place(1, box);
             w.Root().ShowFrame();
             w.Root().Remove1(1, box);
             w.Root().ShowFrame();
         },
         {{50, 50, 0xFFFFFFFF}},
         1},
    };
    for (const DrawCase& c : cases) {
        for (bool compress : {false, true}) {
            Writer w(100, 100, 10);
            c.make(w);
            // Cases that only place objects have no frame yet; one ShowFrame gives the movie a
            // first frame to draw.
            if (w.Root().Frames() == 0)
                w.Root().ShowFrame();
            auto movie = Load(w, compress);
            ASSERT_NE(movie, nullptr) << c.name;
            Player p(movie);
            // The player starts on frame 0; each Advance moves one frame, so `advances` is the
            // number of frames past the first.
            for (int i = 0; i < c.advances; ++i)
                p.Advance();
            Frame f = Draw(p);
            for (const Sample& s : c.samples)
                EXPECT_TRUE(Near(f.At(s.x, s.y), s.want, s.tol))
                    << c.name << " at " << s.x << "," << s.y << ": got " << Hex(f.At(s.x, s.y))
                    << " want " << Hex(s.want);
        }
    }
}

// The 100 x 50 stage is drawn into a 40 x 40 target: (35, 35) only lands in the red right half if
// the stage is stretched over the whole target, each axis on its own.
TEST(SwfDrawing, StageScalesToAnySizeAndAnyStrideInTheBitmapByteOrder) {
    Writer w(100, 50, 10);
    w.SetBackground(0x102030);
    w.Root().Place(1, Rect(w, FillSpec::Solid(Rgb(255, 0, 0)), 50, 0, 50, 50));
    w.Root().ShowFrame();
    auto movie = Load(w);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(StageWidth(*movie), 100);
    EXPECT_EQ(StageHeight(*movie), 50);
    EXPECT_EQ(BackgroundColor(*movie), 0x102030u);
    Player p(movie);
    // 0xAARRGGBB words in host order, the layout of type-4 bitmaps.
    for (int offset : {0, 1}) {
        const int width = 40, height = 40, stride = width * 4 + 12;
        // Each row has 12 spare bytes after its 160 pixel bytes, and 8 extra bytes at the end make
        // room for the one-byte offset; everything starts as 0xEE so any write into the padding
        // shows.
        std::vector<uint8_t> buf(size_t(stride) * height + 8, 0xEE);
        uint8_t* px = buf.data() + offset;
        p.Render(px, width, height, stride);
        auto at = [&](int x, int y) {
            uint32_t v;
            // memcpy instead of a word load, because with offset 1 the pixel addresses are not
            // 4-byte aligned.
            memcpy(&v, px + size_t(y) * stride + size_t(x) * 4, 4);
            return v;
        };
        EXPECT_EQ(at(5, 5), 0xFF102030u) << offset;
        EXPECT_EQ(at(35, 35), 0xFFFF0000u) << offset;
        // The padding at the end of each row is left alone.
        EXPECT_EQ(px[size_t(width) * 4 + 3], 0xEE) << offset;
    }
}

// ---- text ----

TEST(SwfText, StaticTextShowsItsGlyphsInEachFontVersion) {
    // The block character is drawn at 40 pixels high from a baseline at y = 45, so (20, 35) is
    // inside the block and (80, 80) is well clear of it; the text record version follows the font
    // version, with version 1 fonts paired with version 1 text.
    for (int fontVersion : {1, 2, 3}) {
        Writer w(100, 100, 10);
        uint16_t font = w.DefineSystemFont("DejaVu Sans", true, U"\u2588Lumivo", fontVersion);
        // A full block: solid from baseline up to nearly the em height.
        uint16_t text = w.DefineText(font, "\u2588", 40 * T, Rgb(0, 0, 0), 10 * T, 45 * T,
                                     fontVersion == 1 ? 1 : 2);
        w.Root().Place(1, text);
        w.Root().ShowFrame();
        auto movie = Load(w);
        ASSERT_NE(movie, nullptr);
        Player p(movie);
        Frame f = Draw(p);
        EXPECT_TRUE(Dark(f.At(20, 35))) << fontVersion << " got " << Hex(f.At(20, 35));
        EXPECT_FALSE(Dark(f.At(80, 80))) << fontVersion;
    }
}

TEST(SwfText, TheStatementVariableShowsInItsFieldWithOutlinesOrADeviceFont) {
    for (bool outlines : {true, false}) {
        Writer w(200, 100, 10);
        // A font id of 0 makes the field use a device font; the other pass embeds outlines for the
        // block and the two letters.
        uint16_t font = outlines ? w.DefineSystemFont("DejaVu Sans", false, U"\u2588ab", 2) : 0;
        EditTextSpec e;
        e.fontId = font;
        e.fontHeight = 40 * T;
        e.x = 0;
        e.y = 0;
        e.width = 200 * T;
        e.height = 100 * T;
        e.color = Rgb(0, 0, 0);
        // The centred alignment that the check at (100, 30) depends on; the field covers the whole
        // 200 x 100 stage.
        e.align = 2;
        e.variable = "statement";
        e.initialText = "ab";
        w.Root().Place(1, w.DefineEditText(e));
        w.Root().ShowFrame();
        auto movie = Load(w);
        ASSERT_NE(movie, nullptr);
        Player p(movie);
        // The field gives its variable its initial text, readable by every name form.
        EXPECT_EQ(p.GetVariable("statement"), "ab") << outlines;
        EXPECT_EQ(p.GetVariable("_root.statement"), "ab");
        EXPECT_EQ(p.GetVariable("/:statement"), "ab");
        // The dark pixel count for "ab" is the yardstick: an empty value must draw none, and three
        // solid blocks must cover more than twice as many.
        int initial = Draw(p, 200, 100).Count(Dark);
        EXPECT_GT(initial, 30) << outlines;

        ASSERT_TRUE(p.SetVariable("statement", ""));
        EXPECT_EQ(Draw(p, 200, 100).Count(Dark), 0) << outlines;

        ASSERT_TRUE(p.SetVariable("_root.statement", "\u2588\u2588\u2588"));
        EXPECT_EQ(p.GetVariable("statement"), "\u2588\u2588\u2588");
        Frame f = Draw(p, 200, 100);
        EXPECT_GT(f.Count(Dark), initial * 2) << outlines;
        // Centred: the blocks straddle the middle of the field.
        EXPECT_TRUE(Dark(f.At(100, 30))) << outlines << " got " << Hex(f.At(100, 30));
        // The text lives on across frames and is reset by a rewind.
        p.Advance();
        EXPECT_EQ(p.GetVariable("statement"), "\u2588\u2588\u2588");
        p.Rewind();
        EXPECT_EQ(p.GetVariable("statement"), "ab");
    }
}

TEST(SwfText, ShippedTextAnimationsShowTheStatement) {
    const char* names[] = {"scroll", "zoom", "flash", "typewriter", "wave", "outline", "spin"};
    for (const char* n : names) {
        // The shipped movies are read from the build's test binary directory, one file per
        // animation name.
        std::string path = std::string(LUMIVO_TEST_BIN_DIR) + "/texts/" + n + ".swf";
        std::string error;
        auto movie = LoadMovieFile(path, &error);
        ASSERT_NE(movie, nullptr) << path << ": " << error;
        EXPECT_GE(FrameCount(*movie), 50) << n;
        EXPECT_GE(FrameRate(*movie), 25) << n;
        Player p(movie);
        EXPECT_EQ(p.GetVariable("statement"), "Lumivo") << n;
        // Half-way through the loop, the picture changes with the text.
        for (int i = 0; i < FrameCount(*movie) / 2; ++i)
            p.Advance();
        Frame a = Draw(p, 160, 120);
        p.SetVariable("statement", "WWWWWW");
        Frame b = Draw(p, 160, 120);
        int changed = 0;
        for (size_t i = 0; i < a.px.size(); ++i)
            changed += !Near(a.px[i], b.px[i], 30);
        EXPECT_GT(changed, 100) << n;
    }
}

// ---- actions ----

struct ActionCase {
    // One timeline script scenario: after `advances` steps, `frame` is the expected 0-based
    // current frame and `stopped` the expected play state; an empty `variable` skips the variable
    // check.
    const char* name;
    std::function<void(Writer&)> make;
    int advances;
    int frame;
    bool stopped;
    const char* variable;
    const char* value;
};

TEST(SwfActions, FrameActionsDriveTheTimelineAndTheVariables) {
    // Adds n plain frames to the root after whatever the case has already put on the current
    // frame.
    auto frames = [](Writer& w, int n) {
        for (int i = 0; i < n; ++i)
            w.Root().ShowFrame();
    };
    const ActionCase cases[] = {
        {"stop on the second frame holds it",
         [&](Writer& w) {
             // Frame 0 is empty, frame 1 carries the stop and frame 2 follows; five advances still
             // leave the player on frame 1.
             w.Root().ShowFrame();
             w.Root().Action(Actions().Stop());
             frames(w, 2);
         },
         5, 1, true, "", ""},
        {"goto a label jumps there and stops",
         [&](Writer& w) {
             // The goto names "End" while the label is "end", and the expected frame 3 is that
             // label, so labels are found without regard to case; with no advances, frame 0's
             // actions must already have run when the player was built.
             w.Root().Action(Actions().GotoLabel("End"));
             frames(w, 3);
             w.Root().Label("end");
             w.Root().ShowFrame();
         },
         0, 3, true, "", ""},
        {"goto frame 2 by number (0-based) stops",
         [&](Writer& w) {
             w.Root().Action(Actions().GotoFrame(2));
             frames(w, 4);
         },
         0, 2, true, "", ""},
        {"GotoFrame2 with a label and play keeps playing",
         [&](Writer& w) {
             // The label "loop" lands on frame 2 (after frames 0 and 1); the goto's play flag
             // keeps the timeline running, so one advance reaches frame 3 and it is not stopped.
             w.Root().Action(Actions().PushString("loop").GotoFrame2(true));
             frames(w, 2);
             w.Root().Label("loop");
             frames(w, 3);
         },
         1, 3, false, "", ""},
        {"GotoFrame2 with a 1-based number and stop",
         [&](Writer& w) {
             // The pushed 3 is 1-based here, so the expected frame is the 0-based 2, and without
             // the play flag the timeline stops there.
             w.Root().Action(Actions().PushInt(3).GotoFrame2(false));
             frames(w, 4);
         },
         0, 2, true, "", ""},
        {"set and read variables, strings concatenated",
         [&](Writer& w) {
             Actions a;
             // Constant 0 is the variable name and constant 1 a slash path to the root's variable;
             // the test reads the result back as plain "statement".
             a.ConstantPool({"greeting", "/:statement"});
             a.PushConstant(0).PushString("Hello ").SetVariable();
             // Pushes the target name, then reads "greeting" and appends "world" with Add2, which
             // joins strings; SetVariable then takes the value and the name below it.
             a.PushConstant(1)
                 .PushConstant(0)
                 .GetVariable()
                 .PushString("world")
                 .Add2()
                 .SetVariable();
             w.Root().Action(a);
             frames(w, 1);
         },
         0, 0, false, "statement", "Hello world"},
        {"numbers: double, float, int, increment",
         [&](Writer& w) {
             Actions a;
             // (2.5 + 1.5) × 4 = 16 and the increment makes 17; the name "n" was pushed first so
             // it sits under the value for SetVariable.
             a.PushString("n").PushDouble(2.5).PushFloat(1.5f).Add2().PushInt(4).Multiply();
             a.Increment().SetVariable();
             w.Root().Action(a);
             frames(w, 1);
         },
         0, 0, false, "n", "17"},
        {"a counted loop with If and Jump",
         [&](Writer& w) {
             Actions a;
             a.PushString("i").PushInt(0).SetVariable();
             // Byte offset of the loop test, the target of the backward jump.
             size_t top = a.Bytes().size();
             // Pushes !(i < 5): true once i reaches 5, which makes the If leave the loop.
             a.PushString("i").GetVariable().PushInt(5).Less2().Not();
             int out = a.If();
             a.PushString("i").PushString("i").GetVariable().Increment().SetVariable();
             // Back to the test: an offset from the end of this jump.
             int back = int(top) - int(a.Bytes().size() + 5);
             // The offset is written low byte first, as a 16-bit two's complement value.
             a.Raw(0x99, {uint8_t(back & 0xFF), uint8_t((back >> 8) & 0xFF)});
             a.Land(out);
             w.Root().Action(a);
             frames(w, 1);
         },
         0, 0, false, "i", "5"},
        {"an endless loop is cut short and the frame goes on",
         [&](Writer& w) {
             Actions a;
             a.PushString("x").PushString("before").SetVariable();
             // 0xFFFB is −5, the jump's own length counted back from its end, so it lands on
             // itself; the expected "after" value and frame 1 show the script was abandoned and
             // the next frame's actions still ran.
             a.Raw(0x99, {0xFB, 0xFF}); // jumps to itself
             w.Root().Action(a);
             w.Root().ShowFrame();
             w.Root().Action(Actions().PushString("x").PushString("after").SetVariable().Stop());
             w.Root().ShowFrame();
         },
         1, 1, true, "x", "after"},
        {"a sprite's stop stops the sprite only",
         [&](Writer& w) {
             TimelineBuilder t;
             t.ShowFrame();
             t.Action(Actions().Stop());
             t.ShowFrame();
             t.ShowFrame();
             // Root frames: 3. The sprite stops on its frame 1, but the root keeps playing: four
             // advances take it 0→1→2→0→1, ending on frame 1 and not stopped.
             w.Root().Place(1, w.DefineSprite(t), Matrix(), nullptr, "clip");
             frames(w, 3);
         },
         4, 1, false, "", ""},
    };
    for (const ActionCase& c : cases) {
        Writer w(50, 50, 10);
        c.make(w);
        auto movie = Load(w);
        ASSERT_NE(movie, nullptr) << c.name;
        Player p(movie);
        for (int i = 0; i < c.advances; ++i)
            p.Advance();
        EXPECT_EQ(p.CurrentFrame(), c.frame) << c.name;
        EXPECT_EQ(p.IsStopped(), c.stopped) << c.name;
        if (*c.variable) {
            EXPECT_EQ(p.GetVariable(c.variable), c.value) << c.name;
        }
    }
}

TEST(SwfPlayer, AdvanceWrapsGotoRebuildsAndSeekingRestartsPlay) {
    Writer w(50, 50, 10);
    uint16_t box = Rect(w, FillSpec::Solid(Rgb(0, 0, 0)), 0, 0, 50, 50);
    // The frame comments give the contents of each root frame: depth 1 appears on frame 1 and the
    // stop sits on frame 2.
    w.Root().ShowFrame();              // 0: empty
    w.Root().Place(1, box);            //
    w.Root().ShowFrame();              // 1: box
    w.Root().Action(Actions().Stop()); //
    w.Root().ShowFrame();              // 2: box, stop
    auto movie = Load(w);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(FrameCount(*movie), 3);
    Player p(movie);
    EXPECT_FALSE(Dark(Draw(p, 10, 10).At(5, 5)));
    // A seek rebuilds the display list for frame 1, so the box is there without stepping through
    // frame 0.
    p.GotoFrame(1);
    EXPECT_TRUE(Dark(Draw(p, 10, 10).At(5, 5)));
    p.Advance();
    EXPECT_TRUE(p.IsStopped());
    // Frame 2's stop holds the player there, so this second advance does not wrap to frame 0.
    p.Advance();
    EXPECT_EQ(p.CurrentFrame(), 2);
    p.GotoFrame(0); // a seek plays again
    EXPECT_FALSE(p.IsStopped());
    EXPECT_FALSE(Dark(Draw(p, 10, 10).At(5, 5)));
    p.GotoFrame(99); // past the end: the last frame
    EXPECT_EQ(p.CurrentFrame(), 2);
    EXPECT_TRUE(Dark(Draw(p, 10, 10).At(5, 5)));
}

// ---- damaged and hostile files ----

std::vector<uint8_t> Header(const char* sig, uint32_t size) {
    std::vector<uint8_t> d{uint8_t(sig[0]), uint8_t(sig[1]), uint8_t(sig[2]), 8};
    for (int i = 0; i < 4; ++i)
        d.push_back(uint8_t(size >> (8 * i)));
    return d;
}

// Plays a few frames and draws them small; what matters is that it returns.
void Exercise(const std::shared_ptr<const Movie>& m) {
    Player p(m);
    std::vector<uint8_t> px(32 * 24 * 4);
    for (int i = 0; i < 4; ++i) {
        p.Render(px.data(), 32, 24, 32 * 4);
        p.Advance();
    }
    p.GotoFrame(FrameCount(*m) - 1);
    p.Render(px.data(), 32, 24, 32 * 4);
}

TEST(SwfRobustness, DamagedFilesAreRefusedWithAReason) {
    std::vector<uint8_t> hugeStage = Writer(100, 100, 10).Finish(false);
    {
        // The stage rectangle rewritten as 20000 x 20000 pixels.
        Writer big(20000, 20000, 10);
        hugeStage = big.Finish(false);
    }
    // A compressed header declaring almost 4 GB of data, followed by only a few bytes of
    // compressed stream; the loader must refuse it on the declared size (reason "too large")
    // without inflating anything.
    std::vector<uint8_t> bomb = Header("CWS", 0xFFFFFFF0u);
    bomb.insert(bomb.end(), {0x78, 0x9C, 0x03, 0x00});
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* reason;
    } cases[] = {
        {"empty", {}, "too short"},
        {"signature only", {'F', 'W', 'S'}, "too short"},
        {"not a SWF file", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "not a SWF"},
        {"LZMA", Header("ZWS", 100), "LZMA"},
        {"header cut short", Header("FWS", 100), "header"},
        {"stage too large", hugeStage, "stage"},
        {"decompressed size too large", bomb, "too large"},
        {"damaged zlib",
         [] {
             auto d = Header("CWS", 100);
             d.insert(d.end(), {1, 2, 3, 4, 5, 6});
             return d;
         }(),
         "compressed"},
    };
    // Each case must fail to load, and its error text must contain the expected reason word.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(LoadMovie(c.data.data(), c.data.size(), &error), nullptr) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    // A missing file fails with some message; the text itself is not checked.
    EXPECT_EQ(LoadMovieFile("/nonexistent/file.swf", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(SwfRobustness, HostileContentIsDrawnAsFarAsSoundWithoutRunningAway) {
    struct Case {
        const char* name;
        std::function<void(Writer&)> make;
    } cases[] = {
        {"sprite placing itself",
         [](Writer& w) {
             // The sprite's id is the next one: it places itself twice a frame.
             uint16_t self = 2;
             uint16_t box = Rect(w, FillSpec::Solid(Rgb(0, 0, 0)), 0, 0, 10, 10);
             TimelineBuilder t;
             t.Place(1, box);
             t.Place(2, self, Move(5, 5, 0.5));
             t.Place(3, self, Move(0, 5, 0.5));
             t.ShowFrame();
             t.ShowFrame();
             EXPECT_EQ(w.DefineSprite(t), self);
             w.Root().Place(1, self);
             w.Root().ShowFrame();
         }},
        {"sprite placing itself again and again at one depth",
         [](Writer& w) {
             TimelineBuilder t;
             // Sprite id 1 places itself at the same depth six times in one frame, each at 0.9
             // scale.
             for (int i = 0; i < 6; ++i)
                 t.Place(1, 1, Move(1, 1, 0.9));
             t.ShowFrame();
             t.ShowFrame();
             EXPECT_EQ(w.DefineSprite(t), 1);
             w.Root().Place(1, 1);
             w.Root().ShowFrame();
         }},
        {"two sprites placing each other",
         [](Writer& w) {
             TimelineBuilder a, b;
             // A places character 2 and b places character 1, the ids the two sprites get when
             // defined in this order from 1 as in the case above, so each contains the other.
             a.Place(1, 2);
             a.ShowFrame();
             b.Place(1, 1);
             b.ShowFrame();
             w.DefineSprite(a);
             w.DefineSprite(b);
             w.Root().Place(1, 1);
             w.Root().ShowFrame();
         }},
        {"static text of empty glyph records asking for a hundred million glyphs",
         [](Writer& w) {
             // Zero bits per glyph index and advance: each 2-byte record
             // places 255 glyphs.
             std::vector<uint8_t> body{0x2C, 0x01, 0x00, 0x00, 0, 0};
             // 400000 records × 255 glyphs each is about 102 million glyphs from an 800 KB tag;
             // Place(1, 300) refers to the character this raw tag defines.
             for (int i = 0; i < 400000; ++i)
                 body.insert(body.end(), {0x80, 0xFF});
             body.push_back(0);
             w.Tag(11, body);
             w.Root().Place(1, 300);
             w.Root().ShowFrame();
         }},
        {"huge bitmap",
         [](Writer& w) {
             std::vector<uint8_t> body{0xF4, 0x01, 5};          // id 500, 32-bit
             body.insert(body.end(), {0x60, 0xEA, 0x60, 0xEA}); // 60000 x 60000
             body.insert(body.end(), {0x78, 0x9C, 0x03, 0x00});
             w.Tag(20, body);
             // A rectangle filled with the declared 60000 x 60000 bitmap, which has almost no
             // pixel data behind it.
             w.Root().Place(1, Rect(w, FillSpec::BitmapFill(500, 0, 0, 20, true), 0, 0, 50, 50));
             w.Root().ShowFrame();
         }},
        {"text with a missing font and an edit text with a missing font",
         [](Writer& w) {
             // Characters 77 and 78 are never defined, so neither the text nor the field has its
             // font.
             uint16_t text = w.DefineText(77, "abc", 200, Rgb(0, 0, 0), 0, 200);
             EditTextSpec e;
             e.fontId = 78;
             e.variable = "statement";
             e.initialText = "x";
             w.Root().Place(1, text);
             w.Root().Place(2, w.DefineEditText(e));
             w.Root().ShowFrame();
         }},
        {"font missing glyphs",
         [](Writer& w) {
             // The font holds only "a": the field's text has other letters plus two bytes that are
             // not valid UTF-8, and the static text asks for "z" glyphs the font lacks.
             uint16_t font = w.DefineSystemFont("DejaVu Sans", false, U"a", 2);
             EditTextSpec e;
             e.fontId = font;
             e.initialText = "abc\xff\xfe";
             w.Root().Place(1, w.DefineEditText(e));
             w.Root().Place(2, w.DefineText(font, "zzz", 200, Rgb(0, 0, 0), 0, 200));
             w.Root().ShowFrame();
         }},
        {"font without glyphs used by an outline field",
         [](Writer& w) {
             EditTextSpec e;
             e.fontId = w.DefineEmptyFont("Nothing");
             e.initialText = "falls back to the device font";
             w.Root().Place(1, w.DefineEditText(e));
             w.Root().ShowFrame();
         }},
        {"place of an undefined character and removal of an empty depth",
         [](Writer& w) {
             // Character 999 does not exist, depth 5 holds nothing to remove and depth 7 nothing
             // to move.
             w.Root().Place(1, 999);
             w.Root().Remove(5);
             w.Root().Move(7, Move(1, 1));
             w.Root().ShowFrame();
         }},
        {"degenerate matrix and gradient without stops",
         [](Writer& w) {
             // Zero scale on both axes collapses the first square to nothing; the second gradient
             // has an empty stop list.
             Matrix zero;
             zero.a = zero.d = 0;
             w.Root().Place(1, Rect(w, FillSpec::Solid(Rgb(0, 0, 0)), 0, 0, 10, 10), zero);
             w.Root().Place(2, Rect(w, FillSpec::Linear({}, 0, 0, 100, 0), 0, 0, 10, 10));
             w.Root().ShowFrame();
         }},
        {"text of no height and a shape far off the stage",
         [](Writer& w) {
             uint16_t font = w.DefineSystemFont("DejaVu Sans", false, U"a", 2);
             w.Root().Place(1, w.DefineText(font, "aaa", 0, Rgb(0, 0, 0), 0, 200));
             EditTextSpec e;
             e.fontId = font;
             e.fontHeight = 0;
             e.initialText = "a";
             w.Root().Place(2, w.DefineEditText(e));
             ShapeBuilder s;
             s.SetStyle(0, s.AddFill(FillSpec::Solid(Rgb(0, 0, 0))), 0);
             // Coordinates around 2e9 twips, far beyond the stage, where a conversion to int
             // pixels could overflow.
             s.MoveTo(2e9, 2e9);
             for (int i = 0; i < 4; ++i)
                 s.LineTo(2e9 + 60000 * (i + 1), 2e9 - 60000 * i);
             w.Root().Place(3, w.DefineShape(s));
             w.Root().ShowFrame();
         }},
        {"goto loop between two frames' actions",
         [](Writer& w) {
             // Each frame jumps to the other one and plays on, so the timeline bounces between
             // them for as long as it is stepped.
             w.Root().Action(Actions().GotoFrame(1).Play());
             w.Root().ShowFrame();
             w.Root().Action(Actions().GotoFrame(0).Play());
             w.Root().ShowFrame();
         }},
        {"a sprite's action takes the sprite itself away",
         [](Writer& w) {
             TimelineBuilder t;
             Actions a;
             // The raw actions carry target path strings ("/", empty and "clip") around the frame
             // and play controls, while the root's second frame removes depth 1, the clip that
             // runs these actions.
             a.Raw(0x8B, {'/', 0}).GotoFrame(1).Raw(0x8B, {0}).Stop().NextFrame();
             a.Raw(0x8B, {'c', 'l', 'i', 'p', 0}).Play();
             t.Action(a);
             t.ShowFrame();
             w.Root().Place(1, w.DefineSprite(t), Matrix(), nullptr, "clip");
             w.Root().ShowFrame();
             w.Root().Remove(1);
             w.Root().ShowFrame();
         }},
        {"long text in a narrow word-wrapped field",
         [](Writer& w) {
             EditTextSpec e;
             // 100 twips is 5 pixels, narrower than one "W", so word wrap has one unbreakable
             // 20000-character word followed by 3000 line breaks.
             e.width = 100;
             e.wordWrap = e.multiline = true;
             e.variable = "statement";
             e.initialText = std::string(20000, 'W') + std::string(3000, '\n') + "a b c";
             w.Root().Place(1, w.DefineEditText(e));
             w.Root().ShowFrame();
         }},
        {"unknown tags and actions",
         [](Writer& w) {
             // Tag 200 sits at movie level and 150 inside the root's frame; the unknown action and
             // opcode are followed by three pops from a stack that may be empty.
             w.Tag(200, {1, 2, 3, 4});
             w.Root().Tag(150, {9, 9});
             w.Root().Action(Actions().Raw(0xC0, {1, 2, 3}).Op(0x70).Pop().Pop().Pop());
             w.Root().ShowFrame();
         }},
    };
    for (const Case& c : cases) {
        // Names the case in any failure, since the checks inside Exercise carry no message of
        // their own.
        SCOPED_TRACE(c.name);
        Writer w(50, 50, 10);
        c.make(w);
        auto movie = Load(w);
        ASSERT_NE(movie, nullptr);
        Exercise(movie);
    }
}

TEST(SwfRobustness, TruncatedAndByteFlippedCopiesOfARichFileLoadOrAreRefused) {
    Writer w(64, 48, 10);
    // One movie that uses fonts, a bitmap with alpha, bitmap and radial fills, lines, an ellipse,
    // a sprite, an edit field, static text, a script and a frame label, so that truncations and
    // flipped bytes reach every parser.
    uint16_t font = w.DefineSystemFont("DejaVu Sans", false, U"ab", 2);
    uint16_t bmp = w.DefineBitmapLossless(2, 2, {0x80FF0000, 0xFF00FF00, 0xFF0000FF, 0}, true);
    ShapeBuilder s;
    s.AddFill(FillSpec::BitmapFill(bmp, 0, 0, 100, true));
    s.AddFill(FillSpec::Radial({{0, Rgb(1, 2, 3)}, {1, Rgb(4, 5, 6)}}, 0, 0, 300));
    s.AddLine({40, Rgb(0, 0, 0)});
    s.SetStyle(0, 1, 1);
    s.Rect(0, 0, 500, 500);
    s.SetStyle(1, 2, 0);
    s.Ellipse(250, 250, 200, 100);
    uint16_t shape = w.DefineShape(s, 4);
    TimelineBuilder t;
    t.Place(1, shape);
    t.ShowFrame();
    t.Remove(1);
    t.ShowFrame();
    uint16_t sprite = w.DefineSprite(t);
    EditTextSpec e;
    e.fontId = font;
    e.variable = "statement";
    e.initialText = "ab";
    w.Root().Place(1, sprite);
    w.Root().Place(2, w.DefineEditText(e));
    w.Root().Place(3, w.DefineText(font, "ba", 300, Rgb(9, 9, 9), 0, 400));
    w.Root().Action(Actions().PushString("v").PushInt(1).SetVariable().Play());
    w.Root().ShowFrame();
    w.Root().Label("two");
    w.Root().ShowFrame();
    for (bool compress : {false, true}) {
        std::vector<uint8_t> data = w.Finish(compress);
        int loaded = 0;
        // Every cut through the header, then every fifth byte.
        for (size_t n = 0; n < data.size(); n += n < 64 ? 1 : 5) {
            auto m = LoadMovie(data.data(), n, nullptr);
            if (m) {
                ++loaded;
                Exercise(m);
            }
        }
        // At least one truncated prefix must load, so the loader draws what it has instead of
        // refusing any incomplete file.
        EXPECT_GT(loaded, 0) << compress;
        // Flipped bytes, a few at a time, from a fixed seed.
        uint32_t seed = 1;
        for (int round = 0; round < 200; ++round) {
            std::vector<uint8_t> d = data;
            for (int k = 0; k < 3; ++k) {
                // A fixed linear congruential sequence, so every run damages the same bytes.
                seed = seed * 1103515245u + 12345u;
                // Positions start at 8 so the 8-byte header stays intact and the damage reaches
                // the body; the XOR value has its low bit set, so the chosen byte always changes.
                size_t at = 8 + (seed >> 8) % (d.size() - 8);
                d[at] ^= uint8_t(seed >> 24 | 1);
            }
            auto m = LoadMovie(d.data(), d.size(), nullptr);
            if (m)
                Exercise(m);
        }
    }
}

} // namespace

namespace {

// A GIF of w x h: red on the left half, blue on the right, the bottom
// quarter of colour 3, transparent. Its LZW codes stay 3 bits wide: a clear
// code after every two pixels keeps the table from growing.
std::vector<uint8_t> GifFile(int w, int h) {
    // Signature, logical screen width and height (little-endian), then 0xF1: a global colour table
    // of 4 entries, matching the 12 palette bytes that follow.
    std::vector<uint8_t> g{
        'G',  'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
        0xF1, 0,   0};
    // Four RGB entries: 0 is red, 1 is blue, and 2 and 3 are black; 3 is made transparent next.
    const uint8_t palette[12] = {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0};
    g.insert(g.end(), palette, palette + 12);
    g.insert(g.end(), {0x21, 0xF9, 4, 0x01, 0, 0, 3, 0}); // colour 3 is transparent
    // Image descriptor at (0, 0) with the full size and no local table; the final 2 is the LZW
    // minimum code size, which makes 4 the clear code, 5 the end code and 3 bits the first code
    // width.
    g.insert(g.end(),
             {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 2});
    std::vector<uint8_t> packed;
    uint32_t acc = 0;
    int bits = 0;
    // Packs 3-bit codes low bit first into bytes, as GIF's LZW stream requires; for example clear
    // (4) then colour 0 fills the first 6 bits, and a byte is only emitted once 8 bits have
    // gathered.
    auto put = [&](int code) {
        acc |= uint32_t(code) << bits;
        bits += 3;
        while (bits >= 8) {
            packed.push_back(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    for (int i = 0; i < w * h; ++i) {
        // A clear before every second pixel resets the decoder's table before it grows to 8
        // entries, so the codes never have to widen to 4 bits.
        if (i % 2 == 0)
            put(4); // clear
        const int x = i % w, y = i / w;
        // For h = 40 the rows from y = 30 on use transparent colour 3; above that, x < 20 is red
        // (0) and the rest blue (1).
        put(y >= h * 3 / 4 ? 3 : x < w / 2 ? 0 : 1);
    }
    put(5); // end
    // Flushes the last bits of the final code into one more byte.
    if (bits > 0)
        packed.push_back(uint8_t(acc));
    // The data goes out in sub-blocks of at most 255 bytes, each led by its length byte.
    for (size_t i = 0; i < packed.size(); i += 255) {
        const size_t n = std::min<size_t>(255, packed.size() - i);
        g.push_back(uint8_t(n));
        g.insert(g.end(), packed.begin() + i, packed.begin() + i + n);
    }
    // A zero-length block ends the image data and 0x3B ends the file.
    g.insert(g.end(), {0, 0x3B});
    return g;
}

// A PNG made by the toolkit, drawn like the GIF above (the bottom quarter
// transparent through its alpha).
std::vector<uint8_t> PngFile(int w, int h) {
    // Same layout as GifFile: red left half, blue right half, and alpha 0 from three quarters of
    // the height down.
    wxImage image(w, h);
    image.InitAlpha();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool left = x < w / 2;
            image.SetRGB(x, y, left ? 255 : 0, 0, left ? 0 : 255);
            image.SetAlpha(x, y, y >= h * 3 / 4 ? 0 : 255);
        }
    }
    wxMemoryOutputStream out;
    wxPNGHandler handler;
    // Saved without verbose messages; a failed save leaves an empty stream, so the copy below is
    // skipped and an empty vector returned.
    EXPECT_TRUE(handler.SaveFile(&image, out, false));
    std::vector<uint8_t> bytes(out.GetSize());
    if (!bytes.empty())
        out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// DefineBitsJPEG2 (21) or 3 (35, with an opaque alpha plane that PNG and
// GIF do not use) holding `picture`, drawn 1:1 over the whole stage.
void PlacePicture(Writer& w, int code, const std::vector<uint8_t>& picture, int side) {
    // Writes the tag by hand because the picture bytes go in as they are, with no re-encoding.
    const uint16_t id = w.NewId();
    std::vector<uint8_t> body{uint8_t(id), uint8_t(id >> 8)};
    if (code == 35) {
        // Version 35 stores the picture's length as four little-endian bytes, so the player knows
        // where the picture ends and where an alpha plane would start; none follows here.
        const uint32_t n = uint32_t(picture.size());
        for (int i = 0; i < 4; ++i)
            body.push_back(uint8_t(n >> (8 * i)));
    }
    body.insert(body.end(), picture.begin(), picture.end());
    w.Tag(code, body);
    // A bitmap scale of T maps one texel to one pixel, so a `side`-pixel rectangle shows the whole
    // picture 1:1 from the top-left.
    w.Root().Place(1, Rect(w, FillSpec::BitmapFill(id, 0, 0, T, false, false), 0, 0, side, side));
}

} // namespace

// The green background lets the transparent bottom quarter show through: row 36 of the 40-pixel
// picture is past row 30, so it must be green, as must (70, 70), which lies outside the picture
// altogether.
TEST(SwfBitmaps, PngAndGifInsideJpegTagsAreDrawnWithTheirTransparency) {
    const struct {
        const char* name;
        std::vector<uint8_t> picture;
        int code;
    } cases[] = {
        {"PNG in DefineBitsJPEG2", PngFile(40, 40), 21},
        {"PNG in DefineBitsJPEG3", PngFile(40, 40), 35},
        {"GIF in DefineBitsJPEG2", GifFile(40, 40), 21},
        {"GIF in DefineBitsJPEG3", GifFile(40, 40), 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w(100, 100, 10);
        w.SetBackground(0x00FF00);
        PlacePicture(w, c.code, c.picture, 40);
        Player p(Load(w));
        const Frame f = Draw(p);
        EXPECT_PRED3(Near, f.At(10, 10), 0xFFFF0000u, 8) << Hex(f.At(10, 10));
        EXPECT_PRED3(Near, f.At(30, 10), 0xFF0000FFu, 8) << Hex(f.At(30, 10));
        EXPECT_PRED3(Near, f.At(10, 36), 0xFF00FF00u, 8)
            << "transparent: the background shows " << Hex(f.At(10, 36));
        EXPECT_PRED3(Near, f.At(70, 70), 0xFF00FF00u, 0) << "outside the picture";
    }
}

TEST(SwfBitmaps, PicturesDeclaringAHugeSizeAreRefusedBeforeDecoding) {
    std::vector<uint8_t> png = PngFile(8, 8);
    // The IHDR's width and height rewritten as 60000 x 60000.
    for (int i : {16, 20}) {
        png[i] = 0;
        png[i + 1] = 0;
        png[i + 2] = 0xEA;
        png[i + 3] = 0x60;
    }
    std::vector<uint8_t> gif = GifFile(8, 8);
    // The high bytes of the GIF screen width and height become 0xEA, so 8 x 8 turns into 0xEA08 =
    // 59912 on each side.
    gif[7] = gif[9] = 0xEA;
    // Collects the trace text written while it exists, which the checks at the end search.
    Trace::Collector log;
    for (const auto* picture : {&png, &gif}) {
        Writer w(100, 100, 10);
        PlacePicture(w, 21, *picture, 40);
        Player p(Load(w));
        const Frame f = Draw(p);
        // The stage background is white and the picture is not drawn, so the sample inside the
        // picture's rectangle still shows the background.
        EXPECT_EQ(f.At(10, 10), 0xFFFFFFFFu) << "nothing drawn but the background";
    }
    EXPECT_NE(log.Text().find("PNG data could not be decoded or is too large"), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("GIF data could not be decoded or is too large"), std::string::npos);
}

TEST(SwfRobustness, LzmaFilesLoadLikeTheirPlainAndZlibForms) {
    Writer w(100, 100, 10);
    w.SetBackground(0x000000);
    w.Root().Place(1, Rect(w, FillSpec::Solid(Rgb(255, 128, 0)), 10, 10, 50, 30));
    w.Root().ShowFrame();
    w.Root().Place(2, Rect(w, FillSpec::Solid(Rgb(0, 0, 255)), 40, 50, 50, 40));
    w.Root().ShowFrame();
    const std::vector<uint8_t> lzma = w.FinishLzma();
    // The LZMA form starts with 17 bytes of header and compression properties; the garbage case
    // below keeps exactly these and replaces the stream after them.
    ASSERT_GT(lzma.size(), 17u);
    EXPECT_EQ(std::string(lzma.begin(), lzma.begin() + 3), "ZWS");
    std::string error;
    auto fromLzma = LoadMovie(lzma.data(), lzma.size(), &error);
    ASSERT_NE(fromLzma, nullptr) << error;
    // Three players over the same movie: plain, zlib and LZMA; they must give identical pixels
    // frame by frame.
    Player plain(Load(w)), zlib(Load(w, true)), packed(fromLzma);
    EXPECT_EQ(FrameCount(*fromLzma), 2);
    for (int frame = 0; frame < 2; ++frame) {
        const Frame want = Draw(plain);
        EXPECT_EQ(Draw(zlib).px, want.px) << "frame " << frame;
        EXPECT_EQ(Draw(packed).px, want.px) << "frame " << frame;
        plain.Advance();
        zlib.Advance();
        packed.Advance();
    }
    // Damaged after the properties: refused or drawn in part, never more.
    std::vector<uint8_t> cut(lzma.begin(), lzma.begin() + lzma.size() / 2);
    Trace::Collector log;
    auto partial = LoadMovie(cut.data(), cut.size(), &error);
    // Half a stream may either be refused or loaded in part; if it loads, drawing it must log that
    // the data ended early.
    if (partial) {
        Exercise(partial);
        EXPECT_NE(log.Text().find("ends early"), std::string::npos) << log.Text();
    }
    std::vector<uint8_t> garbage(lzma.begin(), lzma.begin() + 17);
    garbage.insert(garbage.end(), 64, 0xFF);
    EXPECT_EQ(LoadMovie(garbage.data(), garbage.size(), &error), nullptr);
    EXPECT_NE(error.find("LZMA"), std::string::npos) << error;
}

namespace {

// Writes the frame as a PNG into the folder LUMIVO_TEST_PICTURES names, if
// any, to be looked at.
void KeepPicture(const Frame& f, const std::string& name) {
    // An unset or empty variable turns this off, so ordinary runs write no files.
    const char* dir = getenv("LUMIVO_TEST_PICTURES");
    if (!dir || !*dir)
        return;
    // Works on a copy because cairo takes a non-const pointer; ARGB32 in host order is the same
    // word layout that Frame holds.
    std::vector<uint32_t> px = f.px;
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px.data()),
                                            CAIRO_FORMAT_ARGB32, f.width, f.height, f.width * 4);
    std::string file = std::string(dir) + "/" + name + ".png";
    // Spaces become underscores so names like "blend 3" make plain file names.
    for (char& c : file)
        c = c == ' ' ? '_' : c;
    cairo_surface_write_to_png(s, file.c_str());
    cairo_surface_destroy(s);
}

// An opaque pixel word in the 0xAARRGGBB order that Render writes.
uint32_t Argb(int r, int g, int b) {
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

} // namespace

TEST(SwfEffects, BlendModesMixTheObjectWithWhatIsBelow) {
    // Below (200, 100, 50); above (100, 200, 150) over the right half.
    const struct {
        int mode;
        uint32_t want;
    } cases[] = {
        {1, Argb(100, 200, 150)},
        {3, Argb(78, 78, 29)},
        {4, Argb(222, 222, 171)},
        {5, Argb(200, 200, 150)},
        {6, Argb(100, 100, 50)},
        {7, Argb(100, 100, 100)},
        {8, Argb(255, 255, 200)},
        {10, Argb(55, 155, 205)},
        {13, Argb(188, 157, 59)},
        {14, Argb(157, 188, 86)},
        // Not drawn by its mode: drawn as normal (and logged).
        {9, Argb(100, 200, 150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Writer w(100, 100, 10);
        w.Root().Place(1, Rect(w, FillSpec::Solid(Rgb(200, 100, 50)), 0, 0, 100, 100));
        // The second square covers the right half only, so (75, 50) shows the blend and (25, 50)
        // the plain colour below it.
        w.Root().PlaceEffects(2, Rect(w, FillSpec::Solid(Rgb(100, 200, 150)), 50, 0, 50, 100),
                              Matrix(), {}, c.mode);
        Player p(Load(w));
        const Frame f = Draw(p);
        KeepPicture(f, "blend " + std::to_string(c.mode));
        EXPECT_PRED3(Near, f.At(75, 50), c.want, 3) << Hex(f.At(75, 50));
        EXPECT_PRED3(Near, f.At(25, 50), Argb(200, 100, 50), 0) << "the left half is untouched";
    }
}

TEST(SwfEffects, BlurShadowAndGlowFiltersSpreadAroundTheObject) {
    // A 30 x 30 square at (35, 35) on white; samples just outside its right
    // edge, far away, and in its middle.
    Filter blur;
    blur.kind = Filter::Blur;
    blur.blurX = blur.blurY = 12;
    Filter shadow;
    shadow.kind = Filter::DropShadow;
    shadow.color = Rgb(0, 0, 0);
    // A distance of 10 at π/4 moves the shadow about 7 pixels right and 7 down, so (67, 50) and
    // (68, 68), both just outside the square, fall in the shadow.
    shadow.blurX = shadow.blurY = 4;
    shadow.angle = M_PI / 4;
    shadow.distance = 10;
    Filter glow;
    glow.kind = Filter::Glow;
    glow.color = Rgb(0, 255, 0);
    glow.blurX = glow.blurY = 10;
    glow.strength = 2;
    // Knockout keeps the glow but removes the object itself, so the square's middle shows the
    // white background.
    Filter knockout = glow;
    knockout.knockout = true;
    const struct {
        const char* name;
        std::vector<Filter> filters;
        std::function<bool(uint32_t)> edge;   // at (67, 50)
        std::function<bool(uint32_t)> middle; // at (50, 50)
        std::function<bool(uint32_t)> corner; // at (68, 68), past the square's corner
    } cases[] = {
        {"none",
         {},
         [](uint32_t p) { return p == 0xFFFFFFFFu; },
         [](uint32_t p) { return p == 0xFFFF0000u; },
         [](uint32_t p) { return p == 0xFFFFFFFFu; }},
        {"blur",
         {blur},
         [](uint32_t p) { return p != 0xFFFFFFFFu && ((p >> 8) & 0xFF) < 250; },
         [](uint32_t p) { return Near(p, 0xFFFF0000u, 8); },
         [](uint32_t p) { return p != 0xFFFFFFFFu; }},
        {"drop shadow",
         {shadow},
         [](uint32_t p) { return Dark(p); },
         [](uint32_t p) { return p == 0xFFFF0000u; },
         [](uint32_t p) { return Dark(p); }},
        {"glow",
         {glow},
         [](uint32_t p) { return ((p >> 8) & 0xFF) > 200 && ((p >> 16) & 0xFF) < 180; },
         [](uint32_t p) { return p == 0xFFFF0000u; },
         [](uint32_t p) { return ((p >> 16) & 0xFF) < 250; }},
        {"knocked-out glow",
         {knockout},
         [](uint32_t p) { return ((p >> 8) & 0xFF) > 200 && ((p >> 16) & 0xFF) < 180; },
         [](uint32_t p) { return p == 0xFFFFFFFFu; },
         [](uint32_t) { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w(100, 100, 10);
        w.Root().PlaceEffects(1, Rect(w, FillSpec::Solid(Rgb(255, 0, 0)), 35, 35, 30, 30), Matrix(),
                              c.filters, kBlendNormal);
        Player p(Load(w));
        const Frame f = Draw(p);
        KeepPicture(f, std::string("filter ") + c.name);
        EXPECT_TRUE(c.edge(f.At(67, 50))) << Hex(f.At(67, 50));
        EXPECT_TRUE(c.middle(f.At(50, 50))) << Hex(f.At(50, 50));
        EXPECT_TRUE(c.corner(f.At(68, 68))) << Hex(f.At(68, 68));
        EXPECT_EQ(f.At(5, 5), 0xFFFFFFFFu) << "far from the square nothing changes";
        // At twice the size, the filter spreads twice as far.
        const Frame big = Draw(p, 200, 200);
        // In the 200 x 200 drawing, (134, 100) is the same stage point as (67, 50); it must be
        // white exactly when the small one is, so filter sizes scale with the drawing rather than
        // staying fixed in pixels.
        EXPECT_EQ(big.At(134, 100) == 0xFFFFFFFFu, f.At(67, 50) == 0xFFFFFFFFu);
    }
}

TEST(SwfEffects, AButtonShowsItsUpStateOnly) {
    Writer w(100, 100, 10);
    const uint16_t red = Rect(w, FillSpec::Solid(Rgb(255, 0, 0)), 0, 0, 40, 40);
    const uint16_t blue = Rect(w, FillSpec::Solid(Rgb(0, 0, 255)), 0, 0, 40, 40);
    const uint16_t hit = Rect(w, FillSpec::Solid(Rgb(0, 0, 0)), 0, 0, 100, 100);
    ButtonRecord up;
    up.charId = red;
    up.depth = 1;
    up.matrix = Move(10, 10);
    ButtonRecord over;
    // States are bit flags: 8 marks the hit area, and the expectations show that only records
    // including flag 1 are drawn.
    over.states = 2 | 4;
    over.charId = blue;
    over.depth = 2;
    over.matrix = Move(10, 10);
    ButtonRecord area;
    area.states = 8;
    area.charId = hit;
    area.depth = 3;
    // A copy of the up record (so it is drawn) moved to (50, 50), turned blue and set to blend
    // mode 3.
    ButtonRecord multiplied = up;
    multiplied.states = 1 | 2;
    multiplied.charId = blue;
    multiplied.depth = 4;
    multiplied.matrix = Move(50, 50);
    multiplied.blend = 3;
    const uint16_t button = w.DefineButton({up, over, area, multiplied});
    // Yellow under the button's lower-right square: multiplying blue (0, 0, 255) by yellow (255,
    // 255, 0) channel by channel gives black at (70, 70).
    w.Root().Place(1, Rect(w, FillSpec::Solid(Rgb(255, 255, 0)), 50, 50, 50, 50));
    w.Root().Place(2, button);
    Player p(Load(w));
    const Frame f = Draw(p);
    KeepPicture(f, "button");
    EXPECT_EQ(f.At(30, 30), 0xFFFF0000u) << "the up state, not the over or down state";
    EXPECT_EQ(f.At(5, 95), 0xFFFFFFFFu) << "the hit area is not drawn";
    EXPECT_PRED3(Near, f.At(70, 70), Argb(0, 0, 0), 0) << "blue multiplied over yellow";
    // (95, 95) is past the 40-pixel blue square, so the yellow shows unchanged.
    EXPECT_EQ(f.At(95, 95), Argb(255, 255, 0));
}

TEST(SwfEffects, WhatIsNotPlayedIsNamedInOneLinePerFile) {
    Writer w(100, 100, 10);
    w.Tag(14, {1, 0, 0x20, 0, 0, 0, 0}); // DefineSound
    w.Tag(14, {2, 0, 0x20, 0, 0, 0, 0});
    // A bevel filter, then a blur that is drawn, and the subtract mode.
    std::vector<uint8_t> place{0x02 | 0x04, 0x01 | 0x02, 1, 0};
    const uint16_t square = Rect(w, FillSpec::Solid(Rgb(255, 0, 0)), 35, 35, 30, 30);
    place.insert(place.end(), {uint8_t(square), uint8_t(square >> 8), 0});
    place.push_back(2);
    place.push_back(3);
    place.insert(place.end(), 27, 0);
    place.insert(place.end(), {1, 0, 0, 8, 0, 0, 0, 8, 0, 1 << 3});
    place.push_back(9);
    w.Root().Tag(70, place);
    w.Root().ShowFrame();
    Trace::Collector log;
    Player p(Load(w));
    const Frame f = Draw(p);
    // The square ends at x = 65, so x = 66 only changes if the blur listed after the bevel is
    // still drawn.
    EXPECT_NE(f.At(66, 50), 0xFFFFFFFFu) << "the blur after the bevel is drawn";
    EXPECT_EQ(f.At(50, 50) >> 16 & 0xFF, 0xFFu) << "subtract is drawn as normal";
    int lines = 0;
    std::string line;
    // Counts every "not played" in the log and keeps the text of the last one up to its line end;
    // with exactly one line expected, that line must name all three items with their counts.
    for (size_t at = 0; (at = log.Text().find("not played", at)) != std::string::npos; ++at) {
        ++lines;
        line = log.Text().substr(at, log.Text().find('\n', at) - at);
    }
    EXPECT_EQ(lines, 1) << log.Text();
    for (const char* what : {"sounds (2)", "the bevel filter (1)", "the blend mode subtract (1)"})
        EXPECT_NE(line.find(what), std::string::npos) << what << " in: " << line;
}

TEST(SwfEffects, ShapeTweensDrawTheShapeOfTheirRatio) {
    // A small red square grows into a large blue one.
    Writer w(100, 100, 10);
    ShapeBuilder start, end;
    start.SetStyle(0, start.AddFill(FillSpec::Solid(Rgb(255, 0, 0))), 0);
    start.Rect(10 * T, 10 * T, 20 * T, 20 * T);
    end.AddFill(FillSpec::Solid(Rgb(0, 0, 255)));
    end.Rect(30 * T, 30 * T, 60 * T, 60 * T);
    const uint16_t tween = w.DefineMorphShape(start, end);
    w.Root().Place(1, tween);
    w.Root().ShowFrame();
    // Ratio 32768 is about half of 65535, so frame 1 shows the halfway shape.
    w.Root().MoveRatio(1, 32768);
    w.Root().ShowFrame();
    w.Root().MoveRatio(1, 65535);
    w.Root().ShowFrame();
    // Halfway the square spans (10+30)/2 = 20 to (30+90)/2 = 60 and its colour is about (128, 0,
    // 127); (12, 28) and (15, 15) lie in the start square only, (40, 40) and (57, 57) in the half
    // and end squares, and (70, 70) only in the end square.
    const struct {
        int x, y;
        uint32_t want[3]; // at ratio 0, one half, 1
    } samples[] = {
        {12, 28, {Argb(255, 0, 0), 0xFFFFFFFFu, 0xFFFFFFFFu}},
        {40, 40, {0xFFFFFFFFu, Argb(128, 0, 127), Argb(0, 0, 255)}},
        {70, 70, {0xFFFFFFFFu, 0xFFFFFFFFu, Argb(0, 0, 255)}},
        {15, 15, {Argb(255, 0, 0), 0xFFFFFFFFu, 0xFFFFFFFFu}},
        {57, 57, {0xFFFFFFFFu, Argb(128, 0, 127), Argb(0, 0, 255)}},
    };
    Player p(Load(w));
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const Frame f = Draw(p);
        KeepPicture(f, "tween " + std::to_string(frame));
        for (const auto& s : samples)
            EXPECT_PRED3(Near, f.At(s.x, s.y), s.want[frame], 2)
                << s.x << "," << s.y << ": " << Hex(f.At(s.x, s.y));
        p.Advance();
    }
}

namespace {

// DefineFunction2 of `name` (empty: anonymous) whose parameters live in
// registers 1, 2, ...; the body follows it.
Actions& Function2(Actions& a, const std::string& name, const std::vector<std::string>& params,
                   int registers, const Actions& body) {
    // Layout: name and its terminator, 16-bit parameter count, register count, 16-bit flags of
    // zero, then per parameter its register number (1, 2, ...) and its name, and last the 16-bit
    // body length.
    std::vector<uint8_t> p(name.begin(), name.end());
    p.push_back(0);
    p.push_back(uint8_t(params.size()));
    p.push_back(0);
    p.push_back(uint8_t(registers));
    p.push_back(0);
    p.push_back(0);
    for (size_t i = 0; i < params.size(); ++i) {
        p.push_back(uint8_t(i + 1));
        p.insert(p.end(), params[i].begin(), params[i].end());
        p.push_back(0);
    }
    // The length only holds bodies below 65536 bytes; the body's bytes are then appended one by
    // one, so they directly follow the definition as its code.
    p.push_back(uint8_t(body.Bytes().size()));
    p.push_back(uint8_t(body.Bytes().size() >> 8));
    a.Raw(0x8E, p);
    for (uint8_t b : body.Bytes())
        a.Op(b);
    return a;
}

// DefineFunction (the first form): parameters are locals by name.
Actions& Function1(Actions& a, const std::string& name, const std::vector<std::string>& params,
                   const Actions& body) {
    // Name, 16-bit parameter count, the parameter names, and the 16-bit body length, with the body
    // appended right after, as in Function2.
    std::vector<uint8_t> p(name.begin(), name.end());
    p.push_back(0);
    p.push_back(uint8_t(params.size()));
    p.push_back(0);
    for (const std::string& s : params) {
        p.insert(p.end(), s.begin(), s.end());
        p.push_back(0);
    }
    p.push_back(uint8_t(body.Bytes().size()));
    p.push_back(uint8_t(body.Bytes().size() >> 8));
    a.Raw(0x9B, p);
    for (uint8_t b : body.Bytes())
        a.Op(b);
    return a;
}

Actions& PushRegister(Actions& a, int r) {
    // A push whose single value is of type 4, the register number that follows.
    return a.Raw(0x96, {4, uint8_t(r)});
}

} // namespace

TEST(SwfActions, FunctionsRegistersAndClipControlThroughMembersAndProperties) {
    // A clip named "clip" whose frame k shows a red bar (k + 1) * 10 pixels
    // wide across the top.
    Writer w(100, 100, 10);
    TimelineBuilder clip;
    // Each frame swaps in a new, wider bar: frame k is (k + 1) × 10 pixels wide, so the 1-based
    // frame 5 is 50 pixels wide.
    for (int k = 0; k < 8; ++k) {
        if (k > 0)
            clip.Remove(1);
        clip.Place(1, Rect(w, FillSpec::Solid(Rgb(255, 0, 0)), 0, 0, (k + 1) * 10, 20));
        clip.ShowFrame();
    }
    const uint16_t clipId = w.DefineSprite(clip);
    w.Root().Place(1, clipId, Matrix(), nullptr, "clip");

    // jumpTo(frame): clip.gotoAndStop(frame); last = frame + 1 through a
    // register; returns it.
    Actions jump;
    // Calls clip.gotoAndStop(frame): the argument from register 1, the count 1, the object and the
    // method name, then drops the call's result.
    PushRegister(jump, 1).PushInt(1).PushString("clip").PushString("gotoAndStop").Op(0x52).Pop();
    // Stores frame + 1 in register 2 and pops the copy left on the stack.
    PushRegister(jump, 1).PushInt(1).Add2().Raw(0x87, {2}).Pop();
    jump.PushString("last");
    PushRegister(jump, 2).SetVariable();
    PushRegister(jump, 2).Op(0x3E);
    // twice(n): n * 2, n a local by name.
    Actions twice;
    twice.PushString("n").GetVariable().PushInt(2).Multiply().Op(0x3E);
    Actions seven;
    seven.PushInt(7).Op(0x3E);

    Actions a;
    Function2(a, "jumpTo", {"frame"}, 3, jump);
    Function1(a, "twice", {"n"}, twice);
    // Calls jumpTo(5): arguments, then their count, then the name; the result 5 + 1 = 6 goes to
    // "result", and "last" gets 6 from inside the function.
    a.PushString("result").PushInt(5).PushInt(1).PushString("jumpTo").Op(0x3D).SetVariable();
    // twice(21) = 42, with n read by name as a local.
    a.PushString("t").PushInt(21).PushInt(1).PushString("twice").Op(0x3D).SetVariable();
    // An anonymous function kept in a variable, called by its name.
    a.PushString("f");
    Function2(a, "", {}, 1, seven);
    a.SetVariable();
    // Calls the anonymous function through the variable "f" with no arguments, so "u" becomes 7.
    a.PushString("u").PushInt(0).PushString("f").Op(0x3D).SetVariable();
    // Properties: _currentframe read, _x set by index; _alpha set and _x
    // read as members of the clip.
    a.PushString("cf").PushString("clip").PushInt(4).Op(0x22).SetVariable();
    // Property index 0 set to 30; the member read below sees it, so "x" becomes "30".
    a.PushString("clip").PushInt(0).PushInt(30).Op(0x23);
    a.PushString("clip").GetVariable().PushString("_alpha").PushInt(50).Op(0x4F);
    a.PushString("x").PushString("clip").GetVariable().PushString("_x").Op(0x4E).SetVariable();
    // A method nobody knows is skipped.
    a.PushInt(0).PushString("clip").PushString("explode").Op(0x52).Pop();
    w.Root().Action(a);
    w.Root().ShowFrame();
    w.Root().ShowFrame();

    Trace::Collector log;
    Player p(Load(w));
    // The expectations hold after a rewind, which replays the root's first frame and its script.
    p.Rewind();
    EXPECT_EQ(p.GetVariable("result"), "6");
    EXPECT_EQ(p.GetVariable("last"), "6");
    EXPECT_EQ(p.GetVariable("t"), "42");
    EXPECT_EQ(p.GetVariable("u"), "7");
    EXPECT_EQ(p.GetVariable("cf"), "5");
    EXPECT_EQ(p.GetVariable("x"), "30");
    EXPECT_NE(log.Text().find("explode"), std::string::npos) << log.Text();
    // The root has two frames, so the three steps draw frames 0, 1 and 0 again; the clip was
    // stopped on frame 5, so the picture must not change.
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        const Frame f = Draw(p);
        // Frame 5 of the clip: 50 pixels wide, moved right by 30, at half
        // alpha over white; stopped there.
        EXPECT_PRED3(Near, f.At(75, 10), Argb(255, 127, 127), 2) << Hex(f.At(75, 10));
        EXPECT_EQ(f.At(85, 10), 0xFFFFFFFFu);
        EXPECT_EQ(f.At(25, 10), 0xFFFFFFFFu);
        p.Advance();
    }
}
