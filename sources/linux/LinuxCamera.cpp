/*
 * Captures live pictures from video4linux2 devices and from lavfi filter graphs named in an
 * environment variable. Each camera runs a worker thread that opens a Capture, decodes, scales to
 * a working size in BGRA and hands the result over. The worker fills work_ and swaps it into
 * pending_ under lock_. OnTrigger on the engine thread swaps pending_ into front_ and points a
 * borrowing bitmap at it. Open failures and lost streams mark the camera unavailable and retry
 * after a delay until OnStop joins the worker, and the enumerator lists cameras lazily through
 * Ready and feeds the visual library's camera lookup.
 */
#include "sources/linux/LinuxCamera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "foundation/Platform.h"
#include "model/VisualLibrary.h"
#include "sources/VelBitmap.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// The buffer starts zeroed, so even an unknown code yields a terminated string.
std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// A monotonic clock, so pacing and capture stamps are not disturbed by wall-clock changes.
long long nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void registerDevices() {
    // av_find_input_format only finds the device inputs once they are registered. call_once does
    // this a single time even when the enumerator's probe and several workers open at once.
    static std::once_flag once;
    std::call_once(once, [] { avdevice_register_all(); });
}

// The thumbnail size of GetSnapshot.
constexpr int kSnapshotWidth = 80;
constexpr int kSnapshotHeight = 60;

} // namespace

// One open capture: the demuxer, its decoder and the converter to the
// working size. Worker thread only (and the enumerator's probe).
struct LinuxCamera::Capture {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Index of the chosen video stream in format; Next drops packets of other streams.
    int stream = -1;
    // Seconds per time stamp unit of that stream, used to turn best_effort_timestamp into seconds
    // for pacing.
    double timeBase = 0.0;

