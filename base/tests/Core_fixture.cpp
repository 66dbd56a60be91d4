/*
 * Puts a fake catalogue behind the core's catalogue hooks while a FakeCatalogue lives: lookups
 * record each key asked for and answer from its entries.
 */
#include "CoreFixture.h"

namespace coretest {

namespace {

FakeCatalogue* g_current = nullptr;

bool Lookup(const xbase::CTexte& texts, const std::string& key, std::string& text,
            uint16_t& number) {
    // Works only for a pointer made by FakeCatalogue::texts(), which is the catalogue's own
    // address under another type.
    auto* cat = reinterpret_cast<FakeCatalogue*>(const_cast<xbase::CTexte*>(&texts));
    cat->asked.push_back(key);
    auto it = cat->entries.find(key);
    if (it == cat->entries.end())
        return false;
    text = it->second.text;
    number = it->second.number;
    return true;
}

int Language(const xbase::CTexte& texts) {
    return reinterpret_cast<const FakeCatalogue*>(&texts)->language;
}

const xbase::CatalogueHooks kHooks = {&Lookup, &Language, nullptr};

}  // namespace

FakeCatalogue::FakeCatalogue() {
    g_current = this;
    xbase::SetCatalogueHooks(&kHooks);
}

FakeCatalogue::~FakeCatalogue() {
    g_current = nullptr;
    xbase::SetCatalogueHooks(nullptr);
}

}  // namespace coretest
