/*
 * Keeps a controller's LEDs, two-digit display and eight-character text display in step with the
 * program by watching channels. On the tick after any of them changed, it builds three
 * system-exclusive messages from the engine's active cells, the project's banks and the watched
 * mappings. Feedback holds the channel list and observes it between Init and Close.
 * KestromFeedback's ObserverUpdate only records the last changed channel; Trigger turns that into
 * text with updateMessage, then sends the LED, digit and text messages in that order.
 * KestromCadmus asks for the firmware level, which FirmwareReceptor stores when the answer
 * arrives, and InterfaceTester counts answers to repeated identity requests.
 */
#include "controller/KestromFeedback.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "effects/Effect.h"
#include "engine/EngineAdapter.h"
#include "foundation/Platform.h"
#include "model/Project.h"

namespace {

// Indexed by pad 0 to 8: the led[] byte and the bit that LedMessage sets when that pad's cell is
// active on deck A. The deck B pair is used the same way.
const uint8_t DeckAPadByte[9] = {1, 2, 2, 2, 2, 3, 3, 3, 3};
const uint8_t DeckAPadBit[9] = {3, 0, 1, 2, 3, 0, 1, 2, 3};
const uint8_t DeckBPadByte[9] = {5, 6, 6, 6, 6, 7, 7, 7, 7};
const uint8_t DeckBPadBit[9] = {3, 0, 1, 2, 3, 0, 1, 2, 3};
const uint8_t SevenSegmentData[10][2] = {
    {0x0A, 0x1B}, {0x0A, 0x00}, {0x02, 0x1D}, {0x0A, 0x15}, {0x0A, 0x06},
    {0x08, 0x17}, {0x08, 0x1F}, {0x0A, 0x01}, {0x0A, 0x1F}, {0x0A, 0x17},
};

// The order must match the enum in KestromFeedback, from kFullA to kBpmTap, because Init fills
// watched_[i] from kWatchedNames[i].
const char* const kWatchedNames[] = {
    "FULL_A",       "FULL_B",    "SCRATCH_A", "SCRATCH_B",   "LATCH_A",   "LATCH_B", "AUTOMATION_A",
    "AUTOMATION_B", "SYNCHRO_A", "SYNCHRO_B", "INSTA_BLACK", "MASTER_FX", "BPM_TAP",
};

// The name of an effect's parameter, or "  --" without one.
const char* ParameterName(Effect* effect, int index) {
    // A null effect, or an index past its parameters, gets the placeholder.
    if (!effect || index >= effect->GetParameterCount()) {
        return "  --";
    }
    const char* name = effect->GetParameterName(index);
    return name ? name : "  --";
}

} // namespace

#include "controller/ControlRoom.h"
#include "controller/Switchers.h"

// Stops observing, so no listed channel keeps notifying this object once it is gone.
Feedback::~Feedback() {
    Feedback::Close();
}

// Every channel is listed, and so observed by Init. A mapping is recorded only when one is given;
// otherwise MappingOf falls back to the channel's name.
void Feedback::AddChannel(Channel& channel, const std::string& mapping) {
    Insert(channel);
    if (!mapping.empty()) {
        mappings_.emplace_back(&channel, mapping);
    }
}

// A linear search: for a channel added twice with mappings, the first one wins.
std::string Feedback::MappingOf(const Channel& channel) const {
    for (const auto& m : mappings_) {
        if (m.first == &channel) {
            return m.second;
        }
    }
    return channel.GetName();
}

// observing_ keeps a second Init from adding observers twice. A channel added after the first Init
// is not observed until Close and Init run again.
bool Feedback::Init() {
    if (!observing_) {
        IteratorPtr<Channel> it(GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            it->CurrentItem()->AddObserver(*this);
        }
        observing_ = true;
    }
    return true;
}

void Feedback::Close() {
    if (observing_) {
        IteratorPtr<Channel> it(GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            it->CurrentItem()->RemoveObserver(*this);
        }
        observing_ = false;
    }
}

const uint8_t KestromFeedback::kDefaultHeader[5] = {0x00, 0x20, 0x4C, 0x7F, 0x20};

