// The console's part of recording: the Record menu (start and stop with
// Ctrl+R, a snapshot with Ctrl+Shift+P, the recording preferences), and a
// record button and indicator at the right of the status bar showing the
// elapsed time, the file's size and the frames dropped while recording.
// Recordings and snapshots go to the user's videos folder, named by date
// and time. When the preferences say so, the output is also offered to
// other programs as a PipeWire camera ("Lumivo output"). Window thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <wx/event.h>

#include "recorder/OutputRecorder.h"
#include "recorder/PipeWireOutput.h"

class AudioInput;
class wxButton;
class wxFrame;
class wxPanel;
class wxStaticText;

// The recording preferences, kept in the settings file.
struct RecordPreferences {
    RecordCodec codec = RecordCodec::kH264;
    int height = 0; // 0: the output's size; else a smaller height, same shape
    int fps = 30;
    std::string folder; // empty: the videos folder
    // Offer the output to other programs as a PipeWire camera.
    bool stream = false;

    static RecordPreferences Load();
    bool Save() const;
    // "codec=h264 height=0 fps=30 stream=0"; unknown or broken words keep
    // defaults.
    std::string Text() const;
    static RecordPreferences FromText(const std::string& text);
};

class RecordControls : public wxEvtHandler {
public:
    // `audio` gives the running audio input (null: record without sound).
    RecordControls(wxFrame& frame, std::function<AudioInput*()> audio);
    // Stops a recording and waits for its file; the engine must be stopped.
    ~RecordControls() override;

    // The window's tick: the indicator and the messages of recordings and
    // snapshots that ended.
    void Tick();

    void ToggleRecording();
    void TakeSnapshot();
    void ShowPreferences();
    bool IsRecording();
    OutputRecorder& GetRecorder() { return recorder_; }
    PipeWireOutput& GetStream() { return stream_; }

    // Where recordings and snapshots go.
    std::string Folder() const;
    // "0:01:05  12.3 MB  0 dropped" and the like.
    static std::string Describe(const RecorderStatus& status);

private:
    void buildMenu();
    void buildStrip();
    void placeStrip();
    void onStatusSize(wxSizeEvent& e);
    // The picture's size: the output as shown full screen, or the smaller
    // height of the preferences with the same shape.
    void pictureSize(int& width, int& height) const;
    // Starts, restarts or stops the stream as the preferences say.
    void applyStream();

    wxFrame& frame_;
    std::function<AudioInput*()> audio_;
    OutputRecorder recorder_;
    PipeWireOutput stream_;
    RecordPreferences prefs_;
    int recordId_, snapshotId_, prefsId_;
    wxPanel* strip_ = nullptr;
    wxButton* button_ = nullptr;
    wxStaticText* label_ = nullptr;
    std::string lastText_;
};
