// The program's window started as the program starts it, in this process,
// on the test's X server: the engine draws into it, and the tests drive it
// as a user would (simulated mouse, menus, files) and read what the screen
// shows.
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/dirctrl.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/radiobox.h>
// After the message box, which it builds on.
#include <wx/evtloop.h>
#include <wx/generic/msgdlgg.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <X11/keysym.h>

#include "../support/SmallDisk.h"
#include "../support/TempDir.h"
#include "../support/XInput.h"
#include "app/LMApplication.h"
#include "app/LongCommand.h"
#include "app/MessageReporter.h"
#include "app/RecentFiles.h"
#include "app/Startup.h"
#include "audio/TempoService.h"
#include "controller/ControlRoom.h"
#include "controller/MidiHub.h"
#include "controller/OscControl.h"
#include "display/BlitterService.h"
#include "display/Monitor.h"
#include "display/linux/LinuxBlitterService.h"
#include "display/linux/LinuxMonitorService.h"
#include "effects/Effect.h"
#include "effects/EffectLibrary.h"
#include "engine/ControlAccess.h"
#include "engine/EngineAdapter.h"
#include "foundation/Platform.h"
#include "foundation/SetupData.h"
#include "foundation/TimeService.h"
#include "model/Preferences.h"
#include "model/Project.h"
#include "model/VisualLibrary.h"
#include "shaderfx/EffectFolders.h"
#include "sources/MovieStandby.h"
#include "sources/Prepare.h"
#include "sources/QTMoviePlayer.h"
#include "sources/VisualSource.h"
#include "ui/Browsers.h"
#include "ui/CellParamPanel.h"
#include "ui/CellWidget.h"
#include "ui/ContextHelp.h"
#include "ui/ControlLookup.h"
#include "ui/DragAndDrop.h"
#include "ui/EffectFolderPreferences.h"
#include "ui/FrameMeter.h"
#include "ui/MainWindow.h"
#include "ui/PreferencesDialog.h"
#include "ui/SkinnedControls.h"

namespace {

// Stands in for the program's message boxes. It records each message as the caption, ": " and the
// text, so the tests can count them and read them without a dialog blocking the run.
class RecordingReporter : public I_MessageReporter {
public:
    void Show(const std::string& text, const std::string& caption, MessageIcon) override {
        messages.push_back(caption + ": " + text);
    }
    std::vector<std::string> messages;
};

// Runs the toolkit until the condition holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, double seconds = 15) {
    // The wait is split into 5 ms steps, so 15 seconds gives 3000 steps, each with a yield and a
    // sleep; the real time can be longer, because a yield may take time of its own.
    const int steps = static_cast<int>(seconds * 1000 / 5);
    for (int i = 0; i < steps; ++i) {
        if (done()) {
            return true;
        }
        wxYield();
        wxMilliSleep(5);
    }
    // The condition is checked once more after the last sleep, so it counts even when it turns
    // true during the final step.
    return done();
}

// The condition never holds, so the toolkit runs for the whole time, letting timers, paints and
// engine ticks happen.
void Pump(double seconds) {
    PumpUntil([] { return false; }, seconds);
}

// Writes a 64x48 PNG of one colour into the folder and returns its path; whether the save worked
// is not checked here.
std::string SolidPng(const TempDir& dir, const char* name, unsigned char r, unsigned char g,
                     unsigned char b) {
    wxImage image(64, 48);
    image.SetRGB(wxRect(0, 0, 64, 48), r, g, b);
    std::string path = dir / name;
    image.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

// Writes a project with two banks, one cell each, showing picture a and picture b, with fixed cell
// parameters, and returns the file's path.
std::string Project(const TempDir& dir, const char* name, const std::string& a,
                    const std::string& b) {
    auto cell = [](const std::string& picture) {
        return "<CELL><Source PATH=\"" + picture +
               "\" /><Params PLAYMODE=\"1\" BLENDINGMODE=\"0\" MASKINGMODE=\"0\" "
               "MASKCENTER=\"0.0\" "
               "MASKWIDTH=\"0.3\" FXPARAM1=\"0.5\" FXPARAM2=\"0.5\" TEXT=\"\" /></CELL>";
    };
    // Bank 1 for deck A, bank 2 for deck B.
    return dir.Write(name, "<LUMIVO><PROJECT><BANK>" + cell(a) + "</BANK><BANK>" + cell(b) +
                               "</BANK></PROJECT></LUMIVO>");
}

// One program run is shared by every test of the suite through static members: it is started once,
// and each test puts back what it changes that later tests rely on.
class MainWindow : public ::testing::Test {
protected:
    // The pictures and the two projects are made first. Then the platform services are installed,
    // the environment is set and the recording reporter is installed, all before Init, so that
    // messages from the program's start are recorded too.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        red_ = SolidPng(*dir_, "red.png", 230, 20, 20);
        blue_ = SolidPng(*dir_, "blue.png", 20, 20, 230);
        green_ = SolidPng(*dir_, "green.png", 20, 200, 20);
        first_ = Project(*dir_, "first.lmv", red_, blue_);
        second_ = Project(*dir_, "second.lmv", green_, blue_);
        // The Linux monitor and blitter services are installed only when no monitor service exists
        // yet, so one installed earlier in the process is kept.
        if (!MonitorService::Get()) {
            MonitorService::Install(new LinuxMonitorService);
            BlitterService::Install(new LinuxBlitterService);
        }
        // The window's tests need neither sound nor MIDI: the test run's JACK
        // server belongs to the sound and controller tests.
        setenv("LUMIVO_AUDIO_API", "none", 1);
        setenv("LUMIVO_MIDI_API", "none", 1);
        // The user's effect folder is made inside the test's own folder.
        setenv("XDG_DATA_HOME", (*dir_ / "data").c_str(), 1);
        reporter_ = new RecordingReporter;
        MessageReporter::Install(reporter_);
        app_ = BootApp::InstallApplication();
        app_->InitSpecific();
        char program[] = "lumivo";
        char* argv[] = {program, nullptr};
        started_ = app_->Init(1, argv);
        // When Init fails, started_ stays false and every test's SetUp fails with a message,
        // instead of a test using a null frame_.
        if (!started_) {
            return;
        }
        frame_ = app_->GetFrame();
        app_->ReportFileOpen(first_.c_str());
        // The suite is ready once the engine runs, no long command or load is pending and the
        // first project is the current file; if that does not happen within 15 seconds, started_
        // is false and every test fails.
        started_ = PumpUntil([] {
            return EngineAdapter::Instance()->IsRunning() && !frame_->IsLongCommandRunning() &&
                   !frame_->IsLoadPending() && frame_->GetCurrentFile() == first_;
        });
        // A second connection to the same X server, named by DISPLAY, lets the tests read the
        // screen's pixels.
        display_ = XOpenDisplay(nullptr);
    }
    static void TearDownTestSuite() {
        if (frame_) {
            // The close is forced and the toolkit is pumped briefly, so the window is destroyed
            // before the reporter and the folder it may use are deleted.
            frame_->Close(true);
            Pump(0.2);
        }
        if (display_) {
            XCloseDisplay(display_);
        }
        MessageReporter::Install(nullptr);
        delete reporter_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_TRUE(started_) << "the program did not start";
        // Messages are cleared before each test, so a count of messages checks only what that test
        // caused.
        reporter_->messages.clear();
    }

    // What the screen shows at the centre of a control.
    static wxColour CentreOf(wxWindow& w) {
        wxPoint p = w.ClientToScreen(wxPoint(w.GetClientSize().x / 2, w.GetClientSize().y / 2));
        // XSync makes the server handle every request sent so far before the pixel of the root
        // window is read, so the pixel shows what has been drawn.
        XSync(display_, False);
        XImage* image =
            XGetImage(display_, DefaultRootWindow(display_), p.x, p.y, 1, 1, AllPlanes, ZPixmap);
        if (!image) {
            // An invalid colour comes back when the image cannot be read.
            return wxColour();
        }
        unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        // The pixel is split into 8-bit red, green and blue taken from bits 16, 8 and 0.
        return wxColour((pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255);
    }
    static bool Near(const wxColour& a, const wxColour& b) {
        // Each channel must differ by less than 40; for example (200, 50, 50) is near kRed (230,
        // 20, 20), because every difference is 30.
        return std::abs(a.Red() - b.Red()) < 40 && std::abs(a.Green() - b.Green()) < 40 &&
               std::abs(a.Blue() - b.Blue()) < 40;
    }
    static wxWindow* Find(const char* id) { return frame_->FindWindow(XRCID(id)); }
    static bool Shows(const char* id, const wxColour& colour) {
        // Polls the control's centre for up to 10 seconds, since the engine draws into the
        // previews asynchronously.
        return PumpUntil([&] { return Near(CentreOf(*Find(id)), colour); }, 10);
    }

    static TempDir* dir_;
    static std::string red_, blue_, green_, first_, second_;
    static RecordingReporter* reporter_;
    static LMApplication* app_;
    static MyFrame* frame_;
    static bool started_;
    static Display* display_;
};

TempDir* MainWindow::dir_ = nullptr;
std::string MainWindow::red_, MainWindow::blue_, MainWindow::green_, MainWindow::first_,
    MainWindow::second_;
RecordingReporter* MainWindow::reporter_ = nullptr;
LMApplication* MainWindow::app_ = nullptr;
MyFrame* MainWindow::frame_ = nullptr;
bool MainWindow::started_ = false;
Display* MainWindow::display_ = nullptr;

// These are the colours of the three PNGs made in SetUpTestSuite.
const wxColour kRed(230, 20, 20), kBlue(20, 20, 230), kGreen(20, 200, 20);

TEST_F(MainWindow, OpensAtItsDefaultPlaceWithTheBrowserSash) {
    // These are the frame's default position and size and the browser sash position, expected when
    // no saved layout applies; the title begins with the current project's file name.
    EXPECT_EQ(frame_->GetPosition(), wxPoint(1, 25));
    EXPECT_EQ(frame_->GetSize(), wxSize(1020, 750));
    auto* splitter = wxDynamicCast(Find("ID_SPLITTERWINDOW1"), wxSplitterWindow);
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->GetSashPosition(), 240);
    EXPECT_TRUE(frame_->GetTitle().StartsWith("first.lmv - Lumivo")) << frame_->GetTitle();
}

TEST_F(MainWindow, TheCrossfaderMovedWithTheMouseTakesTheOutputFromDeckAToDeckB) {
    Lumivo::Cell& a = Project::Instance()->GetBank(0)->GetCell(0);
    Lumivo::Cell& b = Project::Instance()->GetBank(1)->GetCell(0);
    app_->TriggerCell(0, a);
    app_->TriggerCell(1, b);
    EXPECT_TRUE(Shows("ID_DECKA_PREVIEW", kRed));
    EXPECT_TRUE(Shows("ID_DECKB_PREVIEW", kBlue));
    auto* slider = dynamic_cast<VelMixerSlider*>(Find("ID_SLIDER"));
    ASSERT_NE(slider, nullptr);
    const wxSize size = slider->GetClientSize();
    // travel is half the thumb's path, so the thumb runs from middle − travel at 0.0 to middle +
    // travel at 1.0.
    const int middle = size.x / 2, y = size.y / 2, travel = slider->GetHalfTravel();
    ASSERT_GT(travel, 0);
    // Drags the thumb from one place to another, as a hand on the mouse.
    wxUIActionSimulator mouse;
    auto drag = [&](int from, int to) {
        mouse.MouseMove(slider->ClientToScreen(wxPoint(from, y)));
        Pump(0.05);
        mouse.MouseDown();
        Pump(0.05);
        for (int step = 1; step <= 10; ++step) {
            mouse.MouseMove(slider->ClientToScreen(wxPoint(from + (to - from) * step / 10, y)));
            Pump(0.02);
        }
        mouse.MouseUp();
        Pump(0.05);
    };
    // With middle 100, travel 80 and value 0.5 the thumb is at 100 − 80 + 80 = 100, where the drag
    // must begin to catch it.
    const int thumb = middle - travel + static_cast<int>(2 * travel * slider->GetValue());
    // Dragging 20 pixels past deck A's end still leaves the value at its limit of 0.0.
    drag(thumb, middle - travel - 20);
    EXPECT_FLOAT_EQ(slider->GetValue(), 0.0f);
    EXPECT_TRUE(Shows("ID_PREVIEW", kRed)) << "the crossfader on deck A";
    // Past deck B's end.
    drag(middle - travel, middle + travel + 20);
    EXPECT_FLOAT_EQ(slider->GetValue(), 1.0f);
    EXPECT_TRUE(Shows("ID_PREVIEW", kBlue)) << "the output follows the crossfader to deck B";

    // Halfway, the output shows both decks.
    slider->SetValue(0.5f, true);
    // At 0.5 red and blue mix, so the centre holds well over 100 of both red and blue, which
    // neither deck alone gives.
    EXPECT_TRUE(PumpUntil(
        [] {
            wxColour c = CentreOf(*Find("ID_PREVIEW"));
            return c.Red() > 100 && c.Blue() > 100;
        },
        10))
        << CentreOf(*Find("ID_PREVIEW")).GetAsString().utf8_str();
    // The crossfader is put back on deck A for the tests that follow.
    slider->SetValue(0.0f, true);
    EXPECT_TRUE(Shows("ID_PREVIEW", kRed));
}

