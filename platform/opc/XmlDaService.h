#pragma once
// OPC XML-DA 1.0 over SOAP: turns one request body into one response body. Transport-free,
// so the HTTP endpoint, the tests and the benchmarks share it.

#include <functional>
#include <string>

#include "platform/opc/ClientRoom.h"

namespace platform::opc {

class Entry;
struct EntryLimits;

extern const char* const kXmlDaNamespace;  // "http://opcfoundation.org/webservices/XMLDA/1.0/"

class XmlDaService {
public:
    explicit XmlDaService(Entry& entry);

    // An answer that comes later: called once, it makes the status and the envelope.
    using Finish = std::function<int(std::string& response)>;
    using Later = std::function<void(Finish finish)>;
    // Gives the means to answer the request being handled later (the HTTP endpoint's Defer).
    using Deferral = std::function<Later()>;
    // Who asks: the client's address (its share of the subscriptions), the client as the other
    // rooms count it (its user, else its address: ClientOfUser, ClientOfAddress), whether it
    // may write (one that may not gets E_ACCESS_DENIED on each item of a Write, and nothing is
    // written), and the means to answer later.
    struct Caller {
        std::string address;
        Deferral defer;
        bool mayWrite = true;
        std::string client;
    };

    // The HTTP status (200, or 500 with a SOAP fault) and the response envelope; or 0 when a
    // polled refresh waits and the caller gave the means to answer it later. Without them the
    // call waits for the answer itself.
    int Handle(const std::string& body, std::string& response, const Caller& caller);
    // The same for a caller at this machine that may write and waits for its answer.
    int Handle(const std::string& body, std::string& response);

    // A whole-call failure: faultcode a QName of the XML-DA namespace ("E_SERVERSTATE"), or
    // the envelope namespace's "Client" for requests that are not understood.
    static std::string Fault(const std::string& code, bool xmlDaCode, const std::string& text);

    // Places of calls under way that the service bounds, shared by clients.
    struct Counts {
        ClientPlaces writes;  // write replies that wait for their values to land
        ClientPlaces large;   // Browse with properties and GetProperties
        ClientPlaces parses;  // requests parsed past their free memory
        void Share(const EntryLimits& bounds);
    };

private:
    Entry& entry_;
    Counts counts_;
};

}  // namespace platform::opc
