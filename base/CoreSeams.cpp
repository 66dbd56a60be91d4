/*
 * Keeps two process-wide atomic pointers, one to the catalogue's hooks and one to the string
 * loader, and passes each question on through them. A missing table or function counts as a miss,
 * or as English for the language.
 */
#include "base/CoreSeams.h"

#include <atomic>

namespace xbase {

namespace {
std::atomic<const CatalogueHooks*> g_catalogue{nullptr};
std::atomic<ResourceStringLoader> g_resources{nullptr};
}  // namespace

void SetCatalogueHooks(const CatalogueHooks* hooks) {
    g_catalogue.store(hooks);
}

bool CatalogueLookup(const CTexte& texts, const std::string& key, std::string& text,
                     uint16_t& number) {
    // Read once into a local, so that hooks removed meanwhile cannot turn the pointer null between
    // test and call.
    const CatalogueHooks* h = g_catalogue.load();
    return h && h->lookup && h->lookup(texts, key, text, number);
}

int CatalogueLanguage(const CTexte& texts) {
    const CatalogueHooks* h = g_catalogue.load();
    return h && h->language ? h->language(texts) : 1;
}

bool CatalogueRenameEntry(CXObject& parent, CXCore& entry, const std::string& name) {
    const CatalogueHooks* h = g_catalogue.load();
    return h && h->renameEntry && h->renameEntry(parent, entry, name);
}

void SetResourceStringLoader(ResourceStringLoader loader) {
    g_resources.store(loader);
}

bool LoadResourceString(unsigned id, std::string& text) {
    ResourceStringLoader loader = g_resources.load();
    return loader && loader(id, text);
}

}  // namespace xbase
