// A whole show: the real lumivo program with its window on the first monitor
// of Xorg's dummy pair and its output full screen on the second, a project
// holding every kind of source (H.264 and HAP movies, a Flash text, a
// slideshow, a virtual camera, generators, shader effects on cells and
// master), a drum loop played into its audio input and a fake controller
// playing pads, knobs, the crossfader and the jog wheels at random, both on
// a private JACK server. Faults are injected once each, each followed by a
// check that the show goes on:
//   - the user's preferences and mapping files replaced by garbage before a
//     restart (defaults used, the bad files kept aside);
//   - the JACK server killed and started again (sound and MIDI come back);
//   - the controller's client closed and reopened;
//   - a playing movie file truncated, another deleted;
//   - the output's monitor switched off and on with RandR (the output comes
//     back to the console's preview, and returns).
// The decks' latches are switched on at each start, as a VJ playing from
// pads does: without them a pad plays its cell only while held, and a tap
// leaves the deck stopped and the output dark, which costs the renderer
// nothing.
// Memory and stalls are measured after the warm-up; GPU objects left are
// counted by the program itself once its engine has stopped at the end.
// Memory is read in the same state at both ends (both decks on a generator,
// the controller still, stopped movies' decoders closed): during play it
// swings by tens of megabytes as movies open, cache and close.
//
//   show_soak [--seconds N] [--warmup N] [--seed N] [--logs DIR] [--shader-cache DIR]
//             [--faults NAME,NAME...] [--output WIDTHxHEIGHT]
//
// --output sets the second monitor's mode, the size the output is drawn at
// full screen: 1920x1080 (the default) or 1280x720.
//
// --faults injects the named faults in that order (a name may repeat)
// instead of each once, and prints the settled resident memory after each:
// what a fault leaves behind, apart from the slow drift of a show.
//
// --shader-cache keeps Mesa's compiled shaders in DIR from run to run, as on
// a machine that has played before: a software renderer compiles a shader
// anew for each drawing state it first meets, which takes a frame or more.
//
// Not a test: its last line is
//   show rss_growth_kb=N gpu_objects_leaked=N crashes=N stalls=N
// where a stall is an output frame that began more than 100 ms after the
// one before it, outside the injected faults (those are counted apart). The
// exit status is 0 when every check passed and the goals were met.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/controller/FakeController.h"
#include "tests/support/TempDir.h"
#include "tests/support/XorgDummy.h"

extern char** environ;

