/*
 * Builds and reads the two text formats of the driver: the tagged messages exchanged with the
 * server and the comma-separated connection text. Message bodies are put together from texts
 * already in Windows-1252, and replies are cut at fixed separators without any escaping, so texts
 * have to pass IsSendableText beforehand. For connection texts there are two ways in:
 * VistrelConnectionProblem names what is wrong, while ParseVistrelConnection accepts anything and
 * falls back to defaults and limits.
 */
#include "drivers/vistrel/VistrelProtocol.h"

#include "base/Format.h"
#include "base/TextCodec.h"
#include "driverkit/ConnectionFields.h"
#include "platform/text/NoCase.h"

namespace vistrel {

namespace {

constexpr std::string_view kReadOpen = "<READ>";
// Each closing constant also ends the frame, and the end tag stays "</Vistrel>" even when the head
// carries an application.
constexpr std::string_view kReadClose = "</READ></Vistrel>";
constexpr std::string_view kWriteOpen = "<WRITE>";
constexpr std::string_view kWriteClose = "</WRITE></Vistrel>";

// The fields of a connection text, cut at every comma.
// An unsigned decimal number: leading blanks skipped, non-digits end it, no digits give 0;
// saturates at `limit`.
uint32_t Number(const std::string& field, uint32_t limit) {
    // For a blank field i is npos, so the loop does not run and the result is 0.
    size_t i = field.find_first_not_of(" \t");
    uint64_t n = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        n = n * 10 + static_cast<uint64_t>(field[i] - '0');
        // Stopping here also keeps n from overflowing on long digit strings: "70000" with limit
        // 65535 returns 65535 at its fifth digit.
        if (n >= limit)
            return limit;
    }
    return static_cast<uint32_t>(n);
}

// Cuts text at every separator.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
    // The parts are views into text, which must outlive them. There is one part more than there
    // are separators, so an empty text gives one empty part.
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

}  // namespace

bool IsSendableText(std::string_view text) {
    if (text.find("<_...") != std::string_view::npos || text.find("</") != std::string_view::npos)
        return false;
    // The converted text is thrown away; only the verdict counts. The worker converts again when
    // it sends and does not look at the result there.
    std::string wire;
    return Utf8ToWindows1252(text, wire);
}

std::string FrameHead(const std::string& application) {
    return application.empty() ? std::string("<Vistrel>") : "<Vistrel-" + application + ">";
}

std::string ReadRequestBody(const std::string& application, const std::vector<std::string>& names) {
    // With application "APP" and names A and B the body is
    // "<Vistrel-APP><READ>A<_..._NEXT_..._>B</READ></Vistrel>". With no names the bare frame
    // remains, which the worker uses to measure the overhead.
    std::string body = FrameHead(application);
    body += kReadOpen;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            body += kNextSeparator;
        body += names[i];
    }
    body += kReadClose;
    return body;
}

size_t ReadRequestNameCost(const std::string& name, bool first) {
    // Must match what ReadRequestBody appends, or size estimates go wrong. The separator has 16
    // bytes, so "TEMP" costs 4 bytes as the first name and 20 as a later one. The name has to be
    // in wire form for its bytes to count correctly.
    return name.size() + (first ? 0 : kNextSeparator.size());
}

std::string WriteMessageBody(const std::string& application, const std::vector<NameValue>& pairs) {
    std::string body = FrameHead(application);
    body += kWriteOpen;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0)
            body += kNextSeparator;
        body += pairs[i].first;
        body += kPairSeparator;
        body += pairs[i].second;
    }
    body += kWriteClose;
    return body;
}

std::vector<NameValue> ParseReply(std::string_view body) {
    std::vector<NameValue> pairs;
    for (std::string_view piece : Split(body, kNextSeparator)) {
        std::vector<std::string_view> parts = Split(piece, kPairSeparator);
        // A piece with no pair separator, or with more than one, is dropped without an error; an
        // empty body therefore gives no pairs. The values stay in Windows-1252.
        if (parts.size() == 2)
            pairs.emplace_back(std::string(parts[0]), std::string(parts[1]));
    }
    return pairs;
}