    // Each of these frees accepts null, so a Capture whose Open failed part way is torn down the
    // same way as a complete one.
    ~Capture() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    // `stop`, when given, interrupts a blocking open or read.
    bool Open(const std::string& device, bool isVirtual, const CameraMode& mode,
              const std::atomic<bool>* stop, std::string& why) {
        registerDevices();
        // For a virtual camera the device string is a lavfi filter graph; otherwise it is a device
        // node path.
        const AVInputFormat* input = av_find_input_format(isVirtual ? "lavfi" : "video4linux2");
        if (!input) {
            why = "the media framework cannot capture from it";
            return false;
        }
        format = avformat_alloc_context();
        if (!format) {
            why = "out of memory";
            return false;
        }
        if (stop) {
            // The callback lets libav abort a blocking call once the flag turns true. The flag
            // must outlive the Capture, as the camera's own stopping_ does.
            format->interrupt_callback.callback = [](void* flag) -> int {
                return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
            };
            format->interrupt_callback.opaque = const_cast<void*>(static_cast<const void*>(stop));
        }
        if (!isVirtual) {
            // A device without a picture ready says so at once, so that a
            // stopping camera never waits on it.
            format->flags |= AVFMT_FLAG_NONBLOCK;
        }
        std::string source = device;
        AVDictionary* options = nullptr;
        if (isVirtual) {
            if (mode.width > 0 && mode.height > 0) {
                // For a graph the size becomes an appended scale filter: a 640x480 mode turns
                // "testsrc" into "testsrc,scale=640:480".
                source +=
                    ",scale=" + std::to_string(mode.width) + ":" + std::to_string(mode.height);
            }
        } else {
            // For a device, format and size go in as input options, and an empty format or a zero
            // size leaves the device's current choice.
            if (!mode.format.empty()) {
                av_dict_set(&options, "input_format", mode.format.c_str(), 0);
            }
            if (mode.width > 0 && mode.height > 0) {
                const std::string size =
                    std::to_string(mode.width) + "x" + std::to_string(mode.height);
                av_dict_set(&options, "video_size", size.c_str(), 0);
            }
        }
        int r = avformat_open_input(&format, source.c_str(), input, &options);
        // Options the input did not consume stay in the dictionary and are discarded here.
        av_dict_free(&options);
        if (r < 0) {
            format = nullptr; // freed by the failed open
            why = errorText(r);
            return false;
        }
        r = avformat_find_stream_info(format, nullptr);
        if (r < 0) {
            why = errorText(r);
            return false;
        }
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) {
            why = "no usable picture format";
            return false;
        }
        AVStream* s = format->streams[stream];
        timeBase = av_q2d(s->time_base);
        const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
        if (!codec) {
            why = "no usable picture format";
            return false;
        }
        decoder = avcodec_alloc_context3(codec);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!decoder || !frame || !packet) {
            why = "out of memory";
            return false;
        }
        // The decoder takes the stream's parameters before it opens, so it knows the picture size
        // and pixel format from the start.
        if ((r = avcodec_parameters_to_context(decoder, s->codecpar)) < 0 ||
            (r = avcodec_open2(decoder, codec, nullptr)) < 0) {
            why = errorText(r);
            return false;
        }
        // A decoder that reports no size could not be scaled later, so it counts as an unusable
        // format.
        if (decoder->width <= 0 || decoder->height <= 0) {
            why = "no usable picture format";
            return false;
        }
        return true;
    }

    enum Result { kPicture, kNotYet, kEnded };
    // The next decoded picture in `frame`; kNotYet when a device has none
    // ready; kEnded when the stream ends or fails (`why` says how).
    Result Next(std::string& why) {
        // Pictures already decoded are drained first, and a packet is read only when the decoder
        // asks for input (EAGAIN), so a packet that yields several frames loses none.
        for (;;) {
            int r = avcodec_receive_frame(decoder, frame);
            if (r == 0) {
                return kPicture;
            }
            if (r != AVERROR(EAGAIN)) {
                why = r == AVERROR_EOF ? "end of stream" : errorText(r);
                return kEnded;
            }
            r = av_read_frame(format, packet);
            // With the nonblocking flag, a device without a ready picture answers EAGAIN here, and
            // the worker turns that into a short wait.
            if (r == AVERROR(EAGAIN)) {
                return kNotYet;
            }
            if (r < 0) {
                why = r == AVERROR_EOF ? "end of stream" : errorText(r);
                return kEnded;
            }
            // For a packet of another stream, r keeps the non-negative read result, so the test
            // below passes.
            if (packet->stream_index == stream) {
                r = avcodec_send_packet(decoder, packet);
            }
            av_packet_unref(packet);
            // An EAGAIN from the send is tolerated: the loop goes back to receiving, which makes
            // room in the decoder.
            if (r < 0 && r != AVERROR(EAGAIN)) {
                why = errorText(r);
                return kEnded;
            }
        }
    }
};

// Shared by all cameras: the wait between failed opens and after a lost picture.
int LinuxCamera::retryDelayMs_ = 1000;

void LinuxCamera::SetRetryDelay(int milliseconds) {
    // At least one millisecond, so a zero or negative setting cannot make the worker spin.
    retryDelayMs_ = std::max(1, milliseconds);
}

LinuxCamera::LinuxCamera(const char* name, const std::string& device, bool isVirtual, int width,
                         int height, int index)
    : Camera(name, static_cast<char>(index)), device_(device), isVirtual_(isVirtual) {
    // A size above kMaxWidth or kMaxHeight is clamped. 0 means unknown, and publish fills it in
    // from the first picture.
    limitSize(width, height);
    width_ = width;
    height_ = height;
}

LinuxCamera::~LinuxCamera() {
    // The worker is joined before the members it uses are destroyed.
    OnStop();
}

void LinuxCamera::limitSize(int& width, int& height) {
    width = std::min(width, kMaxWidth);
    height = std::min(height, kMaxHeight);
}

int LinuxCamera::GetWidth() const {
    std::lock_guard<std::mutex> hold(lock_);
    return width_;
}

int LinuxCamera::GetHeight() const {
    std::lock_guard<std::mutex> hold(lock_);
    return height_;
}

