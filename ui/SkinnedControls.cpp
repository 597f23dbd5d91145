/*
 * Implements skinned wxWidgets controls that draw themselves from bitmap resources: a crossfader,
 * position and speed bars, a rotary knob, a two-state button, framed pictures, drop targets for
 * the trash and the deck previews, a bank selector, a busy wheel, and panels and buttons that
 * report help regions. Bitmaps come through Skin::LoadBitmap from the resource service. Several
 * classes share their pictures through static pointers counted by an instance counter, so the
 * first constructor loads them and the last destructor frees them. The sliders and bars keep a
 * tiled background bitmap for the current client size, rebuild it on resize and paint the thumb
 * over it from the Channel value; mouse drags capture the pointer, turn pointer movement into a
 * value and push it into the channel. RegisterSkinnedControlHandlers adds XRC handlers so a layout
 * file can create these classes by name, and it must run before such a layout is loaded.
 */
#include "ui/SkinnedControls.h"
#include "ui/MidiLearnMenu.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <type_traits>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/tglbtn.h>
#include <wx/xrc/xmlres.h>

#include "app/LMApplication.h"
#include "display/BlitterService.h"
#include "engine/EngineAdapter.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "foundation/TimeService.h"
#include "model/Project.h"
#include "sources/VelBitmap.h"
#include "transitions/TransitionLibrary.h"
#include "ui/CellWidget.h"
#include "ui/ControlLookup.h"

// ---------------------------------------------------------------------------
// Pictures

wxBitmap Skin::LoadBitmap(const Path& path, wxBitmapType type) {
    // Without the resource service there is nothing to load from, so an empty bitmap is returned;
    // callers test IsOk, so a missing skin leaves that part blank.
    if (!VelResourcesService::instance_) {
        return wxBitmap();
    }
    // The unique_ptr takes ownership of the image the service creates, so the image is deleted on
    // every return path once it has been copied into the bitmap.
    std::unique_ptr<wxImage> image(VelResourcesService::instance_->CreateWxImage(path, type));
    if (!image || !image->IsOk()) {
        return wxBitmap();
    }
    return wxBitmap(*image);
}

// Puts exactly one separator between folder and name unless the folder is empty or already ends in
// '/': "bitmap:banks" with "led_1.jpg" gives "bitmap:banks/led_1.jpg", while "bitmap:rotary/" is
// used as it stands.
Path Skin::Join(const Path& folder, const char* name) {
    std::string text = folder.GetPath();
    if (!text.empty() && text.back() != '/') {
        text += '/';
    }
    return Path((text + name).c_str());
}

