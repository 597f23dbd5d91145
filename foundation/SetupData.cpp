/*
 * Stores settings as hex-encoded byte values under keys in one XML file, which is read and
 * rewritten whole on each call. Read loads the file, finds the first ENTRY whose KEY matches,
 * decodes its DATA pairs and copies the bytes out only if they fit; each failure returns false.
 * Save loads the same file and sets a broken one aside. It then finds or creates the root and the
 * entry, re-encodes the bytes and writes the whole document back atomically.
 */
#include "foundation/SetupData.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tinyxml.h>

#include "foundation/XmlText.h"

#include "foundation/FileWriter.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"

const char* const kApplicationName = "Lumivo";

std::string SetupData::GetFileName() {
    return std::string("prefs:") + kApplicationName + "_settings.xml";
}

namespace {

// A missing file is normal and silent on read. A file that exists but does not parse is reported,
// and on save it is set aside.
enum class Load { kMissing, kBroken, kOk };

Load loadDocument(const std::string& file, TiXmlDocument& doc) {
    std::string text;
    if (!ReadWholeFile(file, text)) {
        return Load::kMissing;
    }
    ParseXmlText(doc, text);
    return doc.Error() ? Load::kBroken : Load::kOk;
}

// Returns the first matching ENTRY, so a duplicated key reads and saves the earlier one.
TiXmlElement* findEntry(TiXmlElement* root, const char* key) {
    for (TiXmlElement* e = root->FirstChildElement("ENTRY"); e;
         e = e->NextSiblingElement("ENTRY")) {
        const char* k = e->Attribute("KEY");
        if (k && strcmp(k, key) == 0) {
            return e;
        }
    }
    return nullptr;
}

// Returns -1 for any other character, which Read turns into a not-hexadecimal error.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Hand-edited files may use lower case.
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

bool SetupData::Read(const char* key, char* buffer, unsigned& length) {
    std::string name = GetFileName();
    std::string file = Path(name.c_str()).GetPath();
    TiXmlDocument doc;
    Load result = loadDocument(file, doc);
    if (result == Load::kMissing) {
        return false;
    }
    if (result == Load::kBroken) {
        Trace::UserLog("Settings file %s is not valid XML (%s), using defaults", file.c_str(),
                       doc.ErrorDesc());
        return false;
    }
    TiXmlElement* root = doc.RootElement();
    // Read requires the document's root element to be Settings; Save instead takes the first
    // top-level Settings element.
    if (!root || strcmp(root->Value(), "Settings") != 0) {
        Trace::Dump("Could not find settings master node");
        return false;
    }
    TiXmlElement* entry = findEntry(root, key);
    if (!entry) {
        return false;
    }
    const char* data = entry->Attribute("DATA");
    if (!data) {
        Trace::UserLog("Error: DATA attribute not found in %s file", name.c_str());
        return false;
    }
    // Two digits make one byte: "0A1F" decodes to bytes 0x0A and 0x1F, with length 2.
    size_t digits = strlen(data);
    if (digits % 2 != 0) {
        Trace::UserLog("Error: DATA attribute of %s in %s file has an odd number of digits", key,
                       name.c_str());
        return false;
    }
    std::string decoded;
    decoded.reserve(digits / 2);
    for (size_t i = 0; i < digits; i += 2) {
        int hi = hexDigit(data[i]);
        int lo = hexDigit(data[i + 1]);
        if (hi < 0 || lo < 0) {
            Trace::UserLog("Error: DATA attribute of %s in %s file is not hexadecimal", key,
                           name.c_str());
            return false;
        }
        decoded += static_cast<char>(hi * 16 + lo);
    }
    // On entry, length is the buffer size; the buffer is left untouched unless the whole value
    // fits.
    if (length < decoded.size()) {
        Trace::UserLog("Error: DATA attribute does not fit buffer length");
        return false;
    }
    memcpy(buffer, decoded.data(), decoded.size());
    length = static_cast<unsigned>(decoded.size());
    return true;
}

bool SetupData::Save(const char* key, const char* data, unsigned length) {
    std::string file = Path(GetFileName().c_str()).GetPath();
    TiXmlDocument doc;
    Load result = loadDocument(file, doc);
    if (result == Load::kBroken) {
        // Never write over what we could not read: the user may still want
        // the other entries back.
        std::string aside = file + ".bad";
        // If the rename fails, the file is left as it is and nothing is written.
        if (rename(file.c_str(), aside.c_str()) != 0) {
            Trace::UserLog("Settings file %s is damaged and cannot be set aside (%s); not saving",
                           file.c_str(), strerror(errno));
            return false;
        }
        Trace::UserLog("Settings file %s is damaged; kept it as %s and started a new one",
                       file.c_str(), aside.c_str());
        // Starts from an empty document, so only the entry being saved goes into the new file.
        doc = TiXmlDocument();
    }
    TiXmlElement* root = nullptr;
    for (TiXmlElement* e = doc.FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (strcmp(e->Value(), "Settings") == 0) {
            root = e;
            break;
        }
    }
    if (!root) {
        // A new file gets an XML declaration first; an existing document without a Settings
        // element gets one appended.
        if (!doc.FirstChild()) {
            doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
        }
        root = static_cast<TiXmlElement*>(doc.LinkEndChild(new TiXmlElement("Settings")));
    }
    TiXmlElement* entry = findEntry(root, key);
    if (!entry) {
        entry = static_cast<TiXmlElement*>(root->LinkEndChild(new TiXmlElement("ENTRY")));
        entry->SetAttribute("KEY", key);
    }
    std::string hex;
    hex.reserve(length * 2);
    char pair[3];
    for (unsigned i = 0; i < length; ++i) {
        // Each byte becomes two upper-case digits, e.g. 0x0A becomes "0A", which hexDigit accepts
        // on the next Read.
        snprintf(pair, sizeof pair, "%.2X", static_cast<unsigned char>(data[i]));
        hex += pair;
    }
    entry->SetAttribute("DATA", hex.c_str());

    TiXmlPrinter printer;
    printer.SetIndent("  ");
    doc.Accept(&printer);
    std::string error;
    // The whole document is written through WriteFileAtomically; on failure its error text is
    // logged.
    if (!WriteFileAtomically(file, printer.Str(), &error)) {
        Trace::UserLog("Could not save settings: %s", error.c_str());
        return false;
    }
    return true;
}
