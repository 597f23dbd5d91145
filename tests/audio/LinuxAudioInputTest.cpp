// The sound input through the private JACK server of the test run: a JACK
// client of the test plays generated signals into the input's port.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/AudioAnalyzer.h"
#include "audio/AudioSetup.h"
#include "audio/TempoService.h"
#include "audio/linux/LinuxAudioInput.h"
#include "tests/support/OwnJackServer.h"

namespace {

// Tests that need a server skip unless JACK_DEFAULT_SERVER is set in the environment.
bool haveJack() {
    return std::getenv("JACK_DEFAULT_SERVER") != nullptr;
}

// Adds the process id and a counter that rises on each call, so clients and servers in one run,
// and in runs side by side, get distinct names.
std::string uniqueName(const char* what) {
    static int serial = 0;
    return std::string("lumivo-") + what + "-" + std::to_string(getpid()) + "-" +
           std::to_string(++serial);
}

// A JACK client with one output port that plays a looped signal.
class SignalPlayer {
public:
    // Opens without starting a server; the process callback is set before activation. Any failure
    // closes the client and leaves client_ null, which IsOk reports.
    SignalPlayer() {
        client_ = jack_client_open(uniqueName("player").c_str(), JackNoStartServer, nullptr);
        if (!client_) {
            return;
        }
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &SignalPlayer::process, this);
        if (!port_ || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~SignalPlayer() {
        if (client_) {
            jack_client_close(client_);
        }
    }
    bool IsOk() const { return client_ != nullptr; }

    // Plays `samples` (16-bit) in a loop from now on; empty means silence.
    // Only while the player is silent or before it starts: the process
    // thread reads the signal without a lock.
    void Play(std::vector<short> samples) {
        // The callback checks playing_ on every frame; the 30 ms pause lets a cycle that began
        // with the old signal end before signal_ is replaced. An empty signal leaves playing_
        // false, so the callback never indexes it or takes a modulo by zero.
        playing_ = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        signal_ = std::move(samples);
        position_ = 0;
        playing_ = !signal_.empty();
    }

    // Connects the output to every input port of the client `client`.
    bool ConnectTo(const std::string& client) {
        // The anchored pattern matches only ports of that client. An empty list gives false, and
        // each connection is tried even after one fails, since jack_connect stands left of the &&.
        const std::string pattern = "^" + client + ":";
        const char** ports =
            jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        if (!ports) {
            return false;
        }
        bool ok = ports[0] != nullptr;
        for (int i = 0; ports[i]; ++i) {
            ok = jack_connect(client_, jack_port_name(port_), ports[i]) == 0 && ok;
        }
        jack_free(ports);
        return ok;
    }

private:
    // Runs on JACK's thread once per cycle. Samples divided by 32768 map -32768 to -1.0. Position
    // wraps modulo the length, so the signal loops, and zeros go out while nothing plays.
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<SignalPlayer*>(arg);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->port_, frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            float v = 0.0f;
            if (self->playing_) {
                v = self->signal_[self->position_] / 32768.0f;
                self->position_ = (self->position_ + 1) % self->signal_.size();
            }
            out[i] = v;
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::vector<short> signal_;
    size_t position_ = 0;
    std::atomic<bool> playing_{false};
};

// Counts buffers and keeps the size of the last.
class BufferCounter : public Observer {
public:
    // Only AudioBufferData notifications count; the fields are atomic because the input notifies
    // from its own thread while the test thread reads them.
    void ObserverUpdate(Observable&, ObservableData* data) override {
        if (auto* b = dynamic_cast<AudioBufferData*>(data)) {
            size = b->GetSize();
            ++count;
        }
    }
    std::atomic<int> count{0};
    std::atomic<int> size{0};
};

void waitFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

class JackInputTest : public ::testing::Test {
protected:
    // The input is initialised before the analyser binds to it, and the counter is added before
    // Start so it sees the first buffer; the player connects once the input runs.
    void SetUp() override {
        if (!haveJack()) {
            GTEST_SKIP() << "no test JACK server (run through scripts/run-tests.sh)";
        }
        clientName_ = uniqueName("input");
        input_ = std::make_unique<LinuxAudioInput>(LinuxAudioInput::kJack, clientName_);
        AudioParameters params;
        ASSERT_TRUE(input_->Init(params));
        ASSERT_TRUE(player_.IsOk());
        AudioAnalyzer::Reset();
        analyzer_ = AudioAnalyzer::Instance();
        ASSERT_TRUE(analyzer_->Init(*input_));
        input_->AddObserver(counter_);
        ASSERT_TRUE(input_->Start());
        ASSERT_TRUE(player_.ConnectTo(clientName_));
    }
    // Guards because SetUp may skip or stop early, and TearDown runs even then; the analyser is
    // closed before the input it reads from.
    void TearDown() override {
        if (analyzer_) {
            analyzer_->Close();
            AudioAnalyzer::Reset();
        }
        if (input_) {
            input_->RemoveObserver(counter_);
            input_->Close();
        }
    }
    // Analyses every 30 ms for `seconds`, as the window's tick does.
    void Analyse(double seconds) {
        // Runs seconds / 0.03 rounded up: 0.8 s gives 27 triggers.
        for (int i = 0; i < seconds / 0.03; ++i) {
            waitFor(0.03);
            analyzer_->Trigger();
        }
    }