TEST_F(MainWindow, TapTheTempoReadItAndResyncTheBar) {
    auto* tap = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_TEMPO_TAP", frame_));
    auto* resync = dynamic_cast<wxButton*>(wxWindow::FindWindowByName("ID_TEMPO_RESYNC", frame_));
    auto* readout =
        dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("ID_TEMPO_READOUT", frame_));
    ASSERT_TRUE(tap && resync && readout);
    EXPECT_TRUE(tap->IsShownOnScreen());
    EXPECT_TRUE(readout->IsShownOnScreen());
    wxUIActionSimulator mouse;
    auto click = [&](wxWindow* w) {
        mouse.MouseMove(
            w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2)));
        Pump(0.05);
        mouse.MouseClick();
        Pump(0.05);
    };
    // The taps' own times, read as the button gets them: a loaded machine may
    // handle a click well after the simulator sent it.
    std::vector<double> taps;
    int resyncs = 0;
    double resyncAt = 0.0;
    // The time is taken when the button gets the press rather than when the simulator sends it,
    // and Skip lets the button's own handler run as well.
    auto onTap = [&](wxMouseEvent& e) {
        taps.push_back(TimeService::Instance()->GetTime());
        e.Skip();
    };
    // Records when the resync press reaches the button, so the next beat can be worked out from
    // that moment.
    auto onResync = [&](wxCommandEvent& e) {
        ++resyncs;
        resyncAt = TimeService::Instance()->GetTime();
        e.Skip();
    };
    tap->Bind(wxEVT_LEFT_DOWN, onTap);
    resync->Bind(wxEVT_BUTTON, onResync);
    // The buttons outlive this test; a failed assertion must not leave them
    // calling into its stack.
    struct Unbinder {
        std::function<void()> undo;
        ~Unbinder() { undo(); }
    } unbind{[&] {
        tap->Unbind(wxEVT_LEFT_DOWN, onTap);
        resync->Unbind(wxEVT_BUTTON, onResync);
    }};
    click(tap);
    ASSERT_TRUE(PumpUntil([&] { return taps.size() == 1; }, 5));
    // The second tap comes about 0.4 seconds after the first, and the check uses the measured gap:
    // a gap of 0.45 s expects 133.3 BPM, within ±2.67.
    Pump(0.4);
    click(tap);
    ASSERT_TRUE(PumpUntil([&] { return taps.size() == 2; }, 5));
    const double interval = taps[1] - taps[0];
    TempoService* tempo = TempoService::Instance();
    // No tempo source is expected after tapping.
    EXPECT_EQ(tempo->GetSource(), nullptr) << "a tapped tempo";
    const float bpm = tempo->GetBpm();
    EXPECT_NEAR(bpm, 60.0 / interval, 0.02 * 60.0 / interval);
    // The readout shows the tempo with one decimal followed by " BPM".
    EXPECT_TRUE(
        PumpUntil([&] { return readout->GetLabel() == wxString::Format("%.1f BPM", bpm); }, 2))
        << readout->GetLabel().utf8_str();
    // RESYNC: the next beat starts the bar.
    click(resync);
    ASSERT_TRUE(PumpUntil([&] { return resyncs == 1; }, 5));
    // The beat after the press as the button got it (a beat may pass before
    // the wait above notices).
    const double now = resyncAt;
    // The next beat comes (1 − phase) beats after the press; at 120 BPM and phase 0.25 that is
    // 0.75 × 0.5 = 0.375 s later, and the bar phase just after it should be close to 0.
    const double next = now + (1.0 - tempo->GetBeatPhase(now)) * 60.0 / bpm;
    EXPECT_NEAR(tempo->GetBarPhase(next + 0.01), 0.0, 0.01);
}

TEST_F(MainWindow, OpeningAProjectLoadsItAndAddsItToTheRecentFiles) {
    frame_->QueueLoad(second_);
    // The load is queued and finishes later, so the test waits until the file is current and no
    // load or long command is left.
    ASSERT_TRUE(PumpUntil([] {
        return frame_->GetCurrentFile() == second_ && !frame_->IsLongCommandRunning() &&
               !frame_->IsLoadPending();
    }));
    EXPECT_TRUE(PumpUntil([] { return EngineAdapter::Instance()->IsRunning(); }, 5));
    EXPECT_TRUE(frame_->GetTitle().StartsWith("second.lmv - Lumivo")) << frame_->GetTitle();
    ASSERT_FALSE(MRUList::Instance()->IsEmpty());
    // GetLast holds the newest entry of the recent files.
    EXPECT_EQ(*MRUList::Instance()->GetLast(), second_) << "the newest recent file";
    // The loaded project plays.
    app_->TriggerCell(0, Project::Instance()->GetBank(0)->GetCell(0));
    EXPECT_TRUE(Shows("ID_DECKA_PREVIEW", kGreen));
}

// A project load that waits for the test before it reads the file, so the
// test sees the window while the load runs.
class GatedLoad : public LoadProjectCommand {
public:
    GatedLoad(const std::string& file, std::atomic<bool>& gate)
        : LoadProjectCommand(Path(file.c_str())), gate_(gate) {}

protected:
    bool Execute() override {
        while (!gate_) {
            wxMilliSleep(5);
        }
        return LoadProjectCommand::Execute();
    }

private:
    std::atomic<bool>& gate_;
};

// While the gated load waits: the wheel is on, the window is disabled, the engine is stopped and a
// non-forced close is refused. After the gate opens, all of this is undone.
TEST_F(MainWindow, ALoadRunsBehindTheProgressWheelAndTheWindowRefusesToClose) {
    auto* wheel = dynamic_cast<VelProgressWheel*>(Find("ID_PROGRESS_WHEEL"));
    ASSERT_NE(wheel, nullptr);
    EXPECT_FALSE(wheel->IsThisEnabled());
    std::atomic<bool> gate{false};
    frame_->PostLongCommand(new GatedLoad(first_, gate));
    EXPECT_TRUE(frame_->IsLongCommandRunning());
    EXPECT_TRUE(wheel->IsThisEnabled());
    EXPECT_FALSE(frame_->IsEnabled()) << "the window waits for the load";
    EXPECT_FALSE(EngineAdapter::Instance()->IsRunning()) << "the engine is stopped while loading";
    // After 0.7 s the load is still held by the gate, and the wheel has advanced at least one
    // frame.
    Pump(0.7);
    EXPECT_TRUE(frame_->IsLongCommandRunning());
    EXPECT_GE(wheel->GetFrame(), 1) << "the wheel turns while the load runs";
    EXPECT_FALSE(frame_->Close(false)) << "a close during the load is refused";
    EXPECT_FALSE(frame_->IsBeingDeleted());

    gate = true;
    ASSERT_TRUE(PumpUntil([] { return !frame_->IsLongCommandRunning(); }, 10));
    EXPECT_FALSE(wheel->IsThisEnabled());
    EXPECT_TRUE(frame_->IsEnabled());
    EXPECT_TRUE(PumpUntil([] { return EngineAdapter::Instance()->IsRunning(); }, 5));
    // The reload brings back the first project, so deck A's first cell shows red again.
    app_->TriggerCell(0, Project::Instance()->GetBank(0)->GetCell(0));
    EXPECT_TRUE(Shows("ID_DECKA_PREVIEW", kRed));
}

TEST_F(MainWindow, AFileThatIsNotAProjectLeavesTheProjectAsItWasAndSaysWhy) {
    const std::string before = frame_->GetCurrentFile();
    VisualSource* visual = Project::Instance()->GetBank(0)->GetCell(0).GetVisual();
    ASSERT_NE(visual, nullptr);
    // The three bad files are one that is not XML, one cut off in the middle of a tag and one that
    // does not exist.
    for (const std::string& bad :
         {dir_->Write("notes.lmv", "these are not the projects you are looking for"),
          dir_->Write("cut.lmv", "<LUMIVO><PROJECT><BANK><CELL><Sou"),
          std::string(*dir_ / "missing.lmv")}) {
        reporter_->messages.clear();
        frame_->QueueLoad(bad);
        // Once the queued load is no longer pending, 0.1 s more is pumped, so a long command it
        // might start would show.
        ASSERT_TRUE(PumpUntil([] { return !frame_->IsLoadPending(); }, 5));
        Pump(0.1);
        EXPECT_FALSE(frame_->IsLongCommandRunning());
        ASSERT_EQ(reporter_->messages.size(), 1u) << bad;
        // Each failure gives exactly one message, made of the caption, "Could not open ", the path
        // and ": " followed by the reason; the current file and deck A's cell visual stay as they
        // were.
        EXPECT_EQ(reporter_->messages[0].find("Velmora Lumivo: Could not open " + bad + ": "), 0u)
            << reporter_->messages[0];
        EXPECT_EQ(frame_->GetCurrentFile(), before);
        EXPECT_EQ(Project::Instance()->GetBank(0)->GetCell(0).GetVisual(), visual);
    }
}

TEST_F(MainWindow, ASaveThatCannotBeWrittenSaysSoAndKeepsTheProject) {
    const std::string before = frame_->GetCurrentFile();
    // A path under /proc cannot be created, so the save fails with one message naming the path,
    // and the current file is not changed.
    EXPECT_FALSE(frame_->SaveProject("/proc/no-such-place/project.lmv"));
    ASSERT_EQ(reporter_->messages.size(), 1u);
    EXPECT_NE(reporter_->messages[0].find(
                  "Could not save the project to /proc/no-such-place/project.lmv"),
              std::string::npos);
    EXPECT_EQ(frame_->GetCurrentFile(), before);
    // And a save that works writes a project that opens again.
    const std::string saved = *dir_ / "saved.lmv";
    ASSERT_TRUE(frame_->SaveProject(saved));
    // A save that works must produce a file that PersistencyService accepts for loading.
    EXPECT_TRUE(PersistencyService::CanLoad(Path(saved.c_str())));
}

TEST_F(MainWindow, RecentFilesFillTheFileMenuBetweenPreferencesAndQuit) {
    MRUList* mru = MRUList::Instance();
    mru->Empty();
    // The four files are added oldest first, so the menu must list five.lmv first.
    for (const char* f :
         {"/music/one.lmv", "/music/two.lmv", "/music/three & four.lmv", "/music/five.lmv"}) {
        mru->Add(f);
    }
    // The second round checks that updateMRU replaces the entries rather than adding a second set.
    for (int round = 0; round < 2; ++round) {
        frame_->updateMRU();
        wxMenu* file = frame_->GetMenuBar()->GetMenu(0);
        std::vector<std::string> between;
        bool inside = false;
        for (wxMenuItem* item : file->GetMenuItems()) {
            if (item->GetId() == XRCID("ID_QUIT")) {
                break;
            }
            if (inside) {
                between.push_back(item->IsSeparator()
                                      ? "-"
                                      : std::to_string(item->GetId()) + " " +
                                            std::string(item->GetItemLabelText().utf8_str()));
            }
            if (item->GetId() == XRCID("ID_PREFERENCE_MENU")) {
                inside = true;
            }
        }
        // Between the preferences entry and Quit come a separator and the files, newest first,
        // with ids 10 to 13 and a "1. " to "4. " prefix; the ampersand in "three & four" comes
        // back unchanged in the label text.
        EXPECT_EQ(between, (std::vector<std::string>{
                               "-", "10 1. /music/five.lmv", "11 2. /music/three & four.lmv",
                               "12 3. /music/two.lmv", "13 4. /music/one.lmv"}))
            << "round " << round;
    }
    // The list is emptied and the menu rebuilt, so later tests see no recent files.
    mru->Empty();
    frame_->updateMRU();
}

TEST_F(MainWindow, EscapeOutsideFullScreenChangesNothing) {
    ASSERT_FALSE(frame_->IsFullscreen());
    // A char-hook key event with Escape is sent straight to the frame's handler; outside full
    // screen it must not change the mode or stop the engine.
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    frame_->GetEventHandler()->ProcessEvent(key);
    Pump(0.1);
    EXPECT_FALSE(frame_->IsFullscreen());
    EXPECT_TRUE(EngineAdapter::Instance()->IsRunning());
}

} // namespace

// ---------------------------------------------------------------------------
// Cells, drops, the parameter panel and the preferences

namespace {

VelCell* CellWidget(const char* id) {
    // Looks the cell widget up by its XRC id among all windows; the result is null when the id
    // names no VelCell.
    return dynamic_cast<VelCell*>(wxWindow::FindWindowById(XRCID(id)));
}

wxDragResult Drop(wxWindow& on, VelRecieverDataObject& data) {
    // Calls the widget's drop target directly, as a finished drag-and-drop would, and returns
    // wxDragError when the window has no composite drop target.
    auto* target = dynamic_cast<VelCompositeDropTarget*>(on.GetDropTarget());
    return target ? target->Deliver(data, wxDragCopy) : wxDragError;
}

} // namespace

TEST_F(MainWindow, AStillDroppedFromTheDesktopOnACellPlaysWhenTriggered) {
    VelCell* widget = CellWidget("ID_DECKA_CELL2");
    ASSERT_NE(widget, nullptr);
    ASSERT_NE(widget->GetCell(), nullptr);
    // The cell is emptied first, so a visual afterwards can only come from the drop.
    widget->GetCell()->ClearVisual();
    VelRecieverDataObject files;
    files.SetFiles({green_});
    EXPECT_EQ(Drop(*widget, files), wxDragCopy);
    ASSERT_NE(widget->GetCell()->GetVisual(), nullptr);
    // A drop also makes the dropped cell the one the parameter panel edits.
    EXPECT_EQ(app_->GetEditedCell(), widget->GetCell()) << "the dropped cell is shown in the panel";
    widget->fireCell();
    EXPECT_TRUE(Shows("ID_DECKA_PREVIEW", kGreen));
}

TEST_F(MainWindow, DropsOfEffectsCellsAndUnknownFiles) {
    VelCell* first = CellWidget("ID_DECKA_CELL1");
    VelCell* third = CellWidget("ID_DECKA_CELL3");
    ASSERT_TRUE(first && third && first->GetCell() && third->GetCell());
    ASSERT_NE(first->GetCell()->GetVisual(), nullptr);

    // An effect from the effect browser: the cell takes it with its defaults.
    VelRecieverDataObject effect;
    // An effect drag carries its source window, here the effect browser, and the effect's name.
    effect.Set(kDragEffect, Find("ID_EFFECT_TREE"), "Invert");
    Drop(*third, effect);
    ASSERT_NE(third->GetCell()->GetEffect(), nullptr);
    EXPECT_STREQ(third->GetCell()->GetEffect()->GetName(), "Invert");
    // The cell's first effect parameter is set to the effect's default for parameter 0.
    EXPECT_FLOAT_EQ(third->GetCell()->GetParams().fxParam1,
                    third->GetCell()->GetEffect()->GetPameterDefault(0));

    // One cell dragged onto another: the other shows the same visual.
    VelRecieverDataObject visual;
    // A cell-to-cell drag carries the source cell and its visual's path; the target cell ends up
    // holding the very same VisualSource.
    visual.Set(kDragVisual, first, first->GetCell()->GetVisual()->GetPath().GetPath());
    Drop(*third, visual);
    EXPECT_EQ(third->GetCell()->GetVisual(), first->GetCell()->GetVisual());

    // A file no handler takes, and one that went away: refused, the cell
    // keeps what it had, and the user is told.
    VisualSource* before = third->GetCell()->GetVisual();
    // A text file that no handler takes and a picture that does not exist are both refused with
    // the same single message, and the cell keeps its visual.
    for (const std::string& bad :
         {dir_->Write("notes.txt", "just words"), std::string(*dir_ / "gone.png")}) {
        reporter_->messages.clear();
        VelRecieverDataObject files;
        files.SetFiles({bad});
        Drop(*third, files);
        EXPECT_EQ(third->GetCell()->GetVisual(), before) << bad;
        ASSERT_EQ(reporter_->messages.size(), 1u) << bad;
        EXPECT_EQ(
            reporter_->messages[0],
            "Velmora Lumivo: Failed to load this file. It might not be supported by your system");
    }
}