void LinuxCamera::GetCaptureSize(int& width, int& height) const {
    std::lock_guard<std::mutex> hold(lock_);
    width = captureWidth_;
    height = captureHeight_;
}

bool LinuxCamera::IsAvailable() const {
    std::lock_guard<std::mutex> hold(lock_);
    return problem_.empty();
}

std::string LinuxCamera::GetProblem() const {
    std::lock_guard<std::mutex> hold(lock_);
    return problem_;
}

void LinuxCamera::MarkUnavailable(const std::string& problem) {
    std::lock_guard<std::mutex> hold(lock_);
    problem_ = problem.empty() ? "unavailable" : problem;
}

bool LinuxCamera::OnInit() {
    // The working size follows the live sizer once; it never changes
    // afterwards, so the engine's texture stays valid across reopenings.
    std::lock_guard<std::mutex> hold(lock_);
    // A camera of unknown size skips this; publish sizes it from its first picture instead.
    if (width_ > 0 && height_ > 0 && VisualSourceService::Exists()) {
        if (VisualSizer* sizer = VisualSourceService::Instance()->GetSizer(kVisualLive)) {
            sizer->Size(width_, height_);
            // The sizer may enlarge the size, so the cap is applied again after it.
            limitSize(width_, height_);
        }
    }
    return true;
}

void LinuxCamera::OnClose() {
    OnStop();
}

bool LinuxCamera::OnStart() {
    // A second OnStart while the worker runs does nothing. stopping_ is cleared before the thread
    // starts, so its loop does not end at once.
    if (!worker_.joinable()) {
        stopping_ = false;
        worker_ = std::thread(&LinuxCamera::run, this);
    }
    return true;
}

void LinuxCamera::OnStop() {
    if (worker_.joinable()) {
        {
            // Setting the flag under stopLock_ means a worker between testing the predicate and
            // sleeping cannot miss the notification.
            std::lock_guard<std::mutex> hold(stopLock_);
            stopping_ = true;
        }
        stopSignal_.notify_all();
        worker_.join();
    }
}

// True when a stop was requested, false when the delay simply ran out; the predicate also covers
// spurious wakeups.
bool LinuxCamera::waitForStop(int milliseconds) {
    std::unique_lock<std::mutex> hold(stopLock_);
    return stopSignal_.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                [this] { return stopping_.load(); });
}

void LinuxCamera::run() {
    bool lost = false;    // the picture went away and the loss is logged
    bool refused = false; // an opening failure is logged
    while (!stopping_) {
        Capture capture;
        std::string why;
        // Cleared before the open, so a SetMode arriving during the open survives and makes the
        // inner loop end at once for a further reopen.
        reopen_ = false;
        if (!capture.Open(device_, isVirtual_, GetMode(), &stopping_, why)) {
            if (stopping_) {
                break;
            }
            // Only the first failure after a success is logged. Later retries stay quiet, as does
            // a failure that follows a logged loss.
            if (!refused && !lost) {
                Trace::UserLog("Camera %s is unavailable: %s", GetName().c_str(), why.c_str());
            }
            refused = true;
            MarkUnavailable(why);
            // The condition variable, unlike a sleep, lets OnStop cut the wait short.
            waitForStop(retryDelayMs_);
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            // A successful open clears the problem, so IsAvailable turns true again.
            problem_.clear();
        }
        if (lost || refused) {
            Trace::UserLog("Camera %s is back", GetName().c_str());
        }
        lost = refused = false;
        // Virtual cameras deliver as fast as they can: pace them by their
        // time stamps. Devices pace themselves.
        const long long start = nowMicros();
        // Stamps count from the first picture, and each picture is due at start plus its offset.
        // With a time base of 1/25, stamp 50 after a first stamp of 0 is due 2 000 000 µs after
        // the loop began.
        double first = -1.0;
        while (!stopping_ && !reopen_) {
            const Capture::Result next = capture.Next(why);
            if (next == Capture::kEnded) {
                break;
            }
            if (next == Capture::kNotYet) {
                // A device with nothing ready is polled about every 2 ms.
                waitForStop(2);
                continue;
            }
            if (isVirtual_) {
                const int64_t stamp = capture.frame->best_effort_timestamp;
                if (stamp != AV_NOPTS_VALUE) {
                    const double t = stamp * capture.timeBase;
                    if (first < 0.0) {
                        first = t;
                    }
                    const long long due = start + static_cast<long long>((t - first) * 1e6);
                    const long long wait = due - nowMicros();
                    // The wait is rounded up to whole milliseconds, so 1500 µs becomes 2 ms. A
                    // true result means a stop was requested.
                    if (wait > 0 && waitForStop(static_cast<int>((wait + 999) / 1000))) {
                        break;
                    }
                }
            }
            // A failed conversion ends this capture like a lost stream, and the worker reopens
            // after the retry delay.
            if (!publish(capture, nowMicros())) {
                why = "a picture could not be converted";
                break;
            }
        }
        if (stopping_) {
            break;
        }
        if (reopen_) {
            continue; // a new mode: open again at once
        }
        Trace::UserLog("Camera %s lost its picture (%s): it keeps its last frame and reopens when "
                       "it comes back",
                       GetName().c_str(), why.c_str());
        // front_ and the bitmap stay as they were, so decks keep showing the last picture while
        // the worker retries.
        lost = true;
        waitForStop(retryDelayMs_);
    }
}

