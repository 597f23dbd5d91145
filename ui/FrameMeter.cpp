/*
 * Draws a frame-rate bar and its rounded figure in a small double-buffered window. SetRate clamps
 * the rates and repaints only when the rounded figure changes. OnPaint scales the bar against
 * kFullScale and colours it with ColourFor.
 */
#include "ui/FrameMeter.h"

#include <algorithm>
#include <cmath>

#include <wx/dcbuffer.h>

VelFrameMeter::VelFrameMeter(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxSize(140, 16)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &VelFrameMeter::OnPaint, this);
}

wxColour VelFrameMeter::ColourFor(float frames) {
    if (frames >= 50.0f) {
        return wxColour(70, 200, 90);
    }
    if (frames >= 25.0f) {
        return wxColour(230, 170, 40);
    }
    return wxColour(220, 60, 50);
}

void VelFrameMeter::SetRate(float frames, float graph) {
    // A NaN, infinite or negative rate becomes 0, so neither the bar nor the tooltip ever shows
    // one.
    frames_ = std::isfinite(frames) ? std::max(0.0f, frames) : 0.0f;
    graph_ = std::isfinite(graph) ? std::max(0.0f, graph) : 0.0f;
    // Repainted when the figure shown changes, not at every tick.
    const int shown = static_cast<int>(frames_ + 0.5f);
    // Both 49.6 and 50.4 round to 50 and cause no repaint. shown_ starts at -1, so the first call
    // always repaints.
    if (shown != shown_) {
        shown_ = shown;
        SetToolTip(wxString::Format("Output: %.1f frames per second (graph alone: %.1f)", frames_,
                                    graph_));
        Refresh(false);
    }
}

void VelFrameMeter::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : *wxBLACK));
    dc.Clear();
    const wxString figure = wxString::Format("%d fps", static_cast<int>(frames_ + 0.5f));
    wxFont font = GetFont();
    dc.SetFont(font);
    // The text slot is sized for the widest expected figure, so the bar keeps its width as the
    // figure changes.
    const wxSize text = dc.GetTextExtent("100 fps");
    const int barWidth = std::max(10, size.x - text.x - 8);
    const int barHeight = std::max(4, size.y - 6);
    const int top = (size.y - barHeight) / 2;
    dc.SetPen(wxPen(wxColour(90, 96, 105)));
    dc.SetBrush(wxBrush(wxColour(30, 33, 38)));
    dc.DrawRectangle(0, top, barWidth, barHeight);
    // The fill goes inside the 1-pixel frame: a 100-pixel bar at 50 fps gives 98 × 0.5 = 49
    // pixels. Rates above kFullScale fill the whole bar.
    const int filled =
        static_cast<int>((barWidth - 2) * std::min(1.0f, frames_ / kFullScale) + 0.5f);
    if (filled > 0) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(ColourFor(frames_)));
        dc.DrawRectangle(1, top + 1, filled, barHeight - 2);
    }
    dc.SetTextForeground(GetForegroundColour());
    dc.DrawText(figure, barWidth + 6, (size.y - text.y) / 2);
}
