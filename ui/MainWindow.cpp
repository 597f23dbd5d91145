/*
 * Builds the main window from the layout resource and does the program's window-side work on the
 * window thread. Init wires the libraries, controller channels, cells, browsers and previews, but
 * leaves the window disabled. The start event queues the first project and starts a 30 ms timer,
 * whose Tick drives controllers, switchers, status, display changes and queued loads. Loads run as
 * owned long commands with the engine stopped, and OnLongComandOver restarts the engine and
 * refreshes every view. Full-screen changes and surface losses restart the engine on the chosen
 * monitor or on the preview.
 */
#include "ui/MainWindow.h"

#include "controller/MidiHub.h"
#include "controller/midi/Midi.h"
#include "ui/MidiLearnMenu.h"
#include "ui/RecordControls.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <wx/dirctrl.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/xrc/xmlres.h>

#include "app/LMApplication.h"
#include "app/LongCommand.h"
#include "app/MessageReporter.h"
#include "app/RecentFiles.h"
#include "controller/ControlRoom.h"
#include "controller/Switchers.h"
#include "display/Displayer.h"
#include "display/Monitor.h"
#include "effects/Effect.h"
#include "effects/EffectLibrary.h"
#include "engine/ControlAccess.h"
#include "engine/EngineAdapter.h"
#include "foundation/Platform.h"
#include "foundation/TimeService.h"
#include "foundation/Variable.h"
#include "generators/Generator.h"
#include "generators/GeneratorRuntime.h"
#include "gpu/GPUObject.h"
#include "gpu/GPUTypes.h"
#include "model/Preferences.h"
#include "shaderfx/EffectFolders.h"
#include "shaderfx/ShaderFXLoader.h"
#include "sources/MoviePlayer.h"
#include "sources/QTMoviePlayer.h"
#include "sources/QuicktimeService.h"
#include "sources/TextLibrary.h"
#include "sources/VisualSource.h"
#include "sources/linux/LinuxCamera.h"
#include "transitions/TransitionLibrary.h"
#include "ui/AudioLinks.h"
#include "ui/Browsers.h"
#include "ui/CellParamPanel.h"
#include "ui/CellWidget.h"
#include "ui/ControlLookup.h"
#include "ui/FrameMeter.h"
#include "ui/PlayKeys.h"
#include "ui/PreferencesDialog.h"
#include "ui/SkinnedControls.h"
#include "ui/TempoConsole.h"

// Two custom command events queued to the frame: an idle request, and the start event whose string
// names the document to open.
wxDEFINE_EVENT(VEL_EVT_IDLE_REQUEST, wxCommandEvent);
wxDEFINE_EVENT(VEL_EVT_START, wxCommandEvent);

// OnTimer reads and clears this flag in one exchange, so a close request made between ticks closes
// the window exactly once.
std::atomic<bool> MyFrame::closeRequested_{false};

namespace {
constexpr int kTimerId = 1;
// The recent-files menu entries use ids from here, one per entry, up to MRUList::kMaxEntries; the
// event table routes the whole range to OnMRUSelected.
constexpr int kMRUFirst = 10;
// The output-display choices of the Output menu.
constexpr int kOutputFirst = 100;
// This gives sixteen ids, so at most sixteen displays get an Output menu item; the loop bounds in
// fillOutputMenu and syncOutputMenu leave out any further displays.
constexpr int kOutputLast = 115;
// The tick period in milliseconds, which gives about 33 ticks a second.
constexpr int kTickMs = 30;
const char* const kWebSite = "https://lumivo.org/";
const char* const kProductVersion = "Lumivo 0.1";

// Turns a control's resource name into its integer id; the same name always gives the same id,
// which find and the event table rely on.
int Id(const char* name) {
    return XRCID(name);
}

// Appends the extension unless the name already ends with it: "show" becomes "show.lmv" and
// "show.lmv" stays as it is. The test is case-sensitive, so "SHOW.LMV" also gets ".lmv" added.
std::string FixFileExtension(const std::string& name, const char* extension) {
    const size_t n = strlen(extension);
    if (name.size() >= n && name.compare(name.size() - n, n, extension) == 0) {
        return name;
    }
    return name + extension;
}
} // namespace

namespace {
// Generators' channel addresses, through the controller service.
class ControllerChannels : public I_GeneratorChannels {
public:
    // Forwards each address lookup to the controller service. Init installs this object into
    // GeneratorInputs, and the destructor removes it again.
    I_ControlChannel* GetChannel(const char* address) override {
        return ControllerService::Instance()->GetChannel(address);
    }
};
} // namespace

// ---------------------------------------------------------------------------
// Master-effect chooser

wxIMPLEMENT_DYNAMIC_CLASS(VelEffectSelect, wxChoice);

// Detaches from both channels it may observe, so neither one notifies a destroyed chooser.
VelEffectSelect::~VelEffectSelect() {
    if (select_) {
        select_->RemoveObserver(*this);
    }
    if (master_) {
        master_->RemoveObserver(*this);
    }
}

// Entry 0 is the "--none--" placeholder and entries 1..n are the library's effects in iteration
// order, so a selection index is also a position on the selector channel's scale.
void VelEffectSelect::Init() {
    Clear();
    Append("--none--");
    IteratorPtr<Effect> it(EffectLibrary::Instance()->GetEffectIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        Append(wxString::FromUTF8(it->CurrentItem()->GetName()));
    }
    SetSelection(0);
    Bind(wxEVT_CHOICE, &VelEffectSelect::OnSelect, this);
    Bind(wxEVT_ENTER_WINDOW, &VelEffectSelect::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &VelEffectSelect::OnLeave, this);
    // Either mapping may be missing; the chooser then neither follows that channel nor writes to
    // it.
    if ((select_ = ControlLookup::FindMapping("FXM_SELECT"))) {
        select_->AddObserver(*this);
    }
    if ((master_ = ControlLookup::FindMapping("MASTER_FX"))) {
        master_->AddObserver(*this);
    }
}

void VelEffectSelect::setMaster(int index) {
    LMApplication* app = LMApplication::Instance();
    if (!app) {
        return;
    }
    // Index 0 (the placeholder) or -1 (no selection) clears the master effect; any other index
    // uses that entry's name.
    if (index <= 0) {
        app->SetMasterEffect(nullptr);
    } else {
        app->SetMasterEffect(GetString(index).utf8_str());
    }
}

void VelEffectSelect::OnSelect(wxCommandEvent&) {
    const int selection = GetSelection();
    Trace::Dump("Setting master FX to '%s'",
                selection > 0 ? GetString(selection).utf8_str().data() : "");
    // The selection is mapped onto 0..1 by dividing by the last index, so entry 2 of 5 gives 2 / 4
    // = 0.5. With only the placeholder listed there is no range to map, and the channel is left
    // alone.
    if (select_ && GetCount() > 1) {
        select_->SetValue(static_cast<float>(selection) / (GetCount() - 1), false);
    }
    setMaster(selection);
}

// Runs for either observed channel. Only the selector moves the choice, but every notification
// re-reads the on/off mapping.
void VelEffectSelect::ObserverUpdate(Observable& subject, ObservableData*) {
    Trace::Dump("got notification");
    auto* channel = dynamic_cast<Channel*>(&subject);
    if (channel && channel == select_) {
        const float value = channel->GetValue();
        // The value is multiplied by the entry count and truncated. With 5 entries, 0.5 gives 2,
        // which matches OnSelect's 2 / 4. A value of 1.0 gives 5, which is clamped to the last
        // index, 4.
        int index = static_cast<int>(GetCount() * value);
        Trace::Dump("current=%f", value);
        Trace::Dump("index=%d", index);
        index = std::min<int>(index, static_cast<int>(GetCount()) - 1);
        // An unchanged index is skipped, so the echo of the chooser's own write to the channel
        // does not apply the master effect again.
        if (index >= 0 && index != GetSelection()) {
            SetSelection(index);
            Trace::Dump("Setting master FX to %s",
                        index > 0 ? GetString(index).utf8_str().data() : "");
            setMaster(index);
        }
    }
    if (master_ && LMApplication::Instance()) {
        // Only values above one half turn the master effect on: 0.6 enables it, while 0.5 disables
        // it.
        LMApplication::Instance()->EnableMaster(master_->GetValue() > 0.5f);
    }
}

void VelEffectSelect::OnEnter(wxMouseEvent& e) {
    HelpZone(*this, kHelpRegion, e);
}

void VelEffectSelect::OnLeave(wxMouseEvent& e) {
    HelpZone(*this, kHelpRegion, e);
}

// ---------------------------------------------------------------------------
// Main window

// clang-format off
wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_MENU(XRCID("ID_QUIT"), MyFrame::OnQuit)
    EVT_MENU(XRCID("ID_NEW"), MyFrame::OnNew)
    EVT_MENU(XRCID("ID_LOAD"), MyFrame::OnLoad)
    EVT_MENU(XRCID("ID_SAVE"), MyFrame::OnSave)
    EVT_MENU(XRCID("ID_SAVEAS"), MyFrame::OnSaveAs)
    EVT_MENU(XRCID("ID_PREFERENCE_MENU"), MyFrame::OnPreferences)
    EVT_MENU(XRCID("ID_MENU_FULLSCREEN"), MyFrame::OnFullscreen)
    EVT_MENU(XRCID("ID_MENU_PURGE"), MyFrame::OnPurge)
    EVT_MENU(XRCID("ID_MENU_CLEARBG"), MyFrame::OnClearBackground)
    EVT_MENU(XRCID("ID_MENU_CUTCELL"), MyFrame::OnCutCell)
    EVT_MENU(XRCID("ID_MENU_COPYCELL"), MyFrame::OnCopyCell)
    EVT_MENU(XRCID("ID_MENU_PASTECELL"), MyFrame::OnPasteCell)
    EVT_MENU(XRCID("ID_MENU_IMPORTBANK_A"), MyFrame::OnImportBank)
    EVT_MENU(XRCID("ID_MENU_IMPORTBANK_B"), MyFrame::OnImportBank)
    EVT_MENU(XRCID("ID_MENU_EXPORTBANK_A"), MyFrame::OnExportBank)
    EVT_MENU(XRCID("ID_MENU_EXPORTBANK_B"), MyFrame::OnExportBank)
    EVT_MENU(XRCID("ID_MENU_PREPARE"), MyFrame::OnPrepare)
    EVT_TIMER(kTimerId, MyFrame::OnTimer)
    EVT_BUTTON(XRCID("ID_DECKA_CELL1"), MyFrame::OnDeckClick)
    EVT_BUTTON(XRCID("ID_DECKA_PREVIEW"), MyFrame::OnPreviewClick)
    EVT_BUTTON(XRCID("ID_DECKB_PREVIEW"), MyFrame::OnPreviewClick)
    EVT_SPLITTER_SASH_POS_CHANGED(XRCID("ID_SPLITTERWINDOW1"), MyFrame::onSplitterChanged)
    EVT_MENU_RANGE(kMRUFirst, kMRUFirst + MRUList::kMaxEntries - 1, MyFrame::OnMRUSelected)
    EVT_MENU_RANGE(kOutputFirst, kOutputLast, MyFrame::OnChooseOutput)
    EVT_CLOSE(MyFrame::onClose)
    EVT_SIZE(MyFrame::onSize)
    EVT_MENU(XRCID("ID_MENU_DOCSTARTED"), MyFrame::OnGettingStarted)
    EVT_MENU(XRCID("ID_MENU_DOCDOC"), MyFrame::OnReferenceManual)
    EVT_MENU(XRCID("ID_MENU_DOCRELEASE"), MyFrame::OnReleaseNotes)
    EVT_MENU(XRCID("ID_MENU_SITE"), MyFrame::OnGotoWebSite)
    EVT_COMMAND(wxID_ANY, VEL_EVT_IDLE_REQUEST, MyFrame::OnIdle)
    EVT_COMMAND(wxID_ANY, VEL_EVT_START, MyFrame::OnStartEvent)
    EVT_MENU(XRCID("ID_MENU_ABOUT"), MyFrame::OnAbout)
    EVT_CHAR_HOOK(MyFrame::OnKey)
