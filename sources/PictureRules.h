// What the movie player and the preparer do alike to a decoded picture, so a
// prepared clip looks as the original played: the colour matrix it is read
// with, and its fields woven into whole lines.
#pragma once

struct AVFrame;
struct AVFilterGraph;
struct AVFilterContext;

namespace pictures {

// libswscale's colour matrix for a picture: its tag, or BT.709 for an
// untagged HD picture and BT.601 for SD; RGB and palette pictures have none
// (SWS_CS_DEFAULT).
int ColourspaceOf(const AVFrame* frame);

// FFmpeg's kernel deinterlacer with no motion threshold: it needs no other
// picture, so exact seeks stay exact and nothing is held back.
class Deinterlacer {
public:
    Deinterlacer() = default;
    ~Deinterlacer() { Close(); }
    Deinterlacer(const Deinterlacer&) = delete;
    Deinterlacer& operator=(const Deinterlacer&) = delete;

    // The picture with its fields made into whole lines (kept until the next
    // call); the picture itself when it is progressive or the filter cannot
    // run.
    const AVFrame* Apply(const AVFrame* picture);
    void Close();

private:
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* in_ = nullptr;
    AVFilterContext* out_ = nullptr;
    AVFrame* woven_ = nullptr;
    int format_ = -1;
    int width_ = 0;
    int height_ = 0;
    bool failed_ = false;
};

} // namespace pictures
