// Cameras: the list of virtual cameras, live frames handed over to the
// engine, the limits of the working size, one shared source per camera, and
// cameras that go away and come back.
#include <gtest/gtest.h>

#include <cstring>

#include "model/Project.h"
#include "sources/VelBitmap.h"
#include "tests/sources/CameraTestSupport.h"
#include "tests/support/TempDir.h"

using namespace camtest;

namespace {

// Each row parses one string, and the expected pairs give the rules: entries split on ';' with
// blanks trimmed, empty entries vanish, text before a '|' names the camera, and an empty name
// falls back to a name by position. In the fifth row "mandelbrot" is the third entry, so it
// becomes "Virtual camera 3" even though the second entry had a name of its own.
TEST(VirtualCameraList, EntriesNamesAndSeparators) {
    using Entry = LinuxCameraEnumerator::VirtualEntry;
    // A null text must parse like an empty one, to nothing; `expected` lists (name, graph) pairs
    // in the order the parser must return them.
    const struct {
        const char* text;
        std::vector<std::pair<std::string, std::string>> expected;
    } table[] = {
        {nullptr, {}},
        {"", {}},
        {" ; ;", {}},
        {"testsrc2=size=640x480:rate=30", {{"Virtual camera 1", "testsrc2=size=640x480:rate=30"}}},
        {"testsrc2; Stage left | smptebars=size=320x240 ;mandelbrot",
         {{"Virtual camera 1", "testsrc2"},
          {"Stage left", "smptebars=size=320x240"},
          {"Virtual camera 3", "mandelbrot"}}},
        // A '|' after an '=' belongs to the description, not to a name.
        {"color=c=red,format=pix_fmts=rgb24|bgr24",
         {{"Virtual camera 1", "color=c=red,format=pix_fmts=rgb24|bgr24"}}},
        {"|testsrc2", {{"Virtual camera 1", "testsrc2"}}},
    };
    for (const auto& row : table) {
        std::vector<std::pair<std::string, std::string>> got;
        // Turning each entry into a pair lets one vector comparison check the count, the order,
        // the names and the graphs together.
        for (const Entry& e : LinuxCameraEnumerator::ParseVirtualCameras(row.text)) {
            got.emplace_back(e.name, e.graph);
        }
        // A null row is labelled "(none)" in the failure message.
        EXPECT_EQ(got, row.expected) << (row.text ? row.text : "(none)");
    }
}

// There are four entries, and the fourth is unnamed, so it is "Virtual camera 4" by its position.
// A camera whose graph cannot be built is still listed, only marked unavailable.
TEST_F(CameraTest, VirtualCamerasAreListedInOrderAndRefusedOnesSayWhy) {
    Boot(std::string(kCountingGraph) + ";Big|testsrc2=size=1280x720:rate=5;Broken|nosuchsource=1;" +
         "smptebars=size=320x1000");
    LinuxCameraEnumerator* cameras = LinuxCameraEnumerator::Ready();
    ASSERT_NE(cameras, nullptr);
    // The expected working sizes cap each side on its own: 1280x720 becomes 768x576 and 320x1000
    // becomes 320x576, so proportions are not kept. A broken camera has no size at all.
    const struct {
        const char* name;
        bool available;
        int width, height; // the working size
    } table[] = {
        {"Virtual camera 1", true, 64, 48},
        {"Big", true, 768, 576},
        {"Broken", false, 0, 0},
        {"Virtual camera 4", true, 320, 576},
    };
    ASSERT_EQ(cameras->GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        auto* camera = static_cast<LinuxCamera*>(cameras->GetAt(i));
        const auto& row = table[i];
        EXPECT_EQ(camera->GetName(), row.name);
        EXPECT_EQ(camera->GetIndex(), i);
        EXPECT_EQ(camera->GetType(), kVisualLive);
        // The path is "#camera:" followed by the exact name, the same form cells store and the
        // library resolves.
        EXPECT_STREQ(camera->GetPath().GetText(), (std::string("#camera:") + row.name).c_str());
        EXPECT_EQ(camera->IsAvailable(), row.available) << row.name;
        // GetProblem is empty exactly when the camera is available.
        EXPECT_EQ(camera->GetProblem().empty(), row.available) << row.name;
        EXPECT_EQ(camera->GetWidth(), row.width) << row.name;
        EXPECT_EQ(camera->GetHeight(), row.height) << row.name;
    }
    // The failure is logged once at boot, naming both the camera and its graph.
    EXPECT_EQ(trace_.Count("Virtual camera Broken (nosuchsource=1) is unavailable: "), 1);

    // The source browser's branch: a broken camera shows why and drags
    // nothing.
    std::vector<std::string> listed = LinuxCameraEnumerator::ListedNames();
    // Broken entries stay in the browser list at their own index, with their problem appended.
    // PathOfListed gives them an empty path, so nothing can be dragged from them.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0], "Virtual camera 1");
    EXPECT_EQ(listed[2], "Broken (unavailable: " + cameras->GetAt(2)->GetProblem() + ")");
    EXPECT_EQ(LinuxCameraEnumerator::PathOfListed(listed[1]), "#camera:Big");
    EXPECT_EQ(LinuxCameraEnumerator::PathOfListed(listed[2]), "");
    // Lookup by name is case-sensitive: "big" does not find "Big".
    EXPECT_EQ(cameras->FindByName("big"), nullptr) << "names compare exactly";

    // Started, a broken camera keeps trying in the background without
    // repeating itself, and shows nothing.
    Camera* broken = cameras->FindByName("Broken");
    // Start succeeds even for an unavailable camera. With the 50 ms retry delay that Boot sets,
    // the 400 ms sleep spans several attempts, yet the log gains only one line and no bitmap
    // appears.
    ASSERT_TRUE(broken->Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // several attempts
    double t = 2.0;
    broken->Trigger(t);
    EXPECT_EQ(broken->GetBitmap(), nullptr);
    EXPECT_EQ(trace_.Count("Camera Broken is unavailable"), 1);
    broken->Stop();
}

// kCountingGraph raises red by 10 per source frame and wraps only at 256. So the first four
// captures the engine sees must climb strictly, even when some source frames are skipped.
TEST_F(CameraTest, AStartedCameraHandsNewFramesToTheEngineAndKeepsTheLastWhenStopped) {
    Boot(kCountingGraph);
    LinuxCamera* camera = Find("Virtual camera 1");
    ASSERT_NE(camera, nullptr);
    // Before Start there is neither a picture nor an update flag.
    EXPECT_EQ(camera->GetBitmap(), nullptr) << "no picture before the first capture";
    EXPECT_FALSE(camera->Updated());
    ASSERT_TRUE(camera->Start());

    std::vector<int> reds;
    ASSERT_TRUE(PlayUntil(*camera, [&] {
        if (camera->Updated()) {
            reds.push_back(CentreRed(*camera->GetBitmap()));
        }
        return reds.size() >= 4;
    }));
    // Updated is read again without a new trigger and still holds: the flag lasts for the whole
    // trigger that brought the frame.
    EXPECT_TRUE(camera->Updated()) << "new for every deck of the frame that took it";
    VelBitmap* frame = camera->GetBitmap();
    ASSERT_NE(frame, nullptr);
    // The handed-over bitmap is 32-bit at the working size, here the graph's own 64x48, since that
    // is under the cap.
    EXPECT_EQ(frame->GetType(), kVelBitmap32);
    EXPECT_EQ(frame->GetWidth(), 64);
    EXPECT_EQ(frame->GetHeight(), 48);
    for (size_t i = 1; i < reds.size(); ++i) {
        EXPECT_GT(reds[i], reds[i - 1]) << "the picture moves on: frame " << i;
    }
    // The picture is handed over, not converted again: the engine sees one
    // bitmap whose pixels change under it.
    EXPECT_EQ(camera->GetBitmap(), frame);

    camera->Stop();
    // The red level and the frame count are sampled right after Stop, to show that the picture no
    // longer changes.
    const int shown = CentreRed(*frame);
    const int frames = camera->GetFrameCount();
    double t = 100.0;
    camera->Trigger(t);
    EXPECT_EQ(camera->GetBitmap(), frame) << "a stopped camera keeps its last frame";
    EXPECT_EQ(CentreRed(*frame), shown);
    // A frame captured before Stop may still be counted once, hence the allowance of one.
    EXPECT_LE(camera->GetFrameCount(), frames + 1) << "at most the frame already handed over";
    t += 1.0;
    // A second trigger after the last hand-over must report no update.
    camera->Trigger(t);
    EXPECT_FALSE(camera->Updated()) << "nothing new after the last hand-over";

    // The thumbnail is the live picture, scaled down.
    VelBitmap* thumb = camera->GetSnapshot();
    // The snapshot's centre red must lie within 10 of the frame's.
    ASSERT_NE(thumb, nullptr);
    EXPECT_NEAR(CentreRed(*thumb), CentreRed(*frame), 10);
}

// testsrc2 has detail on every line, so odd rows differ from the even row above them until
// de-interlacing copies each even row down over the next.
TEST_F(CameraTest, DeinterlacingRepeatsEachEvenLine) {
    Boot("testsrc2=size=64x48:rate=25");
    LinuxCamera* camera = Find("Virtual camera 1");
    ASSERT_NE(camera, nullptr);
    auto oddLinesRepeat = [&] {
        VelBitmap& b = *camera->GetBitmap();
        for (int y = 1; y < b.GetHeight(); y += 2) {
            const unsigned char* row = b.GetDataPtr() + static_cast<size_t>(b.GetRowBytes()) * y;
            // Only the pixel bytes, width * 4, are compared; anything GetRowBytes holds beyond
            // them is left out.
            if (std::memcmp(row, row - b.GetRowBytes(), b.GetWidth() * 4) != 0) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(camera->Start());
    ASSERT_TRUE(PlayUntil(*camera, [&] { return camera->Updated(); }));
    EXPECT_FALSE(oddLinesRepeat()) << "the test picture has detail from line to line";
    camera->SetDeInterlacing(true);
    EXPECT_TRUE(camera->GetDeInterlacing());
    // Frames already captured may still be on their way.
    int fresh = 0;
    // The && skips the count on triggers without an update, so three new frames must arrive after
    // the switch before the rows are checked.
    ASSERT_TRUE(PlayUntil(*camera, [&] { return camera->Updated() && ++fresh == 3; }));
    EXPECT_TRUE(oddLinesRepeat());
    camera->Stop();
}

// At 25 frames per second a 0.4 s stream is ten frames, with red 0, 20, up to 180. A red below the
// highest seen therefore means the stream was reopened from its start.
TEST_F(CameraTest, AStreamThatEndsKeepsItsLastFrameLogsOnceAndReopens) {
    // Ten frames, then the stream ends; each reopening plays it again.
    Boot("Short|color=c=black:s=64x48:r=25:d=0.4,format=rgb24,geq=r='mod(N*20,256)':g=0:b=0");
    LinuxCamera* camera = Find("Short");
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->Start());
    VelBitmap* frame = nullptr;
    // The loop keeps the first bitmap pointer. Later frames, including frames after a reopening,
    // must land in that same bitmap.
    ASSERT_TRUE(PlayUntil(*camera, [&] { return (frame = camera->GetBitmap()) != nullptr; }));
    // Past its end the camera still shows a picture, and the stream comes
    // back from its first frame.
    bool restarted = false;
    int highest = 0;
    ASSERT_TRUE(PlayUntil(*camera, [&] {
        EXPECT_EQ(camera->GetBitmap(), frame);
        if (camera->Updated()) {
            const int red = CentreRed(*frame);
            restarted = restarted || red < highest;
            highest = std::max(highest, red);
        }
        // Each end of the stream logs one loss line. Two of them prove that the stream ended,
        // reopened and ended again while the picture stayed.
        return restarted && trace_.Count("Camera Short lost its picture") >= 2;
    }));
    EXPECT_GE(trace_.Count("Camera Short is back"), 1);
    EXPECT_TRUE(camera->IsAvailable());
    camera->Stop();
}

// Desk wraps the counting graph. The project names Desk twice, names a camera that is not booted,
// and gives one cell an empty camera name.
TEST_F(CameraTest, CellsNamingOneCameraShareItAndAnAbsentCameraLeavesTheCellEmpty) {
    Boot(std::string("Desk|") + kCountingGraph);
    // Reset followed by Instance gives a fresh project for Load to fill.
    Project::Reset();
    Project::Instance();
    TempDir dir;
    const std::string doc = R"(<LUMIVO><PROJECT><BANK>
      <CELL><Source PATH="#camera:Desk"/></CELL>
      <CELL><Source PATH="#camera:Desk"/></CELL>
      <CELL><Source PATH="#camera:Unplugged"/><Params TEXT="kept"/></CELL>
      <CELL><Source PATH="#camera:"/></CELL>
    </BANK></PROJECT></LUMIVO>)";
    const std::string file = dir.Write("cams.lmv", doc);
    ASSERT_TRUE(PersistencyService::Instance()->Load(Path(file.c_str())));
    Bank& bank = *Project::Instance()->GetBank(0);
    LinuxCamera* desk = Find("Desk");
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(bank.GetCell(0).GetVisual(), desk);
    EXPECT_EQ(bank.GetCell(1).GetVisual(), desk);
    // An unknown camera leaves the cell without a visual, but the cell's other stored settings,
    // here its text, still load.
    EXPECT_EQ(bank.GetCell(2).GetVisual(), nullptr);
    EXPECT_EQ(bank.GetCell(2).GetParams().text, "kept");
    EXPECT_EQ(bank.GetCell(3).GetVisual(), nullptr);

    // Stored under its name; purging or resetting the library leaves the
    // camera alone (it is the enumerator's).
    EXPECT_EQ(Lumivo::Cell::GetStoredPath(desk->GetPath()), "#camera:Desk");
    // Purge and Reset of the library must not delete or forget the camera: Find returns the same
    // pointer, and the library still resolves the path to it.
    VisualLibrary::Instance()->Purge();
    VisualLibrary::Instance()->Reset();
    EXPECT_EQ(Find("Desk"), desk);
    EXPECT_EQ(VisualLibrary::Instance()->GetVisual(Path("#camera:Desk")), desk);
    Project::Reset();
}

} // namespace

namespace {

// Stands in for the user at the settings dialog: picks `choice` and, when
// asked to, tries a second set-up while the first dialog is open.
class ScriptedChooser : public CameraSettingsDialog {
public:
    // Saves whatever dialog was installed and installs itself; the destructor puts the saved one
    // back.
    ScriptedChooser() : previous_(CameraSettingsDialog::Get()) {
        CameraSettingsDialog::Install(this);
    }
    ~ScriptedChooser() override { CameraSettingsDialog::Install(previous_); }
    // Records the offered list and the mode shown at opening, and counts each opening. If
    // `reenter` is set, it calls Setup on the same camera from inside the open dialog and keeps
    // the result. Without `confirm` it leaves `mode` untouched and reports a cancel.
    bool Choose(Camera& camera, const std::vector<CameraMode>& modes, CameraMode& mode) override {
        offered = modes;
        shown = mode;
        ++opened;
        if (reenter) {
            nestedResult = camera.Setup(kCameraSetupVideo);
        }
        if (!confirm) {
            return false;
        }
        mode = choice;
        return true;
    }
    std::vector<CameraMode> offered;
    CameraMode shown;
    CameraMode choice;
    // nestedResult starts true, so reading false afterwards proves the nested Setup ran and was
    // refused.
    bool confirm = true;
    bool reenter = false;
    bool nestedResult = true;
    int opened = 0;

private:
    CameraSettingsDialog* previous_;
};

} // namespace

// A 160x120 graph is below the working cap, so the capture size and the working size agree until a
// new mode is chosen.
TEST_F(CameraTest, SetupChoosesACaptureModeThatARunningCameraReopensIn) {
    Boot("Desk|testsrc2=size=160x120:rate=25");
    LinuxCamera* camera = Find("Desk");
    ASSERT_NE(camera, nullptr);
    ScriptedChooser user;

    // Without a dialog installed nothing happens.
    CameraSettingsDialog::Install(nullptr);
    // With no dialog installed, Setup returns false.
    EXPECT_FALSE(camera->Setup(kCameraSetupVideo));
    CameraSettingsDialog::Install(&user);

    ASSERT_TRUE(camera->Start());
    int w = 0, h = 0;
    // The capture size reads 0 until frames flow, so the loop waits for a width.
    ASSERT_TRUE(PlayUntil(*camera, [&] {
        camera->GetCaptureSize(w, h);
        return w > 0;
    }));
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);

