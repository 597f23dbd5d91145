// Feeds arbitrary bytes to the generator-file reader and to the parameter
// parsers. The first byte chooses: even, the bytes (after it) are a
// generator file; odd, they are parameter expressions "name = value", one a
// line, handed to every parameter type and every module and camera.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <wx/init.h>

#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/linux/LinuxSystem.h"
#include "generators/Generator.h"

namespace {

// The log would dominate the run time; bad input is expected here.
class QuietTrace : public Trace {
public:
    void AddDebugBuffer(char*) override {}
    void AddUserLogBuffer(char*) override {}
};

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
    static wxInitializer toolkit;
    LinuxSystem::Boot();
    static Trace* booted = Trace::Get();
    (void)booted;
    static QuietTrace quiet;
    Trace::Install(&quiet);
    Path::SetAlias("gen", "/nonexistent/lumivo-fuzz");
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
