// The skinned controls on real windows, with the skin drawn at build time:
// the travel arithmetic of the crossfader, knobs and bars, what a click
// sends, the bank selector and the information zone.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <wx/frame.h>
#include <wx/tglbtn.h>

#include "app/LMApplication.h"
#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "model/Project.h"
#include "ui/ContextHelp.h"
#include "ui/SkinnedControls.h"

namespace {

// Yields to the event loop five times, 5 ms apart, so that pending show, paint and destroy events
// are handled before the test reads any state.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        wxYield();
        wxMilliSleep(5);
    }
}

// Each test gets a fresh 600 by 400 frame at the origin. Controls made with Make are its children
// and go away with it in TearDown.
class SkinnedControls : public ::testing::Test {
protected:
    // The "bitmap" alias must exist before any skin picture is loaded. The resources service is
    // booted only if no instance is up yet, so running the suite twice does not boot it again.
    static void SetUpTestSuite() {
        Path::SetAlias("bitmap", "res:bitmaps");
        if (!VelResourcesService::instance_) {
            VelResourcesService::Boot();
        }
    }
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "controls", wxPoint(0, 0), wxSize(600, 400));
        frame_->Show();
        Settle();
    }
    void TearDown() override {
        // Destroy on a top-level window is deferred to idle time, so Settle lets it happen before
        // the next test builds its frame.
        frame_->Destroy();
        Settle();
    }
    // Every control sits at (10, 10) in the frame, so mouse positions are relative to the control.
    // Update forces the first paint, and the frame owns the control.
    template <class T> T* Make(int width, int height) {
        T* control = new T();
        control->Create(frame_, wxID_ANY, wxPoint(10, 10), wxSize(width, height));
        control->Update();
        Settle();
        return control;
    }
    // Builds a mouse event by hand and sends it straight to the window's handler, without moving
    // the real pointer or setting any button state.
    static void Mouse(wxWindow& w, wxEventType type, int x, int y) {
        wxMouseEvent e(type);
        e.SetPosition(wxPoint(x, y));
        e.SetEventObject(&w);
        w.GetEventHandler()->ProcessEvent(e);
    }

    wxFrame* frame_ = nullptr;
};

TEST_F(SkinnedControls, SkinPicturesAreThere) {
    // Every control below depends on these; a missing one would make the
    // travel zero and every other test meaningless.
    for (const char* file :
         {"bitmap:mixerslider/center.gif", "bitmap:mixerslider/left.gif", "bitmap:rotary/1.gif",
          "bitmap:rotary/21.gif", "bitmap:buttons/latch-on.jpg", "bitmap:banks/led_10.jpg",
          "bitmap:wheel/18.png", "bitmap:skin/lumivo.gif"}) {
        EXPECT_TRUE(Skin::LoadBitmap(Path(file)).IsOk()) << file;
    }
}

TEST_F(SkinnedControls, CrossfaderTravelIsMeasuredOnTheLeftAndClampedAtTheEnds) {
    auto* slider = Make<VelMixerSlider>(200, 36);
    // A 20-pixel centre, 10-pixel tiles and a 6-pixel end: tiles from 80
    // down to 10 fit, so the travel is 80 pixels each side of the middle.
    ASSERT_EQ(slider->GetHalfTravel(), 80);
    // Worked cases: the middle is x 100 of 200 and each side spans 80 pixels. x 60 is 40 left of
    // the middle, half the left side, so 0.25. x 20 and 180 are the exact ends. x 10 and 195 lie
    // past them and clamp to 0 and 1.
    struct Case {
        int x;
        float value;
    } cases[] = {{100, 0.5f}, {20, 0.0f}, {180, 1.0f}, {10, 0.0f}, {195, 1.0f}, {60, 0.25f}};
    for (const Case& c : cases) {
        // y 18 is the vertical middle of the 36-pixel control.
        Mouse(*slider, wxEVT_LEFT_DOWN, c.x, 18);
        Mouse(*slider, wxEVT_LEFT_UP, c.x, 18);
        EXPECT_FLOAT_EQ(slider->GetValue(), c.value) << "click at " << c.x;
    }
}

