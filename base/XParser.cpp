/*
 * Parses XML-like text by recursive descent into a tree of nodes below m_root. GetChar delivers
 * the characters and keeps line and column, NextToken groups them into token codes, and
 * ParseContent chooses a parser by code, calling itself for the content of a non-empty element.
 * Looking ahead means saving a Mark and restoring it. Errors go through ReportError, which informs
 * the callback and sets m_failed for those that spoil the result. Entities declared in a DOCTYPE
 * stay in m_declared until the parse ends.
 */
#include "base/XParser.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "base/TextCodec.h"
#include "base/XParserEntities.h"
#include "platform/text/Hex.h"
#include "platform/text/NoCase.h"

namespace xbase {

namespace {

// Token codes of the tokenizer.
constexpr std::uint32_t kElementsPerStopCheck = 4096;
constexpr int kTokStartTag = 0;      // '<' followed by another character
constexpr int kTokEndTag = 1;        // "</"
constexpr int kTokProcessing = 2;    // "<?"
constexpr int kTokClose = 4;         // '>'
constexpr int kTokEmptyClose = 5;    // "/>"
constexpr int kTokComment = 6;       // "<!--"
constexpr int kTokMarkup = 7;        // "<!"
constexpr int kTokCommentEnd = 8;    // "-->"
constexpr int kTokEquals = 9;        // '='
constexpr int kTokDoubleQuote = 10;  // '"'
constexpr int kTokSingleQuote = 11;  // '\''
constexpr int kTokOther = 12;        // anything else; the character is given back

// Longest error message handed to the callback; names and texts in it are cut.
constexpr std::size_t kMaxMessage = 1024;

// The range runs from 9 to 13: tab, line feed, vertical tab, form feed and carriage return. Unlike
// isspace, the answer does not depend on the locale.
bool IsSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
bool IsAsciiAlnum(int c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// A dot or a byte above 0x7F is no name character, so ParseName reports it as illegal.
bool IsNameChar(int c) {
    return IsAsciiAlnum(c) || c == '-' || c == ':' || c == '_';
}

const std::unordered_map<std::string_view, char32_t>& BuiltInEntities() {
    static const auto* table = [] {
        // Built on first use and never deleted, so it stays usable even while static objects are
        // being destroyed. The keys are views, so the names behind them must live as long.
        auto* t = new std::unordered_map<std::string_view, char32_t>{
            {"gt", '>'}, {"lt", '<'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
        // The code less 0xA0 is the index of the name: 0xE9 takes entry 73. 0xA0 itself becomes a
        // plain space, which Trim can then remove at the ends of a text.
        for (char32_t c = 0xA0; c <= 0xFF; ++c) {
            (*t)[detail::kLatin1EntityNames[c - 0xA0]] = c == 0xA0 ? U' ' : c;
        }
        return t;
    }();
    return *table;
}

// Attribute values are decoded in one pass, so that every text the writer produces reads
// back as it was: "&amp;lt;" is "&lt;", and only the writer's "<br>" is a line break.
std::string DecodeAttributeValue(std::string_view s) {
    static constexpr struct {
        std::string_view from;
        char to;
    } kReplacements[] = {{"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'},
                         {"&quot;", '"'}, {"&apos;", '\''}, {"<br>", '\n'}};
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        // Only these two characters can begin a replacement. References outside the table, such as
        // "&#65;" or an entity declared in the DOCTYPE, match nothing and are copied unchanged;
        // ParseText is where those are decoded.
        if (s[i] == '&' || s[i] == '<') {
            for (const auto& r : kReplacements) {
                if (s.compare(i, r.from.size(), r.from) == 0) {
                    out += r.to;
                    i += r.from.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += s[i++];
    }
    return out;
}

// Only narrows the view; the result still points into the caller's text and must be copied before
// that text goes away.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

}  // namespace

CXParser::CXParser() {
    m_root.SetName("[Root]");
}

CXParser::~CXParser() = default;

// The results are string literals, so the caller neither frees them nor has to copy them.
const char* CXParser::GetErrorText(int code) {
    switch (code) {
        case kErrNullBuffer:
            return "NULL buffer passed in";
        case kErrEndOfBuffer:
            return "Unexpected end of buffer";
        case kErrOutOfMemory:
            return "Out of memory";
        case kErrNoToken:
            return "Unable to retrieve a token";
        case kErrIllegalChar:
            return "Illegal characters encountered in token";
        case kErrUnexpectedToken:
            return "Unexpected token type";
        case kErrMissingEndTag:
            return "Missing end tag";
        case kErrBadEntity:
            return "Bad entity string";
        case kErrBadInteger:
            return "Bad integer value";
        case kErrMissingBracket:
            return "Missing end bracket in tag";
        case kErrLimit:
            return "Document exceeds a limit";
        case kErrStopped:
            return "Parsing stopped";
        case kErrUnexpectedEndTag:
            return "Unexpected end tag";
        default:
            return "Unknown Error";
    }
}

// Clears the tree and the scanning state, but leaves the callback, m_strictEndTags and m_stopCheck
// as they were set. m_elementsToCheck is not cleared either, so the count towards the next stop
// check runs on from one parse to the next.
void CXParser::Reset() {
    m_token = -1;
    m_root.DeleteChildren();
    m_root.DeleteAttributes();
    m_declared.clear();
    m_begin = m_end = m_pos = nullptr;
    m_line = m_column = 0;
    m_failed = false;
}

bool CXParser::Parse(const char* text) {
    if (!text) {
        Reset();
        ReportError(kErrNullBuffer, "NULL buffer supplied.");
        return false;
    }
    return Parse(std::string_view(text));
}

bool CXParser::Parse(std::string_view text) {
    Reset();
    m_begin = m_pos = text.data();
    m_end = text.data() + text.size();
    m_entityBytes = 0;
    // Bounds what entity references may add in one parse. Without it a short document could
    // declare one long entity and repeat its reference until memory runs out. The bound grows with
    // the input and does not fall below kMinEntityBudget.
    m_entityBudget = std::max(kEntityBudgetFactor * text.size(), kMinEntityBudget);
    m_line = 1;
    m_column = 0;
    m_root.SetName("[Root]");
    // Both tests are needed: a NUL byte between top-level nodes looks to ParseContent like the
    // normal end of the text, so it answers true, and m_failed alone shows that an error was
    // reported.
    const bool ok = ParseContent(&m_root, 0) && !m_failed;
    // The text belongs to the caller; keep no pointer into it.
    m_begin = m_end = m_pos = nullptr;
    m_declared.clear();
    return ok;
}

// The copy lives until Parse returns, so the caller's buffer may change while the callback runs.
// Null goes on to Parse, which reports it.
bool CXParser::ParseCopy(const char* text) {
    if (!text)
        return Parse(static_cast<const char*>(nullptr));
    const std::string copy(text);
    return Parse(std::string_view(copy));
}

bool CXParser::ParseFile(const std::string& path) {
    const std::optional<std::string> text = LoadFile(path);
    // Parse is not called in this case, so its Reset does not run and its errors do not reach the
    // callback.
    if (!text)
        return false;
    return Parse(std::string_view(*text));
}

void CXParser::ReportError(int code, const char* format, ...) {
    char buffer[kMaxMessage];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf answers the length the whole message would need, or a negative number on failure.
    // For a message of 1500 bytes n is 1500 and 1023 bytes are kept; for a negative n the message
    // is empty.
    std::string message(buffer, n < 0 ? 0 : std::min<std::size_t>(n, sizeof buffer - 1));
    if (n >= static_cast<int>(sizeof buffer)) {
        // Cut: drop a UTF-8 sequence that the cut left incomplete.
        std::size_t lead = message.size();
        while (lead > 0 && message.size() - lead < 4 &&
               (static_cast<unsigned char>(message[lead - 1]) & 0xC0) == 0x80) {
            --lead;
        }
        // lead now counts the bytes up to the last one that is no continuation byte. If that byte
        // begins a sequence which does not decode, the sequence goes: a cut after E2 82, the first
        // two bytes of E2 82 AC, removes both.
        if (lead > 0 && static_cast<unsigned char>(message[lead - 1]) >= 0xC0) {
            std::size_t pos = lead - 1;
            if (DecodeUtf8(message, pos) < 0)
                message.resize(lead - 1);
        }
    }
    message = RepairUtf8(message);  // bytes from the input that are no UTF-8
    // These codes are passed to the callback without setting m_failed, so the parse may still
    // succeed. A new error code counts as fatal unless it is added here.
    const bool goesOn = code == kErrBadEntity || code == kErrUnexpectedEndTag ||
                        (code == kErrMissingEndTag && !m_strictEndTags);
    if (!goesOn)
        m_failed = true;
    // The message is a local string, so the callback must copy it if it wants to keep it. Line and
    // column are those of the scanner at this moment, usually just behind the cause.
    if (m_callback)
        m_callback(code, message.c_str(), m_line, m_column, m_user);
}

void CXParser::ReportIllegalChar(int c, const char* where) {
    // Blanks, control characters and bytes from 0x7F up are shown as hex; a single byte of a
    // longer UTF-8 sequence would not be valid text in the message.
    if (c > ' ' && c < 0x7F) {
        ReportError(kErrIllegalChar, "Illegal character (%c) encountered while %s.", c, where);
    } else {
        ReportError(kErrIllegalChar, "Illegal character (0x%02X) encountered while %s.", c, where);
    }
}

// Scanner: one character at a time, CR LF and a lone CR delivered as LF; 0 at the end.
int CXParser::GetChar() {
    // The end can be read any number of times and gives 0 each time, so callers test for 0 rather
    // than for a position.
    if (m_pos >= m_end)
        return 0;
    int c = static_cast<unsigned char>(*m_pos);
    if (c == 0) {
        // A NUL byte inside the document: stop here, once, with an error.
        ++m_column;
        // The NUL is not consumed, so the column is raised just for the report, to point at the
        // NUL and not at the character before it.
        ReportError(kErrIllegalChar, "Illegal character (0x00) encountered.");
        --m_column;
        // With the end moved here, later calls take the branch at the top, so reading this spot
        // again after a Restore does not report the error twice.
        m_end = m_pos;
        return 0;
    }
    ++m_pos;
    // One delivered character may take two bytes. Going back therefore needs a saved Mark;
    // stepping m_pos back by one could land between CR and LF and count the line twice.
    if (c == '\r') {
        if (m_pos < m_end && *m_pos == '\n')
            ++m_pos;
        c = '\n';
    }
    if (c == '\n') {
        ++m_line;
        m_column = 0;
    } else if ((c & 0xC0) != 0x80) {
        ++m_column;  // UTF-8 continuation bytes belong to the character before
    }
    return c;
}

// Consumes nothing. The length is tested first because the view must not reach beyond m_end. The
// bytes are compared raw, without the CR translation of GetChar.
bool CXParser::LookingAt(std::string_view s) const {
    return static_cast<std::size_t>(m_end - m_pos) >= s.size() &&
           std::string_view(m_pos, s.size()) == s;
}

// Goes through GetChar instead of adding n to m_pos, so that line and column stay right.
void CXParser::Skip(std::size_t n) {
    while (n-- > 0)
        GetChar();
}

// Leaves the position at the first character that is no white space. False means that the text
// ended first.
bool CXParser::SkipSpace() {
    while (true) {
        const Mark m = Save();
        const int c = GetChar();
        if (c == 0)
            return false;
        if (!IsSpace(c)) {
            Restore(m);
            return true;
        }
    }
}

// Skips white space, then sets code and m_token and keeps the start of the token in m_tokenStart,
// so that ParseContent can go back to it when the token proves to be text. False means that the
// text ended, perhaps inside a token as after a lone '<'; code is then left as it was.
bool CXParser::NextToken(int& code) {
    if (!SkipSpace())
        return false;
    m_token = -1;
    m_tokenStart = Save();
    const int c = GetChar();
    switch (c) {
        case 0:
            return false;
        case '<': {
            const Mark after = Save();
            const int n = GetChar();
            if (n == 0)
                return false;
            if (n == '?') {
                code = kTokProcessing;
            } else if (n == '/') {
                code = kTokEndTag;
            } else if (n == '!') {
                if (LookingAt("--")) {
                    Skip(2);
                    code = kTokComment;
                } else {
                    code = kTokMarkup;
                }
            } else {
                // Gives back the character behind '<' but not the '<' itself, so ParseStartTag
                // begins at the name.
                Restore(after);
                code = kTokStartTag;
            }
            break;
        }
        case '>':
            code = kTokClose;
            break;
        case '/': {
            const int n = GetChar();
            if (n == 0)
                return false;
            if (n == '>') {
                code = kTokEmptyClose;
            } else {
                // A slash without '>' is given back. Inside a tag ParseName then stops at it with
                // an empty name, and ParseAttributes reports that no '=' follows.
                Restore(m_tokenStart);
                code = kTokOther;
            }
            break;
        }
        case '=':
            code = kTokEquals;
            break;
        case '"':
            code = kTokDoubleQuote;
            break;
        case '\'':
            code = kTokSingleQuote;
            break;
        case '-':
            if (LookingAt("->")) {
                Skip(2);
                code = kTokCommentEnd;
            } else {
                // Giving the '-' back keeps the sign of an unquoted number: for a=-5, ParseInteger
                // starts at the '-'.
                Restore(m_tokenStart);
                code = kTokOther;
            }
            break;
        default:
            Restore(m_tokenStart);
            code = kTokOther;
            break;
    }
    m_token = code;
    return true;
}

// Reads up to a delimiter and gives it back for the next token. A delimiter at the start yields an
// empty name and still answers true. The end of the text is an error even behind a complete name,
// because a tag needs at least a '>' after it.
bool CXParser::ParseName(std::string& name) {
    name.clear();
    while (true) {
        const Mark m = Save();
        const int c = GetChar();
        if (c == 0) {
            name.clear();
            ReportError(kErrEndOfBuffer, "Unexpected end of buffer while name.");
            return false;
        }
        if (IsNameChar(c)) {
            if (name.size() >= kMaxNameLength) {
                name.clear();
                ReportError(kErrLimit, "Name longer than %zu characters.", kMaxNameLength);
                return false;
            }
            name += static_cast<char>(c);
        } else if (c == '>' || c == '/' || c == '=' || IsSpace(c)) {
            Restore(m);
            return true;
        } else {
            name.clear();
            ReportIllegalChar(c, "parsing name");
            return false;
        }
    }
}

bool CXParser::ParseInteger(std::int32_t& value, const std::string& element,
                            const std::string& name) {
    Mark m = Save();
    int c = GetChar();
    const bool sign = c == '-' || c == '+';
    const bool negative = c == '-';
    // Without a sign, the character just read may be the first digit, so the loop below has to see
    // it again.
    if (!sign)
        Restore(m);
    // atoi rules: a lone sign is 0, and a number beyond 32 bits takes the nearest limit, so a
    // hand-edited file still opens.
    constexpr long long kBeyond = static_cast<long long>(INT32_MAX) + 2;
    long long magnitude = 0;
    std::size_t digits = 0;
    while (true) {
        m = Save();
        c = GetChar();
        if (!IsDigit(c))
            break;
        ++digits;
        // Held at kBeyond, 2147483649, the value cannot overflow however many digits follow, yet
        // still lies outside both limits. 99999999999 ends there and is clamped to 2147483647, or
        // with a minus to -2147483648. The magnitude 2147483648 is below kBeyond, so the smallest
        // 32-bit number is read exactly.
        magnitude = std::min(magnitude * 10 + (c - '0'), kBeyond);
    }
    if (c == 0) {
        ReportError(kErrEndOfBuffer, "Unexpected end of buffer while parsing integer.");
        return false;
    }
    // The character behind the number goes back, so a '>' or "/>" directly after it still closes
    // the tag.
    Restore(m);
    if (digits == 0 && !sign) {
        ReportError(kErrBadInteger, "Bad integer value (element %s, name %s).", element.c_str(),
                    name.c_str());
        return false;
    }
    value = static_cast<std::int32_t>(std::clamp(negative ? -magnitude : magnitude,
                                                 static_cast<long long>(INT32_MIN),
                                                 static_cast<long long>(INT32_MAX)));
    return true;
}

// Tested before adding, so a text of exactly kMaxTextLength bytes is accepted. The next byte is
// reported as kErrLimit, which fails the parse; callers give up on false.
bool CXParser::AppendLimited(std::string& out, int c) {
    if (out.size() >= kMaxTextLength) {
        ReportError(kErrLimit, "Text longer than %zu bytes.", kMaxTextLength);
        return false;
    }
    out += static_cast<char>(c);
    return true;
}

// Starts behind the opening quote and consumes the closing one without storing it. Until then
// everything is taken as it stands, including '<', '>', line breaks and the other kind of quote.
bool CXParser::ParseString(int terminator, std::string& out) {
    out.clear();
    while (true) {
        const int c = GetChar();
        if (c == 0) {
            ReportError(kErrEndOfBuffer, "Unexpected end of buffer while parsing string.");
            return false;
        }
        if (c == terminator)
            return true;
        if (!AppendLimited(out, c))
            return false;
    }
}

// Consumes the terminator but leaves it out of the result. It is looked for before each character
// is read, so an empty body works: "<!---->" gives a comment with empty text.
bool CXParser::ParseUntil(std::string_view terminator, std::string& out, const char* endMessage) {
    out.clear();
    while (!LookingAt(terminator)) {
        const int c = GetChar();
        if (c == 0) {
            // The message is passed as an argument, not as the format, so a percent sign in it
            // would have no effect.
            ReportError(kErrEndOfBuffer, "%s", endMessage);
            return false;
        }
        if (!AppendLimited(out, c))
            return false;
    }
    Skip(terminator.size());
    return true;
}

// Adds nodes to the element until its end tag has been read, or at depth 0 until the text ends.
// When it answers false the error has already been reported, so the levels above just return.
bool CXParser::ParseContent(CXParserElement* element, int depth) {
    int code = -1;
    while (NextToken(code)) {
        switch (code) {
            case kTokStartTag: {
                // The counter is shared by all levels, so m_stopCheck is asked once in 4096 start
                // tags of the document, wherever they are nested. A document with few elements may
                // finish without being asked.
                if (m_stopCheck && ++m_elementsToCheck >= kElementsPerStopCheck) {
                    m_elementsToCheck = 0;
                    if (m_stopCheck()) {
                        ReportError(kErrStopped, "Parsing stopped.");
                        return false;
                    }
                }
                bool isEmpty = false;
                std::unique_ptr<CXParserElement> child = ParseStartTag(element, isEmpty);
                if (!child)
                    return false;
                // Limits the recursion and with it the use of the stack. depth is that of the
                // enclosing content, 0 for the root, so an element at level kMaxDepth still passes
                // and one below it fails, even if empty. The test follows ParseStartTag because
                // the message needs the name.
                if (depth + 1 > kMaxDepth) {
                    ReportError(kErrLimit, "Element '%s' nested deeper than %d levels.",
                                child->Name().c_str(), kMaxDepth);
                    return false;
                }
                if (!isEmpty && !ParseContent(child.get(), depth + 1))
                    return false;
                // The child joins the tree only once its content is complete; on an error it is
                // dropped with all below it. After a failed parse the root therefore holds just
                // the top-level nodes finished before the error.
                element->AddChild(std::move(child));
                break;
            }
            case kTokEndTag: {
                std::string name;
                if (!ParseEndTag(name))
                    return false;
                // No element is open at this level, so the stray tag is reported and dropped, and
                // parsing goes on.
                if (depth == 0) {
                    ReportError(kErrUnexpectedEndTag, "Unexpected end tag '%s'.", name.c_str());
                    break;
                }
                if (element->NameEquals(name, false))
                    return true;
                ReportError(kErrMissingEndTag,
                            "Expecting end tag '%s'. Found end tag '%s' instead.",
                            element->Name().c_str(), name.c_str());
                // Otherwise the wrong end tag is dropped and the element stays open. In
                // "<a><b></a></b></a>" the first "</a>" is reported, "</b>" closes b and the last
                // "</a>" closes a.
                if (m_strictEndTags)
                    return false;
                break;
            }
            case kTokProcessing:
            case kTokComment:
            case kTokMarkup: {
                std::unique_ptr<CXParserObject> node = code == kTokProcessing
                                                           ? ParseProcessingInstruction(element)
                                                       : code == kTokComment ? ParseComment(element)
                                                                             : ParseMarkup(element);
                if (!node)
                    return false;
                element->AddChild(std::move(node));
                break;
            }
            case kTokEquals:
            case kTokDoubleQuote:
            case kTokSingleQuote:
            case kTokOther: {
                // Character data that begins with one of these keeps it.
                Restore(m_tokenStart);
                std::unique_ptr<CXParserObject> node = ParseText(element);
                if (!node)
                    return false;
                element->AddChild(std::move(node));
                break;
            }
            // A '>', "/>" or "-->" where new content would begin comes here and fails the parse.
            // Further into a text the same characters do no harm, because ParseText reads them
            // without NextToken.
            default:
                ReportError(kErrUnexpectedToken, "Unexpected token.");
                return false;
        }
    }
    // Running out of text is the normal end for the root alone. Inside an element the answer is
    // false, even when m_strictEndTags is off.
    if (depth == 0)
        return true;
    ReportError(kErrMissingEndTag, "Missing end tag '%s'.", element->Name().c_str());
    return false;
}

// Starts behind the '<'. Null means that the error has been reported; otherwise isEmpty tells the
// caller whether there is content and an end tag to read.
std::unique_ptr<CXParserElement> CXParser::ParseStartTag(CXParserElement* parent, bool& isEmpty) {
    int code = -1;
    if (!NextToken(code)) {
        ReportError(kErrEndOfBuffer, "Unexpected end of buffer while searching for tag name.");
        return nullptr;
    }
    if (code != kTokOther) {
        ReportError(kErrUnexpectedToken, "Expecting tag name - none found.");
        return nullptr;
    }
    std::string name;
    // Taken before the attributes, which may spread over several lines, so the element keeps the
    // line of its name.
    const int line = m_line;
    if (!ParseName(name))
        return nullptr;
    auto element = std::make_unique<CXParserElement>(parent, name);
    element->SetLine(line);
    if (!ParseAttributes(element.get()))
        return nullptr;
    // m_token still holds the token that ended the attribute list. No other NextToken call may
    // come between ParseAttributes and this test.
    if (m_token == kTokClose) {
        isEmpty = false;
    } else if (m_token == kTokEmptyClose) {
        isEmpty = true;
    } else {
        ReportError(kErrMissingBracket, "Closing bracket for start tag '%s' not found.",
                    name.c_str());
        return nullptr;
    }
    return element;
}

bool CXParser::ParseAttributes(CXParserElement* element) {
    const std::string& elementName = element->Name();
    while (true) {
        int code = -1;
        if (!NextToken(code)) {
            ReportError(kErrEndOfBuffer, "Unexpected end of buffer.");
            return false;
        }
        // Any token that cannot begin a name ends the list without an error here; ParseStartTag
        // decides whether it closes the tag properly.
        if (code != kTokOther)
            return true;
        std::string name;
        if (!ParseName(name))
            return false;
        if (!NextToken(code)) {
            ReportError(kErrNoToken, "Error while parsing attribute (element %s, name %s).",
                        elementName.c_str(), name.c_str());
            return false;
        }
        if (code != kTokEquals) {
            ReportError(kErrUnexpectedToken,
                        "Unexpected token while parsing attribute (element %s, name %s).",
                        elementName.c_str(), name.c_str());
            return false;
        }
        if (!NextToken(code)) {
            ReportError(kErrNoToken, "Error while parsing attribute (element %s, name %s).",
                        elementName.c_str(), name.c_str());
            return false;
        }
        // A value without quotes has to be an integer: a=5 adds an integer attribute, while a="5"
        // adds a string.
        if (code == kTokOther) {
            std::int32_t value = 0;
            if (!ParseInteger(value, elementName, name))
                return false;
            element->AddIntAttribute(name, value);
        } else if (code == kTokDoubleQuote || code == kTokSingleQuote) {
            std::string value;
            if (!ParseString(code == kTokDoubleQuote ? '"' : '\'', value))
                return false;
            element->AddAttribute(name, DecodeAttributeValue(value));
        } else {
            ReportError(kErrUnexpectedToken,
                        "Unexpected token while parsing attribute (element %s, name %s).",
                        elementName.c_str(), name.c_str());
            return false;
        }
    }
}

// Starts behind "</" and consumes the '>'. NextToken skips white space on both sides of the name,
// so "</ a >" is read as "a".
bool CXParser::ParseEndTag(std::string& name) {
    int code = -1;
    if (!NextToken(code)) {
        ReportError(kErrNoToken, "Unexpected end of buffer while parsing endtag.");
        return false;
    }
    if (code != kTokOther) {
        ReportError(kErrUnexpectedToken, "Missing end tag name.");
        return false;
    }
    if (!ParseName(name))
        return false;
    if (!NextToken(code) || code != kTokClose) {
        ReportError(kErrNoToken, "Missing end bracket while parsing end tag '%s'.", name.c_str());
        return false;
    }
    return true;
}

// The node keeps all that stands between "<?" and "?>", including the leading name: "<?xml
// version="1.0"?>" gives the text xml version="1.0".
std::unique_ptr<CXParserObject> CXParser::ParseProcessingInstruction(CXParserElement* parent) {
    std::string text;
    if (!ParseUntil("?>", text, "Unexpected end of buffer while parsing processing instruction.")) {
        return nullptr;
    }
    return std::make_unique<CXParserObject>(parent, CXParserObject::kProcessing, std::move(text));
}

std::unique_ptr<CXParserObject> CXParser::ParseComment(CXParserElement* parent) {
    std::string text;
    if (!ParseUntil("-->", text, "Unexpected end of buffer while parsing comment.")) {
        return nullptr;
    }
    return std::make_unique<CXParserObject>(parent, CXParserObject::kComment, std::move(text));
}

std::unique_ptr<CXParserObject> CXParser::ParseMarkup(CXParserElement* parent) {
    std::string text;
    // CDATA is stored raw: entity references in it are not decoded, and white space at its ends is
    // not trimmed as it is in ParseText.
    if (LookingAt("[CDATA[")) {
        Skip(7);
        if (!ParseUntil("]]>", text, "Unexpected end of buffer while CDATA."))
            return nullptr;
        return std::make_unique<CXParserObject>(parent, CXParserObject::kCData, std::move(text));
    }
    // The keyword is looked at but not consumed, so it stays in the node's text: "<!DOCTYPE note
    // [...]>" gives "DOCTYPE note ", with the blank that stood before the bracket.
    if (LookingAt("DOCTYPE"))
        return ParseDoctype(parent);
    if (!ParseUntil(">", text, "Unexpected end of buffer while parsing markup."))
        return nullptr;
    return std::make_unique<CXParserObject>(parent, CXParserObject::kMarkup, std::move(text));
}

// The DOCTYPE node keeps the declaration without its internal subset; the subset's entity
// declarations hold for the rest of this parse.
std::unique_ptr<CXParserObject> CXParser::ParseDoctype(CXParserElement* parent) {
    std::string text;
    while (true) {
        const int c = GetChar();
        if (c == 0) {
            ReportError(kErrEndOfBuffer, "Unexpected end of buffer while parsing DOCTYPE entry.");
            return nullptr;
        }
        if (c == '>')
            break;
        if (c == '[') {
            if (!ParseInternalSubset())
                return nullptr;
            continue;
        }
        if (!AppendLimited(text, c))
            return nullptr;
    }
    return std::make_unique<CXParserObject>(parent, CXParserObject::kMarkup, std::move(text));
}

// Starts behind the '[' and consumes the closing ']'. Characters between declarations are skipped,
// and a ']' inside a declaration does not end the subset, because the inner loop reads each
// declaration through its '>'.
bool CXParser::ParseInternalSubset() {
    static constexpr const char* kEnd = "Unexpected end of buffer while parsing DOCTYPE entry.";
    while (true) {
        int c = GetChar();
        if (c == 0) {
            ReportError(kErrEndOfBuffer, "%s", kEnd);
            return false;
        }
        if (c == ']')
            return true;
        if (c != '<')
            continue;
        std::string declaration;
        // Comments are taken out before quotes are tracked; the apostrophe of a word like "don't"
        // would otherwise open a literal and hide the '>' that ends the comment.
        if (LookingAt("!--")) {
            if (!ParseUntil("-->", declaration, kEnd))
                return false;
            continue;
        }
        // Up to the '>' that is not inside a quoted literal.
        int quote = 0;
        while (true) {
            c = GetChar();
            if (c == 0) {
                ReportError(kErrEndOfBuffer, "%s", kEnd);
                return false;
            }
            // quote holds the character that opened the literal, and only the same one closes it:
            // in "a'>b" neither the apostrophe nor the '>' counts. The quotes are stored too,
            // since DeclareEntity looks for them.
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
            if (!AppendLimited(declaration, c))
                return false;
        }
        // Receives every kind of declaration, without its angle brackets, and passes over those
        // that are no entities.
        DeclareEntity(declaration);
    }
}

// "!ENTITY name value": the value is a quoted literal (without its quotes), or the text up
// to the next blank. Parameter entities and declarations without a value are ignored.
void CXParser::DeclareEntity(std::string_view declaration) {
    static constexpr std::string_view kKeyword = "!ENTITY ";
    if (declaration.size() <= kKeyword.size() ||
        !platform::text::StartsWithNoCase(declaration, kKeyword))
        return;
    std::string_view rest = declaration.substr(kKeyword.size());
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos)
        return;
    const std::string_view name = rest.substr(0, blank);
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '%')
        return;
    rest.remove_prefix(blank);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    std::string_view value;
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
        // The search starts at 1 to step over the opening quote. For "A B" in quotes the closing
        // one is at 4, so the value is the 3 characters from 1.
        const std::size_t close = rest.find(rest.front(), 1);
        if (close == std::string_view::npos)
            return;
        value = rest.substr(1, close - 1);
    } else {
        value = rest.substr(0, rest.find(' '));
    }
    // Both views point into a string that is gone after the call, so copies are stored. A repeated
    // declaration replaces the earlier one. The value is kept undecoded and DecodeEntity returns
    // it as it is, so references inside it are not expanded and entities cannot grow through one
    // another.
    m_declared.insert_or_assign(std::string(name), std::string(value));
}

// Ends before a '<' or at the end of the text. The latter is no error here; ParseContent decides
// whether the text may end at this depth.
std::unique_ptr<CXParserObject> CXParser::ParseText(CXParserElement* parent) {
    std::string text;
    while (true) {
        Mark m = Save();
        int c = GetChar();
        if (c == 0)
            break;
        if (c == '<') {
            Restore(m);
            break;
        }
        if (c != '&') {
            if (!AppendLimited(text, c))
                return nullptr;
            continue;
        }
        // An entity reference runs to ';', stopping also at '<', white space or the end.
        std::string name;
        bool closed = false;
        while (true) {
            m = Save();
            c = GetChar();
            if (c == ';') {
                closed = true;
                break;
            }
            // The stopping character is given back for the outer loop to handle. In "a & b" the
            // name stays empty, the missing ';' is reported and the text still comes out as "a &
            // b".
            if (c == 0 || c == '<' || IsSpace(c) || name.size() >= kMaxNameLength) {
                Restore(m);
                break;
            }
            name += static_cast<char>(c);
        }
        std::string piece;
        if (!closed) {
            ReportError(kErrBadEntity, "Missing ';' on character entity '&%s'.", name.c_str());
            piece = "&" + name;
        } else if (std::optional<std::string> replacement = DecodeEntity(name)) {
            piece = std::move(*replacement);
            // The total runs over the whole parse and counts bytes of replacement, not of source:
            // "&amp;" adds 1. References that could not be decoded stay as written and add
            // nothing.
            m_entityBytes += piece.size();
            if (m_entityBytes > m_entityBudget) {
                ReportError(kErrLimit, "Entity replacements exceed %zu bytes.", m_entityBudget);
                return nullptr;
            }
        } else {
            ReportError(kErrBadEntity, "Bad character entity '&%s;' encountered.", name.c_str());
            piece = "&" + name + ";";
        }
        // A replacement can be many bytes long, so the sum is tested before anything is added; the
        // limit is the same as in AppendLimited.
        if (text.size() + piece.size() > kMaxTextLength) {
            ReportError(kErrLimit, "Text longer than %zu bytes.", kMaxTextLength);
            return nullptr;
        }
        text += piece;
    }
    // Trimming follows decoding, so a blank written as "&#32;" at either end is removed as well.
    return std::make_unique<CXParserObject>(parent, CXParserObject::kText, std::string(Trim(text)));
}

// Expects the name without '&' and ';'. No value means that the reference is unknown or malformed;
// an empty string is a valid replacement.
std::optional<std::string> CXParser::DecodeEntity(std::string_view name) const {
    if (!name.empty() && name.front() == '#') {
        std::string_view digits = name.substr(1);
        int base = 10;
        // Both "#65" and "#x41" give code 65, the letter A.
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        if (digits.empty())
            return std::nullopt;
        std::uint32_t cp = 0;
        for (char d : digits) {
            const int v = base == 16 ? platform::text::HexValue(d) : (IsDigit(d) ? d - '0' : -1);
            if (v < 0)
                return std::nullopt;
            cp = cp * base + v;
            // Tested after each digit, so cp is at most 0x10FFFF before the next multiplication
            // and cannot overflow 32 bits, however long the number is.
            if (cp > 0x10FFFF)
                return std::nullopt;
        }
        // Surrogates are no characters of their own and have no valid UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return std::nullopt;
        std::string out;
        // "&#0;" is accepted but replaced by nothing, so no NUL byte gets into the text.
        if (cp != 0)
            AppendUtf8(out, cp);
        return out;
    }
    // Declared names are looked up first, so a document can redefine a built-in name such as
    // "copy" for its own parse.
    if (auto it = m_declared.find(name); it != m_declared.end())
        return it->second;
    const auto& builtIn = BuiltInEntities();
    if (auto it = builtIn.find(name); it != builtIn.end()) {
        std::string out;
        AppendUtf8(out, it->second);
        return out;
    }
    return std::nullopt;
}

}  // namespace xbase