namespace {
// Fills a fixed 1024-byte buffer, so snprintf cuts longer results short; b is passed even when the
// format has only one %s, and the extra argument is then ignored.
std::string Format(const char* format, const char* a, const char* b = nullptr) {
    char buffer[1024];
    snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// A folder counts as present if it exists on disk or the resource service's type query returns 1
// for it.
bool IsFolder(const Path& folder) {
    if (wxFileName::DirExists(wxString::FromUTF8(folder.GetPath()))) {
        return true;
    }
    return VelResourcesService::instance_ &&
           VelResourcesService::instance_->GetSysResourceType(folder) == 1;
}
} // namespace

// Loads count numbered frames from folder into bitmaps_, one slot per frame in order, so slot i
// holds the file numbered i + 1: with prefix "led_" and JPEG, slot 2 holds "led_3.jpg". A missing
// folder is only logged and loading goes on; the method returns true in every case.
bool VelMultiBitmap::Init(const Path& folder, const char* prefix, int count, wxBitmapType type) {
    if (!IsFolder(folder)) {
        Trace::UserLog("failed to find directory %s", folder.GetPath());
    }
    // PNG and JPEG get their own extension; any other type falls back to "gif".
    const char* extension = type == wxBITMAP_TYPE_PNG    ? "png"
                            : type == wxBITMAP_TYPE_JPEG ? "jpg"
                                                         : "gif";
    // Clearing first makes a second Init replace the frames rather than add to them.
    bitmaps_.clear();
    for (int i = 1; i <= count; ++i) {
        char name[256];
        snprintf(name, sizeof name, "%s%d.%s", prefix, i, extension);
        Path file = Skin::Join(folder, name);
        wxBitmap bitmap = Skin::LoadBitmap(file, type);
        if (bitmap.IsOk()) {
            bitmaps_.push_back(std::make_unique<wxBitmap>(bitmap));
        } else {
            Trace::UserLog("Failed to load resource %s", file.GetPath());
            // A failed frame keeps a null slot so the later frames stay at their own indices;
            // GetBitmap then returns null for it and painters skip the draw.
            bitmaps_.push_back(nullptr);
        }
    }
    return true;
}

const wxBitmap* VelMultiBitmap::GetBitmap(int index) const {
    // Out-of-range indices give null instead of reading past the vector, so painters can pass
    // computed indices without checking them first.
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    return bitmaps_[index].get();
}

// Reports a drag as a wxEVT_SCROLL_THUMBTRACK carrying position, dispatched through this window's
// own handlers; wxScrollEvent is a command event, so it also climbs to parent windows that bind
// scroll events.
template <class Base> void VelChannelControl<Base>::sendThumbTrack(int position) {
    wxScrollEvent event(wxEVT_SCROLL_THUMBTRACK, this->GetId(), position);
    event.SetEventObject(this);
    this->HandleWindowEvent(event);
}

namespace {
// Draws a tile centred vertically, with its mask.
void DrawCentred(wxDC& dc, const wxBitmap& bitmap, int x, int height) {
    // The tile's top is placed so its middle meets the window's middle: a 10-pixel tile in a
    // 30-pixel window goes at y = 10. The final true draws through the bitmap's mask.
    if (bitmap.IsOk()) {
        dc.DrawBitmap(bitmap, x, height / 2 - bitmap.GetHeight() / 2, true);
    }
}
// A tile that failed to load counts as zero wide, which is what ends the tiling loops.
int WidthOf(const wxBitmap& b) {
    return b.IsOk() ? b.GetWidth() : 0;
}
int HeightOf(const wxBitmap& b) {
    return b.IsOk() ? b.GetHeight() : 0;
}
} // namespace

// ---------------------------------------------------------------------------
// Crossfader

wxIMPLEMENT_DYNAMIC_CLASS(VelMixerSlider, wxWindow);

// clang-format off
wxBEGIN_EVENT_TABLE(VelMixerSlider, wxWindow)
    EVT_PAINT(VelMixerSlider::OnPaint)
    EVT_LEFT_DOWN(VelMixerSlider::OnLeftDown)
    EVT_RIGHT_DOWN(VelMixerSlider::OnRightDown)
    EVT_LEFT_UP(VelMixerSlider::OnLeftUp)
    EVT_MOTION(VelMixerSlider::OnMotion)
    EVT_SIZE(VelMixerSlider::OnSize)
    EVT_ENTER_WINDOW(VelMixerSlider::OnEnter)
    EVT_LEAVE_WINDOW(VelMixerSlider::OnLeave)
    EVT_MENU_RANGE(1, 9, VelMixerSlider::OnTransition)
wxEND_EVENT_TABLE()
// clang-format on

VelMixerSlider::VelMixerSlider() {
    // Loads the six crossfader tiles; any that fail stay invalid and are drawn as nothing.
    const char* folder = "bitmap:mixerslider";
    center_ = Skin::LoadBitmap(Path(Format("%s/center.gif", folder).c_str()));
    left_ = Skin::LoadBitmap(Path(Format("%s/left.gif", folder).c_str()));
    right_ = Skin::LoadBitmap(Path(Format("%s/right.gif", folder).c_str()));
    lEnd_ = Skin::LoadBitmap(Path(Format("%s/l_end.gif", folder).c_str()));
    rEnd_ = Skin::LoadBitmap(Path(Format("%s/r_end.gif", folder).c_str()));
    thumb_ = Skin::LoadBitmap(Path(Format("%s/thumb.gif", folder).c_str()));
    // The paint-only background style stops wx from erasing behind the control; OnPaint covers the
    // whole client area with the cached background, and wxAutoBufferedPaintDC expects this style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

// Builds the cached track: a fill in the background colour, the centre tile in the middle, left
// tiles stepping out to the left end cap and right tiles out to the right end cap. halfTravel_
// ends as the total width of the left tiles and is how far the thumb moves either side of centre.
// With W = 200, centre width 20, left width 10 and left cap 5, x starts at 90, eight left tiles
// take it to 10, halfTravel_ becomes 80 and the cap lands at 5.
void VelMixerSlider::buildBackground(const wxSize& size) {
    const int W = size.x, H = size.y;
    // A zero-sized window would give an invalid bitmap, so each side is at least one pixel.
    background_ = std::make_unique<wxBitmap>(std::max(W, 1), std::max(H, 1));
    wxMemoryDC dc(*background_);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, W, H);
    const int cw = WidthOf(center_), lw = WidthOf(left_), rw = WidthOf(right_);
    const int lew = WidthOf(lEnd_), rew = WidthOf(rEnd_);
    int x = W / 2 - cw / 2;
    DrawCentred(dc, center_, x, H);
    halfTravel_ = 0;
    // A missing tile measures nothing, so the loops end.
    while (lw > 0 && lw + lew < x) {
        x -= lw;
        halfTravel_ += lw;
        DrawCentred(dc, left_, x, H);
    }
    DrawCentred(dc, lEnd_, x - lew, H);
    // Right tiles start just after the centre tile and stop while there is still room for the
    // right end cap.
    x = W / 2 - cw / 2 + cw;
    while (rw > 0 && x + rw + rew < W) {
        DrawCentred(dc, right_, x, H);
        x += rw;
    }
    DrawCentred(dc, rEnd_, x, H);
}

// Paints the cached track, then the thumb at centre = W/2 − halfTravel_ + 2·halfTravel_·value:
// with W = 200 and halfTravel_ = 80, the value 0 puts it at 20, 0.5 at 100 and 1 at 180.
void VelMixerSlider::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    // The cache is dropped when its size no longer matches the client, which also covers a size
    // change that came without an OnSize.
    if (background_ && background_->GetSize() != size) {
        background_.reset();
    }
    if (!background_) {
        buildBackground(size);
    }
    dc.DrawBitmap(*background_, 0, 0, false);
    const int centre =
        size.x / 2 - halfTravel_ + static_cast<int>(2 * halfTravel_ * Channel::GetValue());
    if (thumb_.IsOk()) {
        dc.DrawBitmap(thumb_, centre - thumb_.GetWidth() / 2, size.y / 2 - thumb_.GetHeight() / 2,
                      true);
    }
}

// Inverts the paint formula, v = (x + halfTravel_ − W/2) / halfTravel_ · 0.5, clamped to 0..1:
// with W = 200 and halfTravel_ = 80, x = 20 gives 0, x = 100 gives 0.5 and x = 180 gives 1, and
// points past the ends clamp. The thumb-track event carries the value as a whole percentage.
void VelMixerSlider::moveTo(int x) {
    if (halfTravel_ <= 0) {
        return; // not painted yet: the travel is unknown
    }
    const int W = GetClientSize().x;
    float v = (static_cast<float>(x + halfTravel_ - W / 2) / halfTravel_) * 0.5f;
    v = std::min(1.0f, std::max(0.0f, v));
    sendThumbTrack(static_cast<int>(100 * v));
    // The channel keeps the value and marks it changed.
    Channel::SetValue(v, true);
    Refresh(false);
}

// The first click jumps the thumb to the pointer; capturing the mouse keeps the drag going when
// the pointer leaves the control, until OnLeftUp releases it.
void VelMixerSlider::OnLeftDown(wxMouseEvent& e) {
    moveTo(e.GetX());
    if (!HasCapture()) {
        CaptureMouse();
    }
    capturing_ = true;
}

// Motion without a press that started here is ignored, so hovering never moves the fader.
void VelMixerSlider::OnMotion(wxMouseEvent& e) {
    if (capturing_) {
        moveTo(e.GetX());
    }
}

void VelMixerSlider::OnLeftUp(wxMouseEvent&) {
    if (capturing_) {
        capturing_ = false;
        if (HasCapture()) {
            ReleaseMouse();
        }
    }
}

void VelMixerSlider::SetValue(float value, bool mark) {
    // The control shows the value as given, unclamped.
    Channel::SetValue(value, mark);
    Refresh(false);
}

// Dropping the cache makes OnPaint rebuild the track at the new size; halfTravel_ keeps its old
// value until then.
void VelMixerSlider::OnSize(wxSizeEvent&) {
    background_.reset();
    Refresh(true);
}

