/*
 * Keeps the recording preferences as one line of key=value words in the settings file, and drives
 * the recorder and the PipeWire stream from the window. The constructor loads the preferences,
 * adds the Record menu and the status-bar strip, hands recorder_ to the engine and starts the
 * stream if asked. The menu items and the button call ToggleRecording, TakeSnapshot and
 * ShowPreferences. The recorder's results are only picked up by Tick, which also redraws the
 * strip. Each time the stream is stopped, it is detached from the recorder first.
 */
#include "ui/RecordControls.h"

#include <cstdio>
#include <ctime>
#include <sstream>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include "app/MessageReporter.h"
#include "audio/AudioSource.h"
#include "engine/EngineAdapter.h"
#include "foundation/Platform.h"
#include "foundation/SetupData.h"
#include "model/Preferences.h"

namespace {

const char* const kSettingsKey = "RECORDING";
// Indexed by RecordCodec's value: Text writes kCodecWords[(int)codec], and FromText maps a word
// back to its index.
const char* const kCodecWords[] = {"h264", "hapq", "mjpeg"};
// The only heights FromText accepts, in the order of the Size choice; 0 stands for the output's
// own size.
const int kHeights[] = {0, 1080, 720, 540, 480, 360};
const int kRates[] = {25, 30, 50, 60};

} // namespace

// ---- preferences

std::string RecordPreferences::Text() const {
    std::ostringstream out;
    // The defaults give "codec=h264 height=0 fps=30 stream=0".
    out << "codec=" << kCodecWords[(int)codec] << " height=" << height << " fps=" << fps
        << " stream=" << (stream ? 1 : 0);
    if (!folder.empty()) {
        out << " folder=" << folder; // last: it may hold spaces
    }
    return out.str();
}

// Each word is split at its first '='; a word without one gets an empty value. Unknown keys and
// unlisted values are skipped, so p's defaults stand. A repeated key keeps its last valid value.
RecordPreferences RecordPreferences::FromText(const std::string& text) {
    RecordPreferences p;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        const size_t eq = word.find('=');
        const std::string key = word.substr(0, eq),
                          value = eq == std::string::npos ? "" : word.substr(eq + 1);
        if (key == "codec") {
            for (int i = 0; i < 3; ++i) {
                if (value == kCodecWords[i]) {
                    p.codec = (RecordCodec)i;
                }
            }
        } else if (key == "height") {
            const int h = atoi(value.c_str());
            for (int k : kHeights) {
                if (h == k) {
                    p.height = h;
                }
            }
        } else if (key == "fps") {
            if (IsRecordRate(atoi(value.c_str()))) {
                p.fps = atoi(value.c_str());
            }
        } else if (key == "stream") {
            p.stream = value == "1";
        } else if (key == "folder") {
            // The folder takes the rest of the line. "folder=/home/me/My Videos" reads the word
            // "folder=/home/me/My", and getline adds " Videos". Parsing stops here.
            std::string rest;
            std::getline(in, rest);
            p.folder = value + rest;
            break;
        }
    }
    return p;
}

RecordPreferences RecordPreferences::Load() {
    char buffer[1024];
    // length goes in as the buffer's size, and the line is built from the length Read leaves in
    // it. A failed read gives the defaults.
    unsigned length = sizeof buffer;
    if (!SetupData::Instance()->Read(kSettingsKey, buffer, length)) {
        return RecordPreferences();
    }
    return FromText(std::string(buffer, length));
}

bool RecordPreferences::Save() const {
    const std::string text = Text();
    return SetupData::Instance()->Save(kSettingsKey, text.data(), (unsigned)text.size());
}

// ---- the controls

RecordControls::RecordControls(wxFrame& frame, std::function<AudioInput*()> audio)
    : frame_(frame), audio_(std::move(audio)), prefs_(RecordPreferences::Load()),
      recordId_(wxWindow::NewControlId()), snapshotId_(wxWindow::NewControlId()),
      prefsId_(wxWindow::NewControlId()) {
    // The engine gets the recorder before applyStream, which may attach the stream to it.
    buildMenu();
    buildStrip();
    EngineAdapter::Instance()->SetOutputRecorder(&recorder_);
    applyStream();
}

