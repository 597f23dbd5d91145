/*
 * Keeps the application preferences. PreferenceParams holds the values; Preferences reads and
 * writes them as attributes of the "DATA" element under "LUMIVO_Preferences" in
 * "prefs:Lumivo_preferences.xml". The kFields table maps each attribute name to a member and its
 * kind, and it drives both the reading and the writing. After construction, SetParams and a
 * successful RestoreText, passToEngine copies some values into atomics and pushes the full-screen
 * size and preview quality to the GPU engine service. Save sets aside an existing file it cannot
 * read before writing a new one.
 */
#include "model/Preferences.h"

#include <cstring>
#include <tinyxml.h>

#include "foundation/FileWriter.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "gpu/services/GPUServices.h"
#include "model/XmlTools.h"

// The default depends on the GPU level service, so that service must be available whenever a
// PreferenceParams is constructed, Save's loop included.
PreferenceParams::PreferenceParams()
    : disableBrightness(!GPULevelService::Instance()->CopyModesSupported()) {}

Preferences::Preferences() {
    // The engine sees the defaults from construction on, before any file is read.
    passToEngine();
}

std::string Preferences::GetFileName() {
    return "prefs:Lumivo_preferences.xml";
}

void Preferences::passToEngine() {
    // Each value is stored relaxed and on its own, so another thread can briefly see new values
    // for some fields and old values for others.
    disableBrightness_.store(p_.disableBrightness, std::memory_order_relaxed);
    copyMaskOnA_.store(p_.copyMaskOnA, std::memory_order_relaxed);
    scratchSensitivity_.store(p_.scratchSensitivity, std::memory_order_relaxed);
    slideSensitivity_.store(p_.slideSensitivity, std::memory_order_relaxed);
    slideShowTime_.store(p_.slideShowTime, std::memory_order_relaxed);
    GPUEnginePreferencesService* engine = GPUEnginePreferencesService::Instance();
    engine->SetFullScreenSize(GPU::Vector2DI(p_.fullScreenWidth, p_.fullScreenHeight));
    engine->SetPreviewQuality(p_.previewQuality);
}

void Preferences::SetParams(const PreferenceParams& params) {
    p_ = params;
    passToEngine();
}

