// lumivo-render: the mixing engine without a window. Loads a project,
// triggers cells on the two decks, sets the crossfader and the master
// effect, runs the engine thread on an off-screen renderer (EGL, no X
// server) for a number of frames and writes the output and the two deck
// previews as PNG files, with the frame timings; with --record, a movie of
// the output (and the sound of the audio input with --sound).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>

#include "LumivoVersion.h"
#include "app/OffscreenBoot.h"
#include "audio/linux/LinuxAudioInput.h"
#include "display/Displayer.h"
#include "effects/EffectLibrary.h"
#include "engine/EngineAdapter.h"
#include "engine/FixedControlRoom.h"
#include "engine/FrameGrabber.h"
#include "engine/LMGraph.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "foundation/TimeService.h"
#include "foundation/linux/LinuxSystem.h"
#include "generators/Generator.h"
#include "gpu/Renderer.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "model/Project.h"
#include "model/VisualLibrary.h"
#include "recorder/OutputRecorder.h"
#include "shaderfx/ShaderFXLoader.h"
#include "sources/FolderPlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/VisualSizers.h"
#include "sources/VisualSource.h"
#include "sources/linux/LinuxQuicktimeSystem.h"
#include "transitions/TransitionLibrary.h"

namespace {

// Command-line settings with the values a run gets when an option is absent; the recording's size
// is filled in from width and height in run.
struct Options {
    std::string project = "bin:Content/demo.lmv";
    std::string cellA, cellB; // "N" or "BANK:N", empty: the deck stays stopped
    // Kept in 0..1 by parseFloat; run installs it as the fixed mix variable.
    float crossfader = 0.5f;
    std::string master;
    float masterAmount = 1.0f;
    std::string transition;
    int frames = 30;
    // Each 16 to 4096, checked by parseOptions; also the size of the pictures and the recording.
    int width = 640, height = 480;
    std::string out = ".";
    std::string record; // the movie file, empty: none
    // Codec, rate and quality from --codec, --fps and --quality; run adds the size and, with
    // --sound, the audio input.
    RecordSettings recording;
    bool sound = false;
};

void usage(FILE* to) {
    fprintf(to, "usage: lumivo-render [options] [PROJECT.lmv]\n"
                "  PROJECT            the project to load (default bin:Content/demo.lmv)\n"
                "  -a CELL            cell to trigger on deck A: 1-9 in the deck's bank\n"
                "                     (bank 1), or BANK:CELL with a bank 1-16\n"
                "  -b CELL            the same for deck B (bank 2)\n"
                "  -x, --crossfader V crossfader from 0 (deck A) to 1 (deck B); default 0.5\n"
                "  -m, --master NAME  master effect (an effect of the library)\n"
                "  --amount V         master effect amount from 0 to 1; default 1\n"
                "  -t, --transition NAME  crossfade transition (default: the first)\n"
                "  -n, --frames N     frames to run; default 30\n"
                "  -s, --size WxH     output size; default 640x480\n"
                "  -o, --out DIR      where the pictures go; default the current folder\n"
                "  --record FILE      records the output into FILE (.mp4, .mov or .mkv)\n"
                "  --codec NAME       h264 (default), hapq or mjpeg\n"
                "  --fps N            frames a second of the recording: 25, 30 (default),\n"
                "                     50 or 60\n"
                "  --quality N        H.264 rate factor, 0 (best) to 51; default 20\n"
                "  --sound            records the sound of the audio input too\n"
                "  -h, --help         print this help and exit\n"
                "  --version          print the version and exit\n"
                "Writes DIR/output.png, DIR/deck_a.png, DIR/deck_b.png and DIR/timings.txt.\n"
                "The user's preferences are not read: every run renders the same.\n");
}

// Accepts only a whole string that reads as a number from 0 to 1: "0.5" passes, "0.5x", "" and
// "1.2" fail, and the negated test also refuses NaN.
bool parseFloat(const char* text, float& value) {
    char* end = nullptr;
    double v = strtod(text, &end);
    if (end == text || *end || !(v >= 0.0 && v <= 1.0)) {
        return false;
    }
    value = (float)v;
    return true;
}

// False after a message on any bad option or value, which main turns into exit status 2; help and
// version end the process here with status 0. A repeated option overrides the earlier value.
bool parseOptions(int argc, char** argv, Options& o) {
    bool projectSeen = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as this option's value by advancing i, so the loop does not read
        // it again; null when the option is the last argument.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "lumivo-render: %s needs a value\n", a.c_str());
                return nullptr;
            }
            return argv[++i];
        };
        const char* v = nullptr;
        if (a == "-h" || a == "--help") {
            usage(stdout);
            exit(0);
        } else if (a == "--version") {
            printf("lumivo-render %s\n", LUMIVO_VERSION);
            exit(0);
        } else if (a == "-a" || a == "-b") {
            if (!(v = next())) {
                return false;
            }
            (a == "-a" ? o.cellA : o.cellB) = v;
        } else if (a == "-x" || a == "--crossfader") {
            if (!(v = next()) || !parseFloat(v, o.crossfader)) {
                fprintf(stderr, "lumivo-render: the crossfader is a number from 0 to 1\n");
                return false;
            }
        } else if (a == "-m" || a == "--master") {
            if (!(v = next())) {
                return false;
            }
            o.master = v;
        } else if (a == "--amount") {
            if (!(v = next()) || !parseFloat(v, o.masterAmount)) {
                fprintf(stderr, "lumivo-render: the amount is a number from 0 to 1\n");
                return false;
            }
        } else if (a == "-t" || a == "--transition") {
            if (!(v = next())) {
                return false;
            }
            o.transition = v;
        } else if (a == "-n" || a == "--frames") {
            if (!(v = next())) {
                return false;
            }
            // atoi gives 0 for text that is not a number, which the range check refuses.
            o.frames = atoi(v);
            if (o.frames < 1 || o.frames > 100000) {
                fprintf(stderr, "lumivo-render: frames: 1 to 100000\n");
                return false;
            }
        } else if (a == "-s" || a == "--size") {
            // sscanf must read both numbers and each must lie in 16..4096, e.g. "1920x1080" passes
            // and "8x8" fails.
            if (!(v = next()) || sscanf(v, "%dx%d", &o.width, &o.height) != 2 || o.width < 16 ||
                o.height < 16 || o.width > 4096 || o.height > 4096) {
                fprintf(stderr, "lumivo-render: the size is WxH, 16 to 4096 each\n");
                return false;
            }
        } else if (a == "-o" || a == "--out") {
            if (!(v = next())) {
                return false;
            }
            o.out = v;
        } else if (a == "--record") {
            if (!(v = next())) {
                return false;
            }
            o.record = v;
        } else if (a == "--codec") {
            if (!(v = next())) {
                return false;
            }
            const std::string c = v;
            if (c == "h264") {
                o.recording.codec = RecordCodec::kH264;
            } else if (c == "hapq") {
                o.recording.codec = RecordCodec::kHapQ;
            } else if (c == "mjpeg") {
                o.recording.codec = RecordCodec::kMJPEG;
            } else {
                fprintf(stderr, "lumivo-render: the codec is h264, hapq or mjpeg\n");
                return false;
            }
        } else if (a == "--fps") {
            if (!(v = next()) || !IsRecordRate(atoi(v))) {
                fprintf(stderr, "lumivo-render: the rate is 25, 30, 50 or 60\n");
                return false;
            }
            // The value is read again with atoi; it passed IsRecordRate above.
            o.recording.fps = atoi(v);
        } else if (a == "--quality") {
            if (!(v = next()) || atoi(v) < 0 || atoi(v) > 51) {
                fprintf(stderr, "lumivo-render: the quality is 0 to 51\n");
                return false;
            }
            o.recording.quality = atoi(v);
        } else if (a == "--sound") {
            o.sound = true;
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "lumivo-render: unknown option %s\n", a.c_str());
            usage(stderr);
            return false;
        } else if (projectSeen) {
            fprintf(stderr, "lumivo-render: one project only\n");
            return false;
        } else {
            o.project = a;
            projectSeen = true;
        }
    }
    return true;
}

