/*
 * Builds, edits and searches the node tree. An element owns its children and attributes through
 * vectors of unique_ptr, and the plain pointers handed out by the adding and finding methods do
 * not own what they point to. Setting an attribute goes through FindOrAppend, which searches with
 * FindAttribute before it adds, and both attribute and element lookups end in NameEquals. An
 * attribute holds a text or an integer, and its value type decides which of the two is read.
 */
#include "base/XParserElement.h"

#include <climits>
#include <cstdio>

#include "platform/text/NoCase.h"

namespace xbase {

namespace {

bool Equal(std::string_view a, std::string_view b, bool caseSensitive) {
    return caseSensitive ? a == b : platform::text::EqualsNoCase(a, b);
}

}  // namespace

bool CXParserObject::NameEquals(std::string_view text, bool caseSensitive) const {
    // An unnamed node does not match even an empty search text, so SetAttribute with an empty name
    // appends a new attribute at every call.
    if (m_name.empty())
        return false;
    return Equal(m_name, text, caseSensitive);
}

std::string CXAttribute::GetValue() const {
    if (m_valueType == kTextValue)
        return m_text;
    if (m_valueType == kIntValue) {
        // The longest result, -2147483648 in quotes with its NUL, takes 14 bytes.
        char buf[16];
        std::snprintf(buf, sizeof buf, "\"%d\"", static_cast<int>(m_int));
        return buf;
    }
    return {};
}

std::int32_t CXAttribute::GetIntValue() const {
    if (m_valueType == kIntValue)
        return m_int;
    if (m_valueType != kTextValue)
        return 0;
    // atoi rules without its overflow: values beyond 32 bits clamp to the nearest limit.
    std::size_t i = 0;
    const std::string& s = m_text;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        // Stopping here keeps long digit strings from overflowing: value is at most 2147483648
        // before the next digit. That bound is one above INT32_MAX so that "-2147483648" is read
        // exactly. " -12px" gives -12, and "99999999999" stops after ten digits and clamps to
        // 2147483647.
        if (value > static_cast<long long>(INT32_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

void CXAttribute::SetValue(std::string_view text) {
    m_text.assign(text);
    // m_int keeps its old number, so readers must test the type first.
    m_valueType = kTextValue;
}

void CXAttribute::SetIntValue(std::int32_t n) {
    m_text.clear();
    m_int = n;
    m_valueType = kIntValue;
}

CXParserElement::~CXParserElement() = default;

CXParserObject* CXParserElement::AddChild(std::unique_ptr<CXParserObject> node) {
    if (!node)
        return nullptr;
    node->m_parent = this;
    // Growth of the vector moves the unique_ptr, not the node, so the returned pointer holds until
    // the child is deleted.
    m_children.push_back(std::move(node));
    return m_children.back().get();
}

CXParserElement* CXParserElement::AddElement(std::string_view name) {
    return static_cast<CXParserElement*>(
        AddChild(std::make_unique<CXParserElement>(this, std::string(name))));
}

CXAttribute* CXParserElement::AddAttribute(std::string_view name, std::string_view text) {
    m_attributes.push_back(std::make_unique<CXAttribute>(this, std::string(name)));
    m_attributes.back()->SetValue(text);
    return m_attributes.back().get();
}

CXAttribute* CXParserElement::AddIntAttribute(std::string_view name, std::int32_t n) {
    m_attributes.push_back(std::make_unique<CXAttribute>(this, std::string(name)));
    m_attributes.back()->SetIntValue(n);
    return m_attributes.back().get();
}

CXAttribute* CXParserElement::FindOrAppend(std::string_view name) {
    CXAttribute* attr = FindAttribute(name, false);
    if (!attr) {
        m_attributes.push_back(std::make_unique<CXAttribute>(this, std::string(name)));
        attr = m_attributes.back().get();
    }
    // A match found without case is renamed in place: setting "WIDTH" over "Width" keeps its
    // position but changes its spelling.
    attr->SetName(name);
    attr->m_parent = this;
    return attr;
}

CXAttribute* CXParserElement::SetAttribute(std::string_view name, std::string_view text) {
    CXAttribute* attr = FindOrAppend(name);
    attr->SetValue(text);
    return attr;
}

CXAttribute* CXParserElement::SetIntAttribute(std::string_view name, std::int32_t n) {
    CXAttribute* attr = FindOrAppend(name);
    attr->SetIntValue(n);
    return attr;
}

CXAttribute* CXParserElement::FindAttribute(std::string_view name, bool caseSensitive) const {
    for (const auto& attr : m_attributes) {
        if (attr->NameEquals(name, caseSensitive))
            return attr.get();
    }
    return nullptr;
}

CXParserElement* CXParserElement::FindElement(std::string_view path, bool caseSensitive) const {
    const CXParserElement* current = this;
    bool first = true;
    while (true) {
        const std::size_t sep = path.find('\\');
        const std::string_view name = path.substr(0, sep);
        // For "a\b\" the third name is empty and the result is b; for "\a" the first is empty and
        // the result is null.
        if (name.empty())
            return first ? nullptr : const_cast<CXParserElement*>(current);
        const CXParserElement* next = nullptr;
        for (const auto& child : current->m_children) {
            // The kind is tested first because other nodes keep their content in the name, and a
            // text "item" would otherwise pass for an element. The first match is final: a later
            // sibling of the same name is not tried when the rest of the path fails.
            if (child->Kind() == kElement && child->NameEquals(name, caseSensitive)) {
                next = static_cast<const CXParserElement*>(child.get());
                break;
            }
        }
        if (!next)
            return nullptr;
        current = next;
        first = false;
        if (sep == std::string_view::npos)
            return const_cast<CXParserElement*>(current);
        path.remove_prefix(sep + 1);
    }
}

void CXParserElement::DeleteChildren() {
    // Destroys the whole subtree; pointers into it dangle afterwards.
    m_children.clear();
}

void CXParserElement::DeleteAttributes() {
    m_attributes.clear();
}

}  // namespace xbase
