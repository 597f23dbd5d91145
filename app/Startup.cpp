// The program's start-up and shutdown: the toolkit's application object, the
// platform boot, the application's own start-up sequence with its log lines
// and checks of the machine, and the document handed over at launch.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <wx/app.h>
#include <wx/dirctrl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/tokenzr.h>
#include <wx/xrc/xmlres.h>

#include "app/LMApplication.h"
#include "app/MessageReporter.h"
#include "app/Startup.h"
#include "app/Translations.h"
#include "audio/AudioSource.h"
#include "audio/linux/LinuxAudioInput.h"
#include "controller/midi/linux/LinuxMidi.h"
#include "display/BlitterService.h"
#include "display/Monitor.h"
#include "display/linux/LinuxBlitterService.h"
#include "display/linux/LinuxInterfaceScale.h"
#include "display/linux/LinuxMonitorService.h"
#include "foundation/FreeMemoryReturner.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "foundation/linux/LinuxSystem.h"
#include "gpu/Renderer.h"
#include "gpu/services/GPUServices.h"
#include "model/Preferences.h"
#include "sources/FolderPlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/VisualSizers.h"
#include "sources/VisualSource.h"
#include "sources/linux/LinuxQuicktimeSystem.h"
#include "ui/ContextHelp.h"
#include "ui/LiveInputs.h"
#include "ui/MainWindow.h"
#include "ui/SkinnedControls.h"

namespace {
// Chosen before the toolkit starts, logged once the log exists.
InterfaceScale gInterfaceScale;

// Platform services of the subsystems above the foundation, installed in
// their slots by the boot; never deleted.
void InstallPlatformServices() {
    MonitorService::Install(new LinuxMonitorService);
    BlitterService::Install(new LinuxBlitterService);
}

// Messages written to standard error instead of shown: for runs nobody
// watches (tests, scripts), selected with LUMIVO_MESSAGES=stderr.
class StderrReporter : public I_MessageReporter {
public:
    void Show(const std::string& text, const std::string& caption, MessageIcon) override {
        fprintf(stderr, "MESSAGE [%s]: %s\n", caption.c_str(), text.c_str());
        fflush(stderr);
    }
    // LUMIVO_ANSWER=yes or no answers every question; else the caller's
    // unattended answer.
    bool Ask(const std::string& text, const std::string& caption, bool unattended) override {
        bool answer = unattended;
        if (const char* given = getenv("LUMIVO_ANSWER"); given && given[0]) {
            answer = std::string(given) == "yes";
        }
        fprintf(stderr, "QUESTION [%s]: %s -> %s\n", caption.c_str(), text.c_str(),
                answer ? "yes" : "no");
        fflush(stderr);
        return answer;
    }
};

void OnTerminate(int) {
    MyFrame::RequestClose();
}
} // namespace

void LMApplication::InitSpecific() {
    // The desktop's application menu items have no counterpart under GTK:
    // preferences, about and quit stay in the window's own menus.
    auto* midi = new LinuxMidiService(ChooseLinuxMidiApi());
    MidiService::Install(midi);
    AudioInputEnumerator::Install(new LinuxAudioInputEnumerator());
    MidiInterfaceFinder::Install(new LinuxMidiInterfaceFinder(*midi));
}

