/*
 * Reads and writes a document holding a single bank. ImportBank loads the file's text and passes
 * it to ImportBankText, which parses it, checks for the "LUMIVO_Bank" root and its "BANK" element,
 * and only then hands that element to the bank. ExportBank builds the same tree through
 * ExportBankText and writes it atomically. The root's "PATH" attribute records where the document
 * was written, so a later import can compare it with where the file is read from.
 */
#include "model/BankDocument.h"

#include <cstring>
#include <tinyxml.h>

#include "foundation/FileWriter.h"
#include "foundation/Path.h"
#include "foundation/Platform.h"
#include "model/Project.h"
#include "model/XmlTools.h"

bool ImportBank(const Path& file, Bank& bank) {
    std::string name = file.GetPath();
    std::string text;
    if (!ReadWholeFile(name, text)) {
        Trace::Dump("Could not load sav file");
        Trace::UserLog("Could not read bank file %s", name.c_str());
        return false;
    }
    return ImportBankText(text, file, bank);
}

bool ImportBankText(const std::string& text, const Path& file, Bank& bank) {
    std::string name = file.GetPath();
    TiXmlDocument doc;
    std::string error;
    // Every check comes before RestoreContent, so any failure returns with the bank unchanged.
    if (ParseXmlText(text, doc, &error) != XmlLoad::kOk) {
        Trace::Dump("Could not load sav file");
        Trace::UserLog("Bank file %s is not a readable XML document (%s)", name.c_str(),
                       error.c_str());
        return false;
    }
    TiXmlElement* root = doc.FirstChildElement("LUMIVO_Bank");
    if (!root) {
        Trace::Dump("Could not find master node");
        Trace::UserLog("Bank file %s holds no LUMIVO_Bank element", name.c_str());
        return false;
    }
    // Only the first child element is examined; a document whose first element is not "BANK" fails
    // even if a "BANK" element follows.
    TiXmlElement* element = root->FirstChildElement();
    if (!element || strcmp(element->Value(), "BANK") != 0) {
        Trace::UserLog("Bank file %s holds no BANK element", name.c_str());
        return false;
    }
    // A document without "PATH" restores with an empty saved path rather than passing a null
    // pointer on.
    const char* saved = root->Attribute("PATH");
    bank.RestoreContent(Path(saved ? saved : ""), file, element);
    return true;
}

namespace {
// LinkEndChild gives the new elements to the document, which frees them when it goes out of scope.
void bankDocument(const std::string& name, const Bank& bank, TiXmlDocument& doc) {
    auto* root = new TiXmlElement("LUMIVO_Bank");
    root->SetAttribute("PATH", name.c_str());
    doc.LinkEndChild(root);
    auto* element = new TiXmlElement("BANK");
    root->LinkEndChild(element);
    bank.SaveContent(element);
}
} // namespace

std::string ExportBankText(const Path& file, const Bank& bank) {
    TiXmlDocument doc;
    // "PATH" is the path of the file being written, not where the bank was first loaded from.
    bankDocument(file.GetPath(), bank, doc);
    return PrintXml(doc);
}

bool ExportBank(const Path& file, const Bank& bank) {
    std::string name = file.GetPath();
    std::string error;
    // The whole text is built before anything is written, and a failure is logged with the
    // writer's reason.
    if (!WriteFileAtomically(name, ExportBankText(file, bank), &error)) {
        Trace::UserLog("Could not export bank to %s: %s", name.c_str(), error.c_str());
        return false;
    }
    return true;
}
