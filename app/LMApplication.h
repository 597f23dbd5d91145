// The application: the one door through which windows, the controller and
// the automation act on cells, banks and decks. Each operation edits the
// project, tells the engine through its adapter, keeps the modified flag and
// lets the main window redraw. Window thread only.
#pragma once

#include "app/ApplicationBase.h"
#include "model/Cell.h"
#include "model/Project.h"

#include <string>

#include <wx/font.h>
#include <wx/menu.h>

class I_MainWindow;
class MyFrame;
class Path;

class LMApplication : public ApplicationBase {
public:
    LMApplication();
    ~LMApplication() override;

    // The installed application, or null before start-up installs it.
    static LMApplication* Instance();
    const char* GetApplicationName() const override { return "Lumivo"; }

    // Start-up (the program's own sequence, with its log lines) and the
    // main window it creates. Init is false when the program must end; the
    // message that says why has been shown.
    bool Init(int argc, char** argv);
    void InitSpecific();
    // The document the desktop or the command line asks to open ("" for a
    // plain launch): the window opens it once it shows, instead of the
    // sample project.
    void ReportFileOpen(const char* path);
    // Asks the main window for an idle turn; any thread.
    void PostRequestForIdle();
    static void DoIdle() {}
    MyFrame* GetFrame() const { return frame_; }
    // The command-line document, empty if none.
    const std::string& GetCommandLineDocument() const { return document_; }
    // Whether "-forcelevel N" was given, and N.
    bool IsLevelForced() const { return levelForced_; }
    int GetForcedLevel() const { return forcedLevel_; }

    // The toolkit's default interface font at 10 points, made once.
    static wxFont GetDefaultFont();
    // The camera menu's set-up entries: one, "Setup...", identifier 3.
    void FillCameraSetupMenuSpecific(wxMenu& menu);
    void SetDefaultFileFilter(const char* filter) { fileFilter_ = filter ? filter : ""; }
    const std::string& GetDefaultFileFilter() const { return fileFilter_; }

    // Not owned; null until the main window exists (nothing is redrawn
    // then, and bank files cannot be chosen).
    void SetMainWindow(I_MainWindow* window) { window_ = window; }
    I_MainWindow* GetMainWindow() const { return window_; }

    // Triggering and stopping.
    void TriggerCell(DeckSelect deck, Lumivo::Cell& cell);
    void StopDeck(DeckSelect deck);
    // Shows the bank on the deck; what plays does not change.
    void SwitchBank(DeckSelect deck, Bank& bank);
    // The bank that was the deck's current bank when it last triggered a
    // cell; null when it has not since the last reset.
    Bank* GetLastTriggeredBank(DeckSelect deck) const;

    // Editing cells.
    // Null or empty path: the cell's visual is cleared. False, with the cell
    // unchanged, when the visual cannot be loaded.
    bool SetCellVisual(Lumivo::Cell& cell, const char* path);
    // Null or empty name: the cell's effect is cleared. A name the effect
    // library does not have leaves the cell as it is.
    void SetCellEffect(Lumivo::Cell& cell, const char* name);
    // The cell takes all of params; the engine applies the fields in
    // changeMask.
    void UpdateCellParams(Lumivo::Cell& cell, CellParams& params, int changeMask);
    void ShowCellParams(Lumivo::Cell* cell);
    Lumivo::Cell* GetEditedCell() const { return edited_; }
    // The deck's active cell keeps the live effect-knob positions (the
    // control room's "FXA_CC_1" ... mappings).
    void ProcessEnter(DeckSelect deck);

    // Clipboard: act on the edited cell; nothing without one.
    void CopyCell();
    void CutCell();
    void PasteCell();
    void ResetClipboard();
    const Lumivo::Cell& GetClipboard() const { return clipboard_; }

    // Banks.
    void ClearBank(DeckSelect deck);
    // Ask the main window for a bank file, then exchange the deck's current
    // bank with it.
    void ImportBank(DeckSelect deck);
    void ExportBank(DeckSelect deck);
    // The same with the file given; false when nothing was read or written.
    bool ImportBank(DeckSelect deck, const Path& file);
    bool ExportBank(DeckSelect deck, const Path& file);

    // Background and master effect. Null or empty: none.
    void SetBackground(const char* path);
    void SetMasterEffect(const char* name);
    void EnableMaster(bool on);

    // Memory and reset.
    void PurgeVisuals();
    // A new empty project on a stopped engine.
    void Reset();

    bool IsModified() const { return modified_; }
    void ClearModified() { modified_ = false; }
    // A project reopened from its recovery file holds changes no file has.
    void MarkModified() { modified_ = true; }

private:
    // False, with a log line naming the operation, for a deck other than
    // A (0) or B (1).
    static bool validDeck(DeckSelect deck, const char* operation);

    bool InitServices(int level);
    void InitUISpecific();

    I_MainWindow* window_ = nullptr;
    MyFrame* frame_ = nullptr;
    std::string document_;
    std::string fileFilter_;
    bool levelForced_ = false;
    int forcedLevel_ = 0;
    Lumivo::Cell clipboard_;
    bool modified_ = false;
    Bank* lastTriggered_[2] = {nullptr, nullptr};
    Lumivo::Cell* edited_ = nullptr;
};
