#pragma once
// Test client for XML-DA: posts SOAP envelopes over real HTTP and parses the replies.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/opc/SoapDom.h"

namespace testkit {

using platform::opc::XmlNode;

extern const char* const kDaNs;

struct SoapReply {
    int status = 0;
    std::string body;
    std::unique_ptr<XmlNode> doc;
    // The response element inside the SOAP body, or nullptr.
    const XmlNode* Op() const;
    // The fault code's local name ("E_BUSY", "Client") or empty when the reply is no fault.
    std::string FaultCode() const;
};

SoapReply PostSoap(std::uint16_t port, const std::string& envelope, const std::string& path = "/DA",
                   const std::string& soapAction = {});
// The same from another address of this machine ("127.0.0.2"): a client of another host.
SoapReply PostSoapFrom(const std::string& source, std::uint16_t port, const std::string& envelope);
// A raw POST with the given body (no SOAP wrapping), for malformed and oversized requests.
SoapReply PostRaw(std::uint16_t port, const std::string& body, const std::string& path = "/DA");

// curl as an outside client: posts the envelope to `url` ("https://127.0.0.1:PORT/DA") with
// the further curl arguments (for instance "--cacert", FILE, "--user", "NAME:PASSWORD"). The
// reply's status is 0 when curl got no HTTP answer; `curlExit` (when given) takes curl's exit
// code (0 for any HTTP answer), `headers` its response headers. `via` runs curl through
// another program first (for instance {"ip", "netns", "exec", NAME}).
SoapReply CurlPost(const std::string& url, const std::string& envelope,
                   const std::vector<std::string>& curlArgs, int* curlExit = nullptr,
                   std::string* headers = nullptr, const std::vector<std::string>& via = {});

// Wraps an operation element in an envelope with the "soap" prefix; the operation element
// carries the XML-DA namespace as its default namespace.
std::string Envelope(const std::string& operation);

// Children of an element by local name (any namespace).
std::vector<const XmlNode*> Kids(const XmlNode* n, const char* local);
const XmlNode* Kid(const XmlNode* n, const char* local);
std::string AttrOf(const XmlNode* n, const char* name);

}  // namespace testkit
