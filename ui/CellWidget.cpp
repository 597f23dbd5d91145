/*
 * Shows one cell of a deck's bank and turns mouse, keyboard, controller pad and drop input into
 * cell actions. A left press records its screen point and starts a 200 ms one-shot timer: moving
 * more than 3 pixels first starts a drag from OnMotion, staying still lets OnDnDTimer fire the
 * cell, and OnMouseUp fires on release when latched or stops a playing deck otherwise. A right
 * press starts a 120 ms timer: held, it shows the parameters and then the menu; released sooner,
 * it shows only the parameters. The single fired_ flag is shared by both buttons and both timers,
 * so each press acts at most once. Painting caches a thumbnail keyed on the visual, the playing
 * state and the size.
 */
#include "ui/CellWidget.h"
#include "ui/MidiLearnMenu.h"

#include <algorithm>
#include <cmath>

#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/tooltip.h>
#include <wx/xrc/xmlres.h>

#include "app/LMApplication.h"
#include "app/MessageReporter.h"
#include "controller/Channel.h"
#include "controller/ControlRoom.h"
#include "display/BlitterService.h"
#include "effects/Effect.h"
#include "engine/EngineAdapter.h"
#include "foundation/Platform.h"
#include "sources/VelBitmap.h"
#include "sources/VisualSource.h"
#include "ui/ControlLookup.h"
#include "ui/MainWindow.h"
#include "ui/SkinnedControls.h"

wxIMPLEMENT_DYNAMIC_CLASS(VelCell, wxWindow);

// clang-format off
wxBEGIN_EVENT_TABLE(VelCell, wxWindow)
    EVT_LEFT_DOWN(VelCell::OnMouseDown)
    EVT_LEFT_UP(VelCell::OnMouseUp)
    EVT_MOTION(VelCell::OnMotion)
    EVT_MOUSE_CAPTURE_LOST(VelCell::OnCaptureLost)
    EVT_RIGHT_DOWN(VelCell::OnRightMouseDown)
    EVT_RIGHT_UP(VelCell::OnRightMouseUp)
    EVT_TIMER(2, VelCell::OnDnDTimer)
    EVT_TIMER(3, VelCell::OnMenuTimer)
    EVT_MENU_RANGE(VelCell::kMenuClearVisual, VelCell::kMenuClearBank, VelCell::OnMenu)
    EVT_KEY_DOWN(VelCell::OnKey)
    EVT_PAINT(VelCell::OnPaint)
    EVT_SIZE(VelCell::OnSize)
    EVT_ENTER_WINDOW(VelCell::OnEnter)
    EVT_LEAVE_WINDOW(VelCell::OnLeave)
wxEND_EVENT_TABLE()
// clang-format on

namespace {
// Shared by every cell and loaded by the first constructor only; OnPaint checks it before drawing.
wxBitmap* editIcon = nullptr;
} // namespace

// Timer ids 2 and 3 must match the EVT_TIMER entries in the event table. The paint background
// style lets wxAutoBufferedPaintDC in OnPaint draw the whole window itself.
VelCell::VelCell() : dragTimer_(this, 2), menuTimer_(this, 3) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!editIcon) {
        editIcon = new wxBitmap(Skin::LoadBitmap(Path("bitmap:skin/celledit.png")));
    }
}

// Unregisters from the pad so it no longer calls back into this cell.
VelCell::~VelCell() {
    if (pad_) {
        pad_->RemoveObserver(*this);
    }
}

void VelCell::SetCell(Lumivo::Cell& cell) {
    cell_ = &cell;
    Refresh(false);
}

// A cell follows one pad at a time; observing a new one drops the previous one.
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
    if (ControlRoom::Exists()) {
        ControlRoom::Instance()->ForceFeedback();
    }
    app->ShowCellParams(cell_);
}

// Deck 0 reads LATCH_A and any other deck reads LATCH_B; a value above 0.5 means latched.
bool VelCell::latched() const {
    // A missing latch mapping counts as latch off.
    return ControlLookup::MappingValue(deck_ == 0 ? "LATCH_A" : "LATCH_B", 0.0f) > 0.5f;
}

