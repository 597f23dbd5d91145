/*
 * Tests the graph's logic without a GPU: which pins may connect, the order in which a frame pulls
 * elements, the per-frame hooks, frame timing, Init failures and empty pin chains. Recorder
 * appends each hook it receives to a log shared by the test, and the Diamond fixture builds a
 * small graph whose log the tests read back.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/RenderGraph.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"

namespace {

// An element that records what the graph does to it.
struct Recorder : GraphElement {
    // Holds a reference to the test's log vector, so the vector must outlive the Recorder.
    Recorder(std::vector<std::string>& log, std::string name, bool terminal = false)
        : log(log), name(std::move(name)), terminal(terminal) {}
    // Reads t after the base class has handled it, so lastTime is the time this element was given
    // for the frame.
    void BeforeFrame(double& t) override {
        GraphElement::BeforeFrame(t);
        log.push_back("before " + name);
        lastTime = t;
    }
    void ProcessFrame() override { log.push_back("process " + name); }
    void AfterFrame() override { log.push_back("after " + name); }
    bool IsTerminal() override { return terminal; }
    // The base Init runs even when failInit is set, so a failing Recorder is still initialised and
    // only reports false.
    bool Init(GraphInitParams& p) override {
        GraphElement::Init(p);
        return !failInit;
    }
    std::vector<std::string>& log;
    std::string name;
    bool terminal;
    bool failInit = false;
    double lastTime = -1;
};

// Pin::Connect takes the input first. The reversed order, or an input paired with itself, is
// refused and leaves both pins unconnected.
TEST(Pins, ConnectOnlyInputToOutput) {
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b");
    BitmapPin* out = a.AddBitmapPin(PIN_OUTPUT);
    BitmapPin* in = b.AddBitmapPin(PIN_INPUT);
    EXPECT_FALSE(Pin::Connect(*out, *in));
    EXPECT_FALSE(in->IsConnected());
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(Pin::Connect(*in, *in));
    ASSERT_TRUE(Pin::Connect(*in, *out));
    EXPECT_EQ(in->GetConnection(), out);
    EXPECT_EQ(out->GetConnection(), in);

    // An output feeds any number of inputs.
    Recorder c(log, "c");
    BitmapPin* in2 = c.AddBitmapPin(PIN_INPUT);
    ASSERT_TRUE(Pin::Connect(*in2, *out));
    // Counts the output's connections by walking its iterator: in and in2 give 2.
    IteratorPtr<Pin> it(out->GetConnections());
    int n = 0;
    for (it->Begin(); !it->IsDone(); it->Next()) {
        ++n;
    }
    EXPECT_EQ(n, 2);
}

// source -> effect -> { output, preview }; orphan feeds nothing.
struct Diamond : ::testing::Test {
    // The elements are inserted with new and kept as raw pointers so the tests can inspect them
    // after frames.
    Diamond() {
        source = new Recorder(log, "source");
        effect = new Recorder(log, "effect");
        output = new Recorder(log, "output", true);
        preview = new Recorder(log, "preview", true);
        orphan = new Recorder(log, "orphan");
        // Terminals first in the list: the pull order must not depend on it.
        for (GraphElement* e :
             {static_cast<GraphElement*>(output), static_cast<GraphElement*>(preview),
              static_cast<GraphElement*>(effect), static_cast<GraphElement*>(source),
              static_cast<GraphElement*>(orphan)}) {
            graph.Insert(e);
        }
        BitmapPin* srcOut = source->AddBitmapPin(PIN_OUTPUT);
        BitmapPin* fxIn = effect->AddBitmapPin(PIN_INPUT);
        BitmapPin* fxOut = effect->AddBitmapPin(PIN_OUTPUT);
        graph.Connect(*fxIn, *srcOut);
        graph.Connect(*output->AddBitmapPin(PIN_INPUT), *fxOut);
        graph.Connect(*preview->AddBitmapPin(PIN_INPUT), *fxOut);
        orphan->AddBitmapPin(PIN_OUTPUT);
    }
    // rfind at position 0 tests for the "process " prefix, and substr(8) strips it: "process
    // effect" becomes "effect".
    std::vector<std::string> processed() const {
        std::vector<std::string> out;
        for (const std::string& s : log) {
            if (s.rfind("process ", 0) == 0) {
                out.push_back(s.substr(8));
            }
        }
        return out;
    }
    std::vector<std::string> log;
    Graph graph;
    Recorder *source, *effect, *output, *preview, *orphan;
};

// The terminals output and preview pull effect, which pulls source, so each is processed once per
// frame. Orphan, which no terminal pulls, is never processed, though it is inserted last and still
// gets both hooks.
TEST_F(Diamond, PullsInputsFirstAndEachElementOncePerFrame) {
    GraphInitParams params;
    ASSERT_TRUE(graph.Init(params));
    ASSERT_TRUE(graph.Start());
    graph.ProcessFrame();
    EXPECT_EQ(processed(), (std::vector<std::string>{"source", "effect", "output", "preview"}));
    // Every element gets its frame hooks, the unconnected one too.
    EXPECT_EQ(std::count(log.begin(), log.end(), "before orphan"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "after orphan"), 1);
    EXPECT_EQ(log.back(), "after orphan");

    log.clear();
    graph.ProcessFrame();
    EXPECT_EQ(processed(), (std::vector<std::string>{"source", "effect", "output", "preview"}));
    // States stay set after the frame: output is kDone, and the unvisited orphan is still
    // kNotVisited.
    EXPECT_EQ(output->GetState(), GraphElement::kDone);
    EXPECT_EQ(orphan->GetState(), GraphElement::kNotVisited);
}

// Start happens at 5000 ms on the fake clock and the frame at 5040 ms, so the frame time is 40 ms,
// that is 0.04 s.
TEST_F(Diamond, FramesAreTimedFromTheStart) {
    struct Clock : SysTime {
        int64_t now = 0;
        int64_t GetMilliSecs() override { return now; }
    } clock;
    // The real clock is kept so it can be reinstalled, with TimeService reset again at the end.
    SysTime* real = SysTime::instance_;
    SysTime::Install(&clock);
    TimeService::Reset();
    clock.now = 5000;
    graph.Start();
    clock.now = 5040;
    graph.ProcessFrame();
    EXPECT_DOUBLE_EQ(source->lastTime, 0.04);
    TimeService::Reset();
    SysTime::Install(real);
}

// Effect fails its Init, yet the Counting element inserted after it is still initialised once, and
// Init reports the failure.
TEST_F(Diamond, AFailedInitStillInitialisesTheOthers) {
    effect->failInit = true;
    int inits = 0;
    struct Counting : GraphElement {
        int* n;
        explicit Counting(int* n) : n(n) {}
        bool Init(GraphInitParams&) override {
            ++*n;
            return true;
        }
    };
    graph.Insert(new Counting(&inits));
    GraphInitParams params;
    EXPECT_FALSE(graph.Init(params));
    EXPECT_EQ(inits, 1);
}

// An unconnected input, or one fed by an output that has no bitmap, gives no texture, no bitmap,
// no update, and a content kind of kNone.
TEST(BitmapPins, EmptyChainsGiveNothing) {
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b");
    BitmapPin* in = b.AddBitmapPin(PIN_INPUT);
    EXPECT_EQ(in->GetTexture(), nullptr);
    EXPECT_EQ(in->GetBitmap(), nullptr);
    EXPECT_FALSE(in->Updated());
    BitmapPin* out = a.AddBitmapPin(PIN_OUTPUT);
    Pin::Connect(*in, *out);
    EXPECT_EQ(in->GetTexture(), nullptr);
    EXPECT_EQ(out->GetContentKind(), BitmapPin::kNone);
}

} // namespace
