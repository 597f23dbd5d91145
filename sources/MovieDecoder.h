// One movie file opened through FFmpeg: its video stream's facts and exact
// random access to any frame by index, converted to 32-bit pixels
// (0xAARRGGBB in host order) at a chosen size. Not thread-safe: one thread
// uses a decoder at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sources/PictureRules.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

// One decoded, converted picture.
struct MovieFrame {
    int64_t index = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width * 4 bytes a row
    // Not 0: pixels holds S3TC blocks of a texture of textureWidth x
    // textureHeight in that hap::TextureFormat, shown at width x height.
    int texture = 0;
    int textureWidth = 0;
    int textureHeight = 0;
};
using MovieFramePtr = std::shared_ptr<const MovieFrame>;

// The pixel buffers of frames that went, kept for the next frames of the
// same size: a 720p frame is 3.6 MB, and a block that size handed back to
// the allocator and asked for again every frame costs a page fault a page
// and clearing it. A frame hands its buffer back from whichever thread lets
// it go last; once the pool is gone its buffers are simply freed.
class MovieFramePool {
public:
    explicit MovieFramePool(size_t keep) : keep_(keep) {}
    // A frame with bytes of pixels, whose contents are undefined.
    static std::shared_ptr<MovieFrame> Make(const std::shared_ptr<MovieFramePool>& pool,
                                            size_t bytes);
    size_t Kept();
    // Lets the kept buffers go (a decoder put aside between plays).
    void Clear();

private:
    void give(std::vector<uint8_t>&& pixels);
    const size_t keep_;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> free_;
};

class MovieDecoder {
public:
    // Pictures larger than this on either side, or frame rates outside
    // (0, kMaxFrameRate], are refused as damaged or hostile.
    static constexpr int kMaxSide = 8192;
    static constexpr double kMaxFrameRate = 1000.0;

    MovieDecoder();
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    // Opens the file and checks that its first frame decodes. On failure
    // Error() says why.
    bool Open(const std::string& path);
    void CloseFile();
    bool IsOpen() const { return fmt_ != nullptr; }
    const std::string& Error() const { return error_; }

    // The size the picture is shown at: its pixels stretched by their
    // aspect ratio (anamorphic clips) and turned by the stream's rotation
    // (phone clips).
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Clockwise quarter turns applied to the decoded picture (0 to 3).
    int QuarterTurns() const { return turns_; }
    double FrameRate() const { return fps_; }
    // Frames of the stream; lowered when decoding meets the end earlier
    // (a file cut short).
    int64_t FrameCount() const { return frameCount_; }
    double Duration() const { return frameCount_ / fps_; }
    bool IntraOnly() const { return intraOnly_; }
    // Frames that carried a picture of their own while probing (at most 2):
    // a GIF with one picture is a still.
    int PicturesProbed() const { return picturesProbed_; }
    const char* CodecName() const;
    bool HasAudio() const { return audioStream_ >= 0; }

    // Size of the converted pictures (natural size until set).
    void SetOutputSize(int width, int height);
    int OutputWidth() const { return outWidth_; }
    int OutputHeight() const { return outHeight_; }

    // Decodes up to frame `index` exactly. Every decoded frame whose index
    // `keep` accepts is converted and handed to `sink` on the way (the frames
    // of a group of pictures decoded to reach a frame going backwards).
    // Returns the frame asked for, or the last good frame before it when the
    // file ends or breaks first; null when nothing decodes.
    MovieFramePtr DecodeFrame(int64_t index, const std::function<bool(int64_t)>& keep,
                              const std::function<void(const MovieFramePtr&)>& sink);

    // A flag that, once set, makes a decode under way give up at the next
    // packet (an owner stopping the movie does not wait for a long group of
    // pictures). DecodeFrame then returns null and learns nothing.
    void SetAbortFlag(const std::atomic<bool>* flag) { abort_ = flag; }

    // HAP frames handed on as their texture blocks (MovieFrame::texture),
    // only their Snappy layer undone, instead of decoded pixels. False (and
    // pixels as before) when the stream is not a HAP kind that can be.
    bool SetCompressedOutput(bool on);
    bool CompressedOutput() const { return hapFormat_ != 0; }

    // Decoders with a file open in the process (for measurements and tests:
    // a movie that is not playing holds none).
    static int OpenCount() { return openCount_; }

