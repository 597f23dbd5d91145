// The main window's skinned controls, painted by us on plain windows (the
// toolkit's static bitmap is a native image widget on GTK that cannot be
// painted over). Each class is registered with the
// toolkit's run-time type information under its own name, and the window
// layout file creates it by that name (`class="VelMixerSlider"`, through
// RegisterXmlHandlers). The
// knobs, the crossfader, the bars and the two-state buttons are channels as
// well: the control's state and the channel's value are one.
//
// Window thread only: painting, mouse handling, and SetValue from the
// controller tick and the main window's timer.
#pragma once

#include <functional>

#include <memory>
#include <vector>

#include <wx/bitmap.h>
#include <wx/bmpbuttn.h>
#include <wx/panel.h>
#include <wx/window.h>

#include "controller/Channel.h"
#include "foundation/Observer.h"
#include "foundation/Path.h"
#include "model/Cell.h"
#include "model/Project.h"
#include "ui/ContextHelp.h"
#include "ui/DragAndDrop.h"

class VelBitmap;

// A numbered set of pictures: entry k is the file numbered k + 1.
class VelMultiBitmap {
public:
    bool Init(const Path& folder, const char* prefix, int count, wxBitmapType type);
    // Null for an entry that could not be loaded or an index out of range.
    const wxBitmap* GetBitmap(int index) const;
    int GetCount() const { return static_cast<int>(bitmaps_.size()); }

private:
    std::vector<std::unique_ptr<wxBitmap>> bitmaps_;
};

// Lets the window layout file create every control of this file by class
// name. Call once before loading the layout.
void RegisterSkinnedControlHandlers();

namespace Skin {
// A picture decoded through the resources service, at the screen's depth;
// an invalid bitmap when it cannot be decoded.
wxBitmap LoadBitmap(const Path& path, wxBitmapType type = wxBITMAP_TYPE_ANY);
// The file of that name inside the folder.
Path Join(const Path& folder, const char* name);
} // namespace Skin

// The part every channel control shares: repaint, then enable.
template <class Base> class VelChannelControl : public Base, public UIControlChannel {
public:
    bool Enable(bool enable = true) override {
        this->Refresh(false);
        return Base::Enable(enable);
    }

protected:
    void reportEnter(wxMouseEvent& e, ContextHelpRegion region) { HelpZone(*this, region, e); }
    void reportLeave(wxMouseEvent& e, ContextHelpRegion region) { HelpZone(*this, region, e); }
    // A scroll thumb-track event with the position, sent through the
    // control's own command processing.
    void sendThumbTrack(int position);
};

// The crossfader: 0 is deck A, 1 deck B.
class VelMixerSlider : public VelChannelControl<wxWindow> {
public:
    VelMixerSlider();
    void SetValue(float value, bool mark) override;
    int GetHalfTravel() const { return halfTravel_; }
    static constexpr ContextHelpRegion kHelpRegion = 12;

private:
    void OnPaint(wxPaintEvent& e);
    void OnLeftDown(wxMouseEvent& e);
    void OnRightDown(wxMouseEvent& e);
    void OnLeftUp(wxMouseEvent& e);
    void OnMotion(wxMouseEvent& e);
    void OnSize(wxSizeEvent& e);
    void OnEnter(wxMouseEvent& e) { reportEnter(e, kHelpRegion); }
    void OnLeave(wxMouseEvent& e) { reportLeave(e, kHelpRegion); }
    void OnTransition(wxCommandEvent& e);
    void moveTo(int x);
    void buildBackground(const wxSize& size);

    int halfTravel_ = 0;
    bool capturing_ = false;
    wxBitmap center_, left_, right_, lEnd_, rEnd_, thumb_;
    std::unique_ptr<wxBitmap> background_;

    wxDECLARE_DYNAMIC_CLASS(VelMixerSlider);
    wxDECLARE_EVENT_TABLE();
};

// The movie position bar: it shows where the deck's movie is, and dragging
// its thumb scrubs the movie (through the handler given to SetScrub).
class VelProgressBar : public VelChannelControl<wxWindow> {
public:
    VelProgressBar();
    ~VelProgressBar() override;
    void Init(const char* thumbName, ContextHelpRegion region);
    void SetValue(float value, bool mark) override;
    // Called with the position (0 to 1) the mouse puts the thumb at; none
    // leaves the bar for display only.
    void SetScrub(std::function<void(float)> scrub) { scrub_ = std::move(scrub); }
    // While the mouse holds the thumb, the bar shows the mouse, not the
    // movie.
    bool IsDragging() const { return dragging_; }
    // The value under a point of the bar, once it is painted.
    float ValueAt(int x) const;

protected:
    // The mouse put the thumb at v.
    virtual void userMoved(float v);
    virtual bool interactive() const { return static_cast<bool>(scrub_); }
    // The thumb's centre for a shown value, once the track is measured.
    int thumbCentre(float value) const;
    void paintBar(float shown, const wxBitmap& thumb);
    void buildBackground(const wxSize& size);
    virtual void decorateBackground(wxDC&) {}

