// Draws every picture of the window's skin (build time): knobs, crossfader,
// bars, buttons in both states, bank digits, the busy wheel, logos and icons.
// A dark console look: near-black panels, grey metal, orange for deck A and
// cyan for deck B. Drawn with Cairo, written through wxImage in the formats
// the controls read (GIF with a transparent colour, JPEG, PNG).
//
// Usage: make_skin BITMAPS_FOLDER
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/palette.h>
#include <wx/quantize.h>

namespace {

// Angles passed to cairo_arc are in radians, and they grow clockwise on screen because Cairo's y
// axis points down.
constexpr double kPi = 3.14159265358979323846;

// Channels run from 0 to 1, as Cairo takes them; Picture multiplies them by 255 when it blends
// into wxImage bytes.
struct Rgb {
    double r, g, b;
};
// The panel colour: skin pictures that sit on it blend in.
constexpr Rgb kPanel{0x1f / 255.0, 0x22 / 255.0, 0x28 / 255.0};
constexpr Rgb kMetal{0.62, 0.64, 0.68};
constexpr Rgb kDark{0.08, 0.09, 0.11};
constexpr Rgb kOrange{1.0, 0.55, 0.12};
constexpr Rgb kCyan{0.18, 0.77, 1.0};
constexpr Rgb kText{0.86, 0.88, 0.9};

// The output folder, set in main before Skin runs; every path that Picture writes starts with it.
std::string gRoot;
// Counts files that could not be saved; drawing carries on past a failure, and main turns any
// nonzero count into exit status 1.
int gFailures = 0;

// The default alpha of 1 draws opaque; the new source replaces whatever colour or pattern was set
// before.
void Set(cairo_t* cr, Rgb c, double a = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, a);
}

// Adds a closed rounded-rectangle path without filling or stroking it, so the caller chooses. The
// corners run clockwise from the top right, and new_sub_path stops the first arc from being joined
// by a line to any earlier current point. The radius r should be at most half of w and h.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// Centres the ink box of the text on (cx, cy). The extents give the real glyph bounds, and
// subtracting the bearings moves the origin so that the box centre lands there. For example, width
// 20, x_bearing 1 and cx 30 give a start at x 19. The colour is set here, so it overrides the
// caller's source.
void Text(cairo_t* cr, const char* text, double cx, double cy, double size, Rgb colour,
          bool bold = true) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy - e.height / 2 - e.y_bearing);
    Set(cr, colour);
    cairo_show_text(cr, text);
}

// A GIF holds at most 256 colours and one transparent colour: the
// see-through pixels become one key colour that nothing else is close to,
// the rest is quantised, and the key's quantised value is the mask.
wxImage ToPalette(const wxImage& source) {
    // Works on a copy so that source keeps its alpha for the second scan below.
    wxImage keyed = source.Copy();
    const int w = keyed.GetWidth(), h = keyed.GetHeight();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A pixel under half coverage counts as see-through; this matches Picture, which
            // blends only pixels with alpha of 128 or more.
            if (keyed.GetAlpha(x, y) < 128) {
                keyed.SetRGB(x, y, 255, 0, 255);
            }
        }
    }
    // Alpha is dropped so that quantising sees plain RGB, with the key colour standing in for
    // transparency.
    keyed.ClearAlpha();
    wxImage out;
    // Asks for 255 colours and fills out with the quantised image.
    wxQuantize::Quantize(keyed, out, 255, nullptr, wxQUANTIZE_FILL_DESTINATION_IMAGE);
    bool transparent = false;
    unsigned char kr = 0, kg = 0, kb = 0;
    // The mask colour is read from the quantised output rather than from the key, because
    // quantising may move the key to a nearby palette entry. The scan stops at the first
    // see-through pixel.
    for (int y = 0; y < h && !transparent; ++y) {
        for (int x = 0; x < w && !transparent; ++x) {
            if (source.GetAlpha(x, y) < 128) {
                kr = out.GetRed(x, y);
                kg = out.GetGreen(x, y);
                kb = out.GetBlue(x, y);
                transparent = true;
            }
        }
    }
    // A picture with no see-through pixel gets no mask, so every one of its colours shows.
    if (transparent) {
        out.SetMaskColour(kr, kg, kb);
    }
    return out;
}