    // Lets go of the pixel buffers kept for the next frames.
    void ReleaseSpareFrames() { pool_->Clear(); }

    // Index of the frame that the next sequential decode would give.
    int64_t NextIndex() const { return nextIndex_; }
    // Seeks made so far (for measurements).
    int64_t SeekCount() const { return seeks_; }
    // Frames of the longest group of pictures known (from the container's
    // index, or met while decoding): 1 for intra-only codecs, 0 unknown.
    int64_t KeyInterval() const { return keyInterval_; }

private:
    bool openInput(const std::string& path);
    bool seekTo(int64_t index, int64_t backoffFrames);
    bool seekExact(int64_t index, int64_t& landed);
    bool seekStart(int64_t index, int64_t& landed);
    void findEnd();
    // Decodes the next frame of the stream into frame_; false at the end or
    // on an error the stream cannot get past.
    bool decodeNext(int64_t& index);
    MovieFramePtr convert(const AVFrame* picture, int64_t index);
    // Converts the picture into width x height 32-bit pixels at target.
    bool scale(const AVFrame* picture, uint8_t* target, int width, int height);
    // The next HAP packet of the stream unpacked (HapFrames), damaged ones
    // dropped with a log line.
    bool nextHapPacket(int64_t& index);
    MovieFramePtr hapFrameAt(const std::shared_ptr<MovieFrame>& frame, int64_t index);
    // Frame rate of a grid fine enough for the stamps of a variable-rate
    // stream (GIF delays, phone clips), or 0 when its pictures come evenly.
    double variableGrid(AVStream* stream, int64_t& end);
    int64_t indexOf(int64_t pts) const;
    bool rewind();
    // The converter's matrix for a frame: the stream's own, or BT.709 for
    // HD and BT.601 for SD when it says nothing.
    // A converter from frame_ (in `format`) to 32-bit pixels of that size.
    bool makeConverter(const AVFrame* picture, int format, int width, int height, bool fullRange);

    std::string path_;
    std::string error_;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* spare_ = nullptr;
    AVFrame* scaled_ = nullptr; // wraps the pixels the converter writes
    AVFrame* prev_ = nullptr;   // the picture decoded before frame_
    int64_t prevIndex_ = -1;
    // Pictures come at irregular times: frame indices are steps of a finer
    // grid, and each picture is shown until the next one's time.
    bool variableRate_ = false;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    int stream_ = -1;
    int audioStream_ = -1;
    int width_ = 0;
    int height_ = 0;
    int turns_ = 0;
    // What the converter was made for.
    int swsFormat_ = -1;
    int swsSrcWidth_ = 0;
    int swsSrcHeight_ = 0;
    int swsWidth_ = 0;
    int swsHeight_ = 0;
    int colourspace_ = -1;
    int colourRange_ = -1;
    std::vector<uint8_t> unturned_; // a converted picture before it turns
    pictures::Deinterlacer deint_;
    int outWidth_ = 0;
    int outHeight_ = 0;
    double fps_ = 25.0;
    double timeBase_ = 0.0;
    int64_t startPts_ = 0;
    int64_t frameCount_ = 0;
    bool intraOnly_ = false;
    bool seekable_ = true;
    bool countExact_ = false;
    bool draining_ = false; // no more packets
    bool drained_ = false;  // no more pictures either
    int picturesProbed_ = 0;
    int64_t nextIndex_ = 0;
    int64_t lastIndex_ = -1;
    int64_t seeks_ = 0;
    int64_t keyInterval_ = 0;
    int64_t lastKey_ = -1;
    MovieFramePtr lastGood_;
    // A few frames more than a movie keeps at once while playing forward.
    std::shared_ptr<MovieFramePool> pool_ = std::make_shared<MovieFramePool>(4);
    const std::atomic<bool>* abort_ = nullptr;
    bool counted_ = false;
    // Compressed output: the stream's hap::TextureFormat, its stored size,
    // the packet last unpacked and the one before it.
    int hapFormat_ = 0;
    int hapWidth_ = 0;
    int hapHeight_ = 0;
    std::shared_ptr<MovieFrame> hapFrame_;
    std::shared_ptr<MovieFrame> hapPrev_;
    int64_t hapDropped_ = 0;
    static std::atomic<int> openCount_;
};
