// A camera cell through the whole engine on the off-screen renderer: its
// picture moves on from frame to frame, and two decks showing one camera
// show the same picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "engine/LMGraph.h"
#include "model/Cell.h"
#include "model/VisualLibrary.h"
#include "sources/linux/LinuxCamera.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/sources/CameraTestSupport.h"

using namespace enginetest;

namespace {

class CameraOnEngine : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        setenv("LUMIVO_VIRTUAL_CAMERAS", camtest::kCountingGraph, 1);
        LinuxCameraEnumerator::Boot();
    }
    void TearDown() override {
        EngineTest::TearDown(); // the engine lets go of the camera first
        LinuxCameraEnumerator::Shutdown();
        unsetenv("LUMIVO_VIRTUAL_CAMERAS");
    }
    Lumivo::Cell& CameraCell(const char* path) {
        cells_.emplace_back(new Lumivo::Cell);
        if (VisualSource* camera = VisualLibrary::Instance()->GetVisual(Path(path))) {
            cells_.back()->SetVisual(*camera);
        }
        return *cells_.back();
    }
    static int Red(uint32_t argb) { return (argb >> 16) & 0xFF; }
};

TEST_F(CameraOnEngine, ACameraCellPlaysLiveOnBothDecks) {
    Lumivo::Cell& a = CameraCell("#camera:Virtual camera 1");
    Lumivo::Cell& b = CameraCell("#camera:Virtual camera 1");
    ASSERT_NE(a.GetVisual(), nullptr);
    EXPECT_EQ(a.GetVisual(), b.GetVisual()) << "one source for one camera";
    engine().TriggerCell(0, a);
    engine().TriggerCell(1, b);
    room_->SetVariable(ControlCodes::kMixAB, 0.0f);
    StartEngine();

    // Frames arrive at 25 a second; keep looking until several distinct
    // pictures went through (the engine may show one picture twice).
    std::set<int> reds;
    for (int frame = 0; frame < 2000 && reds.size() < 3; ++frame) {
        Shot shot = probe_.Next();
        if (shot.output == 0u) {
            continue; // no picture captured yet
        }
        EXPECT_EQ(Red(shot.deckA), Red(shot.deckB)) << "both decks show the same picture";
        EXPECT_NEAR(static_cast<int>((shot.output >> 8) & 0xFF), 128, 3) << "green stays";
        reds.insert(Red(shot.output));
    }
    EXPECT_GE(reds.size(), 3u) << "the picture moves on";
}

} // namespace
