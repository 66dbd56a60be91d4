/*
 * Keeps translatable texts in one owning array with two lookup maps beside it, by stored key and
 * by number. The array is filled either by LoadDefaults or by loading an archive; both read the
 * string table first and then merge the PO resources, so string-table and stored texts take
 * precedence over PO texts. The maps hold bare pointers into the array, so an entry must leave
 * them before it is deleted. Constructing a catalogue also installs the hooks through which the
 * object core looks up and renames texts. Language changes and renames are passed on through two
 * replaceable function pointers.
 */
#include "base/Texte.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/BuildKind.h"
#include "base/CoreSeams.h"
#include "base/Format.h"
#include "base/PoParser.h"
#include "base/StringHelpers.h"
#include "base/XDocument.h"
#include "platform/classlib/Archive.h"
#include "platform/resources/Resources.h"

namespace xbase {

QUORVIX_IMPLEMENT_SERIAL(CText, CXObject, 1)
QUORVIX_IMPLEMENT_SERIAL(CTexte, CXObject, 2)

namespace {

constexpr int kHintLanguage = 8;
constexpr int kHintRenamed = 9;
constexpr uint16_t kNoNumber = 0;
// Held in 32 bits so that the numbering loops can step to 65536 and stop; a 16-bit counter would
// wrap from 65535 to 0 and never exceed the limit.
constexpr uint32_t kLastNumber = 0xFFFF;

// Callers load each pointer once into a local, test that copy and call it, so a sender replaced by
// null in between cannot turn the call into a null call.
std::atomic<ViewHintSender> g_viewHints{nullptr};
std::atomic<LanguageSwitch> g_languageSwitch{nullptr};

// The English text of a stored key: escapes turned into their characters, the context cut.
std::string EnglishOfKey(const std::string& key) {
    std::string out;
    out.reserve(key.size());
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '\\' && i + 1 < key.size()) {
            char e = key[i + 1];
            // An escape not listed gives 0 and is then copied like ordinary text, backslash
            // included.
            char r = e == '"' ? '"' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : 0;
            if (r) {
                out += r;
                ++i;
                continue;
            }
        }
        out += key[i];
    }
    // Cuts at the first "::" only, so "Menu::File::Open" gives "File::Open". A key that begins
    // with "::" has no context and stays whole.
    size_t sep = out.find("::");
    if (sep != std::string::npos && sep > 0)
        out.erase(0, sep + 2);
    return out;
}

// "\\" to one backslash, in one pass; other escapes stay.
std::string CollapseBackslashes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Skips the second backslash of a pair, so four become two, and three become two as well.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\')
            ++i;
    }
    return out;
}

std::string Trimmed(const std::string& text) {
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos)
        return std::string();
    size_t e = text.find_last_not_of(' ');
    return text.substr(b, e - b + 1);
}

// A string-table text: key, then the five language texts (missing fields are empty).
void FillFromFields(CText* entry, const CStringArray& fields) {
    entry->SetName(fields.empty() ? std::string() : fields[0]);
    // Column c takes field c + 1, since field 0 is the key. For "Menu::Open", "Oeffnen", "Open"
    // the columns 0 and 1 are filled and 2 to 4 are set to empty.
    for (size_t c = 0; c < kLanguageCount; ++c)
        entry->SetText(static_cast<int>(c), c + 1 < fields.size() ? fields[c + 1] : std::string());
}

// The catalogue as the object core sees it.
bool HookLookup(const CTexte& texts, const std::string& key, std::string& text, uint16_t& number) {
    CText* entry = texts.FindByKey(key);
    if (!entry)
        return false;
    // Unlike GetText there is no fallback to the English of the key: a known key with no
    // translation answers true with an empty text, and the caller must deal with that.
    text = entry->GetTextRef(texts.GetLanguage());
    number = entry->GetNumber();
    return true;
}

