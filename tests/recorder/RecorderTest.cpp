// The output recorder on the engine running off-screen: what the file
// holds is read back with FFmpeg and compared with what the engine showed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <wx/image.h>

#include "audio/linux/LinuxAudioInput.h"
#include "engine/FrameGrabber.h"
#include "engine/LMGraph.h"
#include "recorder/OutputRecorder.h"
#include "recorder/PipeWireOutput.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/recorder/MovieReader.h"

namespace {

using namespace enginetest;
using movietest::MeanDifference;
using movietest::Movie;
using movietest::ReadMovie;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Every engine frame's output at the recording's size, by the frame's start
// time; an optional action on the engine thread after each frame.
class FrameLog : public I_EngineFrameListener {
public:
    FrameLog(int width, int height) : w_(width), h_(height) {}

    void OnEngineFrame(LMGraph& graph, GPU::Renderer& renderer) override {
        if (!grabber_) {
            grabber_.reset(new FrameGrabber(renderer));
        }
        std::vector<uint32_t> pixels;
        if (keep_) {
            grabber_->Grab(graph.GetOutput(), w_, h_, pixels);
        }
        const double t = EngineAdapter::Instance()->GetFrameStartTime();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (keep_) {
                frames_[t] = std::move(pixels);
            }
            ++count_;
        }
        if (action_) {
            action_(graph, t);
        }
    }
    void OnEngineClosing(GPU::Renderer&) override { grabber_.reset(); }

    std::vector<uint32_t> At(double t) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = frames_.find(t);
        return it == frames_.end() ? std::vector<uint32_t>() : it->second;
    }
    int Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    // The newest frame kept.
    std::vector<uint32_t> Last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.empty() ? std::vector<uint32_t>() : frames_.rbegin()->second;
    }

    // Set while stopped.
    std::function<void(LMGraph&, double)> action_;
    bool keep_ = true;

private:
    int w_, h_;
    std::mutex mutex_;
    std::map<double, std::vector<uint32_t>> frames_;
    int count_ = 0;
    std::unique_ptr<FrameGrabber> grabber_;
};

class RecorderTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine().SetOutputRecorder(&recorder_);
    }
    void TearDown() override {
        recorder_.Stop();
        EXPECT_TRUE(recorder_.WaitFinished(60000));
        EngineTest::TearDown();
        engine().SetOutputRecorder(nullptr);
    }
    // Deck A red, deck B blue, the crossfader at `mix`.
    void RedAndBlue(float mix) {
        engine().TriggerCell(0, NewCell(0xFFFF0000));
        engine().TriggerCell(1, NewCell(0xFF0000FF));
        room_->SetVariable(ControlCodes::kMixAB, mix);
    }
    RecorderStatus Finish() {
        EXPECT_TRUE(recorder_.WaitFinished(60000));
        return recorder_.GetStatus();
    }
    // A cell showing a still of random pixels: pictures that compress badly.
    Lumivo::Cell& NoiseCell(unsigned seed) {
        wxImage noise(kW, kH);
        srand(seed);
        for (int i = 0; i < kW * kH * 3; ++i) {
            noise.GetData()[i] = (unsigned char)(rand() & 0xFF);
        }
        const std::string still = dir_ / ("noise" + std::to_string(seed) + ".png");
        EXPECT_TRUE(noise.SaveFile(still, wxBITMAP_TYPE_PNG));
        cells_.emplace_back(new Lumivo::Cell);
        visuals_.emplace_back(VisualSourceService::Instance()->GetSource(Path(still.c_str())));
        EXPECT_NE(visuals_.back(), nullptr);
        if (visuals_.back()) {
            cells_.back()->SetVisual(*visuals_.back());
        }
        return *cells_.back();
    }

    OutputRecorder recorder_;
};

struct Format {
    RecordCodec codec;
    const char* extension;
    const char* ffmpegCodec;
    double tolerance; // mean difference of a picture, out of 255
    int scale;        // the recording's size over the output's
};

void PrintTo(const Format& f, std::ostream* out) {
    *out << RecordCodecName(f.codec) << " " << f.extension << " x" << f.scale;
}

class RecorderFormatTest : public RecorderTest, public ::testing::WithParamInterface<Format> {};

