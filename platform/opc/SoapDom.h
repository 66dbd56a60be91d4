#pragma once
// A small, bounded, namespace-aware XML tree for SOAP requests, parsed with expat. Names are
// (namespace URI, local name) pairs; prefixes only matter for QName values, which resolve
// through the declarations in scope. DTDs are refused. The tree's memory is counted as it
// grows (nodes, texts, the attributes kept) and bounded; attributes its reader does not know
// can be left out, so they cost nothing kept.

#include <cstddef>
#include <forward_list>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::opc {

struct SoapLimits {
    std::size_t maxBytes = 4 * 1024 * 1024;
    std::size_t maxElements = 200000;
    std::size_t maxDepth = 64;
    std::size_t maxText = 1024 * 1024;     // characters of one element's text
    std::size_t maxAttribute = 64 * 1024;  // characters of one attribute value
    std::size_t maxAttributes = 64;        // attributes of one element, kept or not
    // The tree's memory: at most maxMemory; past freeMemory the parse asks mayGrow once (when
    // given) and ends as busy when it says no.
    std::size_t maxMemory = 64 * 1024 * 1024;
    std::size_t freeMemory = static_cast<std::size_t>(-1);
    std::function<bool()> mayGrow;
    // Which attributes are kept, by namespace URI and local name; all when not given.
    std::function<bool(std::string_view ns, std::string_view local)> keepAttribute;
};

// Why a parse failed: not well-formed or past a bound of its shape, past the bytes or memory a
// request may take, or past the free memory with no more to be had now.
enum class SoapFailure { None, Invalid, TooLarge, Busy };

struct XmlAttribute {
    std::string_view ns;  // one of the document's URIs (XmlNode::uris of the root)
    std::string local;
    std::string value;
};

class XmlNode {
public:
    std::string_view ns;  // one of the document's URIs, kept once by the root
    std::string local;
    std::vector<XmlAttribute> attributes;
    std::vector<std::unique_ptr<XmlNode>> children;
    std::string text;
    XmlNode* parent = nullptr;
    std::vector<std::pair<std::string, std::string>> namespaces;  // prefix, URI declared here
    // The root's: every namespace URI of the document once, where `ns` of each node points.
    std::forward_list<std::string> uris;

    bool Is(const std::string& uri, const char* name) const { return local == name && ns == uri; }
    // An unqualified attribute (the attributes of XML-DA are), or nullptr.
    const std::string* Attr(const char* name) const;
    const std::string* Attr(const std::string& uri, const char* name) const;
    const XmlNode* Child(const std::string& uri, const char* name) const;
    std::vector<const XmlNode*> ChildrenNamed(const std::string& uri, const char* name) const;
    // The URI of a prefix ("" for the default namespace) in scope here.
    bool LookupNamespace(const std::string& prefix, std::string& uri) const;
    // Splits "p:local" and resolves p (or the default namespace).
    bool ResolveQName(const std::string& qname, std::string& uri, std::string& local) const;
};

// Parses a document. On failure returns nullptr, a short reason and (when asked) its kind.
std::unique_ptr<XmlNode> ParseSoap(const std::string& body, const SoapLimits& limits,
                                   std::string& error, SoapFailure* failure = nullptr);

}  // namespace platform::opc
