// The control window: loaded from the layout file "res:Lumivo.xrc", it owns
// the 30 ms timer that drives everything that is not the engine thread,
// wires the skinned controls, binds the decks' cell widgets to the current
// banks and carries the menu commands. The application (LMApplication) and
// the engine adapter do the real work.
//
// Window thread only, but for PostRequestForIdle (any thread: it only posts
// an event) and ObserverUpdate from the engine adapter (engine thread: it
// only sets a flag the next tick reads).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "app/MainWindowInterface.h"
#include "app/ProjectRecovery.h"
#include "foundation/Observer.h"
#include "model/Project.h"
#include "ui/ContextHelp.h"
#include "ui/MidiWake.h"
#include "ui/PrepareCommand.h"

class Channel;
class wxSplitterEvent;
class TempoConsole;
class TempoLink;
class UIControllerSource;
class WindowAudio;
class EffectFolderWatcher;
class LongCommand;
class RecordControls;
class PlayKeys;
class UIControlChannel;
class VelCell;
class VelFrameMeter;
class wxStatusBar;
class VelProgressBar;
class VelProgressWheel;
class VelRotaryButton;

namespace GPU {
class DisplayProperties;
}

wxDECLARE_EVENT(VEL_EVT_IDLE_REQUEST, wxCommandEvent);
wxDECLARE_EVENT(VEL_EVT_START, wxCommandEvent);

// The master-effect chooser.
class VelEffectSelect : public wxChoice, public Observer {
public:
    VelEffectSelect() = default;
    ~VelEffectSelect() override;
    void Init();
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    static constexpr ContextHelpRegion kHelpRegion = 33;

private:
    void OnSelect(wxCommandEvent& e);
    void OnEnter(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);
    void setMaster(int index);

    Channel* select_ = nullptr; // "FXM_SELECT"
    Channel* master_ = nullptr; // "MASTER_FX"

    wxDECLARE_DYNAMIC_CLASS(VelEffectSelect);
};

class MyFrame : public wxFrame, public Observer, public I_MainWindow {
public:
    MyFrame();
    ~MyFrame() override;

    // Whether the layout file held the frame.
    bool IsLoaded() const { return loaded_; }
    bool Init();
    void PostRequestForIdle();
    void PostStartEvent(const char* file);

    void PostLongCommand(LongCommand* command);
    void OnLongComandOver();
    bool IsLongCommandRunning() const { return command_ != nullptr; }
    // Queues a project for loading at the next tick, as the open dialog
    // does.
    void QueueLoad(const std::string& path);
    bool IsLoadPending() const { return loadPending_; }

    void SwitchBank(DeckSelect deck, int index);
    void updateMRU();
    void updateTitle(const char* name);
    void redrawCells(DeckSelect deck);
    // The movies of the banks the decks show are opened ahead in the
    // background, so a trigger plays at once; the others let their decoders go.
    void wantShownMovies();
    void updateCurrentEffect(DeckSelect deck);
    void initCell(const char* id, DeckSelect deck);
    bool IsFullscreen() const { return fullscreen_; }
    const std::string& GetCurrentFile() const { return currentFile_; }
    // Saves the project to the file; false, with a message, when it cannot.
    bool SaveProject(const std::string& file);
    // Saves under a name chosen in the save dialog, ".lmv" added when it
    // lacks it; an existing file of that name is replaced only when the
    // user says so. False when nothing was saved.
    bool SaveProjectAs(const std::string& chosen);
    // The display checked in the Output menu (0 the first), -1 for none.
    int CheckedOutput() const;
    // The file browser's folder becomes the last-path preference (not saved).
    void StoreBrowserFolder();
    // Flips the full-screen output (the menu command and Escape).
    void ToggleFullscreen();
    // One tick of the window's timer (what the timer runs every 30 ms).
    void Tick();
    VelFrameMeter* GetFrameMeter() const { return meter_; }
    // The channels of the window's skinned controls, by name.
    UIControlChannel* GetControlChannel(const char* name) const;
    // "Prepare for performance" on these cells, behind its progress
    // dialog; false when a run is already going or there is nothing to
    // prepare. The run, while it goes (null after).
    bool PrepareCells(const std::vector<Lumivo::Cell*>& cells, PrepareQuality quality);
    PrepareRun* GetPrepareRun() const { return prepare_.get(); }

    // I_MainWindow
    void OnCellTriggered(DeckSelect deck) override;
    void OnCellChanged(Lumivo::Cell& cell, bool effectChanged) override;
    void OnShowCellParams(Lumivo::Cell* cell) override;
    void OnCellParamUpdate(Lumivo::Cell&) override {}
    void OnBankSwitch(Bank& bank, DeckSelect deck) override;
    void OnMasterFXChanged() override;
    void OnReset() override;
    std::string ChooseFileToOpen(const char* title, const char* wildcard) override;
    std::string ChooseFileToSave(const char* title, const char* wildcard) override;

    // From the engine adapter.
    void ObserverUpdate(Observable& subject, ObservableData* data) override;

