// The writing half of CXParser: the tree below the root as indented text, one node per line,
// CR LF line ends, character data wrapped at kWrapWidth bytes. Everything written is UTF-8.

#include <cstdio>

#include "base/TextCodec.h"
#include "base/XParser.h"
#include "base/XParserEntities.h"
#include "platform/text/Escape.h"

namespace xbase {

namespace {

constexpr std::string_view kIndent = "   ";
constexpr std::string_view kLineEnd = "\r\n";

bool IsSpace(char c) {
    // Bytes of a multi-byte UTF-8 character are 0x80 or above and do not match, so cutting at
    // white space cannot split a character.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void AppendIndent(std::string& out, int depth) {
    for (int i = 0; i < depth; ++i)
        out += kIndent;
}

// Node texts should be UTF-8 already; a stray byte is taken as Windows-1252 so that the
// file stays valid UTF-8.
void AppendUtf8Text(std::string& out, std::string_view text) {
    if (IsValidUtf8(text)) {
        out += text;
    } else {
        out += RepairUtf8(text);
    }
}

}  // namespace

std::string CXParser::EncodeChar(char32_t c) {
    switch (c) {
        case '>':
            return "&gt;";
        case '<':
            return "&lt;";
        case '&':
            return "&amp;";
        case '\'':
            return "&apos;";
        case '"':
            return "&quot;";
        case ' ':
            return "&nbsp;";
        default:
            break;
    }
    std::string out;
    // The range starts at 0xA1 although the table starts at 0xA0: "nbsp" is already taken by the
    // plain blank above, so U+00A0 is written as its UTF-8 bytes. U+00E9 becomes "&eacute;".
    if (c >= 0xA1 && c <= 0xFF) {
        out += '&';
        out += detail::kLatin1EntityNames[c - 0xA0];
        out += ';';
    } else {
        AppendUtf8(out, c);
    }
    return out;
}

std::string CXParser::EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            ++pos;
            // This list must name the same ASCII characters as the switch in EncodeChar; one
            // missing here would be written unescaped. Other ASCII bytes skip the call and its
            // temporary string.
            if (byte == ' ' || byte == '&' || byte == '<' || byte == '>' || byte == '"' ||
                byte == '\'') {
                out += EncodeChar(byte);
            } else {
                out += static_cast<char>(byte);
            }
            continue;
        }
        // On success DecodeUtf8 moves pos past the character itself; only the failure branch below
        // has to step on, by the single byte it converts.
        const long cp = DecodeUtf8(text, pos);
        if (cp >= 0) {
            out += EncodeChar(static_cast<char32_t>(cp));
        } else {
            out += EncodeChar(Windows1252ToCodePoint(byte));
            ++pos;
        }
    }
    return out;
}

std::string CXParser::EscapeAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\r':
                // CR LF counts as one line break, so "\r\n\n" gives two "<br>" and not three.
                if (i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
                out += "<br>";
                break;
            case '\n':
                out += "<br>";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // The text is handled byte by byte, with no check of its UTF-8; WriteElement does
                // that on the escaped result.
                if (const char* entity = platform::text::MarkupEntity(c))
                    out += entity;
                else
                    out += c;
                break;
        }
    }
    return out;
}

bool CXParser::SaveToString(std::string& out) const {
    if (m_root.ChildCount() == 0)
        return false;
    out.clear();
    // The result of WriteNode is ignored: a node that writes nothing is left out, and the save
    // still succeeds. Output can therefore be empty although true is returned.
    for (const auto& node : m_root.GetChildren())
        WriteNode(out, *node, 0);
    return true;
}