// Builds a popup with one check item per transition in library order, numbered from 1, with the
// engine's current transition checked, followed by the MIDI-learn items for "BLEND_UI". A
// dismissed menu gives wxID_NONE; MidiLearnMenu handles its own ids, and any other chosen id is
// turned into a menu event and passed to OnTransition.
void VelMixerSlider::OnRightDown(wxMouseEvent& e) {
    wxMenu menu;
    TransitionEffect* current =
        EngineAdapter::Exists() ? EngineAdapter::Instance()->GetTransition() : nullptr;
    int id = 1;
    IteratorPtr<TransitionEffect> it(TransitionLibrary::Instance()->GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next(), ++id) {
        TransitionEffect* t = it->CurrentItem();
        menu.AppendCheckItem(id, wxString::FromUTF8(t->GetName().c_str()));
        menu.Check(id, t == current);
    }
    MidiLearnMenu::Append(menu, "BLEND_UI");
    // Runs the menu modally and returns the chosen id, so the choice is handled here rather than
    // by the event table.
    const int chosen = GetPopupMenuSelectionFromUser(menu, e.GetPosition());
    if (chosen == wxID_NONE || MidiLearnMenu::Handle(chosen, "BLEND_UI", *this)) {
        return;
    }
    wxCommandEvent event(wxEVT_MENU, chosen);
    OnTransition(event);
}

