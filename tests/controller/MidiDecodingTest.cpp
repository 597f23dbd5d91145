// A MIDI input from the bytes its endpoint delivers to the values of its
// channels: the five channel kinds, the channel addresses, and a byte
// stream that is not well formed.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "foundation/TimeService.h"
#include "tests/controller/ControllerTestSupport.h"

namespace {

// Counts notifications and keeps the last value seen.
class Watch : public Observer {
public:
    void ObserverUpdate(Observable& subject, ObservableData*) override {
        ++count;
        last = static_cast<Channel&>(subject).GetValue();
    }
    int count = 0;
    float last = -1.0f;
};

// Each test gets one started input. Values change only when Trigger runs, so bytes fed without a
// tick have no effect yet.
class Input : public ::testing::Test {
protected:
    // Starting is required: a stopped input ignores what it is fed (see
    // NothingIsTakenWhileStopped).
    void SetUp() override { ASSERT_TRUE(device_.Start()); }
    // One tick's worth of bytes, then the tick.
    void Tick(const Bytes& bytes) {
        // All of a tick's bytes go in as one stretch before the tick, as one delivery from the
        // MIDI thread would.
        Feed(device_, bytes);
        device_.Trigger(0.0);
    }
    MidiDevice device_{"Input under test"};
};

// One channel spec with a start value and, for each tick, the bytes fed and the value expected.
// The two vectors must have the same length.
struct KindCase {
    const char* spec;
    float initial;
    std::vector<Bytes> ticks;  // bytes arriving before each tick
    std::vector<float> values; // the channel's value after each tick
};

TEST_F(Input, EachKindTurnsItsMessagesIntoValues) {
    // One controller unit. For example, a value of 64 gives 64/127 ≈ 0.504.
    const float step = 1.0f / 127.0f;
    const KindCase cases[] = {
        // Absolute controller: value / 127, on any MIDI channel.
        {"cc:7", 0.0f, {{0xB0, 7, 127}, {0xB3, 7, 0}, {0xBF, 7, 64}}, {1.0f, 0.0f, 64 * step}},
        // Relative: 1..64 up, 65..127 down (two's complement), 0 nothing.
        {"cc+:20", 0.5f, {{0xB0, 20, 65}, {0xB0, 20, 0}}, {0.5f - 63 * step, 0.5f - 63 * step}},
        {"cc+:21", 0.5f, {{0xB0, 21, 1}}, {0.5f + step}},
        // Clamped at the ends.
        {"cc+:22", 0.99f, {{0xB0, 22, 10}, {0xB0, 22, 127}}, {1.0f, 1.0f - step}},
        {"cc+:23", 0.0f, {{0xB0, 23, 127}}, {0.0f}},
        // Circular: wraps round.
        {"cc*:24", 0.99f, {{0xB0, 24, 3}}, {0.99f + 3 * step - 1.0f}},
        {"cc*:25", 0.01f, {{0xB0, 25, 126}}, {0.01f - 2 * step + 1.0f}},
        // Momentary note: held 1; note off or note on with velocity 0 release.
        {"note:36",
         0.0f,
         {{0x90, 36, 100}, {0x80, 36, 0}, {0x99, 36, 1}, {0x90, 36, 0}},
         {1.0f, 0.0f, 1.0f, 0.0f}},
        // Toggled note: each press flips, releases change nothing.
        {"note+:60",
         0.0f,
         {{0x90, 60, 127}, {0x80, 60, 0}, {0x90, 60, 0}, {0x90, 60, 5}},
         {1.0f, 1.0f, 1.0f, 0.0f}},
        // Pitch bend: 14 bits, the second data byte most significant.
        {"pb:0", 0.0f, {{0xE0, 127, 127}, {0xE0, 0, 64}, {0xE0, 0, 0}}, {1.0f, 0.5f, 0.0f}},
        {"pb:15", 0.0f, {{0xEF, 127, 127}, {0xE0, 127, 127}}, {1.0f, 1.0f}},
        // Other messages leave the channels alone.
        {"cc:9", 0.25f, {{0xC0, 9}, {0xA0, 9, 100}, {0xD0, 9}}, {0.25f, 0.25f, 0.25f}},
    };
    // All cases share device_, but each uses its own spec, so no case reads a channel another case
    // moved.
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.spec);
        Channel* channel = device_.GetChannel(c.spec);
        ASSERT_NE(channel, nullptr);
        // A known starting point, which the relative and circular kinds build on.
        channel->SetValue(c.initial, false);
        // Guards the indexing below, which walks both vectors together.
        ASSERT_EQ(c.ticks.size(), c.values.size());
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            Tick(c.ticks[i]);
            // The tolerance absorbs the float sums of steps. The two pitch-bend ends are checked
            // exactly in the next test.
            EXPECT_NEAR(channel->GetValue(), c.values[i], 1e-5) << "after tick " << i;
        }
    }
}

