// The source browser's "Live Inputs" branch lists the cameras in order; a
// camera drags its "#camera:" name, and one that cannot open says why and
// drags nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <memory>

#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "app/LMApplication.h"
#include "foundation/Singleton.h"
#include "model/VisualLibrary.h"
#include "sources/linux/LinuxCamera.h"
#include "ui/Browsers.h"
#include "ui/CameraSetupDialog.h"
#include "ui/LiveInputs.h"

namespace {

// Three virtual cameras are listed, separated by ';'. "Desk" and "Broken" name theirs before the
// '|', while the first entry names none and is shown as "Virtual camera 1". "Broken" asks for a
// source that cannot open.
TEST(LiveInputs, TheBranchListsTheCamerasAndDragsTheirNames) {
    // The variable is set before the live inputs are installed and the tree is built, and the
    // names and drags below follow its three entries in order.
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
    // An unavailable camera stays in the list with the reason after "Broken (unavailable: ", and
    // its drag text is empty, so it cannot be dropped.
    EXPECT_EQ(names[1].rfind("Broken (unavailable: ", 0), 0u) << names[1];
    EXPECT_EQ(names[2], "Desk");
    EXPECT_EQ(drags, (std::vector<std::string>{"#camera:Virtual camera 1", "", "#camera:Desk"}));

    // What a drop on a cell looks up.
    VisualSource* desk = VisualLibrary::Instance()->GetVisual(Path(drags[2].c_str()));
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(desk->GetPath().GetText(), drags[2]);

    // The cleanup undoes what the test installed: the enumerator is shut, the live-inputs provider
    // is cleared and the variable is removed, so later tests see no cameras.
    frame->Destroy();
    LinuxCameraEnumerator::Shutdown();
    VelSourceLibrary::SetProvider(VelSourceLibrary::kLiveInputs, {});
    unsetenv("LUMIVO_VIRTUAL_CAMERAS");
}

} // namespace

namespace {

// The camera menu of the source browser and the settings dialog it opens.
class CameraMenu : public ::testing::Test {
protected:
    // Here "Desk" comes first and "Broken" second, so desk_ and broken_ are the first two children
    // of the branch. The application stays installed until TearDown uninstalls it.
    void SetUp() override {
        setenv("LUMIVO_VIRTUAL_CAMERAS", "Desk|testsrc2=size=64x48;Broken|nosuchsource", 1);
        InstallLiveInputs();
        LMApplication::Install(&app_);
        frame_ = new wxFrame(nullptr, wxID_ANY, "camera menu");
        tree_ = new VelSourceLibrary();
        ASSERT_TRUE(tree_->Create(frame_, wxID_ANY));
        ASSERT_TRUE(tree_->Init());
        wxTreeItemIdValue cookie;
        const wxTreeItemId inputs = tree_->GetBranch(VelSourceLibrary::kLiveInputs);
        desk_ = tree_->GetFirstChild(inputs, cookie);
        broken_ = tree_->GetNextChild(inputs, cookie);
    }
    void TearDown() override {
        frame_->Destroy();
        LMApplication::Install(nullptr);
        LinuxCameraEnumerator::Shutdown();
        VelSourceLibrary::SetProvider(VelSourceLibrary::kLiveInputs, {});
        unsetenv("LUMIVO_VIRTUAL_CAMERAS");
    }
    // Sends a menu event with the given id straight to the tree's camera handler, without opening
    // a popup.
    void Choose(int id) {
        wxCommandEvent e(wxEVT_MENU, id);
        tree_->OnCameraSetupMenu(e);
    }
    LMApplication app_;
    wxFrame* frame_ = nullptr;
    VelSourceLibrary* tree_ = nullptr;
    wxTreeItemId desk_, broken_;
};

TEST_F(CameraMenu, OffersSetupAndDeinterlaceForCamerasOnly) {
    Camera* desk = tree_->CameraOf(desk_);
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(desk->GetName(), "Desk");
    // Only an available camera gets a menu; the branch itself, an unavailable camera and an item
    // of another branch all get null.
    EXPECT_EQ(tree_->MakeCameraMenu(tree_->GetBranch(VelSourceLibrary::kLiveInputs)), nullptr)
        << "the branch itself has no menu";
    EXPECT_EQ(tree_->MakeCameraMenu(broken_), nullptr) << "an unavailable camera names none";
    EXPECT_EQ(tree_->MakeCameraMenu(tree_->GetBranch(VelSourceLibrary::kTexts)), nullptr);

    // Deinterlace: a check mark that follows the camera, flipped by the entry.
    for (bool expected : {false, true, false}) {
        std::unique_ptr<wxMenu> menu(tree_->MakeCameraMenu(desk_));
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->GetMenuItemCount(), 2u);
        ASSERT_NE(menu->FindItem(kCameraSetupVideo), nullptr);
        EXPECT_EQ(menu->GetLabel(kCameraSetupVideo), "Setup...");
        ASSERT_NE(menu->FindItem(kCameraDeinterlace), nullptr);
        EXPECT_EQ(menu->GetLabel(kCameraDeinterlace), "Deinterlace");
        EXPECT_TRUE(menu->FindItem(kCameraDeinterlace)->IsCheckable());
        EXPECT_EQ(menu->IsChecked(kCameraDeinterlace), expected);
        EXPECT_EQ(desk->GetDeInterlacing(), expected);
        // The handler acts on the selected item, so the camera is selected before each choice.
        tree_->SelectItem(desk_);
        Choose(kCameraDeinterlace);
    }
    // An entry chosen while another item is current does nothing.
    tree_->SelectItem(broken_);
    Choose(kCameraDeinterlace);
    EXPECT_TRUE(desk->GetDeInterlacing());
}

