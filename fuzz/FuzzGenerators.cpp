// Feeds arbitrary bytes to the generator-file reader and to the parameter
// parsers. The first byte chooses: even, the bytes (after it) are a
// generator file; odd, they are parameter expressions "name = value", one a
// line, handed to every parameter type and every module and camera (the
// seeds corpus/generators/seed_modules.txt hold a line for each row of the
// modules' tables).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "fuzz/FuzzHarness.h"
#include "generators/Generator.h"

namespace {

void expressions(const std::string& text) {
    GeneratorModuleLibrary* modules = GeneratorModuleLibrary::Instance();
    GeneratorCameraModuleLibrary* cameras = GeneratorCameraModuleLibrary::Instance();
    T_SimpleList<GeneratorPicture2D> pictures(true);
    T_SimpleList<GeneratorRenderTarget> targets(true);
    T_SimpleList<GeneratorCamera> cameraList(true);
    targets.Insert(new GeneratorRenderTarget("mainRenderTarget", true));
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::string name, value;
        GeneratorParameterService::ParseExpression(line, name, value);
        GeneratorValue v;
        GeneratorVector2D v2;
        GeneratorVector3D v3;
        GeneratorVector4D v4;
        GeneratorColor c;
        GeneratorString s;
        v.InitFromString(value);
        v2.InitFromString(value);
        v3.InitFromString(value);
        v3.Normalize();
        v4.InitFromString(value);
        if (c.InitFromString(value)) {
            c.GetValue();
        }
        s.InitFromString(value);
        const char* p = value.c_str();
        int n = 0;
        GeneratorScanInt(p, n);
        for (int i = 0; i < modules->GetCount(); ++i) {
            std::unique_ptr<GeneratorModuleProcessor> processor(
                modules->GetAt(i)->CreateProcessor());
            processor->Init(pictures, targets, cameraList);
            processor->LoadParameterRessources(name, value);
            // The value under every name the module's table knows, so each
            // reader meets every value whatever name the input gave.
            for (const GeneratorParameterInfo& row : modules->GetAt(i)->GetParameters()) {
                processor->LoadParameterRessources(row.name, value);
            }
        }
        for (int i = 0; i < cameras->GetCount(); ++i) {
            std::unique_ptr<GeneratorCameraModuleProcessor> processor(
                cameras->GetAt(i)->CreateProcessor());
            processor->LoadParameterRessources(name, value);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Boot({"gen"});
    GeneratorLibrary::Instance(); // registers the modules
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        Generator generator(Path("gen:fuzz.xml"));
        if (generator.LoadFromText(text.c_str())) {
            if (generator.GetPasses().GetCount() < 1 ||
                generator.GetPath().GetText() != "#generator:" + generator.GetName()) {
                fprintf(stderr, "a generator loaded without passes or under another path\n");
                abort();
            }
        }
    } else {
        expressions(text);
    }
    return 0;
}
