/*
 * Sends SOAP requests to an XML-DA server and hands back status, body and parsed document in one
 * reply. Plain HTTP goes through Post, which the small wrappers feed with a path, an action or a
 * source address; CurlPost runs the curl program instead and collects its results from files.
 * Envelope wraps an operation for sending, and Kids, Kid and AttrOf walk the answer, accepting
 * null nodes so that look-ups can be chained without checks. The nodes they return belong to the
 * reply's document and last no longer than it.
 */
#include "testkit/XmlDaClient.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process/ChildProcess.h"

namespace testkit {

using platform::opc::ParseSoap;
using platform::opc::SoapLimits;

// Namespace names are compared as exact text, so the trailing slash matters.
const char* const kDaNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";

namespace {

SoapReply Post(std::uint16_t port, const std::string& body, const std::string& path,
               const std::string& soapAction, const std::string& source = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    if (!source.empty())
        client.set_socket_options([source](socket_t sock) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1)
                ::bind(sock, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        });
    httplib::Headers headers;
    if (!soapAction.empty())
        headers.emplace("SOAPAction", "\"" + soapAction + "\"");
    SoapReply reply;
    auto res = client.Post(path, headers, body, "text/xml; charset=utf-8");
    // Without any HTTP answer the reply goes back as constructed, with no document.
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
    // The prefix is the server's choice, so "soap:Client" gives "Client"; a code without a colon
    // comes back whole.
    const auto colon = code->text.find(':');
    return colon == std::string::npos ? code->text : code->text.substr(colon + 1);
}

SoapReply PostSoap(std::uint16_t port, const std::string& envelope, const std::string& path,
                   const std::string& soapAction) {
    return Post(port, envelope, path, soapAction);
}

SoapReply PostSoapFrom(const std::string& source, std::uint16_t port, const std::string& envelope) {
    return Post(port, envelope, "/DA", {}, source);
}

SoapReply PostRaw(std::uint16_t port, const std::string& body, const std::string& path) {
    return Post(port, body, path, {});
}

SoapReply CurlPost(const std::string& url, const std::string& envelope,
                   const std::vector<std::string>& curlArgs, int* curlExit, std::string* headers,
                   const std::vector<std::string>& via) {
    namespace fs = std::filesystem;
    // The process id and this running number keep directories apart between test processes and
    // between threads of one.
    static std::atomic<unsigned> serial{0};
    const fs::path dir = fs::temp_directory_path() / ("xmlda-curl-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(++serial));
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // curl reads it.
    std::ofstream(dir / "request.xml", std::ios::binary) << envelope;
    std::vector<std::string> args = {"-sS",
                                     "--max-time",
                                     "60",
                                     "-o",
                                     (dir / "body").string(),
                                     "-D",
                                     (dir / "headers").string(),
                                     "-w",
                                     "%{http_code}",
                                     "-H",
                                     "Content-Type: text/xml; charset=utf-8",
                                     "--data-binary",
                                     "@" + (dir / "request.xml").string()};
    // Added after the defaults, so a caller's --max-time replaces the 60 s above: curl takes the
    // last value of such an option.
    args.insert(args.end(), curlArgs.begin(), curlArgs.end());
    args.push_back(url);
    platform::ChildOptions options;
    options.searchPath = true;
    if (via.empty()) {
        options.program = "curl";
    } else {
        options.program = via.front();
        // With `via` as {"env", "A=1"} the command run is env A=1 curl, followed by curl's
        // arguments.
        options.arguments.assign(via.begin() + 1, via.end());
        options.arguments.push_back("curl");
    }
    options.arguments.insert(options.arguments.end(), args.begin(), args.end());
    options.in = platform::Stream::Null;
    options.out = platform::Stream::File;
    options.outFile = dir / "code";
    options.err = platform::Stream::Null;
    platform::ChildProcess curl;
    SoapReply reply;
    // Stays -1 when the program could not be started.
    int exit = -1;
    if (curl.Start(options)) {
        // Longer than curl's default 60 s limit, so that curl normally ends by itself and reports
        // a timeout in its exit code.
        curl.Wait(std::chrono::seconds(90));
        exit = curl.Status();
    }
    if (curlExit)
        *curlExit = exit;
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    const std::string code = slurp(dir / "code");
    // curl writes 000 when no response came, which gives 0 just as an empty or missing file does.
    reply.status = code.empty() ? 0 : std::atoi(code.c_str());
    reply.body = slurp(dir / "body");
    if (headers)
        *headers = slurp(dir / "headers");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    std::string error;
    if (!reply.body.empty())
        reply.doc = ParseSoap(reply.body, SoapLimits{}, error);
    return reply;
}

std::string Envelope(const std::string& operation) {
    // The operation goes in as it stands, so the caller must pass well-formed XML. The xsi and xsd
    // prefixes are declared for typed values such as xsi:type="xsd:int".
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
    // Looks at direct children only, by name without prefix, and keeps document order.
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
    // A missing attribute and an empty one look the same to the caller.
    const std::string* a = n->Attr(name);
    return a ? *a : std::string();
}

}  // namespace testkit