// The resize handler is unbound only if buildStrip bound it. The stream is detached before it
// stops. A busy recorder is stopped and waited for so its file is finished. The engine's pointer
// is cleared only while the engine is not running.
RecordControls::~RecordControls() {
    if (strip_) {
        frame_.GetStatusBar()->Unbind(wxEVT_SIZE, &RecordControls::onStatusSize, this);
    }
    recorder_.SetOutputStream(nullptr);
    stream_.Stop();
    if (recorder_.IsBusy()) {
        recorder_.Stop();
        recorder_.WaitFinished(600000);
    }
    if (EngineAdapter::Exists() && !EngineAdapter::Instance()->IsRunning()) {
        EngineAdapter::Instance()->SetOutputRecorder(nullptr);
    }
}

void RecordControls::buildMenu() {
    wxMenuBar* bar = frame_.GetMenuBar();
    // Without a menu bar, nothing is added or bound.
    if (!bar) {
        return;
    }
    auto* menu = new wxMenu;
    menu->Append(recordId_, "&Start recording\tCtrl+R",
                 "Record the output with the sound of the audio input into the videos folder");
    menu->Append(snapshotId_, "Take a &snapshot\tCtrl+Shift+P",
                 "Write the output as a PNG picture beside the recordings");
    menu->AppendSeparator();
    menu->Append(prefsId_, "Recording &preferences...", "Codec, size and rate of recordings");
    // Before Help, which stays last.
    const int help = bar->FindMenu("Help");
    if (help == wxNOT_FOUND) {
        bar->Append(menu, "&Record");
    } else {
        bar->Insert(help, menu, "&Record");
    }
    // The menu events arrive at the frame, so the handlers are bound there with the constructor's
    // ids.
    frame_.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ToggleRecording(); }, recordId_);
    frame_.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { TakeSnapshot(); }, snapshotId_);
    frame_.Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ShowPreferences(); }, prefsId_);
}

void RecordControls::buildStrip() {
    wxStatusBar* status = frame_.GetStatusBar();
    // Without a status bar there is no strip. strip_, button_ and label_ stay null, and Tick
    // checks label_ before touching them.
    if (!status) {
        return;
    }
    // The window's status bar keeps its second field for this strip.
    strip_ = new wxPanel(status, wxID_ANY);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    button_ = new wxButton(strip_, wxID_ANY, wxString::FromUTF8("\u25CF REC"), wxDefaultPosition,
                           wxSize(64, -1), wxBU_EXACTFIT);
    button_->SetToolTip("Start or stop recording the output (Ctrl+R)");
    button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToggleRecording(); });
    label_ = new wxStaticText(strip_, wxID_ANY, "not recording");
    row->Add(button_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(label_, 1, wxALIGN_CENTER_VERTICAL);
    strip_->SetSizer(row);
    status->Bind(wxEVT_SIZE, &RecordControls::onStatusSize, this);
    placeStrip();
}

void RecordControls::placeStrip() {
    wxStatusBar* status = frame_.GetStatusBar();
    wxRect field;
    // Does nothing when the status bar has no field 1.
    if (!status || !strip_ || !status->GetFieldRect(1, field)) {
        return;
    }
    strip_->SetSize(field);
    strip_->Layout();
}

void RecordControls::onStatusSize(wxSizeEvent& e) {
    placeStrip();
    // Skip lets the status bar size its fields too.
    e.Skip();
}

std::string RecordControls::Folder() const {
    // An empty preference follows DefaultRecordFolder wherever it points.
    return prefs_.folder.empty() ? DefaultRecordFolder() : prefs_.folder;
}

bool RecordControls::IsRecording() {
    return recorder_.GetStatus().state == RecorderStatus::kRecording;
}

std::string RecordControls::Describe(const RecorderStatus& s) {
    const long t = (long)s.seconds;
    char text[160];
    // 3725 seconds and 12345678 bytes give "1:02:05  12.3 MB  0 dropped"; hours are not wrapped.
    snprintf(text, sizeof text, "%ld:%02ld:%02ld  %.1f MB  %lld dropped", t / 3600, t / 60 % 60,
             t % 60, s.bytes / 1e6, (long long)s.dropped);
    return text;
}

void RecordControls::ToggleRecording() {
    // While the recorder is busy, the same command stops it; the end message arrives later through
    // Tick.
    if (recorder_.IsBusy()) {
        recorder_.Stop();
        return;
    }
    RecordSettings settings;
    settings.codec = prefs_.codec;
    settings.fps = prefs_.fps;
    pictureSize(settings.width, settings.height);
    settings.audio = audio_ ? audio_() : nullptr;
    std::string error;
    const std::string folder = Folder();
    if (!MakeFolder(folder, error)) {
        MessageReporter::Show(("Cannot record: " + error), MessageIcon::kError);
        return;
    }
    // Named by the current time; unlike the snapshot's, this path gets no extension here.
    const std::string path = folder + "/" + RecordBaseName(std::time(nullptr));
    if (!recorder_.Start(path, settings, error)) {
        MessageReporter::Show(("Cannot record: " + error), MessageIcon::kError);
        return;
    }
    // Ticks at once, so the strip and the menu show the recording without waiting.
    Tick();
}

