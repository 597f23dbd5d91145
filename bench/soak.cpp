// soak: the mixing engine off-screen (EGL, as lumivo-render) under random
// operations for a given time: triggers, deck stops, bank switches, cell
// effects, parameters and visuals, transitions, crossfader, master effect,
// background, purges of the visual library and engine restarts, chosen by a
// seeded generator so that a run can be repeated. Prints the memory in use
// (RSS) and the GPU layer's live objects after a warm-up and at the end, then
// stops the engine and counts the GPU objects it left behind.
//
// Last line: "soak rss_growth_kb=N gpu_objects_leaked=N". Exit status 1 when
// GPU objects leaked (or the engine would not run), 2 for bad options.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "app/OffscreenBoot.h"
#include "display/Displayer.h"
#include "effects/EffectLibrary.h"
#include "engine/EngineAdapter.h"
#include "engine/FixedControlRoom.h"
#include "engine/LMGraph.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "foundation/TimeService.h"
#include "foundation/linux/LinuxSystem.h"
#include "generators/Generator.h"
#include "gpu/GPUObject.h"
#include "gpu/Renderer.h"
#include "gpu/cg/CgTranslator.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "model/Project.h"
#include "model/VisualLibrary.h"
#include "shaderfx/ShaderFXLoader.h"
#include "sources/FolderPlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/VisualSizers.h"
#include "sources/VisualSource.h"
#include "sources/linux/LinuxQuicktimeSystem.h"
#include "tests/support/TempDir.h"
#include "transitions/TransitionLibrary.h"

namespace {

struct Options {
    int seconds = 60;
    unsigned seed = 1;
    int warmup = -1; // seconds; by default a fifth of the run, 5 to 60 s
    int width = 320, height = 240;
    std::string project = "bin:Content/demo.lmv";
    std::string without; // operations left out, by name, comma-separated
    bool quickExit = false;
};

void usage(FILE* to) {
    fprintf(to, "usage: soak [--seconds N] [--seed S] [--warmup N] [--size WxH] [PROJECT.lmv]\n"
                "  --seconds N   how long the random operations go on; default 60\n"
                "  --seed S      seed of the operations; default 1\n"
                "  --warmup N    seconds before the first measurement; default a fifth of\n"
                "                the run, at least 5 and at most 60\n"
                "  --size WxH    output size; default 320x240\n"
                "  --without OPS operations left out, comma-separated (triggers, stops,\n"
                "                bank_switches, cell_effects, cell_params, cell_visuals,\n"
                "                transitions, crossfader, master_fx, backgrounds, purges,\n"
                "                restarts; movies leaves the project's movies out)\n"
                "  --quick-exit  leave right after the last measurement, freeing nothing,\n"
                "                so that a heap profiler's leaks are what the run held\n"
                "  PROJECT       the project played; default bin:Content/demo.lmv\n"
                "Last line: soak rss_growth_kb=N gpu_objects_leaked=N; exit status 1 when GPU\n"
                "objects are left after the engine stops.\n");
}

bool parseInt(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || *end || v < low || v > high) {
        return false;
    }
    value = (int)v;
    return true;
}

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        int n = 0;
        if (a == "-h" || a == "--help") {
            usage(stdout);
            exit(0);
        } else if (a == "--seconds" && v && parseInt(v, 1, 7 * 24 * 3600, o.seconds)) {
            ++i;
        } else if (a == "--seed" && v && parseInt(v, 0, 2147483647, n)) {
            o.seed = (unsigned)n;
            ++i;
        } else if (a == "--warmup" && v && parseInt(v, 0, 24 * 3600, o.warmup)) {
            ++i;
        } else if (a == "--size" && v && sscanf(v, "%dx%d", &o.width, &o.height) == 2 &&
                   o.width >= 16 && o.height >= 16 && o.width <= 4096 && o.height <= 4096) {
            ++i;
        } else if (a == "--without" && v) {
            o.without = std::string(",") + v + ",";
            ++i;
        } else if (a == "--quick-exit") {
            o.quickExit = true;
        } else if (!a.empty() && a[0] != '-') {
            o.project = a;
        } else {
            fprintf(stderr, "soak: bad option %s\n", a.c_str());
            usage(stderr);
            return false;
        }
    }
    if (o.warmup < 0) {
        o.warmup = std::min(60, std::max(5, o.seconds / 5));
    }
    if (o.warmup >= o.seconds) {
        fprintf(stderr, "soak: the warm-up must be shorter than the run\n");
        return false;
    }
    return true;
}

