/*
 * Checks how the Linux display code lists monitors and resolutions, picks an interface scale, and
 * copies bitmaps between pixel layouts and into toolkit images. The monitor test expects the
 * 1920x1080 Mesa-backed display the test process runs on. The two-monitor tests start a pair of
 * Xorg dummy-driver servers per test and run the separate display_probe program against them. They
 * then search the probe's printed lines, because the test process cannot switch its own connection
 * to those servers.
 */
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <wx/image.h>

#include "display/InterfaceScale.h"
#include "display/linux/LinuxBlitterService.h"
#include "display/linux/LinuxInterfaceScale.h"
#include "display/linux/LinuxMonitorService.h"
#include "sources/VelBitmap.h"
#include "tests/support/TempDir.h"
#include "tests/support/XorgDummy.h"

namespace {

// The fourth field of each mode is a flag that must be set for the mode to be listed, and the
// third is the bit depth.
TEST(Resolutions, OnlySafeThirtyTwoBitModesAndConsecutiveDuplicatesOnce) {
    std::vector<DisplayMode> modes = {
        {1920, 1080, 32, true, 60}, {1024, 768, 32, true, 60}, {1024, 768, 32, true, 75},
        {1024, 768, 16, true, 60},  {800, 600, 32, false, 60}, {800, 600, 32, true, 60},
        {1024, 768, 32, true, 85},
    };
    std::vector<std::string> got;
    for (const MonitorResolution& r : BuildResolutionList(modes)) {
        got.push_back(r.GetString());
    }
    // Tracing the modes: 1920x1080 is kept and 1024x768@60 is kept. 1024x768@75 repeats the
    // previous entry and is dropped, the 16-bit mode and the 800x600 mode with the flag cleared
    // are dropped, and 800x600 is kept. 1024x768@85 is kept again because only a repeat of the
    // last kept entry is removed.
    EXPECT_EQ(got, (std::vector<std::string>{"1920x1080", "1024x768", "800x600", "1024x768"}));
    // A list holding only a 16-bit mode yields no resolutions at all.
    EXPECT_TRUE(BuildResolutionList({{640, 480, 16, true, 60}}).empty());
}

TEST(Monitors, XvfbShowsOneNamedDisplay) {
    LinuxMonitorService service;
    ASSERT_TRUE(service.Initialize());
    ASSERT_EQ(service.GetCount(), 1);
    const MonitorInfo& info = service.GetFirst()->GetInfo();
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    // "1 <renderer> <vendor> <version>" from a GL context on the display.
    EXPECT_EQ(info.name.rfind("1 ", 0), 0u) << info.name;
    EXPECT_NE(info.name.find("Mesa"), std::string::npos) << info.name;
    ASSERT_FALSE(service.GetFirst()->GetResolutions().empty());
    EXPECT_EQ(service.GetFirst()->GetResolutions().front().GetString(), "1920x1080");

    // An unknown name, such as a monitor number that no longer exists, resolves to the first
    // monitor instead of null.
    EXPECT_EQ(service.GetByName(info.name.c_str()), service.GetFirst());
    EXPECT_EQ(service.GetByName("2 a display of yesterday"), service.GetFirst());
    // Re-enumeration must succeed and still find exactly one monitor.
    EXPECT_TRUE(service.Update());
    EXPECT_EQ(service.GetCount(), 1);
}

// ---- the console's scale on dense displays ----

TEST(InterfaceScale, ComesFromTheRequestTheDesktopsDpiOrTheMonitorsSize) {
    // Each case gives the pixel size, the physical size in millimetres, the Xft.dpi value (0 when
    // absent) and the user's request string. It expects a scale factor, a whole-number window
    // scale, and a text scale that in every row equals factor divided by window, e.g. 1.75 / 2 =
    // 0.875.
    struct Case {
        const char* what;
        InterfaceScaleInputs in;
        double factor;
        int window;
        double text;
    } cases[] = {
        {"a plain HD monitor", {1920, 1080, 510, 290, 0, ""}, 1.0, 1, 1.0},
        {"4K on 27 inches (163 dpi)", {3840, 2160, 597, 336, 0, ""}, 1.75, 2, 0.875},
        {"4K on 15.6 inches (282 dpi): kept to what fits",
         {3840, 2160, 344, 194, 0, ""},
         2.5,
         2,
         1.25},
        {"Xft.dpi wins over the size", {3840, 2160, 597, 336, 192, ""}, 2.0, 2, 1.0},
        {"Xvfb's invented 96 dpi", {3840, 2160, 1016, 571, 0, ""}, 1.0, 1, 1.0},
        {"no millimetres at all", {3840, 2160, 0, 0, 0, ""}, 1.0, 1, 1.0},
        {"a projector's made-up size", {1920, 1080, 1600, 900, 0, ""}, 1.0, 1, 1.0},
        {"a 1280x800 laptop never shrinks the console off it",
         {1280, 800, 170, 106, 0, ""},
         1.0,
         1,
         1.0},
        {"1.5 at 2560x1440: text only, two would leave 1280x720",
         {2560, 1440, 0, 0, 144, ""},
         1.5,
         1,
         1.5},
        {"the user's factor", {1920, 1080, 510, 290, 0, "1.5"}, 1.5, 2, 0.75},
        {"the user's whole factor", {1920, 1080, 510, 290, 0, "2"}, 2.0, 2, 1.0},
        {"auto is the default", {3840, 2160, 0, 0, 192, "auto"}, 2.0, 2, 1.0},
        {"a broken request falls back", {3840, 2160, 0, 0, 192, "huge"}, 2.0, 2, 1.0},
        {"out of range falls back", {1920, 1080, 0, 0, 0, "8"}, 1.0, 1, 1.0},
    };
    for (const Case& c : cases) {
        const InterfaceScale s = ChooseInterfaceScale(c.in);
        EXPECT_DOUBLE_EQ(s.factor, c.factor) << c.what;
        EXPECT_EQ(s.window, c.window) << c.what;
        EXPECT_NEAR(s.text, c.text, 1e-9) << c.what;
        // Every choice, including a fallback, must carry a non-empty explanation.
        EXPECT_FALSE(s.reason.empty()) << c.what;
    }
    // A request that cannot be parsed gets a reason naming the LUMIVO_SCALE variable, so the user
    // can see where the bad value came from.
    EXPECT_NE(ChooseInterfaceScale({3840, 2160, 0, 0, 0, "huge"}).reason.find("LUMIVO_SCALE"),
              std::string::npos);
}

TEST(InterfaceScale, ReadsXftDpiFromTheResourceString) {
    // The key is found among other resource lines and its tab-separated value is read.
    EXPECT_EQ(ParseXftDpi("Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n"), 192);
    // Fractional values are kept rather than truncated.
    EXPECT_EQ(ParseXftDpi("Xft.dpi: 144.5"), 144.5);
    // A missing key, a non-numeric value and a null string all give 0, the "no Xft.dpi" value used
    // by the scale inputs above.
    EXPECT_EQ(ParseXftDpi("Xcursor.size:\t24\n"), 0);
    EXPECT_EQ(ParseXftDpi("Xft.dpi:\tlarge\n"), 0);
    EXPECT_EQ(ParseXftDpi(nullptr), 0);
}

// ---- blitter ----

uint32_t argb(uint32_t r, uint32_t g, uint32_t b) {
    // Packs an opaque pixel as 0xAARRGGBB with alpha forced to 255.
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// Takes ownership of the raw pointer from CreateBitmap so each test frees its bitmaps.
std::unique_ptr<VelBitmap> bitmap(int w, int h, VelBitmapType type) {
    return std::unique_ptr<VelBitmap>(VelBitmap::CreateBitmap(w, h, type));
}

TEST(Blitter, ConvertsBetweenLayouts) {
    LinuxBlitterService blitter;
    auto rgba = bitmap(2, 1, kVelBitmap32);
    uint32_t px[2] = {argb(10, 20, 30), argb(40, 50, 60)};
    memcpy(rgba->GetDataPtr(), px, 8);

    auto rgb = bitmap(2, 1, kVelBitmap24);
    blitter.Blit(*rgba, *rgb);
    // The 24-bit layout stores blue, green, red for each pixel with alpha dropped, so argb(10, 20,
    // 30) becomes 30, 20, 10.
    const unsigned char want24[] = {30, 20, 10, 60, 50, 40};
    EXPECT_EQ(memcmp(rgb->GetDataPtr(), want24, 6), 0);

    auto back = bitmap(2, 1, kVelBitmap32);
    blitter.Blit(*rgb, *back);
    // Converting back must restore the exact 32-bit values, alpha 255 included.
    EXPECT_EQ(memcmp(back->GetDataPtr(), px, 8), 0);

    // YUV 4:2:2 (Cb, Y0, Cr, Y1): grey stays grey; a red chroma pushes red.
    auto yuv = bitmap(2, 1, kVelBitmap16Alt);
    // Cb 128 is neutral and Cr 200 is 72 above neutral, shared by both luma samples 100 and 50.
    const unsigned char group[] = {128, 100, 200, 50};
    memcpy(yuv->GetDataPtr(), group, 4);
    blitter.Blit(*yuv, *back);
    uint32_t out[2];
    memcpy(out, back->GetDataPtr(), 8);
    auto expectRGB = [](uint32_t p, int r, int g, int b) {
        EXPECT_NEAR(int((p >> 16) & 255), r, 1);
        EXPECT_NEAR(int((p >> 8) & 255), g, 1);
        EXPECT_NEAR(int(p & 255), b, 1);
        EXPECT_EQ(p >> 24, 255u);
    };
    // Pixel 0: R = 100 + 1.14*72 ≈ 182, G = 100 - 0.581*72 ≈ 58, and B stays 100 because Cb is
    // neutral. Each channel has a tolerance of 1.
    expectRGB(out[0], std::min(255, int(100 + 1.14 * 72)), int(100 - 0.581 * 72), 100);
    // Pixel 1: R = 50 + 82 = 132, G = 50 - 41.8 ≈ 8, B = 50.
    expectRGB(out[1], int(50 + 1.14 * 72), 8, 50);
}

TEST(Blitter, CopiesRowsOfDifferentLengthAndIgnoresOtherSizes) {
    LinuxBlitterService blitter;
    auto src = bitmap(2, 2, kVelBitmap32);
    uint32_t px[4] = {argb(1, 2, 3), argb(4, 5, 6), argb(7, 8, 9), argb(10, 11, 12)};
    memcpy(src->GetDataPtr(), px, 16);

    // A destination whose rows are longer than its pixels (a surface row).
    std::vector<uint32_t> wide(8, 0xDEADBEEF);
    VelBitmap dst(2, 2, kVelBitmap32);
    // A row stride of 16 bytes holds four 32-bit words per row, but the bitmap is only 2 pixels
    // wide. The last two words of each row must keep their 0xDEADBEEF filler.
    dst.SetContent(2, 2, reinterpret_cast<unsigned char*>(wide.data()), kVelBitmap32, 16, false);
    blitter.Blit(*src, dst);
    EXPECT_EQ(wide, (std::vector<uint32_t>{px[0], px[1], 0xDEADBEEF, 0xDEADBEEF, px[2], px[3],
                                           0xDEADBEEF, 0xDEADBEEF}));

    // A 3x2 destination does not match the 2x2 source, so the blit must leave all 24 of its bytes
    // as they were.
    auto other = bitmap(3, 2, kVelBitmap32);
    memset(other->GetDataPtr(), 7, 24);
    blitter.Blit(*src, *other);
    EXPECT_EQ(other->GetDataPtr()[0], 7);
}

TEST(Blitter, ScalesIntoToolkitImages) {
    LinuxBlitterService blitter;
    auto src = bitmap(2, 1, kVelBitmap32);
    uint32_t px[2] = {argb(255, 0, 0), argb(0, 0, 255)};
    memcpy(src->GetDataPtr(), px, 8);
    wxImage same(2, 1);
    blitter.Blit(*src, same);
    EXPECT_EQ(same.GetRed(0, 0), 255);
    EXPECT_EQ(same.GetBlue(1, 0), 255);
    EXPECT_EQ(same.GetRed(1, 0), 0);

    // Scaling 2x1 to 8x4 keeps the left edge red and the right edge blue. Using > 200 instead of
    // an exact value allows for filtering.
    wxImage big(8, 4);
    blitter.Blit(*src, big);
    EXPECT_GT(big.GetRed(0, 2), 200);
    EXPECT_GT(big.GetBlue(7, 2), 200);

    auto grey = bitmap(2, 1, kVelBitmap8);
    wxImage untouched(2, 1);
    untouched.SetRGB(0, 0, 1, 2, 3);
    // An 8-bit source is not drawn into a toolkit image, so the pixel set just before keeps its
    // green of 2.
    blitter.Blit(*grey, untouched);
    EXPECT_EQ(untouched.GetGreen(0, 0), 2);
}

// ---- two monitors on Xorg's dummy driver ----

class TwoMonitors : public ::testing::Test {
protected:
    // The ASSERT aborts the test if the dummy servers cannot start, and the server's error text is
    // printed.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(xorg_.Start(error)) << error;
        display_ = xorg_.Display();
    }
    // Runs the probe with DISPLAY pointed at the dummy pair and the binary path quoted, and throws
    // away its stderr. It returns the probe's standard output as RunCapture gives it.
    std::string probe(const std::string& args) {
        return RunCapture("DISPLAY=" + display_ + " '" + LUMIVO_TEST_BIN_DIR + "/display_probe' " +
                          args + " 2>/dev/null");
    }

    XorgDummyPair xorg_;
    std::string display_;
};

TEST_F(TwoMonitors, ListsBothDisplaysSideBySide) {
    std::string out = probe("");
    EXPECT_NE(out.find("monitors 2\n"), std::string::npos) << out;
    // Monitor 0 is the main one at the origin, and monitor 1 sits to its right at x = 1920.
    EXPECT_NE(out.find("monitor 0 geometry=0,0,1920x1080 main=1 name=1 "), std::string::npos)
        << out;
    EXPECT_NE(out.find("monitor 1 geometry=1920,0,1920x1080 main=0 name=2 "), std::string::npos)
        << out;
    // The second output's modes, as XRandR lists them, current mode first.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("resolutions 1 ([^\n]*)"))) << out;
    // The current mode comes first and is followed by a comma, so more modes follow.
    EXPECT_EQ(m[1].str().rfind("1920x1080,", 0), 0u) << m[1];
    EXPECT_NE(m[1].str().find(",1280x720"), std::string::npos) << m[1];
}

TEST_F(TwoMonitors, FullScreenCoversTheSecondDisplayAndRestoresItsMode) {
    // Arguments: monitor 1, 1280x720, and a non-zero last flag that makes the probe switch the
    // display mode. It expects the switch and then a return to 1920x1080 after full screen stops.
    std::string out = probe("fullscreen 1 1280 720 1");
    EXPECT_NE(out.find("window 1920,0,1280x720 shown=1"), std::string::npos) << out;
    EXPECT_NE(out.find("display 1 now 1280x720"), std::string::npos) << out;
    EXPECT_NE(out.find("display 1 now 1920x1080"), std::string::npos) << out;

    // With the flag at 0 the mode is never changed, so the window covers the monitor's current
    // 1920x1080.
    std::string keep = probe("fullscreen 1 1280 720 0");
    EXPECT_NE(keep.find("window 1920,0,1920x1080 shown=1"), std::string::npos) << keep;
    EXPECT_EQ(keep.find("now 1280x720"), std::string::npos) << keep;
}

TEST_F(TwoMonitors, OnAScaledDisplayTheOutputStillCoversEveryDevicePixel) {
    // At GDK_SCALE=2 the toolkit sees each 1920x1080 monitor as 960x540;
    // the output window must still cover the second one, and GL draw all
    // of its pixels.
    std::string out = RunCapture("GDK_SCALE=2 DISPLAY=" + display_ + " '" + LUMIVO_TEST_BIN_DIR +
                                 "/display_probe' fullscreen 1 1920 1080 0 2>/dev/null");
    // 960 = 1920 / 2: the window is placed and sized in the toolkit's scaled units.
    EXPECT_NE(out.find("window 960,0,960x540 shown=1"), std::string::npos) << out;
    // GL's drawable and the X window are both measured in device pixels, so both must be the full
    // 1920x1080.
    EXPECT_NE(out.find("drawable 1920x1080 xwindow 1920x1080"), std::string::npos) << out;

    std::string plain = probe("fullscreen 1 1920 1080 0");
    EXPECT_NE(plain.find("drawable 1920x1080 xwindow 1920x1080"), std::string::npos) << plain;
}

} // namespace