// The cell plays when the engine's active cell for this deck is this very cell object.
bool VelCell::isActive() const {
    return cell_ && EngineAdapter::Exists() &&
           EngineAdapter::Instance()->GetActiveCell(deck_) == cell_;
}

// Stored in screen coordinates, so it can be compared with both wxGetMousePosition in the timer
// and converted motion positions.
void VelCell::OnMouseDown(wxMouseEvent& e) {
    pressed_ = ClientToScreen(e.GetPosition());
    fired_ = false;
    dragArmed_ = true;
    dragTimer_.StartOnce(200);
    e.Skip();
}

bool VelCell::movedFromPress(const wxPoint& screen) const {
    return std::hypot(screen.x - pressed_.x, screen.y - pressed_.y) > 3;
}

void VelCell::OnDnDTimer(wxTimerEvent&) {
    // Already set when a drag has started or the release has fired the cell.
    if (fired_) {
        return;
    }
    // A press that moved starts its drag from the motion that moved it
    // (the toolkit starts drags only inside a mouse event); held still, it
    // fires the cell.
    if (movedFromPress(wxGetMousePosition())) {
        return;
    }
    fired_ = true;
    dragArmed_ = false;
    fireCell();
}

void VelCell::OnMotion(wxMouseEvent& e) {
    // Skipped first so that other handlers still get every motion event.
    e.Skip();
    // LeftIsDown guards against motion arriving after a release this window did not see.
    if (!dragArmed_ || fired_ || !e.LeftIsDown()) {
        return;
    }
    if (!movedFromPress(ClientToScreen(e.GetPosition()))) {
        return;
    }
    fired_ = true;
    dragArmed_ = false;
    dragTimer_.Stop();
    startDnD();
}

void VelCell::OnCaptureLost(wxMouseCaptureLostEvent&) {
    dragArmed_ = false;
}

void VelCell::OnMouseUp(wxMouseEvent& e) {
    // Stopping the timer first keeps a release before 200 ms from firing the cell later.
    dragTimer_.Stop();
    dragArmed_ = false;
    LMApplication* app = LMApplication::Instance();
    if (cell_ && app) {
        // Unlatched, a quick click that ends before the timer does nothing unless the cell is
        // already playing, and then it stops the deck.
        if (latched()) {
            if (!fired_) {
                fired_ = true;
                fireCell();
            }
        } else if (isActive()) {
            app->StopDeck(deck_);
        }
    }
    e.Skip();
}

void VelCell::OnRightMouseDown(wxMouseEvent& e) {
    // Resets the same flag that the left button uses, so the menu timer and the release cannot
    // both act.
    fired_ = false;
    menuTimer_.StartOnce(120);
    e.Skip();
}

void VelCell::OnMenuTimer(wxTimerEvent&) {
    if (fired_) {
        return;
    }
    fired_ = true;
    // The parameters are shown before the menu, which GetPopupMenuSelectionFromUser keeps open
    // until the user chooses.
    if (LMApplication* app = LMApplication::Instance(); app && cell_) {
        app->ShowCellParams(cell_);
    }
    showMenu();
}

void VelCell::OnRightMouseUp(wxMouseEvent& e) {
    menuTimer_.Stop();
    if (!fired_) {
        fired_ = true;
        if (LMApplication* app = LMApplication::Instance(); app && cell_) {
            app->ShowCellParams(cell_);
        }
    }
    e.Skip();
}

