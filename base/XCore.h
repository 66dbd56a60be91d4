#pragma once
// The part every model object carries: document and parent links, flags, kind, name and type
// name. Through it an object translates its texts (the type name is the context), finds
// siblings by name, shows message boxes in the user's language, formats numbers and archives
// its name and flags.

#include <cstdint>
#include <string>

namespace platform {
class CArchive;
struct CRuntimeClass;
class Window;
}  // namespace platform

namespace quorvix {
class CDevices;
}

namespace xbase {

class CTexte;
class CXObject;
class IXDocument;

// Kind numbers that the library itself tests.
enum ObjectKind : int32_t {
    kKindPlain = 0,
    kKindText = 9,
    kKindItem = 10,
    kKindDevice = 11,
    kKindGroup = 13,
    kKindRecords = 15,
};

class CXCore {
public:
    CXCore();
    CXCore(const CXCore&) = default;
    CXCore& operator=(const CXCore&) = default;
    virtual ~CXCore();

    virtual void SetTypeName(const std::string& typeName);
    virtual IXDocument* GetDocument() const;
    virtual CXObject* GetParent() const;
    virtual void SetDocument(IXDocument* document);
    virtual void SetParent(CXObject* parent);
    // The document's device list; null without a document.
    virtual quorvix::CDevices* GetDevices() const;
    // The document's catalogue when a document is set, else the parent's; null at a root
    // that has neither (communication servers answer it at the root of their object chain).
    virtual CTexte* GetTexts() const;
    virtual bool EditProperties(platform::Window* parent);
    virtual bool AddLink(CXCore* other);
    virtual bool RemoveLink(CXCore* other);
    // Translation of string resource `id`; empty when there is no such resource.
    virtual std::string TranslateString(unsigned id, const char* context = nullptr);
    // `context` null: the type name is the context; "" : the text alone is the key.
    virtual std::string Translate(const std::string& text, const char* context = nullptr);
    virtual uint16_t GetTextId(const std::string& text, const char* context = nullptr);
    virtual CXObject* FindByName(const std::string& name, const platform::CRuntimeClass* cls);
    virtual bool Search(int mode, const std::string& pattern, bool matchCase, bool wholeWord);
    virtual int MessageBox(platform::Window* parent, const std::string& text,
                           const std::string& caption, unsigned type);
    // Fixed-point text with `decimals` digits; negative: up to 15 digits, trailing zeros cut.
    virtual std::string FormatNumber(double value, int decimals);
    // A fixed word of the class for unnamed objects ("Device", "Var"); empty when none.
    virtual std::string GetClassText();
    virtual const platform::CRuntimeClass* GetObjectClass();
    virtual intptr_t Reserved(intptr_t);
    virtual bool IsRunning() const;
    virtual bool GetFlag() const;
    virtual bool SetFlag(bool flag);
    virtual bool IsReadOnly() const;
    virtual void SetReadOnly(bool readOnly);
    virtual bool LoadName(unsigned id);
    virtual bool SetName(const std::string& name);
    // Schema, flags and name. The containing object's override archives the whole object.
    virtual void Serialize(platform::CArchive& ar);

    // Ends an object that a container or tree owned. Objects whose life the OPC toolkit counts
    // (items, devices, groups) override it to drop their reference; the base deletes.
    virtual void ReleaseShared();
    // A group's or device's lookup of its items by name; the base keeps no items.
    virtual CXObject* FindItemByName(const std::string& name);

    const std::string& GetName() const { return m_name; }
    const std::string& GetTypeName() const { return m_typeName; }
    int32_t GetKind() const { return m_kind; }
    void SetKind(int32_t kind) { m_kind = kind; }
    uint8_t GetFlags() const { return m_flags; }

    // Renames the object to the proposal (or its own name) made unique among its siblings.
    void SetUniqueName(const std::string& proposal = std::string());
    // Name <-> dialog edit control. Filling (`save` false) shows the name; reading takes a
    // non-empty text as the name. An empty control asks whether to make a unique name (and
    // shows it on Yes); the exchange then fails so the dialog stays on the control.
    bool DDX_Name(bool save, std::string& controlText);
    // Dotted path from the root: "Dev1.G1.Var1" (an unnamed root adds nothing).
    std::string GetPath() const;

protected:
    IXDocument* m_document = nullptr;
    CXObject* m_parent = nullptr;
    uint8_t m_flags = 0;
    int32_t m_kind = kKindPlain;
    std::string m_name;
    std::string m_typeName;

private:
    static constexpr uint8_t kReadOnly = 0x01;
    static constexpr uint8_t kStateFlag = 0x02;
};

// Language id of the message boxes for a catalogue language column.
unsigned MessageBoxLanguageId(int languageColumn);

}  // namespace xbase
