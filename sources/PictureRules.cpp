/*
 * Gives the movie player and the preparer the same colour-matrix choice and the same field
 * weaving. A Deinterlacer keeps one libavfilter graph (buffer source, kerndeint, buffer sink)
 * built for the last picture's format and size, and rebuilds it when either changes. After any
 * failure it passes pictures through unchanged until Close is called.
 */
#include "sources/PictureRules.h"

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace pictures {

int ColourspaceOf(const AVFrame* frame) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // A pixel format libavutil does not know, or an RGB or palette format, takes no matrix.
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))) {
        return SWS_CS_DEFAULT;
    }
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    // Either side is enough: 1280x720 and 1920x1080 take BT.709, while 720x576 takes BT.601.
    default:
        // Untagged: HD pictures are BT.709, SD ones BT.601.
        return frame->height >= 720 || frame->width >= 1280 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

void Deinterlacer::Close() {
    avfilter_graph_free(&graph_);
    in_ = out_ = nullptr;
    av_frame_free(&woven_);
    format_ = -1;
    failed_ = false;
}

const AVFrame* Deinterlacer::Apply(const AVFrame* pic) {
    if (!pic->interlaced_frame || failed_) {
        return pic;
    }
    // The graph is built anew when there is none, or when the picture's format, width or height
    // differs from the one it was built for.
    if (!graph_ || pic->format != format_ || pic->width != width_ || pic->height != height_) {
        Close();
        graph_ = avfilter_graph_alloc();
        woven_ = av_frame_alloc();
        const AVFilter* buffer = avfilter_get_by_name("buffer");
        const AVFilter* sink = avfilter_get_by_name("buffersink");
        const AVFilter* weave = avfilter_get_by_name("kerndeint");
        const std::string args =
            "video_size=" + std::to_string(pic->width) + "x" + std::to_string(pic->height) +
            ":pix_fmt=" + std::to_string(pic->format) + ":time_base=1/25:pixel_aspect=1/1";
        AVFilterContext* filter = nullptr;
        // Each step runs only while every earlier one succeeded, so a missing filter or a failed
        // link leaves ok false.
        bool ok = graph_ && woven_ && buffer && sink && weave;
        ok = ok &&
             avfilter_graph_create_filter(&in_, buffer, "in", args.c_str(), nullptr, graph_) >= 0;
        ok = ok && avfilter_graph_create_filter(&filter, weave, "weave", "thresh=0", nullptr,
                                                graph_) >= 0;
        ok = ok && avfilter_graph_create_filter(&out_, sink, "out", nullptr, nullptr, graph_) >= 0;
        ok = ok && avfilter_link(in_, 0, filter, 0) == 0 &&
             avfilter_link(filter, 0, out_, 0) == 0 && avfilter_graph_config(graph_, nullptr) >= 0;
        if (!ok) {
            Close();
            // This is set after Close, which clears it, so later pictures skip the filter until an
            // outside Close.
            failed_ = true;
            return pic;
        }
        format_ = pic->format;
        width_ = pic->width;
        height_ = pic->height;
    }
    // Dropping the previous result here is why a returned picture lasts only until the next call.
    av_frame_unref(woven_);
    // KEEP_REF gives the source its own reference, so the caller's picture stays untouched.
    if (av_buffersrc_add_frame_flags(in_, const_cast<AVFrame*>(pic), AV_BUFFERSRC_FLAG_KEEP_REF) <
            0 ||
        av_buffersink_get_frame(out_, woven_) < 0) {
        // A filter that holds pictures back would shift every index: not used.
        Close();
        failed_ = true;
        return pic;
    }
    return woven_;
}

} // namespace pictures
