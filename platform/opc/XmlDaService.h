#pragma once
// OPC XML-DA 1.0 over SOAP: turns one request body into one response body. Transport-free,
// so the HTTP endpoint, the tests and the benchmarks share it.

#include <string>

namespace platform::opc {

class Entry;

extern const char* const kXmlDaNamespace;  // "http://opcfoundation.org/webservices/XMLDA/1.0/"

class XmlDaService {
public:
    explicit XmlDaService(Entry& entry);

    // The HTTP status (200, or 500 with a SOAP fault) and the response envelope. A caller
    // that may not write gets E_ACCESS_DENIED on each item of a Write, and nothing is written.
    int Handle(const std::string& body, std::string& response, bool mayWrite = true);

    // A whole-call failure: faultcode a QName of the XML-DA namespace ("E_SERVERSTATE"), or
    // the envelope namespace's "Client" for requests that are not understood.
    static std::string Fault(const std::string& code, bool xmlDaCode, const std::string& text);

private:
    Entry& entry_;
};

}  // namespace platform::opc
