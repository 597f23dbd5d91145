// A generator in a cell on deck A, through the whole engine off-screen: it
// shows in the output and its picture moves on the beats of the tempo
// service's clock, and only then.
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include <wx/image.h>

#include "audio/TempoService.h"
#include "engine/FrameGrabber.h"
#include "engine/LMGraph.h"
#include "generators/Generator.h"
#include "model/Cell.h"
#include "model/VisualLibrary.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using enginetest::EngineTest;

// Reads the whole output back after each frame and runs one action on the
// engine thread between two frames.
class PictureProbe : public I_EngineFrameListener {
public:
    // Runs on the engine thread after each frame; the grabber is made on the first call since it
    // needs the renderer.
    void OnEngineFrame(LMGraph& graph, GPU::Renderer& renderer) override {
        if (!grabber_) {
            grabber_.reset(new FrameGrabber(renderer));
        }
        std::vector<uint32_t> pixels;
        // Reads the output back as 32 by 24 pixels.
        grabber_->Grab(graph.GetOutput(), 32, 24, pixels);
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A picture is kept only once the action has run on an earlier frame, so After returns
            // the frame drawn after the action, not the one before it.
            if (waiting_ && done_) {
                picture_ = pixels;
                waiting_ = false;
            }
            // The action is taken under the lock but run outside it, so it never holds up After or
            // the notify.
            action.swap(action_);
        }
        if (action) {
            action();
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
    }
    // The grabber is dropped when the engine closes, while the renderer it was made with still
    // exists.
    void OnEngineClosing(GPU::Renderer&) override { grabber_.reset(); }

    // Runs `action` after the next frame; returns the output of the frame
    // after it.
    std::vector<uint32_t> After(std::function<void()> action) {
        std::unique_lock<std::mutex> lock(mutex_);
        action_ = std::move(action);
        done_ = false;
        waiting_ = true;
        // Twenty seconds without a matching frame fails the test and clears the request so a late
        // frame cannot fulfil it; picture_ then holds whatever an earlier call left.
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !waiting_; })) {
            ADD_FAILURE() << "the engine ran no frame";
            action_ = nullptr;
            waiting_ = false;
        }
        return picture_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> action_;
    bool done_ = false, waiting_ = false;
    std::vector<uint32_t> picture_;
    std::unique_ptr<FrameGrabber> grabber_;
};

bool anyLight(const std::vector<uint32_t>& pixels) {
    for (uint32_t p : pixels) {
        // Only the low 24 bits are looked at; the top byte is ignored.
        if ((p & 0xFFFFFF) != 0) {
            return true;
        }
    }
    return false;
}

class GeneratorEngine : public EngineTest {};

TEST_F(GeneratorEngine, AGeneratorInACellShowsAndMovesWithTheBeat) {
    // A white shape that the module draws anew on each beat.
    wxImage white(16, 16);
    white.SetRGB(wxRect(0, 0, 16, 16), 255, 255, 255);
    ASSERT_TRUE(white.SaveFile(dir_ / "white.png", wxBITMAP_TYPE_PNG));
    // One texture, a ZoomingCamera with distance_max 3, and one DistortedShape pass using both.
    dir_.Write("Beat.xml",
               "<Generator name=\"Beat\"><Textures><picture name=\"w\" file=\"white.png\"/>"
               "</Textures><Cameras><camera module=\"ZoomingCamera\" name=\"zoom\">"
               "<parameter exp=\"distance_max = 3\"/></camera></Cameras><Passes>"
               "<pass module=\"DistortedShape\" clean=\"true\">"
               "<parameter exp=\"texture = w\"/><parameter exp=\"camera = zoom\"/>"
               "<parameter exp=\"size = 3\"/><parameter exp=\"shape = random_cube\"/>"
               "</pass></Passes></Generator>");
    // The library loads definitions through the gen alias, so it must point at the scratch folder
    // before InitializeGeneratorLibrary.
    Path::SetAlias("gen", dir_.path().c_str());
    GeneratorLibrary* library = InitializeGeneratorLibrary();
    ASSERT_EQ(library->GetCount(), 1);

    Lumivo::Cell cell;
    // For a '#generator:' path the visual library hands back the generator itself.
    VisualSource* visual = VisualLibrary::Instance()->GetVisual(Path("#generator:Beat"));
    ASSERT_EQ(visual, library->FindByName("Beat"));
    cell.SetVisual(*visual);

    TempoService* tempo = TempoService::Instance();
    tempo->SetBaseTempo(120);
    double clock = 50000.0;
    // noBeat runs the tempo clock twice at an unchanged time, while beat moves it on by 1.0 first;
    // only the latter is expected to change the picture.
    auto noBeat = [&] {
        tempo->RunClock(clock);
        tempo->RunClock(clock);
    };
    auto beat = [&] {
        clock += 1.0;
        tempo->RunClock(clock);
    };
    // Settles the clock at its starting time before the engine runs.
    noBeat();

    PictureProbe probe;
    engine().SetFrameListener(&probe);
    room_->SetVariable(ControlCodes::kMixAB, 0.0f);
    StartEngine();
    // The cell is triggered between two frames on the engine thread through the probe.
    std::vector<uint32_t> shown = probe.After([&] { engine().TriggerCell(0, cell); });
    EXPECT_TRUE(anyLight(shown)) << "the generator shows in the output";
    std::vector<uint32_t> still = probe.After(noBeat);
    // Two noBeat steps in a row must leave the picture as it was.
    EXPECT_EQ(probe.After(noBeat), still) << "no beat: the picture stays";
    std::vector<uint32_t> moved = probe.After(beat);
    EXPECT_NE(moved, still) << "a beat changes it";
    EXPECT_TRUE(anyLight(moved));
    std::vector<uint32_t> after = probe.After(noBeat);
    EXPECT_EQ(probe.After(noBeat), after) << "and it stays until the next beat";
    EXPECT_NE(probe.After(beat), after);
    // The generator drew more than five frames during these steps.
    EXPECT_GT(library->FindByName("Beat")->GetFrameCount(), 5u);

    // The engine stops before the listener is removed and the library shut down, since both are
    // used while frames run; the gen alias is then set to res:GENFiles.
    engine().Stop();
    engine().SetFrameListener(nullptr);
    ShutdownGeneratorLibrary();
    GeneratorLibrary::Reset();
    Path::SetAlias("gen", "res:GENFiles");
}

} // namespace
