// lumivo-render run as a program on a small project in a scratch folder:
// its pictures exist and show the mix.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <wx/image.h>

#include "tests/recorder/MovieReader.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

// Starts the program with the arguments (no shell); its process, or -1.
pid_t SpawnTool(const std::vector<std::string>& args) {
    std::string program = std::string(LUMIVO_TEST_BIN_DIR) + "/lumivo-render";
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copy(args);
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

// Runs the program with the arguments (no shell); its exit status, or -1.
int RunTool(const std::vector<std::string>& args) {
    const pid_t pid = SpawnTool(args);
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string Still(const TempDir& dir, const char* name, unsigned char r, unsigned char g,
                  unsigned char b) {
    wxImage image(16, 12);
    image.SetRGB(wxRect(0, 0, 16, 12), r, g, b);
    std::string file = dir / name;
    EXPECT_TRUE(image.SaveFile(file, wxBITMAP_TYPE_PNG));
    return file;
}

// Deck A's bank (the first) holds red in cell 1; deck B's (the second)
// blue in cell 1 and green with the Invert effect in cell 2.
std::string Project(const TempDir& dir) {
    std::string red = Still(dir, "red.png", 255, 0, 0);
    std::string blue = Still(dir, "blue.png", 0, 0, 255);
    std::string green = Still(dir, "green.png", 0, 255, 0);
    auto cell = [](const std::string& file, const char* effect) {
        std::string fx = effect ? std::string("<Effect NAME=\"") + effect + "\" />" : "";
        return "<CELL><Source PATH=\"" + file + "\" />" + fx + "<Params /></CELL>";
    };
    return dir.Write("small.lmv", "<LUMIVO PATH=\"" + (dir / "small.lmv") + "\"><PROJECT><BANK>" +
                                      cell(red, nullptr) + "</BANK><BANK>" + cell(blue, nullptr) +
                                      cell(green, "Invert") + "</BANK></PROJECT></LUMIVO>");
}

struct Picture {
    bool ok = false;
    int r = 0, g = 0, b = 0;
};

Picture Centre(const std::string& file) {
    wxImage image;
    Picture p;
    if (!wxFileExists(file) || !image.LoadFile(file, wxBITMAP_TYPE_PNG)) {
        return p;
    }
    int x = image.GetWidth() / 2, y = image.GetHeight() / 2;
    p = {true, image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
    return p;
}

::testing::AssertionResult Shows(const Picture& p, int r, int g, int b, int tolerance = 3) {
    if (!p.ok) {
        return ::testing::AssertionFailure() << "no picture";
    }
    if (std::abs(p.r - r) > tolerance || std::abs(p.g - g) > tolerance ||
        std::abs(p.b - b) > tolerance) {
        return ::testing::AssertionFailure() << "shows " << p.r << "," << p.g << "," << p.b
                                             << ", expected " << r << "," << g << "," << b;
    }
    return ::testing::AssertionSuccess();
}

class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
            wxImage::AddHandler(new wxPNGHandler);
        }
        project_ = Project(dir_);
    }
    TempDir dir_;
    std::string project_;
};

TEST_F(RenderTool, WritesTheOutputAndBothPreviewsShowingTheMix) {
    const std::string out = dir_ / "out";
    ASSERT_EQ(RunTool({"-a", "1", "-b", "1", "-x", "0.5", "-t", "Linear Transparency", "-n", "4",
                       "-s", "64x48", "-o", out, project_}),
              0);
    EXPECT_TRUE(Shows(Centre(out + "/deck_a.png"), 255, 0, 0));
    EXPECT_TRUE(Shows(Centre(out + "/deck_b.png"), 0, 0, 255));
    EXPECT_TRUE(Shows(Centre(out + "/output.png"), 128, 0, 128)) << "half of each";
    std::string timings = TempDir::Read(out + "/timings.txt");
    EXPECT_NE(timings.find("# mean"), std::string::npos) << timings;

    // Deck B's second cell with its effect, the crossfader on B, and the
    // master effect at half: green inverted is magenta, half inverted again.
    ASSERT_EQ(RunTool({"-a", "1", "-b", "2:2", "-x", "1", "-m", "Invert", "--amount", "0.5", "-n",
                       "3", "-s", "64x48", "-o", out, project_}),
              0);
    EXPECT_TRUE(Shows(Centre(out + "/deck_b.png"), 255, 0, 255));
    EXPECT_TRUE(Shows(Centre(out + "/output.png"), 128, 128, 128));
}