bool LinuxCamera::publish(Capture& capture, long long captured) {
    AVFrame* f = capture.frame;
    int w = 0;
    int h = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (width_ <= 0 || height_ <= 0) {
            // First picture of a camera whose size was unknown.
            width_ = f->width;
            height_ = f->height;
            limitSize(width_, height_);
            // The same live sizing OnInit applies to a camera whose size was known.
            if (VisualSourceService::Exists()) {
                if (VisualSizer* sizer = VisualSourceService::Instance()->GetSizer(kVisualLive)) {
                    sizer->Size(width_, height_);
                    limitSize(width_, height_);
                }
            }
        }
        w = width_;
        h = height_;
    }
    // The size is copied out under the lock, so the scaling below runs without holding it.
    if (w <= 0 || h <= 0 || f->width <= 0 || f->height <= 0) {
        return false;
    }
    // The scaler is reused while the source size, pixel format and target stay the same; a change
    // in the device's picture makes a new one.
    capture.scaler = sws_getCachedContext(capture.scaler, f->width, f->height,
                                          static_cast<AVPixelFormat>(f->format), w, h,
                                          AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!capture.scaler) {
        return false;
    }
    // Tightly packed BGRA, which matches the 0xAARRGGBB words of a type-4 bitmap on little-endian
    // hosts.
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    work_.resize(rowBytes * h);
    uint8_t* dst[4] = {work_.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(rowBytes), 0, 0, 0};
    // sws_scale returns the number of output rows written, and anything short of h counts as a
    // failed conversion.
    if (sws_scale(capture.scaler, f->data, f->linesize, 0, f->height, dst, dstStride) != h) {
        return false;
    }
    if (deinterlace_) {
        // Line doubling: each odd line repeats the even one above it, so
        // only one field shows and moving edges lose their combing.
        for (int y = 1; y < h; y += 2) {
            std::memcpy(&work_[rowBytes * y], &work_[rowBytes * (y - 1)], rowBytes);
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    // The swap hands the filled buffer over without copying, and the old pending buffer becomes
    // the next work buffer. A pending picture not yet taken is replaced.
    std::swap(work_, pending_);
    captureWidth_ = f->width;
    captureHeight_ = f->height;
    pendingFresh_ = true;
    pendingTime_ = captured;
    return true;
}

void LinuxCamera::OnTrigger(double&) {
    // Cleared first, so Updated is false after every trigger that takes no new picture.
    handedOver_ = false;
    // try_to_lock keeps the engine thread from waiting behind a worker that is handing over.
    std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock() || !pendingFresh_) {
        return; // the worker is handing over: the next frame takes it
    }
    std::swap(front_, pending_);
    pendingFresh_ = false;
    shownCaptureTime_ = pendingTime_;
    if (!bitmap_) {
        // Made on the first handover at the working size held under lock_.
        bitmap_ = std::make_unique<VelBitmap>(width_, height_, kVelBitmap32);
    }
    // The bitmap borrows front_. The worker only swaps work_ and pending_, so the pointer stays
    // valid until the next trigger swaps front_.
    bitmap_->SetContent(width_, height_, front_.data(), kVelBitmap32, width_ * 4, false);
    ++frameCounter_;
    handedOver_ = true;
}

