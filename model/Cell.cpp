/*
 * Gives the translated display names of cell modes, and saves and restores a cell as a "CELL"
 * element, including the rules for how its media path is stored and found again. SaveContent
 * writes "Source" (path from GetStoredPath), "Effect" (by name) and "Params". RestoreContent
 * clears both pointers, then walks the child elements in order: it looks visuals up in
 * VisualLibrary, first by the stored text and then by GetMovedPath, looks effects up in
 * EffectLibrary by name, and parses "Params" attribute by attribute. The visual and effect belong
 * to their libraries; the cell only points at them.
 */
#include "model/Cell.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <tinyxml.h>
#include <wx/intl.h>

#include "effects/Effect.h"
#include "effects/EffectLibrary.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "model/VisualLibrary.h"
#include "model/XmlTools.h"
#include "sources/VisualSource.h"

namespace {

// Entries are never erased and std::map nodes do not move, so each c_str() stays valid after later
// insertions. The toolkit is asked once per distinct name.
const char* translated(const char* name) {
    // The toolkit hands back a temporary; keep one copy per name for the
    // life of the program so the pointers handed out stay valid.
    static std::map<std::string, std::string> cache;
    auto found = cache.find(name);
    if (found == cache.end()) {
        std::string text(wxGetTranslation(wxString::FromUTF8(name)).utf8_str());
        found = cache.emplace(name, text).first;
    }
    return found->second.c_str();
}

const char* modeName(int mode, const char* const* names, int count) {
    if (mode < 0 || mode >= count) {
        return "???";
    }
    return translated(names[mode]);
}

// Used only for "%x" in trace messages; on a wider pointer the upper bits are dropped.
unsigned shortAddress(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

const char* CellParams::GetPlayModeString(int mode) {
    // The index of each name matches the value of the corresponding CellPlayMode enumerator; the
    // other two tables follow their enums the same way.
    static const char* const names[] = {"One Shot", "Loop", "Ping Pong"};
    return modeName(mode, names, 3);
}

const char* CellParams::GetBlendingModeString(int mode) {
    static const char* const names[] = {"Copy",     "Addition", "Substraction",
                                        "Multiply", "Maximum",  "Minimum"};
    return modeName(mode, names, 6);
}

const char* CellParams::GetMaskingModeString(int mode) {
    static const char* const names[] = {"None", "Luminance", "Chrominance"};
    return modeName(mode, names, 3);
}

namespace Lumivo {

void Cell::SetVisual(VisualSource& visual) {
    Trace::Dump("Setting cell %x to source %x", shortAddress(this), shortAddress(&visual));
    visual_ = &visual;
}

// Choosing an effect discards the cell's earlier effect parameter values in favour of the new
// effect's defaults for parameters 0 and 1.
void Cell::SetEffect(Effect& effect) {
    effect_ = &effect;
    params_.fxParam1 = effect.GetPameterDefault(0);
    params_.fxParam2 = effect.GetPameterDefault(1);
}

void Cell::Reset() {
    visual_ = nullptr;
    effect_ = nullptr;
    params_ = CellParams();
}

std::string Cell::GetStoredPath(const Path& visualPath) {
    // "#" names are returned as written, before any check that expects an absolute path.
    std::string canonical = visualPath.GetCanonicalForm();
    // Cameras and generators are names, not files.
    if (visualPath.GetText()[0] == '#') {
        return visualPath.GetText();
    }
    // Without a program folder, or for a path that is not absolute, a
    // relative form would name the wrong file.
    if (Path::resolveAlias("bin") && !canonical.empty() && canonical[0] == '/') {
        // A relative form that starts with '.' (for instance one climbing out with "..") is
        // rejected, so "bin:" is used only for media inside the program folder. For example,
        // "media/a.png" gives "bin:media/a.png".
        const char* relative = visualPath.GetRelativePath(Path("bin:"));
        if (relative && relative[0] != '\0' && relative[0] != '.') {
            return std::string("bin:") + relative;
        }
    }
    return canonical;
}

std::string Cell::GetMovedPath(const std::string& stored, const Path& savedPath, const Path& file) {
    // Nothing can be derived for an empty path, a "#" name, or a document written without a saved
    // path.
    if (stored.empty() || stored[0] == '#' || savedPath.GetText()[0] == '\0') {
        return std::string();
    }
    Path storedPath(stored); // owns the text GetRelativePath hands back
    // If the stored path relative to savedPath is "media/a.png" and file now lies in /new/proj,
    // the result is /new/proj/media/a.png.
    const char* relative = storedPath.GetRelativePath(savedPath);
    if (!relative || relative[0] == '\0') {
        return std::string();
    }
    // GetDir returns a heap object; its text is copied into dir before it is deleted.
    Dir* folder = file.GetDir();
    std::string dir = folder->GetPath().GetPath();
    delete folder;
    // A document named without a folder lies in the current one.
    std::string joined = dir.empty() ? std::string(relative) : dir + "/" + relative;
    // "../media/a.png" beside the project: the same file must compare equal
    // to the one loaded by its plain name.
    return std::filesystem::path(joined).lexically_normal().string();
}

// The order of the children matters to RestoreContent only for duplicates; "Params" is written
// even for an empty cell, so every parameter, TEXT included, comes back on restore.
void Cell::SaveContent(TiXmlElement* cell) const {
    if (visual_) {
        auto* source = new TiXmlElement("Source");
        source->SetAttribute("PATH", GetStoredPath(visual_->GetPath()).c_str());
        cell->LinkEndChild(source);
    }
    if (effect_) {
        auto* fx = new TiXmlElement("Effect");
        std::string name = effect_->GetName();
        fx->SetAttribute("NAME", name.c_str());
        cell->LinkEndChild(fx);
    }
    auto* params = new TiXmlElement("Params");
    params->SetAttribute("PLAYMODE", params_.playMode);
    params->SetAttribute("BLENDINGMODE", params_.blendingMode);
    params->SetAttribute("MASKINGMODE", params_.maskingMode);
    SetAttribute(params, "MASKCENTER", params_.maskCenter);
    SetAttribute(params, "MASKWIDTH", params_.maskWidth);
    SetAttribute(params, "FXPARAM1", params_.fxParam1);
    SetAttribute(params, "FXPARAM2", params_.fxParam2);
    params->SetAttribute("TEXT", params_.text.c_str());
    cell->LinkEndChild(params);
}

namespace {

// Unknown attributes are skipped. Attributes that are absent leave the field as it was, because
// params_ is not reset before this is called.
void restoreParams(CellParams& p, TiXmlElement* element) {
    for (TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        const char* name = a->Name();
        const char* value = a->Value();
        int* intField = nullptr;
        float* floatField = nullptr;
        if (strcmp(name, "PLAYMODE") == 0) {
            intField = &p.playMode;
        } else if (strcmp(name, "BLENDINGMODE") == 0) {
            intField = &p.blendingMode;
        } else if (strcmp(name, "MASKINGMODE") == 0) {
            intField = &p.maskingMode;
        } else if (strcmp(name, "MASKCENTER") == 0) {
            floatField = &p.maskCenter;
        } else if (strcmp(name, "MASKWIDTH") == 0) {
            floatField = &p.maskWidth;
        } else if (strcmp(name, "FXPARAM1") == 0) {
            floatField = &p.fxParam1;
        } else if (strcmp(name, "FXPARAM2") == 0) {
            floatField = &p.fxParam2;
        } else if (strcmp(name, "TEXT") == 0) {
            p.text = value;
            continue;
        } else {
            continue;
        }
        // Every branch that reaches here set exactly one of the two pointers, so one call parses
        // either kind. A value that does not parse is logged together with what the field holds
        // afterwards.
        bool ok = intField ? ParseInt(value, *intField) : ParseFloat(value, *floatField);
        if (!ok) {
            Trace::UserLog(
                "Cell parameter %s has the unreadable value \"%s\"; kept %s", name, value,
                intField ? std::to_string(*intField).c_str() : FormatFloat(*floatField).c_str());
        }
    }
}

} // namespace

void Cell::RestoreContent(const Path& savedPath, const Path& file, TiXmlElement* cell) {
    // The element tells all the cell holds: a cell written without "Source"
    // had no visual, so an imported bank must not keep the one it replaces.
    visual_ = nullptr;
    effect_ = nullptr;
    // Children are handled in document order. A later duplicate "Source" or "Effect" replaces an
    // earlier one, and the parameters follow the last "Params".
    for (TiXmlElement* e = cell->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* name = e->Value();
        if (strcmp(name, "Source") == 0) {
            const char* stored = e->Attribute("PATH");
            // A missing or empty PATH leaves the cell without a visual.
            if (!stored || !*stored) {
                continue;
            }
            VisualLibrary* library = VisualLibrary::Instance();
            // The stored text is tried first, so media still at their old place are found without
            // GetMovedPath.
            VisualSource* visual = library->GetVisual(Path(stored));
            if (!visual) {
                std::string moved = GetMovedPath(stored, savedPath, file);
                if (!moved.empty()) {
                    visual = library->GetVisual(Path(moved));
                }
            }
            if (visual) {
                SetVisual(*visual);
            } else {
                Trace::Dump("Failed to load visual %s", stored);
            }
        } else if (strcmp(name, "Effect") == 0) {
            const char* fxName = e->Attribute("NAME");
            Effect* fx = fxName ? EffectLibrary::Instance()->FindByName(fxName) : nullptr;
            if (fx) {
                // The stored parameters follow in "Params"; SetEffect would
                // overwrite them with the defaults.
                effect_ = fx;
            } else {
                Trace::Dump("Failed to load effect %s", fxName ? fxName : "");
            }
        } else if (strcmp(name, "Params") == 0) {
            // The effect above was set without SetEffect, so the position of "Params" relative to
            // "Effect" does not affect the parameters.
            restoreParams(params_, e);
        }
    }
}

} // namespace Lumivo
