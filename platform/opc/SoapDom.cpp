/*
 * Parses a request body into a tree of XmlNode with expat, within the bounds of SoapLimits, and
 * answers lookups on that tree. ParseSoap hands a ParseState to expat's callbacks: OnNamespace
 * collects declarations, OnStart hangs a new node under the current one and descends, OnText fills
 * it, OnEnd climbs back. The first broken bound records its reason and stops the parser. The
 * finished tree keeps each element's prefixes and a link to its parent, so ResolveQName can
 * resolve names that stand in values.
 */
#include "platform/opc/SoapDom.h"

#include <expat.h>

namespace platform::opc {

// Matches attributes without a namespace. An unprefixed attribute has none, even where a default
// xmlns is in force.
const std::string* XmlNode::Attr(const char* name) const {
    for (const auto& a : attributes)
        if (a.ns.empty() && a.local == name)
            return &a.value;
    return nullptr;
}

const std::string* XmlNode::Attr(const std::string& uri, const char* name) const {
    for (const auto& a : attributes)
        if (a.ns == uri && a.local == name)
            return &a.value;
    return nullptr;
}

const XmlNode* XmlNode::Child(const std::string& uri, const char* name) const {
    for (const auto& c : children)
        if (c->Is(uri, name))
            return c.get();
    return nullptr;
}

std::vector<const XmlNode*> XmlNode::ChildrenNamed(const std::string& uri, const char* name) const {
    std::vector<const XmlNode*> out;
    for (const auto& c : children)
        if (c->Is(uri, name))
            out.push_back(c.get());
    return out;
}

// Walks from this node up to the root, so the innermost declaration wins. An undeclared empty
// prefix means no namespace and succeeds with an empty URI; any other undeclared prefix fails and
// leaves `uri` as it was.
bool XmlNode::LookupNamespace(const std::string& prefix, std::string& uri) const {
    if (prefix == "xml")
        return uri = "http://www.w3.org/XML/1998/namespace", true;
    for (const XmlNode* n = this; n; n = n->parent)
        for (const auto& [p, u] : n->namespaces)
            if (p == prefix)
                return uri = u, true;
    if (prefix.empty())
        return uri.clear(), true;
    return false;
}

// Resolves a name held in text, where expat does not expand prefixes: " xsd:int " is trimmed,
// split into "xsd" and "int", and the prefix looked up from this node. Blank text, an empty local
// part and a second colon fail; `localName` may have been written by then.
bool XmlNode::ResolveQName(const std::string& qname, std::string& uri,
                           std::string& localName) const {
    size_t b = qname.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return false;
    size_t e = qname.find_last_not_of(" \t\r\n");
    const std::string q = qname.substr(b, e - b + 1);
    const auto colon = q.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : q.substr(0, colon);
    localName = colon == std::string::npos ? q : q.substr(colon + 1);
    if (localName.empty() || localName.find(':') != std::string::npos)
        return false;
    return LookupNamespace(prefix, uri);
}

namespace {

// What a text takes beyond its string object: the short ones live inside it.
std::size_t HeapOf(std::size_t length) {
    // An estimate from the size of the string object: where that is 32 bytes, 15 characters count
    // as 0 and 16 count as 17, with the terminator.
    return length < sizeof(std::string) / 2 ? 0 : length + 1;
}

struct ParseState {
    XML_Parser parser = nullptr;
    const SoapLimits* limits = nullptr;
    std::unique_ptr<XmlNode> root;
    // The innermost open element, owned by its parent or by `root`; null before the root opens and
    // after it closes.
    XmlNode* current = nullptr;
    std::size_t elements = 0;
    std::size_t depth = 0;
    std::size_t memory = 0;
    bool grown = false;
    std::vector<std::pair<std::string, std::string>> pendingNamespaces;
    std::forward_list<std::string> uris;  // the document's namespace URIs, each once
    std::string error;
    SoapFailure failure = SoapFailure::None;

