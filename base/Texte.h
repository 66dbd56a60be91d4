#pragma once
// The text catalogue: CText is one translatable text (a key, a 16-bit number, one text per
// language column), CTexte the catalogue that owns the entries, finds them by key and number,
// knows the current language column, fills itself from the program's string table and PO
// resources, and is archived with the document.
//
// Keys are the context, "::" and the English text in stored form: TAB, CR and LF as the two
// characters "\t", "\r", "\n". Numbers: 0 the one empty entry (not indexed), 1..59999 user
// texts, from 60000 the string-table texts (string 15000 + k is number 60000 + k), then the
// texts created from PO resources.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/LockAble.h"
#include "base/XObArray.h"
#include "base/XObject.h"

namespace xbase {

class CTexte;

// Language columns: 0 German, 1 English, 2 French, 3 Italian, 4 Spanish.
inline constexpr int kLanguageCount = 5;
inline constexpr const char* kLanguageCodes[kLanguageCount] = {"DE", "EN", "FR", "IT", "ES"};

class CText : public CXObject {
    QUORVIX_DECLARE_CLASS(CText)
public:
    explicit CText(uint16_t number = 0);
    ~CText() override;

    uint16_t GetNumber() const { return m_number; }
    // Column -1: the catalogue's (the parent's) language column; 0..4 that language's text;
    // any other value: the key.
    const std::string& GetTextRef(int column) const;
    // Sets the text of column 0..4; other columns are ignored.
    void SetText(int column, const std::string& text);
    const std::string& GetExtra() const { return m_extra; }
    void SetExtra(const std::string& extra) { m_extra = extra; }

    const platform::CRuntimeClass* GetObjectClass() override;
    // Schema 1, the object part, number, the five texts, the extra text.
    void Serialize(platform::CArchive& ar) override;

private:
    uint16_t m_number;
    std::string m_texts[kLanguageCount];
    std::string m_extra;  // archived; nothing reads it
};

// A hit of CTexte::Search: title "[number] key" and a description.
struct CTextSearchHit {
    std::string title;
    std::string description;
};

class CTexte : public CXObject, public CLockAble {
    QUORVIX_DECLARE_CLASS(CTexte)
public:
    static constexpr uint16_t kFirstBuiltIn = 60000;
    static constexpr unsigned kFirstStringId = 15000;

    CTexte();
    ~CTexte() override;

    // Refills the catalogue from the string table and the PO resources.
    void LoadDefaults();
    // Deletes every entry and empties both maps.
    void RemoveAllTexts();

    // Null for an empty text; else the stored key form of the text, then once more trimmed.
    CText* FindByKey(const std::string& text) const;
    CText* LookupById(uint16_t number) const;
    // Index of the first entry with that number, -1 when none.
    int IndexOfNumber(uint16_t number) const;
    // The entry's text in the current column, else the English text of its key; "" when none.
    std::string GetText(uint16_t number) const;
    // Gives the entry a new key (a non-empty name) and tells the document's views.
    void RenameText(CText* entry, const std::string& newName);
    // Negative: the current column; outside 0..4: false and nothing changes.
    bool SetLanguage(int column);
    int GetLanguage() const { return m_language; }

    int GetCount() const { return m_entries.GetSize(); }
    CText* GetAt(int index) const { return m_entries.GetAt(index); }
    uint16_t GetHighestUserNumber() const { return m_highestUserNumber; }

    // Modes 0 and 3 search the keys, 0 and 4 the current-language texts.
    bool Search(int mode, const std::string& pattern, bool matchCase, bool wholeWord) override;
    const std::vector<CTextSearchHit>& GetSearchHits() const { return m_hits; }

    void SetDocument(IXDocument* document) override;
    const platform::CRuntimeClass* GetObjectClass() override;
    void Serialize(platform::CArchive& ar) override;

    // TAB, CR, LF as "\t", "\r", "\n".
    static std::string EscapeKey(const std::string& text);

    // PO resources ("PO", name) of the program: false when missing, shorter than 2 bytes or
    // not parsed completely.
    static bool LoadPoResource(const std::string& name, std::map<std::string, std::string>& map,
                               std::vector<std::string>* keyList);
    static bool ParsePo(const std::string& text, std::map<std::string, std::string>& map,
                        std::vector<std::string>* keyList);
    // Adds an entry for every PO key that the catalogue does not know yet, numbered from
    // firstNumber, inserted from position on (-1: appended).
    bool MergePoResources(uint16_t firstNumber, int position);

private:
    void Index(CText* entry);
    void DeleteText(uint16_t number);
    CText* NewEntry(uint16_t number);
    void SendViewHint(int code, uint16_t number);
    std::string Label(const char* english) const;

    uint16_t m_highestUserNumber = 0;
    CXTypedObArray<CText> m_entries;
    std::unordered_map<std::string, CText*> m_keyMap;
    std::map<uint16_t, CText*> m_numberMap;
    int m_language = 0;
    int m_appliedLanguage = 0;
    std::vector<CTextSearchHit> m_hits;
};

// The program tells its document's views about catalogue changes through this hook (hint 8:
// language column changed; hint 9: entry renamed, with its number). Without it nothing is sent.
using ViewHintSender = void (*)(IXDocument* document, int hint, uint16_t number);
void SetViewHintSender(ViewHintSender sender);

// A communication server switches its resource language with the catalogue's column.
using LanguageSwitch = void (*)(int column);
void SetLanguageSwitch(LanguageSwitch change);

// The texts every program of the suite carries: strings 14999 and 15000 and the catalogue
// part of the base library's own keys (resource "PO_I18N_DE"). Programs add them at start;
// the first catalogue constructed adds them to the program's resources too.
void AddBaseResources();

}  // namespace xbase
