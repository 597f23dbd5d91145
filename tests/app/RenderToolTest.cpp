// lumivo-render run as a program on a small project in a scratch folder:
// its pictures exist and show the mix.
#include <gtest/gtest.h>

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <wx/image.h>

#include "tests/support/TempDir.h"

extern char** environ;

namespace {

// Runs the program with the arguments (no shell); its exit status, or -1.
int RunTool(const std::vector<std::string>& args) {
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

} // namespace
