#pragma once
// The system's own XML reader and writer: a small, forgiving recursive-descent parser for
// the workbook and the command texts exchanged with the communication servers, and the
// writer that turns the tree back into indented text with CR LF line ends.
//
// Input may come from other processes, so the parser bounds nesting depth and every
// length and reports each problem with a code, a message, a line and a column.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/XParserElement.h"

namespace xbase {

class CXParser {
public:
    // Receives every error report: code, formatted message, line and column (1-based; the
    // column of the last character read, counted in characters), and the user value.
    using ErrorCallback = void (*)(int code, const char* message, int line, int column, void* user);

    // Error codes; GetErrorText gives their short texts.
    static constexpr int kErrNullBuffer = 101;
    static constexpr int kErrEndOfBuffer = 102;
    static constexpr int kErrOutOfMemory = 103;
    static constexpr int kErrNoToken = 104;
    static constexpr int kErrIllegalChar = 105;
    static constexpr int kErrUnexpectedToken = 106;
    static constexpr int kErrMissingEndTag = 107;
    static constexpr int kErrBadEntity = 108;
    static constexpr int kErrBadInteger = 109;
    static constexpr int kErrMissingBracket = 110;
    static constexpr int kErrLimit = 111;
    static constexpr int kErrUnexpectedEndTag = 201;

    // Bounds on input: element nesting, one name, and one text (character data, attribute
    // value, comment, CDATA section, processing instruction or declaration).
    static constexpr int kMaxDepth = 256;
    static constexpr std::size_t kMaxNameLength = 1024;
    static constexpr std::size_t kMaxTextLength = std::size_t{16} << 20;
    // All entity replacements of one parse together: a few times the input, so a short
    // entity referenced thousands of times cannot blow a small file up to gigabytes.
    static constexpr std::size_t kEntityBudgetFactor = 4;
    static constexpr std::size_t kMinEntityBudget = std::size_t{64} << 10;

    // Character data is wrapped at this many written bytes.
    static constexpr std::size_t kWrapWidth = 80;

    CXParser();
    ~CXParser();
    CXParser(const CXParser&) = delete;
    CXParser& operator=(const CXParser&) = delete;

    // Parses the text into the root, replacing what the root held. The text ends at its
    // first NUL. False for a null text or a syntax error; nodes attached before the error
    // stay in the tree.
    bool Parse(const char* text);
    // The whole view is the document; a NUL byte inside it is an illegal character.
    bool Parse(std::string_view text);
    bool ParseCopy(const char* text);
    // Loads the file (LoadFile) and parses it; false when either fails.
    bool ParseFile(const std::string& path);
    // Asked every few thousand elements while parsing: true gives up the parse (an error
    // kErrStopped). A large document then does not hold up a program told to stop.
    using StopCheck = bool (*)();
    void SetStopCheck(StopCheck stop) { m_stopCheck = stop; }
    static constexpr int kErrStopped = 112;

    // Every top-level node at depth 0; false (and out untouched) when the root is empty.
    bool SaveToString(std::string& out) const;
    // Writes the same bytes to the file, replacing it only once all are written; false when
    // the root is empty or the file cannot be written.
    bool SaveToFile(const std::string& path) const;

    static const char* GetErrorText(int code);

    CXParserElement& Root() { return m_root; }
    const CXParserElement& Root() const { return m_root; }

    void SetErrorCallback(ErrorCallback callback, void* user) {
        m_callback = callback;
        m_user = user;
    }
    // On (the default): an end tag that closes the wrong element ends the parse with an
    // error. Off: it is reported and skipped.
    void SetStrictEndTags(bool strict) { m_strictEndTags = strict; }

    // The replacement of an entity reference (the name between '&' and ';'), in UTF-8;
    // nothing when the name is unknown or names no character.
    std::optional<std::string> DecodeEntity(std::string_view name) const;

    // A character as the writer puts it in character data: its built-in entity when it has
    // one, else its UTF-8 bytes.
    static std::string EncodeChar(char32_t c);
    // EncodeChar over every character of a UTF-8 text; bytes that are no UTF-8 are read as
    // Windows-1252 characters.
    static std::string EscapeText(std::string_view text);
    // An attribute value as written between double quotes.
    static std::string EscapeAttribute(std::string_view text);

    // One node and its subtree, indented depth levels; false for a node that writes nothing.
    bool WriteNode(std::string& out, const CXParserObject& node, int depth) const;

private:
    struct Mark {
        const char* pos;
        int line;
        int column;
    };

    void Reset();
    Mark Save() const { return {m_pos, m_line, m_column}; }
    void Restore(const Mark& m) {
        m_pos = m.pos;
        m_line = m.line;
        m_column = m.column;
    }
    int GetChar();
    bool LookingAt(std::string_view s) const;
    void Skip(std::size_t n);
    bool SkipSpace();
    bool NextToken(int& code);
    bool ParseName(std::string& name);
    bool ParseInteger(std::int32_t& value, const std::string& element, const std::string& name);
    bool ParseString(int terminator, std::string& out);
    bool ParseUntil(std::string_view terminator, std::string& out, const char* endMessage);
    bool AppendLimited(std::string& out, int c);
    bool ParseContent(CXParserElement* element, int depth);
    std::unique_ptr<CXParserElement> ParseStartTag(CXParserElement* parent, bool& isEmpty);
    bool ParseAttributes(CXParserElement* element);
    bool ParseEndTag(std::string& name);
    std::unique_ptr<CXParserObject> ParseProcessingInstruction(CXParserElement* parent);
    std::unique_ptr<CXParserObject> ParseComment(CXParserElement* parent);
    std::unique_ptr<CXParserObject> ParseMarkup(CXParserElement* parent);
    std::unique_ptr<CXParserObject> ParseDoctype(CXParserElement* parent);
    bool ParseInternalSubset();
    void DeclareEntity(std::string_view declaration);
    std::unique_ptr<CXParserObject> ParseText(CXParserElement* parent);
    void ReportError(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void ReportIllegalChar(int c, const char* where);

    void WriteElement(std::string& out, const CXParserElement& element, int depth) const;
    bool WriteText(std::string& out, const CXParserObject& node, int depth, bool escape) const;

    CXParserElement m_root;
    bool m_strictEndTags = true;
    ErrorCallback m_callback = nullptr;
    void* m_user = nullptr;

    // State of one parse. Entities declared in a DOCTYPE hold for that parse only.
    std::map<std::string, std::string, std::less<>> m_declared;
    std::size_t m_entityBytes = 0;
    std::size_t m_entityBudget = 0;
    int m_token = -1;
    const char* m_begin = nullptr;
    const char* m_end = nullptr;
    const char* m_pos = nullptr;
    Mark m_tokenStart{};
    int m_line = 0;
    int m_column = 0;
    bool m_failed = false;
    StopCheck m_stopCheck = nullptr;
    std::uint32_t m_elementsToCheck = 0;
};

// Largest file that LoadFile reads.
inline constexpr std::uintmax_t kMaxLoadFileSize = std::uintmax_t{64} << 20;

// The whole file as UTF-8 text: a leading byte-order mark is dropped, and a file that is not
// valid UTF-8 is read as Windows-1252. Nothing when the file cannot be opened or read; a
// file that cannot be opened (or is too large) is logged.
std::optional<std::string> LoadFile(const std::string& path);

}  // namespace xbase
