// The play-head shared by movies, Flash and slideshows: time steps in the
// three looping modes both ways, pause, stalls, seeks, speed limits and the
// frame a position shows. A one-second clip at 10 fps throughout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "sources/PlayHead.h"

namespace {

// One step of a case and the head's state just after it. Pause, resume and seek rows give only op,
// arg and position, so the defaults expect a forward, unfinished head; end and ticks are compared
// for triggers only.
struct Event {
    enum Op { Trigger, Pause, Resume, Seek } op;
    double arg; // time stamp of a trigger, or the seek's position
    // After the event:
    double position;
    PlayHead::End end = PlayHead::kWithin;
    // Frame starts the trigger crossed: from 0.0 to 0.35 at 10 fps, frames 1, 2 and 3 begin, so 3.
    long ticks = 0;
    float direction = 1.0f;
    bool done = false;
};

// The looping mode and speed hold for every event of the case.
struct Case {
    const char* what;
    LoopingMode mode;
    float speed;
    std::vector<Event> events;
};

// A trigger row; the defaults expect a step inside the clip that crossed no frame, moving forward,
// not finished.
Event at(double t, double position, PlayHead::End end = PlayHead::kWithin, long ticks = 0,
         float direction = 1.0f, bool done = false) {
    return {Event::Trigger, t, position, end, ticks, direction, done};
}

} // namespace

TEST(PlayHead, TriggersMoveThroughTheClipByLoopingModeSpeedAndPause) {
    using P = PlayHead;
    // The first trigger after Start only sets where time counts from, so the head stays at its
    // starting place with no ticks. In ping-pong, 0.9 to 1.2 is 0.3 s: 0.1 up to the end and 0.2
    // back, giving 0.8 and direction -1. In the stall case the 3 s gap moves the head only 0.5 s.
    const Case cases[] = {
        {"loop forward",
         kLoopLoop,
         1.0f,
         {at(10.0, 0.0), at(10.35, 0.35, P::kWithin, 3), at(10.75, 0.75, P::kWithin, 4),
          at(10.95, 0.95, P::kWithin, 2),
          // Frames 10, 11 and 12 passed: across the end they are 0, 1, 2.
          at(11.25, 0.25, P::kStartedOver, 3)}},
        {"once forward",
         kLoopOnce,
         1.0f,
         {at(0.0, 0.0), at(0.4, 0.4, P::kWithin, 4), at(0.8, 0.8, P::kWithin, 4),
          at(1.1, 1.0, P::kFinished, 3, 1.0f, true), at(1.3, 1.0, P::kWithin, 0, 1.0f, true)}},
        {"ping-pong forward turns at each end",
         kLoopPingPong,
         1.0f,
         {at(0.0, 0.0), at(0.45, 0.45, P::kWithin, 4), at(0.9, 0.9, P::kWithin, 5),
          at(1.2, 0.8, P::kTurnedRound, 0, -1.0f), at(1.4, 0.6, P::kWithin, 0, -1.0f),
          at(1.9, 0.1, P::kWithin, 0, -1.0f), at(2.1, 0.1, P::kTurnedRound, 0, 1.0f)}},
        {"loop backward starts from the end",
         kLoopLoop,
         -1.0f,
         {at(5.0, 1.0), at(5.25, 0.75), at(5.7, 0.3), at(6.1, 0.9, P::kStartedOver)}},
        {"once backward",
         kLoopOnce,
         -1.0f,
         {at(5.0, 1.0), at(5.5, 0.5), at(5.9, 0.1), at(6.2, 0.0, P::kFinished, 0, 1.0f, true)}},
        {"double speed",
         kLoopLoop,
         2.0f,
         {at(0.0, 0.0), at(0.2, 0.4, P::kWithin, 4), at(0.6, 0.2, P::kStartedOver, 8)}},
        {"pause holds, resuming moves from the held place",
         kLoopLoop,
         1.0f,
         {at(0.0, 0.0),
          at(0.3, 0.3, P::kWithin, 3),
          {Event::Pause, 0, 0.3},
          at(0.45, 0.3),
          at(0.8, 0.3),
          {Event::Resume, 0, 0.3},
          at(1.0, 0.5, P::kWithin, 2)}},
        {"a stalled engine resumes where it was",
         kLoopLoop,
         1.0f,
         {at(0.0, 0.0), at(0.2, 0.2, P::kWithin, 2), at(3.2, 0.7, P::kWithin, 5),
          // Time stamps going back move nothing.
          at(3.0, 0.7)}},
        {"seeks stay within the clip",
         kLoopLoop,
         1.0f,
         {at(0.0, 0.0),
          {Event::Seek, 5.0, 1.0},
          {Event::Seek, -1.0, 0.0},
          {Event::Seek, std::numeric_limits<double>::quiet_NaN(), 0.0},
          {Event::Seek, 0.55, 0.55},
          at(0.1, 0.65, P::kWithin, 1)}},
    };
    // Every case gets a fresh head on the same one-second clip at 10 frames a second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayHead head;
        head.SetDuration(1.0);
        head.SetFrameRate(10.0);
        head.SetSpeed(c.speed);
        head.Start();
        for (const Event& e : c.events) {
            SCOPED_TRACE(e.arg);
            // Filled only by triggers; the other events check just the head's state below.
            PlayHead::Step step;
            switch (e.op) {
            case Event::Trigger:
                step = head.Advance(e.arg, c.mode);
                EXPECT_EQ(step.end, e.end);
                EXPECT_EQ(step.ticks, e.ticks);
                EXPECT_NEAR(step.after, e.position, 1e-9);
                break;
            case Event::Pause:
                head.SetPaused(true);
                // A paused head reports a rate of zero, which is why the triggers during the pause
                // leave it at 0.3.
                EXPECT_EQ(head.Rate(), 0.0);
                break;
            case Event::Resume:
                head.SetPaused(false);
                break;
            case Event::Seek:
                head.SetPosition(e.arg);
                break;
            }
            // Checked after every kind of event, so a seek or a pause must leave direction and the
            // finished flag as the row says.
            EXPECT_NEAR(head.Position(), e.position, 1e-9);
            EXPECT_EQ(head.Direction(), e.direction);
            EXPECT_EQ(head.Done(), e.done);
        }
    }
}