namespace {

const std::string kBin = LUMIVO_BIN_DIR;
using Clock = std::chrono::steady_clock;
using Bytes = FakeController::Bytes;

// A stop asked for by a signal (SIGINT, SIGTERM, SIGHUP): the main thread's
// next wait unwinds the run, so the servers and the program it started end
// and its folders go, instead of outliving it.
volatile sig_atomic_t stopSignal = 0;
std::thread::id mainThread;
bool stopping = false;
struct Stopped {};

void Sleep(double seconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    for (;;) {
        if (stopSignal && !stopping && std::this_thread::get_id() == mainThread &&
            std::uncaught_exceptions() == 0) {
            stopping = true;
            throw Stopped();
        }
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) {
            return;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
    }
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Options {
    double seconds = 600;
    double warmup = 120;
    unsigned seed = 1;
    std::string logs;
    std::string shaderCache;          // empty: a fresh one in the run's folder
    std::vector<std::string> faults;  // empty: every fault once
    std::string output = "1920x1080"; // the second monitor's mode
};

// The modes the dummy's monitors offer.
bool KnownOutputMode(const std::string& mode) {
    return mode == "1920x1080" || mode == "1280x720";
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            return false;
        }
        if (a == "--seconds") {
            o.seconds = atof(v);
        } else if (a == "--warmup") {
            o.warmup = atof(v);
        } else if (a == "--seed") {
            o.seed = static_cast<unsigned>(atol(v));
        } else if (a == "--logs") {
            o.logs = v;
        } else if (a == "--shader-cache") {
            o.shaderCache = v;
        } else if (a == "--output") {
            o.output = v;
        } else if (a == "--faults") {
            std::istringstream names(v);
            for (std::string name; std::getline(names, name, ',');) {
                if (!name.empty()) {
                    o.faults.push_back(name);
                }
            }
        } else {
            return false;
        }
        ++i;
    }
    return o.seconds > 0 && o.warmup >= 0 && KnownOutputMode(o.output);
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& output) {
    std::vector<char*> argv;
    std::vector<std::string> a = args;
    for (auto& s : a) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> e;
    for (char** p = environ; *p; ++p) {
        e.push_back(*p);
    }
    for (const std::string& s : env) {
        const std::string key = s.substr(0, s.find('=') + 1);
        e.erase(std::remove_if(e.begin(), e.end(),
                               [&](const std::string& x) { return x.rfind(key, 0) == 0; }),
                e.end());
        e.push_back(s);
    }
    std::vector<char*> envp;
    for (auto& s : e) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// Ends a child: SIGTERM, then SIGKILL after the limit. The status it ended with.
int Stop(pid_t pid, double limit = 30) {
    if (pid <= 0) {
        return 0;
    }
    kill(pid, SIGTERM);
    int status = 0;
    const Clock::time_point start = Clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Seconds(start) > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        // Not Sleep: destructors end children, also while a stop unwinds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
}

long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return atol(line.c_str() + 6);
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// The private JACK server and its two players.

class JackServer {
public:
    explicit JackServer(std::string name, std::string log)
        : name_(std::move(name)), log_(std::move(log)) {}
    // A clean stop: a killed server's entry stays in JACK's table of
    // servers (eight at most, machine-wide) until a server of the same name
    // starts again.
    ~JackServer() { Stop(SIGTERM); }

    bool Start() {
        pid_ = Spawn({"jackd", "-n", name_, "-S", "-d", "dummy", "-r", "44100", "-p", "256"}, {},
                     log_);
        for (int i = 0; pid_ > 0 && i < 100; ++i) {
            jack_status_t status;
            if (jack_client_t* c = jack_client_open("show-probe", JackNoStartServer, &status)) {
                jack_client_close(c);
                return true;
            }
            Sleep(0.1);
        }
        return false;
    }
    // As a crash would: no chance to tell its clients.
    void Kill() { Stop(SIGKILL); }
    void Stop(int signal) {
        if (pid_ > 0) {
            kill(pid_, signal);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }
    const std::string& Name() const { return name_; }

private:
    std::string name_, log_;
    pid_t pid_ = 0;
};

// Two seconds of drums at 120 beats a minute, played again and again into
// every audio input of the program: kick on the beats, snare on two and
// four, hats between.
class DrumLoop {
public:
    DrumLoop() {
        const int rate = 44100;
        loop_.assign(rate * 2, 0.0f);
        std::mt19937 noise(7);
        std::uniform_real_distribution<float> n(-1.0f, 1.0f);
        for (int beat = 0; beat < 4; ++beat) {
            const int at = beat * rate / 2;
            for (int i = 0; i < rate / 5 && at + i < static_cast<int>(loop_.size()); ++i) {
                const float t = static_cast<float>(i) / rate;
                const float freq = 50.0f + 100.0f * std::exp(-t * 30.0f);
                loop_[at + i] +=
                    0.8f * std::sin(2.0f * 3.14159265f * freq * t) * std::exp(-t * 12.0f);
                if (beat % 2 == 1) {
                    loop_[at + i] += 0.4f * n(noise) * std::exp(-t * 25.0f);
                }
            }
            const int hat = at + rate / 4;
            for (int i = 0; i < rate / 40; ++i) {
                loop_[hat + i] += 0.2f * n(noise) * std::exp(-static_cast<float>(i) / 200.0f);
            }
        }
        jack_status_t status;
        client_ = jack_client_open("show-drums", JackNoStartServer, &status);
        if (!client_) {
            return;
        }
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!out_ || jack_set_process_callback(client_, &DrumLoop::process, this) ||
            jack_activate(client_)) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~DrumLoop() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool Ok() const { return client_ != nullptr; }

    // Connects the loop to the program's audio inputs it is not yet
    // connected to; whether it plays into one.
    bool Connect() {
        if (!client_) {
            return false;
        }
        if (const char** ports =
                jack_get_ports(client_, "^Lumivo", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)) {
            for (const char** p = ports; *p; ++p) {
                if (!jack_port_connected_to(out_, *p)) {
                    jack_connect(client_, jack_port_name(out_), *p);
                }
            }
            jack_free(ports);
        }
        return jack_port_connected(out_) > 0;
    }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<DrumLoop*>(arg);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->out_, frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            out[i] = self->loop_[self->at_];
            self->at_ = (self->at_ + 1) % self->loop_.size();
        }
        return 0;
    }

    std::vector<float> loop_;
    size_t at_ = 0;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
};

// The controller played at random: pads of both decks, the effect knobs and
// movie speeds, the crossfader, the jog wheels. Paused while a fault is
// being checked.
class Player {
public:
    explicit Player(unsigned seed) : random_(seed) {}
    ~Player() { Stop(); }