long residentKb() {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the program's allocations hold now (the RSS also counts what the
// allocator keeps for reuse).
long heapKb() {
    struct mallinfo2 m = mallinfo2();
    return (long)((m.uordblks + m.hblkhd) / 1024);
}

// The allocator's arenas, the main one included: each thread that allocates
// while the others hold theirs gets one, up to eight per core.
int arenaCount() {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (!f) {
        return 0;
    }
    malloc_info(0, f);
    fclose(f);
    int count = 0;
    for (const char* p = text; (p = strstr(p, "<heap nr=")) != nullptr; ++p) {
        ++count;
    }
    free(text);
    return count;
}

// Where the resident pages lie: the main heap, the allocator's per-thread
// arenas (anonymous mappings on a 64 MB boundary), other anonymous memory
// (large allocations, drivers' buffers), anonymous code (shader JIT) and
// files.
std::string residentByKind() {
    long brk = 0, arenas = 0, anon = 0, code = 0, files = 0;
    long* current = nullptr;
    FILE* f = fopen("/proc/self/smaps", "r");
    if (!f) {
        return "";
    }
    char line[512];
    while (fgets(line, sizeof line, f)) {
        unsigned long lo = 0, hi = 0, inode = 0;
        char perms[8] = "", name[256] = "";
        const int fields =
            sscanf(line, "%lx-%lx %7s %*s %*s %lu %255[^\n]", &lo, &hi, perms, &inode, name);
        if (fields >= 4) {
            const bool anonymous = inode == 0 && (fields == 4 || name[0] != '/');
            if (strcmp(name, "[heap]") == 0) {
                current = &brk;
            } else if (!anonymous) {
                current = &files;
            } else if (strchr(perms, 'x')) {
                current = &code;
            } else if (lo % (64ul << 20) == 0) {
                current = &arenas;
            } else {
                current = &anon;
            }
            continue;
        }
        long kb = 0;
        if (current && sscanf(line, "Rss: %ld kB", &kb) == 1) {
            *current += kb;
        }
    }
    fclose(f);
    char text[192];
    snprintf(text, sizeof text,
             "brk_kb=%ld arenas_kb=%ld (%d arenas) anon_kb=%ld code_kb=%ld files_kb=%ld", brk,
             arenas, arenaCount(), anon, code, files);
    return text;
}

std::string gpuObjects() {
    std::string text = "gpu_objects=" + std::to_string(GPU::Object::GetLiveCount()) + " (";
    for (int k = 0; k < GPU::kObjectKindCount; ++k) {
        auto kind = static_cast<GPU::ObjectKind>(k);
        text += std::string(k ? " " : "") + GPU::Object::GetKindName(kind) + "=" +
                std::to_string(GPU::Object::GetLiveCount(kind));
    }
    return text + ")";
}

// Control values are handed to the engine thread and set there between two
// frames, as the window's controls reach the graph's variables.
class Controls : public I_EngineFrameListener {
public:
    explicit Controls(FixedControlRoom& room) : room_(room) {}
    void Set(int code, float value) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back({code, value});
    }
    void OnEngineFrame(LMGraph&, GPU::Renderer&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& p : pending_) {
            room_.SetVariable(p.first, p.second);
        }
        pending_.clear();
    }

private:
    FixedControlRoom& room_;
    std::mutex mutex_;
    std::vector<std::pair<int, float>> pending_;
};

enum Operation {
    kTrigger,
    kStopDeck,
    kBankSwitch,
    kCellEffect,
    kCellParams,
    kCellVisual,
    kTransition,
    kCrossfader,
    kMasterFX,
    kBackground,
    kPurge,
    kRestart,
    kOperationCount
};
const char* const kOperationNames[kOperationCount] = {
    "triggers",    "stops",      "bank_switches", "cell_effects", "cell_params", "cell_visuals",
    "transitions", "crossfader", "master_fx",     "backgrounds",  "purges",      "restarts"};
