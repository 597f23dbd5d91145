// Draws the generator library's pictures and thumbnails into its folder:
//   make_generator_content pictures FOLDER    the textures the generators use
//   make_generator_content thumbnails FOLDER  each generator's own frame after
//                                             three seconds of a drum loop,
//                                             as NAME.jpg beside NAME.xml
// The pictures are drawn at every build into the staged data folder (at
// 1024 x 1024 they are too large to keep in the repository); the thumbnails
// are small and kept there (target generator_thumbnails).
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include <wx/image.h>
#include <wx/init.h>

#include "foundation/linux/LinuxSystem.h"
#include "generators/tools/GeneratorStage.h"

namespace {

// Sharp on a full-HD output even where a generator zooms into them.
constexpr int kSize = 1024;
constexpr double kPi = 3.14159265358979323846;

unsigned char byte(double v) {
    return (unsigned char)(v < 0 ? 0 : v > 1 ? 255 : v * 255 + 0.5);
}

// A hue (0 to 1) at full saturation and value.
void hue(double h, double* rgb) {
    for (int i = 0; i < 3; ++i) {
        const double x = std::fmod(h * 6 + 4 - 2 * i + 6, 6.0); // red at 0
        rgb[i] = std::fmin(1.0, std::fmax(0.0, std::fabs(x - 3) - 1));
    }
}

// f(u, v, rgb) with u, v from -1 to 1 and rgb from 0 to 1.
bool draw(const std::string& file, const std::function<void(double, double, double*)>& f) {
    wxImage image(kSize, kSize);
    unsigned char* p = image.GetData();
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x, p += 3) {
            double c[3] = {0, 0, 0};
            f((x + 0.5) / kSize * 2 - 1, (y + 0.5) / kSize * 2 - 1, c);
            p[0] = byte(c[0]);
            p[1] = byte(c[1]);
            p[2] = byte(c[2]);
        }
    }
    if (!image.SaveFile(file, wxBITMAP_TYPE_PNG)) {
        fprintf(stderr, "make_generator_content: could not write %s\n", file.c_str());
        return false;
    }
    return true;
}

bool pictures(const std::string& dir) {
    bool ok = true;
    // A soft white glow for sprites (additive: black adds nothing).
    ok &= draw(dir + "flare.png", [](double u, double v, double* c) {
        const double r = std::sqrt(u * u + v * v);
        const double a = std::pow(std::fmax(0.0, 1 - r), 2.2);
        c[0] = c[1] = c[2] = a;
    });
    ok &= draw(dir + "white.png", [](double, double, double* c) { c[0] = c[1] = c[2] = 1; });
    ok &= draw(dir + "plasma.png", [](double u, double v, double* c) {
        const double a = std::sin(u * 5) + std::sin(v * 4 + 1) + std::sin((u + v) * 3) +
                         std::sin(std::sqrt(u * u + v * v) * 8);
        hue(a / 8 + 0.5, c);
    });
    ok &= draw(dir + "rings.png", [](double u, double v, double* c) {
        const double r = std::sqrt(u * u + v * v);
        hue(r * 0.7, c);
        const double band = 0.5 + 0.5 * std::cos(r * 9 * kPi);
        for (int i = 0; i < 3; ++i) {
            c[i] *= 0.25 + 0.75 * band;
        }
    });
    ok &= draw(dir + "checker.png", [](double u, double v, double* c) {
        const bool dark = ((int)std::floor((u + 1) * 4) + (int)std::floor((v + 1) * 4)) & 1;
        hue((u + v) / 8 + (dark ? 0.55 : 0.05), c);
        for (int i = 0; i < 3; ++i) {
            c[i] *= dark ? 0.35 : 1.0;
        }
    });
    ok &= draw(dir + "stripes.png", [](double u, double v, double* c) {
        hue((u + 1) / 2, c);
        const double fade = 1 - 0.6 * std::fabs(v);
        for (int i = 0; i < 3; ++i) {
            c[i] *= fade;
        }
    });
    return ok;
}

bool thumbnails(const std::string& dir) {
    Path::SetAlias("gen", dir.c_str());
    genstage::Stage stage(320, 240);
    if (!stage.Ok()) {
        fprintf(stderr, "make_generator_content: no off-screen OpenGL\n");
        return false;
    }
    GeneratorLibrary* library = stage.Library();
    bool ok = library->GetCount() > 0;
    IteratorPtr<Generator> it(library->GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        Generator& g = *it->CurrentItem();
        if (!g.Start()) {
            fprintf(stderr, "make_generator_content: %s does not start\n", g.GetName().c_str());
            ok = false;
            continue;
        }
        for (int frame = 0; frame < 90; ++frame) {
            stage.Frame(g);
        }
        std::vector<uint32_t> pixels = stage.Grab(g, 96, 72);
        g.Stop();
        if (pixels.empty()) {
            ok = false;
            continue;
        }
        wxImage image(96, 72);
        unsigned char* p = image.GetData();
        for (uint32_t px : pixels) {
            *p++ = (px >> 16) & 0xFF;
            *p++ = (px >> 8) & 0xFF;
            *p++ = px & 0xFF;
        }
        std::string file = g.GetFilePath().GetPath();
        file.replace(file.size() - 3, 3, "jpg");
        image.SetOption(wxIMAGE_OPTION_QUALITY, 80);
        if (!image.SaveFile(file, wxBITMAP_TYPE_JPEG)) {
            fprintf(stderr, "make_generator_content: could not write %s\n", file.c_str());
            ok = false;
        } else {
            printf("%s\n", file.c_str());
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: make_generator_content pictures|thumbnails FOLDER\n");
        return 2;
    }
    wxInitializer toolkit;
    LinuxSystem::Boot();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) {
        wxImage::AddHandler(new wxJPEGHandler);
    }
    const std::string what = argv[1];
    const std::string dir = std::string(argv[2]) + "/";
    bool ok = false;
    if (what == "pictures") {
        ok = pictures(dir);
    } else if (what == "thumbnails") {
        ok = thumbnails(dir);
    } else {
        fprintf(stderr, "usage: make_generator_content pictures|thumbnails FOLDER\n");
        return 2;
    }
    return ok ? 0 : 1;
}
