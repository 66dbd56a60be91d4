// The text catalogue: filling it from a PO resource and the key lookups of every translation.
#include <benchmark/benchmark.h>

#include <string>

#include "base/Texte.h"
#include "platform/resources/Resources.h"

namespace {

// The doubled backslashes leave \n escapes in the PO text, while the single ones end its lines. A
// key's two quoted parts join, so entry 1234 reads "Data::Text number 1234", a line feed, "second
// line", which is the key BM_FindByKey looks up.
std::string MakePo(int entries) {
    std::string po = "msgid \"\"\nmsgstr \"Project-Id-Version: Bench_DE\\n\"\n\n";
    for (int i = 0; i < entries; ++i) {
        std::string n = std::to_string(i);
        po += "msgid  \"Data::Text number " + n + "\\n\"\n       \"second line\"\n";
        po += "msgstr \"Text Nummer " + n + "\\n\"\n       \"zweite Zeile\"\n\n";
    }
    return po;
}

void Prepare(int entries) {
    { xbase::CTexte first; }  // the base texts are added once; replace them
    // Clearing first keeps the entries of an earlier run, with another count, out of this one.
    platform::ProgramResources().Clear();
    platform::ProgramResources().AddString(15000,
                                           "\n<Übersetzung fehlt>\n<missing translation>\n\n\n");
    platform::ProgramResources().AddResource("PO", "PO_I18N_DE", MakePo(entries));
}

void BM_LoadDefaults(benchmark::State& state) {
    Prepare(static_cast<int>(state.range(0)));
    xbase::CTexte texts;
    for (auto _ : state) {
        // The same object is loaded again each round, so only the first round starts from a
        // catalogue not yet loaded.
        texts.LoadDefaults();
        benchmark::DoNotOptimize(texts.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadDefaults)->Arg(100)->Arg(2000);

void BM_FindByKey(benchmark::State& state) {
    Prepare(2000);
    xbase::CTexte texts;
    texts.LoadDefaults();
    // Must match MakePo's key text exactly; number 1234 exists because Prepare(2000) numbers its
    // entries 0 to 1999.
    const std::string hit = "Data::Text number 1234\nsecond line";
    const std::string trimmed = "  Data::Text number 1234\nsecond line  ";
    const std::string miss = "Data::Not in the catalogue";
    const std::string* keys[] = {&hit, &trimmed, &miss};
    const std::string& key = *keys[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(texts.FindByKey(key));
}
// The argument indexes keys unchecked, so it must stay within 0 to 2: exact key, key padded with
// blanks, absent key.
BENCHMARK(BM_FindByKey)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