// "N" (in the deck's own bank) or "BANK:N", both counted from 1.
Lumivo::Cell* findCell(const std::string& text, DeckSelect deck) {
    // bank -1 and cell 0 stay as they are when a scan stops early; extra catches any text after
    // the numbers.
    int bank = -1, cell = 0;
    char extra = 0;
    // A count of exactly 2 means nothing followed "BANK:N"; "2:3x" reads 3 here and falls to the
    // next scan, which reads 2 and fails too. "5" reads 1 here.
    if (sscanf(text.c_str(), "%d:%d%c", &bank, &cell, &extra) == 2) {
        if (bank < 1 || bank > Project::kBankCount) {
            return nullptr;
        }
        // From the 1-based bank to the 0-based index that GetIndex also returns for the deck's own
        // bank.
        bank -= 1;
    } else if (sscanf(text.c_str(), "%d%c", &cell, &extra) == 1) {
        bank = Project::Instance()->GetDeck(deck).GetBank()->GetIndex();
    } else {
        return nullptr;
    }
    // Cell 1..kCellCount, e.g. "3:4" selects bank index 2 on the deck and returns its cell index
    // 3.
    if (cell < 1 || cell > Bank::kCellCount) {
        return nullptr;
    }
    // The deck is switched to the cell's bank before the cell is returned, also for "N" where the
    // bank stays the same.
    Project::Instance()->GetDeck(deck).SelectBank(*Project::Instance()->GetBank(bank));
    return &Project::Instance()->GetBank(bank)->GetCell(cell - 1);
}