bool LMApplication::Init(int argc, char** argv) {
    Trace::UserLog("Applicatoin::Init()");
    Install(this);
    edited_ = nullptr;
    modified_ = false;
    lastTriggered_[0] = lastTriggered_[1] = nullptr;

    Trace::UserLog("Reading arguments");
    for (int i = 0; i < argc; ++i) {
        Trace::Dump("ARGUMENT : %s", argv[i]);
    }
    levelForced_ = false;
    if (argc > 2 && strcmp(argv[1], "-forcelevel") == 0) {
        levelForced_ = true;
        forcedLevel_ = atoi(argv[2]);
    } else if (argc == 2) {
        document_ = argv[1];
    }

    Trace::UserLog("Installing aliases");
    Path::SetAlias("fx", "res:FXFiles");
    Path::SetAlias("gen", "res:GENFiles");
    Path::SetAlias("bitmap", "res:bitmaps");

    Trace::UserLog("Init Resources");
    VelResourcesService::Boot();
    VelResourcesService::instance_->AddZipResourceFile(Path("res:resources.dat"));

    wxXmlResource::Get()->InitAllHandlers();
    RegisterSkinnedControlHandlers();
    bool layout = false;
    {
        // The failure is reported below, once, in our own words.
        wxLogNull quiet;
        layout = wxXmlResource::Get()->Load(wxString::FromUTF8(Path("res:Lumivo.xrc").GetPath()));
    }
    if (!layout) {
        MessageReporter::Show("could not load .xrc file", MessageIcon::kError);
        return false;
    }

    Trace::UserLog("Creating window frame");
    frame_ = new MyFrame();
    if (!frame_->IsLoaded()) {
        MessageReporter::Show("could not load .xrc file", MessageIcon::kError);
        frame_->Destroy();
        frame_ = nullptr;
        return false;
    }

    if (!InitServices(levelForced_ ? forcedLevel_ : -1)) {
        frame_->Destroy();
        frame_ = nullptr;
        return false;
    }

    Trace::UserLog("Restauring/Init Preferences");
    Preferences::Instance()->Restore();
    QuicktimeService::Instance()->SetPlaySound(Preferences::Instance()->GetPlayQTSound());

    if (!frame_->Init()) {
        frame_->Destroy();
        frame_ = nullptr;
        return false;
    }
    InitUISpecific();

    Trace::UserLog("Showing frame");
    frame_->Show(true);
    Trace::UserLog("Application initialized");
    return true;
}

bool LMApplication::InitServices(int level) {
    Trace::UserLog("Booting GPU Service");
    GPU::Service::Boot();

    Trace::UserLog("Booting VisualSource Service");
    // The media services first: the movie loader joins the handlers.
    LinuxQuicktimeSystem::Boot();
    VisualSourceService::Instance();
    VisualSourceService::Boot();
    // The cameras, for "#camera:" cells and the source browser.
    InstallLiveInputs();

    Trace::UserLog("Declaring Folder player");
    // Last of the handlers: a folder is played only as a folder.
    new FolderPlayerLoader();

    Trace::UserLog("Initializing monitor service");
    if (!MonitorService::Get() || !MonitorService::Get()->Initialize()) {
        MessageReporter::Show("Failed to initialize monitor services", MessageIcon::kError);
        return false;
    }

    Trace::UserLog("Catching GPU Level");
    GPULevelService* levels = GPULevelService::Instance();
    const bool rated = levels->Initialize(*frame_);
    if (!levelForced_) {
        level = rated ? levels->GetLevel() : -1;
        if (level == -1) {
            MessageReporter::Show("Failed to initialize Video Engine: insuffiscent hardware",
                                  MessageIcon::kWarning);
            return false;
        }
    } else {
        Trace::Dump("GPU level forced to %d", level);
        levels->SetLevel(level);
    }
    if (level == 0 && !levels->CopyModesSupported()) {
        MessageReporter::Show(
            "The software can't run fully with this graphic card.\nYou will be able to mix videos "
            "but some functionality might not be available.",
            MessageIcon::kWarning);
    }

    Trace::UserLog("Initializing GPU Resources");
    GPUResourceService::Instance()->Initialize();

    Trace::UserLog("Installing sizers");
    for (int type = 0; type <= 3; ++type) {
        auto t = static_cast<VisualSourceType>(type);
        VisualSourceService::Instance()->SetSizer(t, LMVisualSizer::Instance()->GetSizer(t));
    }
    return true;
}