    void Start() {
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // The controller to play on; null while there is none (any thread).
    void Use(FakeController* controller) {
        std::lock_guard<std::mutex> lock(mutex_);
        controller_ = controller;
    }
    void Pause(bool paused) { paused_ = paused; }
    // Presses a pad now, whatever the pause (a fault's check).
    void Press(int note) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (controller_) {
            controller_->Send({0x90, static_cast<uint8_t>(note), 127});
            controller_->Send({0x80, static_cast<uint8_t>(note), 0});
        }
    }
    unsigned long Messages() const { return messages_; }

private:
    void run() {
        std::uniform_int_distribution<int> what(0, 9), value(0, 127), pad(0, 8), deck(0, 1);
        std::uniform_int_distribution<int> knob(1, 11), wait(80, 400), step(1, 6);
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait(random_)));
            if (paused_) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (!controller_) {
                continue;
            }
            const int w = what(random_);
            if (w < 2) {
                // A pad of deck A (notes 36-44) or B (48-56), pressed and let go.
                const auto note = static_cast<uint8_t>((deck(random_) ? 48 : 36) + pad(random_));
                controller_->Send({0x90, note, 127});
                controller_->Send({0x80, note, 0});
                messages_ += 2;
            } else if (w < 6) {
                controller_->Send({0xB0, static_cast<uint8_t>(knob(random_)),
                                   static_cast<uint8_t>(value(random_))});
                ++messages_;
            } else if (w < 8) {
                // The crossfader.
                controller_->Send({0xB0, 12, static_cast<uint8_t>(value(random_))});
                ++messages_;
            } else {
                // A jog wheel turned a few steps either way (relative: 1-63
                // up, 65-127 down).
                const int s = step(random_);
                controller_->Send({0xB0, static_cast<uint8_t>(16 + deck(random_)),
                                   static_cast<uint8_t>(deck(random_) ? s : 128 - s)});
                ++messages_;
            }
            controller_->ClearReceived();
        }
    }

    std::mt19937 random_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, paused_{false};
    std::mutex mutex_;
    FakeController* controller_ = nullptr;
    std::atomic<unsigned long> messages_{0};
};

// ---------------------------------------------------------------------------
// The program and what it writes.

struct StatsLine {
    double t = 0;
    unsigned long long frames = 0, late = 0;
};

class Show {
public:
    Show(const TempDir& dir, const std::string& display, const std::string& jack,
         const std::string& logs, const std::string& shaderCache)
        : dir_(dir), display_(display), jack_(jack), logs_(logs), shaderCache_(shaderCache) {}
    ~Show() { End(); }