// Draws on a transparent (or panel-filled) surface and writes the file. GIF
// keeps transparency as a mask colour; JPEG and PNG without alpha sit on the
// panel colour.
void Picture(const std::string& name, int w, int h, const std::function<void(cairo_t*)>& draw,
             bool opaque = false) {
    // A new Cairo image surface starts cleared to transparent, so pictures drawn without opaque
    // stay see-through wherever nothing is drawn.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    // Painting the panel first makes anti-aliased edges blend into the panel colour. The JPEG
    // pictures depend on this, because their alpha is dropped later.
    if (opaque) {
        Set(cr, kPanel);
        cairo_paint(cr);
    }
    draw(cr);
    cairo_destroy(cr);
    // Flushing makes sure all pending drawing has reached memory before the raw data is read.
    cairo_surface_flush(s);

    wxImage image(w, h);
    image.InitAlpha();
    // Rows can be padded, so each row is addressed through the stride rather than through w * 4.
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        // ARGB32 is a native-endian 32-bit word with alpha in the top byte, so the shifts read the
        // right channels on any byte order.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            const int a = p >> 24;
            // Cairo stores premultiplied colour.
            auto un = [a](int c) { return a ? std::min(255, c * 255 / a) : 0; };
            image.SetRGB(x, y, un((p >> 16) & 255), un((p >> 8) & 255), un(p & 255));
            image.SetAlpha(x, y, a);
        }
    }
    cairo_surface_destroy(s);

    const std::string path = gRoot + "/" + name;
    // The name may contain subfolders, such as "rotary/3.gif"; wxPATH_MKDIR_FULL creates every
    // missing level.
    wxFileName::Mkdir(wxFileName(path).GetPath(), 0755, wxPATH_MKDIR_FULL);
    // The extension picks the format, and anything that is neither gif nor jpg is saved as PNG
    // with its alpha. A name with no dot compares whole and so also ends up as PNG.
    const std::string ext = name.substr(name.rfind('.') + 1);
    wxBitmapType type = wxBITMAP_TYPE_PNG;
    if (ext == "gif") {
        type = wxBITMAP_TYPE_GIF;
        // Half-covered edges blend into the panel, the rest is see-through.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int a = image.GetAlpha(x, y);
                // Only pixels at 128 or above stay opaque in ToPalette, so their partial coverage
                // is baked in as a mix with the panel colour. Alpha 191 gives k of about 0.75, so
                // the result is 75% pixel and 25% panel. Fully opaque pixels are left untouched.
                if (a >= 128 && a < 255) {
                    const double k = a / 255.0;
                    image.SetRGB(x, y,
                                 static_cast<unsigned char>(image.GetRed(x, y) * k +
                                                            kPanel.r * 255 * (1 - k)),
                                 static_cast<unsigned char>(image.GetGreen(x, y) * k +
                                                            kPanel.g * 255 * (1 - k)),
                                 static_cast<unsigned char>(image.GetBlue(x, y) * k +
                                                            kPanel.b * 255 * (1 - k)));
                }
            }
        }
        image = ToPalette(image);
    } else if (ext == "jpg") {
        type = wxBITMAP_TYPE_JPEG;
        // JPEG quality runs on a 0 to 100 scale.
        image.SetOption(wxIMAGE_OPTION_QUALITY, 92);
        // JPEG has no alpha; every picture saved as jpg here is drawn with opaque set, so the
        // panel colour is already behind it.
        image.ClearAlpha();
    }
    // A failed save is reported and counted but does not stop the remaining pictures.
    if (!image.SaveFile(wxString::FromUTF8(path.c_str()), type)) {
        fprintf(stderr, "make_skin: could not write %s\n", path.c_str());
        ++gFailures;
    }
}