TEST(PlayHead, StartAndRewindBeginAtTheEndTheSpeedPlaysFrom) {
    PlayHead head;
    head.SetDuration(2.0);
    head.SetFrameRate(10.0);
    head.SetSpeed(1.0f);
    head.Start();
    head.Advance(0.0, kLoopOnce);
    head.Advance(0.4, kLoopOnce);
    head.Advance(0.9, kLoopOnce);
    head.Advance(1.4, kLoopOnce);
    head.Advance(1.9, kLoopOnce);
    head.Advance(2.4, kLoopOnce);
    ASSERT_TRUE(head.Done());
    head.SetSpeed(-2.0f);
    // After the forward once-play finished at 2.0, a start at speed -2 clears Done and sits at the
    // end. 7.0 is taken afresh as the origin, and 0.25 s later the head has moved 0.5 s back to
    // 1.5.
    head.Start();
    EXPECT_FALSE(head.Done()) << "a new start plays again";
    EXPECT_DOUBLE_EQ(head.Position(), 2.0);
    EXPECT_EQ(head.Rate(), -2.0);
    head.Advance(7.0, kLoopOnce);
    head.Advance(7.25, kLoopOnce);
    EXPECT_NEAR(head.Position(), 1.5, 1e-9);
    head.SetSpeed(0.5f);
    // A rewind at forward speed 0.5 lands on 0.0, and the next trigger, however late, only becomes
    // the new origin.
    head.Rewind();
    EXPECT_DOUBLE_EQ(head.Position(), 0.0);
    // A rewound head takes the next time stamp afresh.
    head.Advance(100.0, kLoopOnce);
    EXPECT_DOUBLE_EQ(head.Position(), 0.0);
}

// Speeds beyond the limit are clamped to plus or minus kMaxSpeed; infinity and NaN leave the
// previous 1.5 in place.
TEST(PlayHead, SpeedsAreClampedAndNonFiniteOnesIgnored) {
    const struct {
        float given;
        float kept;
    } cases[] = {
        {3.0f, 3.0f},
        {1000.0f, PlayHead::kMaxSpeed},
        {-1000.0f, -PlayHead::kMaxSpeed},
        {std::numeric_limits<float>::infinity(), 1.5f},
        {std::numeric_limits<float>::quiet_NaN(), 1.5f},
    };
    for (const auto& c : cases) {
        PlayHead head;
        head.SetSpeed(1.5f);
        head.SetSpeed(c.given);
        EXPECT_EQ(head.Speed(), c.kept) << c.given;
    }
}

TEST(PlayHead, AClipWithoutAnEndOnlyGrowsUnclamped) {
    // Slides are timed this way: the show decides when one has had its time.
    PlayHead head;
    head.SetDuration(0.0);
    // With no duration and a zero max step, the 4 s gap from 10 to 14 is not capped, and nothing
    // ever finishes the clip.
    head.SetMaxStep(0.0);
    head.Start();
    head.Advance(10.0, kLoopOnce);
    const PlayHead::Step step = head.Advance(14.0, kLoopOnce);
    EXPECT_EQ(step.end, PlayHead::kWithin);
    EXPECT_DOUBLE_EQ(step.moved, 4.0);
    EXPECT_DOUBLE_EQ(head.Position(), 4.0);
    EXPECT_FALSE(head.Done());
}

// A position maps to the frame it falls in at the given rate, kept within 0 to count - 1: 0.95 at
// 10 fps is frame 9, 5.0 is held at 9 and 1e300 at 25 fps at 99. Negative, NaN and a zero count
// give frame 0, and the sum just under 0.3 still reads as frame 3.
TEST(PlayHead, FrameAtCountsFramesWithinTheClip) {
    const struct {
        double position, fps;
        int64_t count, frame;
    } cases[] = {
        {0.0, 10, 10, 0},          {0.1 + 0.1 + 0.1, 10, 10, 3}, // a sum landing just below 0.3
        {0.95, 10, 10, 9},         {5.0, 10, 10, 9},
        {-1.0, 10, 10, 0},         {0.5, 10, 0, 0},
        {std::nan(""), 10, 10, 0}, {1e300, 25, 100, 99},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlayHead::FrameAt(c.position, c.fps, c.count), c.frame)
            << c.position << " at " << c.fps << " fps of " << c.count;
    }
}
