/*
 * Decodes a MIDI input's byte stream into channel values and frames outgoing messages. On the MIDI
 * thread, ProcessBytes only pushes bytes and their arrival time into the ring and calls the wake
 * handler. On the window thread, Poll drains the ring, converts arrival times to time-service
 * seconds and feeds each byte to a running-status decoder. The decoder hands complete
 * system-exclusive messages to the receptors at once and queues channel messages in pending_.
 * Trigger applies that queue in order to the channels GetChannel made, then triggers each of them.
 */
#include "controller/midi/Midi.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "foundation/Platform.h"
#include "foundation/TimeService.h"

namespace {

// Number of data bytes a status byte takes; -1 for system-exclusive and
// real-time bytes, which the decoder handles apart.
int DataBytesOf(uint8_t status) {
    switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
        return 2;
    case 0xC0:
    case 0xD0:
        return 1;
    default:
        break;
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    case 0xF4:
    case 0xF5:
    case 0xF6:
        return 0;
    default:
        return -1;
    }
}

// "kind:number" with a plain decimal number; false for anything else.
bool ParseSpec(const char* spec, std::string& kind, long& number) {
    // Only the first colon splits. The kind before it may be empty here, but the number after it
    // may not.
    const char* colon = strchr(spec, ':');
    if (!colon || colon[1] == '\0') {
        return false;
    }
    kind.assign(spec, colon - spec);
    char* end = nullptr;
    // errno is cleared so an out-of-range number fails, and end must reach the terminator, so
    // "cc:7x" fails. A negative number parses and is refused by the caller's range check.
    errno = 0;
    number = strtol(colon + 1, &end, 10);
    return errno == 0 && end && *end == '\0';
}

} // namespace

MidiDevice::MidiDevice(const char* name) : ControllerSource("midi", name) {
    // -1 marks a note or controller that has had no message yet. Trigger passes it through
    // ChannelEventTime, where a negative time reads as unknown.
    std::fill(std::begin(noteTimes_), std::end(noteTimes_), -1.0);
    std::fill(std::begin(controllerTimes_), std::end(controllerTimes_), -1.0);
    // A tick's worth of messages without growing on the way.
    pending_.reserve(256);
}

MidiDevice::~MidiDevice() {
    for (auto* table : {controllers_, notes_}) {
        for (int i = 0; i < 128; ++i) {
            delete table[i];
        }
    }
    for (auto* channel : pitchBends_) {
        delete channel;
    }
    for (const OneChannel& one : oneChannel_) {
        delete one.channel;
    }
}

MidiChannel* MidiDevice::channelFor(MidiChannel** table, int index, const char* spec,
                                    bool incremental, bool circular, bool toggle) {
    // Flags are set only when the slot is first filled. A later request of another kind for the
    // same number gets the first channel as it is: "cc+:7" after "cc:7" is not relative.
    if (!table[index]) {
        auto* channel = new MidiChannel(spec);
        channel->SetIncremental(incremental);
        channel->SetCircular(circular);
        channel->SetToggle(toggle);
        table[index] = channel;
    }
    return table[index];
}