void LMApplication::InitUISpecific() {
    if (wxWindow* zone = frame_->FindWindow(XRCID("ID_INFO_ZONE"))) {
        // Light text on the dark skin of the zone.
        zone->SetForegroundColour(wxColour(0xDC, 0xE0, 0xE6));
        zone->SetBackgroundColour(wxColour(0x2A, 0x2E, 0x36));
    }
    auto* dir = wxDynamicCast(frame_->FindWindow(XRCID("ID_DIRCTRL")), wxGenericDirCtrl);
    if (!dir) {
        return;
    }
    // Patterns match upper-case names too: "*.mov" becomes "*.mov;*.MOV".
    wxStringTokenizer tokens(dir->GetFilter(), "|");
    wxString filter;
    bool pattern = false;
    while (tokens.HasMoreTokens()) {
        wxString token = tokens.GetNextToken();
        Trace::Dump("token: %s", token.utf8_str().data());
        if (pattern && token != "*.*") {
            token += ";" + token.Upper();
        }
        filter += (filter.empty() && !pattern ? "" : "|") + token;
        pattern = !pattern;
    }
    Trace::Dump("filer: %s", filter.utf8_str().data());
    dir->SetFilter(filter);
    dir->ReCreateTree();
}

void LMApplication::ReportFileOpen(const char* path) {
    if (frame_) {
        frame_->PostStartEvent(path);
    }
}

void LMApplication::PostRequestForIdle() {
    if (frame_) {
        frame_->PostRequestForIdle();
    }
}

// ---------------------------------------------------------------------------

bool BootApp::OnInit() {
    LinuxSystem::Boot(InstallPlatformServices);
    if (Memory* memory = Memory::instance_) {
        // Every ten seconds, when 4 MB or more lie free.
        returner_ = std::make_unique<FreeMemoryReturner>(*memory, std::chrono::seconds(10),
                                                         size_t(4) << 20);
    }
    // The controls' scale as GTK applied it, not as it was asked for.
    Trace::UserLog("Interface scale %.2f (controls %d, text %.2f): %s", gInterfaceScale.factor,
                   LinuxMonitorService::WindowScale(), gInterfaceScale.text,
                   gInterfaceScale.reason.c_str());
    // Menus and dialogs in the user's language (the layout's labels are
    // translated as it loads); the system's own messages stay as they are.
    InstallTranslations(LocaleFolderBeside(Path::resolveAlias("res")));
    // The toolkit's own debugging chatter is not the user's business.
    wxLog::SetLogLevel(wxLOG_Info);
    if (const char* messages = getenv("LUMIVO_MESSAGES");
        messages && strcmp(messages, "stderr") == 0) {
        static StderrReporter reporter;
        MessageReporter::Install(&reporter);
        // The toolkit's own error boxes go to standard error as well.
        delete wxLog::SetActiveTarget(new wxLogStderr());
    }
    LMApplication* app = InstallApplication();
    app->InitSpecific();
    if (!app->Init(argc, argv)) {
        return false;
    }
    signal(SIGTERM, OnTerminate);
    signal(SIGINT, OnTerminate);
    // The launch notification: the document the desktop handed over on the
    // command line, or a plain launch.
    app->ReportFileOpen(app->GetCommandLineDocument().c_str());
    return true;
}

int BootApp::OnExit() {
    LMApplication::Install(nullptr);
    returner_.reset();
    return wxApp::OnExit();
}

LMApplication* BootApp::InstallApplication() {
    static LMApplication* application = nullptr;
    if (!application) {
        application = new LMApplication();
        application->ResetClipboard();
    }
    LMApplication::Install(application);
    return application;
}

int LumivoMain(int argc, char** argv) {
    // The engine thread owns its own X connection: Xlib must know first.
    LinuxSystem::InitX11Threads();
    // wx's GL canvas and our contexts speak GLX.
    setenv("GDK_BACKEND", "x11", 1);
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
        fprintf(stderr, "lumivo: no display (DISPLAY is not set). Lumivo needs an X server; "
                        "lumivo-render draws the mix without one.\n");
        return 1;
    }
    // GTK reads its scale once, as it starts.
    gInterfaceScale = ApplyInterfaceScale(display);
    wxApp::SetInitializerFunction([]() -> wxAppConsole* { return new BootApp; });
    return wxEntry(argc, argv);
}