TEST_F(SkinnedControls, CrossfaderDragSendsThumbTrackAndMarksTheChannel) {
    auto* slider = Make<VelMixerSlider>(200, 36);
    std::vector<int> positions;
    slider->Bind(wxEVT_SCROLL_THUMBTRACK,
                 [&](wxScrollEvent& e) { positions.push_back(e.GetPosition()); });
    int notified = 0;
    // The counter lives only in this test's scope, while the slider lasts until TearDown, so it is
    // removed again at the end.
    struct Counter : Observer {
        int* n;
        void ObserverUpdate(Observable&, ObservableData*) override { ++*n; }
    } counter;
    counter.n = &notified;
    slider->AddObserver(counter);
    Mouse(*slider, wxEVT_LEFT_DOWN, 100, 18);
    Mouse(*slider, wxEVT_MOTION, 140, 18);
    Mouse(*slider, wxEVT_LEFT_UP, 140, 18);
    // The press at x 100 sends 50 and the drag to x 140 sends 75, which is 0.5 + 40/160. Positions
    // are the value scaled by 100, and the release sends nothing more.
    EXPECT_EQ(positions, (std::vector<int>{50, 75}));
    // Observers hear of it once, at the source's next trigger.
    EXPECT_EQ(notified, 0);
    // Two triggers give one notification, so a change is reported once, however often the source
    // triggers afterwards.
    slider->Trigger();
    slider->Trigger();
    EXPECT_EQ(notified, 1);
    slider->RemoveObserver(counter);
}

TEST_F(SkinnedControls, RotaryKnobFollowsAVerticalDragAndPicksItsPicture) {
    auto* knob = Make<VelRotaryButton>(40, 40);
    knob->SetValue(0.5f, false);
    // Position is the value times 100.
    EXPECT_FLOAT_EQ(knob->GetPosition(), 50);
    Mouse(*knob, wxEVT_LEFT_DOWN, 20, 30);
    Mouse(*knob, wxEVT_MOTION, 20, 20); // ten pixels up: five steps
    Mouse(*knob, wxEVT_LEFT_UP, 20, 20);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 55);
    EXPECT_FLOAT_EQ(knob->GetValue(), 0.55f);
    // The picture index is the position divided by five, rounded down: 55 gives 11, 99 gives 19,
    // and only 100 reaches 20.
    EXPECT_EQ(knob->GetImageIndex(), 11);

    struct Case {
        float value;
        float position;
        int image;
    } cases[] = {{0.999f, 99, 19}, {1.0f, 100, 20}, {0.0f, 0, 0}, {0.126f, 12, 2}};
    for (const Case& c : cases) {
        knob->SetValue(c.value, false);
        EXPECT_FLOAT_EQ(knob->GetPosition(), c.position) << c.value;
        EXPECT_EQ(knob->GetImageIndex(), c.image) << c.value;
    }
    // Dragging far beyond the ends stops there.
    knob->SetValue(0.9f, false);
    // From 90, a 300-pixel drag up is 150 steps, far past the end, and it stops at 100.
    Mouse(*knob, wxEVT_LEFT_DOWN, 20, 300);
    Mouse(*knob, wxEVT_MOTION, 20, 0);
    Mouse(*knob, wxEVT_LEFT_UP, 20, 0);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 100);
    // A disabled knob does not move.
    knob->Enable(false);
    Mouse(*knob, wxEVT_LEFT_DOWN, 20, 30);
    Mouse(*knob, wxEVT_MOTION, 20, 0);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 100);
}

TEST_F(SkinnedControls, ProgressBarDropsChangesItCannotShow) {
    auto* bar = Make<VelProgressBar>(300, 12);
    // On a 300-pixel bar, 0.002 is 0.6 pixel and is dropped whole: the value stays 0.5 and nothing
    // is marked changed. 0.01, or 3 pixels, is taken.
    bar->SetValue(0.5f, false);
    bar->SetValue(0.502f, true); // 0.6 pixel
    EXPECT_FLOAT_EQ(bar->GetValue(), 0.5f);
    EXPECT_FALSE(bar->HasChanged());
    bar->SetValue(0.51f, true); // 3 pixels
    EXPECT_FLOAT_EQ(bar->GetValue(), 0.51f);
    EXPECT_TRUE(bar->HasChanged());
    // Values above the range clamp to 1.
    bar->SetValue(7.0f, false);
    EXPECT_FLOAT_EQ(bar->GetValue(), 1.0f);
}