    std::string clientName_;
    std::unique_ptr<LinuxAudioInput> input_;
    SignalPlayer player_;
    AudioAnalyzer* analyzer_ = nullptr;
    BufferCounter counter_;
};

// After Stop, 0.1 s is allowed for a buffer already under way; then the count must not grow for
// 0.3 s.
TEST_F(JackInputTest, HandsOutMonoBuffersOfAPowerOfTwoPoints) {
    EXPECT_EQ(input_->GetRate(), 44100);
    EXPECT_EQ(input_->GetBits(), 16);
    EXPECT_EQ(input_->GetChannels(), 1);
    EXPECT_EQ(input_->GetBufferSize(), LinuxAudioInput::kDefaultBufferFrames * 2);
    waitFor(0.5);
    EXPECT_GE(counter_.count, 5);
    EXPECT_EQ(counter_.size, input_->GetBufferSize());
    input_->Stop();
    waitFor(0.1);
    const int stopped = counter_.count;
    waitFor(0.3);
    EXPECT_EQ(counter_.count, stopped);
}

// A full-scale 20 Hz tone must give a bass of exactly 1; then a quiet 400 Hz tone must peak at a
// point the support code accepts for 400 Hz; then silence must give exactly zero.
TEST_F(JackInputTest, ToneShowsInItsBandAndSilenceGivesZero) {
    // A loud very low tone fills the lowest points: full bass.
    player_.Play(audiotest::Sine(20.0, 1.0, 44100));
    Analyse(0.8);
    EXPECT_EQ(analyzer_->GetBass(), 1.0f);

    player_.Play(audiotest::Sine(400.0, 0.01, 44100));
    Analyse(0.8);
    std::vector<unsigned char> spectrum;
    int bits = 0;
    ASSERT_TRUE(analyzer_->CopySpectrum(spectrum, bits));
    ASSERT_EQ(spectrum.size(), 256u);
    EXPECT_EQ(bits, 16);
    const int loudest =
        static_cast<int>(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
    EXPECT_GT(spectrum[loudest], 0);
    EXPECT_TRUE(audiotest::PointShowsTone(loudest, 256, 400.0)) << "peak at " << loudest;
    EXPECT_GT(analyzer_->GetVolume(), 0.0f);

    player_.Play({});
    Analyse(0.8);
    EXPECT_EQ(analyzer_->GetVolume(), 0.0f);
    EXPECT_EQ(analyzer_->GetBass(), 0.0f);
}

TEST_F(JackInputTest, ClickTrackGivesItsTempo) {
    BeatDetection detection;
    ASSERT_TRUE(detection.Init(*input_));
    // 0.5 s per beat at 44100 Hz is 22050 samples, so the loop of ten beats is 220500 samples. The
    // test takes half of GetTempo as beats per minute, so the detection must report 240 here.
    // Polling stops early once within 1 of 120, after at most 100 waits of 0.1 s.
    const double period = 60.0 / 120.0 * 44100;
    // Ten beats, looped: the loop is a whole number of beats.
    player_.Play(audiotest::Clicks(120.0, static_cast<int>(period * 10)));
    double bpm = 0.0;
    for (int i = 0; i < 100 && std::fabs(bpm - 120.0) > 1.0; ++i) {
        waitFor(0.1);
        const float tempo = detection.GetTempo();
        bpm = tempo / 2.0;
    }
    EXPECT_NEAR(bpm, 120.0, 1.0);
    // And it stays there.
    waitFor(2.0);
    EXPECT_NEAR(detection.GetTempo() / 2.0, 120.0, 1.0);
    detection.Close();
}

// The server runs at 48000 Hz, and the input must take that rate. For SIGTERM and then SIGKILL,
// the input must report itself lost within 4 s. Once the server restarts, within 8 s it must clear
// the lost state and deliver more than two further buffers.
TEST(LinuxAudioInput, AServerThatGoesAwayIsFoundAgainAt48kHz) {
    if (!haveJack()) {
        GTEST_SKIP() << "no test JACK server";
    }
    OwnJackServer server(uniqueName("server"), 48000);
    ASSERT_TRUE(server.Start());
    {
        LinuxAudioInput input(LinuxAudioInput::kJack, uniqueName("lost"));
        AudioParameters params; // 44100 asked: the server's 48000 is taken
        ASSERT_TRUE(input.Init(params));
        EXPECT_EQ(input.GetRate(), 48000);
        BufferCounter counter;
        input.AddObserver(counter);
        ASSERT_TRUE(input.Start());
        // Polls every 50 ms, seconds × 20 times at most, then asks done() once more for the
        // answer.
        auto waitUntil = [](auto&& done, double seconds) {
            for (int i = 0; i < seconds * 20 && !done(); ++i) {
                waitFor(0.05);
            }
            return done();
        };
        ASSERT_TRUE(waitUntil([&] { return counter.count > 0; }, 3.0));
        EXPECT_FALSE(input.IsLost());

        // The server stopped cleanly, then killed as a crash would.
        for (int signal : {SIGTERM, SIGKILL}) {
            server.Stop(signal);
            EXPECT_TRUE(waitUntil([&] { return input.IsLost(); }, 4.0))
                << "reported lost, signal " << signal;
            ASSERT_TRUE(server.Start());
            const int before = counter.count;
            EXPECT_TRUE(
                waitUntil([&] { return !input.IsLost() && counter.count > before + 2; }, 8.0))
                << "analysis resumes, signal " << signal;
        }
        input.RemoveObserver(counter);
        input.Close();
    }
}

// The table accepts 16, 2048 and 4096 and refuses 8, 0, negatives, 1500 and 2000.
TEST(LinuxAudioInput, ValidBufferSizes) {
    struct {
        int frames;
        bool valid;
    } cases[] = {{2048, true}, {16, true},    {4096, true},  {8, false},
                 {0, false},   {1500, false}, {2000, false}, {-16, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(LinuxAudioInput::IsValidBufferFrames(c.frames), c.valid) << c.frames;
    }
    // An invalid size is refused for the default.
    LinuxAudioInput input(LinuxAudioInput::kJack, "unused", 1500);
    EXPECT_EQ(input.GetBufferFrames(), LinuxAudioInput::kDefaultBufferFrames);
}

// Each pair is averaged with no overflow and with rounding toward zero: -32768 and -32768 give
// -32768, 32767 and -32768 give 0, 3 and 4 give 3, -3 and -4 give -3.
TEST(LinuxAudioInput, DownmixIsTheMeanOfEachPair) {
    const short stereo[] = {100, 200, -32768, -32768, 32767, -32768, 3, 4, -3, -4};
    short mono[5];
    LinuxAudioInput::DownmixStereo(stereo, 5, mono);
    const short expected[] = {150, -32768, 0, 3, -3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(mono[i], expected[i]) << i;
    }
}

// With the JACK-only enumerator installed, Start must use its first input and make its detection
// the tempo source, also installed in EngineControls. Stop must undo both and leave the analyser
// without a waveform. Install(nullptr) and Reset restore the global state for later tests.
TEST(LinuxAudioInputEnumerator, FindsTheJackInputAndRunsTheStartUp) {
    if (!haveJack()) {
        GTEST_SKIP() << "no test JACK server";
    }
    LinuxAudioInputEnumerator inputs({LinuxAudioInput::kJack}, uniqueName("enum"));
    ASSERT_EQ(inputs.GetCount(), 1);
    AudioInputEnumerator::Install(&inputs);
    {
        AudioSetup setup;
        ASSERT_TRUE(setup.Start());
        EXPECT_EQ(setup.GetInput(), inputs.GetFirst());
        ASSERT_NE(setup.GetDetection(), nullptr);
        EXPECT_EQ(TempoService::Instance()->GetSource(), setup.GetDetection());
        EXPECT_EQ(EngineControls::GetTempoService(), TempoService::Instance());
        waitFor(0.3);
        std::vector<char> wave;
        int bits = 0;
        EXPECT_TRUE(AudioAnalyzer::Instance()->CopyWaveform(wave, bits));
        setup.Stop();
        EXPECT_EQ(TempoService::Instance()->GetSource(), nullptr);
        EXPECT_EQ(EngineControls::GetTempoService(), nullptr);
        EXPECT_FALSE(AudioAnalyzer::Instance()->CopyWaveform(wave, bits));
    }
    AudioInputEnumerator::Install(nullptr);
    AudioAnalyzer::Reset();
}

// With no ALSA device, Start fails, and the analyser still answers Trigger with zero levels.
TEST(LinuxAudioInputEnumerator, NoInputMeansNoAnalysis) {
    // No sound card here: ALSA has no device.
    LinuxAudioInputEnumerator inputs({LinuxAudioInput::kAlsa}, uniqueName("none"));
    EXPECT_EQ(inputs.GetCount(), 0);
    AudioInputEnumerator::Install(&inputs);
    AudioSetup setup;
    EXPECT_FALSE(setup.Start());
    EXPECT_EQ(setup.GetInput(), nullptr);
    EXPECT_EQ(TempoService::Instance()->GetSource(), nullptr);
    AudioAnalyzer::Instance()->Trigger();
    EXPECT_EQ(AudioAnalyzer::Instance()->GetVolume(), 0.0f);
    EXPECT_EQ(AudioAnalyzer::Instance()->GetBass(), 0.0f);
    setup.Stop();
    AudioInputEnumerator::Install(nullptr);
    AudioAnalyzer::Reset();
}

} // namespace

namespace {

// LUMIVO_AUDIO_API selects one sound system by name, in either case. Unset, empty or unknown
// values give all three, in the order PulseAudio, ALSA, JACK.
TEST(LinuxAudioInputEnumerator, EnvironmentChoosesTheSoundSystem) {
    using Api = LinuxAudioInput::Api;
    const std::vector<Api> all = {LinuxAudioInput::kPulseAudio, LinuxAudioInput::kAlsa,
                                  LinuxAudioInput::kJack};
    struct {
        const char* value; // null: unset
        std::vector<Api> apis;
    } cases[] = {
        {nullptr, all},
        {"", all},
        {"jack", {LinuxAudioInput::kJack}},
        {"ALSA", {LinuxAudioInput::kAlsa}},
        {"pulse", {LinuxAudioInput::kPulseAudio}},
        {"oss", all},
    };
    const char* saved = std::getenv("LUMIVO_AUDIO_API");
    // The value is copied because setenv and unsetenv may invalidate the pointer getenv returned;
    // it is restored after the loop.
    const std::string savedValue = saved ? saved : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            setenv("LUMIVO_AUDIO_API", c.value, 1);
        } else {
            unsetenv("LUMIVO_AUDIO_API");
        }
        EXPECT_EQ(LinuxAudioInputEnumerator::DefaultApis(), c.apis);
    }
    if (saved) {
        setenv("LUMIVO_AUDIO_API", savedValue.c_str(), 1);
    } else {
        unsetenv("LUMIVO_AUDIO_API");
    }
}

// The default search must find exactly one input, and that input must initialise and start.
TEST(LinuxAudioInputEnumerator, DefaultOrderFindsTheRunningServer) {
    if (!haveJack()) {
        GTEST_SKIP() << "no test JACK server";
    }
    // Without a sound card or PulseAudio here, the search goes on to JACK;
    // on a desktop it stops at PulseAudio. Either way there is one input.
    LinuxAudioInputEnumerator inputs(uniqueName("default"));
    ASSERT_EQ(inputs.GetCount(), 1);
    auto* input = dynamic_cast<LinuxAudioInput*>(inputs.GetFirst());
    ASSERT_NE(input, nullptr);
    AudioParameters params;
    EXPECT_TRUE(input->Init(params));
    EXPECT_TRUE(input->Start());
    input->Close();
}

} // namespace