// A few seconds of a changing picture: the file holds one frame for each
// 1/rate of the recording, the first and last of them the engine's output
// at the frames they were taken from.
TEST_P(RecorderFormatTest, HoldsWhatTheEngineShowed) {
    const Format f = GetParam();
    const int w = kW * f.scale, h = kH * f.scale;
    FrameLog log(w, h);
    // The crossfader sweeps from red to blue and back every 60 frames.
    int n = 0;
    log.action_ = [&n](LMGraph&, double) {
        const int k = n++ % 60;
        room_->SetVariable(ControlCodes::kMixAB, (k < 30 ? k : 60 - k) / 30.0f);
    };
    engine().SetFrameListener(&log);
    RedAndBlue(0.0f);
    StartEngine();
    sleepMs(200);

    RecordSettings settings;
    settings.codec = f.codec;
    settings.width = w;
    settings.height = h;
    settings.fps = 25;
    const std::string file = dir_ / (std::string("take") + f.extension);
    std::string error;
    ASSERT_TRUE(recorder_.Start(file, settings, error)) << error;
    EXPECT_EQ(recorder_.GetStatus().state, RecorderStatus::kRecording);
    sleepMs(2500);
    const double stop = EngineAdapter::MonotonicNow();
    recorder_.Stop(stop);
    const RecorderStatus st = Finish();
    engine().Stop();

    ASSERT_FALSE(st.failed) << st.message;
    EXPECT_EQ(st.path, file);
    EXPECT_EQ(st.state, RecorderStatus::kIdle);
    EXPECT_EQ(st.dropped, 0);
    const Movie m = ReadMovie(file);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_TRUE(m.error.empty()) << m.error;
    EXPECT_EQ(m.videoCodec, f.ffmpegCodec);
    EXPECT_EQ(m.width, w);
    EXPECT_EQ(m.height, h);
    EXPECT_NEAR(m.fps, 25.0, 0.01);
    EXPECT_TRUE(m.audioCodec.empty()) << "no sound input, no sound track";

    const double duration = stop - st.start;
    EXPECT_NEAR((double)m.pictures.size(), duration * 25.0, 1.0) << "seconds " << duration;
    EXPECT_EQ((int64_t)m.pictures.size(), st.frames);
    // Constant rate: frame i at i / 25 s.
    for (size_t i = 0; i < m.pts.size(); ++i) {
        ASSERT_EQ(m.pts[i], (int64_t)i) << "frame " << i;
    }
    const std::vector<uint32_t> first = log.At(st.firstPicture);
    const std::vector<uint32_t> last = log.At(st.lastPicture);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(last.empty());
    EXPECT_LT(MeanDifference(m.pictures.front(), first), f.tolerance);
    EXPECT_LT(MeanDifference(m.pictures.back(), last), f.tolerance);
    // The pictures do change: a frame from the middle of a sweep differs
    // from the first one.
    double most = 0;
    for (const auto& p : m.pictures) {
        most = std::max(most, MeanDifference(p, m.pictures.front()));
    }
    EXPECT_GT(most, 40.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecorderFormatTest,
                         ::testing::Values(Format{RecordCodec::kH264, ".mp4", "h264", 4.0, 1},
                                           Format{RecordCodec::kH264, ".mkv", "h264", 4.0, 1},
                                           Format{RecordCodec::kHapQ, ".mov", "hap", 4.0, 1},
                                           Format{RecordCodec::kMJPEG, ".mov", "mjpeg", 4.0, 1},
                                           // drawn at twice the output's size
                                           Format{RecordCodec::kH264, ".mp4", "h264", 4.0, 2}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             return std::string(info.param.ffmpegCodec) +
                                    (info.param.extension + 1) +
                                    (info.param.scale > 1 ? "Scaled" : "");
                         });

// Where the file cannot be made, Start says why and nothing records.
TEST_F(RecorderTest, RefusesWhatCannotBeWritten) {
    const std::string notAFolder = dir_ / "file";
    FILE* f = fopen(notAFolder.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct Case {
        std::string path;
        RecordCodec codec;
        int fps;
        const char* says;
    } cases[] = {
        {notAFolder + "/take.mp4", RecordCodec::kH264, 30, "cannot write"},
        {dir_ / "missing/take.mov", RecordCodec::kHapQ, 30, "cannot write"},
        {dir_ / "take.mp4", RecordCodec::kHapQ, 30, "MOV or MKV"},
        {dir_ / "take.mp4", RecordCodec::kH264, 24, "25, 30, 50 or 60"},
    };
    for (const Case& c : cases) {
        RecordSettings s;
        s.codec = c.codec;
        s.fps = c.fps;
        s.width = kW;
        s.height = kH;
        std::string error;
        EXPECT_FALSE(recorder_.Start(c.path, s, error)) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
        EXPECT_FALSE(recorder_.IsBusy());
    }
}

// A test folder on a small file system of its own, unmounted at the end.
class SmallDisk {
public:
    SmallDisk(const std::string& where, const char* size) : where_(where) {
        mkdir(where.c_str(), 0755);
        const std::string options = std::string("size=") + size;
        mounted_ = mount("lumivo-test", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) {
            reason_ = strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted_) {
            umount2(where_.c_str(), MNT_DETACH);
        }
    }
    bool Mounted() const { return mounted_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string where_;
    bool mounted_ = false;
    std::string reason_;
};

// A disk that fills up stops the recording with a message; the file keeps
// what was written and plays; the engine runs on.
TEST_F(RecorderTest, FullDiskStopsAndKeepsAPlayableFile) {
    const std::string folder = dir_ / "small";
    SmallDisk disk(folder, "2m");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.Reason()
                     << "): needs root and a kernel that allows it";
    }
    // Noise, scaled up: JPEG frames of tens of kilobytes.
    engine().TriggerCell(0, NoiseCell(7));
    room_->SetVariable(ControlCodes::kMixAB, 0.0f);
    FrameLog log(kW, kH);
    log.keep_ = false;
    engine().SetFrameListener(&log);
    StartEngine();

    RecordSettings s;
    s.codec = RecordCodec::kMJPEG;
    s.quality = 0;
    s.width = 640;
    s.height = 480;
    s.fps = 25;
    const std::string file = folder + "/take.mov";
    std::string error;
    ASSERT_TRUE(recorder_.Start(file, s, error)) << error;
    // The disk fills within seconds.
    for (int i = 0; i < 300 && recorder_.GetStatus().state == RecorderStatus::kRecording; ++i) {
        sleepMs(50);
    }
    const RecorderStatus st = Finish();
    EXPECT_TRUE(st.failed);
    EXPECT_NE(st.message.find("No space left on device"), std::string::npos) << st.message;
    EXPECT_NE(st.message.find(file), std::string::npos) << st.message;
    RecorderStatus ended;
    EXPECT_TRUE(recorder_.TakeEnded(ended));
    EXPECT_EQ(ended.message, st.message);

    // The show goes on.
    const int before = log.Count();
    sleepMs(300);
    EXPECT_GT(log.Count(), before + 5);
    engine().Stop();

    const Movie m = ReadMovie(file, false);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.videoCodec, "mjpeg");
    EXPECT_GE((int)m.pts.size(), 10);
    EXPECT_LE((int64_t)m.pts.size(), st.frames);
}

// An encoder that falls behind (its file is a pipe nobody reads for two
// seconds, so its writes block): the engine does not wait for it (were it to
// wait, nothing would be dropped), the frames it cannot take are dropped and
// counted, and the file still has one frame for each 1/rate of the
// recording.
TEST_F(RecorderTest, AnEncoderBehindDropsFramesAndTheShowGoesOn) {
    FrameLog log(kW, kH);
    log.keep_ = false;
    engine().SetFrameListener(&log);
    engine().TriggerCell(0, NoiseCell(1));
    room_->SetVariable(ControlCodes::kMixAB, 0.0f);
    StartEngine();
    sleepMs(200);

    const std::string pipe = dir_ / "behind.mkv";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << strerror(errno);
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << strerror(errno);
    // JPEG pictures of noise: the pipe's buffer is full with the first
    // second's cluster.
    RecordSettings s;
    s.codec = RecordCodec::kMJPEG;
    s.quality = 0;
    s.width = 640;
    s.height = 480;
    s.fps = 25;
    std::string error;
    ASSERT_TRUE(recorder_.Start(pipe, s, error)) << error;
    const int before = log.Count();
    sleepMs(2500);
    const int during = log.Count() - before;
    const double stop = EngineAdapter::MonotonicNow();
    recorder_.Stop(stop);
    // Now the file is taken out of the pipe, to its end.
    std::string data;
    std::vector<char> buffer(1 << 16);
    for (int i = 0; i < 12000; ++i) {
        const ssize_t n = read(reader, buffer.data(), buffer.size());
        if (n > 0) {
            data.append(buffer.data(), n);
        } else if (n == 0 && !recorder_.IsBusy()) {
            break; // the writer closed it
        } else {
            sleepMs(5);
        }
    }
    close(reader);
    const RecorderStatus st = Finish();
    engine().Stop();

    ASSERT_FALSE(st.failed) << st.message;
    EXPECT_GT(during, 12) << "engine frames while the encoder was stuck";
    EXPECT_GT(st.dropped, 0);
    EXPECT_LE(st.dropped, st.offered);
    const std::string file = dir_ / "behind-copy.mkv";
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    const Movie m = ReadMovie(file, false);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_NEAR((double)m.pts.size(), (stop - st.start) * 25.0, 1.0);
}

// ---- sound

bool haveJack() {
    return std::getenv("JACK_DEFAULT_SERVER") != nullptr;
}

// A JACK client that plays silence, and a click when asked: the time of the
// JACK cycle that plays it is kept.
class Clicker {
public:
    explicit Clicker(const std::string& name) {
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_) {
            return;
        }
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Clicker::process, this);
        if (!port_ || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~Clicker() {
        if (client_) {
            jack_client_close(client_);
        }
    }
    bool IsOk() const { return client_ != nullptr; }
    bool ConnectTo(const std::string& client) {
        const std::string pattern = "^" + client + ":";
        const char** ports =
            jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        bool ok = ports && ports[0];
        for (int i = 0; ports && ports[i]; ++i) {
            ok = jack_connect(client_, jack_port_name(port_), ports[i]) == 0 && ok;
        }
        if (ports) {
            jack_free(ports);
        }
        return ok;
    }
    void Click() { asked_ = true; }
    // Monotonic seconds of the cycle that played the click; 0 before.
    double ClickTime() const { return clicked_; }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Clicker*>(arg);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->port_, frames));
        bool click = self->asked_.exchange(false);
        if (click) {
            self->clicked_ = EngineAdapter::MonotonicNow();
        }
        for (jack_nframes_t i = 0; i < frames; ++i) {
            // 3 ms of full-scale square wave.
            out[i] = click && i < 132 ? ((i / 11) % 2 ? 0.9f : -0.9f) : 0.0f;
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<bool> asked_{false};
    std::atomic<double> clicked_{0.0};
};