    bool Start(const std::string& project, const std::string& tag) {
        log_ = logs_ + "/lumivo-" + tag + ".log";
        stats_ = dir_ / ("stats-" + tag + ".txt");
        std::vector<std::string> env = {
            "DISPLAY=" + display_,
            "XDG_CONFIG_HOME=" + (dir_ / "config"),
            "XDG_DATA_HOME=" + (dir_ / "data"),
            "XDG_CACHE_HOME=" + (dir_ / "cache"),
            "JACK_DEFAULT_SERVER=" + jack_,
            "JACK_NO_START_SERVER=1",
            "LUMIVO_MESSAGES=stderr",
            "LUMIVO_ANSWER=no",
            "LUMIVO_AUDIO_API=jack",
            "LUMIVO_MIDI_API=jack",
            "LUMIVO_VIRTUAL_CAMERAS=Stage|testsrc2=size=640x480:rate=25",
            "LUMIVO_AUTOPLAY=A1 B1",
            "LUMIVO_FULLSCREEN=2",
            "LUMIVO_MASTER=Hue Shift",
            "LUMIVO_CROSSFADER=0.5",
            "LUMIVO_STATS=" + stats_,
        };
        if (!shaderCache_.empty()) {
            env.push_back("MESA_SHADER_CACHE_DIR=" + shaderCache_);
        }
        // The allocator's settings, for runs that study the program's memory.
        if (const char* tunables = getenv("GLIBC_TUNABLES")) {
            env.push_back(std::string("GLIBC_TUNABLES=") + tunables);
        }
        pid_ = Spawn({kBin + "/lumivo", project}, env, log_);
        if (pid_ <= 0) {
            return false;
        }
        // Up when the output has drawn frames (an instrumented build on a
        // loaded machine takes minutes).
        for (int i = 0; i < 3000; ++i) {
            Sleep(0.1);
            if (!Alive()) {
                return false;
            }
            std::vector<StatsLine> s = Stats();
            if (!s.empty() && s.back().frames > 10) {
                return true;
            }
        }
        return false;
    }
    // The exit status; -1 when it had to be killed.
    int End() {
        if (pid_ <= 0) {
            return 0;
        }
        const int status = Stop(pid_, 60);
        pid_ = 0;
        return status;
    }
    bool Alive() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            crashStatus_ = status;
            pid_ = 0;
            return false;
        }
        return true;
    }
    int CrashStatus() const { return crashStatus_; }
    pid_t Pid() const { return pid_; }

    std::vector<StatsLine> Stats() const {
        std::vector<StatsLine> out;
        std::ifstream in(stats_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            StatsLine s;
            unsigned long long previews = 0;
            double tick = 0;
            if (f >> s.t >> s.frames >> previews >> tick >> s.late) {
                out.push_back(s);
            }
        }
        return out;
    }
    unsigned long long Late() const {
        std::vector<StatsLine> s = Stats();
        return s.empty() ? 0 : s.back().late;
    }
    // What the program left on the GPU once its engine stopped; -1 unknown.
    long GpuObjectsLeft() const {
        const std::string text = TempDir::Read(stats_);
        const size_t at = text.rfind("# gpu_objects_left=");
        return at == std::string::npos ? -1 : atol(text.c_str() + at + 19);
    }
    // The same line by kind ("textures=N ..."); empty when unknown.
    std::string GpuObjectsByKind() const {
        const std::string text = TempDir::Read(stats_);
        const size_t at = text.rfind("# gpu_objects_left=");
        if (at == std::string::npos) {
            return std::string();
        }
        const size_t space = text.find(' ', at + 2);
        const size_t end = text.find('\n', at);
        return space < end ? text.substr(space + 1, end - space - 1) : std::string();
    }
    size_t LogSize() const { return TempDir::Read(log_).size(); }
    // Whether the log says this after the offset, waiting at most the limit.
    bool LogSays(const std::string& what, size_t from, double limit) const {
        const Clock::time_point start = Clock::now();
        do {
            const std::string text = TempDir::Read(log_);
            if (text.size() > from && text.find(what, from) != std::string::npos) {
                return true;
            }
            Sleep(0.2);
        } while (Seconds(start) < limit);
        return false;
    }
    size_t LogCount(const std::string& what) const {
        const std::string text = TempDir::Read(log_);
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
    // The show goes on: the program lives and its output draws new frames
    // (two stats lines later than now, the second with more frames).
    bool GoesOn(double limit = 30) {
        const Clock::time_point start = Clock::now();
        const size_t before = Stats().size();
        while (Seconds(start) < limit) {
            if (!Alive()) {
                return false;
            }
            std::vector<StatsLine> s = Stats();
            if (s.size() >= before + 3 && s.back().frames > s[s.size() - 2].frames) {
                return true;
            }
            Sleep(0.2);
        }
        return false;
    }
    const std::string& Log() const { return log_; }

private:
    const TempDir& dir_;
    std::string display_, jack_, logs_, shaderCache_;
    std::string log_, stats_;
    pid_t pid_ = 0;
    int crashStatus_ = 0;
};

std::string Ffmpeg(const std::string& args, const std::string& log) {
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y " + args + " >>'" + log + "' 2>&1 && echo ok";
    return RunCapture(command);
}

std::string Cell(const std::string& path, const std::string& effect = "") {
    std::string cell = "<CELL><Source PATH=\"" + path + "\" />";
    if (!effect.empty()) {
        cell += "<Effect NAME=\"" + effect + "\" />";
    }
    cell += "<Params PLAYMODE=\"1\" FXPARAM1=\"0.5\" FXPARAM2=\"0.5\" TEXT=\"Show\" /></CELL>";
    return cell;
}

struct Check {
    explicit Check(std::string n) : name(std::move(n)) {}
    std::string name;
    bool ok = false;
    std::string detail;
    unsigned long long stalls = 0;
};

} // namespace

