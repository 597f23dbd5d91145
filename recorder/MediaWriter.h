// Encodes pictures and sound into a file with FFmpeg (libavcodec,
// libavformat, libswscale): H.264 through libx264, HAP Q or MJPEG, with AAC
// or 16-bit PCM sound. While recording it writes a file that plays however
// it ends (fragmented MP4/MOV, or Matroska, flushed every second); Remux
// then writes the final file with its index. One thread at a time (the
// recorder's encoder thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recorder/RecordSettings.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

class MediaWriter {
public:
    struct Params {
        std::string path;
        RecordCodec codec = RecordCodec::kH264;
        RecordContainer container = RecordContainer::kMP4; // resolved
        int width = 0, height = 0, fps = 30;
        int quality = 20;
        std::string preset = "ultrafast";
        int audioRate = 0; // 0: no sound track
        int audioChannels = 0;
    };

    MediaWriter() = default;
    ~MediaWriter();
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    // Creates the file and writes its header. False with a message.
    bool Open(const Params& params, std::string& error);
    bool IsOpen() const { return format_ != nullptr; }

    // A picture (BGRA bytes, rows from the bottom, width x 4 bytes a row)
    // for `count` frames from frame number `first` on.
    bool WritePicture(const uint8_t* bgra, int64_t first, int64_t count);
    // Interleaved 16-bit samples appended to the sound track.
    bool WriteSound(const short* samples, int frames);
    bool WriteSilence(int64_t frames);
    int64_t GetSoundFrames() const { return soundFrames_; }
    int64_t GetPictureFrames() const { return pictureFrames_; }

    // Drains the encoders and writes the trailer; closes the file. False
    // when something could not be written (the file keeps what was).
    bool Finish();
    // Closes after a failure: whatever still goes out goes, errors ignored.
    void Abort();

    // Bytes written so far.
    int64_t GetBytes() const;
    const std::string& GetError() const { return error_; }

    // Copies the streams of `from` into `to` (MP4/MOV/MKV by its extension)
    // with the index at the front; false with a message (and no `to`).
    static bool Remux(const std::string& from, const std::string& to, std::string& error);

private:
    bool openVideo(const Params& p, std::string& error);
    bool openAudio(const Params& p, std::string& error);
    bool sendVideo(AVFrame* frame);
    bool sendAudio(AVFrame* frame);
    bool encodeSoundFrames(bool flush);
    bool drain(AVCodecContext* codec, AVStream* stream);
    bool fail(const std::string& what, int code);
    void close();

    Params params_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* video_ = nullptr;
    AVCodecContext* audio_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVFrame* sound_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<short> pending_; // sound waiting for a whole encoder frame
    int soundFrameSize_ = 1024;
    int64_t soundFrames_ = 0;  // frames handed in
    int64_t soundEncoded_ = 0; // frames sent to the encoder (its pts)
    int64_t pictureFrames_ = 0;
    int64_t lastBytes_ = 0;
    bool failed_ = false;
    std::string error_;
};