wxEND_EVENT_TABLE()
// clang-format on

MyFrame::MyFrame() : timer_(this, kTimerId) {
    // The layout manager is created before the frame loads, so Init can restore the geometry into
    // it.
    layout_ = std::make_unique<LayoutManager>(*this);
    Trace::UserLog("Loading Main UI Frame");
    // Builds the frame's controls from the resource. On failure loaded_ stays false, no status bar
    // is made, and Init returns false straight away.
    loaded_ = wxXmlResource::Get()->LoadFrame(this, nullptr, "ID_FRAME");
    if (loaded_) {
        // The status line, the recorder's field (its button and figures) and
        // the engine's frame-rate meter at the right.
        wxStatusBar* status = CreateStatusBar(3);
        // Field 0 stretches, and fields 1 and 2 are fixed at 330 and 170 pixels; the meter sits in
        // field 2.
        const int widths[3] = {-1, 330, 170};
        status->SetStatusWidths(3, widths);
        meter_ = new VelFrameMeter(status, wxID_ANY);
        // The meter is a child window placed by hand, so it is moved on every status-bar resize.
        // Skip lets the status bar lay out its own fields as well.
        status->Bind(wxEVT_SIZE, [this, status](wxSizeEvent& e) {
            placeMeter(status);
            e.Skip();
        });
        placeMeter(status);
    }
}

// Tears down in dependency order: first the preparation run, effect watcher and play keys, then
// the engine stops, then the recorder, switchers, control room, generators and cameras go, and
// only then the services and window links that the engine and controls used.
MyFrame::~MyFrame() {
    // A run still going is cancelled; its worker ends before the project.
    prepare_.reset();
    // After this point the effect loader makes no more callbacks into this frame.
    ShaderFXLoader::SetListener(nullptr);
    effectWatcher_.reset();
    keys_.reset();
    // The recent-files list is written on every destruction, whichever way the window was closed.
    MRUList::Instance()->Save();
    if (EngineAdapter::Exists()) {
        EngineAdapter::Instance()->RemoveObserver(*this);
        EngineAdapter::Instance()->Stop();
        // Long shows check that the engine, stopped, holds nothing more on
        // the GPU than before it first started: the total, then by kind.
        if (!stats_.file.empty() && stats_.gpuBefore.size() == GPU::kObjectKindCount) {
            // This runs only when a stats file was requested and Init took a count for every GPU
            // object kind before the first engine start.
            std::string kinds;
            long left = 0;
            for (int k = 0; k < GPU::kObjectKindCount; ++k) {
                const auto kind = static_cast<GPU::ObjectKind>(k);
                // Live count now minus the count before the first start. A positive difference is
                // what the stopped engine left behind for that kind, and left sums them.
                const long n = GPU::Object::GetLiveCount(kind) - stats_.gpuBefore[k];
                left += n;
                kinds +=
                    std::string(" ") + GPU::Object::GetKindName(kind) + "=" + std::to_string(n);
            }
            if (FILE* f = fopen(stats_.file.c_str(), "a")) {
                // Appends one comment line to the stats file: the total left, then each kind's
                // name and its own difference.
                fprintf(f, "# gpu_objects_left=%ld%s\n", left, kinds.c_str());
                fclose(f);
            }
        }
    }
    // A recording under way is finished before its sound input goes.
    record_.reset();
    // The switchers and the control room go before the controls whose
    // channels they observe.
    if (LMTempoSwitcher::Exists()) {
        LMTempoSwitcher::Instance()->Close();
    }
    if (TransitionSwitcher::Exists()) {
        TransitionSwitcher::Instance()->Close();
    }
    if (MidiHub::Exists()) {
        MidiHub::Instance()->SetMappingAdded(nullptr);
    }
    if (ControlRoom::Exists()) {
        ControlRoom::Instance()->Close();
    }
    ShutdownGeneratorLibrary();
    GeneratorInputs::Install(nullptr);
    // The camera threads stop with the engine stopped, before the visual
    // library goes at exit.
    LinuxCameraEnumerator::Shutdown();
    // The tempo service is removed only if the installed one is still this frame's own.
    if (tempo_ && EngineControls::GetTempoService() == tempo_.get()) {
        EngineControls::InstallTempoService(nullptr);
    }
    audio_.reset();
    uiSource_.reset();
    // A display still in full screen is taken out of it, so the monitor is not left holding the
    // stopped output.
    if (fullscreen_ && MonitorService::Get()) {
        if (Monitor* m = MonitorService::Get()->GetByName(
                Preferences::Instance()->SelectedMonitor().c_str())) {
            m->StopFullscreenDisplay();
        }
    }
    timer_.Stop();
    // The information zone is a child of this frame, so the singleton must drop its pointers to it
    // before the child goes.
    InformationManager::Instance()->Forget();
    // The application's main window is cleared only if it is still this frame.
    if (LMApplication* app = LMApplication::Instance(); app && app->GetMainWindow() == this) {
        app->SetMainWindow(nullptr);
    }
}

// Finds a descendant window by its resource name, through the id that Id derives from the name.
wxWindow* MyFrame::find(const char* id) const {
    return FindWindow(Id(id));
}

// A linear search by name. With duplicate names the last registered channel wins, and an unknown
// name gives null.
UIControlChannel* MyFrame::GetControlChannel(const char* name) const {
    UIControlChannel* found = nullptr;
    for (UIControlChannel* c : channels_) {
        if (strcmp(c->GetName(), name) == 0) {
            found = c;
        }
    }
    return found;
}

// Registers a layout control as a UI controller channel under its resource name. It needs
// uiSource_ to exist, so it only works once Init has created it. A missing control or one that is
// not a channel is logged and skipped.
void MyFrame::registerChannel(const char* id, ContextHelpRegion region) {
    wxWindow* w = find(id);
    auto* channel = dynamic_cast<UIControlChannel*>(w);
    if (!channel) {
        Trace::UserLog("The window layout has no control %s", id);
        return;
    }
    // Rotary knobs also receive their help region; other channel controls take no region here.
    if (auto* knob = dynamic_cast<VelRotaryButton*>(w)) {
        knob->Init(region);
    }
    channel->SetName(id);
    channels_.push_back(channel);
    uiSource_->Insert(*channel);
}

// Runs on the window thread through CallAfter. It takes the changes the watcher collected and
// applies them to the effect library.
void MyFrame::onEffectFilesChanged() {
    if (effectWatcher_) {
        ShaderFXLoader::ApplyChanges(EffectLibrary::Instance(), effectWatcher_->TakeChanges());
    }
}

void MyFrame::refreshEffectBrowser() {
    auto* effects = dynamic_cast<VelEffectLibrary*>(find("ID_EFFECT_TREE"));
    if (!effects) {
        return;
    }
    std::vector<VelEffectLibrary::Refused> refused;
    for (const ShaderFXLoader::Refusal& r : ShaderFXLoader::GetRefusals()) {
        // Only the file name is shown: "/x/effects/glow.fs" becomes "glow.fs", and a path without
        // '/' is kept whole.
        const size_t slash = r.path.find_last_of('/');
        refused.push_back(
            {slash == std::string::npos ? r.path : r.path.substr(slash + 1), r.reason});
    }
    effects->Rebuild(refused);
}

