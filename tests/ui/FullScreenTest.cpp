// Full-screen output on the second of two monitors (Xorg's dummy driver):
// the lumivo program, started as a user starts it, sends its output there
// and keeps its console on the first; when that monitor is switched off the
// output comes back to the console, and it returns with the monitor.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <wx/image.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/TempDir.h"
#include "tests/support/XorgDummy.h"

namespace {

struct Rgb {
    int r = -1, g = -1, b = -1;
};

Rgb PixelAt(Display* display, int x, int y) {
    Rgb c;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image) {
        unsigned long p = XGetPixel(image, 0, 0);
        c = {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255),
             static_cast<int>(p & 255)};
        XDestroyImage(image);
    }
    return c;
}

bool IsRed(const Rgb& c) {
    return c.r > 180 && c.g < 70 && c.b < 70;
}

TEST(FullScreen, TheOutputGoesToTheChosenSecondDisplay) {
    XorgDummyPair xorg;
    std::string error;
    ASSERT_TRUE(xorg.Start(error)) << error;

    TempDir dir;
    // A red picture in deck A's first cell.
    std::string png = dir / "red.png";
    wxImage image(64, 48);
    image.SetRGB(wxRect(0, 0, 64, 48), 230, 20, 20);
    ASSERT_TRUE(image.SaveFile(png, wxBITMAP_TYPE_PNG));
    std::string project = dir.Write("red.lmv", "<LUMIVO><PROJECT><BANK><CELL><Source PATH=\"" +
                                                   png + "\" /></CELL></BANK></PROJECT></LUMIVO>");

    std::string command = "DISPLAY=" + xorg.Display() + " XDG_CONFIG_HOME='" + (dir / "config") +
                          "' LUMIVO_MESSAGES=stderr LUMIVO_AUDIO_API=none LUMIVO_MIDI_API=none "
                          "LUMIVO_AUTOPLAY=A1 LUMIVO_FULLSCREEN=2 '" +
                          LUMIVO_TEST_BIN_DIR + "/lumivo' '" + project + "' > '" + (dir / "log") +
                          "' 2>&1 & echo $!";
    const int pid = std::stoi(RunCapture(command));

    Display* display = XOpenDisplay(xorg.Display().c_str());
    ASSERT_NE(display, nullptr);
    // The middle of the second display shows deck A's red output.
    bool red = false;
    for (int i = 0; i < 300 && !red; ++i) {
        red = IsRed(PixelAt(display, 1920 + 960, 540));
        if (!red) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    Rgb first = PixelAt(display, 1900, 1000);
    XCloseDisplay(display);
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string log = TempDir::Read(dir / "log");
    EXPECT_TRUE(red) << log;
    // The first display keeps the console (and its empty desktop), not the output.
    EXPECT_FALSE(IsRed(first));
    EXPECT_EQ(log.find("MESSAGE"), std::string::npos) << log;
    EXPECT_NE(kill(pid, 0), 0) << "lumivo did not end on SIGTERM";
}

// Waits (at most the limit) until the log holds the text.
bool LogSays(const std::string& file, const std::string& text, int tenths = 300) {
    for (int i = 0; i < tenths; ++i) {
        if (TempDir::Read(file).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The engine's frame count in the last line of the benchmark figures.
unsigned long long FramesNow(const std::string& stats) {
    const std::string text = TempDir::Read(stats);
    const size_t end = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
    const std::string last = text.substr(end == std::string::npos ? 0 : end + 1);
    double t = 0;
    unsigned long long frames = 0;
    return sscanf(last.c_str(), "%lf %llu", &t, &frames) == 2 ? frames : 0;
}

TEST(FullScreen, TheOutputFallsBackToTheConsoleWhileItsMonitorIsOffAndReturns) {
    XorgDummyPair xorg;
    std::string error;
    ASSERT_TRUE(xorg.Start(error)) << error;

    TempDir dir;
    std::string png = dir / "red.png";
    wxImage image(64, 48);
    image.SetRGB(wxRect(0, 0, 64, 48), 230, 20, 20);
    ASSERT_TRUE(image.SaveFile(png, wxBITMAP_TYPE_PNG));
    std::string project = dir.Write("red.lmv", "<LUMIVO><PROJECT><BANK><CELL><Source PATH=\"" +
                                                   png + "\" /></CELL></BANK></PROJECT></LUMIVO>");
    const std::string log = dir / "log", stats = dir / "stats";
    std::string command = "DISPLAY=" + xorg.Display() + " XDG_CONFIG_HOME='" + (dir / "config") +
                          "' LUMIVO_MESSAGES=stderr LUMIVO_AUDIO_API=none LUMIVO_MIDI_API=none "
                          "LUMIVO_AUTOPLAY=A1 LUMIVO_FULLSCREEN=2 LUMIVO_STATS='" +
                          stats + "' '" + LUMIVO_TEST_BIN_DIR + "/lumivo' '" + project + "' > '" +
                          log + "' 2>&1 & echo $!";
    const int pid = std::stoi(RunCapture(command));
    Display* display = XOpenDisplay(xorg.Display().c_str());
    ASSERT_NE(display, nullptr);
    auto secondShowsRed = [&] {
        for (int i = 0; i < 300; ++i) {
            if (IsRed(PixelAt(display, 1920 + 960, 540))) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    const std::string xrandr = "DISPLAY=" + xorg.Display() + " xrandr ";
    EXPECT_TRUE(secondShowsRed()) << TempDir::Read(log);

    RunCapture(xrandr + "--output DUMMY1 --off 2>&1");
    EXPECT_TRUE(LogSays(log, "The output's display 2 went away")) << TempDir::Read(log);
    // The engine draws on into the console's preview.
    const unsigned long long before = FramesNow(stats);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_GT(FramesNow(stats), before);

    RunCapture(xrandr + "--output DUMMY1 --mode 1920x1080 --right-of DUMMY0 2>&1");
    EXPECT_TRUE(LogSays(log, "The output's display 2 is back")) << TempDir::Read(log);
    EXPECT_TRUE(secondShowsRed()) << TempDir::Read(log);
    // The console stays where it was, on the first monitor.
    EXPECT_FALSE(IsRed(PixelAt(display, 1900, 1000)));

    XCloseDisplay(display);
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(TempDir::Read(log).find("MESSAGE"), std::string::npos) << TempDir::Read(log);
    EXPECT_NE(kill(pid, 0), 0) << "lumivo did not end on SIGTERM";
}

} // namespace