// Reads the three pictures of the last frame and every frame's length, on
// the engine thread.
class Recorder : public I_EngineFrameListener {
public:
    // movie is null when not recording; fps is used only with a movie.
    Recorder(int frames, int width, int height, OutputRecorder* movie, int fps)
        : frames_(frames), w_(width), h_(height), movie_(movie), fps_(fps) {}

    // Runs once per engine frame on the engine thread and does nothing after done_. With frames =
    // 30 it keeps 29 intervals and grabs on the 30th call.
    void OnEngineFrame(LMGraph& graph, GPU::Renderer& renderer) override {
        // From the start of one frame to the start of the next (the first
        // frame's uploads and translations count for it, not the second).
        const double now = EngineAdapter::Instance()->GetFrameStartTime();
        // The mutex guards done_ and the results against Wait on the main thread.
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) {
            return;
        }
        if (last_ >= 0.0) {
            intervals_.push_back((now - last_) * 1000.0);
        }
        last_ = now;
        // count_ rises on every frame before done_; the last frame goes on to the grab.
        if (++count_ < frames_) {
            return;
        }
        if (movie_) {
            // The movie ends with this frame, which the output recorder,
            // called after this listener, still takes.
            movie_->Stop(EngineAdapter::Instance()->GetFrameStartTime() + 0.5 / fps_);
        }
        // The pictures are read here, on the engine thread, while the final frame is on the
        // renderer; the main thread reads the vectors only after Wait.
        FrameGrabber grabber(renderer);
        grabber.Grab(graph.GetOutput(), w_, h_, output_);
        grabber.Grab(graph.GetPreview(0), w_, h_, deckA_);
        grabber.Grab(graph.GetPreview(1), w_, h_, deckB_);
        graphFps_ = graph.GetFPS();
        done_ = true;
        // Notified while the lock is held, after every result is in place.
        cv_.notify_all();
    }

    // True once the last frame was grabbed, false after the timeout; the predicate also covers a
    // frame that finished before Wait started.
    bool Wait(int seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return done_; });
    }

    // Results for run and writeTimings, read only after done_ is set and the engine is stopped.
    std::vector<uint32_t> output_, deckA_, deckB_;
    std::vector<double> intervals_;
    float graphFps_ = 0.0f;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int frames_, w_, h_;
    int count_ = 0;
    // -1 marks that no frame was seen yet, so the first frame gives no interval.
    double last_ = -1.0;
    bool done_ = false;
    OutputRecorder* movie_;
    int fps_;
};

// An empty picture (the deck or output showed nothing) is written black.
bool writePNG(const std::string& file, const std::vector<uint32_t>& pixels, int w, int h) {
    wxImage image(w, h);
    unsigned char* rgb = image.GetData();
    for (size_t i = 0; i < (size_t)w * h; ++i) {
        uint32_t p = pixels.empty() ? 0 : pixels[i];
        rgb[i * 3] = (p >> 16) & 0xFF;
        rgb[i * 3 + 1] = (p >> 8) & 0xFF;
        rgb[i * 3 + 2] = p & 0xFF;
    }
    if (!image.SaveFile(file, wxBITMAP_TYPE_PNG)) {
        fprintf(stderr, "lumivo-render: could not write %s\n", file.c_str());
        return false;
    }
    return true;
}

