// Beat-tracking accuracy and cost on generated drum loops with exact beat
// times, against aubiotrack on the same loops written as WAV files. Not a
// test: prints one line per loop and the analysis cost.
//
//   build/bin/beats_bench [--keep DIR] [--seconds S]
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/AudioAnalyzer.h"
#include "audio/TempoService.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 2048; // the sound input's buffer
constexpr double kWindow = 0.070;

enum Music {
    kNoMusic,
    kChords, // chords and a rumble about as loud as the drums
    kPads,   // sustained pads well above quiet drums
};

struct Loop {
    const char* name;
    double bpm;      // at the start
    double bpm2;     // from half-way (tempo change), or 0
    double gapStart; // silent drums from gapStart to gapEnd (seconds), or 0
    double gapEnd;
    Music music;
    bool swing = false; // hi-hats on the swung eighth (two thirds of the beat)
};

// Four bars at 126 beats per minute.
constexpr double kFourBars126 = 16 * 60.0 / 126.0;

const Loop kLoops[] = {
    {"drums90", 90, 0, 0, 0, kNoMusic},
    {"drums100", 100, 0, 0, 0, kNoMusic},
    {"drums120", 120, 0, 0, 0, kNoMusic},
    {"drums128", 128, 0, 0, 0, kNoMusic},
    {"drums140", 140, 0, 0, 0, kNoMusic},
    {"drums174", 174, 0, 0, 0, kNoMusic},
    {"change120to140", 120, 140, 0, 0, kNoMusic},
    {"gap120", 120, 0, 12.0, 16.0, kNoMusic},
    {"music120", 120, 0, 0, 0, kChords},
    {"swing110", 110, 0, 0, 0, kNoMusic, true},
    {"gap126", 126, 0, 12.0, 12.0 + kFourBars126, kNoMusic},
    {"drums150", 150, 0, 0, 0, kNoMusic},
    {"pads124", 124, 0, 0, 0, kPads},
};

// A small deterministic generator, so every run hears the same loops.
struct Noise {
    uint32_t state = 22222;
    double next() {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 8388608.0 - 1.0;
    }
};

struct Rendered {
    std::vector<short> samples;
    std::vector<double> beats; // seconds, only where the drums play
    double finalBpm;
};