    // The automatic mode leads; sizes beyond the working limit are not offered.
    user.choice = {std::string(), 320, 240};
    EXPECT_TRUE(camera->Setup(kCameraSetupVideo));
    EXPECT_EQ(user.opened, 1);
    ASSERT_FALSE(user.offered.empty());
    // Both the first offer and the mode shown at opening equal the default-constructed mode, the
    // automatic one.
    EXPECT_EQ(user.offered.front(), CameraMode());
    EXPECT_EQ(user.shown, CameraMode());
    for (const CameraMode& m : user.offered) {
        EXPECT_LE(m.width, LinuxCamera::kMaxWidth);
        EXPECT_LE(m.height, LinuxCamera::kMaxHeight);
    }
    EXPECT_EQ(camera->GetMode(), user.choice);
    ASSERT_TRUE(PlayUntil(*camera, [&] {
        camera->GetCaptureSize(w, h);
        return w == 320 && h == 240;
    })) << "the running camera reopens in the chosen mode";
    EXPECT_EQ(camera->GetWidth(), 160) << "the working size stays, so the engine's texture does";
    EXPECT_EQ(trace_.Count("lost its picture"), 0) << "a new mode is no loss";

    // Cancelling, choosing the same mode, or a mode not offered changes nothing.
    user.confirm = false;
    EXPECT_FALSE(camera->Setup(kCameraSetupVideo));
    user.confirm = true;
    // The choice is still the mode just set, so confirming it again changes nothing and returns
    // false.
    EXPECT_FALSE(camera->Setup(kCameraSetupVideo));
    user.choice = {"mjpeg", 320, 240};
    EXPECT_FALSE(camera->Setup(kCameraSetupVideo));
    EXPECT_EQ(camera->GetMode(), (CameraMode{std::string(), 320, 240}));

    // A second set-up while the dialog is open returns at once.
    user.choice = CameraMode();
    user.reenter = true;
    const int before = user.opened;
    // The default mode differs from the current 320x240, so the outer Setup returns true. The
    // nested one, made while the dialog is open, returns false.
    EXPECT_TRUE(camera->Setup(kCameraSetupSource));
    EXPECT_FALSE(user.nestedResult);
    EXPECT_EQ(user.opened, before + 1) << "the nested set-up opened no second dialog";
    // IsSettingUp is clear once the outer dialog has closed.
    EXPECT_FALSE(Camera::IsSettingUp());
    camera->Stop();
}