// A knob at a position from 0 to 1 (or disabled).
void Knob(cairo_t* cr, double size, double position, bool enabled) {
    // c is the centre. r leaves a 4 px margin, so a 40 px knob has c 20 and r 16. The travel arc
    // at radius 17.5 with its 3 px line reaches 19 px from the centre.
    const double c = size / 2, r = size / 2 - 4;
    // The arc of travel, lit up to the position.
    const double a0 = kPi * 0.75, a1 = kPi * 2.25;
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    Set(cr, kDark);
    cairo_arc(cr, c, c, r + 1.5, a0, a1);
    cairo_stroke(cr);
    // A disabled knob shows only the dark track, with no lit part.
    if (enabled) {
        Set(cr, kOrange);
        cairo_arc(cr, c, c, r + 1.5, a0, a0 + (a1 - a0) * position);
        cairo_stroke(cr);
    }
    // The cap: brushed metal.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, size);
    // A disabled knob's cap gradient is dimmed to 55 percent.
    const double k = enabled ? 1.0 : 0.55;
    cairo_pattern_add_color_stop_rgb(g, 0, 0.42 * k, 0.44 * k, 0.48 * k);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.16 * k, 0.17 * k, 0.2 * k);
    cairo_arc(cr, c, c, r - 3, 0, 2 * kPi);
    cairo_set_source(cr, g);
    // fill_preserve keeps the circle path so that the dark outline can stroke the same path.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    Set(cr, kDark);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // The pointer.
    const double a = a0 + (a1 - a0) * position;
    cairo_set_line_width(cr, 2.5);
    Set(cr, enabled ? kText : kMetal, enabled ? 1.0 : 0.4);
    cairo_move_to(cr, c + cos(a) * (r - 12), c + sin(a) * (r - 12));
    cairo_line_to(cr, c + cos(a) * (r - 4), c + sin(a) * (r - 4));
    cairo_stroke(cr);
}

// A button face with a label: lit when on.
void Button(cairo_t* cr, int w, int h, const char* label, bool on, Rgb light,
            const char* glyph = nullptr) {
    // The face is inset by 1 px so that the 1 px outline stays inside the picture.
    RoundRect(cr, 1, 1, w - 2, h - 2, 4);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, h);
    // A lit face fades from the light colour at the top to 60 percent of it at the bottom.
    if (on) {
        cairo_pattern_add_color_stop_rgb(g, 0, light.r, light.g, light.b);
        cairo_pattern_add_color_stop_rgb(g, 1, light.r * 0.6, light.g * 0.6, light.b * 0.6);
    } else {
        cairo_pattern_add_color_stop_rgb(g, 0, 0.24, 0.26, 0.3);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.14, 0.15, 0.18);
    }
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    Set(cr, kDark);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // Dark ink on a lit face and light ink on an unlit one keep the label readable.
    Rgb ink = on ? Rgb{0.05, 0.05, 0.06} : kText;
    // When a glyph is given, it replaces the label and is drawn larger, at 55 percent of the
    // height.
    if (glyph) {
        Text(cr, glyph, w / 2.0, h / 2.0, h * 0.55, ink);
    } else {
        // Long labels shrink to fit the face.
        double size = h * 0.42;
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr, label, &e);
        if (e.width > w - 6) {
            size *= (w - 6) / e.width;
        }
        Text(cr, label, w / 2.0, h / 2.0 + 0.5, size, ink);
    }
}