    int trackStart_ = 0, trackEnd_ = 0;
    wxBitmap thumb_;
    std::unique_ptr<wxBitmap> background_;
    ContextHelpRegion region_ = 0;

    struct Shared {
        wxBitmap left, right, center;
    };
    static Shared* shared_;
    static int instances_;

private:
    void OnPaint(wxPaintEvent& e);
    void OnSize(wxSizeEvent& e);
    void OnEnter(wxMouseEvent& e) { reportEnter(e, region_); }
    void OnLeave(wxMouseEvent& e) { reportLeave(e, region_); }
    void OnLeftDown(wxMouseEvent& e);
    void OnMotion(wxMouseEvent& e);
    void OnLeftUp(wxMouseEvent& e);
    void OnCaptureLost(wxMouseCaptureLostEvent& e);

    std::function<void(float)> scrub_;
    bool dragging_ = false;

    wxDECLARE_DYNAMIC_CLASS(VelProgressBar);
    wxDECLARE_EVENT_TABLE();
};

// The speed bar: the value shown passes through the speed dead zone, and
// normal speed (0.75) has its own thumb and a mark on the track. Dragged or
// turned with the wheel it sets the speed; a double click puts it back to
// normal speed.
class VelSpeedBar : public VelProgressBar {
public:
    VelSpeedBar();
    ~VelSpeedBar() override;
    static constexpr float kNormalSpeed = 0.75f;
    // What one notch of the mouse wheel changes.
    static constexpr float kWheelStep = 0.025f;
    // The value as shown: strictly between 0.7 and 0.8 reads 0.75.
    static float ShownValue(float value);
    // Whether the shown value is normal speed (the "speedone" thumb).
    static bool IsNormalSpeed(float shown) { return shown > 0.748f && shown < 0.752f; }

protected:
    void userMoved(float v) override;
    bool interactive() const override { return true; }

private:
    void OnPaint(wxPaintEvent& e);
    void OnWheel(wxMouseEvent& e);
    void OnDoubleClick(wxMouseEvent& e);
    void decorateBackground(wxDC& dc) override;

    static wxBitmap* speedOne_;
    static int speedInstances_;

    wxDECLARE_DYNAMIC_CLASS(VelSpeedBar);
    wxDECLARE_EVENT_TABLE();
};

// A rotary knob from 0 to 100, turned by dragging vertically.
class VelRotaryButton : public VelChannelControl<wxWindow> {
public:
    VelRotaryButton();
    ~VelRotaryButton() override;
    void Init(ContextHelpRegion region) { region_ = region; }
    void SetValue(float value, bool mark) override;
    float GetPosition() const { return position_; }
    // The picture shown for the position (0 to 20).
    int GetImageIndex() const;

private:
    void OnPaint(wxPaintEvent& e);
    void OnLeftDown(wxMouseEvent& e);
    void OnLeftUp(wxMouseEvent& e);
    void OnMotion(wxMouseEvent& e);
    void OnEnter(wxMouseEvent& e) { reportEnter(e, region_); }
    void OnLeave(wxMouseEvent& e) { reportLeave(e, region_); }

    float position_ = 0;
    int minimum_ = 0, maximum_ = 100;
    bool capturing_ = false;
    int lastX_ = 0, lastY_ = 0;
    ContextHelpRegion region_ = 0;

    static VelMultiBitmap* images_;
    static wxBitmap* disabled_;
    static int instances_;

    wxDECLARE_DYNAMIC_CLASS(VelRotaryButton);
    wxDECLARE_EVENT_TABLE();
};

// A two-state button.
class VelToggleButton : public VelChannelControl<wxWindow> {
public:
    VelToggleButton();
    ~VelToggleButton() override;
    void Init(const Path& folder, const char* name, ContextHelpRegion region);
    void SetValue(float value, bool mark) override;
    float GetValue() override { return state_ ? 1.0f : 0.0f; }
    void SetToggleValue(bool on);
    bool GetToggleValue() const { return state_; }

private:
    void OnPaint(wxPaintEvent& e);
    void OnLeftDown(wxMouseEvent& e);
    void OnEnter(wxMouseEvent& e) { reportEnter(e, region_); }
    void OnLeave(wxMouseEvent& e) { reportLeave(e, region_); }

    bool state_ = false;
    wxBitmap on_, off_;
    ContextHelpRegion region_ = 0;

