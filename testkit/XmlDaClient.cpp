#include "testkit/XmlDaClient.h"

#include <httplib.h>

namespace testkit {

using platform::opc::ParseSoap;
using platform::opc::SoapLimits;

const char* const kDaNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";

namespace {

SoapReply Post(std::uint16_t port, const std::string& body, const std::string& path,
               const std::string& soapAction) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    httplib::Headers headers;
    if (!soapAction.empty())
        headers.emplace("SOAPAction", "\"" + soapAction + "\"");
    SoapReply reply;
    auto res = client.Post(path, headers, body, "text/xml; charset=utf-8");
    if (!res)
        return reply;
    reply.status = res->status;
    reply.body = res->body;
    std::string error;
    reply.doc = ParseSoap(reply.body, SoapLimits{}, error);
    return reply;
}

}  // namespace

const XmlNode* SoapReply::Op() const {
    const XmlNode* body = Kid(doc.get(), "Body");
    return body && !body->children.empty() ? body->children.front().get() : nullptr;
}

std::string SoapReply::FaultCode() const {
    const XmlNode* op = Op();
    if (!op || op->local != "Fault")
        return {};
    const XmlNode* code = Kid(op, "faultcode");
    if (!code)
        return {};
    const auto colon = code->text.find(':');
    return colon == std::string::npos ? code->text : code->text.substr(colon + 1);
}

SoapReply PostSoap(std::uint16_t port, const std::string& envelope, const std::string& path,
                   const std::string& soapAction) {
    return Post(port, envelope, path, soapAction);
}

SoapReply PostRaw(std::uint16_t port, const std::string& body, const std::string& path) {
    return Post(port, body, path, {});
}

std::string Envelope(const std::string& operation) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>" +
           operation + "</soap:Body></soap:Envelope>";
}

std::vector<const XmlNode*> Kids(const XmlNode* n, const char* local) {
    std::vector<const XmlNode*> out;
    if (!n)
        return out;
    for (const auto& c : n->children)
        if (c->local == local)
            out.push_back(c.get());
    return out;
}

const XmlNode* Kid(const XmlNode* n, const char* local) {
    auto k = Kids(n, local);
    return k.empty() ? nullptr : k.front();
}

std::string AttrOf(const XmlNode* n, const char* name) {
    if (!n)
        return {};
    const std::string* a = n->Attr(name);
    return a ? *a : std::string();
}

}  // namespace testkit