TEST_F(CameraMenu, TheSettingsDialogListsFormatsAndSizesAndReturnsTheChoice) {
    Camera* desk = tree_->CameraOf(desk_);
    ASSERT_NE(desk, nullptr);
    // The formats offered are "Automatic" for the empty format plus mjpeg and yuyv422, which makes
    // three. mjpeg's three sizes include its 0 × 0 entry.
    const std::vector<CameraMode> modes = {{std::string(), 0, 0},
                                           {"mjpeg", 0, 0},
                                           {"mjpeg", 640, 480},
                                           {"mjpeg", 320, 240},
                                           {"yuyv422", 320, 240}};
    CameraSetupDialog dialog(frame_, *desk, modes, {"mjpeg", 320, 240});
    wxChoice* formats = dialog.GetFormatChoice();
    wxChoice* sizes = dialog.GetSizeChoice();
    ASSERT_EQ(formats->GetCount(), 3u);
    EXPECT_EQ(formats->GetString(0), "Automatic");
    EXPECT_EQ(formats->GetStringSelection(), "mjpeg");
    EXPECT_EQ(sizes->GetCount(), 3u) << "the sizes of the selected format only";
    EXPECT_EQ(sizes->GetStringSelection(), "320 x 240");
    EXPECT_EQ(dialog.GetChosenMode(), (CameraMode{"mjpeg", 320, 240}));

    // Another format keeps the size when it offers it, else falls back to its first.
    ASSERT_TRUE(dialog.SelectFormat("yuyv422"));
    EXPECT_EQ(dialog.GetChosenMode(), (CameraMode{"yuyv422", 320, 240}));
    ASSERT_TRUE(dialog.SelectFormat("mjpeg"));
    ASSERT_TRUE(dialog.SelectSize("640 x 480"));
    EXPECT_EQ(dialog.GetChosenMode(), (CameraMode{"mjpeg", 640, 480}));
    // "Automatic" gives back a default CameraMode, and a size no format offers, such as "1 x 1",
    // cannot be selected.
    ASSERT_TRUE(dialog.SelectFormat("Automatic"));
    EXPECT_EQ(dialog.GetChosenMode(), CameraMode());
    EXPECT_FALSE(dialog.SelectSize("1 x 1"));
}

} // namespace