    static wxBitmap* disabled_;
    static int instances_;

    wxDECLARE_DYNAMIC_CLASS(VelToggleButton);
    wxDECLARE_EVENT_TABLE();
};

// A framed picture.
class VelStaticBitmap : public wxWindow {
public:
    VelStaticBitmap() = default;
    ~VelStaticBitmap() override;
    void SetBitmap(wxBitmap* bitmap);
    // Scaled into the control through the blitter; null shows nothing.
    void SetBitmap(VelBitmap* picture);

protected:
    void OnPaint(wxPaintEvent& e);
    void releaseOwned();

    wxBitmap* shown_ = nullptr;
    bool owned_ = false;

    wxDECLARE_DYNAMIC_CLASS(VelStaticBitmap);
    wxDECLARE_EVENT_TABLE();
};

class VelTrashButton : public VelStaticBitmap, public VelDropWindow {
public:
    VelTrashButton() = default;
    // A cell's visual or effect dragged from the cell goes.
    void HandleDrop(VelRecieverDataObject& data) override;
    static constexpr ContextHelpRegion kHelpRegion = 16;

private:
    void OnEnter(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);

    wxDECLARE_DYNAMIC_CLASS(VelTrashButton);
    wxDECLARE_EVENT_TABLE();
};

// A deck preview or the output preview: the engine draws into it.
class VelDeckPreview : public wxWindow, public VelDropWindow {
public:
    VelDeckPreview() = default;
    bool Init(ContextHelpRegion region) {
        region_ = region;
        return true;
    }
    // On the output preview: an effect becomes the master effect, a visual
    // or file the background; on a deck preview: the deck's playing cell
    // takes it.
    void HandleDrop(VelRecieverDataObject& data) override;

private:
    void OnLeftDown(wxMouseEvent& e);
    void OnEnter(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);
    void OnSize(wxSizeEvent&) {}
    void OnPaint(wxPaintEvent& e);

    ContextHelpRegion region_ = 0;

    wxDECLARE_DYNAMIC_CLASS(VelDeckPreview);
    wxDECLARE_EVENT_TABLE();
};

// The bank selector of a deck: two digits, up and down halves.
class VelBankWidget : public wxWindow, public Observer {
public:
    VelBankWidget();
    ~VelBankWidget() override;
    bool Init(DeckSelect deck);
    void ObserverUpdate(Observable& subject, ObservableData* data) override;
    static constexpr ContextHelpRegion kHelpRegion = 17;
    // The bank index a selector channel value names.
    static int BankIndexOf(float value, int bankCount);

private:
    void OnPaint(wxPaintEvent& e);
    void OnLeftDown(wxMouseEvent& e);
    void OnLeftUp(wxMouseEvent&) {}
    void OnEnter(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);

    DeckSelect deck_ = 0;
    std::vector<Channel*> observed_;

    struct Shared {
        wxBitmap background;
        VelMultiBitmap digits;
    };
    static Shared* shared_;
    static int instances_;

    wxDECLARE_DYNAMIC_CLASS(VelBankWidget);
    wxDECLARE_EVENT_TABLE();
};

// The busy wheel of long commands.
class VelProgressWheel : public wxWindow {
public:
    VelProgressWheel();
    ~VelProgressWheel() override;
    void Reset();
    // Advances at most one frame per 0.3 s.
    void Trigger();
    bool Enable(bool enable = true) override { return wxWindow::Enable(enable); }
    int GetFrame() const { return frame_; }
    static constexpr int kFrames = 18;

private:
    void OnPaint(wxPaintEvent& e);

    int frame_ = 0;
    double lastStep_ = 0;

    static VelMultiBitmap* images_;
    static wxBitmap* disabled_;
    static int instances_;

    wxDECLARE_DYNAMIC_CLASS(VelProgressWheel);
    wxDECLARE_EVENT_TABLE();
};

class VelPanel : public wxPanel {
public:
    VelPanel() = default;
    bool Init(ContextHelpRegion region) {
        region_ = region;
        return true;
    }

private:
    void OnEnter(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);
    ContextHelpRegion region_ = 0;

    wxDECLARE_DYNAMIC_CLASS(VelPanel);
    wxDECLARE_EVENT_TABLE();
};

class VelButton : public wxBitmapButton {
public:
    VelButton();
    bool Init(const Path& folder, const char* name, ContextHelpRegion region);

private:
    void OnEnter(wxMouseEvent& e);
    void OnLeave(wxMouseEvent& e);
    ContextHelpRegion region_ = 0;

    wxDECLARE_DYNAMIC_CLASS(VelButton);
    wxDECLARE_EVENT_TABLE();
};