// A click through the sound input while the picture turns from red to
// blue at the same moment: in the file, the click sounds within one frame
// of where the first blue frame shows, once the engine's own delay in
// showing the change is taken off.
TEST_F(RecorderTest, SoundIsInSyncWithThePictures) {
    if (!haveJack()) {
        GTEST_SKIP() << "no test JACK server (run through scripts/run-tests.sh)";
    }
    const std::string client = "lumivo-rec-" + std::to_string(getpid());
    LinuxAudioInput input(LinuxAudioInput::kJack, client);
    AudioParameters params;
    ASSERT_TRUE(input.Init(params));
    ASSERT_TRUE(input.Start());
    Clicker clicker(client + "-clicker");
    ASSERT_TRUE(clicker.IsOk());
    ASSERT_TRUE(clicker.ConnectTo(client));

    // The engine thread turns the picture blue as soon as it sees the
    // click; the first blue frame's start is kept.
    std::atomic<double> blueAt{0.0};
    FrameLog log(kW, kH);
    log.keep_ = false;
    log.action_ = [&](LMGraph&, double t) {
        if (clicker.ClickTime() > 0.0) {
            if (room_->FindVariable(ControlCodes::kMixAB)->GetFloat() < 0.5f) {
                room_->SetVariable(ControlCodes::kMixAB, 1.0f);
            } else if (blueAt == 0.0) {
                blueAt = t; // this frame was drawn blue
            }
        }
    };
    engine().SetFrameListener(&log);
    RedAndBlue(0.0f);
    StartEngine();
    sleepMs(200);

    RecordSettings settings;
    settings.codec = RecordCodec::kH264;
    settings.width = kW;
    settings.height = kH;
    settings.fps = 25;
    settings.audio = &input;
    const std::string file = dir_ / "click.mp4";
    std::string error;
    ASSERT_TRUE(recorder_.Start(file, settings, error)) << error;
    sleepMs(1000);
    clicker.Click();
    sleepMs(1000);
    recorder_.Stop();
    const RecorderStatus st = Finish();
    engine().Stop();
    input.Stop();
    input.Close();
    ASSERT_FALSE(st.failed) << st.message;
    ASSERT_GT(clicker.ClickTime(), 0.0);
    ASSERT_GT(blueAt.load(), 0.0);

    const Movie m = ReadMovie(file);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.audioCodec, "aac");
    ASSERT_EQ(m.rate, 44100);
    ASSERT_EQ(m.channels, 1);
    // The sound lasts as long as the pictures.
    EXPECT_NEAR((double)m.sound.size() / m.rate, (double)m.pictures.size() / 25.0, 0.05);

    size_t clickSample = 0;
    while (clickSample < m.sound.size() && std::abs(m.sound[clickSample]) < 8000) {
        ++clickSample;
    }
    ASSERT_LT(clickSample, m.sound.size()) << "no click in the file";
    size_t blueFrame = 0;
    while (blueFrame < m.pictures.size() &&
           (m.pictures[blueFrame][(kH / 2) * kW + kW / 2] & 0xFF) < 128) {
        ++blueFrame;
    }
    ASSERT_LT(blueFrame, m.pictures.size()) << "no blue frame in the file";
    const double clickInFile = (double)clickSample / m.rate;
    const double blueInFile = blueFrame / 25.0;
    const double engineDelay = blueAt - clicker.ClickTime();
    EXPECT_GE(engineDelay, 0.0);
    EXPECT_LT(engineDelay, 0.2);
    EXPECT_NEAR(blueInFile - clickInFile, engineDelay, 1.0 / 25.0)
        << "click at " << clickInFile << " s, first blue frame at " << blueInFile << " s";
    // And against the clock: the click sits where its time puts it.
    EXPECT_NEAR(clickInFile, clicker.ClickTime() - st.start, 1.0 / 25.0);
}