namespace {

enum class Kind { kString, kInt, kBool, kFloat };

// member returns the address of one member of the given params as void*; kind says what to cast it
// back to, and it must match the member's real type.
struct Field {
    const char* name;
    Kind kind;
    void* (*member)(PreferenceParams&);
};

// Each captureless lambda converts to the plain function pointer that Field holds.
#define PREF_FIELD(attr, kind, field)                                                              \
    {                                                                                              \
        attr, kind, [](PreferenceParams& p) -> void* { return &p.field; }                          \
    }

// In the order the file is written.
const Field kFields[] = {
    PREF_FIELD("SELECTEDMONITOR", Kind::kString, selectedMonitor),
    PREF_FIELD("BACKGROUND", Kind::kString, background),
    PREF_FIELD("FINALFX", Kind::kString, finalFX),
    PREF_FIELD("DISABLEBRIGHTNESS", Kind::kBool, disableBrightness),
    PREF_FIELD("MIDIINTERFACE", Kind::kString, midiInterface),
    PREF_FIELD("BEATCOUNT", Kind::kInt, beatCount),
    PREF_FIELD("SLIDESHOWTIME", Kind::kInt, slideShowTime),
    PREF_FIELD("WIDTH", Kind::kInt, fullScreenWidth),
    PREF_FIELD("HEIGHT", Kind::kInt, fullScreenHeight),
    PREF_FIELD("EXCLUSIVEMODE", Kind::kBool, exclusiveMode),
    PREF_FIELD("PREVIEWQ", Kind::kFloat, previewQuality),
    PREF_FIELD("MASKONA", Kind::kBool, copyMaskOnA),
    PREF_FIELD("QTSOUND", Kind::kBool, playQTSound),
    PREF_FIELD("TRANSITION2", Kind::kString, transition2),
    PREF_FIELD("TRANSITION3", Kind::kString, transition3),
    PREF_FIELD("LASTPATH", Kind::kString, lastPath),
    PREF_FIELD("AUTOPURGETIMER", Kind::kInt, autoPurgeTimer),
    PREF_FIELD("AUTOPURGEMEMORY", Kind::kInt, autoPurgeMemory),
    PREF_FIELD("SCRATCHSENSITIVITY", Kind::kInt, scratchSensitivity),
    PREF_FIELD("SLIDESENSITIVITY", Kind::kInt, slideSensitivity),
    PREF_FIELD("AUDIOINPUT", Kind::kString, audioInput),
    PREF_FIELD("AUDIOGAIN", Kind::kFloat, audioGain),
    PREF_FIELD("TEMPOLOW", Kind::kInt, tempoLow),
    PREF_FIELD("TEMPOHIGH", Kind::kInt, tempoHigh),
    PREF_FIELD("EFFECTFOLDERS", Kind::kString, effectFolders),
    PREF_FIELD("MIDIINPUTSOFF", Kind::kString, midiInputsOff),
    PREF_FIELD("MIDIOUTPUTSOFF", Kind::kString, midiOutputsOff),
    PREF_FIELD("OSCENABLED", Kind::kBool, oscEnabled),
    PREF_FIELD("OSCPORT", Kind::kInt, oscPort),
    PREF_FIELD("OSCANYADDRESS", Kind::kBool, oscAnyAddress),
};

#undef PREF_FIELD

// Linear search that returns the first match, so attribute names must be unique; an unknown name
// gives null, and the caller ignores that attribute.
const Field* findField(const char* name) {
    for (const Field& f : kFields) {
        if (strcmp(f.name, name) == 0) {
            return &f;
        }
    }
    return nullptr;
}

// Reads one attribute into its field; false (field unchanged) when the
// value is no number.
bool readField(const Field& f, PreferenceParams& p, const char* value) {
    void* target = f.member(p);
    switch (f.kind) {
    case Kind::kString:
        *static_cast<std::string*>(target) = value;
        return true;
    case Kind::kInt:
        return ParseInt(value, *static_cast<int*>(target));
    // Booleans are stored as integers: "0" gives false, "2" gives true, and "yes" fails and leaves
    // the field unchanged.
    case Kind::kBool: {
        int n = 0;
        if (!ParseInt(value, n)) {
            return false;
        }
        *static_cast<bool*>(target) = n != 0;
        return true;
    }
    case Kind::kFloat:
        return ParseFloat(value, *static_cast<float*>(target));
    }
    return false;
}

// The params are taken non-const only because member() needs them that way. Booleans are written
// as 1 or 0, the form readField parses back.
void writeField(const Field& f, PreferenceParams& p, TiXmlElement* data) {
    void* source = f.member(p);
    switch (f.kind) {
    case Kind::kString:
        data->SetAttribute(f.name, static_cast<std::string*>(source)->c_str());
        break;
    case Kind::kInt:
        data->SetAttribute(f.name, *static_cast<int*>(source));
        break;
    case Kind::kBool:
        data->SetAttribute(f.name, *static_cast<bool*>(source) ? 1 : 0);
        break;
    case Kind::kFloat:
        SetAttribute(data, f.name, *static_cast<float*>(source));
        break;
    }
}

// The DATA element of a parsed preferences document, or null with the
// reason logged.
TiXmlElement* dataElement(TiXmlDocument& doc, bool log) {
    // log is false when Save only probes whether the old file is usable.
    TiXmlElement* root = doc.FirstChildElement("LUMIVO_Preferences");
    if (!root) {
        if (log) {
            Trace::Dump("could not find preferences master node");
        }
        return nullptr;
    }
    TiXmlElement* data = root->FirstChildElement();
    if (!data || strcmp(data->Value(), "DATA") != 0) {
        if (log) {
            Trace::Dump("could not find data node");
        }
        return nullptr;
    }
    return data;
}

} // namespace