TEST_F(RenderTool, AppliesAShaderEffectOfTheEffectFolderAsMasterEffect) {
    const std::string out = dir_ / "shader";
    // Hue Shift with its knobs centred: half a turn of the hue circle at
    // unchanged saturation turns red into cyan.
    ASSERT_EQ(RunTool({"-a", "1", "-x", "0", "-m", "Hue Shift", "-n", "3", "-s", "64x48", "-o", out,
                       project_}),
              0);
    EXPECT_TRUE(Shows(Centre(out + "/deck_a.png"), 255, 0, 0));
    EXPECT_TRUE(Shows(Centre(out + "/output.png"), 0, 255, 255));
}

TEST_F(RenderTool, RefusesWhatItCannotDoWithoutWritingPictures) {
    const std::string out = dir_ / "refused";
    const std::vector<std::vector<std::string>> table = {
        {dir_ / "missing.lmv"},
        {"-a", "12", project_},
        {"-a", "17:1", project_},
        {"-m", "No Such Effect", project_},
        {"-t", "No Such Transition", project_},
        {"-x", "1.5", project_},
        {"-s", "64", project_},
        {"--frobnicate", project_},
        {project_, project_},
    };
    for (const auto& args : table) {
        std::vector<std::string> full(args);
        full.insert(full.end(), {"-n", "2", "-s", "32x24", "-o", out});
        if (args[0] == "-s") {
            full = args; // the broken size must be the one read
            full.insert(full.end(), {"-o", out});
        }
        EXPECT_NE(RunTool(full), 0) << args[0] << " " << args.back();
        EXPECT_FALSE(wxFileExists(out + "/output.png")) << args[0];
    }
}

// A PNG file's pixels as 0xAARRGGBB words.
std::vector<uint32_t> Pixels(const std::string& file) {
    wxImage image;
    std::vector<uint32_t> pixels;
    if (!image.LoadFile(file, wxBITMAP_TYPE_PNG)) {
        return pixels;
    }
    const unsigned char* rgb = image.GetData();
    for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i) {
        pixels.push_back(0xFF000000u | rgb[i * 3] << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2]);
    }
    return pixels;
}

// A render recorded at 25 frames a second: one frame in the file for each
// 1/25 s from the first engine frame to half a frame after the last, and
// the last frame the picture the tool wrote as the output of its last
// frame. (test_recorder compares moving pictures frame by frame.)
TEST_F(RenderTool, RecordsTheRenderIntoAMovie) {
    const std::string out = dir_ / "movie";
    const std::string file = dir_ / "render.mp4";
    ASSERT_EQ(RunTool({"-a", "1", "-b", "1", "-x", "0.5", "-t", "Linear Transparency", "-n", "80",
                       "-s", "160x120", "--record", file, "--fps", "25", "-o", out, project_}),
              0);
    // The engine frames' spacing, from the tool's timings.
    std::istringstream timings(TempDir::Read(out + "/timings.txt"));
    std::string line;
    double span = 0.0;
    int intervals = 0;
    while (std::getline(timings, line)) {
        int index = 0;
        double ms = 0;
        if (line[0] != '#' && sscanf(line.c_str(), "%d %lf", &index, &ms) == 2) {
            span += ms / 1000.0;
            ++intervals;
        }
    }
    ASSERT_EQ(intervals, 79);
    const movietest::Movie m = movietest::ReadMovie(file);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_TRUE(m.error.empty()) << m.error;
    EXPECT_EQ(m.container, "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(m.videoCodec, "h264");
    EXPECT_EQ(m.width, 160);
    EXPECT_EQ(m.height, 120);
    EXPECT_NEAR(m.fps, 25.0, 0.01);
    EXPECT_NEAR((double)m.pictures.size(), span * 25.0 + 0.5, 1.0) << span << " s";
    const std::vector<uint32_t> last = Pixels(out + "/output.png");
    ASSERT_EQ(last.size(), (size_t)160 * 120);
    EXPECT_TRUE(Shows(Centre(out + "/output.png"), 128, 0, 128));
    EXPECT_LT(movietest::MeanDifference(m.pictures.back(), last), 3.0);
    EXPECT_LT(movietest::MeanDifference(m.pictures.front(), last), 3.0);
}

// A render killed while it records leaves a file that plays up to its last
// second or so, in either container written while recording.
TEST_F(RenderTool, AKilledRecordingStillPlays) {
    for (const char* name : {"killed.mp4", "killed.mkv"}) {
        const std::string file = dir_ / name;
        const pid_t pid = SpawnTool({"-a", "1", "-n", "100000", "-s", "64x48", "--record", file,
                                     "--codec", "h264", "-o", dir_ / "killed", project_});
        ASSERT_GT(pid, 0);
        // Three seconds after the file appears.
        struct stat st {};
        for (int i = 0; i < 200 && stat(file.c_str(), &st) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        const movietest::Movie m = movietest::ReadMovie(file, false);
        ASSERT_TRUE(m.ok) << name << ": " << m.error;
        EXPECT_GE((int)m.pts.size(), 25) << name << ": at least a second of 30 frames";
    }
}

} // namespace
