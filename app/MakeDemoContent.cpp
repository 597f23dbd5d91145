// Draws the demo project's still images into a folder (build time): made
// here rather than shipped, so the repository holds no binary pictures.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <wx/image.h>
#include <wx/init.h>

namespace {

// Every image is 640 by 480, a 4:3 frame; the 1.333 factors below stretch u so that circles come
// out round.
constexpr int kW = 640, kH = 480;
constexpr double kPi = 3.14159265358979323846;

// Clamps to 0..255 and rounds to the nearest value: 127.6 gives 128, -3 gives 0 and 300 gives 255.
unsigned char clampByte(double v) {
    return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
}

// f(u, v, rgb) with u, v from 0 to 1 and rgb from 0 to 255.
bool draw(const std::string& file, const std::function<void(double, double, double*)>& f) {
    // RGB bytes are written straight into the image buffer, three per pixel, row by row from the
    // top.
    wxImage image(kW, kH);
    unsigned char* p = image.GetData();
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x, p += 3) {
            double c[3] = {0, 0, 0};
            // Each pixel is sampled at its centre: the first column gets u = 0.5/640 and the last
            // 639.5/640, so u and v never reach exactly 0 or 1.
            f((x + 0.5) / kW, (y + 0.5) / kH, c);
            p[0] = clampByte(c[0]);
            p[1] = clampByte(c[1]);
            p[2] = clampByte(c[2]);
        }
    }
    if (!image.SaveFile(file, wxBITMAP_TYPE_PNG)) {
        fprintf(stderr, "make_demo_content: could not write %s\n", file.c_str());
        return false;
    }
    return true;
}

} // namespace

// Each image is drawn as draw(...) && ok, so a failure is remembered while every later image is
// still attempted; any failed write or copy gives exit code 1.
int main(int argc, char** argv) {
    // Exactly one argument, the output folder, is accepted; anything else exits with 2.
    if (argc != 2) {
        fprintf(stderr, "usage: make_demo_content FOLDER\n");
        return 2;
    }
    // Initialises the toolkit so that images can be made and saved as PNG.
    wxInitializer toolkit;
    wxImage::AddHandler(new wxPNGHandler);
    // A trailing slash is added so file names can be appended directly.
    const std::string dir = std::string(argv[1]) + "/";
    bool ok = true;
    // A sunset: warm sky over a purple sea, with a sun.
    ok = draw(dir + "sunset.png",
              [](double u, double v, double* c) {
                  // d is the distance from the sun's centre at (0.5, 0.55), with the horizontal
                  // part scaled 4:3; sky pixels closer than 0.15 are painted as sun.
                  double d = std::hypot((u - 0.5) * 1.333, v - 0.55);
                  if (v < 0.6) {
                      c[0] = 255;
                      // Green rises from 60 at the top to 220 at the horizon, where v = 0.6.
                      c[1] = 60 + 160 * v / 0.6;
                      c[2] = 40 + 60 * v;
                      if (d < 0.15) {
                          c[0] = 255, c[1] = 240, c[2] = 120;
                      }
                  } else {
                      // Red swings between 30 and 150 in narrow bands across the sea.
                      c[0] = 90 + 60 * std::sin(v * 90);
                      c[1] = 20;
                      c[2] = 120;
                  }
              }) &&
         ok;
    // Plasma: sums of waves in every channel.
    ok = draw(dir + "plasma.png",
              [](double u, double v, double* c) {
                  double s = std::sin(u * 10) + std::sin(v * 8 + u * 4) +
                             std::sin(std::hypot(u - 0.5, v - 0.5) * 24);
                  // Each channel passes the same sum s through a sine with its own phase, so the
                  // colours cycle as s changes.
                  c[0] = 128 + 127 * std::sin(s * kPi / 2);
                  c[1] = 128 + 127 * std::sin(s * kPi / 2 + 2.1);
                  c[2] = 128 + 127 * std::sin(s * kPi / 2 + 4.2);
              }) &&
         ok;
    // Rings: concentric colour rings.
    ok = draw(dir + "rings.png",
              [](double u, double v, double* c) {
                  // The aspect-corrected distance from the centre, times 18; the channels run at
                  // different rates, so each colour's rings have their own width.
                  double r = std::hypot((u - 0.5) * 1.333, v - 0.5) * 18;
                  c[0] = 128 + 127 * std::cos(r);
                  c[1] = 128 + 127 * std::cos(r * 0.5 + 1);
                  c[2] = 255 * (0.5 + 0.5 * std::sin(r * 0.25));
              }) &&
         ok;
    // Colour bars over a grey ramp.
    ok = draw(dir + "bars.png",
              [](double u, double v, double* c) {
                  static const int bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                                 {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                                 {0, 0, 255},     {0, 0, 0}};
                  if (v < 0.75) {
                      // In the top three quarters, u*8 picks one of eight bars: u = 0.3 gives bar
                      // 2, the {0, 255, 255} entry.
                      const int* b = bars[(int)(u * 8) % 8];
                      c[0] = b[0], c[1] = b[1], c[2] = b[2];
                  } else {
                      // The bottom quarter is a grey ramp from black at the left to nearly white
                      // at the right.
                      c[0] = c[1] = c[2] = 255 * u;
                  }
              }) &&
         ok;
    // Black and white stripes with a bright diagonal: made for luma keying.
    ok = draw(dir + "stripes.png",
              [](double u, double v, double* c) {
                  // A 12 by 9 checkerboard: a tile is bright when its column plus its row is even.
                  bool on = ((int)(u * 12) + (int)(v * 9)) % 2 == 0;
                  c[0] = c[1] = c[2] = on ? 250 : 8;
                  // A band where u and v are within 0.04 of each other is painted over the
                  // stripes.
                  if (std::fabs(u - v) < 0.04) {
                      c[0] = 255, c[1] = 200, c[2] = 0;
                  }
              }) &&
         ok;
    // A grid of coloured tiles.
    ok = draw(dir + "grid.png",
              [](double u, double v, double* c) {
                  int i = (int)(u * 8), j = (int)(v * 6);
                  // Grid lines fall where the position inside a tile is in its first 6% across or
                  // its first 8% down.
                  bool line = std::fmod(u * 8, 1.0) < 0.06 || std::fmod(v * 6, 1.0) < 0.08;
                  // Red steps with column i, green with row j, and blue falls with both: tile (7,
                  // 5) gives 229, 220 and -10, which clamps to 0.
                  c[0] = line ? 20 : 40 + 27 * i;
                  c[1] = line ? 20 : 40 + 36 * j;
                  c[2] = line ? 20 : 230 - 20 * (i + j);
              }) &&
         ok;
    // A folder cell's slideshow: three of the pictures, in name order.
    std::error_code ec;
    // Errors go to ec instead of throwing; if the folder is not made, the copies below fail and
    // are reported.
    std::filesystem::create_directories(dir + "slideshow", ec);
    // Each entry pairs a source image with its name in the slideshow; the numeric prefixes fix the
    // name order.
    const char* slides[][2] = {
        {"sunset.png", "1-sunset.png"}, {"rings.png", "2-rings.png"}, {"grid.png", "3-grid.png"}};
    for (const auto& slide : slides) {
        // Existing copies are overwritten, so running the tool again refreshes the slideshow.
        std::filesystem::copy_file(dir + slide[0], dir + "slideshow/" + slide[1],
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            fprintf(stderr, "make_demo_content: could not copy %s: %s\n", slide[0],
                    ec.message().c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
