#pragma once
// The document model shared by every XML reader and writer of the system: the workbook file
// and the command texts exchanged with the communication servers. A document is a tree of
// nodes below the parser's root element; an element owns its children and attributes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xbase {

class CXParserElement;

class CXParserObject {
public:
    // Node kinds; the numbers are part of the model that callers test against.
    static constexpr int kPlain = -1;  // set by callers before they give it a kind
    static constexpr int kAttribute = 0;
    static constexpr int kCData = 1;    // name holds the content
    static constexpr int kComment = 2;  // name holds the text between the delimiters
    static constexpr int kElement = 3;
    static constexpr int kMarkup = 4;      // "<!...>" such as DOCTYPE; name is the text after '!'
    static constexpr int kText = 5;        // character data, decoded
    static constexpr int kProcessing = 6;  // name is the text between "<?" and "?>"
    static constexpr int kRaw = 7;         // character data written without escaping

    CXParserObject() = default;
    CXParserObject(CXParserElement* parent, int kind, std::string name)
        : m_name(std::move(name)), m_kind(kind), m_parent(parent) {}
    virtual ~CXParserObject() = default;
    CXParserObject(const CXParserObject&) = delete;
    CXParserObject& operator=(const CXParserObject&) = delete;

    const std::string& Name() const { return m_name; }
    void SetName(std::string_view name) { m_name.assign(name); }
    int Kind() const { return m_kind; }
    void SetKind(int kind) { m_kind = kind; }
    CXParserElement* Parent() const { return m_parent; }
    // The line of the node's start in the parsed text (1-based); 0 for a node built in code.
    int Line() const { return m_line; }
    void SetLine(int line) { m_line = line; }

    // False for an empty node name, whatever the text. ASCII letters compare without case
    // unless caseSensitive; every other byte compares exactly.
    bool NameEquals(std::string_view text, bool caseSensitive) const;

protected:
    friend class CXParserElement;
    std::string m_name;
    int m_kind = kPlain;
    int m_line = 0;
    CXParserElement* m_parent = nullptr;
};

class CXAttribute : public CXParserObject {
public:
    static constexpr int kNoValue = -1;
    static constexpr int kTextValue = 0;
    static constexpr int kIntValue = 1;

    CXAttribute() { m_kind = kAttribute; }
    CXAttribute(CXParserElement* parent, std::string name)
        : CXParserObject(parent, kAttribute, std::move(name)) {}

    int ValueType() const { return m_valueType; }

    // A text value as it stands (empty for none); an integer value as its decimal number in
    // double quotes, e.g. "\"5\"".
    std::string GetValue() const;
    // The leading decimal number of a text value (atoi rules, clamped to 32 bits, 0 when
    // none), or the integer value.
    std::int32_t GetIntValue() const;
    void SetValue(std::string_view text);
    void SetIntValue(std::int32_t n);

    // The stored text without conversion (empty unless the value is a text).
    const std::string& TextValue() const { return m_text; }

private:
    int m_valueType = kNoValue;
    std::string m_text;
    std::int32_t m_int = 0;
};

class CXParserElement : public CXParserObject {
public:
    using Children = std::vector<std::unique_ptr<CXParserObject>>;
    using Attributes = std::vector<std::unique_ptr<CXAttribute>>;

    CXParserElement() { m_kind = kElement; }
    CXParserElement(CXParserElement* parent, std::string name)
        : CXParserObject(parent, kElement, std::move(name)) {}
    ~CXParserElement() override;

    // Children and attributes in document order, read by index.
    const Children& GetChildren() const { return m_children; }
    const Attributes& GetAttributes() const { return m_attributes; }
    std::size_t ChildCount() const { return m_children.size(); }
    CXParserObject* ChildAt(std::size_t i) const { return m_children[i].get(); }
    std::size_t AttributeCount() const { return m_attributes.size(); }
    CXAttribute* AttributeAt(std::size_t i) const { return m_attributes[i].get(); }

    // Appends the node, which this element then owns, and makes this element its parent.
    CXParserObject* AddChild(std::unique_ptr<CXParserObject> node);
    CXParserElement* AddElement(std::string_view name);

    // Always a new attribute, even when one of that name exists.
    CXAttribute* AddAttribute(std::string_view name, std::string_view text);
    CXAttribute* AddIntAttribute(std::string_view name, std::int32_t n);

    // The attribute of that name (found ignoring case) or a new one; either way it takes the
    // given spelling of the name and the value.
    CXAttribute* SetAttribute(std::string_view name, std::string_view text);
    CXAttribute* SetIntAttribute(std::string_view name, std::int32_t n);

    // The first attribute whose name equals (CXParserObject::NameEquals); null when none.
    CXAttribute* FindAttribute(std::string_view name, bool caseSensitive) const;

    // Follows a path of element names separated by '\', taking at each level the first
    // child element of that name. An empty first name gives null; an empty later name ends
    // the path there, so a trailing '\' is ignored.
    CXParserElement* FindElement(std::string_view path, bool caseSensitive) const;

    void DeleteChildren();
    void DeleteAttributes();

private:
    CXAttribute* FindOrAppend(std::string_view name);

    Children m_children;
    Attributes m_attributes;
};

}  // namespace xbase
