/*
 * Persistent objects register with the persistency service as they are built and unregister as
 * they are destroyed, and that list is the whole link between the document and the model. SaveText
 * builds a "LUMIVO" root carrying the file's path and lets each registered object append one
 * element named after itself. LoadText parses the text and hands each child of the root to the
 * first object whose name matches. The project is one such object: its element holds a "BANK"
 * element per bank, and each of those holds "CELL" elements.
 */
#include "model/Project.h"

#include <cstring>
#include <tinyxml.h>

#include "foundation/FileWriter.h"
#include "foundation/Platform.h"
#include "model/XmlTools.h"

// C++ '%' keeps the dividend's sign, so a negative index leaves a negative remainder that is
// shifted up by kCellCount: i = -1 gives n = -1 and then cell 8, and i = 10 gives cell 1.
Lumivo::Cell& Bank::GetCell(int i) {
    int n = i % kCellCount;
    return cells_[n < 0 ? n + kCellCount : n];
}

void Bank::Reset() {
    for (Lumivo::Cell& cell : cells_) {
        cell.Reset();
    }
}

void Bank::SaveContent(TiXmlNode* bank) const {
    for (const Lumivo::Cell& cell : cells_) {
        auto* element = new TiXmlElement("CELL");
        cell.SaveContent(element);
        bank->LinkEndChild(element);
    }
}

void Bank::RestoreContent(const Path& savedPath, const Path& file, TiXmlElement* bank) {
    int n = 0;
    // Only "CELL" elements count: anything else a hand-edited file holds
    // must not shift the cells after it.
    for (TiXmlElement* e = bank->FirstChildElement("CELL"); e && n < kCellCount;
         e = e->NextSiblingElement("CELL"), ++n) {
        cells_[n].RestoreContent(savedPath, file, e);
    }
}

// Registering here adds the object as soon as it is built, and registration order decides both the
// order of elements in a saved document and which object is offered an element first.
Persistent::Persistent(const char* name) : name_(name) {
    PersistencyService::Instance()->Insert(*this);
}

Persistent::~Persistent() {
    // At exit the service may be gone already.
    if (PersistencyService::Exists()) {
        PersistencyService::Instance()->Remove(*this);
    }
}

// The element is linked before it is filled, and the parent owns it from then on, so it is freed
// with the document.
void Persistent::Save(TiXmlNode* parent) {
    auto* element = new TiXmlElement(name_);
    parent->LinkEndChild(element);
    SaveContent(element);
}

// Names are compared exactly and case-sensitively, so an element only reaches an object whose name
// it matches, such as "PROJECT" for the project.
bool Persistent::Restore(const Path& savedPath, const Path& file, TiXmlElement* element) {
    if (strcmp(element->Value(), name_) != 0) {
        return false;
    }
    RestoreContent(savedPath, file, element);
    return true;
}

namespace {

TiXmlElement* projectRoot(TiXmlDocument& doc) {
    return doc.FirstChildElement("LUMIVO");
}

} // namespace

// Parses into a local document that is thrown away, so no registered object is touched; *error
// gets the loader's reason or says the root is missing.
bool PersistencyService::CanLoad(const Path& file, std::string* error) {
    TiXmlDocument doc;
    std::string reason;
    if (LoadXmlFile(file.GetPath(), doc, &reason) != XmlLoad::kOk) {
        if (error) {
            *error = reason;
        }
        return false;
    }
    if (!projectRoot(doc)) {
        if (error) {
            *error = "no LUMIVO element";
        }
        return false;
    }
    return true;
}

bool PersistencyService::Load(const Path& file) {
    std::string name = file.GetPath();
    std::string text;
    if (!ReadWholeFile(name, text)) {
        Trace::Dump("Could not load sav file");
        Trace::UserLog("Could not read project file %s", name.c_str());
        return false;
    }
    return LoadText(text, file);
}

bool PersistencyService::LoadText(const std::string& text, const Path& file) {
    std::string name = file.GetPath();
    TiXmlDocument doc;
    std::string error;
    if (ParseXmlText(text, doc, &error) != XmlLoad::kOk) {
        Trace::Dump("Could not load sav file");
        Trace::UserLog("Project file %s is not a readable XML document (%s)", name.c_str(),
                       error.c_str());
        return false;
    }
    TiXmlElement* root = projectRoot(doc);
    if (!root) {
        Trace::Dump("could not find master node");
        Trace::UserLog("Project file %s holds no LUMIVO element", name.c_str());
        return false;
    }
    // SaveText stores the saved file's path here. A missing attribute becomes an empty path, which
    // every restore receives together with the file actually being read.
    const char* saved = root->Attribute("PATH");
    Path savedPath(saved ? saved : "");
    // A child that no object claims is skipped, so an unknown element does not fail the load. Two
    // children with the same name are both restored into the same object, the later one last.
    for (TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        IteratorPtr<Persistent> it(GetIterator());
        for (it->Begin(); !it->IsDone(); it->Next()) {
            if (it->CurrentItem()->Restore(savedPath, file, e)) {
                break;
            }
        }
    }
    return true;
}

std::string PersistencyService::SaveText(const Path& file) {
    TiXmlDocument doc;
    auto* root = new TiXmlElement("LUMIVO");
    root->SetAttribute("PATH", file.GetPath());
    doc.LinkEndChild(root);
    IteratorPtr<Persistent> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        // Each object appends its element under the root in registration order.
        it->CurrentItem()->Save(root);
    }
    return PrintXml(doc);
}

bool PersistencyService::Save(const Path& file) {
    std::string name = file.GetPath();
    std::string error;
    if (!WriteFileAtomically(name, SaveText(file), &error)) {
        Trace::UserLog("Could not save project %s: %s", name.c_str(), error.c_str());
        return false;
    }
    return true;
}

// Banks get indexes 0 to 15 in insertion order, so GetAt(0) and GetAt(1) are banks 0 and 1: deck A
// starts on bank 0 and deck B on bank 1.
Project::Project() : T_SimpleList<Bank>(true), Persistent("PROJECT") {
    for (int i = 0; i < kBankCount; ++i) {
        auto* bank = new Bank();
        bank->SetIndex(i);
        Insert(*bank);
    }
    deckA_.SelectBank(*GetAt(0));
    deckB_.SelectBank(*GetAt(1));
}

Project::~Project() = default;

void Project::SaveContent(TiXmlNode* element) {
    IteratorPtr<Bank> it(GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        auto* bank = new TiXmlElement("BANK");
        it->CurrentItem()->SaveContent(bank);
        element->LinkEndChild(bank);
    }
}

// "BANK" elements go to banks in list order, and the loop stops when either runs out: extra
// elements are ignored, and banks left without one keep their content.
void Project::RestoreContent(const Path& savedPath, const Path& file, TiXmlElement* element) {
    IteratorPtr<Bank> it(GetIterator());
    it->Begin();
    for (TiXmlElement* e = element->FirstChildElement("BANK"); e && !it->IsDone();
         e = e->NextSiblingElement("BANK"), it->Next()) {
        it->CurrentItem()->RestoreContent(savedPath, file, e);
    }
}

void Project::Reset() {
    // Deleting the project unregisters it from the persistency service.
    T_Singleton<Project>::Reset();
    // The fresh project registers at once: a load that follows a reset
    // must find it, or it would read the file into nothing.
    Instance();
}