static int run(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        fprintf(stderr, "usage: show_soak [--seconds N] [--warmup N] [--seed N] [--logs DIR] "
                        "[--shader-cache DIR] [--faults NAME,...] [--output 1920x1080|1280x720]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // libjack's complaints while the server is away are expected here.
    JackClient::Silence();
    jack_set_info_function([](const char*) {});
    TempDir dir;
    if (options.logs.empty()) {
        options.logs = dir.path();
    }
    mkdir(options.logs.c_str(), 0755);
    const std::string tools = options.logs + "/show-tools.log";

    XorgDummyPair xorg;
    std::string error;
    if (!xorg.Start(error)) {
        fprintf(stderr, "show_soak: Xorg's dummy pair did not start: %s\n", error.c_str());
        return 1;
    }
    const std::string xrandr = "DISPLAY=" + xorg.Display() + " xrandr ";
    const std::string secondOn =
        xrandr + "--output DUMMY1 --mode " + options.output + " --right-of DUMMY0 2>&1";
    if (options.output != "1920x1080") {
        RunCapture(secondOn);
        if (RunCapture(xrandr + "--listmonitors")
                .find("DUMMY1 " + options.output.substr(0, options.output.find('x')) + "/") ==
            std::string::npos) {
            fprintf(stderr, "show_soak: the second monitor did not take the mode %s\n",
                    options.output.c_str());
            return 1;
        }
    }
    JackServer jack("lumivo-show-" + std::to_string(getpid()), options.logs + "/jackd.log");
    setenv("JACK_DEFAULT_SERVER", jack.Name().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    if (!jack.Start()) {
        fprintf(stderr, "show_soak: the JACK server did not start\n");
        return 1;
    }

    // The material, made here: movies by the ffmpeg command, a slideshow
    // folder, the shipped text animation, the generators and effects.
    fprintf(stderr, "show_soak: making the movies\n");
    const std::string h264a = dir / "h264-a.mp4", h264b = dir / "h264-b.mp4";
    const std::string hapA = dir / "hap-a.mov", hapB = dir / "hap-b.mov";
    mkdir((dir / "slides").c_str(), 0755);
    const bool made =
        !Ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=30 -t 20 -c:v libx264 -preset veryfast "
                "-pix_fmt yuv420p -g 30 '" +
                    h264a + "'",
                tools)
             .empty() &&
        !Ffmpeg("-f lavfi -i mandelbrot=size=640x360:rate=25 -t 15 -c:v libx264 -preset veryfast "
                "-pix_fmt yuv420p '" +
                    h264b + "'",
                tools)
             .empty() &&
        !Ffmpeg("-f lavfi -i smptehdbars=size=640x360:rate=30 -f lavfi -i "
                "testsrc=size=640x360:rate=30 -filter_complex blend=all_mode=overlay -t 10 "
                "-c:v hap '" +
                    hapA + "'",
                tools)
             .empty() &&
        !Ffmpeg("-f lavfi -i rgbtestsrc=size=640x360:rate=30 -t 10 -c:v hap -format hap_q '" +
                    hapB + "'",
                tools)
             .empty() &&
        !Ffmpeg("-f lavfi -i testsrc2=size=800x600:rate=1 -t 3 '" + (dir / "slides/slide%d.png") +
                    "'",
                tools)
             .empty();
    if (!made) {
        fprintf(stderr, "show_soak: ffmpeg could not make the movies:\n%s\n",
                TempDir::Read(tools).c_str());
        return 1;
    }
    const std::string flash = kBin + "/texts/scroll.swf";
    const std::string picture = kBin + "/Content/rings.png";
    // Deck A's bank, then deck B's. The movie on A1 is truncated while it
    // plays, the one on B2 deleted.
    const std::string bankA =
        "<BANK>" + Cell(h264a) + Cell(hapB, "Kaleido") + Cell(flash) + Cell(dir / "slides") +
        Cell("#camera:Stage", "Mirror") + Cell("#generator:Bar Scan") + Cell(picture, "Bloom") +
        Cell(h264b, "Edge Detect") + Cell("#generator:Beat Tunnel") + "</BANK>";
    const std::string bankB = "<BANK>" + Cell(hapA, "Invert") + Cell(hapB) +
                              Cell(flash, "RotoZoom") + Cell("#generator:Crystal", "Halftone") +
                              Cell("#camera:Stage") + Cell(h264b) +
                              Cell(dir / "slides", "Duotone") + Cell("#generator:Colour Wash") +
                              Cell(picture, "Glitch Lines") + "</BANK>";
    const std::string project =
        dir.Write("show.lmv", "<LUMIVO><PROJECT>" + bankA + bankB + "</PROJECT></LUMIVO>");
    // The user's own mapping file: a copy of the shipped one, replaced by
    // garbage before the restart.
    const std::string mappings = dir.Write("data/lumivo/mappings.xml",
                                           TempDir::Read(kBin + "/../share/lumivo/mappings.xml"));

    auto controller = std::make_unique<FakeController>("Lumivo Controller");
    auto drums = std::make_unique<DrumLoop>();
    if (!controller->Ok() || !drums->Ok()) {
        fprintf(stderr, "show_soak: the fake controller or the drums could not join JACK\n");
        return 1;
    }
    Player player(options.seed);
    player.Use(controller.get());
    player.Start();

    std::vector<Check> checks;
    int crashes = 0;
    Show show(dir, xorg.Display(), jack.Name(), options.logs, options.shaderCache);
    // Switches both decks' latches on (the buttons toggle, and a program
    // starts with them off), then checks that a tapped pad's cell keeps
    // playing: deck A's first cell, then its second, tapped.
    auto latch = [&] {
        controller->WaitConnected(std::chrono::milliseconds(10000));
        player.Pause(true);
        player.Press(60);
        player.Press(61);
        Sleep(0.5);
        player.Press(36);
        Sleep(0.5);
        const size_t from = show.LogSize();
        player.Press(37);
        bool kept = show.LogSays("start " + hapB, from, 5);
        if (kept) {
            Sleep(1.5);
            const std::string log = TempDir::Read(show.Log());
            kept = log.find("stop " + hapB, from) == std::string::npos;
        }
        player.Pause(false);
        return kept;
    };

    // The first start, then garbage in the user's files and a restart.
    fprintf(stderr, "show_soak: first start\n");
    if (!show.Start(project, "first")) {
        fprintf(stderr, "show_soak: lumivo did not start; its log:\n%s\n",
                TempDir::Read(show.Log()).c_str());
        return 1;
    }
    latch();
    Sleep(10);
    {
        const int status = show.End();
        if (status != 0) {
            ++crashes;
            fprintf(stderr, "show_soak: the first run ended with status %d\n", status);
        }
    }
    const std::string prefs = dir / "config/lumivo/Lumivo_preferences.xml";
    const std::string garbage = "\x01\x02<LUMIVO_Preferences><DATA WIDTH=\"zz";
    dir.Write("config/lumivo/Lumivo_preferences.xml", garbage);
    dir.Write("data/lumivo/mappings.xml", garbage);
    fprintf(stderr, "show_soak: restart with damaged settings\n");
    {
        Check c{"damaged_settings"};
        const bool up = show.Start(project, "show");
        const bool defaults = show.LogSays("using defaults", 0, 5);
        const bool keptMappings = TempDir::Read(mappings + ".bad") == garbage;
        const bool shipped = show.LogSays("using res:mappings.xml", 0, 5);
        const bool latched = up && latch();
        c.ok = up && defaults && keptMappings && shipped && latched && show.GoesOn();
        c.detail = std::string("started=") + (up ? "yes" : "no") +
                   " default_preferences=" + (defaults ? "yes" : "no") +
                   " mappings_kept=" + (keptMappings ? "yes" : "no") +
                   " shipped_mappings=" + (shipped ? "yes" : "no") +
                   " latched=" + (latched ? "yes" : "no");
        checks.push_back(c);
        if (!up) {
            fprintf(stderr, "show_soak: lumivo did not start again; its log:\n%s\n",
                    TempDir::Read(show.Log()).c_str());
            return 1;
        }
    }
    drums->Connect();
    controller->WaitConnected(std::chrono::milliseconds(10000));

    // Resident memory in a state the run comes back to: both decks on a
    // generator, the controller still, the decoders of the stopped movies
    // closed (5 s after their stop) and the memory they freed handed back
    // (the program does that every 10 s); the lowest of a few samples.
    auto settledRss = [&] {
        player.Pause(true);
        player.Press(41); // A6: a generator
        player.Press(55); // B8: a generator
        Sleep(16);
        long low = -1;
        for (int i = 0; i < 10; ++i) {
            const long r = RssKb(show.Pid());
            if (r > 0 && (low < 0 || r < low)) {
                low = r;
            }
            Sleep(0.5);
        }
        player.Pause(false);
        return low;
    };

    // The faults, spread over the measured time.
    std::vector<std::pair<std::string, std::function<void(Check&)>>> faults;
    faults.emplace_back("jack_restart", [&](Check& c) {
        const size_t from = show.LogSize();
        player.Use(nullptr);
        jack.Kill();
        controller.reset();
        drums.reset();
        Sleep(3);
        const bool server = jack.Start();
        controller = std::make_unique<FakeController>("Lumivo Controller");
        drums = std::make_unique<DrumLoop>();
        player.Use(controller.get());
        const bool lost = show.LogSays("Audio input lost", from, 10);
        const bool back = show.LogSays("Audio input back", from, 30);
        bool playing = false;
        for (int i = 0; i < 100 && !playing; ++i) {
            playing = drums->Connect();
            Sleep(0.1);
        }
        const bool midi = controller->WaitConnected(std::chrono::milliseconds(20000));
        const bool on = show.GoesOn();
        c.ok = server && back && playing && midi && on;
        c.detail = std::string("server=") + (server ? "yes" : "no") +
                   " sound_lost=" + (lost ? "yes" : "no") + " sound_back=" + (back ? "yes" : "no") +
                   " drums_connected=" + (playing ? "yes" : "no") +
                   " midi_back=" + (midi ? "yes" : "no") + " frames=" + (on ? "yes" : "no");
    });
    faults.emplace_back("controller_reopen", [&](Check& c) {
        player.Use(nullptr);
        controller.reset();
        Sleep(2);
        controller = std::make_unique<FakeController>("Lumivo Controller");
        player.Use(controller.get());
        const bool midi = controller->WaitConnected(std::chrono::milliseconds(20000));
        const bool on = show.GoesOn();
        c.ok = midi && on;
        c.detail =
            std::string("midi_back=") + (midi ? "yes" : "no") + " frames=" + (on ? "yes" : "no");
    });
    faults.emplace_back("movie_truncated", [&](Check& c) {
        player.Pause(true);
        player.Press(36); // A1: the first H.264 movie
        Sleep(3);
        struct stat st {};
        stat(h264a.c_str(), &st);
        const bool cut = truncate(h264a.c_str(), st.st_size / 3) == 0;
        Sleep(5);
        player.Press(36);
        const bool on = show.GoesOn();
        player.Pause(false);
        c.ok = cut && on;
        c.detail =
            std::string("truncated=") + (cut ? "yes" : "no") + " frames=" + (on ? "yes" : "no");
    });
    faults.emplace_back("movie_deleted", [&](Check& c) {
        player.Pause(true);
        player.Press(49); // B2: the second HAP movie
        Sleep(3);
        const bool gone = unlink(hapB.c_str()) == 0;
        Sleep(5);
        player.Press(37); // A2: the same movie on the other deck
        player.Press(49);
        const bool on = show.GoesOn();
        player.Pause(false);
        c.ok = gone && on;
        c.detail =
            std::string("deleted=") + (gone ? "yes" : "no") + " frames=" + (on ? "yes" : "no");
    });
    faults.emplace_back("monitor_off_on", [&](Check& c) {
        const size_t from = show.LogSize();
        const size_t captures = show.LogCount("Capturing Display done");
        RunCapture(xrandr + "--output DUMMY1 --off 2>&1");
        const bool preview = show.LogSays("went away: the output is on the preview", from, 15);
        const bool onPreview = show.GoesOn();
        Sleep(3);
        RunCapture(secondOn);
        const bool returned = show.LogSays("is back: the output returns", from, 15);
        bool full = false;
        for (int i = 0; i < 50 && !full; ++i) {
            full = show.LogCount("Capturing Display done") > captures;
            Sleep(0.2);
        }
        const bool on = show.GoesOn();
        c.ok = preview && onPreview && returned && full && on;
        c.detail = std::string("to_preview=") + (preview ? "yes" : "no") +
                   " frames_on_preview=" + (onPreview ? "yes" : "no") +
                   " returned=" + (returned ? "yes" : "no") +
                   " full_screen_again=" + (full ? "yes" : "no") + " frames=" + (on ? "yes" : "no");
    });

    if (!options.faults.empty()) {
        std::vector<std::pair<std::string, std::function<void(Check&)>>> chosen;
        for (const std::string& name : options.faults) {
            auto known = std::find_if(faults.begin(), faults.end(),
                                      [&](const auto& f) { return f.first == name; });
            if (known == faults.end()) {
                fprintf(stderr, "show_soak: there is no fault %s; the faults:", name.c_str());
                for (const auto& f : faults) {
                    fprintf(stderr, " %s", f.first.c_str());
                }
                fprintf(stderr, "\n");
                return 2;
            }
            chosen.push_back(*known);
        }
        faults.swap(chosen);
    }

    fprintf(stderr, "show_soak: warm-up %.0f s\n", options.warmup);
    Sleep(options.warmup);
    const long rss0 = settledRss();
    {
        const time_t now = time(nullptr);
        char clock[16] = "";
        struct tm local;
        if (localtime_r(&now, &local)) {
            strftime(clock, sizeof clock, "%H:%M:%S", &local);
        }
        fprintf(stderr, "show_soak: measured from %s\n", clock);
    }
    const Clock::time_point measured = Clock::now();
    const unsigned long long late0 = show.Late();
    const std::vector<StatsLine> stats0 = show.Stats();
    unsigned long long faultStalls = 0;
    // Where in the program's log the measured time and each fault lie: the
    // late frames it logged outside the faults are shown at the end.
    const size_t measuredFrom = show.LogSize();
    std::vector<std::pair<size_t, size_t>> faultSpans;
    const double slot = options.seconds / (faults.size() + 1);
    for (size_t i = 0; i < faults.size() && show.Alive(); ++i) {
        const double due = slot * (i + 1);
        while (Seconds(measured) < due && show.Alive()) {
            Sleep(0.5);
        }
        if (!show.Alive()) {
            break;
        }
        fprintf(stderr, "show_soak: %.0f s: %s\n", Seconds(measured), faults[i].first.c_str());
        Check c{faults[i].first};
        const unsigned long long before = show.Late();
        const size_t faultFrom = show.LogSize();
        faults[i].second(c);
        // Frames late while the fault and its check lasted are the fault's.
        Sleep(2);
        c.stalls = show.Late() - before;
        faultSpans.emplace_back(faultFrom, show.LogSize());
        faultStalls += c.stalls;
        checks.push_back(c);
        fprintf(stderr, "show_soak: %s %s %s\n", c.name.c_str(), c.ok ? "ok" : "FAILED",
                c.detail.c_str());
        if (!options.faults.empty() && show.Alive()) {
            const long rss = settledRss();
            fprintf(stderr, "show_soak: after %s settled_rss_kb=%ld (%+ld)\n", c.name.c_str(), rss,
                    rss - rss0);
        }
    }
    while (Seconds(measured) < options.seconds && show.Alive()) {
        Sleep(0.5);
    }
    // The output's frames a second over the measured time, before the
    // settling that stills the controller.
    double frameRate = 0.0;
    {
        // The count starts again when the engine restarts (the monitor's
        // fault): a fall is a new count from zero.
        const std::vector<StatsLine> stats1 = show.Stats();
        if (!stats0.empty() && stats1.size() > stats0.size()) {
            unsigned long long frames = 0;
            for (size_t i = stats0.size(); i < stats1.size(); ++i) {
                const unsigned long long before = stats1[i - 1].frames, now = stats1[i].frames;
                frames += now >= before ? now - before : now;
            }
            const double seconds = stats1.back().t - stats0.back().t;
            frameRate = seconds > 0 ? static_cast<double>(frames) / seconds : 0.0;
        }
    }
    const long rss1 = show.Alive() ? settledRss() : -1;
    const bool alive = show.Alive();
    const unsigned long long late1 = show.Late();
    {
        const std::string log = TempDir::Read(show.Log());
        std::istringstream lines(log.substr(std::min(measuredFrom, log.size())));
        size_t at = measuredFrom;
        // A slow output can be late at every frame: the first few tell.
        const int kShown = 20;
        int shown = 0, more = 0;
        for (std::string line; std::getline(lines, line); at += line.size() + 1) {
            const bool inFault =
                std::any_of(faultSpans.begin(), faultSpans.end(), [at](const auto& span) {
                    return at >= span.first && at < span.second;
                });
            const size_t late = line.find("Late frame at ");
            if (!inFault && late != std::string::npos) {
                if (shown < kShown) {
                    fprintf(stderr, "show_soak: %s\n", line.c_str() + late);
                    ++shown;
                } else {
                    ++more;
                }
            }
        }
        if (more > 0) {
            fprintf(stderr, "show_soak: and %d more late frames\n", more);
        }
    }
    player.Stop();
    if (!alive) {
        ++crashes;
        fprintf(stderr, "show_soak: lumivo died (status %d); the end of its log:\n%s\n",
                show.CrashStatus(), TempDir::Read(show.Log()).c_str());
    } else {
        const int status = show.End();
        if (status != 0) {
            ++crashes;
            fprintf(stderr, "show_soak: lumivo ended with status %d\n", status);
        }
    }
    // The damaged preferences are set aside when new ones are first written:
    // at the latest by the clean exit.
    {
        Check c{"damaged_preferences_kept"};
        c.ok = TempDir::Read(prefs + ".bad") == garbage &&
               TempDir::Read(prefs).find("<LUMIVO_Preferences>") != std::string::npos;
        c.detail = std::string("kept_as_bad=") + (c.ok ? "yes" : "no");
        checks.push_back(c);
    }
    const long leaked = show.GpuObjectsLeft();
    const long growth = rss1 - rss0;
    const unsigned long long stalls =
        late1 >= late0 + faultStalls ? late1 - late0 - faultStalls : 0;

    bool ok = crashes == 0;
    for (const Check& c : checks) {
        printf("fault %s %s stalls=%llu %s\n", c.name.c_str(), c.ok ? "ok" : "FAILED", c.stalls,
               c.detail.c_str());
        ok = ok && c.ok;
    }
    printf("show measured_s=%.0f warmup_s=%.0f output=%s frames_per_second=%.1f "
           "controller_messages=%lu stalls_at_faults=%llu rss_start_kb=%ld gpu_objects_left: %s\n",
           Seconds(measured), options.warmup, options.output.c_str(), frameRate, player.Messages(),
           faultStalls, rss0, show.GpuObjectsByKind().c_str());
    printf("show rss_growth_kb=%ld gpu_objects_leaked=%ld crashes=%d stalls=%llu\n", growth, leaked,
           crashes, stalls);
    ok = ok && rss0 > 0 && rss1 > 0 && growth <= 1024 && leaked == 0 && stalls == 0;
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    mainThread = std::this_thread::get_id();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        signal(sig, [](int s) { stopSignal = s; });
    }
    try {
        return run(argc, argv);
    } catch (const Stopped&) {
        fprintf(stderr, "show_soak: stopped by signal %d\n", (int)stopSignal);
        return 128 + stopSignal;
    }
}