VelBitmap* LinuxCamera::GetBitmap() {
    // Null until a picture has been handed over, so no texture is made from an empty buffer.
    return frameCounter_ > 0 ? bitmap_.get() : nullptr;
}

bool LinuxCamera::Updated() {
    // New for the whole engine frame whose trigger took it: every deck
    // showing this camera asks, and each must see the new picture.
    return handedOver_;
}

namespace {

// The media framework's names of the capture formats it can decode.
const char* formatName(unsigned pixelFormat) {
    // The names match what the media framework accepts for the input_format option. Capture
    // formats without a name here are left out of the modes.
    switch (pixelFormat) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return "mjpeg";
    case V4L2_PIX_FMT_YUYV:
        return "yuyv422";
    case V4L2_PIX_FMT_UYVY:
        return "uyvy422";
    case V4L2_PIX_FMT_YUV420:
        return "yuv420p";
    case V4L2_PIX_FMT_NV12:
        return "nv12";
    case V4L2_PIX_FMT_RGB24:
        return "rgb24";
    case V4L2_PIX_FMT_BGR24:
        return "bgr24";
    case V4L2_PIX_FMT_GREY:
        return "gray";
    case V4L2_PIX_FMT_H264:
        return "h264";
    default:
        return nullptr;
    }
}

void addMode(std::vector<CameraMode>& modes, const CameraMode& mode) {
    // Keeps the list free of repeats, since formats such as MJPEG and JPEG map to one name.
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) {
        modes.push_back(mode);
    }
}

} // namespace

std::vector<CameraMode> LinuxCamera::GetModes() {
    // The modes are worked out once and cached, and later calls do not query the device again.
    if (!modes_.empty()) {
        return modes_;
    }
    // The first entry is the default mode: empty format and size 0x0, meaning the device's own
    // settings.
    std::vector<CameraMode> modes{CameraMode()};
    static const int kSizes[][2] = {{320, 240}, {640, 480},  {720, 576},
                                    {768, 576}, {1280, 720}, {1920, 1080}};
    if (isVirtual_) {
        for (const auto& size : kSizes) {
            if (size[0] <= kMaxWidth && size[1] <= kMaxHeight) {
                addMode(modes, {std::string(), size[0], size[1]});
            }
        }
    } else {
        // Opened without blocking and only to query; nothing is captured here.
        const int fd = open(device_.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) {
            v4l2_fmtdesc desc{};
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            for (desc.index = 0; ioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
                const char* name = formatName(desc.pixelformat);
                if (!name) {
                    continue;
                }
                addMode(modes, {name, 0, 0});
                v4l2_frmsizeenum size{};
                size.pixel_format = desc.pixelformat;
                // A stepwise or continuous range is reported at index 0 alone, hence the break
                // once it is handled.
                for (size.index = 0; ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
                    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                        addMode(modes, {name, static_cast<int>(size.discrete.width),
                                        static_cast<int>(size.discrete.height)});
                        continue;
                    }
                    // A range: the usual sizes that fall inside it.
                    const v4l2_frmsize_stepwise& range = size.stepwise;
                    for (const auto& s : kSizes) {
                        // A range from 160x120 to 1280x720 yields 320x240, 640x480, 720x576,
                        // 768x576 and 1280x720; 1920x1080 falls outside.
                        if (s[0] >= static_cast<int>(range.min_width) &&
                            s[0] <= static_cast<int>(range.max_width) &&
                            s[1] >= static_cast<int>(range.min_height) &&
                            s[1] <= static_cast<int>(range.max_height)) {
                            addMode(modes, {name, s[0], s[1]});
                        }
                    }
                    break;
                }
            }
            close(fd);
        }
    }
    modes_ = modes;
    return modes_;
}