TEST_F(MainWindow, TheTrashClearsWhatComesFromACellOnly) {
    VelCell* third = CellWidget("ID_DECKA_CELL3");
    wxWindow* trash = Find("ID_TRASH");
    ASSERT_TRUE(third && trash && third->GetCell());
    // Cell 3 gets a visual and an effect, so each trash drop below can be seen to clear one of
    // them.
    app_->SetCellVisual(*third->GetCell(), red_.c_str());
    app_->SetCellEffect(*third->GetCell(), "Invert");

    VelRecieverDataObject fromBrowser;
    fromBrowser.Set(kDragVisual, Find("ID_VISUAL_TREE"), red_);
    // A visual dragged from the visual browser is not the trash's business: the cell keeps its
    // visual.
    Drop(*trash, fromBrowser);
    EXPECT_NE(third->GetCell()->GetVisual(), nullptr) << "a browser's item is not the trash's";

    VelRecieverDataObject effect;
    // An effect dragged from the cell clears only the effect, and a visual dragged from the cell
    // then clears the visual.
    effect.Set(kDragEffect, third, "Invert");
    Drop(*trash, effect);
    EXPECT_EQ(third->GetCell()->GetEffect(), nullptr);
    EXPECT_NE(third->GetCell()->GetVisual(), nullptr);
    VelRecieverDataObject visual;
    visual.Set(kDragVisual, third, red_);
    Drop(*trash, visual);
    EXPECT_EQ(third->GetCell()->GetVisual(), nullptr);
}

TEST_F(MainWindow, ACellHeldPlaysUntilReleasedUnlessTheLatchIsOn) {
    VelCell* widget = CellWidget("ID_DECKA_CELL1");
    auto* latch = dynamic_cast<VelToggleButton*>(Find("ID_DECKA_LATCH"));
    ASSERT_TRUE(widget && latch);
    // The deck is stopped first, so an active cell afterwards can only come from the press.
    app_->StopDeck(0);
    Pump(0.1);
    wxUIActionSimulator mouse;
    auto hold = [&](double seconds) {
        mouse.MouseMove(widget->ClientToScreen(wxPoint(20, 20)));
        Pump(0.05);
        mouse.MouseDown();
        Pump(seconds);
    };
    // Without latch: fires after the hold, stops on release.
    latch->SetValue(0.0f, true);
    Pump(0.1);
    // After a 0.4 s hold the cell plays on deck A; releasing the button stops it while the latch
    // is off.
    hold(0.4);
    EXPECT_EQ(EngineAdapter::Instance()->GetActiveCell(0), widget->GetCell()) << "held: playing";
    mouse.MouseUp();
    Pump(0.1);
    EXPECT_EQ(EngineAdapter::Instance()->GetActiveCell(0), nullptr) << "released: stopped";

    // With latch: it keeps playing.
    latch->SetValue(1.0f, true);
    Pump(0.1); // the tick delivers the latch to the control room
    // With the latch on, releasing the button leaves the cell playing.
    hold(0.4);
    mouse.MouseUp();
    Pump(0.1);
    EXPECT_EQ(EngineAdapter::Instance()->GetActiveCell(0), widget->GetCell())
        << "latched: still playing";
    // The latch is turned off again and given a tick, so later tests start unlatched.
    latch->SetValue(0.0f, true);
    Pump(0.1);
}

TEST_F(MainWindow, ThePanelEditsTheCellsModesAndTheOutputFollows) {
    Lumivo::Cell& a = Project::Instance()->GetBank(0)->GetCell(0);
    Lumivo::Cell& b = Project::Instance()->GetBank(1)->GetCell(0);
    app_->TriggerCell(0, a);
    app_->TriggerCell(1, b);
    auto* slider = dynamic_cast<VelMixerSlider*>(Find("ID_SLIDER"));
    ASSERT_NE(slider, nullptr);
    // At 1.0 the output shows only deck B, so the blending change below is visible.
    slider->SetValue(1.0f, true);
    EXPECT_TRUE(Shows("ID_PREVIEW", kBlue)) << "deck B fully over deck A";

    app_->ShowCellParams(&b);
    auto* minimum = dynamic_cast<VelToggleButton*>(Find("ID_CP_BLENDING_MIN"));
    auto* luma = dynamic_cast<VelToggleButton*>(Find("ID_CP_MASKING_LUMA"));
    auto* none = dynamic_cast<VelToggleButton*>(Find("ID_CP_MASKING_NONE"));
    auto* centre = Find("ID_CP_MASKING_PARAM1");
    ASSERT_TRUE(minimum && luma && none && centre);
    // The blending buttons are enabled only for a cell with a visual, so this must hold before the
    // press.
    ASSERT_TRUE(minimum->IsThisEnabled()) << "a cell with a visual can change its blending";
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    press.SetEventObject(minimum);
    // The left press is sent through the button's own handler, with no real mouse; the minimum
    // button sets the cell's blending mode to 5.
    minimum->GetEventHandler()->ProcessEvent(press);
    EXPECT_EQ(b.GetParams().blendingMode, 5);
    // The minimum of blue over red is dark on every channel.
    EXPECT_TRUE(PumpUntil(
        [] {
            wxColour c = CentreOf(*Find("ID_PREVIEW"));
            // The minimum of blue (20, 20, 230) over red (230, 20, 20) is (20, 20, 20) on every
            // channel, below the threshold of 60.
            return c.Red() < 60 && c.Green() < 60 && c.Blue() < 60;
        },
        10))
        << CentreOf(*Find("ID_PREVIEW")).GetAsString().utf8_str();

    // Luminance masking enables the mask knobs; none disables them.
    press.SetEventObject(luma);
    // Luma masking sets masking mode 1 and enables the mask centre knob; "none" sets mode 0 and
    // disables it again.
    luma->GetEventHandler()->ProcessEvent(press);
    EXPECT_EQ(b.GetParams().maskingMode, 1);
    EXPECT_TRUE(centre->IsThisEnabled());
    press.SetEventObject(none);
    none->GetEventHandler()->ProcessEvent(press);
    EXPECT_EQ(b.GetParams().maskingMode, 0);
    EXPECT_FALSE(centre->IsThisEnabled());

    // Blending goes back to mode 0 and the crossfader to deck A, so later tests see the plain
    // output.
    CellParams mix = b.GetParams();
    mix.blendingMode = 0;
    app_->UpdateCellParams(b, mix, 2);
    slider->SetValue(0.0f, true);
    Pump(0.1);
}

TEST_F(MainWindow, PreferencesChangedInTheDialogAreReadBackAfterARestart) {
    {
        PreferencesDialog dialog;
        ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&dialog, frame_, "ID_PREFERENCES"));
        dialog.Init(false);
        auto* beats = dynamic_cast<wxSpinCtrl*>(dialog.FindWindow(XRCID("ID_PREFS_BEATCOUNT")));
        auto* sound = dynamic_cast<wxCheckBox*>(dialog.FindWindow(XRCID("ID_PREFS_QTSOUND")));
        auto* timer =
            dynamic_cast<wxCheckBox*>(dialog.FindWindow(XRCID("ID_PREFS_PURGE_TIMER_ENABLE")));
        auto* quality = dynamic_cast<wxSlider*>(dialog.FindWindow(XRCID("ID_PREFS_PREVIEW_Q")));
        auto* status =
            dynamic_cast<wxStaticText*>(dialog.FindWindow(XRCID("ID_PREFS_CTRL_STATUS")));
        ASSERT_TRUE(beats && sound && timer && quality && status);
        // The sound part: the sound system's devices after the default, a
        // gain, a live meter, the tempo range.
        auto* devices =
            dynamic_cast<wxChoice*>(wxWindow::FindWindowByName("ID_PREFS_AUDIO_INPUT", &dialog));
        auto* gain =
            dynamic_cast<wxSlider*>(wxWindow::FindWindowByName("ID_PREFS_AUDIO_GAIN", &dialog));
        auto* low =
            dynamic_cast<wxSpinCtrl*>(wxWindow::FindWindowByName("ID_PREFS_TEMPO_LOW", &dialog));
        auto* high =
            dynamic_cast<wxSpinCtrl*>(wxWindow::FindWindowByName("ID_PREFS_TEMPO_HIGH", &dialog));
        ASSERT_TRUE(devices && gain && low && high);
        // At least the default input must be listed first and selected; gain 100 and the tempo
        // range 80 to 160 are the starting values.
        ASSERT_GE(devices->GetCount(), 1u);
        EXPECT_EQ(devices->GetString(0), "Default input");
        EXPECT_EQ(devices->GetSelection(), 0);
        EXPECT_EQ(gain->GetValue(), 100);
        EXPECT_EQ(low->GetValue(), 80);
        EXPECT_EQ(high->GetValue(), 160);
        gain->SetValue(150);
        low->SetValue(90);
        high->SetValue(180);
        EXPECT_EQ(status->GetLabel(), "offline") << "no controller on this machine";
        // The quality slider runs in thirds, so 3 stands for 1.0 and the 2 set below reads back as
        // 2/3 ≈ 0.667.
        EXPECT_EQ(quality->GetValue(), 3) << "preview quality 1.0";
        beats->SetValue(8);
        // The sound setting is flipped rather than set, so the check passes from either starting
        // value.
        sound->SetValue(!sound->GetValue());
        timer->SetValue(false);
        quality->SetValue(2);
        // Apply writes the dialog's values into the preferences; the reads below check what was
        // stored.
        ASSERT_TRUE(dialog.Apply());
    }
    // The applied sound value is read before Reset, since the new run must give the same value.
    const bool sound = Preferences::Instance()->GetPlayQTSound();
    // A new run reads the file again.
    Preferences::Reset();
    Preferences::Instance()->Restore();
    EXPECT_EQ(Preferences::Instance()->GetBeatCount(), 8);
    EXPECT_EQ(Preferences::Instance()->GetPlayQTSound(), sound);
    // The purge timer, once unticked, reads back as -1.
    EXPECT_EQ(Preferences::Instance()->GetAutoPurgeTimer(), -1);
    EXPECT_NEAR(Preferences::Instance()->GetPreviewQuality(), 2.0f / 3.0f, 1e-5);
    const PreferenceParams p = Preferences::Instance()->GetParams();
    // The default input is kept as an empty name, and the gain slider's 150 reads back as 1.5.
    EXPECT_EQ(p.audioInput, "");
    EXPECT_FLOAT_EQ(p.audioGain, 1.5f);
    EXPECT_EQ(p.tempoLow, 90);
    EXPECT_EQ(p.tempoHigh, 180);
}

// The effect folders' row: the list as typed (blanks and empty entries
// dropped), a folder added once however often it is added, kept in the
// preferences across a restart.
TEST_F(MainWindow, TheEffectFoldersRowKeepsItsFoldersAcrossARestart) {
    {
        PreferencesDialog dialog;
        ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&dialog, frame_, "ID_PREFERENCES"));
        dialog.Init(false);
        auto* list = dynamic_cast<wxTextCtrl*>(
            wxWindow::FindWindowByName("ID_PREFS_EFFECTFOLDERS", &dialog));
        ASSERT_TRUE(list && dialog.GetEffectFolders());
        EXPECT_EQ(list->GetValue(), "") << "none at first";
        // " /srv/vj/effects : ::/home/me/isf " is trimmed and split on ':', and the empty entries
        // are dropped, leaving two folders. The first Add appends a third; the second Add names
        // one already listed and changes nothing.
        list->ChangeValue(" /srv/vj/effects : ::/home/me/isf ");
        dialog.GetEffectFolders()->Add("/media/stick/fx");
        dialog.GetEffectFolders()->Add("/home/me/isf");
        EXPECT_EQ(list->GetValue(), "/srv/vj/effects:/home/me/isf:/media/stick/fx");
        ASSERT_TRUE(dialog.Apply());
    }
    Preferences::Reset();
    Preferences::Instance()->Restore();
    // The joined list read back after a restart must be the same three folders in the same order.
    EXPECT_EQ(Preferences::Instance()->GetParams().effectFolders,
              "/srv/vj/effects:/home/me/isf:/media/stick/fx");
}

