// Movie sound reaches a JACK output (the private server of the test run) and
// stays silent when the sound preference is off.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "../support/OwnJackServer.h"
#include "../support/TempDir.h"
#include "MovieFixtures.h"
#include "foundation/TimeService.h"
#include "sources/MovieSound.h"
#include "sources/QTMoviePlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/linux/LinuxQuicktimeSystem.h"

namespace {

// A JACK client that records the level of what reaches its input.
class Recorder {
public:
    explicit Recorder(const std::string& name) {
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_) {
            return;
        }
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &Recorder::process, this);
        jack_on_shutdown(
            client_, [](void* self) { static_cast<Recorder*>(self)->dead_ = true; }, this);
        jack_activate(client_);
    }
    ~Recorder() {
        if (client_ && !dead_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool Ok() const { return client_ && in_; }
    bool Connect(const std::string& source) {
        return jack_connect(client_, source.c_str(), jack_port_name(in_)) == 0;
    }
    void Reset() {
        squares_ = 0;
        samples_ = 0;
    }
    double Rms() const { return samples_ ? std::sqrt(squares_ / samples_) : 0.0; }
    long Samples() const { return samples_; }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Recorder*>(arg);
        auto* in = static_cast<float*>(jack_port_get_buffer(self->in_, frames));
        double sum = 0;
        for (jack_nframes_t i = 0; i < frames; ++i) {
            sum += static_cast<double>(in[i]) * in[i];
        }
        self->squares_ = self->squares_ + sum;
        self->samples_ += frames;
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::atomic<double> squares_{0};
    std::atomic<long> samples_{0};
    std::atomic<bool> dead_{false}; // libjack crashes closing a client of a dead server
};

// Plays the movie in real time for a while, as the engine would.
void play(QTMoviePlayer& p, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        double t = TimeService::Instance()->GetTime();
        p.Trigger(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(MovieSound, ReachesAJackPortAndIsSilentWhenSwitchedOff) {
    if (!getenv("LUMIVO_TEST_JACK")) {
        GTEST_SKIP() << "needs the test run's JACK server (scripts/run-tests.sh)";
    }
    LinuxQuicktimeSystem::Boot();
    TempDir dir;
    const std::string movie = dir / "tone.avi";
    ASSERT_TRUE(moviefixtures::MakeCountingMovie(movie, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, 25,
                                                 4.0, 160, 120, true));
    const std::string pid = std::to_string(getpid());
    const std::string output = "lumivo-movies-" + pid;
    MovieSoundOutput::SetName(output);
    Recorder recorder("lumivo-movie-rec-" + pid);
    ASSERT_TRUE(recorder.Ok());

    QuicktimeService::Instance()->SetPlaySound(true);
    {
        QTMoviePlayer p(movie.c_str());
        ASSERT_TRUE(p.Init());
        EXPECT_TRUE(p.SoundEnabled());
        ASSERT_TRUE(p.Start());
        // The output and the track open in the background.
        MovieSoundOutput::WaitIdle();
        ASSERT_TRUE(MovieSoundOutput::IsOpen());
        EXPECT_STREQ(MovieSoundOutput::ApiName(), "jack");
        ASSERT_TRUE(recorder.Connect(output + ":outport 0"));
        play(p, 0.3);
        recorder.Reset();
        play(p, 1.0);
        // The fixture's sine has an amplitude of 1/8: RMS about 0.088.
        EXPECT_GT(recorder.Samples(), 10000);
        EXPECT_GT(recorder.Rms(), 0.04);
        EXPECT_LT(recorder.Rms(), 0.2);

        // Half volume halves the level.
        p.SetVolume(-0.5f);
        EXPECT_FLOAT_EQ(p.GetVolume(), 0.5f);
        play(p, 0.2);
        recorder.Reset();
        play(p, 0.8);
        EXPECT_GT(recorder.Rms(), 0.02);
        EXPECT_LT(recorder.Rms(), 0.06);

        // Paused: silent.
        p.SetPlayMode(kPlayPaused);
        play(p, 0.2);
        recorder.Reset();
        play(p, 0.5);
        EXPECT_LT(recorder.Rms(), 1e-6);
        p.Stop();
        p.Close();
    }

    QuicktimeService::Instance()->SetPlaySound(false);
    {
        QTMoviePlayer p(movie.c_str());
        ASSERT_TRUE(p.Init());
        EXPECT_FALSE(p.SoundEnabled());
        ASSERT_TRUE(p.Start());
        play(p, 0.2);
        recorder.Reset();
        play(p, 0.8);
        EXPECT_GT(recorder.Samples(), 10000);
        EXPECT_LT(recorder.Rms(), 1e-6);
        // Volume changes are ignored with sound off.
        p.SetVolume(0.25f);
        EXPECT_FLOAT_EQ(p.GetVolume(), 1.0f);
        p.Stop();
    }
    MovieSoundOutput::Shutdown();
}

TEST(MovieSound, WithoutAnyOutputMoviesPlaySilentWithOneLogLine) {
    // No JACK server of that name, no sound devices on this machine, and
    // PulseAudio only where its socket exists.
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (getenv("PULSE_SERVER") ||
        (runtime && std::filesystem::exists(std::string(runtime) + "/pulse/native")) ||
        std::filesystem::exists("/dev/snd")) {
        GTEST_SKIP() << "this machine has a sound output";
    }
    LinuxQuicktimeSystem::Boot();
    TempDir dir;
    const std::string movie = dir / "tone.avi";
    ASSERT_TRUE(moviefixtures::MakeCountingMovie(movie, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, 25,
                                                 1.0, 160, 120, true));
    const char* before = getenv("JACK_DEFAULT_SERVER");
    const std::string saved = before ? before : "";
    setenv("JACK_DEFAULT_SERVER", ("no-such-server-" + std::to_string(getpid())).c_str(), 1);
    MovieSoundOutput::Shutdown();
    QuicktimeService::Instance()->SetPlaySound(true);

    testing::internal::CaptureStdout();
    for (int i = 0; i < 2; ++i) {
        QTMoviePlayer p(movie.c_str());
        ASSERT_TRUE(p.Init());
        ASSERT_TRUE(p.Start());
        double t = 1.0;
        p.Trigger(t);
        EXPECT_TRUE(p.WaitForFrame(10000)) << "the picture plays without sound";
        p.Stop();
    }
    MovieSoundOutput::WaitIdle();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(MovieSoundOutput::IsOpen());
    size_t lines = 0;
    for (size_t at = log.find("Movies play silent"); at != std::string::npos;
         at = log.find("Movies play silent", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << log;

    if (before) {
        setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    } else {
        unsetenv("JACK_DEFAULT_SERVER");
    }
    MovieSoundOutput::Shutdown();
}

// MPEG streams do not start at stamp 0 (a transport stream starts at 1.4 s):
// the sound after a seek is the sound of the movie's time, not of the
// stream's raw stamps. The tone sounds from 1 s to 3 s of the movie only.
TEST(MovieSound, SoundAfterASeekIsTheMoviesTimeInStreamsThatStartLate) {
    if (!getenv("LUMIVO_TEST_JACK")) {
        GTEST_SKIP() << "needs the test run's JACK server (scripts/run-tests.sh)";
    }
    LinuxQuicktimeSystem::Boot();
    TempDir dir;
    const std::string movie = dir / "late.ts";
    ASSERT_TRUE(moviefixtures::RunFFmpeg(
        {"-f", "lavfi", "-i", moviefixtures::CountingSource(160, 120, 25, 5.0), "-f", "lavfi", "-i",
         "aevalsrc=if(between(t\\,1\\,3)\\,0.125*sin(2*PI*440*t)\\,0):s=44100:d=5", "-c:v",
         "mpeg2video", "-b:v", "1M", "-c:a", "mp2", "-b:a", "128k", movie}));
    const std::string pid = std::to_string(getpid());
    const std::string output = "lumivo-movies-late-" + pid;
    MovieSoundOutput::SetName(output);
    Recorder recorder("lumivo-movie-late-rec-" + pid);
    ASSERT_TRUE(recorder.Ok());
    QuicktimeService::Instance()->SetPlaySound(true);

    struct Case {
        double position;
        bool tone;
    };
    bool connected = false;
    for (const Case c : {Case{1.5, true}, Case{3.5, false}, Case{0.2, false}, Case{2.2, true}}) {
        SCOPED_TRACE(c.position);
        QTMoviePlayer p(movie.c_str());
        ASSERT_TRUE(p.Init());
        ASSERT_TRUE(p.Start());
        MovieSoundOutput::WaitIdle();
        if (!connected) {
            ASSERT_TRUE(recorder.Connect(output + ":outport 0"));
            connected = true;
        }
        p.SetPosition(c.position);
        play(p, 0.3);
        recorder.Reset();
        play(p, 0.4);
        ASSERT_GT(recorder.Samples(), 4000);
        if (c.tone) {
            EXPECT_GT(recorder.Rms(), 0.04);
        } else {
            EXPECT_LT(recorder.Rms(), 0.01);
        }
        p.Stop();
        p.Close();
    }
    MovieSoundOutput::Shutdown();
}

// The window's timer sets the volume of the movies on the decks while the
// engine thread starts and stops them (a re-trigger): the sound track is
// replaced under the window's hands. Built with ThreadSanitizer
// (scripts/tsan-movies.sh), any race in that hand-over fails the run.
TEST(MovieSound, VolumeChangesRaceStartAndStopSafelyAndTheNewestVolumeReachesTheTrack) {
    if (!getenv("LUMIVO_TEST_JACK")) {
        GTEST_SKIP() << "needs the test run's JACK server (scripts/run-tests.sh)";
    }
    LinuxQuicktimeSystem::Boot();
    TempDir dir;
    const std::string movie = dir / "tone.avi";
    ASSERT_TRUE(moviefixtures::MakeCountingMovie(movie, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, 25,
                                                 1.0, 64, 48, true));
    MovieSoundOutput::SetName("lumivo-movies-race-" + std::to_string(getpid()));
    QuicktimeService::Instance()->SetPlaySound(true);
    QTMoviePlayer p(movie.c_str());
    ASSERT_TRUE(p.Init());
    ASSERT_TRUE(p.SoundEnabled());

    std::atomic<bool> stop{false};
    std::atomic<long> changes{0};
    std::thread window([&] {
        for (int i = 0; !stop; ++i) {
            p.SetVolume(static_cast<float>(i % 97) / 96.0f);
            (void)p.SoundVolume();
            ++changes;
        }
    });
    double t = 1.0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int restarts = 0;
    while (std::chrono::steady_clock::now() < end || restarts < 20) {
        ASSERT_TRUE(p.Start());
        for (int k = 0; k < 3; ++k) {
            t += 0.02;
            p.Trigger(t);
        }
        if (restarts % 4 == 0) {
            // Some tracks get as far as playing before they go.
            MovieSoundOutput::WaitIdle();
        }
        p.Stop();
        ++restarts;
    }
    stop = true;
    window.join();
    EXPECT_GT(changes.load(), restarts);

    // A volume set while stopped, or while playing, is the one the track
    // plays at.
    p.SetVolume(0.3f);
    ASSERT_TRUE(p.Start());
    MovieSoundOutput::WaitIdle();
    EXPECT_FLOAT_EQ(p.SoundVolume(), 0.3f);
    p.SetVolume(0.7f);
    EXPECT_FLOAT_EQ(p.SoundVolume(), 0.7f);
    p.Stop();
    MovieSoundOutput::WaitIdle();
    EXPECT_FLOAT_EQ(p.SoundVolume(), -1.0f);
    p.Close();
    MovieSoundOutput::Shutdown();
}

} // namespace

// The JACK server killed while a movie plays, as a crash would, and started
// again: the next movie started plays through a new client on the new
// server.
TEST(MovieSound, ComesBackWhenTheJackServerDiesAndReturns) {
    if (!getenv("LUMIVO_TEST_JACK")) {
        GTEST_SKIP() << "needs the test run's JACK server (scripts/run-tests.sh)";
    }
    const std::string pid = std::to_string(getpid());
    OwnJackServer server("lumivo-sound-restart-" + pid);
    ASSERT_TRUE(server.Start());
    LinuxQuicktimeSystem::Boot();
    TempDir dir;
    const std::string movie = dir / "tone.avi";
    ASSERT_TRUE(moviefixtures::MakeCountingMovie(movie, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, 25,
                                                 4.0, 160, 120, true));
    const std::string output = "lumivo-movies-" + pid;
    MovieSoundOutput::SetName(output);
    QuicktimeService::Instance()->SetPlaySound(true);
    QTMoviePlayer p(movie.c_str());
    ASSERT_TRUE(p.Init());
    auto level = [&](const char* when) {
        MovieSoundOutput::WaitIdle();
        EXPECT_TRUE(MovieSoundOutput::IsOpen()) << when;
        Recorder recorder("lumivo-movie-rec-" + pid);
        EXPECT_TRUE(recorder.Ok()) << when;
        EXPECT_TRUE(recorder.Connect(output + ":outport 0")) << when;
        play(p, 0.3);
        recorder.Reset();
        play(p, 1.0);
        return recorder.Rms();
    };
    ASSERT_TRUE(p.Start());
    EXPECT_GT(level("before"), 0.04);

    server.Stop(SIGKILL);
    play(p, 0.5); // the movie goes on, silent
    ASSERT_TRUE(server.Start());
    p.Stop();
    ASSERT_TRUE(p.Start());
    EXPECT_GT(level("after the restart"), 0.04);
    p.Stop();
    p.Close();
    MovieSoundOutput::Shutdown();
}