// ---- the output as a PipeWire camera

// A PipeWire daemon of the test's own (no desktop, no D-Bus, no session
// manager), its socket in a scratch folder that PIPEWIRE_RUNTIME_DIR names
// for the daemon and for this process's clients.
class PrivatePipeWire {
public:
    explicit PrivatePipeWire(const TempDir& dir) {
        const std::string runtime = dir / "pipewire";
        mkdir(runtime.c_str(), 0700);
        const std::string conf = dir.Write("pipewire.conf", R"(
context.properties = { core.daemon = true core.name = pipewire-0 support.dbus = false
                       mem.allow-mlock = false }
context.spa-libs = { support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
)");
        const char* old = getenv("PIPEWIRE_RUNTIME_DIR");
        hadOld_ = old != nullptr;
        old_ = old ? old : "";
        setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
        const char* daemon = "/usr/bin/pipewire";
        if (access(daemon, X_OK) != 0) {
            reason_ = "no PipeWire daemon (/usr/bin/pipewire, package pipewire-bin)";
            return;
        }
        const char* argv[] = {daemon, "-c", conf.c_str(), nullptr};
        if (posix_spawn(&pid_, daemon, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid_ = -1;
            reason_ = "cannot start pipewire";
            return;
        }
        const std::string socket = runtime + "/pipewire-0";
        for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) {
            sleepMs(10);
        }
        if (access(socket.c_str(), F_OK) != 0) {
            reason_ = "pipewire made no socket";
        }
    }
    ~PrivatePipeWire() {
        Kill();
        if (hadOld_) {
            setenv("PIPEWIRE_RUNTIME_DIR", old_.c_str(), 1);
        } else {
            unsetenv("PIPEWIRE_RUNTIME_DIR");
        }
    }
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool Running() const { return pid_ > 0 && reason_.empty(); }
    const std::string& Reason() const { return reason_; }

private:
    pid_t pid_ = -1;
    std::string reason_;
    bool hadOld_ = false;
    std::string old_;
};

// What another program does with the stream: a PipeWire input stream of its
// own, linked to the node it is given (there is no session manager here to
// link it), keeping the newest picture as 0xAARRGGBB words, rows from the
// top.
class Viewer {
public:
    Viewer(int width, int height) : w_(width), h_(height) {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("test-viewer", nullptr);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        pw_thread_loop_start(loop_);
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_) {
            static const pw_stream_events events = [] {
                pw_stream_events e{};
                e.version = PW_VERSION_STREAM_EVENTS;
                e.process = [](void* data) { static_cast<Viewer*>(data)->take(); };
                e.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                                     const char*) {
                    auto* v = static_cast<Viewer*>(data);
                    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
                        v->node_ = pw_stream_get_node_id(v->stream_);
                    }
                };
                return e;
            }();
            stream_ = pw_stream_new(core_, "test viewer",
                                    pw_properties_new(PW_KEY_MEDIA_TYPE, "Video",
                                                      PW_KEY_MEDIA_CATEGORY, "Capture", nullptr));
            pw_stream_add_listener(stream_, &hook_, &events, this);
            uint8_t storage[512];
            spa_pod_builder b;
            spa_pod_builder_init(&b, storage, sizeof(storage));
            spa_rectangle size{(uint32_t)w_, (uint32_t)h_};
            spa_fraction lowest{0, 1}, highest{1000, 1};
            spa_fraction usual{30, 1};
            const spa_pod* params[1] = {(const spa_pod*)spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
                SPA_FORMAT_VIDEO_framerate,
                SPA_POD_CHOICE_RANGE_Fraction(&usual, &lowest, &highest))};
            pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                              (pw_stream_flags)PW_STREAM_FLAG_MAP_BUFFERS, params, 1);
        }
        pw_thread_loop_unlock(loop_);
    }
    ~Viewer() {
        pw_thread_loop_lock(loop_);
        if (link_) {
            pw_proxy_destroy(link_);
        }
        if (stream_) {
            pw_stream_destroy(stream_);
        }
        if (core_) {
            pw_core_disconnect(core_);
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_context_destroy(context_);
        pw_thread_loop_destroy(loop_);
    }

    // Links the viewer to `node` once both are registered.
    bool LinkTo(uint32_t node) {
        for (int i = 0; i < 300 && node_ == 0; ++i) {
            sleepMs(10);
        }
        if (node_ == 0 || !core_) {
            return false;
        }
        pw_thread_loop_lock(loop_);
        pw_properties* props = pw_properties_new(nullptr, nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", node);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", node_.load());
        link_ = (pw_proxy*)pw_core_create_object(core_, "link-factory", PW_TYPE_INTERFACE_Link,
                                                 PW_VERSION_LINK, &props->dict, 0);
        pw_properties_free(props);
        pw_thread_loop_unlock(loop_);
        return link_ != nullptr;
    }
    int Frames() const { return frames_; }
    std::vector<uint32_t> Latest() {
        std::lock_guard<std::mutex> lock(mutex_);
        return latest_;
    }
    // Waits up to `ms` for `n` more pictures.
    bool WaitFrames(int n, int ms) {
        const int target = frames_ + n;
        for (int i = 0; i < ms / 10 && frames_ < target; ++i) {
            sleepMs(10);
        }
        return frames_ >= target;
    }

private:
    void take() {
        pw_buffer* b = pw_stream_dequeue_buffer(stream_);
        if (!b) {
            return;
        }
        const spa_data& d = b->buffer->datas[0];
        if (d.data && d.chunk->size >= (uint32_t)(w_ * h_ * 4)) {
            const int stride = d.chunk->stride > 0 ? d.chunk->stride : w_ * 4;
            std::vector<uint32_t> picture((size_t)w_ * h_);
            for (int y = 0; y < h_; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(
                    static_cast<const uint8_t*>(d.data) + d.chunk->offset + (size_t)y * stride);
                for (int x = 0; x < w_; ++x) {
                    picture[(size_t)y * w_ + x] = row[x] | 0xFF000000u; // BGRx bytes
                }
            }
            std::lock_guard<std::mutex> lock(mutex_);
            latest_.swap(picture);
            ++frames_;
        }
        pw_stream_queue_buffer(stream_, b);
    }

    int w_, h_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    pw_proxy* link_ = nullptr;
    spa_hook hook_{};
    std::atomic<uint32_t> node_{0};
    std::atomic<int> frames_{0};
    std::mutex mutex_;
    std::vector<uint32_t> latest_;
};

class OutputStreamTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        daemon_.reset(new PrivatePipeWire(dir_));
        if (!daemon_->Running()) {
            GTEST_SKIP() << "no private PipeWire daemon here: " << daemon_->Reason();
        }
    }
    void TearDown() override {
        recorder_.SetOutputStream(nullptr);
        stream_.Stop();
        RecorderTest::TearDown();
        daemon_.reset();
    }
    std::unique_ptr<PrivatePipeWire> daemon_;
    PipeWireOutput stream_;
};

// Another program takes the stream and sees what the engine shows, the
// right way up and in the right colours, following it when it changes, at
// no more than the stream's rate; before any program takes it, nothing is
// read back for it.
TEST_F(OutputStreamTest, AProgramTakingTheStreamSeesTheOutput) {
    FrameLog log(kW, kH);
    engine().SetFrameListener(&log);
    engine().TriggerCell(0, NoiseCell(3));
    room_->SetVariable(ControlCodes::kMixAB, 0.0f);
    StartEngine();
    std::string error;
    ASSERT_TRUE(stream_.Start(kW, kH, 25, error)) << error;
    EXPECT_NE(stream_.GetNodeId(), 0u);
    recorder_.SetOutputStream(&stream_);
    sleepMs(300);
    EXPECT_FALSE(stream_.IsStreaming());
    EXPECT_EQ(stream_.GetFramesSent(), 0u) << "pictures sent while nobody takes the stream";

    Viewer viewer(kW, kH);
    ASSERT_TRUE(viewer.LinkTo(stream_.GetNodeId()));
    ASSERT_TRUE(viewer.WaitFrames(5, 10000)) << "the viewer got " << viewer.Frames();
    EXPECT_TRUE(stream_.IsStreaming());
    const std::vector<uint32_t> first = viewer.Latest();
    ASSERT_EQ(first.size(), (size_t)kW * kH);
    EXPECT_LT(MeanDifference(first, log.Last()), 2.0);

    // Another picture: the stream follows.
    engine().TriggerCell(0, NoiseCell(4));
    sleepMs(500);
    ASSERT_TRUE(viewer.WaitFrames(3, 5000));
    const std::vector<uint32_t> now = viewer.Latest();
    EXPECT_GT(MeanDifference(now, first), 40.0) << "the stream kept the old picture";
    EXPECT_LT(MeanDifference(now, log.Last()), 2.0);

    // Paced at 25 a second, however fast the engine runs.
    const int frames0 = viewer.Frames(), engine0 = log.Count();
    const double t0 = EngineAdapter::MonotonicNow();
    sleepMs(2000);
    const double seconds = EngineAdapter::MonotonicNow() - t0;
    const int sent = viewer.Frames() - frames0;
    EXPECT_LE(sent, seconds * 25.0 + 2);
    EXPECT_GE(sent, std::min(10, (log.Count() - engine0) / 2));
    engine().Stop();
    engine().SetFrameListener(nullptr);
}