// Runs the window's set-up steps in the order below. It returns false when the layout did not load
// or lacks the three previews the displayers need. On success it leaves the window disabled until
// the start event enables it.
bool MyFrame::Init() {
    if (!loaded_) {
        return false;
    }
    LMApplication* app = LMApplication::Instance();
    if (app) {
        app->SetMainWindow(this);
    }
    // 1. Geometry, title, recent files. The browsers and the panel below
    // would claim their whole content's height as a minimum, leaving the
    // decks nothing of a taller window: they scroll instead.
    if (wxWindow* splitter = find("ID_SPLITTERWINDOW1")) {
        splitter->SetMinSize(wxSize(300, 200));
    }
    // Restore reads the saved geometry and Apply puts it on the frame; the environment override
    // just below then takes precedence over both.
    layout_->Restore();
    layout_->Apply();
    // Screenshots and unattended shows: LUMIVO_WINDOW="max" maximises the
    // window, "WxH" sizes it.
    if (const char* geometry = getenv("LUMIVO_WINDOW")) {
        // Only "max" or a "WxH" of at least 640×480 is used: "1280x720" sets 1280 by 720, while
        // "320x200" or text that does not parse is ignored.
        int w = 0, h = 0;
        if (strcmp(geometry, "max") == 0) {
            MaximizeFrame(*this);
        } else if (sscanf(geometry, "%dx%d", &w, &h) == 2 && w >= 640 && h >= 480) {
            SetSize(w, h);
        }
    }
    updateTitle("Untitled");
    MRUList::Instance()->Restore();
    updateMRU();

    Trace::UserLog("Initialize project");
    // Cached here; OnReset fetches the instance again after every load.
    project_ = Project::Instance();
    wheel_ = dynamic_cast<VelProgressWheel*>(find("ID_PROGRESS_WHEEL"));
    if (wheel_) {
        wheel_->Enable(false);
    }

    Trace::UserLog("Initialize effect library");
    // The libraries are filled only while they are empty, so a second Init does not register
    // everything twice.
    if (EffectLibrary::Instance()->GetEffectCount() == 0) {
        RegisterBuiltInEffects(*EffectLibrary::Instance());
        // The user's own folder, made on first start, then those of the
        // preferences.
        std::vector<std::string> folders;
        const std::string user = EffectFolders::UserFolder();
        // The user's folder is listed only when Make reports success; the preference folders
        // follow it in their stored order.
        if (EffectFolders::Make(user)) {
            folders.push_back(user);
        }
        for (const std::string& f :
             EffectFolders::Split(Preferences::Instance()->GetEffectFolders())) {
            folders.push_back(f);
        }
        // The folders must be set before Initialize reads the effect files from them. The watcher
        // created later in Init takes the same list from GetFolders.
        ShaderFXLoader::SetFolders(folders);
        ShaderFXLoader::Initialize(EffectLibrary::Instance());
    }
    {
        // Shader effects hear the audio input.
        static AnalyzerShaderFXAudio sound;
        // Function-level statics: they are installed by pointer, so they must outlive every use,
        // and they live until the program exits.
        ShaderFXAudio::Install(&sound);
    }

    Trace::UserLog("Initialize transition library");
    if (TransitionLibrary::Instance()->GetCount() == 0) {
        TransitionLibrary::Instance()->AddBuiltInTransitions();
    }

    Trace::UserLog("Initialize generator library");
    {
        // Generators read controller channels by address.
        static ControllerChannels channels;
        GeneratorInputs::Install(&channels);
        InitializeGeneratorLibrary();
        VelSourceLibrary::Provider generators;
        // Names are listed lazily, when the browser asks for them. Looking up an unknown
        // generator's path gives an empty string.
        generators.names = [] {
            std::vector<std::string> names;
            IteratorPtr<Generator> it(GeneratorLibrary::Instance()->GetIterator());
            for (it->Begin(); !it->IsDone(); it->Next()) {
                names.push_back(it->CurrentItem()->GetName());
            }
            return names;
        };
        generators.pathOf = [](const std::string& name) {
            Generator* g = GeneratorLibrary::Instance()->FindByName(name.c_str());
            return g ? std::string(g->GetPath().GetPath()) : std::string();
        };
        VelSourceLibrary::SetProvider(VelSourceLibrary::kLiveGenerators, generators);
    }
    {
        // The text animations of "bin:texts", listed when the browser is
        // built and dragged by their full path.
        VelSourceLibrary::Provider texts;
        texts.names = [] {
            TextLibrary* library = TextLibrary::Instance();
            // Every listing calls the text library's Init before it iterates.
            library->Init();
            std::vector<std::string> names;
            IteratorPtr<Path> it(library->GetIterator());
            for (it->Begin(); !it->IsDone(); it->Next()) {
                names.push_back(TextLibrary::LabelOf(*it->CurrentItem()));
            }
            return names;
        };
        texts.pathOf = [](const std::string& label) {
            // Labels are file names without their extension: the label "intro" is looked up as
            // "intro.swf". An unknown label gives an empty path.
            Path* path = TextLibrary::Instance()->FindByName((label + ".swf").c_str());
            return path ? std::string(path->GetPath()) : std::string();
        };
        VelSourceLibrary::SetProvider(VelSourceLibrary::kTexts, texts);
    }

    // 6. The file browser.
    if (auto* dir = dynamic_cast<VelFileBrowser*>(find("ID_DIRCTRL"))) {
        dir->Init();
        dir->SetFont(LMApplication::GetDefaultFont());
        const std::string& last = Preferences::Instance()->GetLastPath();
        // The saved folder is used only if it still exists; otherwise the browser keeps the path
        // it starts with.
        if (!last.empty() && wxDirExists(wxString::FromUTF8(last.c_str()))) {
            dir->SetPath(wxString::FromUTF8(last.c_str()));
        }
        if (app) {
            app->SetDefaultFileFilter(dir->GetFilter().utf8_str());
        }
    }

    Trace::UserLog("Initialize UI Controller sources");
    // Created before any registerChannel call, because each call inserts the control into it.
    uiSource_ = std::make_unique<UIControllerSource>();
    registerChannel("ID_SLIDER", VelMixerSlider::kHelpRegion);
    // All four deck effect knobs share one help region.
    for (const char* id : {"ID_DECKA_FX1", "ID_DECKA_FX2", "ID_DECKB_FX1", "ID_DECKB_FX2"}) {
        registerChannel(id, 5);
    }
    registerChannel("ID_MASTER_FX1", 34);
    registerChannel("ID_MASTER_FX2", 34);
    registerChannel("ID_MASTER_MIX", 35);
    registerChannel("ID_BRIGHTNESS_SLIDER", 6);
    registerChannel("ID_CONTRAST_SLIDER", 7);
    {
        // The final effect starts neutral: middle brightness, no contrast.
        const bool brightness = !Preferences::Instance()->GetDisabledBrightness();
        // Both knobs follow the same preference, so they are enabled or disabled together, here
        // and again after the preferences dialog.
        if (auto* b = dynamic_cast<VelRotaryButton*>(find("ID_BRIGHTNESS_SLIDER"))) {
            b->SetValue(0.5f, false);
            b->Enable(brightness);
        }
        if (auto* c = dynamic_cast<VelRotaryButton*>(find("ID_CONTRAST_SLIDER"))) {
            c->SetValue(0.0f, false);
            c->Enable(brightness);
        }
    }
    const char* decks[2] = {"A", "B"};
    for (int d = 0; d < 2; ++d) {
        // Control names are built per deck: deck 0 gives "ID_DECKA_MOVIEPOS" and deck 1 gives
        // "ID_DECKB_MOVIEPOS".
        std::string pos = std::string("ID_DECK") + decks[d] + "_MOVIEPOS";
        moviePos_[d] = dynamic_cast<VelProgressBar*>(find(pos.c_str()));
        if (moviePos_[d]) {
            moviePos_[d]->Init("thumb", 8);
            // Scrubbing seeks the deck's movie. The deck index is captured by value, so each bar
            // seeks its own deck.
            moviePos_[d]->SetScrub([d](float position) {
                if (EngineAdapter::Exists()) {
                    EngineAdapter::Instance()->SeekMovie(d, position);
                }
            });
        }
        std::string speed = std::string("ID_DECK") + decks[d] + "_MOVIESPEED";
        if (auto* bar = dynamic_cast<VelSpeedBar*>(find(speed.c_str()))) {
            bar->Init("thumb", 9);
            registerChannel(speed.c_str(), 9);
            // Normal speed until a controller moves it.
            bar->SetValue(0.75f, false);
        }
    }
    for (const char* id : {"ID_DECKA_LATCH", "ID_DECKB_LATCH", "ID_DECKA_AUTO", "ID_DECKB_AUTO",
                           "ID_DECKA_SYNC", "ID_DECKB_SYNC"}) {
        registerChannel(id, 0);
    }

    Trace::UserLog("Initialize control room");
    // Initialised after every channel above has been registered, and before the mappings below are
    // ensured.
    ControlRoom::Instance()->Init();
    // Controls a MIDI device can learn get their mapping before anything
    // watches it, with or without the shipped controller: the cells, tap
    // tempo, the bank selectors and the master effect's chooser.
    for (const char* deck : {"A", "B"}) {
        for (int i = 1; i <= 9; ++i) {
            // Eighteen mappings, ID_DECKA_CELL1..9 and ID_DECKB_CELL1..9. They carry the cell
            // controls' own names, so initCell finds them with the same string.
            ControlRoom::Instance()->EnsureMapping(
                (std::string("ID_DECK") + deck + "_CELL" + std::to_string(i)).c_str());
        }
    }
    for (const char* name : {"BPM_TAP", "BANK_A", "BANK_B", "FXM_SELECT"}) {
        ControlRoom::Instance()->EnsureMapping(name);
    }
    // A mapping added later is attached at once to the cell with that control name; names that are
    // not cells are ignored here.
    MidiHub::Instance()->SetMappingAdded([this](const std::string& control, Channel& channel) {
        if (auto* cell = dynamic_cast<VelCell*>(find(control.c_str()))) {
            cell->Observe(channel);
        }
    });
    // The tempo link is owned here and installed as the engine's tempo service; the destructor
    // removes it only if it is still the installed one.
    tempo_ = std::make_unique<TempoLink>();
    EngineControls::InstallTempoService(tempo_.get());
    audio_ = std::make_unique<WindowAudio>(*tempo_);
    LMTempoSwitcher::Instance()->Init(audio_.get());
    // The recorder gets its sound input lazily through the callback, which gives null once audio_
    // has gone.
    record_ = std::make_unique<RecordControls>(
        *this, [this]() -> AudioInput* { return audio_ ? audio_->GetInput() : nullptr; });
    TransitionSwitcher::Instance()->Init();
    tempoConsole_.reset(TempoConsole::AddBeside(find("ID_SLIDER")));

    Trace::UserLog("Initialize deck cell mapping");
    for (int i = 1; i <= 9; ++i) {
        // Deck A's cells go to row 0 of cells_ and deck B's to row 1.
        initCell(("ID_DECKA_CELL" + std::to_string(i)).c_str(), 0);
        initCell(("ID_DECKB_CELL" + std::to_string(i)).c_str(), 1);
    }

    Trace::UserLog("Initialize information zone");
    if (auto* zone = dynamic_cast<VelInformationZone*>(find("ID_INFO_ZONE"))) {
        InformationManager::Instance()->Init(*zone);
    }

    Trace::UserLog("Initialize bank selector");
    if (auto* bank = dynamic_cast<VelBankWidget*>(find("ID_DECKA_BANK"))) {
        bank->Init(0);
    }
    if (auto* bank = dynamic_cast<VelBankWidget*>(find("ID_DECKB_BANK"))) {
        bank->Init(1);
    }

    Trace::UserLog("Initializing skinning");
    setupSkin();

    Trace::UserLog("Initializing tree browsers");
    if (auto* effects = dynamic_cast<VelEffectLibrary*>(find("ID_EFFECT_TREE"))) {
        effects->Init(EffectLibrary::Instance());
    }
    // Shows the refusals collected while the effect files were first loaded.
    refreshEffectBrowser();
    // Effect files edited, added or removed while the program runs are read
    // again here; a new version the engine compiles (or refuses) says so.
    ShaderFXLoader::SetListener([this] { CallAfter(&MyFrame::refreshEffectBrowser); });
    // Both callbacks only queue work with CallAfter, so the browser and library updates happen on
    // the window thread.
    effectWatcher_ = std::make_unique<EffectFolderWatcher>(
        ShaderFXLoader::GetFolders(), [this] { CallAfter(&MyFrame::onEffectFilesChanged); });
    if (auto* visuals = dynamic_cast<VelVisualLibrary*>(find("ID_VISUAL_TREE"))) {
        visuals->Init();
    }
    // Binds the cell controls to each deck's current bank. It relies on initCell having filled
    // cells_ above.
    OnBankSwitch(*project_->GetDeck(0).GetBank(), 0);
    OnBankSwitch(*project_->GetDeck(1).GetBank(), 1);
    if (auto* sources = dynamic_cast<VelSourceLibrary*>(find("ID_SOURCE_TREE"))) {
        sources->Init();
    }

    Trace::UserLog("Initializing master effect list");
    if (auto* choice = dynamic_cast<VelEffectSelect*>(find("ID_CHOICE"))) {
        choice->Init();
    }
    // "Learn MIDI" on the controls without a context menu of their own (the
    // cells and the crossfader add it to theirs).
    for (const char* id : {"ID_DECKA_FX1",        "ID_DECKA_FX2",
                           "ID_DECKB_FX1",        "ID_DECKB_FX2",
                           "ID_MASTER_FX1",       "ID_MASTER_FX2",
                           "ID_MASTER_MIX",       "ID_BRIGHTNESS_SLIDER",
                           "ID_CONTRAST_SLIDER",  "ID_DECKA_MOVIESPEED",
                           "ID_DECKB_MOVIESPEED", "ID_DECKA_LATCH",
                           "ID_DECKB_LATCH",      "ID_DECKA_SYNC",
                           "ID_DECKB_SYNC",       "ID_DECKA_AUTO",
                           "ID_DECKB_AUTO",       "ID_DECKA_BANK",
                           "ID_DECKB_BANK",       "ID_CHOICE",
                           "ID_TEMPO_TAP"}) {
        // Looked up by window name rather than by resource id; controls missing from the layout
        // are skipped.
        if (wxWindow* w = FindWindowByName(id, this)) {
            MidiLearnMenu::Attach(*w, MidiLearnMenu::MappingOfControl(id));
        }
    }
    for (int i = 1; i <= 9; ++i) {
        for (const char* deck : {"ID_DECKA_CELL", "ID_DECKB_CELL"}) {
            const std::string id = deck + std::to_string(i);
            if (wxWindow* w = find(id.c_str())) {
                // The cells are not attached here; they only get UpdateHelp with their own name,
                // which is also their mapping's name.
                MidiLearnMenu::UpdateHelp(*w, id);
            }
        }
    }
    for (DeckSelect d : {0, 1}) {
        redrawCells(d);
        updateCurrentEffect(d);
    }
    OnMasterFXChanged();

    Trace::UserLog("Initializing cell panel");
    if (auto* panel = dynamic_cast<CellParamPanel*>(find("ID_CP_PANEL"))) {
        panel->Init(*this);
    }

    Trace::UserLog("Initializing display services");
    if (auto* p = dynamic_cast<VelDeckPreview*>(find("ID_PREVIEW"))) {
        // Each preview accepts drops. The window owns the drop target once it is set.
        p->SetDropTarget(new VelCompositeDropTarget(p));
        p->Init(10);
    }
    for (const char* id : {"ID_DECKA_PREVIEW", "ID_DECKB_PREVIEW"}) {
        if (auto* p = dynamic_cast<VelDeckPreview*>(find(id))) {
            p->SetDropTarget(new VelCompositeDropTarget(p));
            p->Init(11);
        }
    }
    for (const char* id : {"ID_DECKA_PANEL", "ID_DECKB_PANEL"}) {
        if (auto* p = dynamic_cast<VelPanel*>(find(id))) {
            p->Init(13);
        }
    }
    if (auto* p = dynamic_cast<VelPanel*>(find("ID_PREVIEW_PANEL"))) {
        p->Init(14);
    }
    if (app) {
        app->SetBackground(Preferences::Instance()->GetBackground().c_str());
    }

    Trace::UserLog("Initializing Displayers");
    wxWindow* preview = find("ID_PREVIEW");
    wxWindow* deckA = find("ID_DECKA_PREVIEW");
    wxWindow* deckB = find("ID_DECKB_PREVIEW");
    // Without all three previews the displayers cannot start, so Init fails here, after most of
    // the set-up has already been done.
    if (!preview || !deckA || !deckB) {
        Trace::UserLog("The window layout has no previews");
        return false;
    }
    DisplayerService::Instance()->Init(*preview, *deckA, *deckB);
    if (wxWindow* notebook = find("ID_NOTEBOOK")) {
        notebook->SetFont(LMApplication::GetDefaultFont());
    }

    fillOutputMenu();
    if (const char* play = getenv("LUMIVO_AUTOPLAY")) {
        autoplay_ = play;
    }
    if (const char* display = getenv("LUMIVO_FULLSCREEN")) {
        // atoi gives 0 for text that is not a number, and OnLongComandOver treats 0 as no request.
        startFullscreen_ = atoi(display);
    }
    if (const char* stats = getenv("LUMIVO_STATS")) {
        stats_.file = stats;
        // Records how many GPU objects of each kind are live before the engine's first start; the
        // destructor compares against these counts.
        for (int k = 0; k < GPU::kObjectKindCount; ++k) {
            stats_.gpuBefore.push_back(GPU::Object::GetLiveCount(static_cast<GPU::ObjectKind>(k)));
        }
    }

    keys_ = std::make_unique<PlayKeys>(*this);

    // A show must not stall the first time an effect comes on; the test
    // runner turns this off to keep its many engine starts short.
    const char* prime = getenv("LUMIVO_PRIME_EFFECTS");
    // Priming stays on unless the variable is exactly "0". Leaving it unset, or giving any other
    // value, keeps it on.
    EngineAdapter::Instance()->SetPrimeEffects(!prime || strcmp(prime, "0") != 0);

    Trace::UserLog("Firing engine");
    // The window stays disabled until the start event, which also starts the engine and the timer.
    engineEnabled_ = true;
    Enable(false);
    return true;
}