// Relative frequencies; restarts are also at least two seconds apart.
const int kWeights[kOperationCount] = {30, 8, 6, 10, 10, 8, 5, 15, 5, 3, 4, 1};

class Soak {
public:
    Soak(const Options& o, FixedControlRoom& room, LinuxDisplayProperties& display)
        : o_(o), random_(o.seed), controls_(room), display_(display) {}

    bool Setup(TempDir& dir);
    bool Run();

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    float value() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random_); }
    Lumivo::Cell& randomCell(Bank** bank = nullptr);
    Effect* randomEffect();
    bool step(Operation op);
    // A cell given a visual or an effect (null: none), and the engine told,
    // as the window does.
    void giveVisual(Lumivo::Cell& cell, VisualSource* visual);
    void giveEffect(Lumivo::Cell& cell, Effect* effect);
    void tour();
    bool start();
    // A new engine run in place of the running one.
    bool restart();
    bool measure(const char* when, long& rss);

    const Options& o_;
    std::mt19937 random_;
    Controls controls_;
    LinuxDisplayProperties& display_;
    EngineAdapter* engine_ = EngineAdapter::Instance();
    std::vector<std::string> visuals_; // paths a cell can be given
    std::vector<Effect*> effects_;
    std::vector<TransitionEffect*> transitions_;
    int counts_[kOperationCount] = {};
    uint64_t frames_ = 0;
    double lastRestart_ = 0;
};

bool Soak::Setup(TempDir& dir) {
    // The project's own media, the shipped generators and a few pictures
    // made here, so that cells change visuals and purges have work.
    Project* project = Project::Instance();
    for (int b = 0; b < project->GetBankCount(); ++b) {
        for (int c = 0; c < Bank::kCellCount; ++c) {
            if (VisualSource* v = project->GetBank(b)->GetCell(c).GetVisual()) {
                const std::string path = v->GetPath().GetText();
                const bool movie = v->GetType() == kVisualMovie || v->GetType() == kVisualFlash;
                if (movie && o_.without.find(",movies,") != std::string::npos) {
                    project->GetBank(b)->GetCell(c).ClearVisual();
                    continue;
                }
                if (std::find(visuals_.begin(), visuals_.end(), path) == visuals_.end()) {
                    visuals_.push_back(path);
                }
            }
        }
    }
    if (GeneratorLibrary::Exists()) {
        IteratorPtr<Generator> it(GeneratorLibrary::Instance()->GetIterator());
        int n = 0;
        for (it->Begin(); !it->IsDone() && n < 4; it->Next(), ++n) {
            visuals_.push_back("#generator:" + it->CurrentItem()->GetName());
        }
    }
    for (int i = 0; i < 6; ++i) {
        wxImage image(64 + 16 * i, 48 + 12 * i);
        unsigned char* rgb = image.GetData();
        for (int p = 0; p < image.GetWidth() * image.GetHeight(); ++p) {
            rgb[p * 3] = (unsigned char)(p * (i + 1));
            rgb[p * 3 + 1] = (unsigned char)(40 * i);
            rgb[p * 3 + 2] = (unsigned char)(p / 7);
        }
        std::string file = dir / ("soak" + std::to_string(i) + ".png");
        if (!image.SaveFile(file, wxBITMAP_TYPE_PNG)) {
            fprintf(stderr, "soak: could not write %s\n", file.c_str());
            return false;
        }
        visuals_.push_back(file);
    }
    IteratorPtr<Effect> fx(EffectLibrary::Instance()->GetEffectIterator());
    for (fx->Begin(); !fx->IsDone(); fx->Next()) {
        effects_.push_back(fx->CurrentItem());
    }
    TransitionLibrary* transitions = TransitionLibrary::Instance();
    for (int i = 0; i < transitions->GetCount(); ++i) {
        transitions_.push_back(transitions->GetAt(i));
    }
    printf("soak: seed %u, %d s (warm-up %d s), %dx%d, %zu visuals, %zu effects, %zu transitions\n",
           o_.seed, o_.seconds, o_.warmup, o_.width, o_.height, visuals_.size(), effects_.size(),
           transitions_.size());
    return !effects_.empty() && !transitions_.empty();
}