CameraMode LinuxCamera::GetMode() const {
    std::lock_guard<std::mutex> hold(lock_);
    return mode_;
}

bool LinuxCamera::SetMode(const CameraMode& mode) {
    // Only a mode GetModes lists is accepted, so a format or size the device never offered is
    // refused.
    const std::vector<CameraMode> modes = GetModes();
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Setting the current mode again neither logs nor reopens.
        if (mode_ == mode) {
            return true;
        }
        mode_ = mode;
    }
    std::string what = mode.format.empty() ? "in its own format" : mode.format;
    if (mode.width > 0) {
        what += " at " + std::to_string(mode.width) + "x" + std::to_string(mode.height);
    }
    Trace::UserLog("Camera %s captures %s", GetName().c_str(), what.c_str());
    // With no worker running, the flag is cleared by the next run before its first open.
    reopen_ = true; // the worker, if any, reopens in the new mode
    return true;
}

VelBitmap* LinuxCamera::GetSnapshot() {
    if (!snapshot_) {
        // Made on first use, and kept null when allocation fails so that the next call tries
        // again.
        snapshot_.reset(VelBitmap::CreateBitmap(kSnapshotWidth, kSnapshotHeight, kVelBitmap32));
        if (!snapshot_) {
            return nullptr;
        }
    }
    unsigned char* out = snapshot_->GetDataPtr();
    const int outRow = snapshot_->GetRowBytes();
    // The lock keeps front_ and the working size steady while they are sampled.
    std::lock_guard<std::mutex> hold(lock_);
    // The size check keeps the sampling inside front_ when the buffer is smaller than the working
    // size implies.
    const bool hasFrame = frameCounter_ > 0 && width_ > 0 && height_ > 0 &&
                          front_.size() >= static_cast<size_t>(width_) * height_ * 4;
    for (int y = 0; y < kSnapshotHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(outRow) * y);
        for (int x = 0; x < kSnapshotWidth; ++x) {
            if (hasFrame) {
                // Nearest-neighbour sampling: for a 640x480 frame, thumbnail x 40 reads source x
                // 320, and y 30 reads source y 240.
                const int sx = x * width_ / kSnapshotWidth;
                const int sy = y * height_ / kSnapshotHeight;
                std::memcpy(&row[x], &front_[(static_cast<size_t>(sy) * width_ + sx) * 4], 4);
            } else {
                row[x] = 0xFF303030u; // no picture yet
            }
        }
    }
    return snapshot_.get();
}

// ---------------------------------------------------------------------------

LinuxCameraEnumerator::~LinuxCameraEnumerator() {
    if (initialized_) {
        Trace::Dump("Shutting down camera service");
    }
    // The cameras are removed here, and each camera's destructor joins its worker.
    Empty();
}