// A recording and the stream at once: at the recording's size and rate the
// stream takes the recording's reads, at its size one read serves both, at
// another size the stream has its own; either way the file is whole and the
// program taking the stream sees the output at its size.
TEST_F(OutputStreamTest, RecordingAndStreamTogether) {
    struct Case {
        int scale, fps;
    };
    for (const Case c : {Case{1, 25}, Case{1, 30}, Case{2, 30}}) {
        const int scale = c.scale;
        SCOPED_TRACE("stream at " + std::to_string(scale) + " times the recording's size, " +
                     std::to_string(c.fps) + " fps");
        const int w = kW * scale, h = kH * scale;
        FrameLog log(kW, kH);
        engine().SetFrameListener(&log);
        RedAndBlue(0.0f);
        StartEngine();
        std::string error;
        ASSERT_TRUE(stream_.Start(w, h, c.fps, error)) << error;
        recorder_.SetOutputStream(&stream_);
        Viewer viewer(w, h);
        ASSERT_TRUE(viewer.LinkTo(stream_.GetNodeId()));
        ASSERT_TRUE(viewer.WaitFrames(3, 10000));

        RecordSettings settings;
        settings.width = kW;
        settings.height = kH;
        settings.fps = 25;
        const std::string file =
            dir_ / ("together" + std::to_string(scale) + "-" + std::to_string(c.fps) + ".mkv");
        ASSERT_TRUE(recorder_.Start(file, settings, error)) << error;
        const int before = viewer.Frames();
        sleepMs(1500);
        const double stop = EngineAdapter::MonotonicNow();
        recorder_.Stop(stop);
        const RecorderStatus st = Finish();
        EXPECT_GT(viewer.Frames(), before + 10) << "the stream stopped while recording";
        const std::vector<uint32_t> seen = viewer.Latest();
        recorder_.SetOutputStream(nullptr);
        stream_.Stop();
        engine().Stop();
        engine().SetFrameListener(nullptr);

        ASSERT_FALSE(st.failed) << st.message;
        // The stream's reads do not crowd out the recording's (a frame may
        // go on a loaded machine, as without a stream).
        EXPECT_LE(st.dropped, st.offered / 10) << st.offered << " offered";
        const Movie m = ReadMovie(file);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_NEAR((double)m.pictures.size(), (stop - st.start) * 25.0, 1.0);
        ASSERT_FALSE(m.pictures.empty());
        EXPECT_LT(MeanDifference(m.pictures.back(), log.At(st.lastPicture)), 4.0);
        ASSERT_EQ(seen.size(), (size_t)w * h);
        EXPECT_LT(MeanDifference(seen, std::vector<uint32_t>(seen.size(), 0xFFFF0000u)), 2.0);
    }
}