Lumivo::Cell& Soak::randomCell(Bank** bank) {
    Bank* b = Project::Instance()->GetBank(pick(Project::kBankCount));
    if (bank) {
        *bank = b;
    }
    return b->GetCell(pick(Bank::kCellCount));
}

Effect* Soak::randomEffect() {
    return pick(6) == 0 ? nullptr : effects_[pick((int)effects_.size())];
}

bool Soak::start() {
    engine_->SetFrameListener(&controls_);
    if (!engine_->Start(display_)) {
        fprintf(stderr, "soak: the engine did not start\n");
        return false;
    }
    return true;
}

bool Soak::restart() {
    frames_ += engine_->GetFrameCount();
    engine_->Stop();
    if (!start()) {
        return false;
    }
    lastRestart_ = TimeService::Instance()->GetTime();
    return true;
}

void Soak::giveVisual(Lumivo::Cell& cell, VisualSource* visual) {
    if (visual) {
        cell.SetVisual(*visual);
    } else {
        cell.ClearVisual();
    }
    engine_->UpdateCell(cell, true, false, true, kChangeAll);
}

void Soak::giveEffect(Lumivo::Cell& cell, Effect* effect) {
    if (effect) {
        cell.SetEffect(*effect);
    } else {
        cell.ClearEffect();
    }
    engine_->UpdateCell(cell, false, true, true, kChangeFXParam1 | kChangeFXParam2);
}

// Everything once before the random run: each visual on a deck, each effect
// on a cell and as the master's, each transition across the crossfader, each
// blending and masking mode. Code and tables a kind of frame brings in the
// first time it is drawn are then in before the warm-up's measurement, not
// after it by chance.
void Soak::tour() {
    const auto frames = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
    Bank* bank = Project::Instance()->GetBank(0);
    Lumivo::Cell* cells[2] = {&bank->GetCell(0), &bank->GetCell(1)};
    for (size_t i = 0; i < visuals_.size(); ++i) {
        VisualSource* visual = VisualLibrary::Instance()->GetVisual(Path(visuals_[i].c_str()));
        if (!visual) {
            continue;
        }
        Lumivo::Cell& cell = *cells[i % 2];
        giveVisual(cell, visual);
        engine_->TriggerCell((DeckSelect)(i % 2), cell);
        frames();
    }
    for (size_t i = 0; i < effects_.size(); ++i) {
        giveEffect(*cells[i % 2], effects_[i]);
        engine_->UpdateMasterFX(effects_[(i + 1) % effects_.size()]);
        controls_.Set(ControlCodes::kFXMix, 0.5f);
        frames();
    }
    for (TransitionEffect* transition : transitions_) {
        engine_->SetTransition(*transition);
        for (float mix : {0.0f, 0.5f, 1.0f}) {
            controls_.Set(ControlCodes::kMixAB, mix);
            frames();
        }
    }
    for (int blending = 0; blending < 6; ++blending) {
        for (int masking = 0; masking < 3; ++masking) {
            for (Lumivo::Cell* cell : cells) {
                cell->GetParams().blendingMode = blending;
                cell->GetParams().maskingMode = masking;
                engine_->UpdateCellParams(*cell, kChangeAll);
            }
            frames();
        }
    }
}