std::vector<LinuxCameraEnumerator::VirtualEntry>
LinuxCameraEnumerator::ParseVirtualCameras(const char* text) {
    std::vector<VirtualEntry> entries;
    if (!text) {
        return entries;
    }
    auto trim = [](std::string s) {
        const size_t a = s.find_first_not_of(" \t");
        const size_t b = s.find_last_not_of(" \t");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    std::string all(text);
    size_t from = 0;
    // The <= test reads the item after the last ';', or the whole text when there is none. Empty
    // items between separators are skipped.
    while (from <= all.size()) {
        size_t end = all.find(';', from);
        if (end == std::string::npos) {
            end = all.size();
        }
        std::string item = trim(all.substr(from, end - from));
        from = end + 1;
        if (item.empty()) {
            continue;
        }
        VirtualEntry entry;
        const size_t bar = item.find('|');
        // A '|' before any '=' splits a name from the graph, and a bar after an '=' belongs to the
        // graph's options. "Desk|testsrc=size=640x480" is named "Desk", while "testsrc=a|b" is all
        // graph.
        if (bar != std::string::npos && item.find('=') > bar) {
            entry.name = trim(item.substr(0, bar));
            entry.graph = trim(item.substr(bar + 1));
        } else {
            entry.graph = item;
        }
        if (entry.name.empty()) {
            // Unnamed entries are numbered by their position among the entries kept so far: the
            // third becomes "Virtual camera 3".
            entry.name = "Virtual camera " + std::to_string(entries.size() + 1);
        }
        entries.push_back(entry);
    }
    return entries;
}

void LinuxCameraEnumerator::enumerateDevices() {
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string file = e.path().filename().string();
        // Only names made of video followed by digits, such as video0 or video12, count. A /dev
        // that cannot be read leaves the list empty through ec instead of throwing.
        if (file.size() > 5 && file.compare(0, 5, "video") == 0 &&
            file.find_first_not_of("0123456789", 5) == std::string::npos) {
            nodes.emplace_back(std::atoi(file.c_str() + 5), e.path().string());
        }
    }
    // Sorted by node number, so video2 comes before video10 whatever the directory order.
    std::sort(nodes.begin(), nodes.end());
    for (const auto& node : nodes) {
        const std::string& dev = node.second;
        const int fd = open(dev.c_str(), O_RDWR | O_NONBLOCK);
        // A node that cannot be opened is still listed under its path, with the system error as
        // its reason.
        if (fd < 0) {
            const int err = errno;
            auto* camera = new LinuxCamera(dev.c_str(), dev, false, 0, 0, GetCount());
            camera->MarkUnavailable(std::strerror(err));
            Trace::UserLog("Camera %s is unavailable: %s", dev.c_str(), std::strerror(err));
            Insert(*camera);
            continue;
        }
        v4l2_capability cap{};
        if (ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
            close(fd);
            continue; // not a video4linux2 device
        }
        const unsigned caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
            close(fd); // an output, metadata or mem-to-mem node
            continue;
        }
        // Another program capturing owns the buffers; a device that offers
        // no picture format cannot be shown. Both stay listed, with why.
        std::string problem;
        v4l2_fmtdesc desc{};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        v4l2_requestbuffers buffers{};
        buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffers.memory = V4L2_MEMORY_MMAP;
        if (ioctl(fd, VIDIOC_ENUM_FMT, &desc) < 0) {
            problem = "no usable picture format";
        } else if (ioctl(fd, VIDIOC_REQBUFS, &buffers) < 0 && errno == EBUSY) {
            problem = std::strerror(EBUSY);
        }
        int width = 0;
        int height = 0;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The current size becomes the initial working size. A failed query leaves 0x0, and sizing
        // waits for the first picture.
        if (ioctl(fd, VIDIOC_G_FMT, &fmt) == 0) {
            width = static_cast<int>(fmt.fmt.pix.width);
            height = static_cast<int>(fmt.fmt.pix.height);
        }
        close(fd);
        // The card field need not be terminated, hence strnlen.
        std::string name(reinterpret_cast<const char*>(cap.card),
                         strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
        // Two cameras called "USB Camera" become "USB Camera" and "USB Camera (/dev/video2)"; an
        // empty card name becomes "(/dev/video0)".
        if (name.empty() || FindByName(name.c_str())) {
            // Two cameras of one model: the node tells them apart.
            name += (name.empty() ? "" : " ") + std::string("(") + dev + ")";
        }
        // The index is the current count, so cameras are numbered in listing order.
        auto* camera = new LinuxCamera(name.c_str(), dev, false, width, height, GetCount());
        if (!problem.empty()) {
            camera->MarkUnavailable(problem);
            Trace::UserLog("Camera %s is unavailable: %s", name.c_str(), problem.c_str());
        }
        Insert(*camera);
    }
}

