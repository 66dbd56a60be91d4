#pragma once
// HTTP framing as the endpoint checks it before a request is taken: a head or trailer that
// another reader (a proxy in front) could take otherwise is refused, so no bytes after it run as
// a request. Plain functions over libmicrohttpd's view of a connection.

#include <microhttpd.h>

#include <cstddef>
#include <string>

namespace platform::opc {

// Request line and headers of one request; XML-DA clients send a few hundred bytes.
constexpr std::size_t kHeadMemory = 64 * 1024;

// The status a head's framing gets (400, or 501 for a transfer coding we do not speak) with
// the reason; 0 when it is sound.
int FramingProblem(MHD_Connection* c, const char* version, std::string& why);
// Why the trailer of a chunked body is refused (400), empty when it is sound.
std::string TrailerProblem(MHD_Connection* c);
// libmicrohttpd's unescape callback: a path or query with an escaped NUL stays undecoded.
std::size_t Unescape(void* cls, MHD_Connection* c, char* text);
// A body encoding other than "identity": it would be inflated without bound.
bool HasContentEncoding(MHD_Connection* c);
// The user and password of a Basic Authorization header; false when it carries none that
// decodes (another scheme).
bool BasicCredentials(MHD_Connection* c, std::string& user, std::string& password);
// The query is "wsdl" (in any case, with or without a value).
bool AsksForWsdl(MHD_Connection* c);

}  // namespace platform::opc