// Kick on every beat, snare on beats 2 and 4, closed hi-hat on eighths, over a
// noise floor of about -60 dBFS.
Rendered render(const Loop& loop, double seconds) {
    const int total = static_cast<int>(seconds * kRate);
    // Under pads the drums play 14 dB down.
    const double drums = loop.music == kPads ? 0.2 : 1.0;
    std::vector<double> mix(total, 0.0);
    Noise noise;
    Rendered out;
    out.finalBpm = loop.bpm2 > 0 ? loop.bpm2 : loop.bpm;

    auto addKick = [&](int at) {
        double phase = 0.0;
        for (int i = 0; i < 0.25 * kRate && at + i < total; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double f = 50.0 + 100.0 * std::exp(-t / 0.03);
            phase += 2.0 * M_PI * f / kRate;
            mix[at + i] += drums * 0.7 * std::exp(-t / 0.12) * std::sin(phase);
        }
    };
    auto addSnare = [&](int at) {
        for (int i = 0; i < 0.2 * kRate && at + i < total; ++i) {
            const double t = static_cast<double>(i) / kRate;
            mix[at + i] += drums * std::exp(-t / 0.06) *
                           (0.25 * noise.next() + 0.2 * std::sin(2.0 * M_PI * 190.0 * t));
        }
    };
    auto addHat = [&](int at) {
        double previous = 0.0;
        for (int i = 0; i < 0.05 * kRate && at + i < total; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double n = noise.next();
            mix[at + i] += drums * 0.08 * std::exp(-t / 0.012) * (n - previous);
            previous = n;
        }
    };

    double t = 0.0;
    int beat = 0;
    while (t < seconds - 0.3) {
        const bool silent = loop.gapEnd > 0 && t >= loop.gapStart && t < loop.gapEnd;
        const double bpm = loop.bpm2 > 0 && t >= seconds / 2 ? loop.bpm2 : loop.bpm;
        const double period = 60.0 / bpm;
        if (!silent) {
            const int at = static_cast<int>(std::lround(t * kRate));
            out.beats.push_back(t);
            addKick(at);
            if (beat % 2 == 1) {
                addSnare(at);
            }
            addHat(at);
            const double offbeat = loop.swing ? period * 2.0 / 3.0 : period / 2.0;
            addHat(static_cast<int>(std::lround((t + offbeat) * kRate)));
        }
        t += period;
        ++beat;
    }

    if (loop.music == kPads) {
        // Sustained chords, each swelling in over half a second, and a
        // quiet breath of noise.
        const double chords[4][4] = {{110.0, 220.0, 277.2, 329.6},
                                     {98.0, 196.0, 246.9, 293.7},
                                     {87.3, 174.6, 220.0, 261.6},
                                     {82.4, 164.8, 207.7, 246.9}};
        for (int i = 0; i < total; ++i) {
            const double s = static_cast<double>(i) / kRate;
            const int which = static_cast<int>(s / 3.7);
            const double since = s - which * 3.7;
            const double swell = std::min(1.0, since / 0.5);
            double v = 0.0;
            for (double f : chords[which % 4]) {
                v += 0.12 * std::sin(2.0 * M_PI * f * s) + 0.04 * std::sin(6.0 * M_PI * f * s);
            }
            mix[i] += swell * v + 0.01 * noise.next();
        }
    }
    if (loop.music == kChords) {
        // Sustained chords changing every two seconds and a rumble of
        // low-passed noise, about as loud as the drums.
        const double chords[4][3] = {{220.0, 277.2, 329.6},
                                     {196.0, 246.9, 293.7},
                                     {174.6, 220.0, 261.6},
                                     {164.8, 207.7, 246.9}};
        double rumble = 0.0;
        for (int i = 0; i < total; ++i) {
            const double s = static_cast<double>(i) / kRate;
            const auto& chord = chords[static_cast<int>(s / 2.0) % 4];
            double v = 0.0;
            for (double f : chord) {
                v += 0.08 * std::sin(2.0 * M_PI * f * s) + 0.03 * std::sin(4.0 * M_PI * f * s);
            }
            rumble = 0.995 * rumble + 0.005 * noise.next();
            mix[i] += v + 2.0 * rumble + 0.05 * noise.next();
        }
    }

    out.samples.resize(total);
    for (int i = 0; i < total; ++i) {
        const double v = mix[i] + 0.001 * noise.next(); // -60 dBFS floor
        out.samples[i] = static_cast<short>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
    }
    return out;
}

double fMeasure(const std::vector<double>& detected, const std::vector<double>& truth) {
    if (detected.empty() || truth.empty()) {
        return 0.0;
    }
    std::vector<bool> used(truth.size(), false);
    int hits = 0;
    for (double d : detected) {
        int best = -1;
        for (size_t i = 0; i < truth.size(); ++i) {
            if (!used[i] && std::fabs(truth[i] - d) <= kWindow &&
                (best < 0 || std::fabs(truth[i] - d) < std::fabs(truth[best] - d))) {
                best = static_cast<int>(i);
            }
        }
        if (best >= 0) {
            used[best] = true;
            ++hits;
        }
    }
    const double precision = static_cast<double>(hits) / detected.size();
    const double recall = static_cast<double>(hits) / truth.size();
    return hits ? 2.0 * precision * recall / (precision + recall) : 0.0;
}

bool writeWav(const std::string& path, const std::vector<short>& samples) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    fwrite("RIFF", 1, 4, f);
    u32(36 + data);
    fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    fwrite("data", 1, 4, f);
    u32(data);
    fwrite(samples.data(), 2, samples.size(), f);
    return fclose(f) == 0;
}