// Loads the skin bitmaps into their static-bitmap controls and sets up the toggle buttons with
// their images and help regions. Controls that are absent from the layout are skipped without a
// message.
void MyFrame::setupSkin() {
    struct Picture {
        const char* file;
        const char* id;
    };
    const Picture pictures[] = {{"velmora.gif", "ID_DECKA_LOGO"},
                                {"kestrom.gif", "ID_DECKB_LOGO"},
                                {"black.gif", "ID_PREVIEW_LOGO"},
                                {"brightness.gif", "ID_BRIGHTNESS_BMP"},
                                {"contrast.gif", "ID_CONTRAST_BMP"},
                                {"lumivo.gif", "ID_LUMIVO_LOGO"},
                                {"trash.jpg", "ID_TRASH"}};
    for (const Picture& p : pictures) {
        if (auto* w = dynamic_cast<VelStaticBitmap*>(find(p.id))) {
            // Kept for the window's life: the control shows it, not owned.
            static std::vector<std::unique_ptr<wxBitmap>> kept;
            kept.push_back(std::make_unique<wxBitmap>(
                Skin::LoadBitmap(Skin::Join(Path("bitmap:skin/"), p.file))));
            w->SetBitmap(kept.back().get());
        }
    }
    if (auto* trash = dynamic_cast<VelTrashButton*>(find("ID_TRASH"))) {
        // The trash button also accepts drops; what it does with them is up to its own HandleDrop.
        trash->SetDropTarget(new VelCompositeDropTarget(trash));
    }
    struct Toggle {
        const char* id;
        const char* image;
        ContextHelpRegion region;
    };
    const Toggle toggles[] = {
        {"ID_CP_BLENDING_MIX", "blnd-mix", 18},
        {"ID_CP_BLENDING_ADD", "blnd-add", 19},
        {"ID_CP_BLENDING_SUB", "blnd-subs", 20},
        {"ID_CP_BLENDING_MULT", "blnd-mult", 21},
        {"ID_CP_BLENDING_MAX", "blnd-max", 23},
        {"ID_CP_BLENDING_MIN", "blnd-min", 22},
        {"ID_CP_MASKING_NONE", "msk-none", 24},
        {"ID_CP_MASKING_LUMA", "msk-lum", 25},
        {"ID_CP_MASKING_CHROMA", "msk-chro", 26},
        {"ID_CP_PLAYMODE_ONCE", "plb-one", 27},
        {"ID_CP_PLAYMODE_LOOP", "plb-loop", 28},
        {"ID_CP_PLAYMODE_PONG", "plb-pingp", 29},
        {"ID_DECKA_LATCH", "latch", 2},
        {"ID_DECKB_LATCH", "latch", 2},
        {"ID_DECKA_AUTO", "auto", 3},
        {"ID_DECKB_AUTO", "auto", 3},
        {"ID_DECKA_SYNC", "sync", 4},
        {"ID_DECKB_SYNC", "sync", 4},
    };
    Path folder("res:bitmaps/buttons/");
    for (const Toggle& t : toggles) {
        if (auto* b = dynamic_cast<VelToggleButton*>(find(t.id))) {
            b->Init(folder, t.image, t.region);
        }
    }
    wxFont font = LMApplication::GetDefaultFont();
    for (const char* id : {"ID_MASTER_FX1_NAME", "ID_MASTER_FX2_NAME", "ID_MASTER_MIX_TEXT"}) {
        if (wxWindow* w = find(id)) {
            w->SetFont(font);
        }
    }
}

// The cell's slot comes from the last digit of its name: "ID_DECKB_CELL7" goes to cells_[1][6].
// Only names ending in 1..9 fit the nine slots.
void MyFrame::initCell(const char* id, DeckSelect deck) {
    auto* cell = dynamic_cast<VelCell*>(find(id));
    if (!cell) {
        Trace::UserLog("The window layout has no cell %s", id);
        return;
    }
    cell->SetDeck(deck);
    cell->SetDropTarget(new VelCompositeDropTarget(cell));
    const int index = id[strlen(id) - 1] - '1';
    cells_[deck][index] = cell;
    // Observes the pad mapping that Init ensured. A mapping added later is attached by the MidiHub
    // callback instead.
    if (Channel* pad = ControlLookup::FindMapping(id)) {
        cell->Observe(*pad);
    }
}

void MyFrame::focusConsole() {
    // Disabling the window took the toolkit's focus away from every
    // control, and enabling it does not give it back: until a click, keys
    // would reach nothing. A cell takes it (two tries, as the toolkit skips
    // a control it still believes focused).
    for (VelCell* cell : {cells_[0][1], cells_[0][0]}) {
        if (cell) {
            cell->SetFocus();
        }
    }
}

// The event is queued, not processed here: wxQueueEvent takes ownership of it and delivers it from
// the event loop.
void MyFrame::PostRequestForIdle() {
    wxCommandEvent* event = new wxCommandEvent(VEL_EVT_IDLE_REQUEST);
    wxQueueEvent(this, event);
}

void MyFrame::PostStartEvent(const char* file) {
    wxCommandEvent* event = new wxCommandEvent(VEL_EVT_START);
    // A null file becomes the empty string, which OnStartEvent takes as a request to open the
    // demo.
    event->SetString(wxString::FromUTF8(file ? file : ""));
    wxQueueEvent(this, event);
}

void MyFrame::OnIdle(wxCommandEvent&) {}

// Chooses the first project to open and offers recovery. Then, if Init enabled the engine, it
// observes the engine, enables the window, gives the focus to a cell and starts the tick timer.
void MyFrame::OnStartEvent(wxCommandEvent& e) {
    Trace::UserLog("Loading demo file");
    // A document handed over by the desktop or the command line is opened
    // instead of the sample project.
    std::string file(e.GetString().utf8_str());
    const std::string demo = Path("bin:Content/demo.lmv").GetPath();
    // A bank handed over by the desktop goes into deck A of the demo
    // project once it has loaded.
    const bool bank = file.size() > 5 && file.compare(file.size() - 5, 5, ".lmvb") == 0;
    // "show.lmvb" counts as a bank: it is kept in pendingBank_ while the demo loads, and
    // OnLongComandOver imports it into deck A. The bare name ".lmvb" does not count.
    if (bank) {
        pendingBank_ = file;
    }
    QueueLoad(file.empty() || bank ? demo : file);
    // Recovery may replace the queued path with the recovery file, and it drops the pending bank.
    offerRecovery();
    if (engineEnabled_) {
        // Observes engine events, so that a lost surface can ask for a restart at the next tick.
        EngineAdapter::Instance()->AddObserver(*this);
        // The queued project is read at the first tick with the engine
        // stopped, and the engine starts when it is read: starting it here
        // as well would only make it start twice.
        if (!loadPending_) {
            startEngine();
        }
        fullscreen_ = false;
        Enable(true);
        focusConsole();
        timer_.Start(kTickMs);
        // The wake-up is created only once; later start events keep the existing one.
        if (!midiWake_) {
            // The controller's part of the tick, as soon as a message is in:
            // a pad reaches the picture without waiting for the next tick.
            midiWake_ = std::make_unique<MidiWake>(*this, [this] {
                // Skipped while a long command runs, following the same rule as Tick: controllers
                // wait for a load to end.
                if (!command_ && ControllerService::Exists()) {
                    ControllerService::Instance()->Trigger(TimeService::Instance()->GetTime());
                }
            });
        }
    }
}

// Looks for a recovery file left by an unclean exit. If one is found it asks the user: a no
// discards the file, and a yes queues it in place of the first project.
void MyFrame::offerRecovery() {
    recovery_ = std::make_unique<ProjectRecovery>(Path("prefs:recovery.lmv").GetPath());
    std::string from;
    if (!recovery_->Find(from)) {
        return;
    }
    // An empty origin means the recovered project had never been saved.
    std::string name =
        from.empty()
            ? std::string("an untitled project")
            : std::string(wxFileName(wxString::FromUTF8(from.c_str())).GetFullName().utf8_str());
    if (!MessageReporter::Ask("Lumivo did not close properly last time. Reopen " + name +
                                  " with the changes that were not saved?",
                              true)) {
        recovery_->Discard();
        return;
    }
    recovering_ = true;
    recoveredFrom_ = from;
    // The pending bank import is dropped, so it does not land in the recovered project.
    pendingBank_.clear();
    QueueLoad(recovery_->File());
}

// Only records the request; pendingLoad starts it at the next tick in which no long command runs.
// A second call before then replaces the first.
void MyFrame::QueueLoad(const std::string& path) {
    pendingPath_ = path;
    loadPending_ = true;
}

// Builds fresh display properties for the preview window on each call, replacing the previous
// ones. Gives null without the preview or a monitor service.
GPU::DisplayProperties* MyFrame::previewProperties() {
    wxWindow* preview = find("ID_PREVIEW");
    if (!preview || !MonitorService::Get()) {
        return nullptr;
    }
    previewProps_.reset(MonitorService::Get()->CreateFromWx(*preview));
    return previewProps_.get();
}

bool MyFrame::startEngineOn(GPU::DisplayProperties* properties) {
    // Null properties mean there is nothing to start on: this is logged, and false lets callers
    // report it.
    if (!properties) {
        Trace::UserLog("No display to start the engine on");
        return false;
    }
    return EngineAdapter::Instance()->Start(*properties);
}

// Uses the selected monitor while in full screen. If not in full screen, or if that monitor is
// unknown, it uses the preview.
void MyFrame::startEngine() {
    GPU::DisplayProperties* properties = nullptr;
    if (fullscreen_ && MonitorService::Get()) {
        if (Monitor* m = MonitorService::Get()->GetByName(
                Preferences::Instance()->SelectedMonitor().c_str())) {
            properties = m->GetDisplayProperties();
        }
    }
    if (!properties) {
        properties = previewProperties();
    }
    if (!startEngineOn(properties)) {
        SetStatusText("The video engine could not start");
    }
}

