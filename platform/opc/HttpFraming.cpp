#include "platform/opc/HttpFraming.h"

// How a request's head and trailer are read, the same way a proxy in front would read them:
// RFC 9112's field lines, one length or one chunked coding, one Host.

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform::opc {

namespace {

// What a request head says about its framing.
struct HeadFacts {
    unsigned lengths = 0;
    bool lengthsDiffer = false;
    bool badLength = false;
    std::string length;
    unsigned encodings = 0;
    std::string encoding;
    unsigned hosts = 0;
    bool malformed = false;  // a field another reader could split or join otherwise
    const char* lastEnd = nullptr;
};

bool TokenChar(unsigned char c) {
    return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// A field line as RFC 9112 has it: a name of token characters right before its colon, a value
// without control characters (a bare CR ends a line for some readers), no obs-fold. The library
// splits the head in place, its line ends and colons turned to NULs; it joins a continuation
// line onto the name in memory of its own. So a name that does not stand just before its value,
// or a gap between two fields that is more than a line end, is a fold or a NUL on the wire.
bool SoundField(HeadFacts& f, const char* key, std::size_t keySize, const char* value,
                std::size_t valueSize) {
    if (keySize == 0 || !key || !value)
        return false;
    for (std::size_t k = 0; k < keySize; ++k)
        if (!TokenChar(static_cast<unsigned char>(key[k])))
            return false;
    for (std::size_t k = 0; k < valueSize; ++k) {
        const auto c = static_cast<unsigned char>(value[k]);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    const auto afterColon = reinterpret_cast<std::uintptr_t>(key) + keySize + 1;
    const auto at = reinterpret_cast<std::uintptr_t>(value);
    if (at < afterColon || at - afterColon > kHeadMemory)
        return false;
    for (const char* p = key + keySize + 1; p < value; ++p)
        if (*p != ' ' && *p != '\t')
            return false;
    if (f.lastEnd) {  // the previous field's line end: CRLF or LF, turned to NULs
        const auto end = reinterpret_cast<std::uintptr_t>(f.lastEnd);
        const auto next = reinterpret_cast<std::uintptr_t>(key);
        if (next < end + 1 || next > end + 2)
            return false;
    }
    f.lastEnd = value + valueSize;
    return true;
}

MHD_Result CountHeader(void* cls, MHD_ValueKind, const char* key, std::size_t keySize,
                       const char* value, std::size_t valueSize) {
    auto* f = static_cast<HeadFacts*>(cls);
    if (!SoundField(*f, key, keySize, value, valueSize)) {
        f->malformed = true;
        return MHD_NO;
    }
    const std::string v(value, valueSize);
    if (::strcasecmp(key, "Content-Length") == 0) {
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
            f->badLength = true;
        if (f->lengths++ > 0 && v != f->length)
            f->lengthsDiffer = true;
        f->length = v;
    } else if (::strcasecmp(key, "Transfer-Encoding") == 0) {
        ++f->encodings;
        f->encoding = v;
    } else if (::strcasecmp(key, "Host") == 0) {
        ++f->hosts;
    }
    return MHD_YES;
}

}  // namespace

// The status a head's framing gets (400, or 501 for a transfer coding we do not speak) with
// the reason; 0 when it is sound.
int FramingProblem(MHD_Connection* c, const char* version, std::string& why) {
    HeadFacts f;
    MHD_get_connection_values_n(c, MHD_HEADER_KIND, &CountHeader, &f);
    // The last field is followed by its line end and the empty line's, both NULs by now.
    if (f.malformed || (f.lastEnd && (f.lastEnd[0] != '\0' || f.lastEnd[1] != '\0'))) {
        why =
            "A header line is malformed (a blank before the colon, a folded line, a control "
            "character).";
        return 400;
    }
    if (f.encodings > 0 && f.lengths > 0) {
        why = "Content-Length and Transfer-Encoding together.";
        return 400;
    }
    // HTTP/1.0 has no transfer codings: a reader of 1.0 takes the body as ending at the close.
    if (f.encodings > 0 && !(version && ::strcmp(version, "HTTP/1.1") == 0)) {
        why = "Transfer-Encoding in a request that is not HTTP/1.1.";
        return 400;
    }
    if (f.lengthsDiffer || f.badLength) {
        why = "The Content-Length is not one number.";
        return 400;
    }
    if (f.encodings > 1) {
        why = "More than one Transfer-Encoding.";
        return 400;
    }
    if (f.encodings == 1 && ::strcasecmp(f.encoding.c_str(), "chunked") != 0) {
        why = "Only the chunked transfer coding is understood.";
        return 501;
    }
    if (f.hosts > 1 || (f.hosts == 0 && version && ::strcmp(version, "HTTP/1.1") == 0)) {
        why = "An HTTP/1.1 request needs exactly one Host.";
        return 400;
    }
    return 0;
}

namespace {

// Fields that say how a request is framed, routed, authorised or read: their place is the head,
// where they were decided. In a trailer, a reader that merges trailers into the head would act
// on them after the fact.
bool HeadOnlyField(const char* key) {
    static const char* const kHeadOnly[] = {
        "Content-Length",
        "Transfer-Encoding",
        "Host",
        "Authorization",
        "Proxy-Authorization",
        "Content-Type",
        "Content-Encoding",
        "Expect",
        "Connection",
        "Keep-Alive",
        "Upgrade",
        "TE",
        "Trailer",
        "SOAPAction",
    };
    for (const char* name : kHeadOnly)
        if (::strcasecmp(key, name) == 0)
            return true;
    return false;
}

MHD_Result CheckTrailer(void* cls, MHD_ValueKind, const char* key, std::size_t keySize,
                        const char* value, std::size_t valueSize) {
    auto* f = static_cast<HeadFacts*>(cls);
    if (!SoundField(*f, key, keySize, value, valueSize) || HeadOnlyField(key)) {
        f->malformed = true;
        return MHD_NO;
    }
    return MHD_YES;
}

}  // namespace

// Why the trailer of a chunked body is refused (400), empty when it is sound: its lines are
// read as a head's are, and it carries no field whose place is the head.
std::string TrailerProblem(MHD_Connection* c) {
    HeadFacts f;
    MHD_get_connection_values_n(c, MHD_FOOTER_KIND, &CheckTrailer, &f);
    if (f.malformed || (f.lastEnd && (f.lastEnd[0] != '\0' || f.lastEnd[1] != '\0')))
        return "A trailer line is malformed or carries a field whose place is the head.";
    return {};
}

// A path or query with an escaped NUL stays undecoded, so it names nothing here: decoded,
// "/DA%00x" would read as "/DA" to anything that stops at the NUL.
std::size_t Unescape(void*, MHD_Connection*, char* text) {
    if (std::strstr(text, "%00"))
        return std::strlen(text);
    return MHD_http_unescape(text);
}

bool HasContentEncoding(MHD_Connection* c) {
    const char* enc = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Encoding");
    // "identity" is no encoding at all; anything else would be inflated without bound.
    return enc && *enc && ::strcasecmp(enc, "identity") != 0;
}

// The query is "wsdl" (in any case, with or without a value).
bool BasicCredentials(MHD_Connection* c, std::string& user, std::string& password) {
    char* pass = nullptr;
    char* name = MHD_basic_auth_get_username_password(c, &pass);
    const bool both = name && pass;
    if (both) {
        user = name;
        password = pass;
    }
    if (pass) {
        ::explicit_bzero(pass, std::strlen(pass));
        MHD_free(pass);
    }
    if (name)
        MHD_free(name);
    return both;
}

bool AsksForWsdl(MHD_Connection* c) {
    bool found = false;
    MHD_get_connection_values(
        c, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char*) {
            if (key && ::strcasecmp(key, "wsdl") == 0)
                *static_cast<bool*>(cls) = true;
            return MHD_YES;
        },
        &found);
    return found;
}

}  // namespace platform::opc