    // The process was asked to end (SIGTERM, SIGINT): the next tick closes
    // the window as the user would.
    static void RequestClose() { closeRequested_ = true; }

private:
    void OnQuit(wxCommandEvent&) { Close(); }
    void OnNew(wxCommandEvent&);
    void OnLoad(wxCommandEvent&);
    void OnSave(wxCommandEvent&);
    void OnSaveAs(wxCommandEvent&);
    void OnPreferences(wxCommandEvent&);
    void OnFullscreen(wxCommandEvent&) { ToggleFullscreen(); }
    void OnPurge(wxCommandEvent&);
    void OnClearBackground(wxCommandEvent&);
    void OnCutCell(wxCommandEvent&);
    void OnCopyCell(wxCommandEvent&);
    void OnPasteCell(wxCommandEvent&);
    void OnImportBank(wxCommandEvent&);
    void OnExportBank(wxCommandEvent&);
    void OnPrepare(wxCommandEvent&);
    void OnTimer(wxTimerEvent&);
    void OnDeckClick(wxCommandEvent&) {}
    void OnPreviewClick(wxCommandEvent&);
    void onSplitterChanged(wxSplitterEvent&);
    void OnMRUSelected(wxCommandEvent&);
    void onClose(wxCloseEvent&);
    void onSize(wxSizeEvent&);
    void OnGettingStarted(wxCommandEvent&);
    void OnReferenceManual(wxCommandEvent&);
    void OnReleaseNotes(wxCommandEvent&);
    void OnGotoWebSite(wxCommandEvent&);
    void OnIdle(wxCommandEvent&);
    void OnStartEvent(wxCommandEvent&);
    void OnAbout(wxCommandEvent&);
    void OnKey(wxKeyEvent&);
    void OnChooseOutput(wxCommandEvent&);
    void fillOutputMenu();
    // The Output menu's check mark on the preferences' display.
    void syncOutputMenu();
    void autoplay();

    // With unsaved changes, asks whether to save them: true when they are
    // saved or discarded, false when the user cancels (or the save fails).
    bool keepOrDiscardChanges();
    bool saveAs();
    // Gives the keyboard focus back to the window's controls after it was
    // disabled.
    void focusConsole();
    void openDocument(const char* path);
    void registerChannel(const char* id, ContextHelpRegion region);
    void setupSkin();
    void startEngine();
    bool startEngineOn(GPU::DisplayProperties* properties);
    GPU::DisplayProperties* previewProperties();
    void restartOutput();
    // The full-screen output's display switched off: the output goes to the
    // preview, and back to full screen when that display shows again.
    void watchDisplays();
    void statusAndPurge(double t);
    void placeMeter(wxStatusBar* status);
    void writeStats();
    void pendingLoad();
    // At start: a recovery file left by a run that did not end cleanly is
    // offered for reopening.
    void offerRecovery();
    void movieVolumes();
    wxWindow* find(const char* id) const;

    wxTimer timer_;
    std::unique_ptr<LayoutManager> layout_;
    // Watches the effect folders; their changes are read on this thread.
    std::unique_ptr<EffectFolderWatcher> effectWatcher_;
    void onEffectFilesChanged();
    void refreshEffectBrowser();
    Project* project_ = nullptr;
    VelProgressWheel* wheel_ = nullptr;
    VelProgressBar* moviePos_[2] = {nullptr, nullptr};
    VelCell* cells_[2][9] = {};
    std::vector<UIControlChannel*> channels_;
    bool loaded_ = false;
    bool fullscreen_ = false;
    // The output left full screen because its display went away.
    bool awaitingDisplay_ = false;
    std::atomic<bool> restartRequested_{false};
    bool engineEnabled_ = false;
    LongCommand* command_ = nullptr;
    double lastPurge_ = 0;
    bool memoryPurgeAllowed_ = true;
    bool loadPending_ = false;
    std::string pendingPath_;
    std::string currentFile_;
    std::string openFolder_;
    std::unique_ptr<GPU::DisplayProperties> previewProps_;
    // The window's controls as a controller source, and the audio and
    // tempo links the tempo switcher and the engine use.
    std::unique_ptr<UIControllerSource> uiSource_;
    std::unique_ptr<TempoLink> tempo_;
    std::unique_ptr<WindowAudio> audio_;
    std::unique_ptr<TempoConsole> tempoConsole_;
    // Recording the output and snapshots (the Record menu, the status bar).
    std::unique_ptr<RecordControls> record_;
    // Cells to trigger after the first project has loaded (LUMIVO_AUTOPLAY).
    std::string autoplay_;
    // The display to go full screen on after the first load (0: none).
    int startFullscreen_ = 0;
    // A bank file to import into deck A after the first load.
    std::string pendingBank_;
    // MIDI messages applied as they come instead of at the next tick.
    std::unique_ptr<MidiWake> midiWake_;
    // The unsaved changes kept beside the settings once a minute.
    std::unique_ptr<ProjectRecovery> recovery_;
    // A recovery file is loading: the project it came from ("" untitled).
    bool recovering_ = false;
    std::string recoveredFrom_;
    static std::atomic<bool> closeRequested_;
    // LUMIVO_STATS: where the benchmark figures go, and the ticks measured.
    struct {
        std::string file;
        double last = 0;
        double tickSeconds = 0;
        int ticks = 0;
        // GPU objects by kind before the engine first started: what the
        // start-up keeps (its rating renderer) is not the engine's.
        std::vector<long> gpuBefore;
    } stats_;
    // The engine's frame rate in the status bar (owned by the bar).
    VelFrameMeter* meter_ = nullptr;
    // The playing keys, whatever control has the focus.
    std::unique_ptr<PlayKeys> keys_;
    // Clips being prepared for performance (null when none).
    std::unique_ptr<PrepareRun> prepare_;

    wxDECLARE_EVENT_TABLE();
};