// Exact equality: full bend (16383) must be 1.0 and the centre (0, 64 = 8192) must be 0.5 with no
// rounding error.
TEST_F(Input, PitchBendEndsAreExact) {
    Channel* bend = device_.GetChannel("pb:3");
    Tick({0xE3, 127, 127});
    EXPECT_EQ(bend->GetValue(), 1.0f);
    Tick({0xE3, 0, 64});
    EXPECT_EQ(bend->GetValue(), 0.5f);
}

// Numbers run 0..127 for controllers and notes and 0..15 for pitch bend. A missing number,
// trailing characters, the wrong case, an unknown kind, an empty spec or digits too large to fit
// all give no channel.
TEST_F(Input, AddressesOutsideTheTablesGiveNoChannel) {
    const struct {
        const char* spec;
        bool resolves;
    } cases[] = {
        {"cc:0", true},     {"cc:127", true},
        {"cc:128", false},  {"cc:-1", false},
        {"note:127", true}, {"note+:128", false},
        {"pb:15", true},    {"pb:16", false},
        {"cc*:5", true},    {"cc", false},
        {"cc:", false},     {"cc:7x", false},
        {"CC:7", false},    {"key:7", false},
        {"", false},        {"cc:99999999999999999999", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_.GetChannel(c.spec) != nullptr, c.resolves) << c.spec;
    }
}

// The first spec fixes the kind. Asking for the plain note of the same number returns that same
// toggled channel, and its name stays the one it was made with.
TEST_F(Input, AChannelIsSharedAndKeepsTheKindThatMadeIt) {
    Channel* toggled = device_.GetChannel("note+:5");
    EXPECT_EQ(device_.GetChannel("note:5"), toggled);
    EXPECT_STREQ(toggled->GetName(), "note+:5");
    // Press then release: a toggle ends at 1, whereas a momentary note would be back at 0.
    Tick({0x90, 5, 100});
    Tick({0x80, 5, 0});
    EXPECT_EQ(toggled->GetValue(), 1.0f) << "still a toggle";
    // Controllers and notes of the same number are different channels.
    EXPECT_NE(device_.GetChannel("cc:5"), toggled);
}

// Two values in one tick give one notification carrying the last value, 20/127. A tick that
// repeats that value, or an empty tick, notifies nobody.
TEST_F(Input, ATickNotifiesEachChangedChannelOnceWithItsLastValue) {
    Watch watch;
    Channel* knob = device_.GetChannel("cc:7");
    knob->AddObserver(watch);
    Tick({0xB0, 7, 10, 0xB0, 7, 20});
    EXPECT_EQ(watch.count, 1);
    EXPECT_FLOAT_EQ(watch.last, 20.0f / 127.0f);
    Tick({0xB0, 7, 20}); // the same value: nothing to tell
    EXPECT_EQ(watch.count, 1);
    Tick({});
    EXPECT_EQ(watch.count, 1);
    // Detached before watch, a local, goes out of scope.
    knob->RemoveObserver(watch);
}

