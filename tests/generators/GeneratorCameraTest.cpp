// The camera modules' parameters and motion, without a renderer.
#include <gtest/gtest.h>

#include "generators/GeneratorRuntime.h"

namespace {

// Each row feeds one name and value to a fresh processor of the named camera; accepted is what
// LoadParameterRessources must return. Unknown names pass, and ZoomingCamera passes values it
// cannot parse, while the other cameras refuse a wrong value or a single number where a pair is
// due.
TEST(GeneratorCameras, ParametersEachCameraTakesAndRefuses) {
    struct Row {
        const char* camera;
        const char* name;
        const char* value;
        bool accepted;
    };
    const Row rows[] = {
        {"RotatingCamera", "speed", "0,1,0", true},
        {"RotatingCamera", "speed", "fast", false},
        {"RotatingCamera", "angle", "1,0", false},
        {"RotatingCamera", "distance", "10,20", true},
        {"RotatingCamera", "wobble", "3", true},         // unknown names are ignored
        {"ZoomingCamera", "distance_min", "near", true}, // values that do not parse are ignored
        {"ZoomingCamera", "speed", "3", true},
        {"BeatAnimatedCamera", "DistanceRange", "5", false},
        {"BeatAnimatedCamera", "speed", "x", false},
        {"BeatAnimatedCamera", "AngleRangeY", "-1,1", true},
        {"BeatAnimatedCamera", "tilt", "1", true},
    };
    // YRotatingCamera reports its name as 'RotatingCamera'.
    YRotatingCamera rotating;
    ZoomingCamera zooming;
    BeatAnimatedCamera beat;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.camera) + " " + r.name + " = " + r.value);
        GeneratorCameraModule* module = std::string(r.camera) == "RotatingCamera"
                                            ? static_cast<GeneratorCameraModule*>(&rotating)
                                        : std::string(r.camera) == "ZoomingCamera"
                                            ? static_cast<GeneratorCameraModule*>(&zooming)
                                            : &beat;
        EXPECT_EQ(module->GetName(), r.camera);
        // Each row gets its own processor, so a value set by one row never carries over to the
        // next.
        std::unique_ptr<GeneratorCameraModuleProcessor> p(module->CreateProcessor());
        EXPECT_EQ(p->LoadParameterRessources(r.name, r.value), r.accepted);
    }
}

TEST(GeneratorCameras, TheBassBringsZoomingAndRotatingCamerasCloser) {
    ZoomingCameraProcessor zoom;
    // Distance maps level 0 to the far value and 1 to the near one; the defaults are 80 and 20.
    EXPECT_FLOAT_EQ(zoom.Distance(0), 80);
    EXPECT_FLOAT_EQ(zoom.Distance(1), 20);
    ASSERT_TRUE(zoom.LoadParameterRessources("distance_min", "5"));
    ASSERT_TRUE(zoom.LoadParameterRessources("distance_max", "15"));
    ASSERT_TRUE(zoom.LoadParameterRessources("distance_max", "far")); // ignored
    EXPECT_FLOAT_EQ(zoom.Distance(0), 15);
    EXPECT_FLOAT_EQ(zoom.Distance(1), 5);
    // With 5 and 15 the blend is linear: 0 gives 15, 1 gives 5 and 0.5 gives 10; the ignored 'far'
    // left 15 in place.
    EXPECT_FLOAT_EQ(zoom.Distance(0.5f), 10);

    YRotatingCameraProcessor rotating;
    EXPECT_FLOAT_EQ(rotating.Distance(0), 10) << "distance is (far, near)";
    EXPECT_FLOAT_EQ(rotating.Distance(1), 20);
    ASSERT_TRUE(rotating.LoadParameterRessources("distance", "30,6"));
    // With '30,6': 30 + 0.25 * (6 - 30) = 24.
    EXPECT_FLOAT_EQ(rotating.Distance(0.25f), 24);
}

TEST(GeneratorCameras, ABeatAnimatedCameraOfSpeedZeroMovesOnlyWithTheBass) {
    BeatAnimatedCameraProcessor still;
    ASSERT_TRUE(still.LoadParameterRessources("DistanceRange", "8,30"));
    ASSERT_TRUE(still.LoadParameterRessources("speed", "0"));
    ASSERT_TRUE(still.LoadParameterRessources("zpos_bass_factor", "4"));
    ASSERT_TRUE(still.Start());
    for (int i = 0; i < 200; ++i) {
        // The second argument runs from 0 to 1 and the third is true every fifth step, yet with
        // speed 0 the depth and both angles keep their starting values.
        still.Step(i * 0.05, (i % 7) / 6.0f, i % 5 == 0);
        ASSERT_FLOAT_EQ(still.GetZ(), 8);
        ASSERT_FLOAT_EQ(still.GetAngleX(), -3.1415f);
        ASSERT_FLOAT_EQ(still.GetAngleY(), -3.1415f);
    }
    // At these two points depth is -Z plus the level times zpos_bass_factor: -8 at 0 and 4 - 8 at
    // 1.
    EXPECT_FLOAT_EQ(still.GetDepth(0), -8);
    EXPECT_FLOAT_EQ(still.GetDepth(1), 4 - 8);
}

TEST(GeneratorCameras, ABeatAnimatedCameraStaysInsideItsRanges) {
    BeatAnimatedCameraProcessor moving;
    ASSERT_TRUE(moving.LoadParameterRessources("DistanceRange", "5,9"));
    ASSERT_TRUE(moving.LoadParameterRessources("AngleRangeX", "-0.5,0.5"));
    ASSERT_TRUE(moving.LoadParameterRessources("AngleRangeY", "0,0.25"));
    ASSERT_TRUE(moving.LoadParameterRessources("speed", "2"));
    ASSERT_TRUE(moving.Start());
    // Start values lie outside any range, so the min and max record only what Z reaches.
    float lowest = 100, highest = -100;
    for (int i = 0; i < 2000; ++i) {
        // 2000 steps of 0.02 at full level, with the flag set every 25 steps.
        moving.Step(i * 0.02, 1.0f, i % 25 == 0);
        ASSERT_GE(moving.GetZ(), 5);
        ASSERT_LE(moving.GetZ(), 9);
        ASSERT_GE(moving.GetAngleX(), -0.5f);
        ASSERT_LE(moving.GetAngleX(), 0.5f);
        ASSERT_GE(moving.GetAngleY(), 0.0f);
        ASSERT_LE(moving.GetAngleY(), 0.25f);
        lowest = std::min(lowest, moving.GetZ());
        highest = std::max(highest, moving.GetZ());
    }
    // Both ends of DistanceRange must be reached, not just stayed within.
    EXPECT_FLOAT_EQ(lowest, 5) << "it reaches both ends";
    EXPECT_FLOAT_EQ(highest, 9);
}

} // namespace
