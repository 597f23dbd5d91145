// Writes the committed seeds of fuzz_swf (fuzz/corpus/swf/) with our SWF
// writer: small files that reach every tag and action the player reads.
// Usage: make_swf_seeds OUTPUT_DIR
#include <cstdio>
#include <string>

#include "sources/linux/swf/SwfWriter.h"

using namespace swf;

namespace {

// Returns the id of a shape with one 400 by 300 rectangle in fill f; version goes to DefineShape.
uint16_t Box(Writer& w, const FillSpec& f, int version = 3) {
    ShapeBuilder s;
    int fill = s.AddFill(f);
    s.SetStyle(0, fill, 0);
    s.Rect(0, 0, 400, 300);
    return w.DefineShape(s, version);
}

// On failure prints the writer's message and returns false, letting main write the other seeds
// first.
bool Save(const Writer& w, const std::string& path, bool compress) {
    std::string error;
    if (!w.WriteFile(path, compress, &error)) {
        fprintf(stderr, "make_swf_seeds: %s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Exit status 2 marks a usage error, apart from 1, which main returns when any seed failed to
    // write.
    if (argc != 2) {
        fprintf(stderr, "usage: make_swf_seeds OUTPUT_DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::vector<GradientStop> stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 128}}};
    // Collected with &= so one failed file does not stop the others.
    bool ok = true;
    {
        Writer w(32, 24, 12, 6);
        // Versions 1 to 4 go to the four boxes, with solid, linear and two radial fills.
        uint16_t a = Box(w, FillSpec::Solid({10, 20, 30, 255}), 1);
        uint16_t b = Box(w, FillSpec::Linear(stops, 0, 0, 400, 300), 2);
        uint16_t c = Box(w, FillSpec::Radial(stops, 200, 150, 200), 3);
        uint16_t d = Box(w, FillSpec::Radial(stops, 200, 150, 200, 0.5), 4);
        ShapeBuilder s;
        int l = s.AddLine({40, {0, 0, 0, 255}});
        int f = s.AddFill(FillSpec::Solid({1, 2, 3, 4}));
        s.SetStyle(f, 0, l);
        s.Ellipse(200, 150, 100, 80);
        // After NewStyles the rectangle uses fill f2, added after it, while the ellipse keeps fill
        // f and line l in the same shape.
        s.NewStyles();
        int f2 = s.AddFill(FillSpec::Solid({9, 9, 9, 255}));
        s.SetStyle(0, f2, 0);
        s.Rect(10, 10, 50, 50);
        uint16_t e = w.DefineShape(s, 2);
        // Three frames: a and b placed; c added and depth 1 removed; depths 4 and 5 filled and
        // depth 3 replaced with a.
        w.Root().Place(1, a);
        w.Root().Place(2, b, Matrix(), nullptr, "b");
        w.Root().ShowFrame();
        w.Root().Place(3, c);
        w.Root().Remove(1);
        w.Root().ShowFrame();
        w.Root().Place(4, d);
        w.Root().Place(5, e);
        w.Root().Replace(3, a);
        w.Root().ShowFrame();
        ok &= Save(w, dir + "/shapes.swf", false);
    }
    {
        Writer w(32, 24, 12, 8);
        std::vector<uint32_t> px = {0xFFFF0000, 0x80FFFFFF, 0x00000000, 0xFF00FF00};
        uint16_t l1 = w.DefineBitmapLossless(2, 2, px, false);
        uint16_t l2 = w.DefineBitmapLossless(2, 2, px, true, true);
        std::vector<uint32_t> jp(8 * 8, 0x80406080);
        uint16_t j2 = w.DefineBitmapJpeg(8, 8, jp, false, 50);
        uint16_t j3 = w.DefineBitmapJpeg(8, 8, jp, true, 50);
        uint16_t j1 = w.DefineBitmapJpeg(8, 8, jp, false, 50, true);
        // Depth 5 is placed before depths 1 to 4, so placement order differs from depth order.
        w.Root().Place(5, Box(w, FillSpec::BitmapFill(j1, 0, 0, 20, true)));
        w.Root().Place(1, Box(w, FillSpec::BitmapFill(l1, 0, 0, 20, true)));
        w.Root().Place(2, Box(w, FillSpec::BitmapFill(l2, 0, 0, 40, false, false)));
        w.Root().Place(3, Box(w, FillSpec::BitmapFill(j2, 0, 0, 20, true, false)));
        ColorTransform cx;
        cx.mr = 0.5f;
        cx.aa = -20;
        // Only this placement carries a colour transform.
        w.Root().Place(4, Box(w, FillSpec::BitmapFill(j3, 0, 0, 20, false)), Matrix(), &cx);
        w.Root().ShowFrame();
        ok &= Save(w, dir + "/bitmaps.swf", false);
    }
    {
        Writer w(32, 24, 12, 8);
        uint16_t f2 = w.DefineSystemFont("DejaVu Sans", false, U"ab", 2);
        uint16_t f3 = w.DefineSystemFont("DejaVu Sans", true, U"ab", 3);
        // f1 has only the glyph b, all that the text at depth 5 draws.
        uint16_t f1 = w.DefineSystemFont("DejaVu Sans", false, U"b", 1);
        w.Root().Place(5, w.DefineText(f1, "b", 300, {0, 0, 0, 255}, 0, 200, 1));
        w.Root().Place(1, w.DefineText(f2, "ab", 200, {0, 0, 0, 255}, 0, 200, 1));
        w.Root().Place(2, w.DefineText(f3, "ba", 200, {0, 0, 0, 128}, 0, 300, 2));
        EditTextSpec e;
        e.fontId = f3;
        // Bound to "statement", the variable fuzz_swf sets before playing, so the fuzzed run
        // changes this field's text.
        e.variable = "statement";
        e.initialText = "ab ba";
        e.wordWrap = e.multiline = true;
        e.align = 2;
        w.Root().Place(3, w.DefineEditText(e));
        EditTextSpec d;
        // A second field with no font, a slash-path variable name and HTML text holding an entity.
        d.variable = "/:other";
        d.initialText = "<p>a&amp;b</p>";
        d.html = d.border = true;
        w.Root().Place(4, w.DefineEditText(d));
        w.Root().ShowFrame();
        ok &= Save(w, dir + "/text.swf", false);
    }
    {
        Writer w(32, 24, 12, 6);
        TimelineBuilder t;
        t.Action(Actions().Play());
        t.ShowFrame();
        t.Action(Actions().Stop());
        t.ShowFrame();
        // Named "clip" so the root's actions below can address the sprite by that name.
        w.Root().Place(1, w.DefineSprite(t), Matrix(), nullptr, "clip");
        Actions a;
        a.ConstantPool({"statement", "n"});
        // Constant 0 is "statement" and constant 1 is "n", so these two chains set those
        // variables.
        a.PushConstant(0).PushString("x").PushInt(3).Add2().SetVariable();
        a.PushConstant(1)
            .PushDouble(1.5)
            .PushFloat(2)
            .Multiply()
            .PushBool(true)
            .Add2()
            .SetVariable();
        a.PushNull().PushUndefined().Equals2().Pop();
        // The marker from If is passed to Land, so the increment of n between them is the code the
        // condition can skip.
        int out = a.If();
        a.PushString("n").GetVariable().Increment().Pop();
        a.Land(out);
        a.Raw(0x8B, {'c', 'l', 'i', 'p', 0}).Stop().Raw(0x8B, {0});
        w.Root().Action(a);
        w.Root().ShowFrame();
        // Labels the second frame "two", the target of GotoLabel in the third frame's actions.
        w.Root().Label("two");
        w.Root().Action(Actions().NextFrame().PreviousFrame());
        w.Root().ShowFrame();
        // Jumps three ways: to a frame named by a pushed string, by label and by number.
        w.Root().Action(Actions().PushString("two").GotoFrame2(true).GotoLabel("two").GotoFrame(0));
        w.Root().ShowFrame();
        ok &= Save(w, dir + "/actions.swf", false);
    }
    {
        Writer w(32, 24, 12, 8);
        uint16_t box = Box(w, FillSpec::Solid({200, 100, 0, 255}));
        TimelineBuilder t;
        t.Place(1, box);
        t.ShowFrame();
        ColorTransform cx;
        cx.ma = 0.5f;
        // The sprite's second frame moves depth 1 with the colour transform, so the sprite changes
        // between its frames.
        t.Move(1, Matrix(), &cx);
        t.ShowFrame();
        uint16_t sprite = w.DefineSprite(t);
        Matrix m;
        m.a = 0.5;
        m.b = 0.3;
        m.c = -0.3;
        m.d = 0.5;
        m.tx = 100;
        w.Root().Place(1, box, Matrix(), nullptr, "", 3);
        // The same sprite is placed through the Place1 and Place3 forms, and depth 2 is later
        // removed through Remove1.
        w.Root().Place1(2, sprite, m, &cx);
        w.Root().Place3(3, sprite, Matrix());
        w.Root().ShowFrame();
        w.Root().Remove1(2, sprite);
        w.Root().ShowFrame();
        // The only seed Save writes compressed.
        ok &= Save(w, dir + "/sprites.swf", true);
    }
    {
        // Shape tweens, buttons, filters, blend modes and functions, packed
        // with LZMA.
        Writer w(32, 24, 12, 8);
        ShapeBuilder from, to;
        from.SetStyle(0, from.AddFill(FillSpec::Linear(stops, 0, 0, 400, 300)), 0);
        from.Rect(0, 0, 100, 100);
        // The end shape's gradient runs the other diagonal, from (0,300) to (400,0).
        to.AddFill(FillSpec::Linear(stops, 0, 300, 400, 0));
        to.Rect(50, 50, 300, 200);
        uint16_t tween = w.DefineMorphShape(from, to);
        uint16_t box = Box(w, FillSpec::Solid({0, 200, 100, 255}));
        ButtonRecord up;
        up.charId = box;
        ButtonRecord over = up;
        over.states = 2;
        over.blend = 3;
        uint16_t button = w.DefineButton({up, over});
        TimelineBuilder t;
        t.Place(1, box);
        t.ShowFrame();
        t.ShowFrame();
        uint16_t clip = w.DefineSprite(t);
        Filter blur, shadow, glow;
        blur.blurX = blur.blurY = 3;
        shadow.kind = Filter::DropShadow;
        shadow.distance = 4;
        shadow.angle = 0.8;
        glow.kind = Filter::Glow;
        glow.knockout = true;
        w.Root().Place(1, tween);
        w.Root().PlaceEffects(2, box, Matrix(), {blur, shadow, glow}, 4);
        w.Root().Place(3, button);
        w.Root().Place(4, clip, Matrix(), nullptr, "clip");
        Actions body;
        body.Raw(0x96, {4, 1}).PushInt(1).PushString("clip").PushString("gotoAndPlay").Op(0x52);
        body.Raw(0x87, {2}).Op(0x3E);
        Actions a;
        // The body's size fills one byte here, so the body must stay under 256 bytes; the loop
        // then appends it right after this record.
        a.Raw(0x8E, {'g', 'o', 0, 1, 0, 3, 0x40, 0, 1, 'f', 0, uint8_t(body.Bytes().size()), 0});
        for (uint8_t b : body.Bytes())
            a.Op(b);
        a.PushInt(2).PushInt(1).PushString("go").Op(0x3D).Pop();
        a.PushString("clip").PushInt(0).PushInt(5).Op(0x23);
        a.PushString("clip").GetVariable().PushString("_alpha").PushInt(50).Op(0x4F);
        a.PushString("clip").PushInt(4).Op(0x22).Pop();
        w.Root().Action(a);
        w.Root().ShowFrame();
        // Sets the ratio of the morph shape at depth 1 on the second frame.
        w.Root().MoveRatio(1, 40000);
        w.Root().ShowFrame();
        // FinishLzma hands back bytes, so they are written here; a failed open, short write or
        // failed close clears ok.
        std::vector<uint8_t> data = w.FinishLzma();
        FILE* out = fopen((dir + "/effects.swf").c_str(), "wb");
        ok &= out && fwrite(data.data(), 1, data.size(), out) == data.size();
        if (out)
            ok &= fclose(out) == 0;
    }
    return ok ? 0 : 1;
}
