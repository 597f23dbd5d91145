/*
 * Publishes pictures as a PipeWire video source node that other programs can take, at one fixed
 * size and rate. Start builds a thread loop, a context, a core connection and a driver stream,
 * then waits for PipeWire to give the node an id; Stop tears these down in the reverse order.
 * Offer copies a picture into a three-slot exchange and signals an event. On the loop thread, wake
 * triggers processing and fill copies the newest picture, flipped, into a stream buffer. Stream
 * and core errors are kept for GetError, and only the first one is kept.
 */
#include "recorder/PipeWireOutput.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include "foundation/Platform.h"

const char* const PipeWireOutput::kName = "Lumivo output";

// PipeWire calls these static functions on its loop thread, with the PipeWireOutput as `data`.
struct PipeWireCallbacks {
    static void process(void* data) { static_cast<PipeWireOutput*>(data)->fill(); }

    static void stateChanged(void* data, enum pw_stream_state, enum pw_stream_state state,
                             const char* error) {
        auto* self = static_cast<PipeWireOutput*>(data);
        // Offer and wake both check this flag, so no copies are made and no processing is
        // triggered until a program actually takes the stream.
        self->streaming_.store(state == PW_STREAM_STATE_STREAMING, std::memory_order_release);
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
            // Start polls nodeId_ until it is non-zero to learn that the node is registered.
            self->nodeId_ = pw_stream_get_node_id(self->stream_);
        }
        if (state == PW_STREAM_STATE_ERROR) {
            self->setError(std::string("the PipeWire stream failed: ") + (error ? error : "?"));
        }
    }

    static void paramChanged(void* data, uint32_t id, const struct spa_pod* param) {
        auto* self = static_cast<PipeWireOutput*>(data);
        // A null param clears the format, so only a format that has been set needs buffers.
        if (!param || id != SPA_PARAM_Format) {
            return;
        }
        // The size and rate are fixed: only the buffers need saying.
        const int stride = self->width_ * 4;
        uint8_t storage[512];
        spa_pod_builder b;
        spa_pod_builder_init(&b, storage, sizeof(storage));
        const spa_pod* params[2];
        // The range asks for 3 buffers and allows 2 to 8, each one block of stride times height
        // bytes. For example, 1280x720 gives a stride of 5120 and 3686400 bytes. The memory is
        // either a plain pointer or a memfd, which MAP_BUFFERS maps.
        params[0] = (const spa_pod*)spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(3, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * self->height_), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd)));
        // A header meta is requested so that fill can number the pictures it sends.
        params[1] = (const spa_pod*)spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
            SPA_POD_Int(sizeof(struct spa_meta_header)));
        pw_stream_update_params(self->stream_, params, 2);
    }

    // Runs on the loop thread after Offer signals the event. A driver stream processes only when
    // triggered, so this is what makes fill run.
    static void wake(void* data, uint64_t) {
        auto* self = static_cast<PipeWireOutput*>(data);
        if (self->stream_ && self->streaming_) {
            pw_stream_trigger_process(self->stream_);
        }
    }

    // An error on the core object itself means the connection is gone. Clearing streaming_ makes
    // Offer return early from then on.
    static void coreError(void* data, uint32_t id, int, int res, const char* message) {
        if (id == PW_ID_CORE) {
            static_cast<PipeWireOutput*>(data)->setError(std::string("PipeWire went away: ") +
                                                         (message ? message : spa_strerror(res)));
            static_cast<PipeWireOutput*>(data)->streaming_ = false;
        }
    }
};

namespace {

pw_stream_events StreamEvents() {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = PipeWireCallbacks::stateChanged;
    e.param_changed = PipeWireCallbacks::paramChanged;
    e.process = PipeWireCallbacks::process;
    return e;
}

pw_core_events CoreEvents() {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = PipeWireCallbacks::coreError;
    return e;
}

// These are built once, and the listeners keep pointers to them for as long as they stay
// registered.
const pw_stream_events kStreamEvents = StreamEvents();
const pw_core_events kCoreEvents = CoreEvents();

// The spa_hooks must stay at one address while registered. They are allocated in Start and freed
// in Stop after the stream and core are gone.
struct Hooks {
    spa_hook stream{};
    spa_hook core{};
};

} // namespace