// Writes every skin picture in turn. Each Picture call is independent, so a failed file does not
// affect the others.
void Skin() {
    // Crossfader: a groove with a centre notch and a fader cap.
    const int fh = 36;
    // Draws a dark groove 6 px tall centred on fh / 2 = 18, that is rows 15 to 21, with a lighter
    // 1 px line just below it. fh is a constant, so the lambda can use it without capturing.
    auto groove = [](cairo_t* cr, int w) {
        Set(cr, kDark);
        cairo_rectangle(cr, 0, fh / 2 - 3, w, 6);
        cairo_fill(cr);
        Set(cr, {0.3, 0.32, 0.36});
        cairo_rectangle(cr, 0, fh / 2 + 3, w, 1);
        cairo_fill(cr);
    };
    // The left and right pieces add a small tick in the deck colour above the groove.
    Picture("mixerslider/left.gif", 10, fh, [&](cairo_t* cr) {
        groove(cr, 10);
        Set(cr, kOrange, 0.7);
        cairo_rectangle(cr, 4, 4, 2, 5);
        cairo_fill(cr);
    });
    Picture("mixerslider/right.gif", 10, fh, [&](cairo_t* cr) {
        groove(cr, 10);
        Set(cr, kCyan, 0.7);
        cairo_rectangle(cr, 4, 4, 2, 5);
        cairo_fill(cr);
    });
    Picture("mixerslider/center.gif", 20, fh, [&](cairo_t* cr) {
        groove(cr, 20);
        Set(cr, kText);
        cairo_rectangle(cr, 9, 2, 2, 8);
        cairo_fill(cr);
    });
    // The end caps are 10 px tall and centred on the groove, spanning rows 13 to 23.
    Picture("mixerslider/l_end.gif", 6, fh, [&](cairo_t* cr) {
        RoundRect(cr, 0, fh / 2 - 5, 6, 10, 2);
        Set(cr, kOrange);
        cairo_fill(cr);
    });
    Picture("mixerslider/r_end.gif", 6, fh, [&](cairo_t* cr) {
        RoundRect(cr, 0, fh / 2 - 5, 6, 10, 2);
        Set(cr, kCyan);
        cairo_fill(cr);
    });
    // The thumb's gradient runs horizontally, light on the left, with a dark centre line.
    Picture("mixerslider/thumb.gif", 18, 34, [&](cairo_t* cr) {
        RoundRect(cr, 1, 1, 16, 32, 3);
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 18, 0);
        cairo_pattern_add_color_stop_rgb(g, 0, 0.75, 0.77, 0.8);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.35, 0.37, 0.4);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
        Set(cr, kDark);
        cairo_rectangle(cr, 8, 4, 2, 26);
        cairo_fill(cr);
    });

    // Position and speed bars.
    const int bh = 12;
    // Painting the panel over the whole picture leaves no pixel see-through, so these bar GIFs get
    // no mask colour.
    auto track = [](cairo_t* cr, int w) {
        Set(cr, kPanel);
        cairo_paint(cr);
        Set(cr, kDark);
        cairo_rectangle(cr, 0, 3, w, bh - 6);
        cairo_fill(cr);
    };
    Picture("progressbar/left.gif", 6, bh, [&](cairo_t* cr) {
        track(cr, 6);
        Set(cr, kMetal);
        cairo_rectangle(cr, 0, 2, 2, bh - 4);
        cairo_fill(cr);
    });
    Picture("progressbar/center.gif", 10, bh, [&](cairo_t* cr) { track(cr, 10); });
    Picture("progressbar/right.gif", 6, bh, [&](cairo_t* cr) {
        track(cr, 6);
        Set(cr, kMetal);
        cairo_rectangle(cr, 4, 2, 2, bh - 4);
        cairo_fill(cr);
    });
    Picture("progressbar/thumb.gif", 8, bh, [&](cairo_t* cr) {
        Set(cr, kPanel);
        cairo_paint(cr);
        RoundRect(cr, 0, 0, 8, bh, 2);
        Set(cr, kOrange);
        cairo_fill(cr);
    });
    Picture("progressbar/speedone.gif", 8, bh, [&](cairo_t* cr) {
        Set(cr, kPanel);
        cairo_paint(cr);
        RoundRect(cr, 0, 0, 8, bh, 2);
        Set(cr, {0.35, 0.9, 0.4});
        cairo_fill(cr);
    });

    // Knobs: 0 is the disabled picture, 1 to 21 the positions.
    const int ks = 40;
    // In the file numbering, 0 is the disabled knob and i is position (i - 1) / 20, so 1.gif is
    // 0.0, 11.gif is 0.5 and 21.gif is 1.0.
    Picture("rotary/0.gif", ks, ks, [&](cairo_t* cr) { Knob(cr, ks, 0.0, false); });
    for (int i = 1; i <= 21; ++i) {
        // Picture calls draw before it returns, so capturing i by reference reads the current loop
        // value.
        Picture("rotary/" + std::to_string(i) + ".gif", ks, ks,
                [&](cairo_t* cr) { Knob(cr, ks, (i - 1) / 20.0, true); });
    }

    // Two-state buttons.
    struct Face {
        const char* name;
        const char* label;
        int w;
        Rgb light;
    };
    const Face faces[] = {
        {"blnd-mix", "MIX", 40, kOrange},
        {"blnd-add", "ADD", 40, kOrange},
        {"blnd-subs", "SUB", 40, kOrange},
        {"blnd-mult", "MULT", 40, kOrange},
        {"blnd-max", "MAX", 40, kOrange},
        {"blnd-min", "MIN", 40, kOrange},
        {"msk-none", "NONE", 40, kCyan},
        {"msk-lum", "LUMA", 40, kCyan},
        {"msk-chro", "CHROMA", 40, kCyan},
        {"plb-one", "ONCE", 40, {0.35, 0.9, 0.4}},
        {"plb-loop", "LOOP", 40, {0.35, 0.9, 0.4}},
        {"plb-pingp", "PONG", 40, {0.35, 0.9, 0.4}},
        {"latch", "LATCH", 52, kOrange},
        {"auto", "AUTO", 52, kOrange},
        {"sync", "SYNC", 52, kOrange},
    };
    // Each face is written as two opaque 22 px JPEGs, named stem-on and stem-off.
    for (const Face& f : faces) {
        Picture(
            std::string("buttons/") + f.name + "-on.jpg", f.w, 22,
            [&](cairo_t* cr) { Button(cr, f.w, 22, f.label, true, f.light); }, true);
        Picture(
            std::string("buttons/") + f.name + "-off.jpg", f.w, 22,
            [&](cairo_t* cr) { Button(cr, f.w, 22, f.label, false, f.light); }, true);
    }
    // A blank face as wide as the 52 px buttons.
    Picture(
        "buttons/modes-empty.jpg", 52, 22,
        [&](cairo_t* cr) {
            RoundRect(cr, 1, 1, 50, 20, 4);
            Set(cr, {0.12, 0.13, 0.15});
            cairo_fill(cr);
        },
        true);

    // Bank selector: a display with up and down arrows and seven-segment
    // digits.
    Picture(
        "banks/background.jpg", 60, 34,
        [&](cairo_t* cr) {
            // A dark display with two metal triangles: an up arrow with its tip at (10, 8) and
            // base at y 14, and a down arrow with its tip at (10, 26) and base at y 20.
            RoundRect(cr, 1, 1, 58, 32, 4);
            Set(cr, kDark);
            cairo_fill(cr);
            Set(cr, kMetal);
            cairo_move_to(cr, 10, 8);
            cairo_line_to(cr, 15, 14);
            cairo_line_to(cr, 5, 14);
            cairo_close_path(cr);
            cairo_fill(cr);
            cairo_move_to(cr, 10, 26);
            cairo_line_to(cr, 15, 20);
            cairo_line_to(cr, 5, 20);
            cairo_close_path(cr);
            cairo_fill(cr);
        },
        true);
    // Segments a to g of each digit.
    const char* segments[10] = {"abcdef", "bc",     "abged", "abgcd",   "fgbc",
                                "afgcd",  "afgedc", "abc",   "abcdefg", "abcdfg"};
    for (int d = 0; d < 10; ++d) {
        Picture(
            "banks/led_" + std::to_string(d + 1) + ".jpg", 14, 22,
            [&](cairo_t* cr) {
                Set(cr, kDark);
                cairo_paint(cr);
                struct Seg {
                    char name;
                    double x0, y0, x1, y1;
                };
                const Seg all[] = {{'a', 3, 2, 11, 2},    {'b', 12, 3, 12, 10},
                                   {'c', 12, 12, 12, 19}, {'d', 3, 20, 11, 20},
                                   {'e', 2, 12, 2, 19},   {'f', 2, 3, 2, 10},
                                   {'g', 3, 11, 11, 11}};
                cairo_set_line_width(cr, 2.2);
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                for (const Seg& s : all) {
                    // Unlit segments are still drawn in a dim brown, so the faint outline of the 8
                    // shows behind each digit.
                    const bool lit = strchr(segments[d], s.name) != nullptr;
                    Set(cr, lit ? kOrange : Rgb{0.2, 0.12, 0.06});
                    cairo_move_to(cr, s.x0, s.y0);
                    cairo_line_to(cr, s.x1, s.y1);
                    cairo_stroke(cr);
                }
            },
            true);
    }

    // Busy wheel: twelve spokes, the lit one turning.
    auto wheel = [](cairo_t* cr, int lit) {
        for (int i = 0; i < 18; ++i) {
            const double a = 2 * kPi * i / 18;
            const int age = lit < 0 ? 99 : (lit - i + 18) % 18;
            const double alpha = lit < 0 ? 0.25 : std::max(0.15, 1.0 - age * 0.12);
            Set(cr, lit < 0 ? kMetal : kOrange, alpha);
            cairo_set_line_width(cr, 2.2);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_move_to(cr, 12 + cos(a) * 5, 12 + sin(a) * 5);
            cairo_line_to(cr, 12 + cos(a) * 10, 12 + sin(a) * 10);
            cairo_stroke(cr);
        }
    };
    // 0.png is the idle wheel, and frame i lights spoke i - 1, so stepping through the frames
    // moves the lit spoke clockwise.
    Picture("wheel/0.png", 24, 24, [&](cairo_t* cr) { wheel(cr, -1); });
    for (int i = 1; i <= 18; ++i) {
        Picture("wheel/" + std::to_string(i) + ".png", 24, 24,
                [&](cairo_t* cr) { wheel(cr, i - 1); });
    }

    // Logos and icons.
    auto wordmark = [](cairo_t* cr, int w, int h, const char* word, Rgb colour) {
        // The text is centred and 62 percent of the picture height.
        Text(cr, word, w / 2.0, h / 2.0, h * 0.62, colour);
    };
    Picture(
        "skin/velmora.gif", 120, 24, [&](cairo_t* cr) { wordmark(cr, 120, 24, "DECK A", kOrange); },
        true);
    Picture(
        "skin/kestrom.gif", 120, 24, [&](cairo_t* cr) { wordmark(cr, 120, 24, "DECK B", kCyan); },
        true);
    Picture(
        "skin/black.gif", 120, 24, [&](cairo_t* cr) { wordmark(cr, 120, 24, "OUTPUT", kText); },
        true);
    Picture(
        "skin/lumivo.gif", 150, 36,
        [&](cairo_t* cr) {
            // The gradient runs from orange at the left edge to cyan at the right. cairo_text_path
            // turns the glyphs into a path so the gradient can fill them, and the text is centred
            // on (75, 18) the same way Text centres.
            cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 150, 0);
            cairo_pattern_add_color_stop_rgb(g, 0, kOrange.r, kOrange.g, kOrange.b);
            cairo_pattern_add_color_stop_rgb(g, 1, kCyan.r, kCyan.g, kCyan.b);
            cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                                   CAIRO_FONT_WEIGHT_BOLD);
            cairo_set_font_size(cr, 26);
            cairo_text_extents_t e;
            cairo_text_extents(cr, "LUMIVO", &e);
            cairo_move_to(cr, 75 - e.width / 2 - e.x_bearing, 18 - e.height / 2 - e.y_bearing);
            cairo_text_path(cr, "LUMIVO");
            cairo_set_source(cr, g);
            cairo_fill(cr);
            cairo_pattern_destroy(g);
        },
        true);
    Picture(
        "skin/brightness.gif", 20, 20,
        [&](cairo_t* cr) {
            // A disc of radius 4 with eight rays from 6 to 9 px out; all the rays go into one path
            // and are stroked once.
            Set(cr, kText);
            cairo_arc(cr, 10, 10, 4, 0, 2 * kPi);
            cairo_fill(cr);
            cairo_set_line_width(cr, 1.5);
            for (int i = 0; i < 8; ++i) {
                const double a = 2 * kPi * i / 8;
                cairo_move_to(cr, 10 + cos(a) * 6, 10 + sin(a) * 6);
                cairo_line_to(cr, 10 + cos(a) * 9, 10 + sin(a) * 9);
            }
            cairo_stroke(cr);
        },
        true);
    Picture(
        "skin/contrast.gif", 20, 20,
        [&](cairo_t* cr) {
            Set(cr, kText);
            cairo_set_line_width(cr, 1.5);
            cairo_arc(cr, 10, 10, 8, 0, 2 * kPi);
            cairo_stroke(cr);
            // The arc from -pi/2 to pi/2 runs clockwise through the right side, and filling closes
            // it with a straight edge, so only the right half is filled.
            cairo_arc(cr, 10, 10, 8, -kPi / 2, kPi / 2);
            cairo_fill(cr);
        },
        true);
    Picture(
        "skin/trash.jpg", 40, 40,
        [&](cairo_t* cr) {
            Set(cr, kMetal);
            cairo_set_line_width(cr, 2);
            // A tapered bin body, a lid line and a handle, each stroked at 2 px.
            cairo_move_to(cr, 11, 12);
            cairo_line_to(cr, 13, 34);
            cairo_line_to(cr, 27, 34);
            cairo_line_to(cr, 29, 12);
            cairo_stroke(cr);
            cairo_move_to(cr, 8, 11);
            cairo_line_to(cr, 32, 11);
            cairo_stroke(cr);
            cairo_rectangle(cr, 16, 6, 8, 4);
            cairo_stroke(cr);
            // The three ribs build up one path that is stroked once at 1 px.
            for (int x : {17, 20, 23}) {
                cairo_move_to(cr, x, 15);
                cairo_line_to(cr, x, 31);
            }
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        },
        true);
    // PNG keeps alpha, so the 0.8 dark backing stays translucent over whatever lies behind the
    // icon.
    Picture("skin/celledit.png", 14, 14, [&](cairo_t* cr) {
        RoundRect(cr, 0.5, 0.5, 13, 13, 3);
        Set(cr, kDark, 0.8);
        cairo_fill(cr);
        Set(cr, kOrange);
        cairo_set_line_width(cr, 2);
        cairo_move_to(cr, 4, 10);
        cairo_line_to(cr, 10, 4);
        cairo_stroke(cr);
    });
    Picture(
        "skin/sidebar.jpg", 160, 300,
        [&](cairo_t* cr) {
            Set(cr, kDark);
            cairo_paint(cr);
            // Draws 14 concentric arcs around (80, 120) with radii from 10 to 88. t blends each
            // colour from orange to cyan, and each 1.2 pi sweep turns a further 0.3 pi across the
            // set.
            for (int i = 0; i < 14; ++i) {
                const double t = i / 13.0;
                Rgb c{kOrange.r * (1 - t) + kCyan.r * t, kOrange.g * (1 - t) + kCyan.g * t,
                      kOrange.b * (1 - t) + kCyan.b * t};
                Set(cr, c, 0.85);
                cairo_set_line_width(cr, 3);
                cairo_arc(cr, 80, 120, 10 + i * 6, kPi * (0.9 + t * 0.3), kPi * (2.1 + t * 0.3));
                cairo_stroke(cr);
            }
            Text(cr, "LUMIVO", 80, 250, 24, kText);
            Text(cr, "live video mixer", 80, 275, 11, kMetal, false);
        },
        true);
    // The browsers' icons.
    Picture("skin/effects.png", 16, 16, [&](cairo_t* cr) {
        // Three sparks.
        Set(cr, kOrange);
        // Each spark is an eight-point star. Its four tips sit r out, and its inner corners sit at
        // (±0.35r, ±0.35r), about 0.49r from the centre.
        for (auto [x, y, r] : {std::tuple{5.0, 6.0, 3.0}, {11.0, 4.0, 2.0}, {10.0, 11.0, 3.5}}) {
            cairo_move_to(cr, x, y - r);
            cairo_line_to(cr, x + r * 0.35, y - r * 0.35);
            cairo_line_to(cr, x + r, y);
            cairo_line_to(cr, x + r * 0.35, y + r * 0.35);
            cairo_line_to(cr, x, y + r);
            cairo_line_to(cr, x - r * 0.35, y + r * 0.35);
            cairo_line_to(cr, x - r, y);
            cairo_line_to(cr, x - r * 0.35, y - r * 0.35);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
    });
    Picture("skin/cameras.png", 16, 16, [&](cairo_t* cr) {
        RoundRect(cr, 1, 4, 10, 8, 1.5);
        Set(cr, kCyan);
        cairo_fill(cr);
        cairo_move_to(cr, 11, 8);
        cairo_line_to(cr, 15, 5);
        cairo_line_to(cr, 15, 11);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    Picture("skin/generators.png", 16, 16, [&](cairo_t* cr) {
        cairo_set_line_width(cr, 1.6);
        // Three rings with radii 2, 4.5 and 7; the middle one is cyan.
        for (int i = 0; i < 3; ++i) {
            Set(cr, i == 1 ? kCyan : kOrange);
            cairo_arc(cr, 8, 8, 2 + i * 2.5, 0, 2 * kPi);
            cairo_stroke(cr);
        }
    });
    Picture("skin/texts.png", 16, 16, [&](cairo_t* cr) { Text(cr, "T", 8, 8, 14, kText); });

    // The program's icon, for the desktop.
    Picture("skin/lumivo-icon.png", 256, 256, [&](cairo_t* cr) {
        // An 8 px margin on a 256 px canvas. The orange arc covers the left side from 0.6 pi to
        // 1.4 pi, and the cyan arc is its mirror on the right, around a light centre disc.
        RoundRect(cr, 8, 8, 240, 240, 44);
        Set(cr, kDark);
        cairo_fill(cr);
        cairo_set_line_width(cr, 18);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        Set(cr, kOrange);
        cairo_arc(cr, 128, 128, 80, kPi * 0.6, kPi * 1.4);
        cairo_stroke(cr);
        Set(cr, kCyan);
        cairo_arc(cr, 128, 128, 80, -kPi * 0.4, kPi * 0.4);
        cairo_stroke(cr);
        Set(cr, kText);
        cairo_arc(cr, 128, 128, 34, 0, 2 * kPi);
        cairo_fill(cr);
    });
}

} // namespace

// Exits with 2 on bad usage, 1 if any file failed to write, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_skin BITMAPS_FOLDER\n");
        return 2;
    }
    // The wx library stays initialised for the scope of main, and the image handlers are needed
    // for SaveFile to write GIF, JPEG and PNG.
    wxInitializer toolkit;
    wxInitAllImageHandlers();
    // gRoot must be set before Skin runs, because every output path starts with it.
    gRoot = argv[1];
    Skin();
    return gFailures == 0 ? 0 : 1;
}