// The conversions are static, so no window is needed. 0.71 to 0.75 count as normal speed, while
// 0.7 and 0.8 do not.
TEST(SpeedBar, ShowsNormalSpeedInsideTheDeadZone) {
    struct Case {
        float value;
        bool normal;
    } cases[] = {{0.74f, true}, {0.75f, true}, {0.71f, true},
                 {0.8f, false}, {0.7f, false}, {0.3f, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(VelSpeedBar::IsNormalSpeed(VelSpeedBar::ShownValue(c.value)), c.normal)
            << c.value;
    }
}

TEST_F(SkinnedControls, ToggleButtonClickedTwiceSendsOneThenZero) {
    auto* toggle = Make<VelToggleButton>(52, 22);
    // Loads the "latch" pictures from the buttons folder, which include latch-on.jpg from the list
    // checked above.
    toggle->Init(Path("bitmap:buttons/"), "latch", 2);
    std::vector<int> sent;
    toggle->Bind(wxEVT_TOGGLEBUTTON, [&](wxCommandEvent& e) { sent.push_back(e.GetInt()); });
    // A press alone flips the state, with no release needed, and the event's int carries the new
    // state.
    Mouse(*toggle, wxEVT_LEFT_DOWN, 5, 5);
    EXPECT_FLOAT_EQ(toggle->GetValue(), 1.0f);
    Mouse(*toggle, wxEVT_LEFT_DOWN, 5, 5);
    EXPECT_FLOAT_EQ(toggle->GetValue(), 0.0f);
    EXPECT_EQ(sent, (std::vector<int>{1, 0}));
    // Through the channel interface the state is the control's own.
    Channel& channel = *toggle;
    // A channel value of 0.9 switches the button on, and it reads back as exactly 1.
    channel.SetValue(0.9f, false);
    EXPECT_TRUE(toggle->GetToggleValue());
    EXPECT_FLOAT_EQ(channel.GetValue(), 1.0f);
}

TEST(BankSelector, ChannelValueNamesTheBank) {
    struct Case {
        float value;
        int index;
    } cases[] = {{0.0625f, 8}, {0.0f, 0}, {1.0f / 128, 1}, {0.125f, 0}, {15.0f / 128, 15}};
    for (const Case& c : cases) {
        EXPECT_EQ(VelBankWidget::BankIndexOf(c.value, 16), c.index) << c.value;
    }
}

TEST_F(SkinnedControls, BankWidgetStepsUpAndDownWithWrapping) {
    // The application is installed before the project is reached, and uninstalled at the end so
    // later tests do not see it.
    LMApplication app;
    LMApplication::Install(&app);
    Project* project = Project::Instance();
    project->GetDeck(0).SelectBank(*project->GetBank(15));
    auto* widget = Make<VelBankWidget>(60, 34);
    widget->Init(0);
    // From bank 15 the next bank wraps to 0, then the previous one wraps back to 15, then steps
    // down to 14.
    Mouse(*widget, wxEVT_LEFT_DOWN, 10, 5); // upper half: the next bank
    EXPECT_EQ(project->GetDeck(0).GetBank(), project->GetBank(0));
    Mouse(*widget, wxEVT_LEFT_DOWN, 10, 20); // lower half: the one before
    EXPECT_EQ(project->GetDeck(0).GetBank(), project->GetBank(15));
    Mouse(*widget, wxEVT_LEFT_DOWN, 10, 20);
    EXPECT_EQ(project->GetDeck(0).GetBank(), project->GetBank(14));
    LMApplication::Install(nullptr);
}

TEST_F(SkinnedControls, InformationZoneShowsTheRegionUnderTheMouse) {
    auto* zone = new VelInformationZone();
    // The zone sits at x 300, clear of the controls made at (10, 10).
    zone->Create(frame_, wxID_ANY, "", wxPoint(300, 10), wxSize(250, 100), wxTE_MULTILINE);
    auto* slider = Make<VelMixerSlider>(200, 36);
    auto* knob = Make<VelRotaryButton>(40, 40);
    knob->Init(5);
    InformationManager* info = InformationManager::Instance();
    // The manager must accept the zone before any enter event, or no text would appear.
    ASSERT_TRUE(info->Init(*zone));

    Mouse(*slider, wxEVT_ENTER_WINDOW, 1, 1);
    EXPECT_EQ(zone->GetValue(), ContextHelpProvider().GetRegionText(12));
    EXPECT_TRUE(zone->GetValue().StartsWith("The crossfader allows you to mix"));
    Mouse(*slider, wxEVT_LEAVE_WINDOW, 1, 1);
    EXPECT_EQ(zone->GetValue(), "");

    // Straight from one control into the next: the late leave of the first
    // keeps the second's text.
    Mouse(*slider, wxEVT_ENTER_WINDOW, 1, 1);
    Mouse(*knob, wxEVT_ENTER_WINDOW, 1, 1);
    Mouse(*slider, wxEVT_LEAVE_WINDOW, 1, 1);
    EXPECT_TRUE(zone->GetValue().StartsWith("Effect Parameter:")) << zone->GetValue();
    EXPECT_NE(zone->GetValue().Find("PMTR1/PMTR2 knobs on the controller"), wxNOT_FOUND);
    // Forget runs while the zone still exists; TearDown then destroys it with the frame.
    info->Forget();

    ContextHelpProvider provider;
    // Regions 0 and 36 have no text, while region 16 does.
    EXPECT_EQ(provider.GetRegionText(0), "");
    EXPECT_EQ(provider.GetRegionText(36), "");
    EXPECT_EQ(provider.GetRegionText(16), "The trash");
}

} // namespace