void VelCell::showMenu() {
    wxMenu menu;
    menu.Append(kMenuClearVisual, wxGetTranslation("Clear Visual"));
    menu.Append(kMenuClearEffect, wxGetTranslation("Clear Effect"));
    menu.Append(kMenuResetCell, wxGetTranslation("Reset Cell"));
    menu.AppendSeparator();
    menu.Append(kMenuImportBank, wxGetTranslation("Import bank..."));
    menu.Append(kMenuExportBank, wxGetTranslation("Export bank..."));
    menu.Append(kMenuClearBank, wxGetTranslation("Clear bank"));
    // The window's name is also the key for the learn items that MidiLearnMenu adds.
    const std::string name(GetName().utf8_str());
    MidiLearnMenu::Append(menu, name);
    // Tooltips are switched off while the menu is open so that the cell's tooltip cannot cover it.
    wxToolTip::Enable(false);
    wxPoint at = ScreenToClient(wxGetMousePosition());
    const int chosen = GetPopupMenuSelectionFromUser(menu, at.x + 3, at.y);
    wxToolTip::Enable(true);
    // Learn items are consumed by MidiLearnMenu::Handle; every other choice reaches OnMenu as a
    // built menu event.
    if (chosen == wxID_NONE || MidiLearnMenu::Handle(chosen, name, *this)) {
        return;
    }
    wxCommandEvent event(wxEVT_MENU, chosen);
    OnMenu(event);
}

// EVT_MENU_RANGE depends on the menu ids being consecutive, from kMenuClearVisual = 1 to
// kMenuClearBank = 6.
void VelCell::OnMenu(wxCommandEvent& e) {
    LMApplication* app = LMApplication::Instance();
    if (!app || !cell_) {
        return;
    }
    switch (e.GetId()) {
    case kMenuClearVisual:
        ClearVisual();
        break;
    case kMenuClearEffect:
        app->SetCellEffect(*cell_, nullptr);
        break;
    case kMenuResetCell:
        ClearVisual();
        app->SetCellEffect(*cell_, nullptr);
        break;
    case kMenuImportBank:
        app->ImportBank(deck_);
        break;
    case kMenuExportBank:
        app->ExportBank(deck_);
        break;
    case kMenuClearBank:
        app->ClearBank(deck_);
        break;
    }
}

void VelCell::ClearVisual() {
    LMApplication* app = LMApplication::Instance();
    if (!app || !cell_) {
        return;
    }
    app->SetCellVisual(*cell_, nullptr);
    CellParams defaults;
    // 255 is every change mask from 1 through 128 added together, so every field of the cell takes
    // its default value.
    app->UpdateCellParams(*cell_, defaults, 255);
    if (app->GetEditedCell() == cell_) {
        app->ShowCellParams(cell_); // the panel shows the defaults
    }
}

void VelCell::ClearEffect() {
    if (LMApplication* app = LMApplication::Instance(); app && cell_) {
        app->SetCellEffect(*cell_, nullptr);
    }
}

// Both decks share one loop: 'S' matches deckA[4] and returns "ID_DECKA_CELL5", 'G' matches
// deckB[4] and returns "ID_DECKB_CELL5", and any other key returns null. The comparison is against
// the uppercase letter that GetKeyCode reports for letter keys.
const char* VelCell::CellForKey(int key) {
    static const char* const deckA[9] = {"A", "Z", "E", "Q", "S", "D", "W", "X", "C"};
    static const char* const deckB[9] = {"R", "T", "Y", "F", "G", "H", "V", "B", "N"};
    static const char* const idsA[9] = {"ID_DECKA_CELL1", "ID_DECKA_CELL2", "ID_DECKA_CELL3",
                                        "ID_DECKA_CELL4", "ID_DECKA_CELL5", "ID_DECKA_CELL6",
                                        "ID_DECKA_CELL7", "ID_DECKA_CELL8", "ID_DECKA_CELL9"};
    static const char* const idsB[9] = {"ID_DECKB_CELL1", "ID_DECKB_CELL2", "ID_DECKB_CELL3",
                                        "ID_DECKB_CELL4", "ID_DECKB_CELL5", "ID_DECKB_CELL6",
                                        "ID_DECKB_CELL7", "ID_DECKB_CELL8", "ID_DECKB_CELL9"};
    for (int i = 0; i < 9; ++i) {
        if (key == deckA[i][0]) {
            return idsA[i];
        }
        if (key == deckB[i][0]) {
            return idsB[i];
        }
    }
    return nullptr;
}