// The header starts as kDefaultHeader; SetHeader may replace it before anything is sent.
KestromFeedback::KestromFeedback(MidiOutDevice& output) : output_(&output) {
    memcpy(header_, kDefaultHeader, 5);
}

KestromFeedback::~KestromFeedback() {
    // Only after a successful Init: the LED message with no bit set goes out before the output is
    // closed.
    if (opened_ && output_) {
        std::vector<uint8_t> off = {0x03, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
        send(off);
    }
    Close();
}

void KestromFeedback::SetHeader(const uint8_t header[5]) {
    memcpy(header_, header, 5);
}

bool KestromFeedback::Init() {
    // On failure output_ becomes null, so send, Close and the destructor never touch the device
    // again; Trigger still runs but sends nothing.
    if (!output_->Init()) {
        Trace::UserLog("Failed to open output device %s", output_->GetName());
        output_ = nullptr;
        changed_ = false;
        return false;
    }
    opened_ = true;
    Trace::UserLog("Using output device %s", output_->GetName());
    ControlRoom* room = ControlRoom::Instance();
    // Looked up by mapping name once, at Init. A mapping created later stays null here, and its
    // lamp stays dark.
    for (int i = 0; i < kWatchedCount; ++i) {
        watched_[i] = room->FindMapping(kWatchedNames[i]);
    }
    // Observation starts only after the output is open and watched_ is filled.
    Feedback::Init();
    // Changes seen before Init are not sent.
    changed_ = false;
    return true;
}

void KestromFeedback::Close() {
    Feedback::Close();
    if (opened_ && output_) {
        output_->Close();
    }
    opened_ = false;
}

// Only records the change; the work happens on the next Trigger. After several changes in one
// tick, only the last channel's text and value are shown.
void KestromFeedback::ObserverUpdate(Observable& subject, ObservableData*) {
    lastChanged_ = static_cast<Channel*>(&subject);
    changed_ = true;
}

void KestromFeedback::updateMessage() {
    text_ = nullptr;
    if (!lastChanged_) {
        return;
    }
    try {
        // By the mapping, not the channel: a mapping of one channel is the
        // channel itself ("cc+:20").
        const std::string name = MappingOf(*lastChanged_);
        EngineAdapter* engine = EngineAdapter::Instance();
        // For deck 0 or 1: the effect of that deck's active cell, or null when no cell is active.
        auto cellEffect = [&](DeckSelect deck) -> Effect* {
            Lumivo::Cell* cell = engine->GetActiveCell(deck);
            return cell ? cell->GetEffect() : nullptr;
        };
        if (name == "FXA_CC_1" || name == "FXA_CC_2") {
            // The last character picks the parameter: "FXA_CC_1" gives index 0 and "FXA_CC_2"
            // gives index 1.
            text_ = ParameterName(cellEffect(0), name.back() - '1');
        } else if (name == "FXB_CC_1" || name == "FXB_CC_2") {
            text_ = ParameterName(cellEffect(1), name.back() - '1');
        } else if (name == "FXM_CC_1" || name == "FXM_CC_2") {
            text_ = ParameterName(engine->GetMasterFX(), name.back() - '1');
        } else if (name == "FXF_CC_1") {
            text_ = "Brightness";
        } else if (name == "FXF_CC_2") {
            text_ = "Contrast";
        } else if (name == "FXM_MIX") {
            text_ = "MastrMix";
        } else if (lastChanged_ == watched_[kBpmTap] || name == "BPM_TAP") {
            // The tap button (a plain channel, named by its address): the
            // tempo with one decimal, as the status line shows it.
            if (I_TempoControl* tempo = GetTempoControl()) {
                // tempoText_ is a member because text_ must point at storage that outlives this
                // call; for example, 128.04 bpm is shown as "128.0".
                snprintf(tempoText_, sizeof tempoText_, "%.1f", tempo->GetBpm());
                text_ = tempoText_;
            }
        } else if (name == "FXM_SELECT") {
            Effect* master = engine->GetMasterFX();
            text_ = master ? master->GetName() : nullptr;
        }
    } catch (const std::exception&) {
        Trace::Dump("Exception updating feedback");
        text_ = nullptr;
    }
    // A channel with no text also clears lastChanged_, so NumericMessage shows no digits for it.
    if (!text_) {
        lastChanged_ = nullptr;
    }
}

std::vector<uint8_t> KestromFeedback::LedMessage() {
    std::vector<uint8_t> m = {0x03, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
    // Offset so that led[1] is m[3] and led[8] is m[10], matching the 1-based byte numbers in the
    // pad tables and in lamps.
    uint8_t* led = &m[3] - 1; // led[1] .. led[8]
    EngineAdapter* engine = EngineAdapter::Instance();
    Project* project = Project::Instance();
    for (DeckSelect deck = 0; deck < 2; ++deck) {
        Lumivo::Cell* active = engine->GetActiveCell(deck);
        Bank* bank = project->GetDeck(deck).GetBank();
        if (!active || !bank) {
            continue;
        }
        // Only the first nine cells of a bank have a pad, and the active cell is found by address.
        for (int i = 0; i < Bank::kCellCount && i < 9; ++i) {
            if (&bank->GetCell(i) == active) {
                const uint8_t* bytes = deck == 0 ? DeckAPadByte : DeckBPadByte;
                const uint8_t* bits = deck == 0 ? DeckAPadBit : DeckBPadBit;
                led[bytes[i]] |= static_cast<uint8_t>(1 << bits[i]);
            }
        }
    }
    // Set in every LED message, whatever the state.
    led[8] |= 0x08;
    static const struct {
        int watched;
        int byte;
        uint8_t bit;
    } lamps[] = {
        {kLatchA, 1, 0x01},     {kAutomationA, 1, 0x02}, {kSynchroA, 1, 0x04},
        {kScratchA, 4, 0x01},   {kFullA, 4, 0x02},       {kMasterFX, 4, 0x04},
        {kInstaBlack, 4, 0x08}, {kLatchB, 5, 0x01},      {kAutomationB, 5, 0x02},
        {kSynchroB, 5, 0x04},   {kScratchB, 8, 0x01},    {kFullB, 8, 0x02},
        {kBpmTap, 8, 0x04},
    };
    for (const auto& lamp : lamps) {
        Channel* c = watched_[lamp.watched];
        // A lamp is lit while its watched channel is above 0.5; a mapping that was not found at
        // Init leaves it off.
        if (c && c->GetValue() > 0.5f) {
            led[lamp.byte] |= lamp.bit;
        }
    }
    return m;
}

std::vector<uint8_t> KestromFeedback::NumericMessage() {
    // Only bytes 62 to 65 depend on the channel; the other bytes are the same in every message.
    std::vector<uint8_t> m(67, 0);
    m[0] = 0x02;
    m[2] = 0x40;
    m[49] = 0x01;
    m[57] = 0x01;
    if (lastChanged_) {
        float v = lastChanged_->GetValue();
        // Values outside 0 to 1 (a relative wheel's channel may hold
        // anything a file set) still show two digits.
        v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
        // Worked example: v = 0.5 gives n = 49 after truncation, so bytes 62 and 63 get the
        // pattern for 9 and bytes 64 and 65 the pattern for 4. Clamping keeps n between 0 and 99,
        // so both indexes stay inside the table.
        const int n = static_cast<int>(v * 99.0f);
        m[62] = SevenSegmentData[n % 10][0];
        m[63] = SevenSegmentData[n % 10][1];
        m[64] = SevenSegmentData[n / 10][0];
        m[65] = SevenSegmentData[n / 10][1];
    }
    return m;
}

std::vector<uint8_t> KestromFeedback::TextMessage() {
    std::vector<uint8_t> m = {0x01, 0x00, 0x08, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (text_) {
        const size_t length = strlen(text_);
        // Up to eight characters fill the field and the rest stays spaces. Longer text keeps six
        // characters and ". ", so "Brightness" shows as "Bright. ".
        if (length <= 8) {
            memcpy(&m[3], text_, length);
        } else {
            memcpy(&m[3], text_, 6);
            m[9] = '.';
            m[10] = ' ';
        }
    }
    return m;
}

void KestromFeedback::send(const std::vector<uint8_t>& data) {
    if (output_) {
        // After a failed Init, output_ is null and nothing is sent.
        output_->SendSYSEXBuffer(header_, data.data(), static_cast<int>(data.size()));
    }
}

void KestromFeedback::Trigger(double&) {
    // Nothing is sent without a change, but the change state is reset for the next tick either
    // way.
    if (changed_) {
        updateMessage();
        std::vector<uint8_t> (KestromFeedback::*messages[])() = {&KestromFeedback::LedMessage,
                                                                 &KestromFeedback::NumericMessage,
                                                                 &KestromFeedback::TextMessage};
        for (auto message : messages) {
            // Each message has its own try, so an exception while building one still lets the
            // others go out.
            try {
                send((this->*message)());
            } catch (const std::exception&) {
                Trace::Dump("Exception sending type 3");
            }
        }
    }
    lastChanged_ = nullptr;
    changed_ = false;
}

void FirmwareReceptor::ProcessMessage(const uint8_t* bytes, int length) {
    // Only a 37-byte reply is read, with bytes 11 to 14 weighted 10, 1, 0.1 and 0.01: the bytes 1,
    // 2, 3, 4 give 12.34.
    if (length == 37) {
        cadmus_.SetFirmwareLevel(bytes[11] * 10.0f + bytes[12] + bytes[13] / 10.0f +
                                 bytes[14] / 100.0f);
    }
}

KestromCadmus::KestromCadmus(MidiDevice& input, MidiOutDevice& output)
    : input_(input), output_(output) {
    memcpy(header_, KestromFeedback::kDefaultHeader, 5);
}

// The receptor leaves the input before it is deleted, so the input never calls a freed receptor.
KestromCadmus::~KestromCadmus() {
    if (receptor_) {
        input_.RemoveReceptor(*receptor_);
        delete receptor_;
    }
}

void KestromCadmus::SetHeader(const uint8_t header[5]) {
    memcpy(header_, header, 5);
}

void KestromCadmus::Init() {
    // The receptor is created and registered once; a later Init only asks again.
    if (!receptor_) {
        receptor_ = new FirmwareReceptor(*this);
        input_.AddReceptor(*receptor_);
    }
    // Cleared before asking: an answer quicker than this thread is kept.
    firmware_ = 0.0f;
    output_.SendEnquiry();
    static const uint8_t setup[7] = {0x60, 0x00, 0x04, 0x01, 0x01, 0x01, 0x00};
    output_.SendSYSEXBuffer(header_, setup, 7);
}

void KestromCadmus::SetContrast(int level, bool store) {
    // store picks the first byte, so the same level is either only applied or also kept. The level
    // is cut to seven bits, so 200 becomes 72.
    const uint8_t data[4] = {static_cast<uint8_t>(store ? 0x7B : 0x7A), 0x00, 0x01,
                             static_cast<uint8_t>(level & 0x7F)};
    output_.SendSYSEXBuffer(header_, data, 4);
}

namespace {

// Counts the system-exclusive messages of the input.
class ITIFReceptor : public MidiReceptor {
public:
    void ProcessMessage(const uint8_t*, int length) override {
        Trace::Dump("Got message of size %d", length);
        // Counted for every message the input delivers, whatever its content.
        replies.fetch_add(1);
    }
    std::atomic<int> replies{0};
};

} // namespace

int InterfaceTester::Test(MidiDevice& input, MidiOutDevice& output, int count, int intervalMs) {
    ITIFReceptor receptor;
    // Each device is started only if it opened, and requests go out only when both are running.
    const bool in = input.Init() && input.Start();
    const bool out = output.Init() && output.Start();
    input.AddReceptor(receptor);
    if (in && out) {
        for (int i = 0; i < count; ++i) {
            Trace::Dump("Sending enquiry");
            output.SendEnquiry();
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
            // The replies are decoded on this thread.
            input.Poll();
        }
    }
    // The receptor lives in this stack frame, so it must leave the input before the function
    // returns.
    input.RemoveReceptor(receptor);
    input.Stop();
    input.Close();
    output.Stop();
    output.Close();
    const int replies = receptor.replies.load();
    Trace::UserLog("Got %d replies", replies);
    return replies;
}
