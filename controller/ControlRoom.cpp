/*
 * Reads the XML mapping file into named channel mappings and builds the engine's control variables
 * on them. Init picks the user's file or the shipped resource and hands the parsed document to
 * initWithDocument. That method closes any earlier state, opens the MIDI input and its feedback,
 * and reads one interface section (the controller's, else "NoInterface") item by item. It then
 * creates the variables and installs the room in the engine. Each window tick calls Trigger; the
 * controller service's tick end, set here, writes back variables changed off the window thread; a
 * second Close does nothing, as it checks initialised_.
 */
#include "controller/ControlRoom.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tinyxml.h>

#include "controller/KestromFeedback.h"
#include "controller/MixChannel.h"
#include "controller/midi/Midi.h"
#include "engine/EngineAdapter.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "foundation/ResourcesService.h"
#include "foundation/XmlText.h"
#include "model/XmlTools.h"

namespace {

// Every mapping name the program looks up; others in a file are reported.
bool IsKnownMapping(const char* name) {
    // Names outside this table are still mapped; readItem only warns about them.
    static const char* const names[] = {
        "FXA_CC_1",  "FXA_CC_2",       "FXB_CC_1",       "FXB_CC_2",    "FXM_CC_1",
        "FXM_CC_2",  "FXM_MIX",        "FXF_CC_1",       "FXF_CC_2",    "SPEED_A",
        "SPEED_B",   "SCRATCH_A",      "SCRATCH_B",      "JOG_A",       "JOG_B",
        "MIX_AB",    "MIX_ABG",        "LATCH_A",        "LATCH_B",     "SYNCHRO_A",
        "SYNCHRO_B", "AUTOMATION_A",   "AUTOMATION_B",   "FULL_A",      "FULL_B",
        "BLEND_CC",  "BLEND_UI",       "AUTOFADE_SPEED", "FADER_START", "FADER_MODE",
        "BPM_TAP",   "INSTA_BLACK",    "MASTER_FX",      "FXM_SELECT",  "BANK_A",
        "BANK_B",    "ID_DECKA_ENTER", "ID_DECKB_ENTER",
    };
    for (const char* n : names) {
        if (strcmp(n, name) == 0) {
            return true;
        }
    }
    // The cell names take one digit: the prefix is 13 characters, so "ID_DECKA_CELL3" matches
    // (name[13] is '3', name[14] the end) while "ID_DECKA_CELL10" and "ID_DECKA_CELL0" do not.
    // name[13] is read only after all 13 characters matched, so a shorter name is never read past
    // its end.
    for (const char* prefix : {"ID_DECKA_CELL", "ID_DECKB_CELL"}) {
        if (strncmp(name, prefix, 13) == 0 && name[13] >= '1' && name[13] <= '9' &&
            name[14] == '\0') {
            return true;
        }
    }
    return false;
}

// The variables the engine reads, in the order they are made.
enum VariableKind { kPlain, kSpeed, kJog };
// Each row names a mapping, its engine control code and the variable class createVariables makes
// for it.
struct VariableRow {
    const char* name;
    int id;
    VariableKind kind;
};
// createVariables walks this in order; the two jog rows also fill jog_, index 0 for kJogA and 1
// for the other.
const VariableRow kVariables[] = {
    {"FXA_CC_1", ControlCodes::kFXA1, kPlain},      {"FXA_CC_2", ControlCodes::kFXA2, kPlain},
    {"FXB_CC_1", ControlCodes::kFXB1, kPlain},      {"FXB_CC_2", ControlCodes::kFXB2, kPlain},
    {"FXM_CC_1", ControlCodes::kFXM1, kPlain},      {"FXM_CC_2", ControlCodes::kFXM2, kPlain},
    {"FXM_MIX", ControlCodes::kFXMix, kPlain},      {"FXF_CC_1", ControlCodes::kFXF1, kPlain},
    {"FXF_CC_2", ControlCodes::kFXF2, kPlain},      {"SPEED_A", ControlCodes::kSpeedA, kSpeed},
    {"SPEED_B", ControlCodes::kSpeedB, kSpeed},     {"SCRATCH_A", ControlCodes::kScratchA, kPlain},
    {"SCRATCH_B", ControlCodes::kScratchB, kPlain}, {"JOG_A", ControlCodes::kJogA, kJog},
    {"JOG_B", ControlCodes::kJogB, kJog},
};

// Binary mode keeps the bytes as they are; an empty file gives true with empty text, which Init
// treats as unreadable.
bool ReadFile(const std::string& file, std::string& text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

} // namespace

ControlRoom::ControlRoom() = default;

// The same teardown runs when the singleton goes, even if the window never called Close.
ControlRoom::~ControlRoom() {
    Close();
}

namespace {

// The user's own mapping file: in the user's data folder, or where earlier
// versions read it, the settings folder, so that a file made then still
// counts. Empty when the user has none.
std::string userMappingFile() {
    // The data folder is tried first, so when both files exist the settings folder's copy is
    // ignored.
    for (const char* name : {"userdata:mappings.xml", "prefs:mappings.xml"}) {
        Path user(name);
        if (user.IsFile()) {
            return user.GetPath();
        }
    }
    return std::string();
}

} // namespace

std::string ControlRoom::GetMappingFileName() {
    std::string user = userMappingFile();
    // Only a name: the shipped file is given by its resource path without checking that it exists.
    return user.empty() ? "res:mappings.xml" : user;
}

bool ControlRoom::Init() {
    // The user's own file is read instead of the shipped one; one that
    // cannot be parsed falls back to the shipped one rather than leaving the
    // program without controls.
    if (const std::string user = userMappingFile(); !user.empty()) {
        Trace::UserLog("Reading the mapping file %s instead of res:mappings.xml", user.c_str());
        std::string text;
        // doc stays unparsed when the file cannot be read; text then stays empty, so the check
        // below falls back without relying on doc->Error.
        auto doc = std::make_unique<TiXmlDocument>();
        if (ReadFile(user, text)) {
            ParseXmlText(*doc, text);
        }
        if (!text.empty() && !doc->Error()) {
            return initWithDocument(std::move(doc));
        }
        Trace::UserLog("Could not read the mapping file %s (%s); using res:mappings.xml",
                       user.c_str(), text.empty() ? "empty or unreadable" : doc->ErrorDesc());
        // A damaged file goes aside, kept for the user, so that the next
        // start is not refused again.
        if (!text.empty()) {
            // The new name is logged only when KeepAside returns one; an empty result goes
            // unreported.
            const std::string aside = KeepAside(user);
            if (!aside.empty()) {
                Trace::UserLog("The damaged mapping file is kept as %s", aside.c_str());
            }
        }
    }
    auto doc = std::make_unique<TiXmlDocument>();
    char* buffer = nullptr;
    size_t length = 0;
    // Without a resources service buffer stays null and Init fails as if the file were unreadable.
    if (VelResourcesService::Get()) {
        buffer = VelResourcesService::Get()->CreateBuffer(Path("res:mappings.xml"), true, &length);
    }
    const bool read = buffer != nullptr;
    if (read) {
        // The buffer is copied into a string of exactly length bytes, so it need not end in a
        // null, and is freed right after.
        ParseXmlText(*doc, std::string(buffer, length));
        delete[] buffer;
    }
    // Failing here returns before initWithDocument, so nothing of a previous Init is closed.
    if (!read || doc->Error()) {
        Trace::Dump("Could not load mapping file");
        Trace::UserLog("Could not load mapping file res:mappings.xml: %s",
                       read ? doc->ErrorDesc() : "cannot be read");
        return false;
    }
    return initWithDocument(std::move(doc));
}

bool ControlRoom::InitWithText(const std::string& text) {
    auto doc = std::make_unique<TiXmlDocument>();
    ParseXmlText(*doc, text);
    // Empty text is refused even when the parser accepts it.
    if (text.empty() || doc->Error()) {
        Trace::Dump("Could not load mapping file");
        Trace::UserLog("Could not load mapping file: %s",
                       text.empty() ? "empty" : doc->ErrorDesc());
        return false;
    }
    return initWithDocument(std::move(doc));
}

bool ControlRoom::initWithDocument(std::unique_ptr<TiXmlDocument> document) {
    // Closing first makes a second Init replace the first rather than add a second set of
    // observers, variables and feedback.
    Close();
    // Init runs on the window thread, which owns the channels from now on.
    // What another thread set reaches them at the end of a tick, after the
    // moves of that tick: a knob turned since wins.
    ChannelThread::Claim();
    // The lambda captures this; Close removes it before the variables are deleted, so the service
    // does not call into a closed room.
    ControllerService::Instance()->SetTickEnd([this] {
        for (ControlVariable* v : controls_) {
            v->SendUnsent();
        }
    });
    // Close does not reset lastTick_, so it is cleared here; the device pointers are refilled by
    // the finder just below.
    lastTick_ = 0.0;
    cadmus_ = nullptr;
    input_ = nullptr;
    output_ = nullptr;
    if (MidiInterfaceFinder* finder = MidiInterfaceFinder::Get()) {
        finder->FindInterfaces(&input_, &output_);
    }
    // initialised_ is set before any reading, so a later Close undoes even a partly built room.
    document_ = std::move(document);
    initialised_ = true;

    bool sectionRead = false;
    // An input that fails to open is closed and dropped, so the room falls back to the
    // "NoInterface" section.
    if (input_) {
        if (!input_->Init()) {
            Trace::UserLog("Could not open midi interface:%s", input_->GetName());
            input_->Close();
            input_ = nullptr;
        }
    }
    if (input_) {
        // Feedback needs an output device; it is made before the section is read so that readItem
        // can hand it every mapped channel.
        if (output_) {
            feedback_ = new KestromFeedback(*output_);
        }
        input_->Start();
        Trace::UserLog("opened midi interface:%s", input_->GetName());
        sectionRead = ReadSection(*document_, "Kestrom Cadmus");
        // Feedback is kept only when the controller's section was found and its Init succeeds;
        // only then is the KestromCadmus made.
        if (sectionRead && feedback_) {
            if (feedback_->Init()) {
                cadmus_ = new KestromCadmus(*input_, *output_);
            } else {
                Trace::UserLog("failed to initialize feedback");
                delete feedback_;
                feedback_ = nullptr;
            }
        } else if (feedback_) {
            // Without the controller's own section nothing drives its LEDs.
            delete feedback_;
            feedback_ = nullptr;
        }
    }
    // Reached with no input, or with one whose file has no "Kestrom Cadmus" section. interface_ is
    // cleared because ReadSection sets it only on finding a section, so it stays empty when
    // "NoInterface" is missing too.
    if (!sectionRead) {
        interface_.clear();
        ReadSection(*document_, "NoInterface");
    }

    // Variables come after the section so FindMapping sees the mappings it read; a missing mapping
    // gives a variable with no channel.
    createVariables();
    if (cadmus_) {
        cadmus_->Init();
    }
    // True even when neither section was found: the room then runs with variables but no mappings.
    EngineControls::InstallControlRoom(this);
    return true;
}

bool ControlRoom::ReadSection(TiXmlDocument& document, const char* interfaceName) {
    // Only the first Lumivo_MAPPING element at the document's top level is looked at.
    TiXmlElement* root = document.FirstChildElement("Lumivo_MAPPING");
    if (!root) {
        Trace::Dump("could not find master node");
        Trace::UserLog("The mapping file has no Lumivo_MAPPING element: no mapping is made");
        return false;
    }
    TiXmlElement* section = nullptr;
    // The first child whose CLASS equals interfaceName wins; later sections of that class are
    // never read.
    for (TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* cls = e->Attribute("CLASS");
        if (cls && strcmp(cls, interfaceName) == 0) {
            section = e;
            break;
        }
    }
    if (!section) {
        return false;
    }
    Trace::UserLog("Found mapping for %s%%", interfaceName);
    interface_ = interfaceName;
    // Items are read in file order, which decides which of two items with one ID is kept.
    for (TiXmlElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (strcmp(e->Value(), "ITEM") != 0) {
            Trace::Dump("Bad node %s", e->Value());
            Trace::UserLog("Mapping file: unknown element <%s> in section %s skipped", e->Value(),
                           interfaceName);
            continue;
        }
        readItem(*e);
    }
    return true;
}

void ControlRoom::readItem(TiXmlElement& item) {
    const char* id = item.Attribute("ID");
    // Checks run in order: missing ID, duplicate ID (first kept), then unknown names, which are
    // warned about but still mapped.
    if (!id || !*id) {
        Trace::UserLog("Mapping file: an ITEM without ID (line %d) skipped", item.Row());
        return;
    }
    if (FindMapping(id)) {
        Trace::UserLog("Mapping file: %s is mapped twice (line %d): the first one is kept", id,
                       item.Row());
        return;
    }
    if (!IsKnownMapping(id)) {
        Trace::UserLog("Mapping file: %s is not a control of the program (line %d)", id,
                       item.Row());
    }
    // Example: DEFAULT="0.3x" stops strtod at 'x', so *end is not the end and 0.5 is used; "1e999"
    // sets errno to ERANGE; "nan" parses but fails v == v, as NaN never equals itself. Values
    // outside 0 to 1, such as "2", are kept as they are.
    float defaultValue = 0.5f;
    if (const char* text = item.Attribute("DEFAULT")) {
        char* end = nullptr;
        errno = 0;
        const double v = strtod(text, &end);
        if (end == text || *end != '\0' || errno != 0 || !(v == v)) {
            Trace::UserLog("Mapping file: %s has DEFAULT \"%s\", not a number: 0.5 is used", id,
                           text);
        } else {
            defaultValue = static_cast<float>(v);
        }
    }
    const char* type = item.Attribute("TYPE");
    const bool multi = type && strcmp(type, "MULTI") == 0;

    Channel* channel = nullptr;
    // A MULTI item gets an adapter named after its ID; any other item takes its first channel that
    // resolves and reports the rest.
    MultiChannelAdapter* adapter = multi ? new MultiChannelAdapter(id) : nullptr;
    for (TiXmlElement* c = item.FirstChildElement("CHANNEL"); c;
         c = c->NextSiblingElement("CHANNEL")) {
        const char* address = c->Attribute("ID");
        Channel* resolved = ControllerService::Instance()->GetChannel(address);
        // An unresolved channel is skipped, not fatal: the item can still map through its other
        // channels.
        if (!resolved) {
            Trace::UserLog("Mapping file: channel \"%s\" of %s does not resolve",
                           address ? address : "", id);
            continue;
        }
        if (adapter) {
            if (adapter->Contains(*resolved)) {
                Trace::UserLog("Mapping file: channel \"%s\" appears twice in %s", address, id);
                continue;
            }
            adapter->AddChannel(*resolved);
        } else if (!channel) {
            channel = resolved;
        } else {
            Trace::Dump("Error: several channel on non multi node");
            Trace::UserLog("Mapping file: %s has several channels but is not MULTI: \"%s\" ignored",
                           id, address);
        }
    }
    // An adapter that got no member is deleted and the item stays unmapped; otherwise adapters_
    // keeps it and it becomes the item's channel.
    if (adapter) {
        if (adapter->GetCount() == 0) {
            delete adapter;
        } else {
            adapters_.Insert(adapter);
            channel = adapter;
        }
    }
    if (!channel) {
        Trace::UserLog("Mapping file: %s has no usable channel: not mapped", id);
        return;
    }
    // Marked, so the default reaches observers: a plain channel's source notifies on its next
    // tick, while an adapter passes the value to its members and notifies its own observers at
    // once.
    channel->SetValue(defaultValue, true);
    // Duplicates were refused above, so each name has at most one mapping and FindMapping's first
    // match is the only one.
    mappings_.Insert(new ChannelMapping(id, channel));
    // feedback_ is set here only while the controller's own section is read, so "NoInterface"
    // items are not given to it.
    if (feedback_) {
        feedback_->AddChannel(*channel, id);
    }
}

void ControlRoom::createVariables() {
    for (const VariableRow& row : kVariables) {
        // A name with no mapping gives a null channel; the variable exists but follows nothing.
        Channel* channel = FindMapping(row.name);
        ControlVariable* v = nullptr;
        switch (row.kind) {
        case kPlain:
            v = new ControlVariable(row.name, row.id, channel);
            break;
        case kSpeed:
            v = new SpeedControlVariable(row.name, row.id, channel);
            break;
        case kJog: {
            auto* jog = new JogVariable(row.name, row.id, channel);
            // The jog variables are kept apart because Trigger eases them toward their target once
            // a tick.
            jog_[row.id == ControlCodes::kJogA ? 0 : 1] = jog;
            v = jog;
            break;
        }
        }
        // The container takes ownership; controls_ keeps a second pointer only for the tick end's
        // SendUnsent, so both must be emptied together, as Close does.
        Insert(v);
        controls_.push_back(v);
    }
    mix_ = new MixChannel(*this);
    // The crossfader and the window's BLEND_UI slider are joined through one adapter, so moving
    // either moves the other; MIX_AB follows the adapter, not a single mapping.
    mixAdapter_ = new MultiChannelAdapter("MultiAdapterAB");
    mixAdapter_->AddChannel(*mix_);
    if (Channel* ui = FindMapping("BLEND_UI")) {
        mixAdapter_->AddChannel(*ui);
    }
    auto* mixAB = new ControlVariable("MIX_AB", ControlCodes::kMixAB, nullptr);
    mixAB->Attach(*mixAdapter_);
    Insert(mixAB);
    controls_.push_back(mixAB);
    mixAB->SetFloat(0.5f);
    auto* mixABG = new ControlVariable("MIX_ABG", ControlCodes::kMixABG, FindMapping("MIX_ABG"));
    Insert(mixABG);
    controls_.push_back(mixABG);
    // The two variables start at 0.5 and 1, replacing the value MIX_ABG took from its mapping in
    // its constructor.
    mixABG->SetFloat(1.0f);
}

void ControlRoom::Close() {
    if (!initialised_) {
        return;
    }
    initialised_ = false;
    // The engine's elements hold the variables and mapped channels: they
    // must not outlive them.
    if (EngineAdapter::Exists() && EngineAdapter::Instance()->IsRunning()) {
        Trace::UserLog("Stopping the engine before the control room closes");
        EngineAdapter::Instance()->Stop();
    }
    // The engine's slot is emptied only if it still points here, so a room installed elsewhere is
    // left alone.
    if (EngineControls::GetControlRoom() == this) {
        EngineControls::InstallControlRoom(nullptr);
    }
    // The feedback watches mapped channels and turns the LEDs off as it goes.
    delete feedback_;
    feedback_ = nullptr;
    delete cadmus_;
    cadmus_ = nullptr;
    // The input is stopped before it is closed; output_ is only dropped, not closed here.
    if (input_) {
        input_->Stop();
        input_->Close();
        input_ = nullptr;
    }
    output_ = nullptr;
    document_.reset();
    // Observers go before what they observe: variables watch adapters and
    // the crossfader, the crossfader's adapter watches the crossfader, which
    // watches mapped adapters.
    if (ControllerService::Exists()) {
        ControllerService::Instance()->SetTickEnd(nullptr);
    }
    // controls_ is cleared first because Empty deletes the variables it points to; jog_ holds the
    // same pointers and is nulled right after.
    controls_.clear();
    Empty();
    jog_[0] = jog_[1] = nullptr;
    delete mixAdapter_;
    mixAdapter_ = nullptr;
    delete mix_;
    mix_ = nullptr;
    // A ChannelMapping holds its channel without owning it, so emptying mappings_ leaves the
    // sources' channels alive.
    adapters_.Empty();
    mappings_.Empty();
    interface_.clear();
}

// std::string's == against the C string makes the match exact and case sensitive.
Channel* ControlRoom::FindMapping(const char* name) {
    if (!name) {
        return nullptr;
    }
    IteratorPtr<ChannelMapping> it(mappings_.GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        if (it->CurrentItem()->name == name) {
            return it->CurrentItem()->channel;
        }
    }
    return nullptr;
}

void ControlRoom::Trigger(double& time) {
    // Order each tick: jog easing, the feedback given this tick's time, the crossfader, then
    // lastTick_ for GetLastTickTime.
    for (JogVariable* jog : jog_) {
        if (jog) {
            jog->Trigger();
        }
    }
    if (feedback_) {
        feedback_->Trigger(time);
    }
    if (mix_) {
        mix_->Trigger();
    }
    lastTick_ = time;
}

void ControlRoom::ForceFeedback() {
    if (feedback_) {
        // Only marks the feedback; the resend happens in its next Trigger, and without feedback
        // nothing happens.
        feedback_->SetChanged();
    }
}
