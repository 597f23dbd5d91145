// Frame time of each generator of the shipped library at 640x480 on the
// off-screen renderer, fed by a generated drum loop, beside one plain
// full-screen textured pass (a generator of a single copy) for scale.
// A plain program: `generators_bench [frames]`; the last lines read
//   pass ms=N
//   generator NAME ms=N
// Goal: under 8 ms a frame for each generator.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <wx/init.h>

#include "foundation/linux/LinuxSystem.h"
#include "generators/tools/GeneratorStage.h"

namespace {

// Milliseconds a frame of g over `frames` frames, after ten to warm up.
double frameMs(genstage::Stage& stage, Generator& g, int frames) {
    for (int i = 0; i < 10; ++i) {
        stage.Frame(g);
    }
    stage.Finish();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        stage.Frame(g);
    }
    stage.Finish();
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / frames;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    wxInitializer toolkit;
    LinuxSystem::Boot();
    Path::SetAlias("gen", "res:GENFiles");
    genstage::Stage stage(640, 480);
    if (!stage.Ok()) {
        fprintf(stderr, "generators_bench: no off-screen OpenGL (EGL surfaceless Mesa)\n");
        return 1;
    }
    GeneratorLibrary* library = stage.Library();
    if (library->GetCount() == 0) {
        fprintf(stderr, "generators_bench: no generator in %s\n", Path("gen:").GetPath());
        return 1;
    }

    // One full-screen pass: a picture copied over the whole target.
    Generator pass(Path("gen:bench-pass.xml"));
    pass.LoadFromText("<Generator name=\"pass\"><Textures><picture name=\"p\" file=\"plasma.png\"/>"
                      "</Textures><Passes><pass module=\"Fade\"><parameter exp=\"texture = p\"/>"
                      "</pass></Passes></Generator>");
    GraphInitParams init;
    init.renderer = &stage.GetRenderer();
    pass.OnGraphInit(init);
    if (!pass.Start()) {
        fprintf(stderr, "generators_bench: the plain pass does not start\n");
        return 1;
    }
    const double passMs = frameMs(stage, pass, frames);
    pass.Stop();
    pass.OnGraphClose();

    std::vector<std::pair<std::string, double>> results;
    IteratorPtr<Generator> it(library->GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        Generator& g = *it->CurrentItem();
        if (!g.Start()) {
            fprintf(stderr, "generators_bench: %s does not start\n", g.GetName().c_str());
            continue;
        }
        results.emplace_back(g.GetName(), frameMs(stage, g, frames));
        g.Stop();
    }
    printf("pass ms=%.2f\n", passMs);
    for (const auto& r : results) {
        printf("generator %s ms=%.2f\n", r.first.c_str(), r.second);
    }
    return 0;
}