bool ParseMidiChannelSpec(const char* spec, std::string* kindOut, int* midiChannelOut,
                          int* numberOut) {
    std::string kind;
    long n = 0;
    if (!spec || !ParseSpec(spec, kind, n) || n < 0 || n > 127) {
        return false;
    }
    int midiChannel = -1;
    // For "note@10:36" the kind is "note", the MIDI channel 9 (counted from 0) and the number 36.
    // Only one or two digits meaning 1 to 16 are accepted, and "pb" takes none because its number
    // already is the MIDI channel.
    if (const size_t at = kind.find('@'); at != std::string::npos) {
        const std::string digits = kind.substr(at + 1);
        kind.resize(at);
        if (digits.empty() || digits.size() > 2 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        midiChannel = atoi(digits.c_str()) - 1;
        if (midiChannel < 0 || midiChannel > 15 || kind == "pb") {
            return false;
        }
    }
    // Pitch-bend numbers stop at 15 because apply indexes pitchBends_ by the message's MIDI
    // channel.
    if (kind != "cc" && kind != "cc+" && kind != "cc*" && kind != "note" && kind != "note+" &&
        !(kind == "pb" && n < 16)) {
        return false;
    }
    if (kindOut) {
        *kindOut = kind;
    }
    if (midiChannelOut) {
        *midiChannelOut = midiChannel;
    }
    if (numberOut) {
        *numberOut = static_cast<int>(n);
    }
    return true;
}

Channel* MidiDevice::GetChannel(const char* spec) {
    std::string kind;
    int midiChannel = -1;
    int i = 0;
    if (!ParseMidiChannelSpec(spec, &kind, &midiChannel, &i)) {
        return nullptr;
    }
    // Entries are matched by message type, MIDI channel and number. "note@1:36" and "note+@1:36"
    // therefore share one channel, with the flags of whichever was requested first.
    if (midiChannel >= 0) {
        const bool note = kind == "note" || kind == "note+";
        const uint8_t type = note ? 0x90 : 0xB0;
        for (const OneChannel& one : oneChannel_) {
            if (one.type == type && one.midiChannel == midiChannel && one.number == i) {
                return one.channel;
            }
        }
        auto* channel = new MidiChannel(spec);
        channel->SetToggle(kind == "note+");
        channel->SetIncremental(kind == "cc+" || kind == "cc*");
        channel->SetCircular(kind == "cc*");
        // -1.0 means no message yet. The entry owns the channel, and the destructor deletes it.
        oneChannel_.push_back(
            {type, static_cast<uint8_t>(midiChannel), static_cast<uint8_t>(i), channel, -1.0});
        return channel;
    }
    if (kind == "cc") {
        return channelFor(controllers_, i, spec, false, false, false);
    }
    if (kind == "cc+") {
        return channelFor(controllers_, i, spec, true, false, false);
    }
    if (kind == "cc*") {
        return channelFor(controllers_, i, spec, true, true, false);
    }
    if (kind == "note") {
        return channelFor(notes_, i, spec, false, false, false);
    }
    if (kind == "note+") {
        return channelFor(notes_, i, spec, false, false, true);
    }
    return channelFor(pitchBends_, i, spec, false, false, false);
}

namespace {
// These are shared by every device. The wake handler is atomic because the MIDI thread reads it.
std::atomic<void (*)()> wakeHandler{nullptr};
MidiDevice::LearnHook learnHook = nullptr;
void* learnUser = nullptr;
} // namespace

void MidiDevice::SetLearnHook(LearnHook hook, void* user) {
    learnHook = hook;
    learnUser = user;
}

void MidiDevice::SetWakeHandler(void (*wake)()) {
    wakeHandler.store(wake, std::memory_order_release);
}

bool MidiDevice::Start() {
    // running_ goes false first, so ProcessBytes ignores bytes while the ring is emptied. The
    // leftovers and the loss count are discarded so neither is charged to this run.
    running_ = false;
    // What arrived before is not this run's.
    ring_.Drain([](const uint8_t*, size_t, MidiInputRing::Clock::time_point) {});
    ring_.TakeDropped();
    resetDecoder();
    pending_.clear();
    droppedSysex_ = 0;
    strayBytes_ = 0;
    running_ = true;
    return true;
}

void MidiDevice::Stop() {
    running_ = false;
}

void MidiDevice::AddReceptor(MidiReceptor& receptor) {
    std::lock_guard<std::mutex> lock(receptorMutex_);
    receptors_.Insert(receptor);
}

void MidiDevice::RemoveReceptor(MidiReceptor& receptor) {
    std::lock_guard<std::mutex> lock(receptorMutex_);
    receptors_.Remove(receptor);
}

void MidiDevice::ProcessLongMessage(const uint8_t* bytes, int length) {
    // The lock is held across each receptor call. A ProcessMessage must not add or remove
    // receptors on this device, because std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(receptorMutex_);
    IteratorPtr<MidiReceptor> it(receptors_.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        it->CurrentItem()->ProcessMessage(bytes, length);
    }
}

void MidiDevice::ProcessBytes(const uint8_t* bytes, size_t length,
                              MidiInputRing::Clock::time_point arrived) {
    if (!running_.load(std::memory_order_relaxed) || !bytes || length == 0) {
        return;
    }
    // Longer stretches than a packet holds are handed over in pieces: the
    // decoder joins them again.
    while (length > 0) {
        // Each piece carries the same arrival time. The decoder keeps its state between pieces, so
        // a message split across two still comes out whole.
        const size_t n = length < MidiInputRing::kMaxPacket ? length : MidiInputRing::kMaxPacket;
        ring_.Push(bytes, n, arrived);
        bytes += n;
        length -= n;
    }
    if (void (*wake)() = wakeHandler.load(std::memory_order_acquire)) {
        wake();
    }
}

int MidiDevice::Poll() {
    if (const int lost = ring_.TakeDropped()) {
        Trace::UserLog("MIDI input %s: %d messages lost (the program did not keep up)", GetName(),
                       lost);
    }
    // Both clocks are read once per poll. A packet the ring clock dates 0.02 s ago, at service
    // time 10.0, is stamped 9.98. A negative age is taken as zero.
    const auto clockNow = MidiInputRing::Clock::now();
    const double now = TimeService::Instance()->GetTime();
    return ring_.Drain(
        [&](const uint8_t* bytes, size_t length, MidiInputRing::Clock::time_point arrived) {
            const double age = std::chrono::duration<double>(clockNow - arrived).count();
            const double time = now - (age > 0.0 ? age : 0.0);
            for (size_t i = 0; i < length; ++i) {
                decodeByte(bytes[i], time);
            }
        });
}

void MidiDevice::resetDecoder() {
    runningStatus_ = 0;
    needed_ = 0;
    have_ = 0;
    inSysex_ = false;
    sysexOverflow_ = false;
    sysexLength_ = 0;
}

void MidiDevice::endSysex(bool complete) {
    if (complete && !sysexOverflow_) {
        std::string hex;
        char digits[4];
        for (int i = 0; i < sysexLength_; ++i) {
            snprintf(digits, sizeof digits, "%02X ", sysex_[i]);
            hex += digits;
        }
        Trace::Dump("received %s", hex.c_str());
        ProcessLongMessage(sysex_, sysexLength_);
    } else {
        // A message that ran too long or was cut off by a status byte is dropped whole and
        // counted. The state is then cleared either way, so the next 0xF0 starts empty.
        ++droppedSysex_;
        Trace::Dump("MIDI input %s: dropped a system-exclusive message (%s)", GetName(),
                    sysexOverflow_ ? "longer than 255 bytes" : "not terminated");
    }
    inSysex_ = false;
    sysexOverflow_ = false;
    sysexLength_ = 0;
}

void MidiDevice::decodeByte(uint8_t byte, double time) {
    // 0xF8 to 0xFF are skipped even inside a system-exclusive message, and running status and
    // collected data stay as they were.
    if (byte >= 0xF8) {
        // Real-time messages may fall between any two bytes and change
        // nothing of what they interrupt.
        return;
    }
    if (byte == 0xF0) {
        // A new start while a message is open ends the open one as not terminated.
        if (inSysex_) {
            endSysex(false);
        }
        runningStatus_ = 0;
        needed_ = have_ = 0;
        inSysex_ = true;
        sysexOverflow_ = false;
        sysex_[0] = byte;
        sysexLength_ = 1;
        return;
    }
    if (byte == 0xF7) {
        if (!inSysex_) {
            ++strayBytes_;
            return;
        }
        // The end marker needs a slot too. A 255-byte message including its 0xF7 is kept; one byte
        // more overflows and is dropped.
        if (sysexLength_ < kMaxSysexLength) {
            sysex_[sysexLength_++] = byte;
        } else {
            sysexOverflow_ = true;
        }
        endSysex(true);
        return;
    }
    if (byte & 0x80) {
        // Any other status byte ends an unfinished system-exclusive message.
        if (inSysex_) {
            endSysex(false);
        }
        const int n = DataBytesOf(byte);
        have_ = 0;
        // Channel status becomes running status. 0x90 3C 40 3C 00 gives two note messages, the
        // second reusing 0x90.
        if (byte < 0xF0) {
            runningStatus_ = byte;
            needed_ = n;
        } else {
            // System common: its data bytes are read and dropped; it cancels
            // running status.
            runningStatus_ = n > 0 ? byte : 0;
            needed_ = n;
        }
        return;
    }
    // A data byte.
    if (inSysex_) {
        if (sysexLength_ < kMaxSysexLength) {
            sysex_[sysexLength_++] = byte;
        } else {
            sysexOverflow_ = true;
        }
        return;
    }
    // Data with no status, or after a status that takes no data, is counted and skipped.
    if (runningStatus_ == 0 || needed_ <= 0) {
        ++strayBytes_;
        return;
    }
    dataBytes_[have_++] = byte;
    if (have_ < needed_) {
        return;
    }
    // have_ restarts so the next data bytes form another message under the same running status.
    have_ = 0;
    if (runningStatus_ >= 0xF0) {
        runningStatus_ = 0;
        return;
    }
    MidiEvent event;
    event.status = runningStatus_;
    event.data1 = dataBytes_[0];
    // Program change and channel pressure carry one data byte, so their data2 is zero.
    event.data2 = needed_ > 1 ? dataBytes_[1] : 0;
    event.time = time;
    pending_.push_back(event);
}

void MidiDevice::Trigger(double) {
    // Poll runs first, so bytes that arrived before this tick are applied in it.
    Poll();
    for (const MidiEvent& e : pending_) {
        if (learnHook) {
            learnHook(*this, e, learnUser);
        }
        // A note that already changed in this tick is told now, before its
        // next change: a quick tap is a press and a release, not nothing.
        const uint8_t type = e.status & 0xF0;
        // A change left by an earlier message in this tick is triggered now, before the note moves
        // again. It still carries that message's time in noteTimes_, so a press and release in one
        // tick notify 1, then 0.
        if (type == 0x80 || type == 0x90) {
            MidiChannel* c = notes_[e.data1 & 0x7F];
            if (c && c->HasChanged()) {
                ChannelEventTime::Scope at(noteTimes_[e.data1 & 0x7F]);
                c->Trigger();
            }
            noteTimes_[e.data1 & 0x7F] = e.time;
        }
        // Controllers keep only their latest value and time, so values between two triggers are
        // never notified.
        if (type == 0xB0) {
            controllerTimes_[e.data1 & 0x7F] = e.time;
        }
        for (OneChannel& one : oneChannel_) {
            // A note-off (0x80) matches the 0x90 entries, which hold notes of both kinds.
            if (one.midiChannel != (e.status & 0x0F) || one.number != (e.data1 & 0x7F) ||
                one.type != (type == 0x80 ? 0x90 : type)) {
                continue;
            }
            if (one.type == 0x90 && one.channel->HasChanged()) {
                ChannelEventTime::Scope at(one.time);
                one.channel->Trigger();
            }
            one.time = e.time;
        }
        apply(e);
    }
    pending_.clear();
    // After the queue, every channel is triggered once with its last message's time. Pitch bends
    // run with no time scope.
    for (OneChannel& one : oneChannel_) {
        ChannelEventTime::Scope at(one.time);
        one.channel->Trigger();
    }
    for (int i = 0; i < 128; ++i) {
        if (notes_[i]) {
            ChannelEventTime::Scope at(noteTimes_[i]);
            notes_[i]->Trigger();
        }
    }
    for (int i = 0; i < 128; ++i) {
        if (controllers_[i]) {
            ChannelEventTime::Scope at(controllerTimes_[i]);
            controllers_[i]->Trigger();
        }
    }
    for (auto* channel : pitchBends_) {
        if (channel) {
            channel->Trigger();
        }
    }
}

void MidiDevice::applyNote(MidiChannel& c, bool on) {
    if (on) {
        if (c.IsToggle()) {
            // A toggle flips on each press and ignores releases. A plain note reads 1 while held
            // and 0 after.
            c.SetValue(c.GetValue() > 0.5f ? 0.0f : 1.0f, true);
        } else {
            c.SetValue(1.0f, true);
        }
    } else if (!c.IsToggle()) {
        c.SetValue(0.0f, true);
    }
}

void MidiDevice::applyController(MidiChannel& c, int d2) {
    // With the default range 256, steps is 127. An absolute value of 127 then gives 1.0, and 64
    // gives about 0.504.
    const float steps = c.GetRange() * 0.5f - 1.0f;
    if (c.IsIncremental()) {
        // Relative values 1 to 64 step up, and 65 to 127 step down as d2 - 128, so 127 moves by
        // -1/127. A circular channel wraps by one unit past 0 or 1; the others are clamped.
        const int step = d2 == 0 ? 0 : (d2 > 64 ? d2 - 128 : d2);
        float v = c.GetValue() + step / steps;
        if (c.IsCircular()) {
            if (v > 1.0f) {
                v -= 1.0f;
            } else if (v < 0.0f) {
                v += 1.0f;
            }
        } else {
            v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        }
        c.SetValue(v, true);
    } else {
        c.SetValue(d2 / steps, true);
    }
}

void MidiDevice::apply(const MidiEvent& e) {
    const uint8_t type = e.status & 0xF0;
    const int d1 = e.data1 & 0x7F;
    const int d2 = e.data2 & 0x7F;
    if (type == 0x80 || type == 0x90 || type == 0xB0) {
        // Single-channel entries take note messages or controller messages by their type, on their
        // own MIDI channel only. The plain tables below hear all 16 channels, so one message may
        // move both.
        for (const OneChannel& one : oneChannel_) {
            if (one.midiChannel != (e.status & 0x0F) || one.number != d1) {
                continue;
            }
            if (one.type == 0x90 && type != 0xB0) {
                applyNote(*one.channel, type == 0x90 && d2 > 0);
            } else if (one.type == 0xB0 && type == 0xB0) {
                applyController(*one.channel, d2);
            }
        }
    }
    if (type == 0x90 || type == 0x80) {
        if (MidiChannel* c = notes_[d1]) {
            // A note-on with velocity 0 counts as a release.
            applyNote(*c, type == 0x90 && d2 > 0);
        }
    } else if (type == 0xB0) {
        if (MidiChannel* c = controllers_[d1]) {
            applyController(*c, d2);
        }
    } else if (type == 0xE0) {
        MidiChannel* c = pitchBends_[e.status & 0x0F];
        if (c) {
            // The two 7-bit bytes are scaled so that 127,127 gives (127 * 127 + 127) / 16256 =
            // 1.0. The centre, 0,64, gives 8128 / 16256 = 0.5.
            c->SetValue((e.data2 * 127 + e.data1) / 16256.0f, true);
        }
    }
}

void MidiOutDevice::SendShort(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t bytes[3] = {status, data1, data2};
    sendBytes(bytes, 3);
}

void MidiOutDevice::SendSYSEXBuffer(const uint8_t* header, const uint8_t* data, int count) {
    // A count of at most 248 keeps the frame within the buffer: 1 + 5 + 248 + 1 = 255. The result
    // of sendBytes is not used.
    if (count < 1 || count > 248 || !header || !data) {
        return;
    }
    uint8_t message[255];
    message[0] = 0xF0;
    memcpy(message + 1, header, 5);
    memcpy(message + 6, data, count);
    message[6 + count] = 0xF7;
    sendBytes(message, count + 7);
}

void MidiOutDevice::SendSYSEXBuffer(const uint8_t* bytes, int length) {
    if (length < 1 || length > 255 || !bytes) {
        return;
    }
    sendBytes(bytes, length);
}

void MidiOutDevice::SendEnquiry() {
    static const uint8_t enquiry[6] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    SendSYSEXBuffer(enquiry, 6);
}

bool MidiService::List(std::vector<std::string>& inputs, std::vector<std::string>& outputs) {
    // These are the lists made at start-up, in list order, and this version always answers true.
    inputs.clear();
    outputs.clear();
    IteratorPtr<MidiDevice> in(inputs_.GetIterator());
    for (in->Begin(); !in->IsDone(); in->Next()) {
        inputs.push_back(in->CurrentItem()->GetName());
    }
    IteratorPtr<MidiOutDevice> out(outputs_.GetIterator());
    for (out->Begin(); !out->IsDone(); out->Next()) {
        outputs.push_back(out->CurrentItem()->GetName());
    }
    return true;
}
