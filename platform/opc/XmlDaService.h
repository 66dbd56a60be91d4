#pragma once
// OPC XML-DA 1.0 over SOAP: turns one request body into one response body. Transport-free,
// so the HTTP endpoint, the tests and the benchmarks share it.

#include <functional>
#include <string>

namespace platform::opc {

class Entry;

extern const char* const kXmlDaNamespace;  // "http://opcfoundation.org/webservices/XMLDA/1.0/"

class XmlDaService {
public:
    explicit XmlDaService(Entry& entry);

    // An answer that comes later: called once, it makes the status and the envelope.
    using Finish = std::function<int(std::string& response)>;
    using Later = std::function<void(Finish finish)>;
    // Gives the means to answer the request being handled later (the HTTP endpoint's Defer).
    using Deferral = std::function<Later()>;

    // The HTTP status (200, or 500 with a SOAP fault) and the response envelope; or 0 when a
    // polled refresh waits and `defer` gave the means to answer it later. Without `defer` the
    // call waits for the answer itself.
    int Handle(const std::string& body, std::string& response, const Deferral& defer = {});

    // A whole-call failure: faultcode a QName of the XML-DA namespace ("E_SERVERSTATE"), or
    // the envelope namespace's "Client" for requests that are not understood.
    static std::string Fault(const std::string& code, bool xmlDaCode, const std::string& text);

private:
    Entry& entry_;
};

}  // namespace platform::opc