void Preferences::Restore() {
    std::string file = Path(GetFileName()).GetPath();
    std::string text;
    // A missing file is not logged; the current values stay as they are.
    if (!ReadWholeFile(file, text)) {
        // First start: the defaults stay.
        return;
    }
    RestoreText(text, file);
}

void Preferences::RestoreText(const std::string& text, const std::string& file) {
    TiXmlDocument doc;
    std::string error;
    if (ParseXmlText(text, doc, &error) != XmlLoad::kOk) {
        Trace::UserLog("Preferences file %s is not a readable XML document (%s); using defaults",
                       file.c_str(), error.c_str());
        return;
    }
    TiXmlElement* data = dataElement(doc, true);
    if (!data) {
        Trace::UserLog("Preferences file %s holds no preferences; using defaults", file.c_str());
        return;
    }
    // Attributes missing from the file keep their current values, unknown ones are ignored, and a
    // bad value leaves only that one field unchanged.
    for (TiXmlAttribute* a = data->FirstAttribute(); a; a = a->Next()) {
        const Field* f = findField(a->Name());
        if (f && !readField(*f, p_, a->Value())) {
            Trace::UserLog("Preference %s has the unreadable value \"%s\"; kept the old one",
                           a->Name(), a->Value());
        }
    }
    // Only reached after a successful parse; the early returns change nothing, so there is nothing
    // new to pass on.
    passToEngine();
}

bool Preferences::Save() {
    std::string file = Path(GetFileName()).GetPath();
    std::string old;
    if (ReadWholeFile(file, old)) {
        TiXmlDocument doc;
        // A file that parses and has "DATA" is simply overwritten. One that does not is moved
        // aside first; if that fails, nothing is written, so the unreadable file is not lost.
        if (ParseXmlText(old, doc) != XmlLoad::kOk || !dataElement(doc, false)) {
            std::string aside = KeepAside(file);
            if (aside.empty()) {
                Trace::UserLog("Preferences file %s could not be read nor set aside; not saving",
                               file.c_str());
                return false;
            }
            Trace::UserLog("Preferences file %s could not be read; kept it as %s", file.c_str(),
                           aside.c_str());
        }
    }
    TiXmlDocument doc;
    auto* root = new TiXmlElement("LUMIVO_Preferences");
    doc.LinkEndChild(root);
    auto* data = new TiXmlElement("DATA");
    root->LinkEndChild(data);
    for (const Field& f : kFields) {
        // The effect folders are written only when there are some, so that
        // a file without them keeps its fixed attributes.
        if (strcmp(f.name, "EFFECTFOLDERS") == 0 && p_.effectFolders.empty()) {
            continue;
        }
        // So are the MIDI and OSC choices, when they differ from the defaults.
        const PreferenceParams defaults;
        // The three OSC attributes are written together or not at all. If only oscPort differs
        // from its default, OSCENABLED, OSCPORT and OSCANYADDRESS are all written; if all three
        // equal their defaults, none is written.
        if ((strcmp(f.name, "MIDIINPUTSOFF") == 0 && p_.midiInputsOff.empty()) ||
            (strcmp(f.name, "MIDIOUTPUTSOFF") == 0 && p_.midiOutputsOff.empty()) ||
            (strncmp(f.name, "OSC", 3) == 0 && p_.oscEnabled == defaults.oscEnabled &&
             p_.oscPort == defaults.oscPort && p_.oscAnyAddress == defaults.oscAnyAddress)) {
            continue;
        }
        writeField(f, p_, data);
    }
    std::string error;
    // On failure the reason is logged and false returned; p_ keeps the values in memory either
    // way.
    if (!WriteXmlFile(file, doc, &error)) {
        Trace::UserLog("Could not save preferences to %s: %s", file.c_str(), error.c_str());
        return false;
    }
    return true;
}