// The MIDI devices and OSC part of the preferences: a device turned off is
// listed (absent, unticked) and ticking it keeps the choice; OSC turned on
// listens on the chosen port, where a message moves the crossfader, and is
// off again once unticked.
TEST_F(MainWindow, MidiDeviceChoicesAndOscAreKeptAndOscListensOnItsPort) {
    // The preferences are copied first, so they can be put back and saved at the end.
    PreferenceParams before = Preferences::Instance()->GetParams();
    PreferenceParams p = before;
    // The device turned off is one this machine does not have, so the dialog must list it as
    // absent.
    p.midiInputsOff = "Gone Pads:out";
    Preferences::Instance()->SetParams(p);
    // A free UDP port of this machine for the run.
    int port = 0;
    {
        // Binding a loopback UDP socket to port 0 lets the system pick a free port, which
        // getsockname reads; the socket is closed, so OSC can open the port.
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        close(s);
    }
    // Applies the turned-off list to the MIDI hub before each dialog, loads and initialises the
    // dialog, hands its device list, OSC tick box and port field to the change, and applies the
    // result.
    auto edit = [&](const std::function<void(wxCheckListBox&, wxCheckBox&, wxSpinCtrl&)>& change) {
        MidiHub::Instance()->SetDisabled(MidiHub::SplitList(p.midiInputsOff), {});
        PreferencesDialog dialog;
        ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&dialog, frame_, "ID_PREFERENCES"));
        dialog.Init(false);
        auto* devices = dynamic_cast<wxCheckListBox*>(
            wxWindow::FindWindowByName("ID_PREFS_MIDI_DEVICES", &dialog));
        auto* on =
            dynamic_cast<wxCheckBox*>(wxWindow::FindWindowByName("ID_PREFS_OSC_ON", &dialog));
        auto* number =
            dynamic_cast<wxSpinCtrl*>(wxWindow::FindWindowByName("ID_PREFS_OSC_PORT", &dialog));
        ASSERT_TRUE(devices && on && number);
        change(*devices, *on, *number);
        ASSERT_TRUE(dialog.Apply());
    };
    edit([&](wxCheckListBox& devices, wxCheckBox& on, wxSpinCtrl& number) {
        // A turned-off, absent device appears as a row of this exact text and is unticked; ticking
        // it takes it out of the turned-off list.
        const int row = devices.FindString("in   Gone Pads:out  (turned off, absent)");
        ASSERT_NE(row, wxNOT_FOUND) << "the device turned off is listed";
        EXPECT_FALSE(devices.IsChecked(row));
        devices.Check(row, true);
        EXPECT_FALSE(on.GetValue()) << "OSC is off until chosen";
        // OSC starts unticked on port 9000.
        EXPECT_EQ(number.GetValue(), 9000);
        on.SetValue(true);
        number.SetValue(port);
    });
    Preferences::Reset();
    Preferences::Instance()->Restore();
    p = Preferences::Instance()->GetParams();
    EXPECT_EQ(p.midiInputsOff, "");
    EXPECT_TRUE(p.oscEnabled);
    EXPECT_EQ(p.oscPort, port);
    EXPECT_FALSE(p.oscAnyAddress);
    // After the restart OSC must be open on the chosen port, which the message below relies on.
    ASSERT_TRUE(OscControl::Instance()->IsOpen());
    EXPECT_EQ(OscControl::Instance()->GetPort(), port);

    lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
    // A float of 0.3 sent to the crossfader address should reach the mix variable; the loop polls
    // for up to 100 × 0.05 = 5 seconds.
    lo_send(to, "/lumivo/crossfader", "f", 0.3f);
    Variable* mix = ControlRoom::Instance()->FindVariable(ControlCodes::kMixAB);
    ASSERT_NE(mix, nullptr);
    for (int i = 0; i < 100 && mix->GetFloat() != 0.3f; ++i) {
        Pump(0.05);
    }
    EXPECT_FLOAT_EQ(mix->GetFloat(), 0.3f);
    lo_address_free(to);

    // Unticking OSC and applying closes it.
    edit([&](wxCheckListBox&, wxCheckBox& on, wxSpinCtrl&) { on.SetValue(false); });
    EXPECT_FALSE(OscControl::Instance()->IsOpen());
    // The crossfader variable and the preferences are put back and saved, so later tests and runs
    // start as before.
    mix->SetFloat(0.5f);
    Preferences::Instance()->SetParams(before);
    Preferences::Instance()->Save();
}

TEST_F(MainWindow, TheTextsBranchOffersTheTextAnimationsWhoseCellsTakeAText) {
    auto* sources = dynamic_cast<VelSourceLibrary*>(Find("ID_SOURCE_TREE"));
    ASSERT_TRUE(sources);
    wxTreeItemId texts = sources->GetBranch(VelSourceLibrary::kTexts);
    EXPECT_EQ(sources->GetItemText(texts), "Texts");
    // A branch gives empty drag text, so it cannot be dropped.
    EXPECT_EQ(sources->DragText(texts), "") << "a branch does not drag";
    // Every Flash file of bin:texts, by name without extension, in name
    // order, dragging its full path.
    std::vector<std::string> files;
    // The expected list is the stem of every .swf file in the texts folder, sorted.
    for (const auto& e :
         std::filesystem::directory_iterator(std::string(LUMIVO_TEST_BIN_DIR) + "/texts")) {
        if (e.path().extension() == ".swf") {
            files.push_back(e.path().stem().string());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::vector<std::string> labels;
    std::string firstPath;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = sources->GetFirstChild(texts, cookie); c.IsOk();
         c = sources->GetNextChild(texts, cookie)) {
        const std::string label(sources->GetItemText(c).utf8_str());
        labels.push_back(label);
        const std::string path = sources->DragText(c);
        // filesystem::equivalent compares the files themselves rather than the spelling of the
        // paths.
        EXPECT_TRUE(std::filesystem::equivalent(path, std::string(LUMIVO_TEST_BIN_DIR) + "/texts/" +
                                                          label + ".swf"))
            << path;
        if (firstPath.empty()) {
            firstPath = path;
        }
    }
    EXPECT_EQ(labels, files);

    // Dropped on a cell it plays as Flash; the panel's text field is open
    // for it and closed for a still.
    Lumivo::Cell& text = Project::Instance()->GetBank(1)->GetCell(4);
    Lumivo::Cell& still = Project::Instance()->GetBank(0)->GetCell(0);
    ASSERT_TRUE(app_->SetCellVisual(text, firstPath.c_str()));
    ASSERT_TRUE(text.GetVisual());
    EXPECT_EQ(text.GetVisual()->GetType(), kVisualFlash);
    auto* field = dynamic_cast<wxTextCtrl*>(Find("ID_CP_TEXT"));
    ASSERT_TRUE(field);
    app_->ShowCellParams(&still);
    // The text field is disabled for a still and enabled for a Flash cell.
    EXPECT_FALSE(field->IsThisEnabled());
    app_->ShowCellParams(&text);
    EXPECT_TRUE(field->IsThisEnabled());
    field->SetValue("Encore");
    // SetValue sends the text event, which stores the text in the cell at once.
    EXPECT_EQ(text.GetParams().text, "Encore");
    // The text cell is emptied and the panel shows the still, so later tests do not meet the
    // animation.
    text.ClearVisual();
    app_->ShowCellParams(&still);
}

// The user's effect folder was made at start; a file written there while
// the program runs shows in the effect browser within a second or so, a
// refused one as a marked entry with its reason, and a new version of a
// playing effect reaches the engine.
TEST_F(MainWindow, EffectFilesOfTheUsersFolderAreReadAgainWhileItRuns) {
    auto* effects = dynamic_cast<VelEffectLibrary*>(Find("ID_EFFECT_TREE"));
    ASSERT_TRUE(effects);
    const std::string folder = EffectFolders::UserFolder();
    // The user's effect folder comes from XDG_DATA_HOME, which SetUpTestSuite pointed into the
    // test's folder.
    EXPECT_EQ(folder, *dir_ / "data/lumivo/effects");
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    // Searches the tree depth first, using a stack of items, for the first item other than the
    // root whose label matches, and returns an invalid id when none does.
    auto findItem = [&](const std::string& label) {
        std::vector<wxTreeItemId> todo{effects->GetRootItem()};
        while (!todo.empty()) {
            wxTreeItemId item = todo.back();
            todo.pop_back();
            if (item != effects->GetRootItem() && effects->GetItemText(item) == label) {
                return item;
            }
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = effects->GetFirstChild(item, cookie); c.IsOk();
                 c = effects->GetNextChild(item, cookie)) {
                todo.push_back(c);
            }
        }
        return wxTreeItemId();
    };
    auto write = [&](const std::string& name, const std::string& text) {
        // The text is written to a hidden temporary file that is then renamed into place, so the
        // folder never holds a partly written effect file.
        const std::string tmp = folder + "/." + name + ".tmp";
        { std::ofstream(tmp) << text; }
        std::filesystem::rename(tmp, folder + "/" + name);
    };
    // Builds a minimal effect document with one variable, whose shown name varies, and one empty
    // pass.
    const auto doc = [](const char* variable) {
        return std::string("<shader_fx id=\"LIVE\" name=\"Live One\" category=\"Mine\">"
                           "<variables><ui_variable display_name=\"") +
               variable +
               "\" variable_name=\"v\"/></variables><passes><pass/></passes></shader_fx>";
    };
    write("live.xml", doc("First"));
    ASSERT_TRUE(PumpUntil([&] { return findItem("Live One").IsOk(); }, 5));
    Effect* live = EffectLibrary::Instance()->FindByName("Live One");
    ASSERT_TRUE(live);
    EXPECT_EQ(effects->DragText(findItem("Live One")), "Live One");

    // A new version: the engine compiles it and it takes over.
    write("live.xml", doc("Second"));
    // The new version is compiled after the file changes; the check waits until parameter 0 has
    // the new name, and a null name counts as not yet changed.
    EXPECT_TRUE(PumpUntil(
        [&] {
            return std::string(live->GetParameterName(0) ? live->GetParameterName(0) : "") ==
                   "Second";
        },
        5));
    // The library keeps the same Effect object and gives it the new content.
    EXPECT_EQ(EffectLibrary::Instance()->FindByName("Live One"), live);

    // A refused file: a marked entry whose tooltip is the reason.
    write("broken.xml", "<shader_fx id=\"BRKN\" name=\"Broken\" category=\"Mine\"/>");
    ASSERT_TRUE(PumpUntil([&] { return findItem("broken.xml").IsOk(); }, 5));
    const wxTreeItemId refused = findItem("broken.xml");
    EXPECT_EQ(effects->GetItemText(effects->GetItemParent(refused)), "Refused");
    EXPECT_EQ(effects->DragText(refused), "") << "a refused file does not drag";
    EXPECT_EQ(effects->ReasonOf(refused),
              "No pass definition found. You must define at least one pass.\n"
              " -> FAILED to load the effect.");
    EXPECT_EQ(EffectLibrary::Instance()->FindByName("Broken"), nullptr);

    // Removed files: the effect leaves the browser, and so does the refusal.
    std::filesystem::remove(folder + "/live.xml");
    std::filesystem::remove(folder + "/broken.xml");
    // Deleting the files removes both the effect and the refusal entry from the browser within 5
    // seconds.
    EXPECT_TRUE(PumpUntil(
        [&] { return !findItem("Live One").IsOk() && !findItem("broken.xml").IsOk(); }, 5));
    EXPECT_EQ(EffectLibrary::Instance()->FindByName("Live One"), nullptr);
}

TEST_F(MainWindow, TheBrowsersListTheLibrariesAndDragWhatTheyHold) {
    auto* effects = dynamic_cast<VelEffectLibrary*>(Find("ID_EFFECT_TREE"));
    auto* sources = dynamic_cast<VelSourceLibrary*>(Find("ID_SOURCE_TREE"));
    auto* visuals = dynamic_cast<VelVisualLibrary*>(Find("ID_VISUAL_TREE"));
    ASSERT_TRUE(effects && sources && visuals);

    // Effects by category: a category does not drag, an effect drags its name.
    wxTreeItemIdValue cookie;
    wxTreeItemId category = effects->GetFirstChild(effects->GetRootItem(), cookie);
    ASSERT_TRUE(category.IsOk());
    // A category gives empty drag text; an effect gives its name, which the library finds.
    EXPECT_EQ(effects->DragText(category), "");
    wxTreeItemIdValue inner;
    wxTreeItemId effect = effects->GetFirstChild(category, inner);
    ASSERT_TRUE(effect.IsOk());
    EXPECT_NE(EffectLibrary::Instance()->FindByName(effects->DragText(effect).c_str()), nullptr);
    // The children of every category are counted one level deep, and the sum must equal the number
    // of effects in the library.
    size_t listed = 0;
    for (wxTreeItemId c = effects->GetFirstChild(effects->GetRootItem(), cookie); c.IsOk();
         c = effects->GetNextChild(effects->GetRootItem(), cookie)) {
        listed += effects->GetChildrenCount(c, false);
    }
    EXPECT_EQ(listed, static_cast<size_t>(EffectLibrary::Instance()->GetEffectCount()))
        << "built-in and shader effects alike";

    // Generators under "Live Generators", dragging their own path.
    wxTreeItemId generators = sources->GetBranch(VelSourceLibrary::kLiveGenerators);
    EXPECT_EQ(sources->GetItemText(generators), "Live Generators");
    EXPECT_EQ(sources->DragText(generators), "") << "a branch does not drag";
    ASSERT_GT(sources->GetChildrenCount(generators, false), 0u);
    wxTreeItemId first = sources->GetFirstChild(generators, inner);
    // A generator's drag text is "#generator:" followed by its label.
    EXPECT_EQ(sources->DragText(first),
              "#generator:" + std::string(sources->GetItemText(first).utf8_str()));

    // One thumbnail per loaded visual, in loading order.
    visuals->Sync();
    EXPECT_EQ(visuals->GetItemCountShown(), VisualLibrary::Instance()->GetCount());
}

// ---------------------------------------------------------------------------
// Real input: the mouse and the keyboard through the X server, as a hand
// gives them.

namespace {

void PumpOnce() {
    // One yield plus 2 ms; XInput::Play runs this between the events it sends, so the program
    // handles each one.
    wxYield();
    wxMilliSleep(2);
}

wxPoint At(wxWindow& w, int x, int y) {
    return w.ClientToScreen(wxPoint(x, y));
}

wxPoint Middle(wxWindow& w) {
    return At(w, w.GetClientSize().x / 2, w.GetClientSize().y / 2);
}

// Presses the button at `from`, moves to `to` as a hand does and releases
// there.
bool DragWithMouse(const wxPoint& from, const wxPoint& to) {
    XInput input;
    input.Move(from.x, from.y).Wait(60).Press().Wait(30);
    input.Glide(from.x, from.y, to.x, to.y, 16, 25).Wait(150).Release().Wait(250);
    return input.Play(PumpOnce);
}

// Keys typed with the pointer over the window (the X server gives the
// keyboard to the window under the pointer when no window manager runs).
bool Type(wxWindow& over, const std::function<void(XInput&)>& keys) {
    XInput input;
    // The pointer is put over the target window before any key is sent, and a final wait lets the
    // program handle the last key.
    const wxPoint p = Middle(over);
    input.Move(p.x, p.y).Wait(30);
    keys(input);
    input.Wait(120);
    return input.Play(PumpOnce);
}

// Answers the next question box of the program by pressing one of its
// buttons with the mouse, from inside the box's own loop; remembers the
// question.
class Answerer : public wxTimer {
public:
    explicit Answerer(int button) : button_(button) { Start(50); }
    void Notify() override {
        for (wxWindow* w : wxTopLevelWindows) {
            auto* box = dynamic_cast<wxGenericMessageDialog*>(w);
            if (!box || !box->IsShown() || pressed_) {
                continue;
            }
            wxWindow* button = box->FindWindow(button_);
            if (!button) {
                continue;
            }
            question = std::string(box->GetMessage().utf8_str());
            pressed_ = true;
            Stop();
            wxUIActionSimulator mouse;
            mouse.MouseMove(Middle(*button));
            wxYield();
            mouse.MouseClick();
            return;
        }
    }
    bool Asked() const { return pressed_; }
    std::string question;

private:
    int button_;
    bool pressed_ = false;
};

} // namespace