// aubiotrack's beat times for a WAV file; false when it cannot run.
bool aubioBeats(const std::string& wav, std::vector<double>& beats) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execlp("aubiotrack", "aubiotrack", "-i", wav.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    FILE* in = fdopen(pipeFds[0], "r");
    char line[128];
    while (in && fgets(line, sizeof line, in)) {
        beats.push_back(atof(line));
    }
    if (in) {
        fclose(in);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double threadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Hands the loop to the observers buffer by buffer, as the sound input does.
class LoopSource : public AudioSource {
public:
    LoopSource() {
        rate_ = kRate;
        bits_ = 16;
        channels_ = 1;
        bufferSize_ = kFrames * 2;
    }
    bool Init(const AudioParameters&) override { return true; }
    void Close() override {}
    bool Start() override { return true; }
    void Stop() override {}
    void Feed(const short* samples) { NotifyBuffer(samples, kFrames * 2); }
};

// The detection on the audio's own time instead of the clock.
class LoopDetection : public BeatDetection {
public:
    double BufferTime() override { return now * 1000.0; }
    double now = 0.0;
};

} // namespace

int main(int argc, char** argv) {
    std::string keep;
    double seconds = 30.0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--keep") && i + 1 < argc) {
            keep = argv[++i];
        } else if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::max(5.0, atof(argv[++i]));
        } else {
            fprintf(stderr, "usage: %s [--keep DIR] [--seconds S]\n", argv[0]);
            return 2;
        }
    }
    char tmpl[] = "/tmp/lumivo-beats-XXXXXX";
    const std::string dir = keep.empty() ? std::string(mkdtemp(tmpl)) : keep;

    double trackerSeconds = 0.0, analyserSeconds = 0.0, audioSeconds = 0.0;
    double fSum = 0.0, aubioSum = 0.0;
    int loops = 0;
    int triggers = 0;
    for (const Loop& loop : kLoops) {
        const Rendered r = render(loop, seconds);

        LoopSource source;
        LoopDetection detection;
        detection.Init(source);
        // The window's view of the beats: ticks every 5 ms between buffer
        // arrivals, each beat counted at the first tick that sees it.
        std::vector<double> beats;
        const int buffers = static_cast<int>(r.samples.size()) / kFrames;
        const double bufferSeconds = static_cast<double>(kFrames) / kRate;
        for (int b = 0; b < buffers; ++b) {
            detection.now = (b + 1) * bufferSeconds;
            const double before = threadSeconds();
            source.Feed(r.samples.data() + static_cast<size_t>(b) * kFrames);
            trackerSeconds += threadSeconds() - before;
            for (double tick = detection.now; tick < detection.now + bufferSeconds; tick += 0.005) {
                detection.TriggerAt(tick * 1000.0);
                if (detection.IsBeatTime()) {
                    beats.push_back(tick);
                }
            }
        }
        const double bpm = detection.GetPeriod() > 0 ? detection.GetBpm() : 0.0;
        detection.Close();
        audioSeconds += buffers * static_cast<double>(kFrames) / kRate;

        // The spectrum analysis of the same buffers.
        AudioAnalyzer* analyser = AudioAnalyzer::Instance();
        analyser->Init(source);
        for (int b = 0; b < buffers; ++b) {
            source.Feed(r.samples.data() + static_cast<size_t>(b) * kFrames);
            const double before = threadSeconds();
            analyser->Trigger();
            analyserSeconds += threadSeconds() - before;
            ++triggers;
        }
        analyser->Close();

        const std::string wav = dir + "/" + loop.name + ".wav";
        std::vector<double> aubio;
        char aubioF[32] = "n/a";
        if (writeWav(wav, r.samples) && aubioBeats(wav, aubio)) {
            snprintf(aubioF, sizeof aubioF, "%.3f", fMeasure(aubio, r.beats));
        }
        if (keep.empty()) {
            unlink(wav.c_str());
        }
        const double f = fMeasure(beats, r.beats);
        fSum += f;
        if (aubio.size()) {
            aubioSum += fMeasure(aubio, r.beats);
        }
        ++loops;
        printf("beats %s bpm=%.1f F=%.3f aubio_F=%s\n", loop.name, bpm, f, aubioF);
        fflush(stdout);
    }
    if (keep.empty()) {
        rmdir(dir.c_str());
    }
    printf("beats mean F=%.3f aubio_F=%.3f\n", fSum / loops, aubioSum / loops);
    // The analyser runs on every 30 ms window tick.
    const double trackerShare = trackerSeconds / audioSeconds;
    const double analyserShare = analyserSeconds / triggers * (1.0 / 0.030);
    printf("beats cost tracker=%.3f%% analyser=%.3f%% total=%.3f%% of one core "
           "(%.1f s of audio)\n",
           100.0 * trackerShare, 100.0 * analyserShare, 100.0 * (trackerShare + analyserShare),
           audioSeconds);
    return 0;
}