// One line per interval, counted from 1, then a summary line, which also goes to standard output.
// fps is 1000 over the mean, e.g. a mean of 20 ms gives 50 fps; with one frame there are no
// intervals and both print 0.
bool writeTimings(const std::string& file, const Recorder& r, const Options& o) {
    FILE* f = fopen(file.c_str(), "w");
    if (!f) {
        fprintf(stderr, "lumivo-render: could not write %s\n", file.c_str());
        return false;
    }
    double total = 0, worst = 0;
    for (double ms : r.intervals_) {
        total += ms;
        worst = ms > worst ? ms : worst;
    }
    const double mean = r.intervals_.empty() ? 0.0 : total / r.intervals_.size();
    fprintf(f, "# lumivo-render %dx%d, %d frames; milliseconds from one frame to the next\n",
            o.width, o.height, o.frames);
    for (size_t i = 0; i < r.intervals_.size(); ++i) {
        fprintf(f, "%zu %.3f\n", i + 1, r.intervals_[i]);
    }
    // The graph's own rate is averaged over a second of frames.
    char graph[64] = "graph alone: not measured (run under a second)";
    // graphFps_ is zero when the graph had no measured rate; the default text then stays.
    if (r.graphFps_ > 0.0f) {
        snprintf(graph, sizeof graph, "graph alone %.1f fps", r.graphFps_);
    }
    fprintf(f, "# mean %.3f ms (%.1f fps), worst %.3f ms, %s\n", mean,
            mean > 0 ? 1000.0 / mean : 0.0, worst, graph);
    fclose(f);
    printf("frames: mean %.3f ms (%.1f fps), worst %.3f ms, %s\n", mean,
           mean > 0 ? 1000.0 / mean : 0.0, worst, graph);
    return true;
}

