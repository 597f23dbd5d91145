// The engine's frame rate as a small meter in the status bar: a bar that
// fills up to 100 frames a second (the engine's ceiling), green from 50,
// amber from 25, red below, with the figure beside it. Window thread only.
#pragma once

#include <wx/window.h>

class VelFrameMeter : public wxWindow {
public:
    VelFrameMeter(wxWindow* parent, wxWindowID id);
    // Frames per second shown (the real rate) and the graph's own rate, in
    // the tool tip.
    void SetRate(float frames, float graph);
    float GetRate() const { return frames_; }
    static constexpr float kFullScale = 100.0f;
    // The bar's colour for a rate.
    static wxColour ColourFor(float frames);

private:
    void OnPaint(wxPaintEvent& e);

    float frames_ = 0.0f;
    float graph_ = 0.0f;
    int shown_ = -1;
};
