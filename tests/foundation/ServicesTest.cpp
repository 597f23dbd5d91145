/*
 * Checks the foundation services: FourCC packing, the device registry and its containers, Variable
 * conversions and change notices, the time service, the thread wrapper and the trace sinks.
 * Several services are global singletons reached through an instance_ pointer and an Install call;
 * tests that replace one keep the old pointer and reinstall it at the end so later tests get the
 * real one back. Devices join containers by matching FourCC code, and the registry keeps its own
 * lists of devices and containers.
 */
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/FourCC.h"
#include "foundation/Platform.h"
#include "foundation/Services.h"
#include "foundation/SysThread.h"
#include "foundation/TimeService.h"
#include "foundation/Variable.h"

namespace {

TEST(FourCC, FirstCharacterIsTheMostSignificantByte) {
    // The first character goes in the top byte: 'S' is 0x53 and leads the value, 'V' ends up in
    // the low byte; FourCCText turns the packed value back into the text.
    EXPECT_EQ(FourCC("SSIV"), 0x53534956);
    EXPECT_EQ(FourCCText(FourCC("BAXM")), "BAXM");
}

// A plain Device with a fixed name, only so there is something to put into containers.
struct Handler : Device {
    explicit Handler(int code) : Device(code, "handler") {}
};

TEST(DeviceRegistry, DevicesJoinOnlyContainersOfTheirCode) {
    DeviceContainer visuals(FourCC("TSV1"), "visuals");
    DeviceContainer others(FourCC("TSV2"), "others");
    Handler jpeg(FourCC("JPEG"));
    // A device joins only containers whose code matches; a code with no container still leaves the
    // device in the registry's own list.
    jpeg.AddToContainer(FourCC("TSV1"));
    EXPECT_TRUE(visuals.Contains(jpeg));
    EXPECT_FALSE(others.Contains(jpeg));

    Handler lonely(FourCC("LONE"));
    lonely.AddToContainer(FourCC("NONE"));
    EXPECT_EQ(visuals.GetCount(), 1);
    EXPECT_EQ(others.GetCount(), 0);
    EXPECT_TRUE(DeviceRegistry::Instance()->GetDevices().Contains(lonely));
}

TEST(DeviceRegistry, OwningContainerDeletesItsDevicesAndLeavesTheRegistry) {
    DeviceRegistry* registry = DeviceRegistry::Instance();
    int devices = registry->GetDevices().GetCount();
    int containers = registry->GetContainers().GetCount();
    // The third argument makes the container own the devices added to it.
    auto* container = new DeviceContainer(FourCC("TSV3"), "owning", true);
    auto* handler = new Handler(FourCC("CAMH"));
    handler->AddToContainer(FourCC("TSV3"));
    EXPECT_EQ(registry->GetDevices().GetCount(), devices + 1);
    // Deletes the handler too (the sanitizer run would report a leak
    // otherwise); neither may stay behind in the registry.
    delete container;
    // Deleting the container must also remove it and its handler from the registry, so both counts
    // return to those taken at the start.
    EXPECT_EQ(registry->GetDevices().GetCount(), devices);
    EXPECT_EQ(registry->GetContainers().GetCount(), containers);
}

TEST(Variable, SettersConvertByKind) {
    const char* modes[] = {"once", "loop", "pingpong"};
    // Arguments are name, id and initial value; the list form also takes the names, their count
    // and the chosen index.
    Variable i("i", 1, 0), f("f", 2, 0.0f), b("b", 3, false), l("l", 4, modes, 3, 0);

    f.SetFloat(2.75f);
    // Float to int drops the fraction toward zero, so -2.75 becomes -2; a nonzero float such as
    // 0.25 reads as true.
    i.SetFloat(-2.75f);
    b.SetFloat(0.25f);
    EXPECT_FLOAT_EQ(f.GetFloat(), 2.75f);
    EXPECT_EQ(i.GetInt(), -2);
    EXPECT_TRUE(b.GetBool());

    f.SetInt(3);
    b.SetInt(0);
    // For a list variable the int is an index into the names, so 2 picks 'pingpong'.
    l.SetInt(2);
    EXPECT_FLOAT_EQ(f.GetFloat(), 3.0f);
    EXPECT_FALSE(b.GetBool());
    EXPECT_STREQ(l.GetString(), "pingpong");

    i.SetBool(true);
    f.SetBool(true);
    EXPECT_EQ(i.GetInt(), 1);
    EXPECT_FLOAT_EQ(f.GetFloat(), 1.0f);
    EXPECT_EQ(f.GetInt(), 1);
}

TEST(Variable, StringsInAndOut) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {{"false", false}, {"False", true}, {"0", true}, {"", true}, {"true", true}};
    for (const Case& c : cases) {
        Variable b("b", 1, !c.expected);
        b.SetString(c.text);
        EXPECT_EQ(b.GetBool(), c.expected) << "\"" << c.text << "\"";
    }

    Variable i("i", 1, -5);
    EXPECT_STREQ(i.GetString(), "-5");
    Variable f("f", 2, 0.5f);
    // Floats print with six decimals.
    EXPECT_STREQ(f.GetString(), "0.500000");
    f.SetString("1.25");
    EXPECT_FLOAT_EQ(f.GetFloat(), 1.25f);
    i.SetString("42");
    EXPECT_EQ(i.GetInt(), 42);