// Byte streams as they may arrive, and what must come out of them.
struct StreamCase {
    const char* what;
    std::vector<Bytes> chunks;
    float cc7;              // controller 7 afterwards
    float note36;           // note 36 afterwards
    // The expected list is compared in full, so both the count and the order of messages matter.
    std::vector<int> sysex; // lengths of the system-exclusive messages received
    int dropped;            // system-exclusive messages dropped
};

// Keeps the length and the two end bytes of each message handed to receptors, so the tests can
// check framing. It reads bytes[length - 1], so it relies on length being at least 1.
class Receiver : public MidiReceptor {
public:
    void ProcessMessage(const uint8_t* bytes, int length) override {
        lengths.push_back(length);
        first.push_back(bytes[0]);
        last.push_back(bytes[length - 1]);
    }
    std::vector<int> lengths;
    std::vector<uint8_t> first, last;
};

// The result is dataBytes + 2 long, so Sysex(10) is 12 bytes. Masking with 0x7F keeps every data
// byte below 0x80, so none is read as a status byte.
Bytes Sysex(int dataBytes) {
    Bytes b = {0xF0};
    for (int i = 0; i < dataBytes; ++i) {
        b.push_back(static_cast<uint8_t>(i & 0x7F));
    }
    b.push_back(0xF7);
    return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Traces of some cases. F2 5 5 ends running status, so the later 7 127 is ignored and cc7 stays at
// 1/127. Sysex(254) is 256 bytes, one more than the 255 kept, so it counts as one drop while the
// controller after it still lands. 1 + 200 + 200 + 1 bytes is dropped whole, and the Sysex(2)
// after it (4 bytes) is kept. An unterminated start ended by 0x90 is a drop, and the note is
// taken. F0 1 2 is dropped when the next F0 arrives, and F0 3 F7 (3 bytes) is kept.
TEST_F(Input, MalformedStreamsLoseNothingThatFollows) {
    const StreamCase cases[] = {
        {"two messages in one packet", {{0xB0, 7, 127, 0x90, 36, 1}}, 1.0f, 1.0f, {}, 0},
        {"running status", {{0xB0, 7, 1, 7, 127}}, 1.0f, 0.0f, {}, 0},
        {"running status across packets", {{0x90, 36, 1}, {36, 0}}, 0.0f, 0.0f, {}, 0},
        {"a message split over packets", {{0xB0}, {7}, {127}}, 1.0f, 0.0f, {}, 0},
        {"real-time bytes anywhere", {{0xF8, 0xB0, 0xFE, 7, 0xFA, 127, 0xFF}}, 1.0f, 0.0f, {}, 0},
        {"stray data bytes first", {{7, 127, 3, 0x90, 36, 100}}, 0.0f, 1.0f, {}, 0},
        {"stray end marker", {{0xF7, 0xB0, 7, 127}}, 1.0f, 0.0f, {}, 0},
        {"system common cancels running status",
         {{0xB0, 7, 1, 0xF2, 5, 5, 7, 127}},
         1.0f / 127,
         0.0f,
         {},
         0},
        {"tune request then a message", {{0xF6, 0x90, 36, 9}}, 0.0f, 1.0f, {}, 0},
        {"identity reply split in three",
         {{0xF0, 0x7E, 0x00}, {0x06, 0x02}, {0x01, 0xF7}},
         0.0f,
         0.0f,
         {7},
         0},
        {"system exclusive between messages",
         {Join({{0xB0, 7, 127}, Sysex(10), {0x90, 36, 1}})},
         1.0f,
         1.0f,
         {12},
         0},
        {"real-time inside system exclusive", {{0xF0, 1, 0xF8, 2, 0xF7}}, 0.0f, 0.0f, {4}, 0},
        {"the longest kept (255 bytes)", {Sysex(253)}, 0.0f, 0.0f, {255}, 0},
        {"one byte too long", {Sysex(254), {0xB0, 7, 127}}, 1.0f, 0.0f, {}, 1},
        {"far too long, in packets",
         {Bytes(1, 0xF0), Bytes(200, 0x11), Bytes(200, 0x22), {0xF7}, Sysex(2)},
         0.0f,
         0.0f,
         {4},
         1},
        {"never terminated, then a message", {{0xF0, 1, 2, 3}, {0x90, 36, 127}}, 0.0f, 1.0f, {}, 1},
        {"a new start ends the old one", {{0xF0, 1, 2, 0xF0, 3, 0xF7}}, 0.0f, 0.0f, {3}, 1},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh input per case, so neither parser state nor the drop count carries over from one
        // case to the next.
        MidiDevice device("stream");
        ASSERT_TRUE(device.Start());
        Receiver receiver;
        device.AddReceptor(receiver);
        Channel* cc7 = device.GetChannel("cc:7");
        Channel* note36 = device.GetChannel("note:36");
        // Every packet of a case arrives before a single tick, which tests reassembly across
        // packets.
        for (const Bytes& chunk : c.chunks) {
            Feed(device, chunk);
        }
        device.Trigger(0.0);
        EXPECT_NEAR(cc7->GetValue(), c.cc7, 1e-6);
        EXPECT_NEAR(note36->GetValue(), c.note36, 1e-6);
        EXPECT_EQ(receiver.lengths, c.sysex);
        // Every delivered message must be a whole frame, starting with F0 and ending with F7.
        for (size_t i = 0; i < receiver.lengths.size(); ++i) {
            EXPECT_EQ(receiver.first[i], 0xF0);
            EXPECT_EQ(receiver.last[i], 0xF7);
        }
        EXPECT_EQ(device.GetDroppedSysexCount(), c.dropped);
        device.RemoveReceptor(receiver);
    }
}

// While stopped, a tick leaves the knob at 0. After a restart, the same bytes move it to 1.
TEST_F(Input, NothingIsTakenWhileStopped) {
    Channel* knob = device_.GetChannel("cc:7");
    device_.Stop();
    Tick({0xB0, 7, 127});
    EXPECT_EQ(knob->GetValue(), 0.0f);
    ASSERT_TRUE(device_.Start());
    Tick({0xB0, 7, 127});
    EXPECT_EQ(knob->GetValue(), 1.0f);
}

// Every value a channel notified, with when the change it tells arrived.
class Record : public Observer {
public:
    // ChannelEventTime is read inside the notification, the only time it holds an arrival time.
    void ObserverUpdate(Observable& subject, ObservableData*) override {
        values.push_back(static_cast<Channel&>(subject).GetValue());
        times.push_back(ChannelEventTime::Get());
    }
    std::vector<float> values;
    std::vector<double> times;
};

// Notes report every change within one tick, so a tap is not lost between ticks. A toggle tapped
// twice reports only 1 then 0, because its release changes nothing. A knob reports only its final
// value, 127/127.
TEST_F(Input, EveryChangeOfANoteWithinOneTickIsTold) {
    const struct {
        const char* what;
        const char* spec;
        Bytes bytes;
        std::vector<float> told;
    } cases[] = {
        {"a quick tap", "note:36", {0x90, 36, 100, 0x80, 36, 0}, {1.0f, 0.0f}},
        {"a tap released by velocity 0", "note:36", {0x90, 36, 100, 0x90, 36, 0}, {1.0f, 0.0f}},
        {"two taps",
         "note:36",
         {0x90, 36, 1, 0x80, 36, 0, 0x90, 36, 1, 0x80, 36, 0},
         {1.0f, 0.0f, 1.0f, 0.0f}},
        {"a toggle tapped twice",
         "note+:36",
         {0x90, 36, 1, 0x80, 36, 0, 0x90, 36, 1},
         {1.0f, 0.0f}},
        // A knob only needs where it ended.
        {"a knob turned", "cc:7", {0xB0, 7, 10, 0xB0, 7, 20, 0xB0, 7, 127}, {1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MidiDevice device("taps");
        ASSERT_TRUE(device.Start());
        Record record;
        Channel* channel = device.GetChannel(c.spec);
        channel->AddObserver(record);
        Feed(device, c.bytes);
        device.Trigger(0.0);
        EXPECT_EQ(record.values, c.told);
        channel->RemoveObserver(record);
    }
}

// Each stretch is stamped 300, 200 and 100 ms before now. The tick time comes from TimeService,
// and the test expects each reported time to sit that far before it, within 20 ms.
TEST_F(Input, AChangeIsToldWithTheTimeItArrivedNotTheTick) {
    Record record;
    Channel* pad = device_.GetChannel("note:36");
    Channel* knob = device_.GetChannel("cc:7");
    pad->AddObserver(record);
    knob->AddObserver(record);
    const auto now = MidiInputRing::Clock::now();
    const Bytes press = {0x90, 36, 100}, release = {0x80, 36, 0}, turn = {0xB0, 7, 64};
    device_.ProcessBytes(press.data(), press.size(), now - std::chrono::milliseconds(300));
    device_.ProcessBytes(release.data(), release.size(), now - std::chrono::milliseconds(200));
    device_.ProcessBytes(turn.data(), turn.size(), now - std::chrono::milliseconds(100));
    const double tick = TimeService::Instance()->GetTime();
    device_.Trigger(tick);
    ASSERT_EQ(record.times.size(), 3u);
    EXPECT_NEAR(tick - record.times[0], 0.3, 0.02);
    EXPECT_NEAR(tick - record.times[1], 0.2, 0.02);
    EXPECT_NEAR(tick - record.times[2], 0.1, 0.02);
    // Outside a notification there is no arrival to speak of.
    EXPECT_LT(ChannelEventTime::Get(), 0.0);
    pad->RemoveObserver(record);
    knob->RemoveObserver(record);
}

// Allocations made on this thread while counting is on (operator new below).
thread_local bool countAllocations = false;
// thread_local, so allocations made by other threads never count here.
thread_local int allocations = 0;

// 200 controller-and-note packets and 200 system-exclusive messages of 202 bytes each must be
// handed over with no allocation and no loss.
TEST_F(Input, HandingBytesOverNeitherAllocatesNorLoses) {
    device_.GetChannel("note:36");
    Channel* knob = device_.GetChannel("cc:7");
    const Bytes message = {0xB0, 7, 1, 0x90, 36, 100};
    const Bytes sysex = Sysex(200);
    // Counting covers only the hand-over. Growth of the receptor's vectors at Trigger is outside
    // it.
    countAllocations = true;
    for (int i = 0; i < 200; ++i) {
        device_.ProcessBytes(message.data(), message.size());
        device_.ProcessBytes(sysex.data(), sysex.size());
    }
    countAllocations = false;
    EXPECT_EQ(allocations, 0);
    Receiver receiver;
    device_.AddReceptor(receiver);
    device_.Trigger(0.0);
    // All of it arrived, nothing dropped.
    EXPECT_EQ(receiver.lengths.size(), 200u);
    // The last controller value fed was 1, so the knob reads 1/127.
    EXPECT_NEAR(knob->GetValue(), 1.0f / 127, 1e-6);
    device_.RemoveReceptor(receiver);

    // A flood the window thread does not read in time loses whole packets
    // (never half a message) and the input goes on.
    for (int i = 0; i < 20000; ++i) {
        device_.ProcessBytes(message.data(), message.size());
    }
    const Bytes last = {0xB0, 7, 127};
    device_.Trigger(0.0);
    Feed(device_, last);
    device_.Trigger(0.0);
    EXPECT_EQ(knob->GetValue(), 1.0f);
}

// An output that keeps what it would send, to check the framing rules.
class KeptOutput : public MidiOutDevice {
public:
    KeptOutput() : MidiOutDevice("kept") {}
    std::vector<Bytes> sent;

protected:
    // Records instead of sending and reports success, so the framing and limit checks happen
    // before this call.
    bool sendBytes(const uint8_t* bytes, size_t length) override {
        sent.emplace_back(bytes, bytes + length);
        return true;
    }
};

// With F0 and F7 added, 5 header bytes plus 249 data bytes make 256, one over the 255 limit, so
// nothing is sent. 248 data bytes make exactly 255 and are sent. An empty body is not sent either.
TEST(Output, SystemExclusiveFramingAndLimits) {
    const uint8_t header[5] = {0x00, 0x20, 0x4C, 0x7F, 0x20};
    Bytes data(249, 0x01);
    KeptOutput out;
    out.SendSYSEXBuffer(header, data.data(), 249);
    out.SendSYSEXBuffer(header, data.data(), 0);
    EXPECT_TRUE(out.sent.empty());
    out.SendSYSEXBuffer(header, data.data(), 248);
    ASSERT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(out.sent[0].size(), 255u);
    EXPECT_EQ(out.sent[0].front(), 0xF0);
    EXPECT_EQ(Bytes(out.sent[0].begin() + 1, out.sent[0].begin() + 6), Bytes(header, header + 5));
    EXPECT_EQ(out.sent[0].back(), 0xF7);

    out.sent.clear();
    // The form without a header sends the buffer as given, and 256 bytes is over the limit.
    out.SendSYSEXBuffer(data.data(), 256);
    EXPECT_TRUE(out.sent.empty());
    out.SendEnquiry();
    out.SendShort(0x90, 36, 127);
    EXPECT_EQ(out.sent,
              (std::vector<Bytes>{{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0x90, 36, 127}}));
}

} // namespace

#include "controller/midi/linux/LinuxMidi.h"

namespace {

// The wanted name matches on its own, with a port after a colon, with a dash-numbered duplicate
// suffix, or after a bridge prefix. It does not match as part of a longer word, as only a
// fragment, with different letter case, or against an empty endpoint.
TEST(EndpointNames, TheControllerIsKnownUnderTheNamesMidiSystemsGiveIt) {
    const struct {
        const char* endpoint;
        bool matches;
    } cases[] = {
        {"Lumivo Controller", true},
        {"Lumivo Controller:out", true},                           // JACK client
        {"Lumivo Controller-01:out", true},                        // JACK's second of the name
        {"a2j:Lumivo Controller", true},                           // a bridge names the port
        {"Lumivo Controller:Lumivo Controller MIDI 1 20:0", true}, // ALSA via RtMidi
        {"Velmora-12-1:Lumivo Controllerport", false},             // our own port
        {"Lumivo Controllers:out", false},
        {"Other:Lumivo", false},
        {"lumivo controller:out", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinuxMidiNameMatches(c.endpoint, "Lumivo Controller"), c.matches) << c.endpoint;
    }
    // An empty wanted name does not match even an endpoint that contains the real name.
    EXPECT_FALSE(LinuxMidiNameMatches("Lumivo Controller:out", ""));
}

} // namespace

// Counts what this thread allocates while a test asks (see above). The
// replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Counts only while this thread has switched counting on.
    if (countAllocations) {
        ++allocations;
    }
    // A zero-byte request is raised to one, so operator new still returns a usable, distinct,
    // non-null pointer.
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    // Failure throws, as the standard contract for the throwing operator new requires.
    throw std::bad_alloc();
}

// Memory from the replacement new came from malloc, so it goes back to free.
void operator delete(void* p) noexcept {
    std::free(p);
}

// The sized form is replaced too, so deletes that pass a size also reach free.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
