// Parse and write speed of the XML reader and writer on a workbook-shaped document.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/XParser.h"

using namespace xbase;

namespace {

std::string Workbook(int items) {
    CXParser x;
    // Added before the workbook element because an XML declaration may have nothing in front of
    // it.
    x.Root().AddChild(std::make_unique<CXParserObject>(nullptr, CXParserObject::kProcessing,
                                                       "xml version=\"1.0\" encoding=\"utf-8\""));
    CXParserElement* book = x.Root().AddElement("QuorvixWorkbook");
    CXParserElement* device = book->AddElement("Device");
    device->SetAttribute("Name", "Plc1");
    device->SetAttribute("Connection", "192.168.0.10,102,0,2,OFFLINE");
    CXParserElement* group = nullptr;
    for (int i = 0; i < items; ++i) {
        // True at i = 0 as well, so group is set before its first use below. 250 items would give
        // groups 0 and 1 with 100 each and group 2 with 50.
        if (i % 100 == 0) {
            group = device->AddElement("Group");
            group->SetAttribute("Name", "Gruppe " + std::to_string(i / 100));
        }
        CXParserElement* item = group->AddElement("Item");
        char name[32];
        // Padding to five digits (42 becomes Temp00042) keeps the names equally long for both
        // benchmark sizes.
        std::snprintf(name, sizeof name, "Temp%05d", i);
        item->SetAttribute("Name", name);
        // The markup characters need escaping on writing and decoding on parsing, and the umlaut
        // takes two bytes in UTF-8, so both directions do more than copy plain ASCII.
        item->SetAttribute("Comment", "Tank <A> & \"Zulauf\" Überdruck");
        item->SetAttribute("Address", "DB10.DBW" + std::to_string(2 * i) + ",rw");
        item->SetIntAttribute("DataType", 2);
        item->SetIntAttribute("Conversion", 0);
        item->SetIntAttribute("Readrate", 1000);
        item->SetIntAttribute("Format", 0);
    }
    std::string out;
    x.SaveToString(out);
    return out;
}

void BM_Parse(benchmark::State& state) {
    const std::string text = Workbook(static_cast<int>(state.range(0)));
    // One parser serves all iterations, so every Parse after the first starts on a parser already
    // used.
    CXParser parser;
    for (auto _ : state) {
        bool ok = parser.Parse(std::string_view(text));
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Parse)->Arg(100)->Arg(10000);

void BM_Write(benchmark::State& state) {
    CXParser parser;
    // The text is a temporary that lives only until this statement ends. The saves below run after
    // it is gone, so they depend on the parser holding no view into it.
    parser.Parse(std::string_view(Workbook(static_cast<int>(state.range(0)))));
    std::string out;
    for (auto _ : state) {
        parser.SaveToString(out);
        benchmark::DoNotOptimize(out.data());
    }
    // Takes the length of the last text for every pass, which holds as long as SaveToString
    // replaces what out contained.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_Write)->Arg(100)->Arg(10000);

}  // namespace