TEST_F(MainWindow, DragsStartedWithTheMouseCarryVisualsAndEffectsWhereTheyAreDropped) {
    VelCell* first = CellWidget("ID_DECKA_CELL1");
    VelCell* third = CellWidget("ID_DECKA_CELL3");
    VelCell* fifth = CellWidget("ID_DECKA_CELL5");
    wxWindow* trash = Find("ID_TRASH");
    wxWindow* previewB = Find("ID_DECKB_PREVIEW");
    ASSERT_TRUE(first && third && fifth && trash && previewB);
    ASSERT_TRUE(first->GetCell() && third->GetCell() && fifth->GetCell());
    VisualSource* red = first->GetCell()->GetVisual();
    ASSERT_NE(red, nullptr);
    // Cells 3 and 5 are emptied and deck A stopped, so each drag below starts from a known state.
    app_->SetCellVisual(*third->GetCell(), nullptr);
    app_->SetCellEffect(*third->GetCell(), nullptr);
    app_->SetCellVisual(*fifth->GetCell(), nullptr);
    app_->SetCellEffect(*fifth->GetCell(), nullptr);
    app_->StopDeck(0);
    Pump(0.1);

    // Cell to cell: the other cell takes the visual, and the press that
    // moved fired nothing.
    ASSERT_TRUE(DragWithMouse(At(*first, 20, 20), Middle(*third)));
    EXPECT_EQ(third->GetCell()->GetVisual(), red) << "dragged from cell 1 to cell 3";
    // A press that turns into a drag must not fire the cell it started on.
    EXPECT_EQ(EngineAdapter::Instance()->GetActiveCell(0), nullptr) << "a drag does not fire";

    // The effect icon's corner drags the effect alone.
    app_->SetCellEffect(*third->GetCell(), "Invert");
    const wxSize size = third->GetClientSize();
    // A drag from 5 pixels inside the cell's bottom-right corner takes only the effect, so cell 5
    // gets the effect but no visual.
    ASSERT_TRUE(DragWithMouse(At(*third, size.x - 5, size.y - 5), Middle(*fifth)));
    ASSERT_NE(fifth->GetCell()->GetEffect(), nullptr) << "the effect icon dragged to cell 5";
    EXPECT_STREQ(fifth->GetCell()->GetEffect()->GetName(), "Invert");
    EXPECT_EQ(fifth->GetCell()->GetVisual(), nullptr);

    // A cell's visual onto the trash: that cell loses it, keeps its effect.
    ASSERT_TRUE(DragWithMouse(At(*third, 15, 15), Middle(*trash)));
    EXPECT_EQ(third->GetCell()->GetVisual(), nullptr) << "dragged to the trash";
    EXPECT_NE(third->GetCell()->GetEffect(), nullptr);

    // Onto deck B's preview: the cell playing on deck B takes the visual.
    Lumivo::Cell& b = Project::Instance()->GetBank(1)->GetCell(0);
    VisualSource* blue = b.GetVisual();
    app_->TriggerCell(1, b);
    EXPECT_TRUE(Shows("ID_DECKB_PREVIEW", kBlue));
    // A drop on deck B's preview goes to the cell playing there.
    ASSERT_TRUE(DragWithMouse(At(*first, 20, 20), Middle(*previewB)));
    EXPECT_EQ(b.GetVisual(), red) << "dragged onto deck B's preview";
    EXPECT_TRUE(Shows("ID_DECKB_PREVIEW", kRed));
    // Setting the blue picture's path again gives back the same VisualSource that was loaded
    // before.
    app_->SetCellVisual(b, blue_.c_str());
    EXPECT_EQ(b.GetVisual(), blue);
    // The effects are cleared from cells 3 and 5, so later tests see them empty.
    app_->SetCellEffect(*third->GetCell(), nullptr);
    app_->SetCellEffect(*fifth->GetCell(), nullptr);
}

TEST_F(MainWindow, PlayingKeysWorkWhereverTheFocusIsButInATextField) {
    auto* latch = dynamic_cast<VelToggleButton*>(Find("ID_DECKA_LATCH"));
    auto* slider = dynamic_cast<VelMixerSlider*>(Find("ID_SLIDER"));
    wxWindow* tree = Find("ID_EFFECT_TREE");
    ASSERT_TRUE(latch && slider && tree);
    latch->SetValue(0.0f, true);
    app_->StopDeck(0);
    Pump(0.1);
    // A click in the effect browser gives it the focus, which would take
    // letters as a search.
    XInput click;
    // A real click in the effect browser gives it the focus, which the playing keys must then
    // overcome.
    const wxPoint inTree = At(*tree, 40, 12);
    click.Move(inTree.x, inTree.y).Wait(50).Press().Wait(40).Release().Wait(100);
    ASSERT_TRUE(click.Play(PumpOnce));
    ASSERT_EQ(wxWindow::FindFocus(), tree) << "the browser has the focus";

    Lumivo::Cell& a1 = Project::Instance()->GetDeck(0).GetBank()->GetCell(0);
    // "A" held plays deck A's first cell; released, it stops (latch off).
    ASSERT_TRUE(Type(*tree, [](XInput& k) { k.KeyDown(XK_a).Wait(150); }));
    EXPECT_EQ(EngineAdapter::Instance()->GetActiveCell(0), &a1) << "held A plays cell A1";
    ASSERT_TRUE(Type(*tree, [](XInput& k) { k.KeyUp(XK_a); }));
    EXPECT_EQ(EngineAdapter::Instance()->GetActiveCell(0), nullptr) << "released A stops it";
    EXPECT_EQ(wxWindow::FindFocus(), tree);
    // With latch on, it keeps playing.
    latch->SetValue(1.0f, true);
    Pump(0.1);
    ASSERT_TRUE(Type(*tree, [](XInput& k) { k.Key(XK_a); }));
    EXPECT_EQ(EngineAdapter::Instance()->GetActiveCell(0), &a1) << "latched";
    latch->SetValue(0.0f, true);

    // The crossfader: each end and the middle.
    struct {
        KeySym key;
        float value;
    } fader[] = {{XK_Right, 1.0f}, {XK_space, 0.5f}, {XK_Left, 0.0f}};
    for (const auto& f : fader) {
        ASSERT_TRUE(Type(*tree, [&](XInput& k) { k.Key(f.key); }));
        EXPECT_FLOAT_EQ(slider->GetValue(), f.value) << XKeysymToString(f.key);
    }
    EXPECT_TRUE(Shows("ID_PREVIEW", kRed)) << "the crossfader at deck A";

    // Banks: Up and Down for deck A, with Shift for deck B.
    auto bankIndex = [](DeckSelect d) {
        for (int i = 0; i < Project::Instance()->GetBankCount(); ++i) {
            if (Project::Instance()->GetBank(i) == Project::Instance()->GetDeck(d).GetBank()) {
                return i;
            }
        }
        return -1;
    };
    const int a = bankIndex(0), b = bankIndex(1);
    // Up and Down move deck A's bank by one; with Shift held they move deck B's, and the other
    // deck's bank does not change.
    ASSERT_TRUE(Type(*tree, [](XInput& k) { k.Key(XK_Up); }));
    EXPECT_EQ(bankIndex(0), a + 1);
    EXPECT_EQ(bankIndex(1), b);
    ASSERT_TRUE(Type(*tree, [](XInput& k) { k.Key(XK_Down); }));
    EXPECT_EQ(bankIndex(0), a);
    ASSERT_TRUE(Type(*tree, [](XInput& k) { k.KeyDown(XK_Shift_L).Key(XK_Up).KeyUp(XK_Shift_L); }));
    EXPECT_EQ(bankIndex(1), b + 1);
    EXPECT_EQ(bankIndex(0), a);
    ASSERT_TRUE(
        Type(*tree, [](XInput& k) { k.KeyDown(XK_Shift_L).Key(XK_Down).KeyUp(XK_Shift_L); }));
    EXPECT_EQ(bankIndex(1), b);

    // Return taps the tempo: four taps half a second apart make 120 beats a
    // minute.
    ASSERT_TRUE(Type(*tree, [](XInput& k) {
        for (int i = 0; i < 4; ++i) {
            k.Key(XK_Return, 40).Wait(460);
        }
    }));
    EXPECT_NEAR(EngineControls::GetTempo(), 120.0f, 6.0f);

    // A text field keeps its letters.
    Lumivo::Cell& text = Project::Instance()->GetBank(1)->GetCell(4);
    std::string swf;
    // The first .swf file found gives a cell whose text field is enabled.
    for (const auto& e :
         std::filesystem::directory_iterator(std::string(LUMIVO_TEST_BIN_DIR) + "/texts")) {
        if (e.path().extension() == ".swf") {
            swf = e.path().string();
            break;
        }
    }
    ASSERT_TRUE(app_->SetCellVisual(text, swf.c_str()));
    app_->ShowCellParams(&text);
    auto* field = dynamic_cast<wxTextCtrl*>(Find("ID_CP_TEXT"));
    ASSERT_TRUE(field && field->IsThisEnabled());
    // ChangeValue empties the field without sending a text event.
    field->ChangeValue("");
    app_->StopDeck(0);
    XInput into;
    const wxPoint inField = Middle(*field);
    // A real click gives the text field the focus, so the typed A and Z must land in it rather
    // than play a cell.
    into.Move(inField.x, inField.y).Wait(50).Press().Wait(40).Release().Wait(100);
    ASSERT_TRUE(into.Play(PumpOnce));
    ASSERT_TRUE(Type(*field, [](XInput& k) { k.Key(XK_a).Key(XK_z); }));
    EXPECT_EQ(field->GetValue(), "az");
    EXPECT_EQ(EngineAdapter::Instance()->GetActiveCell(0), nullptr) << "typing fires no cell";
    text.ClearVisual();
    app_->ShowCellParams(nullptr);
}

TEST_F(MainWindow, TheFullScreenOutputNeverTakesTheKeyboard) {
    ASSERT_FALSE(frame_->IsFullscreen());
    // Returns the shown output window, found by its name among the top-level windows, or null when
    // none is shown or one is being deleted.
    auto output = [] {
        for (wxWindow* w : wxTopLevelWindows) {
            if (w->GetName() == kOutputWindowName && w->IsShown() && !w->IsBeingDeleted()) {
                return w;
            }
        }
        return static_cast<wxWindow*>(nullptr);
    };
    auto ctrlF = [](XInput& k) { k.KeyDown(XK_Control_L).Key(XK_f).KeyUp(XK_Control_L); };
    ASSERT_TRUE(Type(*frame_, ctrlF));
    ASSERT_TRUE(PumpUntil([] { return frame_->IsFullscreen(); }, 5)) << "Ctrl+F goes full screen";
    wxWindow* out = output();
    ASSERT_NE(out, nullptr);
    Pump(0.3);
    auto* outFrame = dynamic_cast<wxTopLevelWindow*>(out);
    ASSERT_NE(outFrame, nullptr);
    // The full-screen output must not be the active window, and any focused window must belong to
    // the console.
    EXPECT_FALSE(outFrame->IsActive()) << "the output took the focus";
    wxWindow* focus = wxWindow::FindFocus();
    EXPECT_TRUE(focus == nullptr || wxGetTopLevelParent(focus) == frame_);
    // The output covers the one monitor: the keys typed over it still
    // reach the console.
    ASSERT_TRUE(Type(*out, [](XInput& k) { k.Key(XK_Escape); }));
    // Escape typed over the output leaves full screen and the output window goes away; Ctrl+F
    // typed over it does the same.
    EXPECT_TRUE(PumpUntil([] { return !frame_->IsFullscreen(); }, 5)) << "Escape leaves it";
    EXPECT_TRUE(PumpUntil([&] { return output() == nullptr; }, 5));
    ASSERT_TRUE(Type(*frame_, ctrlF));
    ASSERT_TRUE(PumpUntil([] { return frame_->IsFullscreen(); }, 5));
    ASSERT_NE(output(), nullptr);
    ASSERT_TRUE(Type(*output(), ctrlF));
    EXPECT_TRUE(PumpUntil([] { return !frame_->IsFullscreen(); }, 5)) << "Ctrl+F leaves it";
    EXPECT_TRUE(PumpUntil([] { return EngineAdapter::Instance()->IsRunning(); }, 5));
    Pump(0.2);
    // After full screen ends the engine runs again and the console is back at its default
    // position.
    EXPECT_EQ(frame_->GetPosition(), wxPoint(1, 25)) << "the console is back in its place";
}