void MyFrame::OnTimer(wxTimerEvent&) {
    // Checked first, so a close request takes effect before any further tick runs.
    if (closeRequested_.exchange(false)) {
        Close(true);
        return;
    }
    // Without a stats file the tick is not timed at all.
    if (stats_.file.empty()) {
        Tick();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    Tick();
    const auto end = std::chrono::steady_clock::now();
    stats_.tickSeconds += std::chrono::duration<double>(end - start).count();
    ++stats_.ticks;
    // writeStats writes at most once a second; until then the tick count and time keep adding up.
    writeStats();
}

// Benchmarks: LUMIVO_STATS=FILE appends, about once a second, the time, the
// engine's frames (one swap of the output each), the frames the previews were
// drawn in, the tick's mean time in milliseconds since the last line, and the
// engine's late frames since the program started.
void MyFrame::writeStats() {
    const double t = TimeService::Instance()->GetTime();
    // Less than a second since the last line: keep adding up.
    if (t - stats_.last < 1.0) {
        return;
    }
    if (FILE* f = fopen(stats_.file.c_str(), "a")) {
        const bool engine = EngineAdapter::Exists();
        // The mean tick time is in milliseconds: 30 ticks totalling 0.06 s give 2.0000, and zero
        // ticks give 0.
        fprintf(f, "%.3f %llu %llu %.4f %llu\n", t,
                static_cast<unsigned long long>(engine ? EngineAdapter::Instance()->GetFrameCount()
                                                       : 0),
                static_cast<unsigned long long>(Displayer::GetPreviewFrames()),
                stats_.ticks ? stats_.tickSeconds * 1000.0 / stats_.ticks : 0.0,
                static_cast<unsigned long long>(engine ? EngineAdapter::Instance()->GetLateFrames()
                                                       : 0));
        fclose(f);
    }
    // The counts start again after each line, so each mean covers only the ticks since the
    // previous line.
    stats_.last = t;
    stats_.ticks = 0;
    stats_.tickSeconds = 0;
}

// One pass of the window's work every 30 ms: controllers, long-command progress, switchers and
// automation, movie volumes, recording, an output restart or the status line, movie positions,
// display changes, queued loads and recovery.
void MyFrame::Tick() {
    double t = TimeService::Instance()->GetTime();
    // While a project loads, the project is the long command's: what the
    // controller sends waits in its queue until the load has ended (a pad
    // would otherwise trigger a cell that is being read in).
    if (!command_) {
        ControlRoom::Instance()->Trigger(t);
        ControllerService::Instance()->Trigger(t);
    }
    // Tested separately: OnLongComandOver clears command_, and the rest of this tick then runs as
    // if no load were going on.
    if (command_) {
        if (wheel_) {
            wheel_->Trigger();
        }
        if (command_->Finished()) {
            OnLongComandOver();
        }
    }
    LMTempoSwitcher::Instance()->Trigger();
    TransitionSwitcher::Instance()->Trigger();
    Automation::Instance()->Trigger();
    movieVolumes();
    if (record_) {
        record_->Tick();
    }
    // The exchange clears the flag in the same step, so one surface loss restarts the output once.
    // Status and purging are skipped for that tick.
    if (restartRequested_.exchange(false)) {
        restartOutput();
    } else {
        statusAndPurge(t);
    }
    for (int d = 0; d < 2; ++d) {
        // Positions are not pushed into a bar the user is dragging, so the engine's position does
        // not fight the scrub.
        if (moviePos_[d] && !moviePos_[d]->IsDragging() && EngineAdapter::Exists()) {
            moviePos_[d]->SetValue(EngineAdapter::Instance()->GetMoviePosition(d), false);
        }
    }
    watchDisplays();
    pendingLoad();
    // Recovery ticks only while no load is running or queued.
    if (recovery_ && !command_ && !loadPending_) {
        LMApplication* app = LMApplication::Instance();
        recovery_->Tick(t, app && app->IsModified(), currentFile_);
    }
}

void MyFrame::movieVolumes() {
    // Movie sound follows the crossfader: deck A fades out as B comes in.
    if (!EngineAdapter::Exists() || command_) {
        return;
    }
    Variable* mix = EngineControls::FindVariable(ControlCodes::kMixAB);
    // With no crossfader variable, x is 0, which counts as full deck A.
    const float x = mix ? mix->GetFloat() : 0.0f;
    Lumivo::Cell* a = EngineAdapter::Instance()->GetActiveCell(0);
    Lumivo::Cell* b = EngineAdapter::Instance()->GetActiveCell(1);
    auto* movieA = a ? dynamic_cast<MoviePlayer*>(a->GetVisual()) : nullptr;
    auto* movieB = b ? dynamic_cast<MoviePlayer*>(b->GetVisual()) : nullptr;
    // The same player on both decks plays at full volume instead of being faded twice.
    if (movieA && movieA == movieB) {
        movieA->SetVolume(1.0f);
        return;
    }
    // With x = 0.3, deck A plays at 0.7 and deck B at 0.3. Only visuals of movie type are changed.
    if (movieA && movieA->GetType() == kVisualMovie) {
        movieA->SetVolume(1.0f - x);
    }
    if (movieB && movieB->GetType() == kVisualMovie) {
        movieB->SetVolume(x);
    }
}

// Restarts the output after a lost surface. It stops the engine and takes the selected monitor out
// of full screen. It reopens full screen on that monitor only when exclusive mode is off, and
// otherwise falls back to the preview.
void MyFrame::restartOutput() {
    EngineAdapter* engine = EngineAdapter::Instance();
    engine->Stop();
    Monitor* monitor = nullptr;
    if (MonitorService::Get()) {
        monitor =
            MonitorService::Get()->GetByName(Preferences::Instance()->SelectedMonitor().c_str());
    }
    if (monitor) {
        monitor->StopFullscreenDisplay();
    }
    // In exclusive mode the output does not return to the monitor: full screen ends and the output
    // comes back on the preview.
    if (Preferences::Instance()->ExclusiveMode()) {
        fullscreen_ = false;
    }
    GPU::DisplayProperties* properties = nullptr;
    if (fullscreen_ && monitor) {
        FullscreenProperties fs;
        fs.width = Preferences::Instance()->GetFullScreenWidth();
        fs.height = Preferences::Instance()->GetFullScreenHeight();
        fs.exclusive = Preferences::Instance()->ExclusiveMode();
        if (monitor->StartFullscreenDisplay(&fs)) {
            properties = monitor->GetDisplayProperties();
        } else {
            fullscreen_ = false;
        }
    }
    // Any failure above ends full screen, so fullscreen_ is false whenever the engine runs on the
    // preview.
    if (!properties) {
        fullscreen_ = false;
        properties = previewProperties();
    }
    startEngineOn(properties);
}

// Reacts to display changes only while in full screen or while waiting for the output's display to
// come back, and never during a load.
void MyFrame::watchDisplays() {
    MonitorService* service = MonitorService::Get();
    if (!service || command_ || !service->DisplaysChanged() ||
        (!fullscreen_ && !awaitingDisplay_)) {
        return;
    }
    // By its exact name: GetByName's fallback to the first display would
    // put the output over the console.
    const std::string name = Preferences::Instance()->SelectedMonitor();
    Monitor* monitor = nullptr;
    // If several displays share the name, the last one wins.
    for (int i = 0; i < service->GetCount(); ++i) {
        if (name == service->GetAt(i)->GetName()) {
            monitor = service->GetAt(i);
        }
    }
    if (!monitor) {
        return;
    }
    const bool showing = service->IsShowing(*monitor);
    if (fullscreen_ && !showing) {
        // The output's display has gone: the engine moves to the preview, and awaitingDisplay_
        // remembers to go back. Adding one to the index numbers the displays from 1, as the Output
        // menu does.
        Trace::UserLog("The output's display %d went away: the output is on the preview until "
                       "it comes back",
                       monitor->GetInfo().index + 1);
        EngineAdapter::Instance()->Stop();
        monitor->StopFullscreenDisplay();
        fullscreen_ = false;
        awaitingDisplay_ = true;
        if (!startEngineOn(previewProperties())) {
            SetStatusText("The video engine could not start");
        }
    } else if (awaitingDisplay_ && showing) {
        Trace::UserLog("The output's display %d is back: the output returns to it",
                       monitor->GetInfo().index + 1);
        // ToggleFullscreen turns fullscreen_ from false to true and clears awaitingDisplay_, which
        // moves the output back to the display.
        ToggleFullscreen();
    }
}

void MyFrame::placeMeter(wxStatusBar* status) {
    wxRect field;
    // Field 2 is the rightmost one. The meter is inset by 4 pixels on the left and right and by 2
    // pixels at the top and bottom.
    if (meter_ && status->GetFieldRect(2, field)) {
        meter_->SetSize(field.Deflate(4, 2));
    }
}

void MyFrame::statusAndPurge(double t) {
    float graph = 0, total = 0;
    if (EngineAdapter::Exists()) {
        EngineAdapter::Instance()->GetTiming(graph, total);
    }
    if (meter_) {
        // A stopped engine shows 0 on the meter, whatever the last timing was; the graph's rate
        // still goes to the tooltip.
        meter_->SetRate(
            EngineAdapter::Exists() && EngineAdapter::Instance()->IsRunning() ? total : 0, graph);
    }
    const bool controller = ControlRoom::Exists() && ControlRoom::Instance()->GetController();
    // The frame rates are the meter's; the line keeps the words. The tempo
    // is the music's, as the user counts it, with one decimal.
    const float bpm = TempoService::Exists() && EngineControls::GetTempoService()
                          ? TempoService::Instance()->GetBpm()
                          : EngineControls::GetTempo();
    // Connected means the controller's input still reaches it: a pulled
    // cable says offline until it is back.
    const bool reached = controller && ControlRoom::Instance()->GetInputDevice() &&
                         ControlRoom::Instance()->GetInputDevice()->IsConnected();
    // The tempo service's BPM is used when that service exists and the engine has a tempo service
    // installed; otherwise the engine's own tempo is used. "connected" needs a controller, an
    // input device and a live connection.
    wxString status =
        wxString::Format("controller %s, bpm:%.1f", reached ? "connected" : "offline", bpm);
    if (MidiHub::Exists() && MidiHub::Instance()->IsAttached()) {
        status += ", " + wxString::FromUTF8(MidiHub::Instance()->StatusText().c_str());
    }
    // The text is set only when it differs, so the status field is not redrawn every 30 ms.
    if (GetStatusBar() && GetStatusBar()->GetStatusText() != status) {
        SetStatusText(status);
    }
    // No purging happens while a load runs.
    if (command_) {
        return;
    }
    LMApplication* app = LMApplication::Instance();
    if (!app) {
        return;
    }
    const int minutes = Preferences::Instance()->GetAutoPurgeTimer();
    // Timed purge: with 10 minutes set, it runs once at least 600 seconds have passed since the
    // last purge. Setting 0 turns it off.
    if (minutes > 0 && t - lastPurge_ > minutes * 60.0) {
        app->PurgeVisuals();
        lastPurge_ = t;
    }
    const int megabytes = Preferences::Instance()->GetAutoPurgeMemory();
    // Memory purge: visuals are purged when free memory falls below the limit. If even that leaves
    // too little, memoryPurgeAllowed_ is cleared, so it stops purging every tick; nothing in this
    // file sets it again.
    if (megabytes > 0 && memoryPurgeAllowed_) {
        // Widened to 64 bits before the multiplication: 4096 MB is 4294967296 bytes, which is more
        // than an int holds.
        const int64_t limit = static_cast<int64_t>(megabytes) * 1024 * 1024;
        if (System::instance_->GetFreePhysicalMemory() < limit) {
            app->PurgeVisuals();
            if (System::instance_->GetFreePhysicalMemory() < limit) {
                memoryPurgeAllowed_ = false;
            }
        }
    }
}

// Starts a queued load once no long command runs. A file that cannot be loaded is removed from the
// recent list and reported, and the current project stays open.
void MyFrame::pendingLoad() {
    if (!loadPending_ || command_) {
        return;
    }
    loadPending_ = false;
    Trace::Dump("posting loading of %s", pendingPath_.c_str());
    Path path(pendingPath_.c_str());
    // A file that is not a project is refused before the current project
    // is thrown away.
    std::string why;
    if (!PersistencyService::CanLoad(path, &why)) {
        MRUList::Instance()->Delete(path.GetPath());
        updateMRU();
        MessageReporter::Show(std::string("Could not open ") + path.GetPath() + ": " + why,
                              MessageIcon::kError);
        return;
    }
    // The file name and title change before the load. OnLongComandOver sets them back to Untitled
    // if the load fails.
    currentFile_ = path.GetPath();
    updateTitle(wxFileName(wxString::FromUTF8(currentFile_.c_str())).GetFullName().utf8_str());
    PostLongCommand(new LoadProjectCommand(path, !recovering_));
}

// Takes ownership of the command and runs it with the window disabled, the wheel spinning and the
// engine stopped. Tick polls Finished, and OnLongComandOver deletes the command.
void MyFrame::PostLongCommand(LongCommand* command) {
    // A load replaces the cells a run of "Prepare for performance" would
    // point at its files: the run stops (what it finished stays on disk).
    prepare_.reset();
    Enable(false);
    if (wheel_) {
        wheel_->Enable(true);
        wheel_->Reset();
    }
    command_ = command;
    // The engine stays stopped for the whole command. Only OnLongComandOver, or the failure path
    // below, starts it again.
    EngineAdapter::Instance()->Stop();
    if (LMApplication* app = LMApplication::Instance()) {
        app->Reset();
    }
    if (!command_->Do()) {
        // Its thread never ran: nothing will finish it, so the window must
        // not wait for it. The engine comes back on the empty project.
        Trace::UserLog("Could not start the long command");
        delete command_;
        command_ = nullptr;
        if (wheel_) {
            wheel_->Enable(false);
            wheel_->Refresh();
        }
        currentFile_.clear();
        updateTitle("Untitled");
        if (LMApplication* app = LMApplication::Instance()) {
            app->SetBackground(Preferences::Instance()->GetBackground().c_str());
        }
        startEngine();
        Enable(true);
        focusConsole();
        MessageReporter::Show("Could not start loading the project: the system refused a new "
                              "thread. An empty project is open instead.",
                              MessageIcon::kError);
    }
}

// Finishes a long command on the window thread. It reports a failed load, restores a recovered
// project's name and state, refreshes the views and restarts the engine. Then it carries out the
// start-up requests (autoplay, full screen, bank import) before enabling the window.
void MyFrame::OnLongComandOver() {
    auto* load = dynamic_cast<LoadProjectCommand*>(command_);
    std::string failure;
    // Only loads are checked for failure; other long commands report none here.
    if (load && !load->Succeeded()) {
        failure = std::string("Could not open ") + load->GetProjectPath().GetPath() + ": " +
                  load->GetStatus();
        // With currentFile_ cleared, a later Save asks for a name instead of writing to the file
        // that failed to load.
        currentFile_.clear();
        updateTitle("Untitled");
    }
    delete command_;
    command_ = nullptr;
    if (wheel_) {
        wheel_->Enable(false);
        wheel_->Refresh();
    }
    if (LMApplication* app = LMApplication::Instance()) {
        app->SetBackground(Preferences::Instance()->GetBackground().c_str());
        // A fresh load starts out unmodified; a successful recovery then marks the project
        // modified again.
        app->ClearModified();
        if (recovering_ && failure.empty()) {
            // The recovered changes belong to the project they came from,
            // and no file holds them yet.
            app->MarkModified();
            // currentFile_ goes back to the original file, so Save writes the recovered changes
            // there. An empty origin leaves the project untitled.
            currentFile_ = recoveredFrom_;
            Trace::UserLog("Reopened the unsaved changes of %s",
                           currentFile_.empty() ? "an untitled project" : currentFile_.c_str());
            updateTitle(currentFile_.empty() ? "Untitled"
                                             : wxFileName(wxString::FromUTF8(currentFile_.c_str()))
                                                   .GetFullName()
                                                   .utf8_str()
                                                   .data());
        }
    }
    // Cleared whether or not the recovery succeeded.
    recovering_ = false;
    OnReset();
    if (auto* visuals = dynamic_cast<VelVisualLibrary*>(find("ID_VISUAL_TREE"))) {
        visuals->Sync();
    }
    startEngine();
    if (!failure.empty()) {
        // A failed load empties the autoplay words, so no cells are triggered. autoplay still
        // applies the master-effect and crossfader variables.
        autoplay_.clear();
    }
    autoplay();
    // Unattended shows: LUMIVO_FULLSCREEN=N puts the output on display N
    // (as numbered in the Output menu) once the first project is loaded.
    if (startFullscreen_ > 0) {
        const int display = startFullscreen_;
        // Cleared first, so only the first command to finish acts on it.
        startFullscreen_ = 0;
        MonitorService* service = MonitorService::Get();
        // Displays are numbered from 1, so 2 selects GetAt(1). A number beyond the display count
        // is only logged.
        if (service && display <= service->GetCount()) {
            PreferenceParams p = Preferences::Instance()->GetParams();
            p.selectedMonitor = service->GetAt(display - 1)->GetName();
            Preferences::Instance()->SetParams(p);
            if (wxMenuBar* bar = GetMenuBar(); bar && bar->FindItem(kOutputFirst + display - 1)) {
                bar->Check(kOutputFirst + display - 1, true);
            }
            if (!fullscreen_) {
                ToggleFullscreen();
            }
        } else {
            Trace::UserLog("There is no display %d for the output", display);
        }
    }
    if (!pendingBank_.empty()) {
        std::string bank;
        // The swap empties pendingBank_ before the import, so the import runs once even if it
        // fails.
        bank.swap(pendingBank_);
        if (LMApplication* app = LMApplication::Instance();
            app && !app->ImportBank(0, Path(bank.c_str()))) {
            MessageReporter::Show("Could not import the bank " + bank, MessageIcon::kError);
        }
    }
    updateMRU();
    Enable(true);
    focusConsole();
    Refresh();
    if (!failure.empty()) {
        MessageReporter::Show(failure, MessageIcon::kError);
    }
}

// Does nothing during a load, and goes on only once unsaved changes have been saved or discarded.
// The timer stops so that no tick runs while the application is reset.
void MyFrame::OnNew(wxCommandEvent&) {
    if (command_ || !keepOrDiscardChanges()) {
        return;
    }
    timer_.Stop();
    EngineAdapter::Instance()->Stop();
    if (LMApplication* app = LMApplication::Instance()) {
        app->Reset();
        app->SetBackground(Preferences::Instance()->GetBackground().c_str());
    }
    currentFile_.clear();
    updateTitle("Untitled");
    startEngine();
    timer_.Start(kTickMs);
}

void MyFrame::OnLoad(wxCommandEvent&) {
    if (command_ || !keepOrDiscardChanges()) {
        return;
    }
    // openFolder_ is a starting folder used once: it is cleared as soon as the dialog has taken
    // it.
    wxFileDialog dialog(this, "Choose a file", wxString::FromUTF8(openFolder_.c_str()), "", "*.lmv",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    openFolder_.clear();
    if (dialog.ShowModal() == wxID_OK) {
        QueueLoad(std::string(dialog.GetPath().utf8_str()));
    }
}

void MyFrame::OnMRUSelected(wxCommandEvent& e) {
    wxMenuBar* bar = GetMenuBar();
    wxMenuItem* item = bar ? bar->FindItem(e.GetId()) : nullptr;
    if (!item) {
        return;
    }
    // Labels look like "1. /shows/a.lmv"; dropping the first three characters gives the path.
    std::string label(item->GetItemLabelText().utf8_str());
    if (label.size() > 3 && !command_ && keepOrDiscardChanges()) {
        currentFile_ = label.substr(3);
        QueueLoad(currentFile_);
    }
}

// A successful save clears the modified flag and removes the recovery file. A failed save changes
// neither, and returns false.
bool MyFrame::SaveProject(const std::string& file) {
    if (!PersistencyService::Instance()->Save(Path(file.c_str()))) {
        MessageReporter::Show("Could not save the project to " + file +
                                  ": the file cannot be written. The project is unchanged.",
                              MessageIcon::kError);
        return false;
    }
    if (LMApplication* app = LMApplication::Instance()) {
        app->ClearModified();
    }
    if (recovery_) {
        recovery_->Remove();
    }
    return true;
}

void MyFrame::OnSave(wxCommandEvent& e) {
    if (currentFile_.empty()) {
        OnSaveAs(e);
        return;
    }
    SaveProject(currentFile_);
}

void MyFrame::OnSaveAs(wxCommandEvent&) {
    saveAs();
}

bool MyFrame::saveAs() {
    // The file dialog does not ask about replacing: the name it gives is
    // not the one written when ".lmv" is added to it.
    wxFileDialog dialog(this, "Save the project as", "", "", "*.lmv", wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK) {
        return false;
    }
    return SaveProjectAs(std::string(dialog.GetPath().utf8_str()));
}

bool MyFrame::SaveProjectAs(const std::string& chosen) {
    // "show" is saved as "show.lmv", so the replace check below looks at the name that is actually
    // written.
    const std::string name = FixFileExtension(chosen, ".lmv");
    if (wxFileExists(wxString::FromUTF8(name.c_str())) &&
        !MessageReporter::AskReplace("The file " + name + " already exists. Replace it?")) {
        return false;
    }
    if (!SaveProject(name)) {
        return false;
    }
    currentFile_ = name;
    updateTitle(wxFileName(wxString::FromUTF8(name.c_str())).GetFullName().utf8_str());
    // Only a successful save joins the recent list and renames the window.
    MRUList::Instance()->Add(name.c_str());
    updateMRU();
    return true;
}

// Rebuilds the recent-files part of the first menu. Every item between the preferences item and
// the quit item is destroyed. Then a separator and one numbered item per entry go in right after
// preferences.
void MyFrame::updateMRU() {
    wxMenuBar* bar = GetMenuBar();
    if (!bar || bar->GetMenuCount() == 0) {
        return;
    }
    wxMenu* menu = bar->GetMenu(0);
    // Everything between the preferences item and the quit item goes.
    const int preferences = Id("ID_PREFERENCE_MENU"), quit = Id("ID_QUIT");
    bool below = false;
    // Items are collected first and destroyed afterwards, because destroying them during the walk
    // would change the list being walked.
    std::vector<wxMenuItem*> doomed;
    for (wxMenuItem* item : menu->GetMenuItems()) {
        if (item->GetId() == quit) {
            break;
        }
        if (below) {
            doomed.push_back(item);
        }
        if (item->GetId() == preferences) {
            below = true;
        }
    }
    for (wxMenuItem* item : doomed) {
        menu->Destroy(item);
    }
    // Without a preferences item there is nowhere to put the list. An empty list leaves no
    // separator either.
    if (!below || MRUList::Instance()->IsEmpty()) {
        return;
    }
    // position ends just after the preferences item: if preferences is the third item, the
    // separator goes in at 3.
    size_t position = 0;
    for (wxMenuItem* item : menu->GetMenuItems()) {
        ++position;
        if (item->GetId() == preferences) {
            break;
        }
    }
    menu->InsertSeparator(position++);
    int n = 0;
    IteratorPtr<std::string> it(MRUList::Instance()->GetIterator(true));
    for (it->Begin(); !it->IsDone(); it->Next(), ++n) {
        Trace::Dump("adding %s to menu", it->CurrentItem()->c_str());
        wxString label =
            wxString::Format("%d. %s", n + 1, wxString::FromUTF8(it->CurrentItem()->c_str()));
        // The label is the path: no mnemonics or accelerators in it.
        label.Replace("&", "&&");
        // Doubling '&' makes a path like "R&B.lmv" show as written instead of underlining B. The
        // ids run from kMRUFirst in list order, matching the event table's range.
        menu->Insert(position++, kMRUFirst + n, label);
    }
}

// The title is the project's name followed by the product's version.
void MyFrame::updateTitle(const char* name) {
    SetTitle(wxString::FromUTF8(name) + " - " + kProductVersion);
}

// Switches the output between the selected monitor and the preview, with the timer and engine
// stopped around the change. With exactly one display, the window's geometry is stored on the way
// into full screen and applied again on the way out.
void MyFrame::ToggleFullscreen() {
    timer_.Stop();
    // A manual toggle ends any wait for a display that went away.
    awaitingDisplay_ = false;
    fullscreen_ = !fullscreen_;
    EngineAdapter::Instance()->Stop();
    MonitorService* service = MonitorService::Get();
    Monitor* monitor = nullptr;
    if (service) {
        monitor = service->GetByName(Preferences::Instance()->SelectedMonitor().c_str());
    }
    GPU::DisplayProperties* properties = nullptr;
    const bool single = service && service->GetCount() == 1;
    if (fullscreen_) {
        if (single) {
            layout_->Store();
        }
        FullscreenProperties fs;
        fs.width = Preferences::Instance()->GetFullScreenWidth();
        fs.height = Preferences::Instance()->GetFullScreenHeight();
        fs.exclusive = Preferences::Instance()->ExclusiveMode();
        // A failed start, or no monitor at all, shows an error and keeps the output on the
        // preview.
        if (monitor && monitor->StartFullscreenDisplay(&fs)) {
            properties = monitor->GetDisplayProperties();
        } else {
            MessageReporter::Show(
                "Error trying to start fullscreen mode, please check your display preferences.",
                MessageIcon::kError);
            fullscreen_ = false;
        }
    } else {
        if (monitor) {
            monitor->StopFullscreenDisplay();
        }
        if (single) {
            layout_->Apply();
        }
    }
    // Leaving full screen, or failing to enter it, starts the engine on the preview.
    if (!properties) {
        properties = previewProperties();
    }
    startEngineOn(properties);
    timer_.Start(kTickMs);
}

void MyFrame::OnKey(wxKeyEvent& e) {
    // Escape leaves full screen and is consumed; every other key goes on to the controls.
    if (e.GetKeyCode() == WXK_ESCAPE && fullscreen_) {
        ToggleFullscreen();
        return;
    }
    e.Skip();
}

void MyFrame::onClose(wxCloseEvent& e) {
    // Only closes that can be vetoed are refused; a forced close goes ahead even in full screen or
    // during a load.
    if (e.CanVeto() && (fullscreen_ || command_)) {
        // A project still loading, or the output on full screen: the close
        // is refused.
        e.Veto();
        return;
    }
    if (e.CanVeto() && !keepOrDiscardChanges()) {
        e.Veto();
        return;
    }
    StoreBrowserFolder();
    Preferences::Instance()->Save();
    // The geometry is saved only in windowed mode, so a full-screen layout never becomes the saved
    // one.
    if (!fullscreen_) {
        layout_->Save();
    }
    // Only a close that cannot be vetoed gets here. It waits in 10 ms steps and blocks the window
    // thread until the load ends.
    if (command_) {
        // Closing for good while a load runs: let it end before anything it
        // uses goes.
        while (!command_->Finished()) {
            wxMilliSleep(10);
        }
        delete command_;
        command_ = nullptr;
    }
    if (recovery_) {
        // A clean exit: what was not saved the user chose not to save.
        recovery_->Remove();
    }
    // Destroy rather than the default handling: the toolkit deletes the frame once the pending
    // events have been handled.
    Destroy();
}

void MyFrame::StoreBrowserFolder() {
    PreferenceParams p = Preferences::Instance()->GetParams();
    if (auto* dir = wxDynamicCast(find("ID_DIRCTRL"), wxGenericDirCtrl)) {
        // The browser's path is its selection, which may be a file: the
        // folder to come back to is the one that holds it.
        wxString path = dir->GetPath();
        // Selecting "/shows/a.lmv" gives "/shows", and a folder stays as it is. An empty path
        // leaves the old preference in place.
        if (!path.empty() && !wxDirExists(path)) {
            path = wxFileName(path).GetPath();
        }
        if (!path.empty()) {
            p.lastPath = std::string(path.utf8_str());
        }
    }
    Preferences::Instance()->SetParams(p);
}

// Tells the caller whether the current project may be dropped. It is true when nothing is
// modified, when the user discards the changes, or when the chosen save succeeds. It is false on
// cancel, or when the save fails or its dialog is cancelled.
bool MyFrame::keepOrDiscardChanges() {
    LMApplication* app = LMApplication::Instance();
    if (!app || !app->IsModified()) {
        return true;
    }
    const std::string name =
        currentFile_.empty()
            ? std::string("Untitled")
            : std::string(
                  wxFileName(wxString::FromUTF8(currentFile_.c_str())).GetFullName().utf8_str());
    switch (MessageReporter::AskSaveChanges("The project " + name +
                                            " has changes that are not saved. Save them?")) {
    case MessageReporter::Answer::kSave:
        return currentFile_.empty() ? saveAs() : SaveProject(currentFile_);
    case MessageReporter::Answer::kDiscard:
        return true;
    case MessageReporter::Answer::kCancel:
        break;
    }
    return false;
}

// Layout runs first, so the previews already have their new sizes when the displayers are
// notified.
void MyFrame::onSize(wxSizeEvent& e) {
    Layout();
    Displayer::NotifyResize();
    e.Skip();
}

void MyFrame::onSplitterChanged(wxSplitterEvent& e) {
    Displayer::NotifyResize();
    e.Skip();
}

// Only sets the flag that Tick reads, so the restart itself happens during a tick.
void MyFrame::ObserverUpdate(Observable&, ObservableData* data) {
    auto* event = dynamic_cast<EngineAdapterEvent*>(data);
    if (event && event->GetType() == kSurfaceLostEvent) {
        restartRequested_ = true;
    }
}

// Once the modal dialog closes, everything it may have changed is applied again: the audio set-up,
// the brightness knobs, the background, movie sound and the Output menu's check.
void MyFrame::OnPreferences(wxCommandEvent&) {
    PreferencesDialog dialog;
    if (!wxXmlResource::Get()->LoadDialog(&dialog, this, "ID_PREFERENCES")) {
        SetStatusText("The preferences dialog is not available");
        return;
    }
    dialog.SetAudio(audio_ ? &audio_->GetSetup() : nullptr);
    dialog.Init(fullscreen_);
    dialog.ShowModal();
    if (audio_) {
        audio_->ApplyPreferences();
    }
    const bool brightness = !Preferences::Instance()->GetDisabledBrightness();
    if (wxWindow* w = find("ID_BRIGHTNESS_SLIDER")) {
        w->Enable(brightness);
    }
    if (wxWindow* w = find("ID_CONTRAST_SLIDER")) {
        w->Enable(brightness);
    }
    if (LMApplication* app = LMApplication::Instance()) {
        app->SetBackground(Preferences::Instance()->GetBackground().c_str());
    }
    QuicktimeService::Instance()->SetPlaySound(Preferences::Instance()->GetPlayQTSound());
    syncOutputMenu();
}

void MyFrame::OnPurge(wxCommandEvent&) {
    if (LMApplication* app = LMApplication::Instance()) {
        app->PurgeVisuals();
    }
}

void MyFrame::OnClearBackground(wxCommandEvent&) {
    if (LMApplication* app = LMApplication::Instance()) {
        app->SetBackground(nullptr);
    }
}

void MyFrame::OnCutCell(wxCommandEvent&) {
    if (LMApplication* app = LMApplication::Instance()) {
        app->CutCell();
    }
}

void MyFrame::OnCopyCell(wxCommandEvent&) {
    if (LMApplication* app = LMApplication::Instance()) {
        app->CopyCell();
    }
}

void MyFrame::OnPasteCell(wxCommandEvent&) {
    if (LMApplication* app = LMApplication::Instance()) {
        app->PasteCell();
    }
}

// Both import items share this handler; any id other than deck A's item means deck B.
void MyFrame::OnImportBank(wxCommandEvent& e) {
    if (LMApplication* app = LMApplication::Instance()) {
        app->ImportBank(e.GetId() == Id("ID_MENU_IMPORTBANK_A") ? 0 : 1);
    }
}

void MyFrame::OnExportBank(wxCommandEvent& e) {
    if (LMApplication* app = LMApplication::Instance()) {
        app->ExportBank(e.GetId() == Id("ID_MENU_EXPORTBANK_A") ? 0 : 1);
    }
}

// Counts the cells in each of the four scopes for the choice dialog, then starts a run on the
// scope chosen. Only one run can go at a time.
void MyFrame::OnPrepare(wxCommandEvent&) {
    if (prepare_ || !project_) {
        return;
    }
    LMApplication* app = LMApplication::Instance();
    Lumivo::Cell* selected = app ? app->GetEditedCell() : nullptr;
    int counts[4];
    for (int i = 0; i < 4; ++i) {
        // The scopes are the enum's values 0..3, in order.
        counts[i] = static_cast<int>(
            CellsToPrepare(*project_, static_cast<PrepareScope>(i), selected).size());
    }
    PrepareChoiceDialog dialog(this, counts);
    if (dialog.ShowModal() != wxID_OK) {
        return;
    }
    PrepareCells(CellsToPrepare(*project_, dialog.GetScope(), selected), dialog.GetQuality());
}

// Returns false when a run is already going or there are no cells. The run's end clears prepare_
// later, through CallAfter.
bool MyFrame::PrepareCells(const std::vector<Lumivo::Cell*>& cells, PrepareQuality quality) {
    if (prepare_ || cells.empty()) {
        return false;
    }
    prepare_ = std::make_unique<PrepareRun>(this, cells, quality, [this](const std::string&) {
        // The run ends from its own timer: it is deleted after.
        CallAfter([this] {
            prepare_.reset();
            focusConsole();
        });
    });
    return true;
}

// Any failure is reported in the status line.
void MyFrame::openDocument(const char* path) {
    if (!System::instance_->OpenDocument(Path(path).GetPath())) {
        SetStatusText(wxString::Format("Could not open %s", path));
    }
}

void MyFrame::OnGettingStarted(wxCommandEvent&) {
    openDocument("bin:Documentation/QuickStart.html");
}
void MyFrame::OnReferenceManual(wxCommandEvent&) {
    openDocument("bin:Documentation/Documentation.html");
}
void MyFrame::OnReleaseNotes(wxCommandEvent&) {
    openDocument("bin:Documentation/ReleaseNotes.html");
}

void MyFrame::OnGotoWebSite(wxCommandEvent&) {
    if (!System::instance_->OpenDocument(kWebSite)) {
        SetStatusText(wxString::Format("Could not open %s", kWebSite));
    }
}

void MyFrame::OnAbout(wxCommandEvent&) {
    AboutDialog dialog;
    if (!wxXmlResource::Get()->LoadDialog(&dialog, this, "ID_ABOUT_DIALOG")) {
        return;
    }
    dialog.Init();
    dialog.ShowModal();
}

// Unattended shows and screenshots: LUMIVO_AUTOPLAY="A1 B2" triggers cell 1
// of deck A's bank and cell 2 of deck B's once the first project is loaded.
void MyFrame::autoplay() {
    // The words are taken only once: autoplay_ is cleared, so later loads trigger nothing.
    std::string words = autoplay_;
    autoplay_.clear();
    LMApplication* app = LMApplication::Instance();
    // LUMIVO_MASTER=NAME sets the master effect, LUMIVO_CROSSFADER=V the
    // crossfader.
    if (const char* master = getenv("LUMIVO_MASTER"); master && app) {
        app->SetMasterEffect(master);
    }
    if (const char* fader = getenv("LUMIVO_CROSSFADER")) {
        if (auto* slider = dynamic_cast<VelMixerSlider*>(find("ID_SLIDER"))) {
            // The crossfader value is clamped to 0..1: "1.5" gives 1, and text that is not a
            // number gives 0.
            slider->SetValue(std::min(1.0f, std::max(0.0f, static_cast<float>(atof(fader)))), true);
        }
    }
    size_t start = 0;
    while (app && start < words.size()) {
        size_t end = words.find(' ', start);
        std::string w =
            words.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? words.size() : end + 1;
        // Only two-character words made of a deck letter and a digit 1..9 count: "A1 B9 C3 A10"
        // triggers A1 and B9 only.
        if (w.size() != 2 || (w[0] != 'A' && w[0] != 'B') || w[1] < '1' || w[1] > '9') {
            continue;
        }
        const DeckSelect deck = w[0] == 'A' ? 0 : 1;
        // The digit picks the cell index: '3' gives cell 2 of the deck's current bank.
        if (Bank* bank = project_->GetDeck(deck).GetBank()) {
            // As a click does: the cell plays and the panel shows it.
            Lumivo::Cell& cell = bank->GetCell(w[1] - '1');
            app->TriggerCell(deck, cell);
            app->ShowCellParams(&cell);
        }
    }
}

// One radio item per display: the output goes full screen on the one
// checked (the preferences' selected monitor).
void MyFrame::fillOutputMenu() {
    // The Output menu is found by its translated title. Without that menu or a monitor service,
    // nothing is added.
    wxMenuBar* bar = GetMenuBar();
    const int index = bar ? bar->FindMenu(wxGetTranslation("&Output")) : wxNOT_FOUND;
    MonitorService* service = MonitorService::Get();
    if (index == wxNOT_FOUND || !service) {
        return;
    }
    wxMenu* menu = bar->GetMenu(index);
    menu->AppendSeparator();
    Monitor* selected = service->GetByName(Preferences::Instance()->SelectedMonitor().c_str());
    for (int i = 0; i < service->GetCount() && kOutputFirst + i <= kOutputLast; ++i) {
        Monitor* m = service->GetAt(i);
        const MonitorInfo& info = m->GetInfo();
        wxString label = wxString::Format(wxGetTranslation("Display %d (%dx%d)"), i + 1, info.width,
                                          info.height);
        menu->AppendRadioItem(kOutputFirst + i, label, wxString::FromUTF8(m->GetName()));
        menu->Check(kOutputFirst + i, m == selected);
    }
}

// Checks the item of the selected monitor. Checking a radio item unchecks the others in its group.
void MyFrame::syncOutputMenu() {
    MonitorService* service = MonitorService::Get();
    wxMenuBar* bar = GetMenuBar();
    if (!service || !bar) {
        return;
    }
    Monitor* selected = service->GetByName(Preferences::Instance()->SelectedMonitor().c_str());
    for (int i = 0; i < service->GetCount() && kOutputFirst + i <= kOutputLast; ++i) {
        if (bar->FindItem(kOutputFirst + i) && service->GetAt(i) == selected) {
            bar->Check(kOutputFirst + i, true);
        }
    }
}

// The index of the checked display item, counted from 0, or -1 when no item is checked.
int MyFrame::CheckedOutput() const {
    wxMenuBar* bar = GetMenuBar();
    for (int id = kOutputFirst; bar && id <= kOutputLast; ++id) {
        if (bar->FindItem(id) && bar->IsChecked(id)) {
            return id - kOutputFirst;
        }
    }
    return -1;
}

void MyFrame::OnChooseOutput(wxCommandEvent& e) {
    MonitorService* service = MonitorService::Get();
    Monitor* m = service ? service->GetAt(e.GetId() - kOutputFirst) : nullptr;
    if (!m) {
        return;
    }
    PreferenceParams p = Preferences::Instance()->GetParams();
    p.selectedMonitor = m->GetName();
    Preferences::Instance()->SetParams(p);
    // Two toggles move the output at once: the first takes it off the old monitor, and the second
    // opens the newly selected one.
    if (fullscreen_) {
        // Move the output there now.
        ToggleFullscreen();
        ToggleFullscreen();
    }
}

// ---------------------------------------------------------------------------
// Cells and banks

void MyFrame::OnBankSwitch(Bank& bank, DeckSelect deck) {
    // Points the deck's cell controls at the bank's nine cells and finds the bank's index in the
    // project. It writes that index to the deck's bank mapping and then updates the list of wanted
    // movies.
    for (int i = 0; i < 9; ++i) {
        if (VelCell* cell = cells_[deck][i]) {
            cell->SetCell(bank.GetCell(i));
            cell->Refresh(false);
        }
    }
    int index = 0;
    // A bank that is not in the project leaves the index at 0.
    for (int i = 0; i < project_->GetBankCount(); ++i) {
        if (project_->GetBank(i) == &bank) {
            index = i;
        }
    }
    if (Channel* selector = ControlLookup::FindMapping(deck == 0 ? "BANK_A" : "BANK_B")) {
        // Bank 2 becomes 2 / 16 × 0.125 = 0.015625 on the selector channel.
        selector->SetValue(index / 16.0f * 0.125f, false);
    }
    if (wxWindow* widget = find(deck == 0 ? "ID_DECKA_BANK" : "ID_DECKB_BANK")) {
        widget->Refresh(false);
    }
    wantShownMovies();
}

void MyFrame::wantShownMovies() {
    // Collects the visuals of every cell in both decks' current banks and passes them to the movie
    // player as the wanted movies. It runs whenever a bank or a shown cell changes.
    std::vector<const VisualSource*> shown;
    for (DeckSelect d : {0, 1}) {
        Bank* bank = project_ ? project_->GetDeck(d).GetBank() : nullptr;
        for (int i = 0; bank && i < Bank::kCellCount; ++i) {
            if (const VisualSource* visual = bank->GetCell(i).GetVisual()) {
                shown.push_back(visual);
            }
        }
    }
    QTMoviePlayer::SetWantedMovies(shown);
}

void MyFrame::SwitchBank(DeckSelect deck, int index) {
    Bank* bank = project_->GetBank(index);
    // Switching to the bank that is already shown does nothing.
    if (bank && project_->GetDeck(deck).GetBank() != bank) {
        project_->GetDeck(deck).SelectBank(*bank);
        OnBankSwitch(*bank, deck);
    }
}

void MyFrame::OnCellTriggered(DeckSelect deck) {
    redrawCells(deck);
    updateCurrentEffect(deck);
}

// Redraws a deck only if its current bank holds the cell. It refreshes the effect labels only if
// the effect changed and the cell is that deck's active one. It refreshes the panel when the cell
// is the one being edited.
void MyFrame::OnCellChanged(Lumivo::Cell& cell, bool effectChanged) {
    for (DeckSelect d : {0, 1}) {
        Bank* bank = project_ ? project_->GetDeck(d).GetBank() : nullptr;
        bool holds = false;
        for (int i = 0; bank && i < 9; ++i) {
            holds |= &bank->GetCell(i) == &cell;
        }
        if (holds) {
            redrawCells(d);
            wantShownMovies();
        }
        if (effectChanged && EngineAdapter::Exists() &&
            EngineAdapter::Instance()->GetActiveCell(d) == &cell) {
            updateCurrentEffect(d);
        }
    }
    LMApplication* app = LMApplication::Instance();
    if (app && app->GetEditedCell() == &cell) {
        if (auto* panel = dynamic_cast<CellParamPanel*>(find("ID_CP_PANEL"))) {
            panel->UpdateContent();
        }
    }
}

void MyFrame::OnShowCellParams(Lumivo::Cell*) {
    redrawCells(0);
    redrawCells(1);
    if (auto* panel = dynamic_cast<CellParamPanel*>(find("ID_CP_PANEL"))) {
        panel->UpdateContent();
    }
}

// The cells' parent is refreshed too, so whatever is drawn around the cells is repainted. A deck
// without cell 1 is skipped entirely.
void MyFrame::redrawCells(DeckSelect deck) {
    if (VelCell* first = cells_[deck][0]) {
        if (wxWindow* parent = first->GetParent()) {
            parent->Refresh(false);
        }
        for (VelCell* c : cells_[deck]) {
            if (c) {
                c->Refresh(false);
            }
        }
    }
}

// Labels and enables the deck's two effect knobs from the active cell's effect. A parameter
// without a name shows "--" and disables its knob; a named one gets the cell's stored value.
void MyFrame::updateCurrentEffect(DeckSelect deck) {
    const char* d = deck == 0 ? "A" : "B";
    Lumivo::Cell* cell =
        EngineAdapter::Exists() ? EngineAdapter::Instance()->GetActiveCell(deck) : nullptr;
    Effect* effect = cell ? cell->GetEffect() : nullptr;
    for (int p = 1; p <= 2; ++p) {
        std::string label = std::string("ID_DECK") + d + "_FX" + std::to_string(p) + "_NAME";
        std::string knob = std::string("ID_DECK") + d + "_FX" + std::to_string(p);
        const char* name = effect ? effect->GetParameterName(p - 1) : nullptr;
        const bool on = name && *name;
        if (auto* text = wxDynamicCast(find(label.c_str()), wxStaticText)) {
            text->SetLabel(on ? wxString::FromUTF8(name) : wxString("--"));
            text->Enable(on);
        }
        if (auto* k = dynamic_cast<VelRotaryButton*>(find(knob.c_str()))) {
            if (on) {
                const CellParams& params = cell->GetParams();
                k->SetValue(p == 1 ? params.fxParam1 : params.fxParam2, false);
            }
            k->Enable(on);
        }
    }
}

void MyFrame::OnMasterFXChanged() {
    // Without a MASTER_FX mapping the master effect counts as on, since 1.0 is above 0.5.
    const bool on = ControlLookup::MappingValue("MASTER_FX", 1.0f) > 0.5f;
    Effect* master = EngineAdapter::Exists() ? EngineAdapter::Instance()->GetMasterFX() : nullptr;
    auto* choice = dynamic_cast<VelEffectSelect*>(find("ID_CHOICE"));
    if (master && choice) {
        choice->SetStringSelection(wxString::FromUTF8(master->GetName()));
    }
    for (int p = 1; p <= 2; ++p) {
        std::string label = "ID_MASTER_FX" + std::to_string(p) + "_NAME";
        std::string knob = "ID_MASTER_FX" + std::to_string(p);
        const char* name = master ? master->GetParameterName(p - 1) : nullptr;
        const bool has = name && *name;
        if (auto* text = wxDynamicCast(find(label.c_str()), wxStaticText)) {
            text->SetLabel(has ? wxString::FromUTF8(name) : wxString("--"));
            // A parameter's label and knob are active only when the parameter has a name and the
            // master effect is on.
            text->Enable(has && on);
        }
        if (wxWindow* k = find(knob.c_str())) {
            k->Enable(has && on);
        }
    }
    for (const char* id : {"ID_MASTER_MIX_TEXT", "ID_MASTER_MIX", "ID_CHOICE"}) {
        if (wxWindow* w = find(id)) {
            w->Enable(on);
        }
    }
}

// Fetches the project instance again after a load and refreshes every view of it: both decks'
// banks, cells and effect labels, the master effect and the cell panel.
void MyFrame::OnReset() {
    project_ = Project::Instance();
    OnBankSwitch(*project_->GetDeck(0).GetBank(), 0);
    OnBankSwitch(*project_->GetDeck(1).GetBank(), 1);
    for (DeckSelect d : {0, 1}) {
        redrawCells(d);
        updateCurrentEffect(d);
    }
    OnMasterFXChanged();
    if (auto* panel = dynamic_cast<CellParamPanel*>(find("ID_CP_PANEL"))) {
        panel->UpdateContent();
    }
}

void MyFrame::OnPreviewClick(wxCommandEvent& e) {
    // Clicking a deck's preview switches that deck to the bank it last triggered from, if that
    // bank is still in the project.
    const DeckSelect deck = e.GetId() == Id("ID_DECKA_PREVIEW") ? 0 : 1;
    LMApplication* app = LMApplication::Instance();
    Bank* bank = app ? app->GetLastTriggeredBank(deck) : nullptr;
    for (int i = 0; bank && i < project_->GetBankCount(); ++i) {
        if (project_->GetBank(i) == bank) {
            SwitchBank(deck, i);
        }
    }
}

std::string MyFrame::ChooseFileToOpen(const char* title, const char* wildcard) {
    wxFileDialog dialog(this, title, "", "", wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    return dialog.ShowModal() == wxID_OK ? std::string(dialog.GetPath().utf8_str()) : std::string();
}

// Here the dialog itself asks before replacing a file, because the path it returns is used exactly
// as given.
std::string MyFrame::ChooseFileToSave(const char* title, const char* wildcard) {
    wxFileDialog dialog(this, title, "", "", wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    return dialog.ShowModal() == wxID_OK ? std::string(dialog.GetPath().utf8_str()) : std::string();
}