PipeWireOutput::PipeWireOutput() = default;

PipeWireOutput::~PipeWireOutput() {
    Stop();
}

void PipeWireOutput::setError(const std::string& e) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    if (error_.empty()) {
        error_ = e;
        Trace::UserLog("Output stream: %s", e.c_str());
    }
}

std::string PipeWireOutput::GetError() {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return error_;
}

bool PipeWireOutput::Start(int width, int height, int fps, std::string& error) {
    // A second Start first tears down the previous stream.
    Stop();
    if (width < 16 || height < 16 || width > 8192 || height > 8192 || fps < 1 || fps > 240) {
        error = "the stream's picture is 16 to 8192 pixels a side";
        return false;
    }
    width_ = width;
    height_ = height;
    fps_ = fps;
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        error_.clear();
    }
    // Three zeroed pictures, each width times height times 4 bytes.
    for (auto& p : pictures_) {
        p.assign((size_t)width * height * 4, 0);
    }
    // Each index owns a distinct picture. The kFresh bit, kept outside the low two bits that the
    // &3 masks keep, marks the ready picture as new.
    writing_ = 0;
    ready_ = 1;
    reading_ = 2;
    havePicture_ = false;
    seq_ = 0;
    sent_ = 0;
    nodeId_ = 0;

    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("lumivo-pipewire", nullptr);
    context_ = loop_ ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
    if (!context_ || pw_thread_loop_start(loop_) < 0) {
        error = "PipeWire's client library could not start (its configuration is missing?)";
        Stop();
        return false;
    }
    auto* hooks = new Hooks;
    listener_ = hooks;
    // The loop thread is already running, so the core and stream are created under its lock.
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        // errno is saved before unlocking, because later calls may overwrite it.
        const int why = errno;
        pw_thread_loop_unlock(loop_);
        error = std::string("PipeWire is not running (") + strerror(why) + ")";
        Stop();
        return false;
    }
    pw_core_add_listener(core_, &hooks->core, &kCoreEvents, this);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, "lumivo-output",
        PW_KEY_NODE_DESCRIPTION, kName, PW_KEY_MEDIA_NAME, kName, nullptr);
    stream_ = pw_stream_new(core_, kName, props);
    bool ok = stream_ != nullptr;
    if (ok) {
        pw_stream_add_listener(stream_, &hooks->stream, &kStreamEvents, this);
        uint8_t storage[512];
        spa_pod_builder b;
        spa_pod_builder_init(&b, storage, sizeof(storage));
        spa_rectangle size{(uint32_t)width, (uint32_t)height};
        spa_fraction rate{(uint32_t)fps, 1};
        const spa_pod* params[1];
        // The engine's pictures are BGRA bytes; the alpha is always opaque,
        // and BGRx is what most programs take.
        params[0] = (const spa_pod*)spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_Fraction(&rate));
        // DRIVER makes this stream pace the graph itself, so fill runs when wake triggers it.
        // MAP_BUFFERS maps memfd buffers so that datas[0].data can be written.
        ok =
            pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              (pw_stream_flags)(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                              params, 1) == 0;
    }
    if (ok) {
        wake_ = pw_loop_add_event(pw_thread_loop_get_loop(loop_), PipeWireCallbacks::wake, this);
        ok = wake_ != nullptr;
    }
    pw_thread_loop_unlock(loop_);
    if (!ok) {
        error = "PipeWire refused the stream";
        Stop();
        return false;
    }
    // The stream is registered once PipeWire gives its node an id; an
    // answer that does not come means a daemon that does not work.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Polls every 5 ms for up to 3 seconds, and stops early once an error has been recorded.
    while (nodeId_ == 0 && GetError().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (nodeId_ == 0) {
        const std::string why = GetError();
        error = why.empty() ? "PipeWire did not answer" : why;
        Stop();
        return false;
    }
    Trace::UserLog("Output stream \"%s\": %dx%d at %d fps, PipeWire node %u", kName, width, height,
                   fps, (unsigned)nodeId_.load());
    return true;
}