    const char* modes[] = {"once", "loop", "pingpong"};
    Variable l("l", 4, modes, 3, 1);
    // A text that names no entry leaves the index as it was.
    l.SetString("nothing like it");
    EXPECT_EQ(l.GetInt(), 1);
    l.SetString("pingpong");
    EXPECT_EQ(l.GetInt(), 2);
}

// Overrides onChange to count how often the setters report a change.
struct CountingVariable : Variable {
    CountingVariable() : Variable("c", 9, 0.0f) {}
    int changes = 0;
    void onChange() override { ++changes; }
};

TEST(Variable, EverySetterReportsAChangeAndContainersFindByIdAndName) {
    auto* counting = new CountingVariable();
    counting->SetFloat(1);
    counting->SetInt(1);
    counting->SetBool(true);
    counting->SetString("2");
    // Each of the four setters reports once, even SetInt(1) right after SetFloat(1) set the same
    // value.
    EXPECT_EQ(counting->changes, 4);

    VariableContainer room;
    room.Insert(new Variable("SPEED", FourCC("SPDA"), 1.0f));
    room.Insert(counting);
    // Lookup works by id and by name; name lookup is case-sensitive, and unknown keys give null.
    EXPECT_EQ(room.FindVariable(FourCC("SPDA"))->GetName(), std::string("SPEED"));
    EXPECT_EQ(room.FindVariable("c"), counting);
    EXPECT_EQ(room.FindVariable("speed"), nullptr);
    EXPECT_EQ(room.FindVariable(FourCC("NONE")), nullptr);
}

// A clock the test moves by hand.
struct FakeClock : SysTime {
    // Starts well above zero, so a result of 0.0 right after creation proves the service counts
    // from its own start.
    int64_t now = 1000;
    int64_t GetMilliSecs() override { return now; }
};

TEST(TimeService, CountsSecondsFromItsCreation) {
    FakeClock clock;
    SysTime* real = SysTime::instance_;
    SysTime::Install(&clock);
    // Reset discards the current TimeService so the next Instance call makes one that starts on
    // the fake clock.
    TimeService::Reset();
    TimeService* time = TimeService::Instance();
    EXPECT_DOUBLE_EQ(time->GetTime(), 0.0);
    clock.now += 1500;
    double first = time->GetTime();
    clock.now += 250;
    // 1500 ms after creation reads 1.5 s, and 250 ms more adds 0.25 s.
    EXPECT_DOUBLE_EQ(time->GetTime() - first, 0.25);
    EXPECT_DOUBLE_EQ(first, 1.5);
    // Reset again before the real clock returns, so no later test keeps a service started on the
    // fake one.
    TimeService::Reset();
    SysTime::Install(real);
}

TEST(SysTime, IsMonotonicMilliseconds) {
    SysTime* clock = SysTime::instance_;
    ASSERT_NE(clock, nullptr);
    int64_t a = clock->GetMilliSecs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int64_t b = clock->GetMilliSecs();
    // The gap must cover the sleep but stay far below five seconds.
    EXPECT_GE(b - a, 20);
    EXPECT_LT(b - a, 5000);
}

struct Worker : SysThread {
    std::atomic<int> loops{0};
    bool throwIt = false;
    // Runs on the new thread, polling shouldTerminate about every millisecond and counting loops.
    bool Execute() override {
        if (throwIt) {
            throw std::runtime_error("boom");
        }
        while (!shouldTerminate()) {
            ++loops;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

bool waitFinished(SysThread& t) {
    // Polls for up to about five seconds before giving up.
    for (int i = 0; i < 5000 && !t.IsFinished(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return t.IsFinished();
}

TEST(SysThread, RunsUntilAskedToTerminate) {
    Worker worker;
    ASSERT_TRUE(worker.Start());
    // Waits until Execute has looped three times, so the thread is running before termination is
    // requested.
    while (worker.loops < 3) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(worker.IsFinished());
    worker.RequestTermination();
    EXPECT_TRUE(waitFinished(worker));
}

TEST(SysThread, AnExceptionEndsTheThreadNormally) {
    Worker worker;
    worker.throwIt = true;
    ASSERT_TRUE(worker.Start());
    // The thread still counts as finished when Execute throws.
    EXPECT_TRUE(waitFinished(worker));
}

// Captures what reaches the trace sinks.
struct CapturingTrace : Trace {
    std::string user, debug;
    void AddDebugBuffer(char* text) override { debug += text; }
    void AddUserLogBuffer(char* text) override { user += text; }
};

TEST(Trace, DropsWithoutATraceAndBoundsLongMessages) {
    Trace* real = Trace::instance_;
    // With no trace installed, logging is dropped.
    Trace::Install(nullptr);
    Trace::UserLog("nobody hears %d", 1); // must not crash

    CapturingTrace capture;
    Trace::Install(&capture);
    Trace::UserLog("Loaded %d cells", 9);
    Trace::Dump("Retrig");
    std::string huge(10000, 'x');
    Trace::UserLog("%s", huge.c_str());
    Trace::Install(real);

    EXPECT_EQ(capture.debug, "Retrig");
    EXPECT_EQ(capture.user.substr(0, 14), "Loaded 9 cells");
    // The huge message is cut to kBufferSize - 1 characters after the 14 of the first message; the
    // Dump text reaches only the debug sink.
    EXPECT_EQ(capture.user.size(), 14u + Trace::kBufferSize - 1);
}

} // namespace