bool CXParser::WriteNode(std::string& out, const CXParserObject& node, int depth) const {
    // These four kinds keep their content in the name, which goes out between the delimiters
    // without entity escaping.
    const auto simple = [&](std::string_view open, std::string_view close) {
        AppendIndent(out, depth);
        out += open;
        AppendUtf8Text(out, node.Name());
        out += close;
        out += kLineEnd;
        return true;
    };
    switch (node.Kind()) {
        case CXParserObject::kCData:
            return simple("<![CDATA[", "]]>");
        case CXParserObject::kComment:
            return simple("<!--", "-->");
        case CXParserObject::kMarkup:
            return simple("<!", ">");
        case CXParserObject::kProcessing:
            return simple("<?", "?>");
        case CXParserObject::kElement:
            // The cast trusts the kind, so a node set to kElement must really be a
            // CXParserElement.
            WriteElement(out, static_cast<const CXParserElement&>(node), depth);
            return true;
        case CXParserObject::kText:
            return WriteText(out, node, depth, true);
        case CXParserObject::kRaw:
            return WriteText(out, node, depth, false);
        default:
            // Reached by kPlain and kAttribute, among others; attributes are written by
            // WriteElement and not as nodes.
            return false;
    }
}

void CXParser::WriteElement(std::string& out, const CXParserElement& element, int depth) const {
    AppendIndent(out, depth);
    out += '<';
    AppendUtf8Text(out, element.Name());
    for (const auto& attr : element.GetAttributes()) {
        out += ' ';
        AppendUtf8Text(out, attr->Name());
        out += '=';
        switch (attr->ValueType()) {
            case CXAttribute::kIntValue: {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\"%d\"", static_cast<int>(attr->GetIntValue()));
                out += buf;
                break;
            }
            case CXAttribute::kTextValue:
                out += '"';
                AppendUtf8Text(out, EscapeAttribute(attr->TextValue()));
                out += '"';
                break;
            default:
                // An attribute without a value still gets empty quotes, so that a value follows
                // the equals sign.
                out += "\"\"";
                break;
        }
    }
    // The test counts children, not output: an element whose only child writes nothing still gets
    // separate start and end tags.
    if (element.ChildCount() == 0) {
        out += "/>";
        out += kLineEnd;
        return;
    }
    out += '>';
    out += kLineEnd;
    for (const auto& child : element.GetChildren())
        WriteNode(out, *child, depth + 1);
    AppendIndent(out, depth);
    out += "</";
    AppendUtf8Text(out, element.Name());
    out += '>';
    out += kLineEnd;
}

// Character data is cut into words (each up to and including its white-space separator)
// and the words are filled into lines below kWrapWidth bytes; a word ending in LF ends its
// line. A word longer than the width stands alone on its line.
bool CXParser::WriteText(std::string& out, const CXParserObject& node, int depth,
                         bool escape) const {
    // Escaping comes before trimming and wrapping, and it turns blanks into "&nbsp;". In escaped
    // text, blanks therefore survive at both ends and offer no place to break, which leaves tabs
    // and line breaks as separators. Raw text is trimmed and wrapped at its blanks too. The string
    // must outlive the view taken of it below.
    const std::string written = escape ? EscapeText(node.Name()) : RepairUtf8(node.Name());
    std::string_view text = written;
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return false;

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lineLength = 0;
        const std::size_t lineStart = pos;
        while (pos < text.size()) {
            std::size_t sep = pos;
            while (sep < text.size() && !IsSpace(text[sep]))
                ++sep;
            const bool last = sep >= text.size();
            const std::size_t wordEnd = last ? text.size() : sep + 1;
            // The last word has no separator, so one byte is added to measure it like the others.
            const std::size_t counted = wordEnd - pos + (last ? 1 : 0);
            // A line holding 70 bytes takes a word of 8 letters and its separator, 79 in all, but
            // not one of 9 letters, which would make 80. The test for a non-empty line guarantees
            // progress: without it, a word of 100 bytes would be refused on every new line and the
            // outer loop would never end.
            if (lineLength > 0 && lineLength + counted >= kWrapWidth)
                break;
            lineLength += wordEnd - pos;
            pos = wordEnd;
            const bool endsWithLf = !last && text[sep] == '\n';
            // The width is reached here only by an overlong first word, which then closes its own
            // line.
            if (lineLength >= kWrapWidth || endsWithLf)
                break;
        }
        // The indent is not part of the counted width, so deeply nested lines can run past
        // kWrapWidth. Each word keeps its separator, which stays at the end of the line before CR
        // LF.
        AppendIndent(out, depth);
        out += text.substr(lineStart, pos - lineStart);
        out += kLineEnd;
    }
    return true;
}

}  // namespace xbase