    // Keeps the first reason, the one that stopped the parse. XML_FALSE makes the stop final, so
    // XML_Parse returns an error.
    void Fail(const char* why, SoapFailure kind = SoapFailure::Invalid) {
        if (error.empty()) {
            error = why;
            failure = kind;
        }
        XML_StopParser(parser, XML_FALSE);
    }
    // The document's own copy of a namespace URI: a Read names one URI a thousand times. Few
    // URIs are in use, so a walk finds it.
    std::string_view Uri(std::string_view uri) {
        if (uri.empty())
            return {};
        for (const std::string& u : uris)
            if (u == uri)
                return u;
        if (!Take(sizeof(std::string) + HeapOf(uri.size())))
            return {};
        // A forward_list never moves its nodes, so views returned earlier stay valid as more URIs
        // are added.
        return uris.emplace_front(uri);
    }
    // Counts memory the tree takes; false (the parse failed) past its bounds.
    bool Take(std::size_t bytes) {
        memory += bytes;
        if (memory > limits->maxMemory)
            return Fail("it takes too much memory", SoapFailure::TooLarge), false;
        // The caller is asked once per parse, when the tree first outgrows its free share; after a
        // yes, or without a callback, just maxMemory bounds it.
        if (memory > limits->freeMemory && !grown) {
            grown = true;
            if (limits->mayGrow && !limits->mayGrow())
                return Fail("the server is parsing other large requests", SoapFailure::Busy), false;
        }
        return true;
    }
};

// Splits at the separator given to XML_ParserCreateNS: "urn:a", \x01, "Read" gives "urn:a" and
// "Read". A name without one has no namespace. Both views point into expat's buffer and must be
// copied before the callback returns.
void SplitName(std::string_view name, std::string_view& ns, std::string_view& local) {
    const auto sep = name.find('\x01');
    if (sep == std::string_view::npos) {
        ns = {};
        local = name;
    } else {
        ns = name.substr(0, sep);
        local = name.substr(sep + 1);
    }
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* st = static_cast<ParseState*>(data);
    // Expat may still deliver some callbacks after a stop, so each handler that builds the tree
    // checks for an earlier failure.
    if (!st->error.empty())
        return;
    if (++st->elements > st->limits->maxElements)
        return st->Fail("too many elements");
    if (++st->depth > st->limits->maxDepth)
        return st->Fail("nesting too deep");
    std::string_view ns, local;
    SplitName(name, ns, local);
    // Counted before the node is allocated, so a tree past its bound is refused without taking the
    // memory first.
    if (!st->Take(sizeof(XmlNode) + sizeof(std::unique_ptr<XmlNode>) + HeapOf(local.size())))
        return;
    auto node = std::make_unique<XmlNode>();
    node->ns = st->Uri(ns);
    node->local = local;
    // Expat reports an element's namespace declarations before its start, so those pending belong
    // to this node.
    node->namespaces = std::move(st->pendingNamespaces);
    st->pendingNamespaces.clear();
    std::size_t count = 0;
    for (int i = 0; atts[i]; i += 2) {
        // Attributes are counted and measured before the filter, so those it drops still fall
        // under the limits.
        if (++count > st->limits->maxAttributes)
            return st->Fail("too many attributes");
        const std::string_view value = atts[i + 1];
        if (value.size() > st->limits->maxAttribute)
            return st->Fail("attribute too long");
        SplitName(atts[i], ns, local);
        if (st->limits->keepAttribute && !st->limits->keepAttribute(ns, local))
            continue;
        if (!st->Take(sizeof(XmlAttribute) + HeapOf(local.size()) + HeapOf(value.size())))
            return;
        node->attributes.push_back({st->Uri(ns), std::string(local), std::string(value)});
    }
    node->parent = st->current;
    XmlNode* raw = node.get();
    if (st->current)
        st->current->children.push_back(std::move(node));
    else
        st->root = std::move(node);
    st->current = raw;
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
    auto* st = static_cast<ParseState*>(data);
    if (!st->error.empty() || !st->current)
        return;
    --st->depth;
    st->current = st->current->parent;
}

void XMLCALL OnText(void* data, const XML_Char* s, int len) {
    auto* st = static_cast<ParseState*>(data);
    if (!st->error.empty() || !st->current)
        return;
    // Expat may hand over one text in several pieces, so the limit applies to the sum, not to the
    // piece.
    if (st->current->text.size() + static_cast<std::size_t>(len) > st->limits->maxText)
        return st->Fail("text too long");
    if (!st->Take(static_cast<std::size_t>(len)))
        return;
    st->current->text.append(s, static_cast<std::size_t>(len));
}

void XMLCALL OnNamespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
    auto* st = static_cast<ParseState*>(data);
    if (!st->error.empty())
        return;
    if (st->pendingNamespaces.size() > st->limits->maxAttributes)
        return st->Fail("too many namespaces");
    // Expat passes a null prefix for a default declaration and a null URI for xmlns="". The latter
    // is stored as an empty URI, so LookupNamespace stops there instead of finding an outer
    // default.
    const std::string_view p = prefix ? prefix : "", u = uri ? uri : "";
    if (!st->Take(sizeof(std::pair<std::string, std::string>) + HeapOf(p.size()) +
                  HeapOf(u.size())))
        return;
    st->pendingNamespaces.emplace_back(p, u);
}

// Refused where the DTD begins, before its declarations are read, so a body cannot define entities
// that expand to far more than its own size.
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<ParseState*>(data)->Fail("a DTD is not allowed");
}