bool Utf8ToWindows1252(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        // Decoding moves pos past the character. A negative result ends the conversion, and out
        // then holds only the part before it.
        long cp = xbase::DecodeUtf8(text, pos);
        if (cp < 0)
            return false;
        // In these ranges the code point equals the byte, so "ü" (U+00FC) becomes 0xFC. The rest
        // is looked up among bytes 0x80 to 0x9F, where the euro sign (U+20AC) is found at 0x80.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        bool found = false;
        for (unsigned b = 0x80; b < 0xA0 && !found; ++b) {
            if (xbase::Windows1252ToCodePoint(static_cast<unsigned char>(b)) ==
                static_cast<char32_t>(cp)) {
                out += static_cast<char>(b);
                found = true;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

bool ParseVistrelConnection(const std::string& text, std::string& server, uint32_t& port,
                            std::string& application, uint32_t& pause) {
    // Starts from a fresh object, so defaults come from the struct and not from what the caller's
    // variables held: "srv1,,app" gives SRV1, 2200, APP and 25.
    VistrelConnection c;
    std::vector<std::string> fields = driverkit::TrimmedFields(platform::text::ToUpperAscii(text));
    // A field left empty takes its default like a missing one.
    if (fields.size() > 0 && !fields[0].empty())
        c.server = fields[0];
    if (fields.size() > 1 && !fields[1].empty())
        c.port = Number(fields[1], 65535);
    // Taken even when empty, because an empty application is its own default and gives the plain
    // "<Vistrel>" head.
    if (fields.size() > 2)
        c.application = fields[2];
    if (fields.size() > 3 && !fields[3].empty()) {
        c.pause = Number(fields[3], 10000);
        if (c.pause > 9999)
            c.pause = 10000;
        // Reached by "0" and by a field without leading digits.
        if (c.pause == 0)
            c.pause = 1;
    }
    server = c.server;
    port = c.port;
    application = c.application;
    pause = c.pause;
    return true;
}

std::string VistrelConnectionProblem(const std::string& text) {
    const std::vector<std::string> fields = driverkit::TrimmedFields(text);
    if (fields.size() > 4)
        return "the text has " + std::to_string(fields.size()) +
               " fields; a Vistrel text has at most 4 (server, port, application, pause)";
    // The limit of nine digits keeps std::stoul below in range, since 999999999 fits an unsigned
    // long.
    auto whole = [](const std::string& field) {
        return !field.empty() && field.size() <= 9 &&
               field.find_first_not_of("0123456789") == std::string::npos;
    };
    if (fields.size() > 1) {
        const std::string port = fields[1];
        // whole is tested first because std::stoul throws on text without digits. An empty port
        // passes and takes its default later.
        if (!port.empty() && (!whole(port) || std::stoul(port) < 1 || std::stoul(port) > 65535))
            return "field 2 (port) '" + port + "' is no port number (1 to 65535)";
    }
    if (fields.size() > 3) {
        const std::string pause = fields[3];
        if (pause.find_first_not_of("0123456789") != std::string::npos)
            return "field 4 (pause) '" + pause + "' is no whole number of ms";
        // A pause the worker would not keep is named, not run as its bound.
        using R = driverkit::FieldRule;
        // The rules go by position, so the three text entries are needed to bring the pause rule
        // to the fourth field.
        static const R kRanges[] = {{"server", R::kText},
                                    {"port", R::kText},
                                    {"application", R::kText},
                                    {"pause", R::kNumber, 1, 10000}};
        if (std::string range = driverkit::FieldsProblem(fields, kRanges, std::size(kRanges), {});
            !range.empty())
            return range;
    }
    return std::string();
}

bool ParseVistrelConnection(const std::string& text, VistrelConnection& out) {
    return ParseVistrelConnection(text, out.server, out.port, out.application, out.pause);
}

std::string VistrelConnection::WorkerKey() const {
    return (address.empty() ? server : address) + ";" + std::to_string(port) + ";" + application +
           ";" + std::to_string(pause);
}

bool FormatVistrelConnection(const std::string& server, uint32_t port,
                             const std::string& application, uint32_t pause, std::string& text) {
    // An empty application still gets its commas, as in "SRV1,2200,,25", so the pause stays the
    // fourth field.
    text = xbase::Format("%s,%u,%s,%u", server.c_str(), port, application.c_str(), pause);
    return true;
}

}  // namespace vistrel