// PipeWire going away stops the stream with a message; the engine and a
// recording under way go on.
TEST_F(OutputStreamTest, PipeWireGoingAwayLeavesTheShowRunning) {
    FrameLog log(kW, kH);
    log.keep_ = false;
    engine().SetFrameListener(&log);
    RedAndBlue(0.0f);
    StartEngine();
    std::string error;
    ASSERT_TRUE(stream_.Start(kW, kH, 30, error)) << error;
    recorder_.SetOutputStream(&stream_);
    RecordSettings settings;
    settings.width = kW;
    settings.height = kH;
    settings.fps = 25;
    ASSERT_TRUE(recorder_.Start(dir_ / "take.mkv", settings, error)) << error;
    {
        Viewer viewer(kW, kH);
        ASSERT_TRUE(viewer.LinkTo(stream_.GetNodeId()));
        ASSERT_TRUE(viewer.WaitFrames(3, 10000));
        daemon_->Kill();
        for (int i = 0; i < 300 && stream_.GetError().empty(); ++i) {
            sleepMs(10);
        }
    }
    EXPECT_NE(stream_.GetError().find("PipeWire"), std::string::npos) << stream_.GetError();
    EXPECT_FALSE(stream_.IsStreaming());
    const int frames = log.Count();
    sleepMs(300);
    EXPECT_GT(log.Count(), frames + 5) << "the engine stopped";
    EXPECT_EQ(recorder_.GetStatus().state, RecorderStatus::kRecording);
    recorder_.Stop();
    const RecorderStatus st = Finish();
    EXPECT_FALSE(st.failed) << st.message;
    EXPECT_GT(st.frames, 5);
    engine().Stop();
    engine().SetFrameListener(nullptr);
}

// Without a PipeWire daemon the stream is refused with the reason.
TEST_F(RecorderTest, OutputStreamWithoutPipeWireSaysSo) {
    const std::string empty = dir_ / "no-pipewire";
    mkdir(empty.c_str(), 0700);
    const char* old = getenv("PIPEWIRE_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("PIPEWIRE_RUNTIME_DIR", empty.c_str(), 1);
    PipeWireOutput stream;
    std::string error;
    EXPECT_FALSE(stream.Start(kW, kH, 30, error));
    EXPECT_NE(error.find("PipeWire is not running"), std::string::npos) << error;
    EXPECT_FALSE(stream.IsStarted());
    if (old) {
        setenv("PIPEWIRE_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("PIPEWIRE_RUNTIME_DIR");
    }
}

} // namespace
