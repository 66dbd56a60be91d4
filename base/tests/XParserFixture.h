#pragma once
// Test helper: a parser whose error reports are collected.

#include <string>
#include <string_view>
#include <vector>

#include "base/XParser.h"

namespace xbase::test {

struct ErrorReport {
    int code;
    std::string message;
    int line;
    int column;
};

class CollectingParser {
public:
    CollectingParser() { parser.SetErrorCallback(&Collect, this); }

    bool Parse(std::string_view text) {
        reports.clear();
        return parser.Parse(text);
    }

    // The first element child of the root, or null.
    CXParserElement* First() {
        for (const auto& node : parser.Root().GetChildren()) {
            if (node->Kind() == CXParserObject::kElement) {
                return static_cast<CXParserElement*>(node.get());
            }
        }
        return nullptr;
    }

    CXParser parser;
    std::vector<ErrorReport> reports;

private:
    static void Collect(int code, const char* message, int line, int column, void* user) {
        static_cast<CollectingParser*>(user)->reports.push_back({code, message, line, column});
    }
};

}  // namespace xbase::test