// Calling this again does nothing, since loop_ is null by then. The loop thread is stopped before
// the context and loop are destroyed. The hooks are freed last, once nothing can call back.
void PipeWireOutput::Stop() {
    if (!loop_) {
        return;
    }
    pw_thread_loop_lock(loop_);
    if (wake_) {
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), wake_);
        wake_ = nullptr;
    }
    if (stream_) {
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    if (core_) {
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
    delete static_cast<Hooks*>(listener_);
    listener_ = nullptr;
    streaming_ = false;
    nodeId_ = 0;
    // pw_init's process-wide state stays: other PipeWire users of the
    // process may still need it.
}

void PipeWireOutput::Offer(const uint8_t* bgra) {
    // Until a program takes the stream, pictures are neither copied nor signalled.
    if (!loop_ || !wake_ || !streaming_) {
        return;
    }
    memcpy(pictures_[writing_].data(), bgra, pictures_[writing_].size());
    // The exchange publishes the written picture as fresh and takes back the previous ready slot
    // to write next, without ever blocking. For example, with writing 0 and ready 1, ready becomes
    // 0|kFresh and writing becomes 1.
    writing_ = ready_.exchange(writing_ | kFresh, std::memory_order_acq_rel) & 3;
    pw_loop_signal_event(pw_thread_loop_get_loop(loop_), wake_);
}

// Loop thread: the newest picture into the stream's next buffer.
void PipeWireOutput::fill() {
    // The reader's old slot goes back as ready without kFresh, so the same picture is not taken
    // twice. For example, with ready 0|kFresh and reading 2, reading becomes 0 and ready becomes
    // 2.
    if (ready_.load(std::memory_order_acquire) & kFresh) {
        reading_ = ready_.exchange(reading_, std::memory_order_acq_rel) & 3;
        havePicture_ = true;
    }
    // Nothing is sent before the first picture arrives, which avoids sending the zeroed slots.
    if (!havePicture_) {
        return;
    }
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (!b) {
        return; // every buffer is with the programs taking the stream
    }
    spa_buffer* buf = b->buffer;
    auto* out = static_cast<uint8_t*>(buf->datas[0].data);
    const int stride = width_ * 4;
    // A buffer too small for the picture is queued with an empty chunk instead of being overrun.
    if (out && buf->datas[0].maxsize >= (uint32_t)(stride * height_)) {
        // Rows from the bottom in, from the top out.
        const uint8_t* in = pictures_[reading_].data();
        for (int y = 0; y < height_; ++y) {
            // Output row y is input row height-1-y, so for a height of 720, row 0 takes input row
            // 719.
            memcpy(out + (size_t)y * stride, in + (size_t)(height_ - 1 - y) * stride, stride);
        }
        buf->datas[0].chunk->offset = 0;
        buf->datas[0].chunk->size = stride * height_;
        buf->datas[0].chunk->stride = stride;
        if (auto* h = (spa_meta_header*)spa_buffer_find_meta_data(buf, SPA_META_Header,
                                                                  sizeof(spa_meta_header))) {
            // No timestamp is given, and seq counts the pictures sent.
            h->pts = -1;
            h->flags = 0;
            h->seq = seq_++;
            h->dts_offset = 0;
        }
        sent_.fetch_add(1, std::memory_order_relaxed);
    } else if (buf->datas[0].chunk) {
        buf->datas[0].chunk->size = 0;
    }
    // Every dequeued buffer goes back to the stream, whether it was filled or left empty.
    pw_stream_queue_buffer(stream_, b);
}
