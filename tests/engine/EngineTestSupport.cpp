/*
 * Runs the whole engine off-screen for tests and reads back what each frame shows. SetUpTestSuite
 * boots the resource, source, GPU and library services, skipping any already booted, and SetUp
 * gives each test a fresh control room, a reset engine and the probe as frame listener. A test
 * thread hands an action to Probe::After. The engine thread runs that action after its next frame
 * and records the centre colours of every frame. After then returns the shot of the frame that
 * follows the action. The probe's mutex and condition variable guard the shot list and the pending
 * action that both threads touch.
 */
#include "tests/engine/EngineTestSupport.h"

#include <chrono>

#include <wx/image.h>

#include "display/Displayer.h"
#include "effects/EffectLibrary.h"
#include "engine/LMGraph.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "sources/VisualSource.h"
#include "transitions/TransitionLibrary.h"

namespace enginetest {

namespace {
constexpr auto kWait = std::chrono::seconds(20);
constexpr int kGrab = 16; // pictures are read back at this width
} // namespace

FixedControlRoom* EngineTest::room_ = nullptr;

void Probe::OnEngineFrame(LMGraph& graph, GPU::Renderer& renderer) {
    if (!grabber_) {
        grabber_.reset(new FrameGrabber(renderer));
    }
    // With kGrab at 16, the grab is 16x12 and the centre pixel is (8, 6), index 6*16+8 = 104.
    const int w = kGrab, h = kGrab * 3 / 4;
    auto centre = [&](GPU::Texture2D* t) -> uint32_t {
        std::vector<uint32_t> pixels;
        // A failed grab yields 0, so a missing preview reads as 0 in the Shot.
        return grabber_->Grab(t, w, h, pixels) ? pixels[(size_t)(h / 2) * w + w / 2] : 0u;
    };
    Shot s{centre(graph.GetOutput()), centre(graph.GetPreview(0)), centre(graph.GetPreview(1))};
    std::function<void(LMGraph&)> action;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shots_.push_back(s);
        // Swapping empties action_, so each action runs once. It runs outside the lock, so the
        // test thread is not blocked meanwhile.
        action.swap(action_);
    }
    if (action) {
        action(graph);
        std::lock_guard<std::mutex> lock(mutex_);
        // shots_.size() is the index of the next frame's shot, so After returns a frame drawn
        // after the action, never the one before it.
        actionShot_ = shots_.size();
        actionDone_ = true;
    }
    cv_.notify_all();
}

void Probe::OnEngineClosing(GPU::Renderer&) {
    // The grabber belongs to the closing renderer; the next frame makes a new one.
    grabber_.reset();
}

Shot Probe::After(const std::function<void(LMGraph&)>& action) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Clearing the flag first keeps an earlier action's completion from satisfying this wait.
    actionDone_ = false;
    action_ = action;
    if (!cv_.wait_for(lock, kWait, [&] { return actionDone_ && shots_.size() > actionShot_; })) {
        ADD_FAILURE() << "the engine ran no frame";
        // Clearing the action keeps a frame that has not yet taken it from running it after the
        // failure.
        action_ = nullptr;
        return Shot{};
    }
    return shots_[actionShot_];
}

void EngineTest::SetUpTestSuite() {
    if (!VelResourcesService::instance_) {
        VelResourcesService::Boot();
    }
    if (VisualSourceService::Instance()->GetCount() == 0) {
        VisualSourceService::Boot();
    }
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    LinuxDisplayProperties rating(kW, kH);
    ASSERT_TRUE(GPULevelService::Instance()->Initialize(rating));
    ASSERT_GE(GPULevelService::Instance()->GetLevel(), 2) << "llvmpipe rates as a full GPU";
    ASSERT_TRUE(GPUResourceService::Instance()->Initialize());
    GPUEnginePreferencesService::Instance()->SetFullScreenSize(GPU::Vector2DI(kW, kH));
    if (EffectLibrary::Instance()->GetEffectCount() == 0) {
        RegisterBuiltInEffects(*EffectLibrary::Instance());
    }
    if (TransitionLibrary::Instance()->IsEmpty()) {
        TransitionLibrary::Instance()->AddBuiltInTransitions();
    }
    DisplayerService::Instance()->SetGeometry(DisplayerGeometry());
}

void EngineTest::SetUp() {
    // A fresh control room for each test: the graph's elements find their
    // variables when the graph is made, in Reset below.
    delete room_;
    room_ = new FixedControlRoom;
    EngineControls::InstallControlRoom(room_);
    EngineAdapter::Instance()->Reset();
    engine().SetFrameListener(&probe_);
    TransitionEffect* linear = TransitionLibrary::Instance()->FindByName("Linear Transparency");
    ASSERT_NE(linear, nullptr);
    engine().SetTransition(*linear);
    engine().UpdateMasterFX(nullptr);
}

void EngineTest::TearDown() {
    // Stopping first ends frame callbacks before the listener is removed and the engine reset.
    engine().Stop();
    engine().SetFrameListener(nullptr);
    engine().Reset();
    // Cells and visuals are released only after the engine has stopped and reset.
    cells_.clear();
    visuals_.clear();
}

void EngineTest::StartEngine() {
    ASSERT_TRUE(engine().Start(display_));
}

std::string EngineTest::StillFile(uint32_t argb) {
    wxImage image(8, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The alpha byte is ignored, e.g. 0xFF336699 writes red 0x33, green 0x66, blue 0x99.
            image.SetRGB(x, y, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
        }
    }
    // The counter gives each file of a test its own name: still0.png, still1.png, and so on.
    std::string file = dir_ / ("still" + std::to_string(stills_++) + ".png");
    EXPECT_TRUE(image.SaveFile(file, wxBITMAP_TYPE_PNG));
    return file;
}

VisualSource* EngineTest::Still(uint32_t argb) {
    const std::string file = StillFile(argb);
    visuals_.emplace_back(VisualSourceService::Instance()->GetSource(Path(file.c_str())));
    EXPECT_NE(visuals_.back(), nullptr) << file;
    return visuals_.back().get();
}

Lumivo::Cell& EngineTest::NewCell(uint32_t argb, const char* effect) {
    cells_.emplace_back(new Lumivo::Cell);
    Lumivo::Cell& cell = *cells_.back();
    // If loading failed, the cell is returned without a visual; the EXPECT in Still already
    // reported it.
    if (VisualSource* v = Still(argb)) {
        cell.SetVisual(*v);
    }
    if (effect) {
        Effect* fx = EffectLibrary::Instance()->FindByName(effect);
        EXPECT_NE(fx, nullptr) << effect;
        if (fx) {
            cell.SetEffect(*fx);
        }
    }
    return cell;
}

} // namespace enginetest