void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<ParseState*>(data)->Fail("entity declarations are not allowed");
}

}  // namespace

std::unique_ptr<XmlNode> ParseSoap(const std::string& body, const SoapLimits& limits,
                                   std::string& error, SoapFailure* failure) {
    // Preset for the failures that set no kind of their own, such as malformed XML, where
    // st.failure stays None.
    if (failure)
        *failure = SoapFailure::Invalid;
    if (body.size() > limits.maxBytes) {
        error = "request too large";
        if (failure)
            *failure = SoapFailure::TooLarge;
        return nullptr;
    }
    ParseState st;
    st.limits = &limits;
    // XML 1.0 does not allow the character \x01, so it cannot be part of a URI or a name and the
    // split is unambiguous.
    st.parser = XML_ParserCreateNS(nullptr, '\x01');
    if (!st.parser) {
        error = "out of memory";
        return nullptr;
    }
    XML_SetUserData(st.parser, &st);
    XML_SetElementHandler(st.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(st.parser, OnText);
    XML_SetStartNamespaceDeclHandler(st.parser, OnNamespace);
    XML_SetStartDoctypeDeclHandler(st.parser, OnDoctype);
    XML_SetEntityDeclHandler(st.parser, OnEntityDecl);
    const auto status = XML_Parse(st.parser, body.data(), static_cast<int>(body.size()), XML_TRUE);
    // After a stop by a handler expat would just report an aborted parse, so its message is used
    // when no handler gave a reason.
    if (status != XML_STATUS_OK && st.error.empty()) {
        st.error = XML_ErrorString(XML_GetErrorCode(st.parser));
        st.error += " at line " + std::to_string(XML_GetCurrentLineNumber(st.parser));
    }
    XML_ParserFree(st.parser);
    if (!st.error.empty() || !st.root) {
        error = st.error.empty() ? "empty document" : st.error;
        if (failure && st.failure != SoapFailure::None)
            *failure = st.failure;
        return nullptr;
    }
    if (failure)
        *failure = SoapFailure::None;
    // Moving the list keeps its nodes in place, so views that Uri returned stay valid while the
    // root holds it.
    st.root->uris = std::move(st.uris);
    return std::move(st.root);
}

}  // namespace platform::opc
