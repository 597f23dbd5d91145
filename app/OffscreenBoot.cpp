#include "app/OffscreenBoot.h"

#include <cstdio>

#include <wx/image.h>

#include "effects/EffectLibrary.h"
#include "engine/EngineAdapter.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "foundation/TimeService.h"
#include "foundation/linux/LinuxSystem.h"
#include "generators/Generator.h"
#include "gpu/Renderer.h"
#include "gpu/ogl/linux/LinuxDisplayProperties.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "model/VisualLibrary.h"
#include "shaderfx/ShaderFXLoader.h"
#include "sources/FolderPlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/VisualSizers.h"
#include "sources/VisualSource.h"
#include "sources/linux/LinuxQuicktimeSystem.h"
#include "transitions/TransitionLibrary.h"

bool BootOffscreen(const char* program, int width, int height) {
    LinuxSystem::Boot();
    TimeService::Instance();
    Path::SetAlias("fx", "res:FXFiles");
    Path::SetAlias("gen", "res:GENFiles");
    Path::SetAlias("bitmap", "res:bitmaps");
    VelResourcesService::Boot();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        wxImage::AddHandler(new wxPNGHandler);
    }

    GPU::Service::Boot();
    LinuxDisplayProperties display(width, height);
    if (!GPULevelService::Instance()->Initialize(display)) {
        fprintf(stderr, "%s: no off-screen OpenGL (EGL surfaceless Mesa)\n", program);
        return false;
    }
    GPUResourceService::Instance()->Initialize();
    PreferenceParams prefs = Preferences::Instance()->GetParams();
    prefs.fullScreenWidth = width;
    prefs.fullScreenHeight = height;
    Preferences::Instance()->SetParams(prefs);
    GPUEnginePreferencesService::Instance()->SetFullScreenSize(GPU::Vector2DI(width, height));
    // Movies join the handlers; off-screen they play silent.
    LinuxQuicktimeSystem::Boot();
    QuicktimeService::Instance()->SetPlaySound(false);
    VisualSourceService::Boot();
    new FolderPlayerLoader(); // last, as start-up makes it
    for (VisualSourceType t : {kVisualStill, kVisualMovie, kVisualFlash}) {
        VisualSourceService::Instance()->SetSizer(t, LMVisualSizer::Instance()->GetSizer(t));
    }
    RegisterBuiltInEffects(*EffectLibrary::Instance());
    // The shader effects of "fx:" join the built-in ones; a folder that
    // cannot be read leaves the built-in effects.
    ShaderFXLoader::Initialize(EffectLibrary::Instance());
    TransitionLibrary::Instance()->AddBuiltInTransitions();
    // Before a project: its "#generator:" cells find their generators.
    InitializeGeneratorLibrary();
    // As the application does: a purge never frees the engine's background.
    VisualLibrary::Instance()->SetBackgroundQuery([]() -> VisualSource* {
        return EngineAdapter::Exists() ? EngineAdapter::Instance()->GetBackground() : nullptr;
    });
    return true;
}