// A 1920x1080 output with a preference of 720 gives 1920 * 720 / 1080 + 0.5 = 1280.5, so 1280x720.
// A preference of 0, or one not below the output's height, keeps the output's size.
void RecordControls::pictureSize(int& width, int& height) const {
    const int w = Preferences::Instance()->GetFullScreenWidth();
    const int h = Preferences::Instance()->GetFullScreenHeight();
    width = w;
    height = h;
    if (prefs_.height > 0 && prefs_.height < h) {
        height = prefs_.height;
        width = (int)((double)w * prefs_.height / h + 0.5);
    }
}

void RecordControls::applyStream() {
    int w = 0, h = 0;
    // Clearing bit 0 rounds down to even: 1281 becomes 1280.
    pictureSize(w, h);
    w &= ~1; // the even sizes programs expect
    h &= ~1;
    // A running stream is stopped when streaming was switched off or its size or rate no longer
    // match; the start below then reopens it with the new values.
    if (stream_.IsStarted() && (!prefs_.stream || stream_.GetWidth() != w ||
                                stream_.GetHeight() != h || stream_.GetFps() != prefs_.fps)) {
        recorder_.SetOutputStream(nullptr);
        stream_.Stop();
    }
    // Stops here when streaming is off or the running stream still matches.
    if (!prefs_.stream || stream_.IsStarted()) {
        return;
    }
    std::string error;
    // A failed start leaves the stream off and detached. The preference stays on, so the next
    // applyStream tries again.
    if (!stream_.Start(w, h, prefs_.fps, error)) {
        MessageReporter::Show("The output is not offered to other programs: " + error,
                              MessageIcon::kWarning);
        return;
    }
    recorder_.SetOutputStream(&stream_);
}

void RecordControls::TakeSnapshot() {
    std::string error;
    const std::string folder = Folder();
    if (!MakeFolder(folder, error)) {
        MessageReporter::Show(("No snapshot: " + error), MessageIcon::kError);
        return;
    }
    recorder_.Snapshot(folder + "/" + RecordBaseName(std::time(nullptr)) + ".png");
}

void RecordControls::Tick() {
    RecorderStatus ended;
    // Each ended recording reports once: a failure in a box, a success in the status text.
    // Snapshot results are handled the same way.
    if (recorder_.TakeEnded(ended)) {
        if (ended.failed) {
            MessageReporter::Show(ended.message, MessageIcon::kError);
        } else {
            frame_.SetStatusText(wxString::FromUTF8(ended.message));
        }
    }
    bool ok = false;
    std::string message;
    if (recorder_.TakeSnapshotResult(ok, message)) {
        if (ok) {
            frame_.SetStatusText(wxString::FromUTF8(message));
        } else {
            MessageReporter::Show(message, MessageIcon::kError);
        }
    }
    if (stream_.IsStarted() && !stream_.GetError().empty()) {
        // PipeWire went away: the stream is off until it is switched on again.
        const std::string why = stream_.GetError();
        recorder_.SetOutputStream(nullptr);
        stream_.Stop();
        MessageReporter::Show("The output is no longer offered to other programs: " + why,
                              MessageIcon::kWarning);
    }
    const RecorderStatus s = recorder_.GetStatus();
    std::string text;
    wxString buttonText = wxString::FromUTF8("\u25CF REC");
    // The button reads STOP only while recording; while finishing it keeps REC but is disabled
    // below.
    switch (s.state) {
    case RecorderStatus::kRecording:
        text = "REC " + Describe(s);
        buttonText = wxString::FromUTF8("\u25A0 STOP");
        break;
    case RecorderStatus::kFinishing:
        text = "saving " + Describe(s);
        break;
    case RecorderStatus::kIdle:
        text = std::string(RecordCodecName(prefs_.codec)) + " " + std::to_string(prefs_.fps) +
               " fps, not recording";
        break;
    }
    if (stream_.IsStreaming()) {
        text += ", streaming";
    }
    // The strip is relabelled only when its text changes, so an unchanged state costs nothing per
    // tick.
    if (text != lastText_ && label_) {
        lastText_ = text;
        label_->SetLabel(wxString::FromUTF8(text));
        label_->SetForegroundColour(s.state == RecorderStatus::kRecording ? *wxRED : wxNullColour);
        button_->SetLabel(buttonText);
        button_->Enable(s.state != RecorderStatus::kFinishing);
    }
    if (wxMenuBar* bar = frame_.GetMenuBar()) {
        if (wxMenuItem* item = bar->FindItem(recordId_)) {
            // Every state but idle offers Stop, so the menu reads Stop recording while finishing
            // too.
            const wxString label = s.state == RecorderStatus::kIdle ? "&Start recording\tCtrl+R"
                                                                    : "&Stop recording\tCtrl+R";
            if (item->GetItemLabel() != label) {
                item->SetItemLabel(label);
            }
        }
    }
}

