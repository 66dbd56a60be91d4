#include "base/PoParser.h"

#include <algorithm>

namespace xbase {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : t_(text) {}

    bool AtEnd() const { return p_ >= t_.size() || t_[p_] == '\0'; }
    char Peek() const { return AtEnd() ? '\0' : t_[p_]; }
    void Next() { ++p_; }
    bool Keyword(std::string_view word) const { return t_.substr(p_, word.size()) == word; }
    void Skip(size_t n) { p_ += n; }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(t_[p_]))
            ++p_;
    }
    void SkipComment() {
        while (!AtEnd() && t_[p_] != '\n')
            ++p_;
    }

    // Reads the quoted segments that follow and appends them to out. False when a segment
    // runs to the end of the text without its closing quote.
    bool ReadSegments(std::string& out) {
        for (;;) {
            SkipSpace();
            if (Peek() != '"')
                return true;
            Next();
            for (;;) {
                if (AtEnd())
                    return false;
                char c = t_[p_++];
                if (c == '"')
                    break;
                if (c == '\\' && !AtEnd()) {
                    char e = t_[p_++];
                    if (e != '"')
                        out += '\\';  // \" is a quote; other escapes stay as written
                    out += e;
                    continue;
                }
                out += c;
            }
        }
    }

private:
    std::string_view t_;
    size_t p_ = 0;
};

}  // namespace

std::string UnescapePo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char e = text[i + 1];
            char r = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == '\\' ? '\\' : 0;
            if (r) {
                out += r;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

bool ParsePo(std::string_view text, std::map<std::string, std::string>& map,
             std::vector<std::string>* keyList, bool unescapeTranslation) {
    map.clear();
    bool result = true;
    Scanner s(text);
    while (!s.AtEnd() && result) {
        if (s.Peek() == '#') {
            s.SkipComment();
            continue;
        }
        if (!s.Keyword("msgid")) {
            s.Next();
            continue;
        }
        s.Skip(5);
        std::string id;
        result = s.ReadSegments(id);
        if (!result)
            continue;
        // Look for the msgstr of this msgid past blanks and comments. The header's (empty
        // msgid) is read too, so that its text is not scanned for keywords.
        for (;;) {
            if (s.Peek() == '#') {
                s.SkipComment();
            } else if (IsSpace(s.Peek())) {
                s.Next();
            } else if (s.Keyword("msgstr")) {
                s.Skip(6);
                std::string str;
                result = s.ReadSegments(str);
                if (!id.empty())
                    map[id] = unescapeTranslation ? UnescapePo(str) : str;
                break;
            } else {
                break;
            }
        }
    }
    if (keyList) {
        keyList->clear();
        if (result) {
            for (const auto& kv : map)
                keyList->push_back(kv.first);
            std::sort(keyList->begin(), keyList->end());  // byte order, like the map's
        }
    }
    return result;
}

}  // namespace xbase