void LinuxCameraEnumerator::addVirtualCameras() {
    for (const VirtualEntry& entry : ParseVirtualCameras(std::getenv("LUMIVO_VIRTUAL_CAMERAS"))) {
        // Names must be unique because lookups go by name.
        if (FindByName(entry.name.c_str())) {
            Trace::UserLog("Virtual camera %s is named twice: the second is left out",
                           entry.name.c_str());
            continue;
        }
        // Opened once here so that a description FFmpeg refuses is known at
        // once, and so that the working size is.
        LinuxCamera::Capture probe;
        std::string why;
        int width = 0;
        int height = 0;
        // The probe runs in the default mode without a stop flag, and it is closed when it leaves
        // scope.
        const bool ok = probe.Open(entry.graph, true, CameraMode(), nullptr, why);
        if (ok) {
            width = probe.decoder->width;
            height = probe.decoder->height;
        }
        auto* camera =
            new LinuxCamera(entry.name.c_str(), entry.graph, true, width, height, GetCount());
        if (!ok) {
            camera->MarkUnavailable(why);
            Trace::UserLog("Virtual camera %s (%s) is unavailable: %s", entry.name.c_str(),
                           entry.graph.c_str(), why.c_str());
        }
        Insert(*camera);
    }
}

bool LinuxCameraEnumerator::Initialize() {
    if (initialized_) {
        return true;
    }
    Trace::Dump("Booting camera service");
    // Set before listing, so a Ready reached during the listing does not start a second pass.
    initialized_ = true;
    enumerateDevices();
    addVirtualCameras();
    IteratorPtr<Camera> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        // Init runs OnInit, which applies the live sizer to each camera whose size is already
        // known.
        it->CurrentItem()->Init();
    }
    return true;
}

void LinuxCameraEnumerator::Boot() {
    // Installs an enumerator only if none exists. Listing waits until the first Ready.
    if (!CameraEnumerator::Get()) {
        CameraEnumerator::Install(new LinuxCameraEnumerator());
    }
    VisualLibrary::Instance()->SetCameraFinder([](const char* name) -> VisualSource* {
        LinuxCameraEnumerator* cameras = Ready();
        return cameras ? cameras->FindByName(name) : nullptr;
    });
}

void LinuxCameraEnumerator::Shutdown() {
    if (VisualLibrary::Exists()) {
        // The lookup is removed before the cameras go, so the library cannot reach a deleted
        // enumerator.
        VisualLibrary::Instance()->SetCameraFinder(nullptr);
    }
    CameraEnumerator* cameras = CameraEnumerator::Get();
    // Uninstalled before deletion, so Get no longer returns the enumerator being destroyed.
    CameraEnumerator::Install(nullptr);
    delete cameras;
}

LinuxCameraEnumerator* LinuxCameraEnumerator::Ready() {
    // Null when another kind of enumerator is installed, and then the lookups find nothing.
    auto* cameras = dynamic_cast<LinuxCameraEnumerator*>(CameraEnumerator::Get());
    if (cameras && !cameras->initialized_) {
        cameras->Initialize();
    }
    return cameras;
}

std::vector<std::string> LinuxCameraEnumerator::ListedNames() {
    std::vector<std::string> names;
    LinuxCameraEnumerator* cameras = Ready();
    if (!cameras) {
        return names;
    }
    IteratorPtr<Camera> it(cameras->GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        Camera* camera = it->CurrentItem();
        if (camera->IsAvailable()) {
            names.push_back(camera->GetName());
        } else {
            // The listed text of an unavailable camera carries its reason, and PathOfListed looks
            // the listed text up as a camera name.
            names.push_back(camera->GetName() + " (unavailable: " + camera->GetProblem() + ")");
        }
    }
    return names;
}

std::string LinuxCameraEnumerator::PathOfListed(const std::string& listed) {
    LinuxCameraEnumerator* cameras = Ready();
    Camera* camera = cameras ? cameras->FindByName(listed.c_str()) : nullptr;
    // An empty path when the listed name matches no camera.
    return camera ? std::string(camera->GetPath().GetText()) : std::string();
}