// Walks the library in the same order as the menu and stops at the n-th item: id 3 counts down to
// zero on the third transition, which the engine then uses. An id beyond the library's size
// changes nothing.
void VelMixerSlider::OnTransition(wxCommandEvent& e) {
    int n = e.GetId();
    IteratorPtr<TransitionEffect> it(TransitionLibrary::Instance()->GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (--n == 0) {
            EngineAdapter::Instance()->SetTransition(*it->CurrentItem());
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Position and speed bars

wxIMPLEMENT_DYNAMIC_CLASS(VelProgressBar, wxWindow);

// clang-format off
wxBEGIN_EVENT_TABLE(VelProgressBar, wxWindow)
    EVT_PAINT(VelProgressBar::OnPaint)
    EVT_SIZE(VelProgressBar::OnSize)
    EVT_ENTER_WINDOW(VelProgressBar::OnEnter)
    EVT_LEAVE_WINDOW(VelProgressBar::OnLeave)
    EVT_LEFT_DOWN(VelProgressBar::OnLeftDown)
    EVT_MOTION(VelProgressBar::OnMotion)
    EVT_LEFT_UP(VelProgressBar::OnLeftUp)
    EVT_MOUSE_CAPTURE_LOST(VelProgressBar::OnCaptureLost)
wxEND_EVENT_TABLE()
// clang-format on

VelProgressBar::Shared* VelProgressBar::shared_ = nullptr;
int VelProgressBar::instances_ = 0;

// The first bar loads the left, centre and right tiles into shared_ for all bars; instances_
// counts live bars so the last destructor can free them.
VelProgressBar::VelProgressBar() {
    if (instances_++ == 0) {
        shared_ = new Shared;
        shared_->left = Skin::LoadBitmap(Path("bitmap:progressbar/left.gif"));
        shared_->right = Skin::LoadBitmap(Path("bitmap:progressbar/right.gif"));
        shared_->center = Skin::LoadBitmap(Path("bitmap:progressbar/center.gif"));
    }
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

VelProgressBar::~VelProgressBar() {
    if (--instances_ == 0) {
        delete shared_;
        shared_ = nullptr;
    }
}

// Each bar loads its own thumb, named after thumbName under the progress bar folder, and keeps the
// help region it reports on hover.
void VelProgressBar::Init(const char* thumbName, ContextHelpRegion region) {
    thumb_ = Skin::LoadBitmap(Path(Format("%s/%s.gif", "bitmap:progressbar", thumbName).c_str()));
    region_ = region;
}

// Clamps to 0..1 before comparing. On a 200-pixel bar, going from 0.5 to 0.504 moves 0.8 pixel and
// is dropped, while 0.5 to 0.51 moves 2 pixels and is stored and repainted.
void VelProgressBar::SetValue(float value, bool mark) {
    value = std::min(1.0f, std::max(0.0f, value));
    // A change the thumb cannot show (a pixel or less) is dropped, channel
    // included, so a playing movie does not repaint the bar every tick.
    if (std::fabs(Channel::GetValue() - value) * GetClientSize().x > 1.0f) {
        Channel::SetValue(value, mark);
        Refresh(false);
    }
}

// Draws the left cap at x = 0, repeats the centre tile while it still leaves room for the right
// cap, then draws the right cap; trackStart_ and trackEnd_ record where the track between the caps
// begins and ends. They are set before decorateBackground runs, so a subclass drawing there can
// place marks with thumbCentre.
void VelProgressBar::buildBackground(const wxSize& size) {
    const int W = size.x, H = size.y;
    background_ = std::make_unique<wxBitmap>(std::max(W, 1), std::max(H, 1));
    wxMemoryDC dc(*background_);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, W, H);
    const wxBitmap& left = shared_->left;
    const wxBitmap& center = shared_->center;
    const wxBitmap& right = shared_->right;
    if (left.IsOk()) {
        dc.DrawBitmap(left, 0, 0, false);
    }
    int x = WidthOf(left);
    const int cw = WidthOf(center);
    while (cw > 0 && x + cw + WidthOf(right) < W) {
        dc.DrawBitmap(center, x, 0, false);
        x += cw;
    }
    if (right.IsOk()) {
        dc.DrawBitmap(right, x, 0, false);
    }
    trackStart_ = WidthOf(left);
    trackEnd_ = x;
    decorateBackground(dc);
}

// Maps a value to the thumb's centre so the thumb stays inside the track: with trackStart_ 4,
// trackEnd_ 104 and a 10-pixel thumb, the margin m is 9 and the travel 89, so 0 gives 9 and 1
// gives 98.
int VelProgressBar::thumbCentre(float value) const {
    const int tw = WidthOf(thumb_);
    const int m = trackStart_ + tw / 2;
    return static_cast<int>(m + (trackEnd_ - tw / 2 - m - 1) * value);
}

// Shared by the progress and speed bars: rebuilds the cached background when it is missing or the
// wrong size, copies it, then draws thumb centred vertically at the position for shown. Callers
// choose both the value and the bitmap, which lets the speed bar swap in its own thumb.
void VelProgressBar::paintBar(float shown, const wxBitmap& thumb) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    if (background_ && background_->GetSize() != size) {
        background_.reset();
    }
    if (!background_) {
        buildBackground(size);
    }
    dc.DrawBitmap(*background_, 0, 0, false);
    if (thumb.IsOk()) {
        const int centre = thumbCentre(shown);
        dc.DrawBitmap(thumb, centre - thumb.GetWidth() / 2, (size.y - thumb.GetHeight()) / 2,
                      false);
    }
}

void VelProgressBar::OnPaint(wxPaintEvent&) {
    paintBar(Channel::GetValue(), thumb_);
}

// Inverse of thumbCentre with clamping: with the numbers above, x = 54 gives 45/89, about 0.51,
// and anything left of 9 gives 0. A track too short for the thumb has no travel and gives 0.
float VelProgressBar::ValueAt(int x) const {
    const int tw = WidthOf(thumb_);
    const int m = trackStart_ + tw / 2;
    const int travel = trackEnd_ - tw / 2 - m - 1;
    if (travel <= 0) {
        return 0.0f;
    }
    return std::min(1.0f, std::max(0.0f, static_cast<float>(x - m) / travel));
}

// A user drag stores the value without marking it changed and hands it to the scrub_ callback, if
// one is set.
void VelProgressBar::userMoved(float v) {
    Channel::SetValue(v, false);
    Refresh(false);
    if (scrub_) {
        scrub_(v);
    }
}

void VelProgressBar::OnLeftDown(wxMouseEvent& e) {
    // When the bar is not interactive or is disabled, the click is skipped so that other handlers
    // still receive it.
    if (!interactive() || !IsEnabled()) {
        e.Skip();
        return;
    }
    if (!HasCapture()) {
        CaptureMouse();
    }
    dragging_ = true;
    userMoved(ValueAt(e.GetX()));
}

void VelProgressBar::OnMotion(wxMouseEvent& e) {
    // Checking LeftIsDown as well keeps a drag whose button release was missed from following the
    // pointer.
    if (dragging_ && e.LeftIsDown()) {
        userMoved(ValueAt(e.GetX()));
    }
    e.Skip();
}

void VelProgressBar::OnLeftUp(wxMouseEvent& e) {
    if (dragging_) {
        dragging_ = false;
        if (HasCapture()) {
            ReleaseMouse();
        }
    }
    e.Skip();
}

// Losing capture ends the drag; wx expects this event to be handled while the mouse is captured.
void VelProgressBar::OnCaptureLost(wxMouseCaptureLostEvent&) {
    dragging_ = false;
}

void VelProgressBar::OnSize(wxSizeEvent&) {
    background_.reset();
    Refresh(true);
}

wxIMPLEMENT_DYNAMIC_CLASS(VelSpeedBar, VelProgressBar);

// clang-format off
wxBEGIN_EVENT_TABLE(VelSpeedBar, VelProgressBar)
    EVT_PAINT(VelSpeedBar::OnPaint)
    EVT_MOUSEWHEEL(VelSpeedBar::OnWheel)
    EVT_LEFT_DCLICK(VelSpeedBar::OnDoubleClick)
wxEND_EVENT_TABLE()
// clang-format on

wxBitmap* VelSpeedBar::speedOne_ = nullptr;
int VelSpeedBar::speedInstances_ = 0;

// The normal-speed thumb is shared by all speed bars and counted apart from the progress bar's
// shared tiles.
VelSpeedBar::VelSpeedBar() {
    if (speedInstances_++ == 0) {
        speedOne_ = new wxBitmap(Skin::LoadBitmap(Path("bitmap:progressbar/speedone.gif")));
    }
}

VelSpeedBar::~VelSpeedBar() {
    if (--speedInstances_ == 0) {
        delete speedOne_;
        speedOne_ = nullptr;
    }
}

// The painted value snaps to 0.75 anywhere strictly between 0.7 and 0.8, so the thumb sits on the
// mark; the channel keeps its exact value.
float VelSpeedBar::ShownValue(float value) {
    return (value > 0.7f && value < 0.8f) ? 0.75f : value;
}

// Draws a white mark one pixel left of the thumb centre for 0.75, from y = 2 down to two pixels
// above the bottom of the centre tile. It runs inside buildBackground, after the track ends are
// known.
void VelSpeedBar::decorateBackground(wxDC& dc) {
    const int x = thumbCentre(0.75f) - 1;
    dc.SetPen(*wxWHITE_PEN);
    dc.DrawLine(x, 2, x, HeightOf(shared_->center) - 3 + 1);
}

void VelSpeedBar::userMoved(float v) {
    // The channel tells the control room, which sets the deck's speed.
    Channel::SetValue(std::min(1.0f, std::max(0.0f, v)), true);
    Refresh(false);
}

void VelSpeedBar::OnWheel(wxMouseEvent& e) {
    if (!IsEnabled() || e.GetWheelRotation() == 0) {
        return;
    }
    // A zero wheel delta would divide by zero, so 120 is used instead. A rotation of −240 with a
    // delta of 120 is −2 notches, lowering the value by twice kWheelStep before clamping.
    const int delta = e.GetWheelDelta() > 0 ? e.GetWheelDelta() : 120;
    const float notches = static_cast<float>(e.GetWheelRotation()) / delta;
    userMoved(Channel::GetValue() + notches * kWheelStep);
}

// Goes through userMoved like a drag, so the channel is clamped and marked changed.
void VelSpeedBar::OnDoubleClick(wxMouseEvent&) {
    if (IsEnabled()) {
        userMoved(kNormalSpeed);
    }
}

// Positions the thumb by the snapped value and swaps in the speed-one picture when that value
// counts as normal speed and the picture loaded; otherwise the bar's own thumb is drawn.
void VelSpeedBar::OnPaint(wxPaintEvent&) {
    const float shown = ShownValue(Channel::GetValue());
    const bool normal = IsNormalSpeed(shown) && speedOne_ && speedOne_->IsOk();
    paintBar(shown, normal ? *speedOne_ : thumb_);
}

// ---------------------------------------------------------------------------
// Rotary knob

wxIMPLEMENT_DYNAMIC_CLASS(VelRotaryButton, wxWindow);

// clang-format off
wxBEGIN_EVENT_TABLE(VelRotaryButton, wxWindow)
    EVT_PAINT(VelRotaryButton::OnPaint)
    EVT_LEFT_DOWN(VelRotaryButton::OnLeftDown)
    EVT_LEFT_UP(VelRotaryButton::OnLeftUp)
    EVT_MOTION(VelRotaryButton::OnMotion)
    EVT_ENTER_WINDOW(VelRotaryButton::OnEnter)
    EVT_LEAVE_WINDOW(VelRotaryButton::OnLeave)
wxEND_EVENT_TABLE()
// clang-format on

VelMultiBitmap* VelRotaryButton::images_ = nullptr;
wxBitmap* VelRotaryButton::disabled_ = nullptr;
int VelRotaryButton::instances_ = 0;

// The first knob loads the 21 frames "1.gif" to "21.gif" into shared slots 0..20 and a separate
// "0.gif" for the disabled look; all knobs share them until the last one is destroyed.
VelRotaryButton::VelRotaryButton() {
    if (instances_++ == 0) {
        images_ = new VelMultiBitmap;
        images_->Init(Path("bitmap:rotary/"), "", 21, wxBITMAP_TYPE_GIF);
        disabled_ = new wxBitmap(Skin::LoadBitmap(Path("bitmap:rotary/0.gif")));
    }
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

VelRotaryButton::~VelRotaryButton() {
    if (--instances_ == 0) {
        delete images_;
        delete disabled_;
        images_ = nullptr;
        disabled_ = nullptr;
    }
}

void VelRotaryButton::SetValue(float value, bool mark) {
    // position_ is the value mapped into minimum_..maximum_ and truncated to a whole number: with
    // 0..100, 0.456 gives 45. The channel keeps the value as given.
    position_ = static_cast<float>(static_cast<int>(minimum_ + (maximum_ - minimum_) * value));
    Channel::SetValue(value, mark);
    Refresh(false);
}

int VelRotaryButton::GetImageIndex() const {
    // Scales position_ to one of the 21 frames: 45 in 0..100 gives 9, and maximum_ gives 20, the
    // last loaded frame.
    return static_cast<int>((position_ - minimum_) / (maximum_ - minimum_) * 20);
}

// A press only records the pointer and captures the mouse; the knob turns in OnMotion.
void VelRotaryButton::OnLeftDown(wxMouseEvent& e) {
    if (!IsThisEnabled()) {
        return;
    }
    if (!HasCapture()) {
        CaptureMouse();
    }
    capturing_ = true;
    lastX_ = e.GetX();
    lastY_ = e.GetY();
}

void VelRotaryButton::OnLeftUp(wxMouseEvent&) {
    if (!IsThisEnabled()) {
        return;
    }
    if (capturing_) {
        capturing_ = false;
        if (HasCapture()) {
            ReleaseMouse();
        }
    }
}

void VelRotaryButton::OnMotion(wxMouseEvent& e) {
    if (!capturing_) {
        return;
    }
    // Vertical drag turns the knob: each pixel upward adds half a unit, so 10 pixels up from 45
    // gives 50, and horizontal movement has no effect. lastY_ moves on every event, so each step
    // is measured from the previous one.
    position_ += (lastY_ - e.GetY()) * 0.5f;
    lastY_ = e.GetY();
    position_ = std::min<float>(maximum_, std::max<float>(minimum_, position_));
    // After clamping to the range, the thumb-track event carries the position and the channel gets
    // its 0..1 fraction, marked changed.
    sendThumbTrack(static_cast<int>(position_));
    Channel::SetValue((position_ - minimum_) / (maximum_ - minimum_), true);
    Refresh(false);
}

// Enabled knobs draw the frame for position_, skipping a frame that failed to load; disabled knobs
// draw the shared disabled picture.
void VelRotaryButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (IsThisEnabled()) {
        if (const wxBitmap* b = images_->GetBitmap(GetImageIndex())) {
            dc.DrawBitmap(*b, 0, 0, true);
        }
    } else if (disabled_->IsOk()) {
        dc.DrawBitmap(*disabled_, 0, 0, true);
    }
}

// ---------------------------------------------------------------------------
// Two-state button

wxIMPLEMENT_DYNAMIC_CLASS(VelToggleButton, wxWindow);

// clang-format off
wxBEGIN_EVENT_TABLE(VelToggleButton, wxWindow)
    EVT_PAINT(VelToggleButton::OnPaint)
    EVT_LEFT_DOWN(VelToggleButton::OnLeftDown)
    EVT_ENTER_WINDOW(VelToggleButton::OnEnter)
    EVT_LEAVE_WINDOW(VelToggleButton::OnLeave)
wxEND_EVENT_TABLE()
// clang-format on

wxBitmap* VelToggleButton::disabled_ = nullptr;
int VelToggleButton::instances_ = 0;

// Only the disabled picture is shared across toggle buttons; each button's on and off pictures
// come from Init.
VelToggleButton::VelToggleButton() {
    if (instances_++ == 0) {
        disabled_ = new wxBitmap(
            Skin::LoadBitmap(Path(Format("%smodes-empty.jpg", "bitmap:buttons/").c_str())));
    }
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

VelToggleButton::~VelToggleButton() {
    if (--instances_ == 0) {
        delete disabled_;
        disabled_ = nullptr;
    }
}

// Loads "<name>-on.jpg" and "<name>-off.jpg" from folder and keeps the help region; the repaint
// lets a button already on screen pick up the new pictures.
void VelToggleButton::Init(const Path& folder, const char* name, ContextHelpRegion region) {
    on_ = Skin::LoadBitmap(Skin::Join(folder, Format("%s-on.jpg", name).c_str()));
    off_ = Skin::LoadBitmap(Skin::Join(folder, Format("%s-off.jpg", name).c_str()));
    region_ = region;
    Refresh(false);
}

void VelToggleButton::SetValue(float value, bool mark) {
    // Any value above 0.5 counts as on. The new state goes to store, and the change is marked only
    // when mark is set.
    state_ = value > 0.5f;
    store(GetValue());
    if (mark) {
        SetChanged();
    }
    Refresh(false);
}

void VelToggleButton::SetToggleValue(bool on) {
    // Marks a change only when the state actually flips, so repeating the current state notifies
    // nobody.
    if (on != state_) {
        state_ = on;
        store(GetValue());
        SetChanged();
    }
}

// A click flips the state, stores and marks it, repaints, then sends wxEVT_TOGGLEBUTTON whose
// integer is the new value, so windows that bind toggle events react as they would to a native
// toggle button.
void VelToggleButton::OnLeftDown(wxMouseEvent&) {
    if (!IsThisEnabled()) {
        return;
    }
    state_ = !state_;
    store(GetValue());
    Refresh(false);
    SetChanged();
    wxCommandEvent event(wxEVT_TOGGLEBUTTON, GetId());
    event.SetEventObject(this);
    event.SetInt(static_cast<int>(GetValue()));
    HandleWindowEvent(event);
}

// Disabled buttons show the shared empty picture; enabled ones show on or off by value, but only
// when the on picture loaded, so a button without a skin stays blank.
void VelToggleButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (!IsThisEnabled()) {
        if (disabled_->IsOk()) {
            dc.DrawBitmap(*disabled_, 0, 0, false);
        }
    } else if (on_.IsOk()) {
        const wxBitmap& b = GetValue() != 0 ? on_ : off_;
        if (b.IsOk()) {
            dc.DrawBitmap(b, 0, 0, false);
        }
    }
}

// ---------------------------------------------------------------------------
// Framed pictures, trash, previews

wxIMPLEMENT_DYNAMIC_CLASS(VelStaticBitmap, wxWindow);

// clang-format off
wxBEGIN_EVENT_TABLE(VelStaticBitmap, wxWindow)
    EVT_PAINT(VelStaticBitmap::OnPaint)
wxEND_EVENT_TABLE()
// clang-format on

VelStaticBitmap::~VelStaticBitmap() {
    releaseOwned();
}

// Deletes the shown bitmap only if this control made it; a bitmap passed in by a caller is only
// forgotten.
void VelStaticBitmap::releaseOwned() {
    if (owned_) {
        delete shown_;
    }
    shown_ = nullptr;
    owned_ = false;
}

// Shows the caller's bitmap without taking ownership, so the caller must keep it alive while it is
// shown or replace it first.
void VelStaticBitmap::SetBitmap(wxBitmap* bitmap) {
    releaseOwned();
    shown_ = bitmap;
    Refresh();
}

// Renders picture through the blitter into a bitmap of the control's client size, which the
// control owns until it is replaced or destroyed. A null picture or a missing blitter leaves
// nothing shown.
void VelStaticBitmap::SetBitmap(VelBitmap* picture) {
    releaseOwned();
    if (picture && BlitterService::Get()) {
        const wxSize size = GetClientSize();
        wxImage image(std::max(size.x, 1), std::max(size.y, 1));
        BlitterService::Get()->Blit(*picture, image);
        shown_ = new wxBitmap(image);
        owned_ = true;
    }
    Refresh();
}

// With a bitmap, draws it and then only an outline in the foreground colour; without one, the same
// rectangle is filled with the background colour.
void VelStaticBitmap::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetPen(wxPen(GetForegroundColour()));
    if (shown_ && shown_->IsOk()) {
        dc.DrawBitmap(*shown_, 0, 0, false);
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
    } else {
        dc.SetBrush(wxBrush(GetBackgroundColour()));
    }
    dc.DrawRectangle(0, 0, size.x, size.y);
}

wxIMPLEMENT_DYNAMIC_CLASS(VelTrashButton, VelStaticBitmap);

// clang-format off
wxBEGIN_EVENT_TABLE(VelTrashButton, VelStaticBitmap)
    EVT_ENTER_WINDOW(VelTrashButton::OnEnter)
    EVT_LEAVE_WINDOW(VelTrashButton::OnLeave)
wxEND_EVENT_TABLE()
// clang-format on

void VelTrashButton::OnEnter(wxMouseEvent& e) {
    HelpZone(*this, kHelpRegion, e);
}

void VelTrashButton::OnLeave(wxMouseEvent& e) {
    HelpZone(*this, kHelpRegion, e);
}

void VelTrashButton::HandleDrop(VelRecieverDataObject& data) {
    // Only what comes from a cell: a browser's items are not the trash's.
    auto* cell = dynamic_cast<VelCell*>(data.GetSource());
    if (!cell) {
        return;
    }
    // A visual drag clears the cell's visual and an effect drag its effect; other kinds change
    // nothing.
    if (data.GetKind() == kDragVisual) {
        cell->ClearVisual();
    } else if (data.GetKind() == kDragEffect) {
        cell->ClearEffect();
    }
}

wxIMPLEMENT_DYNAMIC_CLASS(VelDeckPreview, wxWindow);

// Takes the dropped path from the text, or from the first file for a file drop, and an empty file
// list does nothing. The master preview sets the master effect or background; any other preview
// picks deck 1 for ID_DECKB_PREVIEW and deck 0 otherwise, then applies the path to that deck's
// active cell as its effect or visual.
void VelDeckPreview::HandleDrop(VelRecieverDataObject& data) {
    LMApplication* app = LMApplication::Instance();
    if (!app) {
        return;
    }
    std::string path = data.GetText();
    if (data.GetKind() == kDragFiles) {
        if (data.GetFiles().empty()) {
            return;
        }
        path = data.GetFiles().front();
    }
    if (GetId() == XRCID("ID_PREVIEW")) {
        if (data.GetKind() == kDragEffect) {
            app->SetMasterEffect(path.c_str());
        } else {
            app->SetBackground(path.c_str());
        }
        return;
    }
    const DeckSelect deck = GetId() == XRCID("ID_DECKB_PREVIEW") ? 1 : 0;
    Lumivo::Cell* cell =
        EngineAdapter::Exists() ? EngineAdapter::Instance()->GetActiveCell(deck) : nullptr;
    if (!cell) {
        return;
    }
    if (data.GetKind() == kDragEffect) {
        app->SetCellEffect(*cell, path.c_str());
    } else {
        app->SetCellVisual(*cell, path.c_str());
    }
}

// clang-format off
wxBEGIN_EVENT_TABLE(VelDeckPreview, wxWindow)
    EVT_LEFT_DOWN(VelDeckPreview::OnLeftDown)
    EVT_ENTER_WINDOW(VelDeckPreview::OnEnter)
    EVT_LEAVE_WINDOW(VelDeckPreview::OnLeave)
    EVT_SIZE(VelDeckPreview::OnSize)
    EVT_PAINT(VelDeckPreview::OnPaint)
wxEND_EVENT_TABLE()
// clang-format on

void VelDeckPreview::OnLeftDown(wxMouseEvent& e) {
    // A click becomes a wxEVT_BUTTON with this control's id, so the layout can treat the preview
    // as a button; the skip keeps the default click handling.
    wxCommandEvent event(wxEVT_BUTTON, GetId());
    event.SetEventObject(this);
    HandleWindowEvent(event);
    e.Skip();
}

void VelDeckPreview::OnEnter(wxMouseEvent& e) {
    HelpZone(*this, region_, e);
}

void VelDeckPreview::OnLeave(wxMouseEvent& e) {
    HelpZone(*this, region_, e);
}

void VelDeckPreview::OnPaint(wxPaintEvent&) {
    // The engine draws here; the toolkit only validates the area.
    wxPaintDC dc(this);
}

// ---------------------------------------------------------------------------
// Bank selector

wxIMPLEMENT_DYNAMIC_CLASS(VelBankWidget, wxWindow);

// clang-format off
wxBEGIN_EVENT_TABLE(VelBankWidget, wxWindow)
    EVT_PAINT(VelBankWidget::OnPaint)
    EVT_LEFT_DOWN(VelBankWidget::OnLeftDown)
    EVT_LEFT_DCLICK(VelBankWidget::OnLeftDown)
    EVT_LEFT_UP(VelBankWidget::OnLeftUp)
    EVT_ENTER_WINDOW(VelBankWidget::OnEnter)
    EVT_LEAVE_WINDOW(VelBankWidget::OnLeave)
wxEND_EVENT_TABLE()
// clang-format on

VelBankWidget::Shared* VelBankWidget::shared_ = nullptr;
int VelBankWidget::instances_ = 0;

// The first bank widget loads the background and the ten digit pictures "led_1.jpg" to
// "led_10.jpg" into slots 0..9, shared until the last widget goes.
VelBankWidget::VelBankWidget() {
    if (instances_++ == 0) {
        shared_ = new Shared;
        shared_->background = Skin::LoadBitmap(Path("bitmap:banks/background.jpg"));
        shared_->digits.Init(Path("bitmap:banks/"), "led_", 10, wxBITMAP_TYPE_JPEG);
    }
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

VelBankWidget::~VelBankWidget() {
    // Unregisters from each channel it observes before going away, so those channels do not notify
    // a destroyed widget.
    for (Channel* c : observed_) {
        c->RemoveObserver(*this);
    }
    if (--instances_ == 0) {
        delete shared_;
        shared_ = nullptr;
    }
}

bool VelBankWidget::Init(DeckSelect deck) {
    deck_ = deck;
    // Drops any earlier registrations so a second Init does not observe twice, then observes the
    // deck's bank and enter mappings; a name with no mapping is skipped. Returns true in every
    // case.
    for (Channel* c : observed_) {
        c->RemoveObserver(*this);
    }
    observed_.clear();
    const char* names[2] = {deck == 0 ? "BANK_A" : "BANK_B",
                            deck == 0 ? "ID_DECKA_ENTER" : "ID_DECKB_ENTER"};
    for (const char* name : names) {
        if (Channel* c = ControlLookup::FindMapping(name)) {
            c->AddObserver(*this);
            observed_.push_back(c);
        }
    }
    return true;
}

namespace {
// Position of bank among the project's banks, or 0 when it is not found.
[[maybe_unused]] int BankIndex(Project& project, Bank* bank) {
    for (int i = 0; i < project.GetBankCount(); ++i) {
        if (project.GetBank(i) == bank) {
            return i;
        }
    }
    return 0;
}
} // namespace

// Shows the bank number counting from 1 as two digit pictures at fixed positions: bank index 11
// gives n = 12, drawing slot 1 and then slot 2. A missing digit picture is left out.
void VelBankWidget::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (shared_->background.IsOk()) {
        dc.DrawBitmap(shared_->background, 0, 0, true);
    }
    Project* project = Project::Instance();
    const int n = BankIndex(*project, project->GetDeck(deck_).GetBank()) + 1;
    if (const wxBitmap* tens = shared_->digits.GetBitmap(n / 10)) {
        dc.DrawBitmap(*tens, 22, 6, false);
    }
    if (const wxBitmap* units = shared_->digits.GetBitmap(n % 10)) {
        dc.DrawBitmap(*units, 37, 6, false);
    }
}

// Clicking above y = 17 steps to the next bank and lower down to the previous, wrapping at both
// ends: with 4 banks, up from 3 goes to 0 and down from 0 goes to 3. Double-clicks come here too,
// so fast clicks each take a step.
void VelBankWidget::OnLeftDown(wxMouseEvent& e) {
    Project* project = Project::Instance();
    const int count = project->GetBankCount();
    const int current = BankIndex(*project, project->GetDeck(deck_).GetBank());
    const int next = e.GetY() < 17 ? (current + 1) % count : (current + count - 1) % count;
    if (LMApplication* app = LMApplication::Instance()) {
        app->SwitchBank(deck_, *project->GetBank(next));
    }
    Refresh(false);
}

int VelBankWidget::BankIndexOf(float value, int bankCount) {
    // Rounds value·bankCount·8 to the nearest whole number and wraps it below 16: value 0.25 with
    // 2 banks gives 4.
    return static_cast<int>(std::floor(value * bankCount * 8 + 0.5)) % 16;
}

// Called by the observed channels. A channel whose name contains "note" runs the deck's enter
// action when its value is above 0.5; any other channel selects the bank given by BankIndexOf, and
// an index with no bank changes nothing.
void VelBankWidget::ObserverUpdate(Observable& subject, ObservableData*) {
    auto* channel = dynamic_cast<Channel*>(&subject);
    LMApplication* app = LMApplication::Instance();
    if (!channel || !app) {
        return;
    }
    if (strstr(channel->GetName(), "note")) {
        if (channel->GetValue() > 0.5f) {
            app->ProcessEnter(deck_);
        }
        return;
    }
    Project* project = Project::Instance();
    const int index = BankIndexOf(channel->GetValue(), project->GetBankCount());
    if (Bank* bank = project->GetBank(index)) {
        app->SwitchBank(deck_, *bank);
    }
    Refresh(false);
}

void VelBankWidget::OnEnter(wxMouseEvent& e) {
    HelpZone(*this, kHelpRegion, e);
}

void VelBankWidget::OnLeave(wxMouseEvent& e) {
    HelpZone(*this, kHelpRegion, e);
}

// ---------------------------------------------------------------------------
// Busy wheel

wxIMPLEMENT_DYNAMIC_CLASS(VelProgressWheel, wxWindow);

// clang-format off
wxBEGIN_EVENT_TABLE(VelProgressWheel, wxWindow)
    EVT_PAINT(VelProgressWheel::OnPaint)
wxEND_EVENT_TABLE()
// clang-format on

VelMultiBitmap* VelProgressWheel::images_ = nullptr;
wxBitmap* VelProgressWheel::disabled_ = nullptr;
int VelProgressWheel::instances_ = 0;

// The first wheel loads kFrames numbered frames and a "0.png" shown when disabled; all wheels
// share them.
VelProgressWheel::VelProgressWheel() {
    if (instances_++ == 0) {
        images_ = new VelMultiBitmap;
        images_->Init(Path("bitmap:wheel/"), "", kFrames, wxBITMAP_TYPE_PNG);
        disabled_ = new wxBitmap(Skin::LoadBitmap(Path("bitmap:wheel/0.png")));
    }
    SetBackgroundStyle(wxBG_STYLE_PAINT);
}

VelProgressWheel::~VelProgressWheel() {
    if (--instances_ == 0) {
        delete images_;
        delete disabled_;
        images_ = nullptr;
        disabled_ = nullptr;
    }
}

// Restarts the animation at the first frame and starts the step timer from now.
void VelProgressWheel::Reset() {
    lastStep_ = TimeService::Instance()->GetTime();
    frame_ = 0;
}

// Advances one frame, wrapping after kFrames, only when more than 0.3 has passed on TimeService's
// clock since the last step; calls in between do nothing, so it can be called as often as wanted.
void VelProgressWheel::Trigger() {
    const double now = TimeService::Instance()->GetTime();
    if (now - lastStep_ > 0.3) {
        frame_ = (frame_ + 1) % kFrames;
        lastStep_ = now;
        Refresh(false);
    }
}

// Shows the current frame over a cleared background when enabled, or the shared disabled picture
// otherwise.
void VelProgressWheel::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (IsThisEnabled()) {
        if (const wxBitmap* b = images_->GetBitmap(frame_)) {
            dc.DrawBitmap(*b, 0, 0, true);
        }
    } else if (disabled_->IsOk()) {
        dc.DrawBitmap(*disabled_, 0, 0, true);
    }
}