bool Soak::step(Operation op) {
    ++counts_[op];
    Project* project = Project::Instance();
    const DeckSelect deck = pick(2);
    switch (op) {
    case kTrigger: {
        // Mostly a cell of the deck's bank, as the pads do.
        Bank* bank = project->GetDeck(deck).GetBank();
        Lumivo::Cell& cell = bank && pick(4) ? bank->GetCell(pick(Bank::kCellCount)) : randomCell();
        engine_->TriggerCell(deck, cell);
        break;
    }
    case kStopDeck:
        engine_->StopDeck(deck);
        break;
    case kBankSwitch:
        project->GetDeck(deck).SelectBank(*project->GetBank(pick(Project::kBankCount)));
        break;
    case kCellEffect: {
        Lumivo::Cell& cell =
            engine_->GetActiveCell(deck) && pick(2) ? *engine_->GetActiveCell(deck) : randomCell();
        giveEffect(cell, randomEffect());
        break;
    }
    case kCellParams: {
        Lumivo::Cell& cell =
            engine_->GetActiveCell(deck) ? *engine_->GetActiveCell(deck) : randomCell();
        CellParams& p = cell.GetParams();
        p.blendingMode = pick(6);
        p.maskingMode = pick(3);
        p.maskCenter = value();
        p.maskWidth = value();
        p.fxParam1 = value();
        p.fxParam2 = value();
        p.playMode = pick(3);
        engine_->UpdateCellParams(cell, kChangeAll);
        break;
    }
    case kCellVisual: {
        // What the window does when a file is dropped on a cell or a cell is
        // emptied: the old visual may be left to the next purge.
        Lumivo::Cell& cell =
            engine_->GetActiveCell(deck) && pick(2) ? *engine_->GetActiveCell(deck) : randomCell();
        VisualSource* visual = nullptr;
        if (pick(8)) {
            visual = VisualLibrary::Instance()->GetVisual(
                Path(visuals_[pick((int)visuals_.size())].c_str()));
        }
        giveVisual(cell, visual);
        break;
    }
    case kTransition:
        engine_->SetTransition(*transitions_[pick((int)transitions_.size())]);
        break;
    case kCrossfader:
        controls_.Set(ControlCodes::kMixAB, value());
        break;
    case kMasterFX:
        engine_->UpdateMasterFX(randomEffect());
        controls_.Set(ControlCodes::kFXMix, value());
        break;
    case kBackground: {
        VisualSource* visual = nullptr;
        if (pick(3)) {
            visual = VisualLibrary::Instance()->GetVisual(
                Path(visuals_[pick((int)visuals_.size())].c_str()));
        }
        engine_->UpdateBackground(visual);
        break;
    }
    case kPurge:
        VisualLibrary::Instance()->Purge();
        break;
    case kRestart:
        if (!restart()) {
            return false;
        }
        break;
    default:
        break;
    }
    return true;
}

bool Soak::measure(const char* when, long& rss) {
    // The same state both times: nothing on the decks, no background and no
    // master effect (movies let their frame caches go, generators stop), a
    // new engine run, what nothing uses purged, and the allocator's free
    // pages handed back (after many threads and frees it holds on to tens of
    // megabytes that nothing uses).
    engine_->StopDeck(0);
    engine_->StopDeck(1);
    engine_->UpdateBackground(nullptr);
    engine_->UpdateMasterFX(nullptr);
    // A fresh engine run: what a run compiles and keeps for reuse (the
    // composite's last sixteen combinations, the effects' programs) depends
    // on what happened to be drawn last, and is not a leak.
    if (!restart()) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    VisualLibrary::Instance()->Purge();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    malloc_trim(0);
    rss = residentKb();
    printf("soak %s: rss_kb=%ld heap_kb=%ld visuals=%d cg_translations=%d %s\n", when, rss,
           heapKb(), VisualLibrary::Instance()->GetCount(), GPU::CG::GetCacheStats().cached,
           gpuObjects().c_str());
    printf("soak %s resident: %s\n", when, residentByKind().c_str());
    fflush(stdout);
    return true;
}

