#pragma once
// Where the object core meets the text catalogue and the program's string resources.
//
// The catalogue (CTexte) and the resource store are modules of their own; the object core
// needs only the few answers below and asks them through hooks that those modules install
// (the catalogue when one is constructed, the resource store at program start). Without
// hooks there is no catalogue entry and no string resource, and every text stays English.

#include <cstdint>
#include <string>

namespace xbase {

class CTexte;
class CXCore;
class CXObject;

struct CatalogueHooks {
    // Looks `key` up. On a hit sets `text` to the entry's text in the current language column
    // and `number` to its 16-bit number, and answers true.
    bool (*lookup)(const CTexte& texts, const std::string& key, std::string& text,
                   uint16_t& number);
    // The current language column (0 German, 1 English, 2 French, 3 Italian, 4 Spanish).
    int (*language)(const CTexte& texts);
    // When `parent` is a catalogue, renames its entry `entry` to `name` through it (so its key
    // maps stay right) and answers true; false when `parent` is no catalogue.
    bool (*renameEntry)(CXObject& parent, CXCore& entry, const std::string& name);
};

// Installs the catalogue's hooks (static storage; null removes them). Thread-safe.
void SetCatalogueHooks(const CatalogueHooks* hooks);

bool CatalogueLookup(const CTexte& texts, const std::string& key, std::string& text,
                     uint16_t& number);
int CatalogueLanguage(const CTexte& texts);  // 1 (English) without hooks
bool CatalogueRenameEntry(CXObject& parent, CXCore& entry, const std::string& name);

// Loads string resource `id` of the running program; false when there is none.
using ResourceStringLoader = bool (*)(unsigned id, std::string& text);
void SetResourceStringLoader(ResourceStringLoader loader);
bool LoadResourceString(unsigned id, std::string& text);

}  // namespace xbase