TEST_F(MainWindow, TheParameterPanelFollowsTheCellItShowsWhenTheCellChanges) {
    VelCell* widget = CellWidget("ID_DECKA_CELL4");
    ASSERT_TRUE(widget && widget->GetCell());
    Lumivo::Cell& cell = *widget->GetCell();
    ASSERT_TRUE(app_->SetCellVisual(cell, green_.c_str()));
    app_->SetCellEffect(cell, "Mirror");
    auto* name = wxDynamicCast(Find("ID_CP_EFFECT_NAME"), wxStaticText);
    auto* preview = Find("ID_CP_PREVIEW");
    auto* knob = dynamic_cast<VelRotaryButton*>(Find("ID_CP_EFFECT_PARAM1"));
    wxWindow* blending = Find("ID_CP_BLENDING_MIX");
    ASSERT_TRUE(name && preview && knob && blending);
    // The panel shows no cell first, so the right click is what must put the cell there.
    app_->ShowCellParams(nullptr);
    // A short right click shows the cell in the panel.
    XInput click;
    const wxPoint p = Middle(*widget);
    // Button 3 is the right button; a short press and release selects the cell for the panel
    // without opening its menu.
    click.Move(p.x, p.y).Wait(50).Press(3).Wait(40).Release(3).Wait(150);
    ASSERT_TRUE(click.Play(PumpOnce));
    ASSERT_EQ(app_->GetEditedCell(), &cell);
    EXPECT_EQ(name->GetLabel(), "Mirror");
    EXPECT_TRUE(blending->IsThisEnabled());

    // Cut and paste from the keyboard: the panel shows the empty cell, then
    // the cell again.
    ASSERT_TRUE(
        Type(*widget, [](XInput& k) { k.KeyDown(XK_Control_L).Key(XK_x).KeyUp(XK_Control_L); }));
    // Ctrl+X empties the cell, and the panel shows the empty cell at once: "--" for the effect and
    // blending disabled; Ctrl+V brings both back.
    EXPECT_EQ(cell.GetVisual(), nullptr) << "Ctrl+X cut the cell";
    EXPECT_EQ(name->GetLabel(), "--");
    EXPECT_FALSE(blending->IsThisEnabled());
    ASSERT_TRUE(
        Type(*widget, [](XInput& k) { k.KeyDown(XK_Control_L).Key(XK_v).KeyUp(XK_Control_L); }));
    EXPECT_NE(cell.GetVisual(), nullptr) << "Ctrl+V pasted it back";
    EXPECT_EQ(name->GetLabel(), "Mirror");
    EXPECT_TRUE(blending->IsThisEnabled());

    // The cell's menu, held open with the right button and chosen from the
    // keyboard: "Clear Effect", then "Clear Visual".
    auto fromMenu = [&](int downs) {
        XInput menu;
        menu.Move(p.x, p.y).Wait(50).Press(3).Wait(400);
        for (int i = 0; i < downs; ++i) {
            menu.Key(XK_Down).Wait(60);
        }
        menu.Key(XK_Return).Wait(100).Release(3).Wait(250);
        return menu.Play(PumpOnce);
    };
    ASSERT_TRUE(fromMenu(2));
    EXPECT_EQ(cell.GetEffect(), nullptr) << "Clear Effect";
    EXPECT_EQ(name->GetLabel(), "--");
    // The first effect parameter is moved to 0.9 before Clear Visual; after the clear the panel's
    // knob must show the cell's parameters as they are put back.
    CellParams changed = cell.GetParams();
    changed.fxParam1 = 0.9f;
    app_->UpdateCellParams(cell, changed, 32);
    app_->SetCellEffect(cell, "Mirror");
    ASSERT_TRUE(fromMenu(1));
    EXPECT_EQ(cell.GetVisual(), nullptr) << "Clear Visual";
    EXPECT_FALSE(blending->IsThisEnabled());
    EXPECT_NEAR(knob->GetValue(), cell.GetParams().fxParam1, 1e-5)
        << "the knob shows the parameters put back to their defaults";

    // The deck's knobs kept in the playing cell (ProcessEnter) show too.
    ASSERT_TRUE(app_->SetCellVisual(cell, green_.c_str()));
    app_->TriggerCell(0, cell);
    app_->ShowCellParams(&cell);
    // The engine puts the cell's parameters on the deck's knobs when it
    // plays the cell, and a tick after that hands them to the knobs: turn the
    // knob once that is done, or the cell's value lands on it afterwards.
    const uint64_t frames = EngineAdapter::Instance()->GetFrameCount();
    // The test waits until the engine has drawn three more frames, then pumps once more, before
    // turning the deck knob.
    ASSERT_TRUE(
        PumpUntil([&] { return EngineAdapter::Instance()->GetFrameCount() >= frames + 3; }));
    Pump(0.1);
    auto* deckKnob = dynamic_cast<VelRotaryButton*>(Find("ID_DECKA_FX1"));
    ASSERT_NE(deckKnob, nullptr);
    deckKnob->SetValue(0.2f, true);
    Pump(0.1); // the tick carries the knob to its mapping
    // ProcessEnter stores deck A's knob values in the playing cell, so the 0.2 set on the deck
    // knob reaches the cell's first parameter within 0.02.
    app_->ProcessEnter(0);
    EXPECT_NEAR(cell.GetParams().fxParam1, 0.2f, 0.02f);
    EXPECT_NEAR(knob->GetValue(), cell.GetParams().fxParam1, 1e-5);
    app_->StopDeck(0);
    app_->SetCellVisual(cell, nullptr);
    app_->SetCellEffect(cell, nullptr);
}

TEST_F(MainWindow, NewOpenAndQuitAskBeforeChangesAreLost) {
    // A project of our own to save into.
    const std::string own = *dir_ / "own.lmv";
    // The project is saved under its own name first, so "Yes" below saves into this test's file.
    ASSERT_TRUE(frame_->SaveProjectAs(own));
    Lumivo::Cell& cell = Project::Instance()->GetBank(0)->GetCell(6);
    // Changing an effect marks the project as modified, which makes the program ask before losing
    // it.
    app_->SetCellEffect(cell, "Invert");
    ASSERT_TRUE(app_->IsModified());
    auto ctrl = [&](KeySym key) {
        return Type(*frame_,
                    [key](XInput& k) { k.KeyDown(XK_Control_L).Key(key).KeyUp(XK_Control_L); });
    };

    {
        // Quit, cancelled: the window stays.
        Answerer answer(wxID_CANCEL);
        ASSERT_TRUE(ctrl(XK_q));
        ASSERT_TRUE(PumpUntil([&] { return answer.Asked(); }, 5));
        // The question mentions "not saved"; after Cancel the window stays.
        EXPECT_NE(answer.question.find("not saved"), std::string::npos) << answer.question;
        Pump(0.2);
        EXPECT_FALSE(frame_->IsBeingDeleted());
        EXPECT_TRUE(frame_->IsShown());
    }
    {
        // New, cancelled: nothing changes.
        Answerer answer(wxID_CANCEL);
        ASSERT_TRUE(ctrl(XK_n));
        ASSERT_TRUE(PumpUntil([&] { return answer.Asked(); }, 5));
        Pump(0.2);
        EXPECT_NE(cell.GetEffect(), nullptr);
        EXPECT_EQ(frame_->GetCurrentFile(), own);
    }
    {
        // New, saved first: the file holds the change, the new project is
        // empty.
        Answerer answer(wxID_YES);
        ASSERT_TRUE(ctrl(XK_n));
        ASSERT_TRUE(PumpUntil([&] { return answer.Asked(); }, 5));
        // With "Yes" the project is saved into own.lmv, which then holds the effect, and the new
        // project has no current file and no effect in that cell.
        ASSERT_TRUE(PumpUntil([] { return frame_->GetCurrentFile().empty(); }, 5));
        EXPECT_NE(TempDir::Read(own).find("Invert"), std::string::npos);
        EXPECT_EQ(Project::Instance()->GetBank(0)->GetCell(6).GetEffect(), nullptr);
    }
    {
        // New with changes discarded.
        Lumivo::Cell& fresh = Project::Instance()->GetBank(0)->GetCell(6);
        app_->SetCellEffect(fresh, "Invert");
        Answerer answer(wxID_NO);
        ASSERT_TRUE(ctrl(XK_n));
        ASSERT_TRUE(PumpUntil([&] { return answer.Asked(); }, 5));
        ASSERT_TRUE(PumpUntil(
            [] { return Project::Instance()->GetBank(0)->GetCell(6).GetEffect() == nullptr; }, 5));
        // With "No" the change is dropped and the new project is unmodified.
        EXPECT_FALSE(app_->IsModified());
    }
    {
        // Unchanged: no question.
        Answerer answer(wxID_CANCEL);
        ASSERT_TRUE(ctrl(XK_n));
        Pump(0.5);
        // An unmodified project asks nothing, so the answerer never presses.
        EXPECT_FALSE(answer.Asked());
    }
    // The first project is loaded again, so later tests start from it.
    frame_->QueueLoad(first_);
    ASSERT_TRUE(PumpUntil([] {
        return frame_->GetCurrentFile() == first_ && !frame_->IsLongCommandRunning() &&
               !frame_->IsLoadPending() && EngineAdapter::Instance()->IsRunning();
    }));
}

TEST_F(MainWindow, SaveAsAsksAboutTheFileItReallyWrites) {
    // A file show.lmv already exists. Typing "show" saves to show.lmv, so the question names that
    // file. "No" leaves it untouched and the save returns false; "Yes" replaces it and makes it
    // the current file.
    const std::string show = dir_->Write("show.lmv", "kept");
    const std::string typed = *dir_ / "show";
    {
        Answerer answer(wxID_NO);
        EXPECT_FALSE(frame_->SaveProjectAs(typed));
        EXPECT_TRUE(answer.Asked()) << "\"show\" is written as show.lmv, which exists";
        EXPECT_NE(answer.question.find(show), std::string::npos) << answer.question;
        EXPECT_EQ(TempDir::Read(show), "kept");
    }
    {
        Answerer answer(wxID_YES);
        EXPECT_TRUE(frame_->SaveProjectAs(typed));
        EXPECT_TRUE(answer.Asked());
        EXPECT_TRUE(PersistencyService::CanLoad(Path(show.c_str())));
        EXPECT_EQ(frame_->GetCurrentFile(), show);
    }
    {
        Answerer answer(wxID_YES);
        const std::string fresh = *dir_ / "fresh.lmv";
        EXPECT_TRUE(frame_->SaveProjectAs(fresh));
        // A name that exists nowhere is saved without a question.
        EXPECT_FALSE(answer.Asked()) << "a new file needs no question";
    }
}

namespace {
// Starts every thread but the one of the command it refuses.
class RefusingExecuter : public SysThreadExecuter {
public:
    RefusingExecuter(SysThreadExecuter* real, SysThread* refused)
        : real_(real), refused_(refused) {}
    bool BeginThread(SysThread& thread) override {
        return &thread == refused_ ? false : real_->BeginThread(thread);
    }

private:
    SysThreadExecuter* real_;
    SysThread* refused_;
};
} // namespace

TEST_F(MainWindow, ALoadWhoseThreadCannotStartGivesTheWindowBack) {
    SysThreadExecuter* real = SysThreadExecuter::Get();
    auto* load = new LoadProjectCommand(Path(second_.c_str()));
    RefusingExecuter refusing(real, load);
    // The refusing executer is installed only around the post and the real one is put back at
    // once, so the rest of the suite starts its threads normally and the local object is not left
    // installed.
    SysThreadExecuter::Install(&refusing);
    frame_->PostLongCommand(load);
    SysThreadExecuter::Install(real);
    // After the post returns, the window is already enabled again, the engine runs and one message
    // says the load could not start.
    EXPECT_FALSE(frame_->IsLongCommandRunning());
    EXPECT_TRUE(frame_->IsEnabled());
    EXPECT_TRUE(EngineAdapter::Instance()->IsRunning());
    ASSERT_EQ(reporter_->messages.size(), 1u);
    EXPECT_NE(reporter_->messages[0].find("Could not start loading"), std::string::npos);
    // The first project is loaded again, so later tests start from it.
    frame_->QueueLoad(first_);
    ASSERT_TRUE(PumpUntil([] {
        return frame_->GetCurrentFile() == first_ && !frame_->IsLongCommandRunning() &&
               !frame_->IsLoadPending() && EngineAdapter::Instance()->IsRunning();
    }));
}

TEST_F(MainWindow, TheMoviesOfTheBanksTheDecksShowAreOpenedAheadAndTheOthersLetGo) {
    const double linger = MovieStandby::Linger();
    MovieStandby::SetLinger(0.0); // let go as soon as not shown
    const std::string first = *dir_ / "ahead1.avi", second = *dir_ / "ahead2.avi";
    // ffmpeg's lavfi test source makes two 2-second 160x120 MJPEG clips.
    for (const std::string& file : {first, second}) {
        const std::string make = "ffmpeg -loglevel error -y -f lavfi -i "
                                 "testsrc2=size=160x120:rate=25 -t 2 -c:v mjpeg '" +
                                 file + "'";
        ASSERT_EQ(system(make.c_str()), 0);
    }
    ::Project* project = ::Project::Instance();
    Bank* shown = project->GetDeck(0).GetBank();
    Bank* other = nullptr;
    // other is the first bank that neither deck shows.
    for (int i = 0; i < project->GetBankCount() && !other; ++i) {
        Bank* b = project->GetBank(i);
        if (b != shown && b != project->GetDeck(1).GetBank()) {
            other = b;
        }
    }
    ASSERT_TRUE(shown && other && shown != project->GetDeck(1).GetBank());
    Lumivo::Cell& here = shown->GetCell(3);
    Lumivo::Cell& there = other->GetCell(3);
    ASSERT_TRUE(app_->SetCellVisual(here, first.c_str()));
    ASSERT_TRUE(app_->SetCellVisual(there, second.c_str()));
    auto* hereMovie = dynamic_cast<QTMoviePlayer*>(here.GetVisual());
    auto* thereMovie = dynamic_cast<QTMoviePlayer*>(there.GetVisual());
    ASSERT_TRUE(hereMovie && thereMovie && hereMovie != thereMovie);
    Pump(0.1);
    // The check waits until the standby work is idle, with the limit given. Only the movie in the
    // bank deck A shows holds a decoder; the movie in a bank no deck shows does not.
    ASSERT_TRUE(MovieStandby::WaitIdle(30000));
    EXPECT_TRUE(hereMovie->HoldsDecoder()) << "in the bank deck A shows";
    EXPECT_FALSE(thereMovie->HoldsDecoder()) << "in a bank no deck shows";

    // Deck A shows the other bank: the roles swap.
    app_->SwitchBank(0, *other);
    Pump(0.1);
    ASSERT_TRUE(MovieStandby::WaitIdle(30000));
    EXPECT_FALSE(hereMovie->HoldsDecoder());
    EXPECT_TRUE(thereMovie->HoldsDecoder());

    // The bank, both cells and the linger time are put back.
    app_->SwitchBank(0, *shown);
    app_->SetCellVisual(here, nullptr);
    app_->SetCellVisual(there, nullptr);
    MovieStandby::SetLinger(linger);
}