// ---------------------------------------------------------------------------
// Panels and buttons

wxIMPLEMENT_DYNAMIC_CLASS(VelPanel, wxPanel);

// clang-format off
wxBEGIN_EVENT_TABLE(VelPanel, wxPanel)
    EVT_ENTER_WINDOW(VelPanel::OnEnter)
    EVT_LEAVE_WINDOW(VelPanel::OnLeave)
wxEND_EVENT_TABLE()
// clang-format on

void VelPanel::OnEnter(wxMouseEvent& e) {
    HelpZone(*this, region_, e);
}

void VelPanel::OnLeave(wxMouseEvent& e) {
    HelpZone(*this, region_, e);
}

wxIMPLEMENT_DYNAMIC_CLASS(VelButton, wxBitmapButton);

// clang-format off
wxBEGIN_EVENT_TABLE(VelButton, wxBitmapButton)
    EVT_ENTER_WINDOW(VelButton::OnEnter)
    EVT_LEAVE_WINDOW(VelButton::OnLeave)
wxEND_EVENT_TABLE()
// clang-format on

VelButton::VelButton() {
    SetMargins(4, 4);
}

// Uses "<name>-off.jpg" as the normal picture and "<name>-on.jpg" when pressed or focused; a
// picture that fails to load leaves that state as it was. Returns true in every case.
bool VelButton::Init(const Path& folder, const char* name, ContextHelpRegion region) {
    wxBitmap off = Skin::LoadBitmap(Skin::Join(folder, Format("%s-off.jpg", name).c_str()));
    wxBitmap on = Skin::LoadBitmap(Skin::Join(folder, Format("%s-on.jpg", name).c_str()));
    if (off.IsOk()) {
        SetBitmapLabel(off);
    }
    if (on.IsOk()) {
        SetBitmapPressed(on);
        SetBitmapFocus(on);
    }
    region_ = region;
    return true;
}