void VelCell::OnKey(wxKeyEvent& e) {
    const int key = e.GetKeyCode();
    // Shift alone still lets a letter through; any other modifier goes on to the menu shortcuts.
    if (e.HasAnyModifiers() && e.GetModifiers() != wxMOD_SHIFT) {
        e.Skip(); // the menus' shortcuts
        return;
    }
    if (key == WXK_BACK) {
        ClearVisual();
        return;
    }
    if (key == WXK_DELETE) {
        ClearEffect();
        return;
    }
    const char* id = CellForKey(key);
    wxWindow* top = wxGetTopLevelParent(this);
    // The target can be any cell in the same top-level window, including one on the other deck. It
    // is only triggered: unlike fireCell, it does not become the edited cell.
    auto* target = id && top ? dynamic_cast<VelCell*>(top->FindWindow(XRCID(id))) : nullptr;
    if (target && target->cell_) {
        if (LMApplication* app = LMApplication::Instance()) {
            app->TriggerCell(target->deck_, *target->cell_);
        }
        return;
    }
    e.Skip();
}

void VelCell::startDnD() {
    if (!cell_) {
        return;
    }
    const wxPoint at = ScreenToClient(pressed_);
    const wxSize size = GetClientSize();
    // A press inside the bottom-right 18-pixel corner, where OnPaint draws the effect icon, drags
    // the effect. For an 80x60 cell that means x > 62 and y > 42. Anywhere else the visual is
    // dragged by its path.
    if (cell_->GetEffect() && at.x > size.x - 18 && at.y > size.y - 18) {
        VelDragObject::Drag(*this, kDragEffect, cell_->GetEffect()->GetName(), wxDrag_DefaultMove);
    } else if (cell_->GetVisual()) {
        wxDragResult result = VelDragObject::Drag(
            *this, kDragVisual, cell_->GetVisual()->GetPath().GetPath(), wxDrag_DefaultMove);
        Trace::Dump("Drag result=%d", static_cast<int>(result));
    }
}

void VelCell::HandleDrop(VelRecieverDataObject& data) {
    LMApplication* app = LMApplication::Instance();
    if (!app || !cell_) {
        return;
    }
    switch (data.GetKind()) {
    case kDragEffect:
        app->SetCellEffect(*cell_, data.GetText().c_str());
        app->ShowCellParams(cell_);
        break;
    case kDragFiles:
        // Of several dropped files only the first one is loaded.
        if (!data.GetFiles().empty()) {
            if (app->SetCellVisual(*cell_, data.GetFiles().front().c_str())) {
                app->ShowCellParams(cell_);
            } else {
                MessageReporter::Show(
                    "Failed to load this file. It might not be supported by your system",
                    MessageIcon::kError);
            }
        }
        break;
    case kDragVisual: {
        const std::string& path = data.GetText();
        if (app->SetCellVisual(*cell_, path.c_str())) {
            app->ShowCellParams(cell_);
        } else if (path.rfind("#camera:", 0) == 0) {
            MessageReporter::Show(
                "Failed to initialize the camera. It might have been disconnected.",
                MessageIcon::kError);
        } else if (path.rfind("#generator:", 0) == 0) {
            MessageReporter::Show("Failed to initialize the generator.", MessageIcon::kError);
        } else {
            MessageReporter::Show(
                "Failed to load this file. It might not be supported by your system",
                MessageIcon::kError);
        }
        break;
    }
    default:
        break;
    }
    Refresh(false);
}

void VelCell::ObserverUpdate(Observable& subject, ObservableData*) {
    auto* pad = dynamic_cast<Channel*>(&subject);
    LMApplication* app = LMApplication::Instance();
    if (!pad || !cell_ || !app) {
        return;
    }
    // Above 0.5 is a pad press; a release stops the deck only when it is unlatched and this cell
    // is the one playing.
    if (pad->GetValue() > 0.5f) {
        app->TriggerCell(deck_, *cell_);
        if (ControlRoom::Exists()) {
            ControlRoom::Instance()->ForceFeedback();
        }
    } else if (!latched() && isActive()) {
        app->StopDeck(deck_);
    }
}