TEST_F(MainWindow, ThePositionBarScrubsTheMovieAndTheSpeedBarSetsTheSpeed) {
    const std::string movie = *dir_ / "clip.avi";
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 "
                             "-t 8 -c:v mjpeg -q:v 5 '" +
                             movie + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    Lumivo::Cell& cell = Project::Instance()->GetDeck(0).GetBank()->GetCell(7);
    ASSERT_TRUE(app_->SetCellVisual(cell, movie.c_str()));
    app_->TriggerCell(0, cell);
    ASSERT_TRUE(PumpUntil([] { return EngineAdapter::Instance()->GetMoviePosition(0) > 0.0f; }, 5));
    // The movie must start near the beginning, below 0.4, so reaching 0.75–0.95 later can only
    // come from the drag.
    ASSERT_LT(EngineAdapter::Instance()->GetMoviePosition(0), 0.4f);

    auto* position = dynamic_cast<VelProgressBar*>(Find("ID_DECKA_MOVIEPOS"));
    auto* speed = dynamic_cast<VelSpeedBar*>(Find("ID_DECKA_MOVIESPEED"));
    ASSERT_TRUE(position && speed);
    const wxSize bar = position->GetClientSize();
    int to = 0;
    // Finds the first x of the bar whose value is 0.8 or more, so the drag ends at 80 % whatever
    // the bar's width.
    while (to < bar.x && position->ValueAt(to) < 0.8f) {
        ++to;
    }
    // The thumb dragged to 80 %: the movie goes there.
    ASSERT_TRUE(DragWithMouse(At(*position, 3, bar.y / 2), At(*position, to, bar.y / 2)));
    EXPECT_TRUE(PumpUntil(
        [] {
            const float p = EngineAdapter::Instance()->GetMoviePosition(0);
            return p > 0.75f && p < 0.95f;
        },
        3))
        << EngineAdapter::Instance()->GetMoviePosition(0);

    // The speed bar dragged to its slow end, turned up two notches with the
    // wheel, then double-clicked back to normal speed.
    const wxSize sbar = speed->GetClientSize();
    // Dragging the speed bar to x = 0 sets it to 0.0; after a tick the deck's speed mapping reads
    // 0.0 too.
    ASSERT_TRUE(DragWithMouse(At(*speed, sbar.x / 2, sbar.y / 2), At(*speed, 0, sbar.y / 2)));
    EXPECT_FLOAT_EQ(speed->GetValue(), 0.0f);
    Pump(0.1);
    EXPECT_FLOAT_EQ(ControlLookup::MappingValue("SPEED_A", -1.0f), 0.0f) << "the deck's speed";
    XInput wheel;
    const wxPoint over = Middle(*speed);
    wheel.Move(over.x, over.y).Wait(50);
    for (int i = 0; i < 2; ++i) {
        // Button 4 is the wheel turned up in X; two notches from 0.0 give 2 × kWheelStep.
        wheel.Press(4).Release(4).Wait(60);
    }
    ASSERT_TRUE(wheel.Play(PumpOnce));
    EXPECT_NEAR(speed->GetValue(), 2 * VelSpeedBar::kWheelStep, 1e-4);
    XInput twice;
    // Two clicks in quick succession make a double click, which puts the speed back to
    // kNormalSpeed.
    twice.Move(over.x, over.y).Wait(50).Press().Release().Wait(40).Press().Release().Wait(150);
    ASSERT_TRUE(twice.Play(PumpOnce));
    EXPECT_FLOAT_EQ(speed->GetValue(), VelSpeedBar::kNormalSpeed);
    Pump(0.1);
    EXPECT_FLOAT_EQ(ControlLookup::MappingValue("SPEED_A", -1.0f), VelSpeedBar::kNormalSpeed);
    // The deck is stopped and the cell emptied, so later tests do not meet the movie.
    app_->StopDeck(0);
    app_->SetCellVisual(cell, nullptr);
}

TEST_F(MainWindow, TheBrowserFolderIsKeptWhenAFileIsSelected) {
    auto* browser = wxDynamicCast(Find("ID_DIRCTRL"), wxGenericDirCtrl);
    ASSERT_NE(browser, nullptr);
    const std::string folder = dir_->path();
    // With a file selected, StoreBrowserFolder keeps the file's folder; with the folder selected,
    // it keeps the same folder.
    browser->SetPath(wxString::FromUTF8(red_.c_str()));
    ASSERT_EQ(std::string(browser->GetPath().utf8_str()), red_) << "a file is selected";
    frame_->StoreBrowserFolder();
    EXPECT_EQ(Preferences::Instance()->GetLastPath(), folder);
    browser->SetPath(wxString::FromUTF8(folder.c_str()));
    frame_->StoreBrowserFolder();
    EXPECT_EQ(Preferences::Instance()->GetLastPath(), folder);
    // The Output menu checks the display the preferences name.
    EXPECT_EQ(frame_->CheckedOutput(), 0);
}

TEST_F(MainWindow, TheWindowGrowsWithItsPreviewsAndCellsAndRemembersItsGeometry) {
    wxWindow* preview = Find("ID_PREVIEW");
    wxWindow* deckA = Find("ID_DECKA_PREVIEW");
    wxWindow* cell = Find("ID_DECKA_CELL1");
    ASSERT_TRUE(preview && deckA && cell);
    const wxSize before = preview->GetSize(), deckBefore = deckA->GetSize(),
                 cellBefore = cell->GetSize();
    const wxRect start = frame_->GetRect();
    // The window filling a 1920x1080 screen: the previews and the cells
    // grow, the previews keeping their 4:3.
    MaximizeFrame(*frame_);
    Pump(0.5);
    const wxSize after = preview->GetSize(), deckAfter = deckA->GetSize();
    // The previews must grow by more than a quarter of their width and keep 4:3, meaning width × 3
    // / height stays within 0.05 of 4.
    EXPECT_GT(after.x, before.x * 5 / 4) << "the output preview grows";
    EXPECT_GT(deckAfter.x, deckBefore.x * 5 / 4) << "the deck previews grow";
    EXPECT_GT(cell->GetSize().x, cellBefore.x) << "the cells grow";
    EXPECT_NEAR(after.x * 3.0 / after.y, 4.0, 0.05) << after.x << "x" << after.y;
    EXPECT_NEAR(deckAfter.x * 3.0 / deckAfter.y, 4.0, 0.05);
    EXPECT_LE(frame_->GetSize().x, 1920);
    // Every control still inside the window.
    for (const char* id : {"ID_DECKB_CELL9", "ID_SLIDER", "ID_TRASH", "ID_CP_PANEL"}) {
        wxWindow* w = Find(id);
        ASSERT_NE(w, nullptr) << id;
        const wxRect r(w->GetScreenPosition(), w->GetSize());
        EXPECT_TRUE(wxRect(frame_->GetScreenPosition(), frame_->GetSize()).Contains(r)) << id;
    }
    // The engine draws into the grown preview.
    EXPECT_TRUE(PumpUntil([] { return EngineAdapter::Instance()->IsRunning(); }, 5));

    // The geometry saved at close is the one the next run opens with;
    // one off every display is not.
    LayoutManager saved(*frame_, "WINDOWLAYOUT_TEST");
    // A plain 1280x800 window is saved under a test key and restored into a second layout manager,
    // which must read back the same place and size.
    frame_->Maximize(false);
    frame_->SetSize(wxRect(40, 60, 1280, 800));
    Pump(0.3);
    saved.Save();
    LayoutManager next(*frame_, "WINDOWLAYOUT_TEST");
    next.Restore();
    EXPECT_EQ(next.GetX(), saved.GetX());
    EXPECT_EQ(next.GetY(), saved.GetY());
    EXPECT_EQ(next.GetWidth(), 1280);
    EXPECT_EQ(next.GetHeight(), 800);
    const char offScreen[] = "9000 9000 1280 800 0 240";
    // A saved place on no display is not used: the restored layout keeps the default x of 1 and
    // width of 1020.
    SetupData::Instance()->Save("WINDOWLAYOUT_TEST", offScreen, sizeof offScreen);
    LayoutManager lost(*frame_, "WINDOWLAYOUT_TEST");
    lost.Restore();
    EXPECT_EQ(lost.GetX(), 1) << "a place on no display keeps the default";
    EXPECT_EQ(lost.GetWidth(), 1020);

    // The frame goes back to its rectangle from before the test.
    frame_->SetSize(start);
    Pump(0.3);
    EXPECT_EQ(frame_->GetRect(), start);
}

TEST_F(MainWindow, TheStatusBarShowsTheFrameRateAsAMeter) {
    VelFrameMeter* meter = frame_->GetFrameMeter();
    ASSERT_NE(meter, nullptr);
    // The meter must read more than 5 frames a second within 5 seconds, which shows the engine is
    // drawing.
    EXPECT_TRUE(PumpUntil([&] { return meter->GetRate() > 5.0f; }, 5)) << meter->GetRate();
    EXPECT_TRUE(meter->IsShown());
    EXPECT_GT(meter->GetSize().x, 60);
    const wxString line = frame_->GetStatusBar()->GetStatusText(0);
    // The status line starts with "controller offline" and contains no "graph:" text.
    EXPECT_EQ(line.Find("graph:"), wxNOT_FOUND) << line;
    EXPECT_TRUE(line.StartsWith("controller offline")) << line;
    // The colour tells the rate at a glance.
    EXPECT_EQ(VelFrameMeter::ColourFor(60.0f), VelFrameMeter::ColourFor(99.0f));
    EXPECT_NE(VelFrameMeter::ColourFor(60.0f), VelFrameMeter::ColourFor(30.0f));
    EXPECT_NE(VelFrameMeter::ColourFor(30.0f), VelFrameMeter::ColourFor(10.0f));
}

TEST_F(MainWindow, TheUserGuideTellsEveryPlayingKeyAndShowsTheWindow) {
    const std::string folder = std::string(LUMIVO_TEST_BIN_DIR) + "/Documentation/";
    const std::string guide = TempDir::Read(folder + "Documentation.html");
    ASSERT_FALSE(guide.empty());
    // Every letter that maps to a cell must appear in the guide as <kbd>X</kbd>.
    for (char key = 'A'; key <= 'Z'; ++key) {
        if (VelCell::CellForKey(key)) {
            EXPECT_NE(guide.find(std::string("<kbd>") + key + "</kbd>"), std::string::npos)
                << "the guide does not name the cell key " << key;
        }
    }
    for (const char* key : {"<kbd>↑</kbd>", "<kbd>↓</kbd>", "<kbd>←</kbd>", "<kbd>→</kbd>",
                            "<kbd>Space</kbd>", "<kbd>Return</kbd>", "<kbd>Esc</kbd>",
                            "<kbd>Ctrl</kbd>+<kbd>F</kbd>", "<kbd>Shift</kbd>+<kbd>↑</kbd>"}) {
        EXPECT_NE(guide.find(key), std::string::npos) << key;
    }
    // The pictures it shows are there (taken when the program was built).
    for (const char* picture : {"shots/console.png", "shots/console-1280.png"}) {
        EXPECT_NE(guide.find(picture), std::string::npos) << picture;
        wxImage image;
        EXPECT_TRUE(
            std::filesystem::exists(folder + picture) &&
            image.LoadFile(wxString::FromUTF8((folder + picture).c_str()), wxBITMAP_TYPE_PNG))
            << picture;
    }
}

namespace {

// The record button of the status bar's strip, found by its label.
wxButton* RecordButton(wxWindow& in) {
    // Searches depth first for a button labelled REC or STOP, because the label changes while
    // recording.
    for (wxWindow* child : in.GetChildren()) {
        if (auto* b = dynamic_cast<wxButton*>(child)) {
            if (b->GetLabel().Contains("REC") || b->GetLabel().Contains("STOP")) {
                return b;
            }
        }
        if (wxButton* found = RecordButton(*child)) {
            return found;
        }
    }
    return nullptr;
}

// The text beside the record button.
std::string RecordIndicator(wxButton& button) {
    // Returns the label of the first static text next to the button, or an empty string when there
    // is none.
    for (wxWindow* sibling : button.GetParent()->GetChildren()) {
        if (auto* t = dynamic_cast<wxStaticText*>(sibling)) {
            return std::string(t->GetLabel().utf8_str());
        }
    }
    return "";
}

bool ClickWithMouse(wxWindow& w) {
    XInput input;
    // Clicks the control's centre with real X input and returns whether the input could be played.
    const wxPoint p = w.ClientToScreen(wxPoint(w.GetClientSize().x / 2, w.GetClientSize().y / 2));
    input.Move(p.x, p.y).Wait(60).Press().Wait(60).Release().Wait(150);
    return input.Play([] {
        wxYield();
        wxMilliSleep(5);
    });
}

// What a command prints.
std::string Output(const std::string& command) {
    // Runs the command and collects everything it prints; when popen fails the result is empty.
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
            out.append(buffer, n);
        }
        pclose(p);
    }
    return out;
}

// The colour of a movie's frame (`first` or the last) averaged to one pixel,
// through the ffmpeg command.
wxColour FrameColour(const std::string& movie, bool first) {
    // -sseof -0.3 starts 0.3 s before the end, for the last frame. scale=1:1 averages the frame to
    // one pixel, and rgb24 makes that exactly 3 bytes; any other size gives an invalid colour.
    const std::string command = std::string("ffmpeg -v error ") + (first ? "" : "-sseof -0.3 ") +
                                "-i '" + movie +
                                "' -frames:v 1 -vf scale=1:1 -f rawvideo -pix_fmt rgb24 - "
                                "2>/dev/null";
    const std::string rgb = Output(command);
    if (rgb.size() != 3) {
        return wxColour();
    }
    return wxColour((unsigned char)rgb[0], (unsigned char)rgb[1], (unsigned char)rgb[2]);
}

} // namespace

