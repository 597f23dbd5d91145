// The source browser's "Live Inputs" branch lists the cameras in order; a
// camera drags its "#camera:" name, and one that cannot open says why and
// drags nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "foundation/Singleton.h"
#include "model/VisualLibrary.h"
#include "sources/linux/LinuxCamera.h"
#include "ui/Browsers.h"
#include "ui/LiveInputs.h"

namespace {

TEST(LiveInputs, TheBranchListsTheCamerasAndDragsTheirNames) {
    setenv("LUMIVO_VIRTUAL_CAMERAS", "testsrc2=size=64x48;Broken|nosuchsource;Desk|smptebars", 1);
    InstallLiveInputs();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "live inputs");
    auto* tree = new VelSourceLibrary();
    ASSERT_TRUE(tree->Create(frame, wxID_ANY));
    ASSERT_TRUE(tree->Init());

    wxTreeItemId inputs = tree->GetBranch(VelSourceLibrary::kLiveInputs);
    EXPECT_EQ(tree->GetItemText(inputs), "Live Inputs");
    std::vector<std::string> names, drags;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(inputs, cookie); c.IsOk();
         c = tree->GetNextChild(inputs, cookie)) {
        names.emplace_back(tree->GetItemText(c).utf8_str());
        drags.push_back(tree->DragText(c));
    }
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "Virtual camera 1");
    EXPECT_EQ(names[1].rfind("Broken (unavailable: ", 0), 0u) << names[1];
    EXPECT_EQ(names[2], "Desk");
    EXPECT_EQ(drags, (std::vector<std::string>{"#camera:Virtual camera 1", "", "#camera:Desk"}));

    // What a drop on a cell looks up.
    VisualSource* desk = VisualLibrary::Instance()->GetVisual(Path(drags[2].c_str()));
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(desk->GetPath().GetText(), drags[2]);

    frame->Destroy();
    LinuxCameraEnumerator::Shutdown();
    VelSourceLibrary::SetProvider(VelSourceLibrary::kLiveInputs, {});
    unsetenv("LUMIVO_VIRTUAL_CAMERAS");
}

} // namespace