int HookLanguage(const CTexte& texts) {
    return texts.GetLanguage();
}

bool HookRename(CXObject& parent, CXCore& entry, const std::string& name) {
    auto* texts = dynamic_cast<CTexte*>(&parent);
    auto* text = dynamic_cast<CText*>(&entry);
    if (!texts || !text)
        return false;
    texts->RenameText(text, name);
    return true;
}

// The object core is given the address of this table, so it has to live as long as the program.
const CatalogueHooks kHooks{&HookLookup, &HookLanguage, &HookRename};

bool LoadProgramString(unsigned id, std::string& text) {
    return platform::LoadResourceString(id, text);
}

// Every catalogue (re)installs the hooks: the object core asks the catalogue through them.
void InstallCatalogue() {
    SetCatalogueHooks(&kHooks);
    SetResourceStringLoader(&LoadProgramString);
    static std::once_flag once;
    std::call_once(once, [] { AddBaseResources(); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CText

CText::CText(uint16_t number) : m_number(number) {
    SetKind(kKindText);
}

CText::~CText() = default;

const std::string& CText::GetTextRef(int column) const {
    // An entry whose parent is no catalogue falls back to column 0. The reference points into the
    // entry itself, so it must not be used after the entry is deleted.
    if (column == -1) {
        const auto* texts = dynamic_cast<const CTexte*>(GetParent());
        column = texts ? texts->GetLanguage() : 0;
    }
    if (column >= 0 && column < kLanguageCount)
        return m_texts[column];
    return GetName();
}

void CText::SetText(int column, const std::string& text) {
    if (column >= 0 && column < kLanguageCount)
        m_texts[column] = text;
}

const platform::CRuntimeClass* CText::GetObjectClass() {
    return &runtimeClass;
}

void CText::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<uint16_t>(1);
        CXObject::Serialize(ar);
        ar << m_number;
        for (const auto& t : m_texts)
            ar << t;
        ar << m_extra;
        return;
    }
    uint16_t schema = 0;
    ar >> schema;
    // Schema 0 entries have no object part; reading one would consume the bytes of the number and
    // the texts. The remaining fields must be read in exactly the order in which they are written.
    if (schema != 0)
        CXObject::Serialize(ar);
    ar >> m_number;
    for (auto& t : m_texts)
        ar >> t;
    ar >> m_extra;
}

// ---------------------------------------------------------------------------------------------
// CTexte

CTexte::CTexte() {
    InstallCatalogue();
    SetTypeName("Texts");
}

CTexte::~CTexte() {
    RemoveAllTexts();
}

const platform::CRuntimeClass* CTexte::GetObjectClass() {
    return &runtimeClass;
}

void CTexte::RemoveAllTexts() {
    // The maps go first because they only point at the entries. The entries are deleted here one
    // by one, so the array is then emptied with false to keep it from deleting them again. Search
    // hits are copies of strings and survive this.
    m_keyMap.clear();
    m_numberMap.clear();
    for (int i = 0; i < m_entries.GetSize(); ++i)
        delete m_entries.GetAt(i);
    m_entries.RemoveAll(false);
}

// The name must already be set in its stored form, because the map key is taken from it now and
// does not follow a later SetName. A second entry with the same key or number replaces the first
// in the map, though both stay in the array.
void CTexte::Index(CText* entry) {
    if (!entry->GetName().empty())
        m_keyMap[entry->GetName()] = entry;
    if (entry->GetNumber() != kNoNumber)
        m_numberMap[entry->GetNumber()] = entry;
}

// The result is in neither the array nor the maps. The caller has to add it to m_entries, which is
// what gets it deleted later, and call Index once its name is set. The parent link is what lets
// GetTextRef(-1) find the current column.
CText* CTexte::NewEntry(uint16_t number) {
    auto* entry = new CText(number);
    if (!IsServerBuild())
        entry->SetDocument(GetDocument());
    entry->SetParent(this);
    return entry;
}

void CTexte::DeleteText(uint16_t number) {
    auto it = m_numberMap.find(number);
    if (it == m_numberMap.end())
        return;
    CText* entry = it->second;
    m_numberMap.erase(it);
    // The key may meanwhile belong to another entry, since Index overwrites; it is erased only if
    // it still leads to this one. The name is read from the entry, so this has to happen before
    // the delete.
    auto key = m_keyMap.find(entry->GetName());
    if (key != m_keyMap.end() && key->second == entry)
        m_keyMap.erase(key);
    for (int i = 0; i < m_entries.GetSize(); ++i)
        if (m_entries.GetAt(i) == entry) {
            m_entries.RemoveAt(i);
            break;
        }
    delete entry;
}

// Backslashes are not escaped themselves, so a text already in stored form passes through
// unchanged and FindByKey accepts both forms.
std::string CTexte::EscapeKey(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

CText* CTexte::FindByKey(const std::string& text) const {
    if (text.empty())
        return nullptr;
    std::string key = EscapeKey(text);
    if (auto it = m_keyMap.find(key); it != m_keyMap.end())
        return it->second;
    // Trimming comes after escaping and removes blanks only: " Menu::Open " is found as
    // "Menu::Open", while a trailing TAB has already become "\t" and stays part of the key. The
    // second lookup is skipped when there was nothing to trim.
    std::string trimmed = Trimmed(key);
    if (trimmed == key)
        return nullptr;
    auto it = m_keyMap.find(trimmed);
    return it == m_keyMap.end() ? nullptr : it->second;
}

CText* CTexte::LookupById(uint16_t number) const {
    auto it = m_numberMap.find(number);
    return it == m_numberMap.end() ? nullptr : it->second;
}

int CTexte::IndexOfNumber(uint16_t number) const {
    for (int i = 0; i < m_entries.GetSize(); ++i)
        if (CText* e = m_entries.GetAt(i); e && e->GetNumber() == number)
            return i;
    return -1;
}

std::string CTexte::GetText(uint16_t number) const {
    CText* entry = LookupById(number);
    if (!entry)
        return std::string();
    const std::string& text = entry->GetTextRef(m_language);
    if (!text.empty())
        return text;
    // The entry exists but has no translation in this column, so the user sees the English part of
    // its key: "Menu::Open" gives "Open".
    if (entry->GetName().empty())
        return std::string();
    return EnglishOfKey(entry->GetName());
}

void CTexte::LoadDefaults() {
    RemoveAllTexts();
    m_language = 0;
    m_appliedLanguage = 0;
    uint32_t next = kFirstBuiltIn;
    std::string line;
    // String ids and numbers advance together, 15000 with 60000, 15001 with 60001, and the first
    // missing string ends the table. A gap in the ids would therefore hide all strings behind it.
    // The PO texts continue with the next free number.
    for (unsigned id = kFirstStringId; next <= kLastNumber && LoadResourceString(id, line); ++id) {
        CStringArray fields;
        SplitByChar(line, fields, '\n');
        CText* entry = NewEntry(static_cast<uint16_t>(next++));
        FillFromFields(entry, fields);
        m_entries.Add(entry);
        Index(entry);
    }
    if (next <= kLastNumber)
        MergePoResources(static_cast<uint16_t>(next), -1);
    m_entries.Add(NewEntry(kNoNumber));
    m_highestUserNumber = 0;
}

bool CTexte::SetLanguage(int column) {
    if (column < 0)
        column = m_language;
    if (column >= kLanguageCount)
        return false;
    m_language = column;
    if (IsServerBuild()) {
        // A server build calls the switch on each successful call, even if the column is
        // unchanged.
        if (LanguageSwitch change = g_languageSwitch.load())
            change(column);
    } else {
        Lock(kInfinite);
        // Views are told only when the column differs from the last one announced, so repeated
        // calls with the same column cause no further hints. The hint is sent while the lock is
        // held.
        if (column != m_appliedLanguage) {
            m_appliedLanguage = column;
            SendViewHint(kHintLanguage, 0);
        }
        Unlock();
    }
    return true;
}

void CTexte::SendViewHint(int code, uint16_t number) {
    if (!IsServerBuild()) {
        IXDocument* doc = GetDocument();
        ViewHintSender send = g_viewHints.load();
        if (doc && send)
            send(doc, code, number);
    } else {
        (void)code;
        (void)number;
    }
}

void CTexte::RenameText(CText* entry, const std::string& newName) {
    if (!entry)
        return;
    if (!newName.empty() && !entry->IsReadOnly()) {
        // A key held by another entry is refused: two entries with one key would lose one of
        // them at the next load of the document.
        auto taken = m_keyMap.find(newName);
        if (taken != m_keyMap.end() && taken->second != entry)
            return;
        auto it = m_keyMap.find(entry->GetName());
        // The old key is released before the new one is entered, so renaming an entry to its
        // present name leaves it indexed.
        if (it != m_keyMap.end() && it->second == entry)
            m_keyMap.erase(it);
        m_keyMap[newName] = entry;
        entry->SetName(newName);
    }
    // Also reached when the name was empty or the entry is read-only and nothing changed; only a
    // key taken by another entry returns without a hint.
    SendViewHint(kHintRenamed, entry->GetNumber());
}

std::string CTexte::Label(const char* english) const {
    CText* entry = FindByKey(std::string("Texts::") + english);
    if (entry && !entry->GetTextRef(m_language).empty())
        return entry->GetTextRef(m_language);
    return english;
}

// Fills m_hits anew, in array order; in mode 0 an entry whose key and text both match gives two
// hits. The answer says only that a search was run: it is true even without hits and false just
// for an empty pattern.
bool CTexte::Search(int mode, const std::string& pattern, bool matchCase, bool wholeWord) {
    m_hits.clear();
    if (pattern.empty())
        return false;
    const bool keys = mode == 0 || mode == 3;
    const bool texts = mode == 0 || mode == 4;
    for (int i = 0; i < m_entries.GetSize(); ++i) {
        CText* e = m_entries.GetAt(i);
        if (!e)
            continue;
        std::string title =
            Format("[%lu] %s", static_cast<unsigned long>(e->GetNumber()), e->GetName().c_str());
        if (keys && FindWord(e->GetName(), pattern, matchCase, wholeWord) >= 0) {
            std::string label = Label("Textname: '%s'");
            // The first "%s" is replaced by hand instead of formatting, so other percent signs in
            // a translated label stay plain characters.
            size_t at = label.find("%s");
            if (at != std::string::npos)
                label.replace(at, 2, e->GetName());
            m_hits.push_back({title, label});
        }
        const std::string& text = e->GetTextRef(m_language);
        if (texts && FindWord(text, pattern, matchCase, wholeWord) >= 0) {
            std::string label = Label("Text: '%s'");
            size_t at = label.find("%s");
            if (at != std::string::npos)
                label.replace(at, 2, text);
            m_hits.push_back({title, label});
        }
    }
    return true;
}

void CTexte::SetDocument(IXDocument* document) {
    CXObject::SetDocument(document);
    m_entries.SetDocument(document);
}

bool CTexte::ParsePo(const std::string& text, std::map<std::string, std::string>& map,
                     std::vector<std::string>* keyList) {
    // The server build keeps translations as written, escapes included.
    return xbase::ParsePo(text, map, keyList, !IsServerBuild());
}

bool CTexte::LoadPoResource(const std::string& name, std::map<std::string, std::string>& map,
                            std::vector<std::string>* keyList) {
    std::string data;
    if (!platform::ProgramResources().FindResource("PO", name, data) || data.size() < 2)
        return false;
    // The last byte is a line end in every catalogue.
    if (data.back() == '\n' || data.back() == '\r')
        data.pop_back();
    return ParsePo(data, map, keyList);
}

bool CTexte::MergePoResources(uint16_t firstNumber, int position) {
    uint32_t number = firstNumber;
    // Remembers the entries made by this call under their raw PO key. The German file may create
    // an entry with column 0, and the English file then finds the key known and fills column 1 of
    // the same entry. An entry that was there before the call is not in this map and keeps its
    // texts.
    std::map<std::string, CText*> created;
    for (int column = 0; column < kLanguageCount; ++column) {
        std::map<std::string, std::string> map;
        std::vector<std::string> keys;
        if (!LoadPoResource(std::string("PO_I18N_") + kLanguageCodes[column], map, &keys))
            continue;
        for (const std::string& k : keys) {
            const std::string& translation = map[k];
            std::string lookup = UnescapePo(k);
            if (FindByKey(lookup)) {
                // Known before this merge (string table, stored document): never overwritten.
                if (auto it = created.find(k); it != created.end())
                    it->second->SetText(column, translation);
                continue;
            }
            // Goes on instead of leaving the loop, because later keys and later languages can
            // still supply texts for entries already created.
            if (number == 0 || number > kLastNumber)
                continue;  // the 16-bit numbers ran out
            CText* entry = NewEntry(static_cast<uint16_t>(number++));
            created[k] = entry;
            std::string name = CollapseBackslashes(k);
            name.erase(std::remove_if(name.begin(), name.end(),
                                      [](char c) { return c == '\n' || c == '\r'; }),
                       name.end());
            entry->SetName(name);
            // Each insertion moves position on, so new entries keep the order of the PO keys. A
            // position at or past the end appends and still advances, which keeps it at the end as
            // the array grows.
            if (position < 0 || position >= m_entries.GetSize()) {
                m_entries.Add(entry);
                if (position >= 0)
                    ++position;
            } else {
                m_entries.InsertAt(position++, entry);
            }
            // Has to follow SetName, as the key map takes the name from the entry.
            Index(entry);
            entry->SetText(column, translation);
        }
    }
    return true;
}

void CTexte::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<uint16_t>(2);
        CXObject::Serialize(ar);
        m_entries.Serialize(ar);
        ar << m_highestUserNumber;
        return;
    }

    RemoveAllTexts();
    uint16_t schema = 0;
    ar >> schema;
    // Archives of schema 0 and 1 go straight from the schema word to the array. The language
    // column is not archived, so loading leaves m_language as it was.
    if (schema >= 2)
        CXObject::Serialize(ar);

    uint32_t highestUser = 0;  // highest number below 60000 loaded
    uint32_t highestBuiltIn = 0;
    int countAfterBuiltIn = -1;  // array count after the last built-in entry loaded
    if (schema == 0) {
        platform::CObArray plain;
        plain.Serialize(ar);
        for (platform::CObject* obj : plain) {
            auto* entry = dynamic_cast<CText*>(obj);
            if (!entry) {
                delete obj;
                continue;
            }
            entry->SetParent(this);
            m_entries.Add(entry);
        }
    } else {
        CXObArray loaded;
        loaded.Serialize(ar);
        for (int i = 0; i < loaded.GetSize(); ++i) {
            auto* entry = dynamic_cast<CText*>(loaded.GetAt(i));
            if (!entry) {
                delete loaded.GetAt(i);  // not a text entry: belongs nowhere
                continue;
            }
            entry->SetParent(this);
            const uint16_t n = entry->GetNumber();
            if (n == kNoNumber) {
                m_entries.Add(entry);
                continue;
            }
            if (!entry->GetName().empty() && m_keyMap.count(entry->GetName())) {
                delete entry;  // the first entry with a key wins
                continue;
            }
            m_entries.Add(entry);
            Index(entry);
            if (n < kFirstBuiltIn)
                highestUser = std::max<uint32_t>(highestUser, n);
            if (n >= kFirstBuiltIn) {
                // Read-only keeps RenameText from changing the key, which the comparison with the
                // string table below depends on.
                entry->SetReadOnly(true);
                highestBuiltIn = std::max<uint32_t>(highestBuiltIn, n);
                countAfterBuiltIn = m_entries.GetSize();
            }
        }
        // The entries now belong to m_entries or have been deleted, so the temporary array must
        // let go of them without deleting.
        loaded.RemoveAll(false);
    }

    // Refresh the built-in texts from the string table.
    int insertAt = -1;
    uint32_t k = 0;
    std::string line;
    for (; kFirstBuiltIn + k <= kLastNumber && LoadResourceString(kFirstStringId + k, line); ++k) {
        const auto n = static_cast<uint16_t>(kFirstBuiltIn + k);
        CStringArray fields;
        SplitByChar(line, fields, '\n');
        const std::string key = fields.empty() ? std::string() : fields[0];
        // A stored text stays, with its stored translations, if its number exists and the
        // program's key is still known under some number. If 60003 was stored as "Menu::Old" and
        // string 15003 now begins with "Menu::New", a key not in the map, the old entry is deleted
        // and a new one is built from the string.
        if (LookupById(n) && (key.empty() || m_keyMap.count(key)))
            continue;
        DeleteText(n);
        if (insertAt < 0) {
            // Finds the place for the first new text by looking for the lowest free built-in
            // number and going behind its predecessor. With 60000 to 60004 stored and 60004 at
            // index 9, 60005 is inserted at index 10. Without a predecessor in the array it goes
            // to the end. Later new texts follow one after another.
            uint32_t m = kFirstBuiltIn;
            while (m <= kLastNumber && m_numberMap.count(static_cast<uint16_t>(m)))
                ++m;
            if (m <= kLastNumber) {
                int idx = IndexOfNumber(static_cast<uint16_t>(m - 1));
                insertAt = std::min((idx < 0 ? m_entries.GetSize() : idx) + 1, m_entries.GetSize());
            } else {
                insertAt = 0;
            }
        }
        CText* entry = NewEntry(n);
        FillFromFields(entry, fields);
        m_entries.InsertAt(insertAt++, entry);
        Index(entry);
    }

    // Then the PO resources, numbered after both the string table and the stored built-ins.
    uint32_t first = std::max<uint32_t>(kFirstBuiltIn + k, highestBuiltIn + 1);
    int position = m_entries.GetSize();
    // Uses the larger of the place behind the last inserted string-table text and the one derived
    // from the loaded built-ins; if neither lies inside the array, the PO texts go to the end.
    int after = std::max(insertAt, countAfterBuiltIn < 0 ? -1 : countAfterBuiltIn + 1);
    if (after >= 0 && after < position)
        position = after;
    if (first <= kLastNumber)
        MergePoResources(static_cast<uint16_t>(first), position);

    uint16_t storedHighest = 0;
    ar >> storedHighest;
    // The stored value is used only if it lies in the user range. With 60012 stored and 41 as the
    // highest user number among the loaded entries, the result is 41.
    m_highestUserNumber =
        storedHighest >= kFirstBuiltIn ? static_cast<uint16_t>(highestUser) : storedHighest;

    // Entries that came out of the archive did not pass through NewEntry, so they get their
    // document here.
    if (!IsServerBuild())
        m_entries.SetDocument(GetDocument());
}

// ---------------------------------------------------------------------------------------------

void SetViewHintSender(ViewHintSender sender) {
    g_viewHints.store(sender);
}

// Storing the pointer does not call it; the function first runs at the next SetLanguage of a
// server build. Null turns the notification off.
void SetLanguageSwitch(LanguageSwitch change) {
    g_languageSwitch.store(change);
}

}  // namespace xbase
