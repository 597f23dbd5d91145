// A cell of a deck's current bank: its picture, its effect's icon and
// whether it plays. A press held still fires it (a quick click fires on
// release when the deck's latch is on), a release stops it again unless the
// latch is on, a press that moves drags its visual or effect (the drag starts
// inside the mouse motion itself, the only place the toolkit starts one), a
// right click shows its parameters and, held, its menu; visuals, effects and desktop
// files can be dropped on it.
#pragma once

#include <wx/bitmap.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "foundation/Observer.h"
#include "model/Cell.h"
#include "model/Project.h"
#include "ui/ContextHelp.h"
#include "ui/DragAndDrop.h"

class VisualSource;

class VelCell : public wxWindow, public Observer, public VelDropWindow {
public:
    VelCell();
    ~VelCell() override;
    void SetCell(Lumivo::Cell& cell);
    Lumivo::Cell* GetCell() const { return cell_; }
    void SetDeck(DeckSelect deck) { deck_ = deck; }
    DeckSelect GetDeck() const { return deck_; }
    // Triggers the cell on its deck and makes it the edited cell.
    void fireCell();
    void startDnD();
    void showMenu();
    // The visual goes and the parameters return to their defaults.
    void ClearVisual();
    void ClearEffect();
    void HandleDrop(VelRecieverDataObject& data) override;
    // The pad of the same name.
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    void Observe(Observable& pad);
    // The cell a letter key fires, as "ID_DECKA_CELL1" ...; null for others.
    static const char* CellForKey(int key);
    static constexpr ContextHelpRegion kHelpRegion = 1;
    enum {
        kMenuClearVisual = 1,
        kMenuClearEffect,
        kMenuResetCell,
        kMenuImportBank,
        kMenuExportBank,
        kMenuClearBank
    };
    void OnMenu(wxCommandEvent& e);

private:
    void OnMouseDown(wxMouseEvent& e);
    void OnMouseUp(wxMouseEvent& e);
    void OnMotion(wxMouseEvent& e);
    void OnCaptureLost(wxMouseCaptureLostEvent& e);
    bool movedFromPress(const wxPoint& screen) const;
    void OnRightMouseDown(wxMouseEvent& e);
    void OnRightMouseUp(wxMouseEvent& e);
    void OnDnDTimer(wxTimerEvent& e);
    void OnMenuTimer(wxTimerEvent& e);
    void OnKey(wxKeyEvent& e);
    void OnPaint(wxPaintEvent& e);
    void OnSize(wxSizeEvent& e);
    void OnEnter(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);
    bool latched() const;
    bool isActive() const;

    Lumivo::Cell* cell_ = nullptr;
    DeckSelect deck_ = 0;
    bool fired_ = false;
    // Between a left press and its release or drag: a move past 3 pixels
    // starts the drag.
    bool dragArmed_ = false;
    wxPoint pressed_;
    wxTimer dragTimer_;
    wxTimer menuTimer_;
    Observable* pad_ = nullptr;
    // The thumbnail, made again when the visual, the size or the playing
    // state changes.
    VisualSource* thumbOf_ = nullptr;
    bool thumbGrey_ = false;
    wxBitmap thumb_;

    wxDECLARE_DYNAMIC_CLASS(VelCell);
    wxDECLARE_EVENT_TABLE();
};
