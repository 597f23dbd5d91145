// Test entry for code that needs the GUI toolkit running (windows, displays):
// starts a wx application on $DISPLAY, boots the platform layer, runs the
// tests and shuts the toolkit down.
#include <gtest/gtest.h>
#include <wx/app.h>

#include "PrivateUserFolders.h"
#include "foundation/linux/LinuxSystem.h"

namespace {
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PrivateUserFolders folders;
    if (!folders.ok()) {
        fprintf(stderr, "cannot make the private config folder\n");
        return 1;
    }
    LinuxSystem::InitX11Threads();
    setenv("GDK_BACKEND", "x11", 1);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "cannot start the toolkit (is DISPLAY set?)\n");
        return 1;
    }
    LinuxSystem::Boot();
    int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
