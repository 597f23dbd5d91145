#include "ui/CellWidget.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/image.h>

#include "app/LMApplication.h"
#include "controller/Channel.h"
#include "display/BlitterService.h"
#include "effects/Effect.h"
#include "engine/EngineAdapter.h"
#include "sources/VelBitmap.h"
#include "sources/VisualSource.h"
#include "ui/ControlLookup.h"

wxIMPLEMENT_DYNAMIC_CLASS(VelCell, wxWindow);

wxBEGIN_EVENT_TABLE(VelCell, wxWindow) EVT_LEFT_DOWN(VelCell::OnMouseDown)
    EVT_LEFT_UP(VelCell::OnMouseUp) EVT_TIMER(2, VelCell::OnHoldTimer) EVT_PAINT(VelCell::OnPaint)
        EVT_SIZE(VelCell::OnSize) EVT_ENTER_WINDOW(VelCell::OnEnter)
            EVT_LEAVE_WINDOW(VelCell::OnLeave) wxEND_EVENT_TABLE()

                VelCell::VelCell()
    : hold_(this, 2) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

VelCell::~VelCell() {
    if (pad_) {
        pad_->RemoveObserver(*this);
    }
}

void VelCell::SetCell(Lumivo::Cell& cell) {
    cell_ = &cell;
    Refresh(false);
}

void VelCell::Observe(Observable& pad) {
    if (pad_) {
        pad_->RemoveObserver(*this);
    }
    pad_ = &pad;
    pad.AddObserver(*this);
}

void VelCell::fireCell() {
    LMApplication* app = LMApplication::Instance();
    if (!cell_ || !app) {
        return;
    }
    app->TriggerCell(deck_, *cell_);
    app->ShowCellParams(cell_);
}

bool VelCell::latched() const {
    // A missing latch mapping counts as latch off.
    return ControlLookup::MappingValue(deck_ == 0 ? "LATCH_A" : "LATCH_B", 0.0f) > 0.5f;
}

void VelCell::release() {
    LMApplication* app = LMApplication::Instance();
    if (!cell_ || !app) {
        return;
    }
    if (latched()) {
        if (!fired_) {
            fired_ = true;
            fireCell();
        }
    } else if (EngineAdapter::Exists() &&
               EngineAdapter::Instance()->GetActiveCell(deck_) == cell_) {
        app->StopDeck(deck_);
    }
}

void VelCell::OnMouseDown(wxMouseEvent& e) {
    fired_ = false;
    // Holding still fires the cell; a quick click fires on release with the
    // latch on.
    hold_.StartOnce(200);
    e.Skip();
}

void VelCell::OnHoldTimer(wxTimerEvent&) {
    if (fired_) {
        return;
    }
    fired_ = true;
    fireCell();
}

void VelCell::OnMouseUp(wxMouseEvent& e) {
    hold_.Stop();
    release();
    e.Skip();
}

void VelCell::ObserverUpdate(Observable& subject, ObservableData*) {
    auto* pad = dynamic_cast<Channel*>(&subject);
    if (!pad) {
        return;
    }
    if (pad->GetValue() > 0.5f) {
        fired_ = true;
        fireCell();
    } else {
        fired_ = true;
        release();
    }
}

void VelCell::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    VisualSource* visual = cell_ ? cell_->GetVisual() : nullptr;
    if (visual != thumbOf_ || (thumb_.IsOk() && thumb_.GetSize() != size)) {
        thumbOf_ = visual;
        thumb_ = wxBitmap();
        VelBitmap* snapshot = visual ? visual->GetSnapshot() : nullptr;
        if (snapshot && BlitterService::Get() && size.x > 0 && size.y > 0) {
            wxImage image(size.x, size.y);
            BlitterService::Get()->Blit(*snapshot, image);
            thumb_ = wxBitmap(image);
        }
    }
    if (thumb_.IsOk()) {
        dc.DrawBitmap(thumb_, 0, 0, false);
    }
    const bool active = cell_ && EngineAdapter::Exists() &&
                        EngineAdapter::Instance()->GetActiveCell(deck_) == cell_;
    if (cell_ && cell_->GetEffect()) {
        dc.SetFont(GetFont());
        wxString name = wxString::FromUTF8(cell_->GetEffect()->GetName());
        wxSize text = dc.GetTextExtent(name);
        dc.SetBrush(wxBrush(wxColour(0, 0, 0, 160)));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(0, size.y - text.y - 2, size.x, text.y + 2);
        dc.SetTextForeground(wxColour(230, 230, 230));
        dc.DrawText(name, 3, size.y - text.y - 1);
    }
    // The frame: bright when the cell plays on its deck.
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(active ? wxColour(255, 150, 30) : wxColour(70, 74, 82), active ? 3 : 1));
    dc.DrawRectangle(active ? 1 : 0, active ? 1 : 0, size.x - (active ? 2 : 0),
                     size.y - (active ? 2 : 0));
}

void VelCell::OnSize(wxSizeEvent&) {
    Refresh(false);
}

void VelCell::OnEnter(wxMouseEvent& e) {
    InformationManager::Instance()->ProcessZoneEnter(*this, kHelpRegion);
    e.Skip();
}

void VelCell::OnLeave(wxMouseEvent& e) {
    InformationManager::Instance()->ProcessZoneLeave(*this, kHelpRegion);
    e.Skip();
}