void VelCell::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    // While a project loads on its own thread the cells are being filled:
    // they show as empty slots until it has ended.
    LMApplication* loading = LMApplication::Instance();
    const bool busy = loading && loading->GetFrame() && loading->GetFrame()->IsLongCommandRunning();
    if (!cell_ || busy) {
        // A visual freed meanwhile may leave its address to a new one.
        thumbOf_ = nullptr;
        thumb_ = wxBitmap();
        dc.SetPen(wxPen(GetForegroundColour()));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(0, 0, size.x, size.y);
        return;
    }
    VisualSource* visual = cell_->GetVisual();
    Effect* effect = cell_->GetEffect();
    const bool active = isActive();
    const CellParams& params = cell_->GetParams();

    wxString tip;
    if (visual) {
        tip << "Visual: " << wxString::FromUTF8(visual->GetPath().GetPath());
    }
    if (effect) {
        tip << "\nEffect: " << wxString::FromUTF8(effect->GetName());
    }
    // The mode line is added only when either mode differs from 0.
    if (params.blendingMode != 0 || params.maskingMode != 0) {
        tip << "\nMode  :"
            << wxString::FromUTF8(CellParams::GetBlendingModeString(params.blendingMode)) << "/"
            << wxString::FromUTF8(CellParams::GetMaskingModeString(params.maskingMode));
    }

    // The size only counts when a thumbnail exists, so a cell whose visual has no snapshot is not
    // rebuilt when it is resized.
    if (visual != thumbOf_ || active != thumbGrey_ || (thumb_.IsOk() && thumb_.GetSize() != size)) {
        thumbOf_ = visual;
        thumbGrey_ = active;
        thumb_ = wxBitmap();
        VelBitmap* snapshot = visual ? visual->GetSnapshot() : nullptr;
        if (snapshot && BlitterService::Get() && size.x > 0 && size.y > 0) {
            wxImage image(size.x, size.y);
            BlitterService::Get()->Blit(*snapshot, image);
            if (active) {
                // The playing cell shows grey.
                unsigned char* p = image.GetData();
                // wxImage data is packed RGB, 3 bytes per pixel; each pixel takes the average of
                // its three bytes, for example (200,100,0) becomes (100,100,100).
                for (int i = 0; i < size.x * size.y; ++i, p += 3) {
                    const unsigned char g = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
                    p[0] = p[1] = p[2] = g;
                }
            }
            thumb_ = wxBitmap(image);
        }
    }
    if (thumb_.IsOk()) {
        dc.DrawBitmap(thumb_, 0, 0, false);
    }
    if (effect) {
        wxBitmap icon = effect->GetIcon(kEffectIconSmall);
        if (icon.IsOk()) {
            // The effect icon sits 2 pixels in from the bottom-right corner, the zone that
            // startDnD treats as an effect drag.
            dc.DrawBitmap(icon, size.x - icon.GetWidth() - 2, size.y - icon.GetHeight() - 2, true);
        }
    }
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // A red border marks the cell that is playing.
    dc.SetPen(wxPen(active ? wxColour(255, 0, 0) : GetForegroundColour()));
    dc.DrawRectangle(0, 0, size.x, size.y);
    LMApplication* app = LMApplication::Instance();
    if (app && app->GetEditedCell() == cell_ && editIcon && editIcon->IsOk()) {
        dc.DrawBitmap(*editIcon, 2, 2, true);
    }
    // The tooltip is set only when its text changes, not on every paint.
    if (GetToolTipText() != tip) {
        SetToolTip(tip);
    }
}

void VelCell::OnSize(wxSizeEvent&) {
    // The thumbnail depends on the client size, so a resize repaints and OnPaint rebuilds the
    // thumbnail.
    Refresh(false);
}

void VelCell::OnEnter(wxMouseEvent& e) {
    // Region 1 selects the cell text in the help table.
    HelpZone(*this, kHelpRegion, e);
}

void VelCell::OnLeave(wxMouseEvent& e) {
    HelpZone(*this, kHelpRegion, e);
}