void VelButton::OnEnter(wxMouseEvent& e) {
    HelpZone(*this, region_, e);
}

void VelButton::OnLeave(wxMouseEvent& e) {
    HelpZone(*this, region_, e);
}

// ---------------------------------------------------------------------------
// Creation by the window layout file

namespace {
// Creates a control of class T for an XRC object of the same class name.
template <class T> class VelControlXmlHandler : public wxXmlResourceHandler {
public:
    // AddWindowStyles lets the layout file use the standard window style flags on these controls.
    explicit VelControlXmlHandler(const char* className) : className_(className) {
        AddWindowStyles();
    }
    // XRC_MAKE_INSTANCE reuses an object the loader was given or else creates a new T; the control
    // is then created under the XRC parent with the layout's id, position, size, style and name,
    // and SetupWindow applies the common window properties. Only classes derived from wxPanel get
    // their child objects built.
    wxObject* DoCreateResource() override {
        XRC_MAKE_INSTANCE(control, T)
        control->Create(m_parentAsWindow, GetID(), GetPosition(), GetSize(), GetStyle(), GetName());
        SetupWindow(control);
        if constexpr (std::is_base_of_v<wxPanel, T>) {
            CreateChildren(control);
        }
        return control;
    }
    // Matches nodes whose class attribute equals the name given at construction.
    bool CanHandle(wxXmlNode* node) override { return IsOfClass(node, className_); }

private:
    wxString className_;
};

template <class T> void AddHandler(const char* name) {
    // The resource system takes ownership of the handler.
    wxXmlResource::Get()->AddHandler(new VelControlXmlHandler<T>(name));
}
} // namespace

// Adds one handler per control class; the static flag makes repeat calls do nothing. It must run
// before a layout that names these classes is loaded, or the loader does not recognise them.
void RegisterSkinnedControlHandlers() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    AddHandler<VelMixerSlider>("VelMixerSlider");
    AddHandler<VelProgressBar>("VelProgressBar");
    AddHandler<VelSpeedBar>("VelSpeedBar");
    AddHandler<VelRotaryButton>("VelRotaryButton");
    AddHandler<VelToggleButton>("VelToggleButton");
    AddHandler<VelStaticBitmap>("VelStaticBitmap");
    AddHandler<VelTrashButton>("VelTrashButton");
    AddHandler<VelDeckPreview>("VelDeckPreview");
    AddHandler<VelBankWidget>("VelBankWidget");
    AddHandler<VelProgressWheel>("VelProgressWheel");
    AddHandler<VelPanel>("VelPanel");
    AddHandler<VelCell>("VelCell");
}