void RecordControls::ShowPreferences() {
    wxDialog dialog(&frame_, wxID_ANY, "Recording preferences");
    auto* grid = new wxFlexGridSizer(2, 6, 8);
    wxArrayString codecs, sizes, rates;
    for (RecordCodec c : {RecordCodec::kH264, RecordCodec::kHapQ, RecordCodec::kMJPEG}) {
        codecs.Add(RecordCodecName(c));
    }
    for (int h : kHeights) {
        sizes.Add(h ? wxString::Format("%d lines, the output's shape", h)
                    : wxString("The output's size"));
    }
    for (int r : kRates) {
        rates.Add(wxString::Format("%d frames a second", r));
    }
    auto* codec = new wxChoice(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, codecs);
    auto* size = new wxChoice(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, sizes);
    auto* rate = new wxChoice(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, rates);
    auto* folder = new wxDirPickerCtrl(&dialog, wxID_ANY, wxString::FromUTF8(Folder()));
    codec->SetSelection((int)prefs_.codec);
    // A height or rate that is not listed leaves its choice unselected. std::max below then turns
    // that -1 into the first entry.
    for (int i = 0; i < (int)(sizeof kHeights / sizeof *kHeights); ++i) {
        if (kHeights[i] == prefs_.height) {
            size->SetSelection(i);
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (kRates[i] == prefs_.fps) {
            rate->SetSelection(i);
        }
    }
    grid->Add(new wxStaticText(&dialog, wxID_ANY, "Codec"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(codec, 1, wxEXPAND);
    grid->Add(new wxStaticText(&dialog, wxID_ANY, "Size"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(size, 1, wxEXPAND);
    grid->Add(new wxStaticText(&dialog, wxID_ANY, "Rate"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(rate, 1, wxEXPAND);
    grid->Add(new wxStaticText(&dialog, wxID_ANY, "Folder"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(folder, 1, wxEXPAND);
    auto* note = new wxStaticText(&dialog, wxID_ANY,
                                  "H.264 goes into MP4 files, HAP Q and MJPEG into MOV files,\n"
                                  "with the sound of the audio input.");
    auto* stream =
        new wxCheckBox(&dialog, wxID_ANY,
                       wxString::Format("Offer the output to other programs as a camera (\"%s\")",
                                        PipeWireOutput::kName));
    stream->SetToolTip("A PipeWire video stream of the size and rate above, which OBS, web "
                       "browsers and video-call programs can take while PipeWire runs");
    stream->SetValue(prefs_.stream);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid, 0, wxALL | wxEXPAND, 10);
    column->Add(note, 0, wxLEFT | wxRIGHT, 10);
    column->Add(stream, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    column->Add(dialog.CreateButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 10);
    dialog.SetSizerAndFit(column);
    if (dialog.ShowModal() != wxID_OK) {
        return;
    }
    prefs_.codec = (RecordCodec)std::max(0, codec->GetSelection());
    prefs_.height = kHeights[std::max(0, size->GetSelection())];
    prefs_.fps = kRates[std::max(0, rate->GetSelection())];
    const std::string chosen(folder->GetPath().utf8_str());
    // A folder equal to the default is stored as empty, so later it follows DefaultRecordFolder.
    prefs_.folder = chosen == DefaultRecordFolder() ? "" : chosen;
    prefs_.stream = stream->GetValue();
    // When the save fails, the new preferences still apply until the program ends.
    if (!prefs_.Save()) {
        MessageReporter::Show("The recording preferences could not be saved", MessageIcon::kError);
    }
    // applyStream picks up a new size, rate or streaming switch. lastText_ is cleared so Tick
    // redraws the strip even when its text is unchanged.
    applyStream();
    lastText_.clear();
    Tick();
}
