// A cell of a deck's current bank: its thumbnail, its effect and whether it
// plays; a press fires it, a release stops it again unless the deck's latch
// is on.
#pragma once

#include <memory>

#include <wx/bitmap.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "foundation/Observer.h"
#include "model/Cell.h"
#include "model/Project.h"
#include "ui/ContextHelp.h"

class VisualSource;

class VelCell : public wxWindow, public Observer {
public:
    VelCell();
    ~VelCell() override;
    void SetCell(Lumivo::Cell& cell);
    Lumivo::Cell* GetCell() const { return cell_; }
    void SetDeck(DeckSelect deck) { deck_ = deck; }
    DeckSelect GetDeck() const { return deck_; }
    // Triggers the cell on its deck and makes it the edited cell.
    void fireCell();
    // The pad of the same name: pressed above 0.5.
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    void Observe(Observable& pad);
    static constexpr ContextHelpRegion kHelpRegion = 1;

private:
    void OnMouseDown(wxMouseEvent& e);
    void OnMouseUp(wxMouseEvent& e);
    void OnHoldTimer(wxTimerEvent& e);
    void OnPaint(wxPaintEvent& e);
    void OnSize(wxSizeEvent& e);
    void OnEnter(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);
    void release();
    bool latched() const;

    Lumivo::Cell* cell_ = nullptr;
    DeckSelect deck_ = 0;
    bool fired_ = false;
    wxTimer hold_;
    Observable* pad_ = nullptr;
    // The thumbnail, made again when the visual or the size changes.
    VisualSource* thumbOf_ = nullptr;
    wxBitmap thumb_;

    wxDECLARE_DYNAMIC_CLASS(VelCell);
    wxDECLARE_EVENT_TABLE();
};
