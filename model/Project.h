// Banks, decks and the project, and the small persistence framework through
// which the project reads and writes its document (".lmv").
#pragma once

#include <string>

#include "foundation/Containers.h"
#include "foundation/Path.h"
#include "foundation/Singleton.h"
#include "model/Cell.h"

class TiXmlElement;
class TiXmlNode;

using DeckSelect = int; // 0 deck A, 1 deck B

class Bank {
public:
    enum { kCellCount = 9 };

    // Any index: cells wrap around (cell 10 is cell 1).
    Lumivo::Cell& GetCell(int i);

    void SetIndex(int index) { index_ = index; }
    int GetIndex() const { return index_; }

    // Every cell emptied, with default parameters.
    void Reset();

    // Fills a "BANK" element with nine "CELL" elements, cell 0 first.
    void SaveContent(TiXmlNode* bank) const;
    // The n-th "CELL" element restores cell n; further ones are ignored and
    // cells without one stay as they are.
    void RestoreContent(const Path& savedPath, const Path& file, TiXmlElement* bank);

private:
    Lumivo::Cell cells_[kCellCount];
    int index_ = 0;
};

class Deck {
public:
    void SelectBank(Bank& bank) { bank_ = &bank; }
    Bank* GetBank() const { return bank_; }

private:
    Bank* bank_ = nullptr;
};

// An object stored as one child element of the project document.
class Persistent {
public:
    // Registers with the persistency service.
    explicit Persistent(const char* name);
    virtual ~Persistent();
    Persistent(const Persistent&) = delete;
    Persistent& operator=(const Persistent&) = delete;

    virtual void SaveContent(TiXmlNode* element) = 0;
    virtual void RestoreContent(const Path& savedPath, const Path& file, TiXmlElement* element) = 0;

    // Appends an element with this object's name to parent and fills it.
    void Save(TiXmlNode* parent);
    // False when the element is not this object's.
    bool Restore(const Path& savedPath, const Path& file, TiXmlElement* element);

    const char* GetName() const { return name_; }

private:
    const char* name_;
};

class PersistencyService : public T_SimpleList<Persistent>, public T_Singleton<PersistencyService> {
public:
    // Reads the project document: every child of the "LUMIVO" root goes to
    // the first registered object that takes it. False (nothing read) when
    // the file cannot be parsed or has no such root.
    bool Load(const Path& file);
    // The same on the document's text; file is where it came from.
    bool LoadText(const std::string& text, const Path& file);
    // Whether Load would accept the file, without touching any object:
    // callers check this before they throw the current project away.
    static bool CanLoad(const Path& file, std::string* error = nullptr);

    // Writes a new document (beside the old file, then renamed over it).
    bool Save(const Path& file);
    // The document Save would write for file, as text.
    std::string SaveText(const Path& file);

private:
    friend class T_Singleton<PersistencyService>;
    PersistencyService() : T_SimpleList<Persistent>(false) {}
};

class Project : public T_Singleton<Project>, public T_SimpleList<Bank>, public Persistent {
public:
    enum { kBankCount = 16 };

    ~Project() override;

    int GetBankCount() const { return kBankCount; }
    // Bank by index, or null.
    Bank* GetBank(int index) const { return GetAt(index); }
    // Deck A for 0, deck B otherwise.
    Deck& GetDeck(DeckSelect deck) { return deck == 0 ? deckA_ : deckB_; }

    void SaveContent(TiXmlNode* element) override;
    void RestoreContent(const Path& savedPath, const Path& file, TiXmlElement* element) override;

    // Deletes the project with its banks and puts a fresh one in its place.
    static void Reset();

private:
    friend class T_Singleton<Project>;
    Project();

    Deck deckA_;
    Deck deckB_;
};
