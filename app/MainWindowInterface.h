// What the application asks of the main window after it has changed the
// project or what plays. The main window implements it; the application
// never reaches the window's widgets itself.
#pragma once

#include <string>

#include "model/Project.h"

class I_MainWindow {
public:
    virtual ~I_MainWindow() = default;

    // A cell was triggered or the deck stopped: redraw the deck's cells and
    // its current effect.
    virtual void OnCellTriggered(DeckSelect deck) = 0;
    // The cell's visual, effect or parameters changed; effectChanged says
    // whether its effect is another one now.
    virtual void OnCellChanged(Lumivo::Cell& cell, bool effectChanged) = 0;
    // The cell (or none) is now the edited cell.
    virtual void OnShowCellParams(Lumivo::Cell* cell) = 0;
    // The cell took parameters from the parameter panel.
    virtual void OnCellParamUpdate(Lumivo::Cell& cell) = 0;
    // The deck shows another bank.
    virtual void OnBankSwitch(Bank& bank, DeckSelect deck) = 0;
    // The master effect, or whether it is on, changed.
    virtual void OnMasterFXChanged() = 0;
    // Everything may have changed: take the project again and redraw.
    virtual void OnReset() = 0;

    // The file the user chooses in a dialog with this title, among the
    // files the wildcard ("*.lmvb") matches: one that exists, to be read, or
    // one to be written. Empty when the user cancels.
    virtual std::string ChooseFileToOpen(const char* title, const char* wildcard) = 0;
    virtual std::string ChooseFileToSave(const char* title, const char* wildcard) = 0;
};
