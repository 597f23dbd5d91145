// lumivo-render shows a "#generator:" cell of a project.
#include <gtest/gtest.h>

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <wx/image.h>

#include "tests/support/TempDir.h"

// The child is spawned with this environment, so the tool sees the test's variables.
extern char** environ;

namespace {

// Returns the tool's exit code, or -1 when it cannot be spawned or does not exit normally, for
// example when a signal kills it.
int RunTool(const std::vector<std::string>& args) {
    std::string program = std::string(LUMIVO_TEST_BIN_DIR) + "/lumivo-render";
    std::vector<char*> argv{program.data()};
    // argv needs writable char pointers. The copy keeps those strings alive until the function
    // returns.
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

TEST(RenderGenerator, AGeneratorCellRendersInTheOutput) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    TempDir dir;
    const std::string project = dir.Write(
        "gen.lmv", "<LUMIVO PATH=\"" + (dir / "gen.lmv") +
                       "\"><PROJECT><BANK><CELL><Source PATH=\"#generator:Kaleidoscope\" />"
                       "<Params /></CELL></BANK></PROJECT></LUMIVO>");
    const std::string out = dir / "out";
    ASSERT_EQ(RunTool({"-a", "1", "-x", "0", "-n", "5", "-s", "64x48", "-o", out, project}), 0);
    wxImage image;
    ASSERT_TRUE(image.LoadFile(out + "/output.png", wxBITMAP_TYPE_PNG));
    long sum = 0;
    // wxImage data is RGB only, three bytes a pixel, alpha kept apart.
    for (int i = 0; i < image.GetWidth() * image.GetHeight() * 3; ++i) {
        sum += image.GetData()[i];
    }
    // A 64x48 picture with every byte at 20 sums to 184320. The sum must beat that average.
    EXPECT_GT(sum, 64 * 48 * 3 * 20) << "a lit picture, not black";
}

} // namespace