// The record button pressed with the mouse starts a recording into the
// videos folder: the indicator runs (the time goes on, the size grows) and
// the file appears; pressed again, it stops, and the file plays with the
// pictures the output showed.
TEST_F(MainWindow, TheRecordButtonRecordsTheOutputIntoAFileThatPlays) {
    const std::string videos = *dir_ / "videos";
    const char* config = getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr) << "the tests run with a configuration folder of their own";
    std::filesystem::create_directories(config);
    // user-dirs.dirs in the test's configuration folder points the videos folder at the test's own
    // folder.
    std::ofstream(std::string(config) + "/user-dirs.dirs")
        << "XDG_VIDEOS_DIR=\"" << videos << "\"\n";

    app_->TriggerCell(0, Project::Instance()->GetBank(0)->GetCell(0));
    app_->TriggerCell(1, Project::Instance()->GetBank(1)->GetCell(0));
    auto* slider = dynamic_cast<VelMixerSlider*>(Find("ID_SLIDER"));
    ASSERT_NE(slider, nullptr);
    slider->SetValue(0.0f, true);
    ASSERT_TRUE(Shows("ID_PREVIEW", kRed));

    wxButton* button = RecordButton(*frame_->GetStatusBar());
    ASSERT_NE(button, nullptr) << "no record button in the status bar";
    ASSERT_TRUE(button->IsShownOnScreen());
    EXPECT_NE(RecordIndicator(*button).find("not recording"), std::string::npos)
        << RecordIndicator(*button);
    ASSERT_TRUE(ClickWithMouse(*button));
    std::string file;
    // The loop keeps the last entry of the videos folder; the wait ends when a file exists and the
    // indicator starts with "REC ".
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (std::filesystem::is_directory(videos)) {
                for (const auto& e : std::filesystem::directory_iterator(videos)) {
                    file = e.path().string();
                }
            }
            return !file.empty() && RecordIndicator(*button).rfind("REC ", 0) == 0;
        },
        10))
        << "indicator: " << RecordIndicator(*button);
    EXPECT_NE(file.find("Lumivo "), std::string::npos) << file;
    // While recording, the button reads STOP, and the file name contains the prefix checked above.
    EXPECT_TRUE(button->GetLabel().Contains("STOP")) << button->GetLabel();
    // The indicator runs: a second later it shows another time and size.
    const std::string early = RecordIndicator(*button);
    Pump(1.2);
    EXPECT_TRUE(PumpUntil([&] { return RecordIndicator(*button) != early; }, 5)) << early;
    // A second or more: a loaded machine may pump longer than asked.
    EXPECT_EQ(RecordIndicator(*button).find("0:00:00"), std::string::npos)
        << RecordIndicator(*button);
    // The output changes while recording: the file's end shows it.
    slider->SetValue(1.0f, true);
    ASSERT_TRUE(Shows("ID_PREVIEW", kBlue));
    Pump(0.8);

    ASSERT_TRUE(ClickWithMouse(*button));
    // Stopping may take up to 60 seconds while the recording is finished; the button then reads
    // REC again and no message was shown.
    ASSERT_TRUE(PumpUntil(
        [&] { return RecordIndicator(*button).find("not recording") != std::string::npos; }, 60))
        << RecordIndicator(*button);
    EXPECT_TRUE(button->GetLabel().Contains("REC")) << button->GetLabel();
    EXPECT_TRUE(reporter_->messages.empty()) << reporter_->messages.front();

    // The file plays: ffprobe counts its frames, at its rate, over the
    // time it recorded (about three seconds).
    const std::string probe =
        Output("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
               "stream=codec_name,nb_read_frames -of csv=p=0 '" +
               file + "'");
    // ffprobe prints the codec and the frame count separated by a comma.
    const size_t comma = probe.find(',');
    ASSERT_NE(comma, std::string::npos) << "ffprobe says: " << probe;
    EXPECT_EQ(probe.substr(0, comma), "h264") << probe;
    const int frames = atoi(probe.c_str() + comma + 1);
    // The count must lie between 30 × 2 and 30 × 8.
    EXPECT_GE(frames, 30 * 2) << probe;
    EXPECT_LE(frames, 30 * 8) << probe;
    // The first frame is compared with red and the last with blue.
    EXPECT_TRUE(Near(FrameColour(file, true), kRed))
        << FrameColour(file, true).GetAsString().utf8_str();
    EXPECT_TRUE(Near(FrameColour(file, false), kBlue))
        << FrameColour(file, false).GetAsString().utf8_str();
    slider->SetValue(0.0f, true);
}

namespace {

// Answers "Prepare for performance"'s question: the scope and format set
// in its radio boxes, then its Prepare button pressed with the mouse.
class PrepareAnswerer : public wxTimer {
public:
    // Polls every 50 ms for the shown prepare dialog with exactly two radio boxes and an OK
    // button. It records the default scope and each scope's label, with " (off)" added when
    // disabled, keeps the default scope when scope_ is -1, sets the format, and clicks OK once.
    PrepareAnswerer(int scope, int format) : scope_(scope), format_(format) { Start(50); }
    void Notify() override {
        for (wxWindow* w : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<PrepareChoiceDialog*>(w);
            if (!dialog || !dialog->IsShown() || pressed_) {
                continue;
            }
            std::vector<wxRadioBox*> boxes;
            for (wxWindow* child : dialog->GetChildren()) {
                if (auto* box = dynamic_cast<wxRadioBox*>(child)) {
                    boxes.push_back(box);
                }
            }
            wxWindow* button = dialog->FindWindow(wxID_OK);
            if (boxes.size() != 2 || !button) {
                continue;
            }
            defaultScope = boxes[0]->GetSelection();
            for (unsigned i = 0; i < boxes[0]->GetCount(); ++i) {
                scopes.push_back(std::string(boxes[0]->GetString(i).utf8_str()) +
                                 (boxes[0]->IsItemEnabled(i) ? "" : " (off)"));
            }
            if (scope_ >= 0) {
                boxes[0]->SetSelection(scope_);
            }
            boxes[1]->SetSelection(format_);
            pressed_ = true;
            Stop();
            wxUIActionSimulator mouse;
            mouse.MouseMove(Middle(*button));
            wxYield();
            mouse.MouseClick();
            return;
        }
    }
    bool Pressed() const { return pressed_; }
    int defaultScope = -1;
    std::vector<std::string> scopes;

private:
    int scope_, format_;
    bool pressed_ = false;
};

std::string VisualPath(const Lumivo::Cell& cell) {
    // Returns the cell's visual path, or an empty string for an empty cell.
    return cell.GetVisual() ? cell.GetVisual()->GetPath().GetPath() : "";
}

} // namespace

TEST_F(MainWindow, PrepareForPerformancePointsTheCellsAtTheirNewHapFiles) {
    // The program's main loop, which the progress dialog expects to find
    // (without one it makes one of its own, which it deletes when it closes
    // even while the loop is yielding).
    wxEventLoop loop;
    // The activator keeps this loop active until the test ends.
    wxEventLoopActivator active(&loop);
    TempDir clips;
    const std::string movie = clips / "loop.avi";
    ASSERT_EQ(system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 "
                      "-c:v mjpeg '" +
                      movie + "'")
                         .c_str()),
              0);
    Bank* bank = Project::Instance()->GetDeck(0).GetBank();
    ASSERT_NE(bank, nullptr);
    Lumivo::Cell& selected = bank->GetCell(3);
    Lumivo::Cell& other = bank->GetCell(5);
    // Both cells hold the same clip, so a change to only one shows that the scope was honoured.
    ASSERT_TRUE(app_->SetCellVisual(selected, movie.c_str()));
    ASSERT_TRUE(app_->SetCellVisual(other, movie.c_str()));
    app_->ShowCellParams(&selected);
    app_->ClearModified();

    // The menu command on the selected cell, as HAP: the dialog offers the
    // selected cell first; the progress dialog shows while it works.
    {
        // Scope -1 keeps the default, which must be 0, the selected cell; format 0 is HAP. The
        // second scope names deck A's bank with its two clips.
        PrepareAnswerer answer(-1, 0);
        wxCommandEvent menu(wxEVT_MENU, XRCID("ID_MENU_PREPARE"));
        wxPostEvent(frame_, menu);
        ASSERT_TRUE(PumpUntil([&] { return answer.Pressed(); }, 10));
        EXPECT_EQ(answer.defaultScope, 0);
        ASSERT_EQ(answer.scopes.size(), 4u);
        EXPECT_NE(answer.scopes[1].find("deck A's bank (2)"), std::string::npos)
            << answer.scopes[1];
        bool progressShown = false;
        // progressShown is latched because the run may end between two polls; the wait needs both
        // the dialog seen and the run gone.
        ASSERT_TRUE(PumpUntil(
            [&] {
                if (frame_->GetPrepareRun() && frame_->GetPrepareRun()->GetDialog()) {
                    progressShown = true;
                }
                return progressShown && !frame_->GetPrepareRun();
            },
            60));
    }
    // The selected cell now plays loop.hap.mov, written beside the source; the other cell keeps
    // the original clip, and the project is modified.
    EXPECT_EQ(VisualPath(selected), clips / "loop.hap.mov");
    EXPECT_EQ(VisualPath(other), movie) << "only the selected cell was chosen";
    EXPECT_TRUE(IsHapMovie(clips / "loop.hap.mov"));
    EXPECT_TRUE(app_->IsModified()) << "the project changed";
    ASSERT_EQ(reporter_->messages.size(), 1u);
    EXPECT_NE(reporter_->messages[0].find("1 of 1 clip(s) prepared as HAP"), std::string::npos)
        << reporter_->messages[0];

    // The whole bank as HAP Q: the other cell gets its file, the cell that
    // plays HAP already is left alone, and what exists is not overwritten.
    reporter_->messages.clear();
    {
        // Scope 1, the bank, with format 1, HAP Q: only the cell not already playing HAP is
        // converted, and the message counts 1 of 2 with 1 already HAP.
        PrepareAnswerer answer(1, 1);
        wxCommandEvent menu(wxEVT_MENU, XRCID("ID_MENU_PREPARE"));
        wxPostEvent(frame_, menu);
        ASSERT_TRUE(PumpUntil([&] { return answer.Pressed(); }, 10));
        ASSERT_TRUE(PumpUntil([&] { return answer.Pressed() && !frame_->GetPrepareRun(); }, 60));
    }
    EXPECT_EQ(VisualPath(other), clips / "loop.hapq.mov");
    EXPECT_EQ(VisualPath(selected), clips / "loop.hap.mov");
    ASSERT_EQ(reporter_->messages.size(), 1u);
    EXPECT_NE(reporter_->messages[0].find("1 of 2 clip(s) prepared as HAP Q, 1 already HAP"),
              std::string::npos)
        << reporter_->messages[0];

    // A long clip cancelled with the progress dialog's button, while the
    // engine keeps drawing: no file is left and the cell keeps its clip.
    reporter_->messages.clear();
    const std::string longMovie = clips / "long.avi";
    ASSERT_EQ(system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 40 "
                      "-c:v mjpeg -q:v 31 '" +
                      longMovie + "'")
                         .c_str()),
              0);
    Lumivo::Cell& slow = bank->GetCell(6);
    ASSERT_TRUE(app_->SetCellVisual(slow, longMovie.c_str()));
    // PrepareCells starts the run directly, without the choice dialog, and its progress dialog is
    // then available.
    ASSERT_TRUE(frame_->PrepareCells({&slow}, PrepareQuality::kHap));
    wxProgressDialog* progress = frame_->GetPrepareRun()->GetDialog();
    ASSERT_NE(progress, nullptr);
    const uint64_t framesBefore = EngineAdapter::Instance()->GetFrameCount();
    Pump(0.5);
    ASSERT_NE(frame_->GetPrepareRun(), nullptr) << "the clip is long enough to be cancelled";
    // More than 5 frames must be drawn in half a second, showing the engine runs alongside the
    // conversion.
    EXPECT_GT(EngineAdapter::Instance()->GetFrameCount(), framesBefore + 5)
        << "the engine draws on";
    wxWindow* cancel = progress->FindWindow(wxID_CANCEL);
    ASSERT_NE(cancel, nullptr);
    wxUIActionSimulator mouse;
    mouse.MouseMove(Middle(*cancel));
    wxYield();
    mouse.MouseClick();
    // After the cancel there is no message, the cell keeps long.avi and no partial output is left
    // beside the clips.
    ASSERT_TRUE(PumpUntil([&] { return !frame_->GetPrepareRun(); }, 30));
    EXPECT_EQ(VisualPath(slow), longMovie);
    EXPECT_TRUE(reporter_->messages.empty()) << reporter_->messages.front();
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(clips.path())) {
        left.insert(e.path().filename().string());
    }
    EXPECT_EQ(left,
              (std::set<std::string>{"loop.avi", "loop.hap.mov", "loop.hapq.mov", "long.avi"}));
    app_->SetCellVisual(slow, nullptr);
    app_->SetCellVisual(other, nullptr);

    // A clip in a folder that cannot be written: one message names it, its
    // cell keeps it.
    SmallDisk disk(400);
    if (!disk.ok()) {
        app_->SetCellVisual(selected, nullptr);
        GTEST_SKIP() << disk.why();
    }
    const std::string locked = disk / "locked.avi";
    ASSERT_EQ(system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 1 "
                      "-c:v mjpeg '" +
                      locked + "'")
                         .c_str()),
              0);
    // With the disk read-only, the prepare fails with one message naming locked.avi and the
    // system's "Read-only file system", and the cell keeps its clip.
    ASSERT_TRUE(disk.MakeReadOnly());
    ASSERT_TRUE(app_->SetCellVisual(other, locked.c_str()));
    ASSERT_TRUE(frame_->PrepareCells({&other}, PrepareQuality::kHap));
    ASSERT_TRUE(PumpUntil([&] { return !frame_->GetPrepareRun(); }, 30));
    EXPECT_EQ(VisualPath(other), locked);
    ASSERT_EQ(reporter_->messages.size(), 1u);
    EXPECT_NE(reporter_->messages[0].find("locked.avi: nothing can be written in"),
              std::string::npos)
        << reporter_->messages[0];
    EXPECT_NE(reporter_->messages[0].find("Read-only file system"), std::string::npos)
        << reporter_->messages[0];
    // The cells are emptied and the toolkit pumped, so later tests start clean.
    app_->SetCellVisual(other, nullptr);
    app_->SetCellVisual(selected, nullptr);
    Pump(0.2);
}