bool Soak::Run() {
    const long baseline = GPU::Object::GetLiveCount();
    long baselineKind[GPU::kObjectKindCount];
    for (int k = 0; k < GPU::kObjectKindCount; ++k) {
        baselineKind[k] = GPU::Object::GetLiveCount(static_cast<GPU::ObjectKind>(k));
    }
    if (!start()) {
        return false;
    }
    std::vector<int> weights(std::begin(kWeights), std::end(kWeights));
    for (int k = 0; k < kOperationCount; ++k) {
        if (o_.without.find(std::string(",") + kOperationNames[k] + ",") != std::string::npos) {
            weights[k] = 0;
        }
    }
    std::discrete_distribution<int> operations(weights.begin(), weights.end());
    tour();
    TimeService* time = TimeService::Instance();
    const double t0 = time->GetTime();
    lastRestart_ = t0;
    long rssWarm = 0, rssEnd = 0;
    bool warm = false, ok = true;
    // A line now and then shows how memory moves during the run.
    const double every = std::max(10, o_.seconds / 10);
    double nextReport = every;
    while (ok && time->GetTime() - t0 < o_.seconds) {
        const double elapsed = time->GetTime() - t0;
        if (!warm && elapsed >= o_.warmup) {
            ok = measure("after warm-up", rssWarm);
            warm = true;
            continue;
        }
        if (elapsed >= nextReport) {
            printf("soak at %.0f s: rss_kb=%ld heap_kb=%ld visuals=%d %s\n", elapsed, residentKb(),
                   heapKb(), VisualLibrary::Instance()->GetCount(), gpuObjects().c_str());
            fflush(stdout);
            nextReport += every;
        }
        auto op = static_cast<Operation>(operations(random_));
        if (op == kRestart && time->GetTime() - lastRestart_ < 2.0) {
            continue;
        }
        ok = step(op);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + pick(30)));
    }
    if (!ok) {
        return false;
    }
    if (!measure("at the end", rssEnd)) {
        return false;
    }
    if (o_.quickExit) {
        printf("soak rss_growth_kb=%ld\n", rssEnd - rssWarm);
        fflush(stdout);
        _exit(0);
    }
    frames_ += engine_->GetFrameCount();
    engine_->Stop();
    engine_->SetFrameListener(nullptr);
    // Nothing the stopped engine holds stays: the library keeps only what
    // the project's cells use.
    VisualLibrary::Instance()->Purge();

    std::string ops;
    for (int k = 0; k < kOperationCount; ++k) {
        ops += std::string(k ? " " : "") + kOperationNames[k] + "=" + std::to_string(counts_[k]);
    }
    printf("soak operations: %s; frames=%llu\n", ops.c_str(), (unsigned long long)frames_);
    const long leaked = GPU::Object::GetLiveCount() - baseline;
    printf("soak after the engine stopped: %s\n", gpuObjects().c_str());
    for (int k = 0; k < GPU::kObjectKindCount; ++k) {
        auto kind = static_cast<GPU::ObjectKind>(k);
        const long left = GPU::Object::GetLiveCount(kind) - baselineKind[k];
        if (left != 0) {
            printf("soak: %ld %s left behind\n", left, GPU::Object::GetKindName(kind));
        }
    }
    printf("soak rss_growth_kb=%ld gpu_objects_leaked=%ld\n", rssEnd - rssWarm, leaked);
    fflush(stdout);
    return leaked == 0;
}

int run(const Options& o) {
    if (!BootOffscreen("soak", o.width, o.height)) {
        return 1;
    }
    LinuxDisplayProperties display(o.width, o.height);

    FixedControlRoom room;
    EngineControls::InstallControlRoom(&room);
    DisplayerService::Instance()->SetGeometry(DisplayerGeometry());

    Path projectPath(o.project.c_str());
    std::string error;
    Project::Instance();
    if (!PersistencyService::CanLoad(projectPath, &error) ||
        !PersistencyService::Instance()->Load(projectPath)) {
        fprintf(stderr, "soak: cannot load %s: %s\n", projectPath.GetPath(), error.c_str());
        return 1;
    }

    TempDir dir;
    bool ok = false;
    {
        Soak soak(o, room, display);
        ok = soak.Setup(dir) && soak.Run();
    }
    EngineAdapter::Instance()->Stop();
    EngineAdapter::Instance()->SetFrameListener(nullptr);
    EngineAdapter::Instance()->Reset();
    VisualLibrary::Instance()->SetBackgroundQuery(nullptr);
    EngineControls::InstallControlRoom(nullptr);
    ShutdownGeneratorLibrary();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return 2;
    }
    // The toolkit's base only: no GTK, no X server needed.
    wxApp::SetInstance(new wxAppConsole);
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        fprintf(stderr, "soak: could not initialise the toolkit\n");
        return 1;
    }
    int result = run(options);
    GPU::Service::Shutdown();
    return result;
}
