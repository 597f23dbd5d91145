// The whole engine on the off-screen renderer: the libraries, the GPU
// services, a fixed control room, still images written as PNG files, and a
// probe that reads the pictures back on the engine thread after each frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/EngineAdapter.h"
#include "engine/FixedControlRoom.h"
#include "engine/FrameGrabber.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "sources/VisualSource.h"
#include "tests/support/TempDir.h"

class VisualSource;

namespace enginetest {

// The colours seen at the centre of the three pictures of one frame; 0 for
// a picture that was not there.
struct Shot {
    uint32_t output = 0, deckA = 0, deckB = 0;
};

class Probe : public I_EngineFrameListener {
public:
    void OnEngineFrame(LMGraph& graph, GPU::Renderer& renderer) override;
    void OnEngineClosing(GPU::Renderer& renderer) override;

    // Runs `action` on the engine thread right after the next frame, as the
    // window thread could post at any moment between two frames, and
    // returns what the frame after it shows.
    Shot After(const std::function<void(LMGraph&)>& action);
    // What the next frame shows.
    Shot Next() {
        return After([](LMGraph&) {});
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void(LMGraph&)> action_;
    size_t actionShot_ = 0;
    bool actionDone_ = false;
    std::vector<Shot> shots_;
    std::unique_ptr<FrameGrabber> grabber_;
};

class EngineTest : public ::testing::Test {
protected:
    static constexpr int kW = 64;
    static constexpr int kH = 48;

    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A PNG file of one colour.
    std::string StillFile(uint32_t argb);
    // A still image of one colour, loaded as the program loads visuals.
    VisualSource* Still(uint32_t argb);
    // A cell showing a still image of one colour, with an optional effect.
    Lumivo::Cell& NewCell(uint32_t argb, const char* effect = nullptr);
    void StartEngine();

    EngineAdapter& engine() { return *EngineAdapter::Instance(); }

    static FixedControlRoom* room_;
    Probe probe_;
    TempDir dir_;
    LinuxDisplayProperties display_{kW, kH};
    std::vector<std::unique_ptr<VisualSource>> visuals_;
    int stills_ = 0;
    std::vector<std::unique_ptr<Lumivo::Cell>> cells_;
};

} // namespace enginetest