// Order matters: off-screen GL and services first, then controls and display geometry, the
// project, transition, master effect and cells, then the recording and the listener, and only then
// the engine start. At the end the engine stops before the listener and recorder it calls are
// detached.
int run(const Options& o) {
    if (!BootOffscreen("lumivo-render", o.width, o.height)) {
        return 1;
    }
    // The off-screen output of the requested size, handed to the engine at Start.
    LinuxDisplayProperties display(o.width, o.height);

    // Fixed controls hold the crossfader and effect amount at the given values for the whole run.
    FixedControlRoom room;
    room.SetVariable(ControlCodes::kMixAB, o.crossfader);
    room.SetVariable(ControlCodes::kFXMix, o.masterAmount);
    EngineControls::InstallControlRoom(&room);
    DisplayerService::Instance()->SetGeometry(DisplayerGeometry());

    Path projectPath(o.project.c_str());
    std::string error;
    // Called before the load so the project singleton exists when it is loaded into.
    Project::Instance();
    // CanLoad fills error; if Load alone fails, the message has an empty reason.
    if (!PersistencyService::CanLoad(projectPath, &error) ||
        !PersistencyService::Instance()->Load(projectPath)) {
        fprintf(stderr, "lumivo-render: cannot load %s: %s\n", projectPath.GetPath(),
                error.c_str());
        return 1;
    }
    printf("project: %s\n", projectPath.GetPath());

    EngineAdapter* engine = EngineAdapter::Instance();
    // Without -t the engine's own transition stays in use.
    if (!o.transition.empty()) {
        TransitionEffect* t = TransitionLibrary::Instance()->FindByName(o.transition.c_str());
        if (!t) {
            fprintf(stderr, "lumivo-render: no transition named \"%s\"\n", o.transition.c_str());
            return 1;
        }
        engine->SetTransition(*t);
    }
    if (!o.master.empty()) {
        Effect* fx = EffectLibrary::Instance()->FindByName(o.master.c_str());
        if (!fx) {
            fprintf(stderr,
                    "lumivo-render: no effect named \"%s\"; the effects are:", o.master.c_str());
            IteratorPtr<Effect> it(EffectLibrary::Instance()->GetEffectIterator());
            for (it->Begin(); !it->IsDone(); it->Next()) {
                fprintf(stderr, " \"%s\"", it->CurrentItem()->GetName());
            }
            fprintf(stderr, "\n");
            return 1;
        }
        engine->UpdateMasterFX(fx);
    }
    // DeckSelect 0 is deck A and 1 deck B, matching cellA and cellB; 'A' + deck prints the letter.
    const std::string* cells[2] = {&o.cellA, &o.cellB};
    for (DeckSelect deck = 0; deck < 2; ++deck) {
        if (cells[deck]->empty()) {
            continue;
        }
        Lumivo::Cell* cell = findCell(*cells[deck], deck);
        if (!cell) {
            fprintf(stderr, "lumivo-render: no cell \"%s\" (1-9 or BANK:CELL)\n",
                    cells[deck]->c_str());
            return 1;
        }
        // A cell with no visual is still triggered; it only gets a warning.
        if (!cell->GetVisual()) {
            fprintf(stderr, "lumivo-render: warning: cell %s of deck %c shows nothing\n",
                    cells[deck]->c_str(), 'A' + deck);
        }
        engine->TriggerCell(deck, *cell);
    }

    // The movie: the output at its size, and the sound of the first audio
    // input when asked for.
    std::unique_ptr<OutputRecorder> movie;
    std::unique_ptr<LinuxAudioInputEnumerator> inputs;
    AudioInput* input = nullptr;
    if (!o.record.empty()) {
        RecordSettings settings = o.recording;
        settings.width = o.width;
        settings.height = o.height;
        if (o.sound) {
            // inputs owns the enumerator for the rest of run, where input is used.
            inputs.reset(new LinuxAudioInputEnumerator("lumivo-render"));
            input = inputs->GetFirst();
            AudioParameters params; // 44100 Hz, 16 bits, mono
            // Any of the three steps failing ends the run before a recording is started.
            if (!input || !input->Init(params) || !input->Start()) {
                fprintf(stderr, "lumivo-render: no audio input to record from\n");
                return 1;
            }
            settings.audio = input;
        }
        movie.reset(new OutputRecorder);
        std::string error;
        if (!movie->Start(o.record, settings, error)) {
            fprintf(stderr, "lumivo-render: cannot record: %s\n", error.c_str());
            return 1;
        }
        // The engine passes its output frames to movie until the pointer is cleared after the
        // stop.
        engine->SetOutputRecorder(movie.get());
    }

    Recorder recorder(o.frames, o.width, o.height, movie.get(), o.recording.fps);
    engine->SetFrameListener(&recorder);
    // From here the engine thread calls the recorder's OnEngineFrame.
    if (!engine->Start(display)) {
        fprintf(stderr, "lumivo-render: the engine did not start\n");
        return 1;
    }
    // Generous: llvmpipe at a large size can take a while per frame.
    const bool done = recorder.Wait(60 + o.frames);
    // Stopped before the listener and recorder are detached, so the engine thread no longer calls
    // them; on a timeout the stop still happens, and no pictures are written.
    engine->Stop();
    engine->SetFrameListener(nullptr);
    engine->SetOutputRecorder(nullptr);
    bool recorded = true;
    if (movie) {
        // A short wait first; only when it is not enough is a line printed before the much longer
        // wait.
        movie->Stop();
        if (!movie->WaitFinished(100)) {
            printf("recording: finishing %s ...\n", movie->GetStatus().path.c_str());
            fflush(stdout);
            movie->WaitFinished(600000);
        }
        // The audio input is closed only after the recording has finished with it.
        if (input) {
            input->Stop();
            input->Close();
        }
        const RecorderStatus st = movie->GetStatus();
        // A failed recording still prints its figures, then makes the run return 1.
        if (st.failed) {
            fprintf(stderr, "lumivo-render: %s\n", st.message.c_str());
            recorded = false;
        }
        printf("recording: %s, %lld frames (%.2f s), %lld of %lld engine frames dropped, "
               "%lld bytes\n",
               st.path.c_str(), (long long)st.frames, st.seconds, (long long)st.dropped,
               (long long)st.offered, (long long)st.bytes);
    }
    // The control room and services are released before returning, on the timeout path as well;
    // main shuts the GPU service down after run.
    EngineControls::InstallControlRoom(nullptr);
    VisualLibrary::Instance()->SetBackgroundQuery(nullptr);
    ShutdownGeneratorLibrary();
    if (!done) {
        fprintf(stderr, "lumivo-render: the engine stopped before %d frames\n", o.frames);
        return 1;
    }

    // Creates DIR and its parents as needed; if that fails the writes below report it.
    wxFileName::Mkdir(o.out, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const std::string out = o.out + "/";
    bool ok = writePNG(out + "output.png", recorder.output_, o.width, o.height);
    // Each write runs even after an earlier one failed, since the call comes before && ok.
    ok = writePNG(out + "deck_a.png", recorder.deckA_, o.width, o.height) && ok;
    ok = writePNG(out + "deck_b.png", recorder.deckB_, o.width, o.height) && ok;
    ok = writeTimings(out + "timings.txt", recorder, o) && ok;
    if (!ok || !recorded) {
        return 1;
    }
    // Only for the message: the absolute folder with a trailing separator.
    wxFileName where(o.out, "");
    where.MakeAbsolute();
    printf("pictures: %soutput.png, deck_a.png, deck_b.png; timings: timings.txt\n",
           where.GetPath(wxPATH_GET_SEPARATOR).utf8_str().data());
    return 0;
}

} // namespace

// Exit status 2 for bad options, 1 for a toolkit or run failure, 0 when every picture, the timings
// and any recording were written.
int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return 2;
    }
    // The toolkit's base only: no GTK, no X server needed.
    wxApp::SetInstance(new wxAppConsole);
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        fprintf(stderr, "lumivo-render: could not initialise the toolkit\n");
        return 1;
    }
    int result = run(options);
    // Runs after run on every path, once the engine no longer uses the GPU.
    GPU::Service::Shutdown();
    return result;
}
