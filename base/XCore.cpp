/*
 * Gives model objects their name handling, text translation, number formatting and place in the
 * parent chain. Translation builds a key from context and text, takes the catalogue from the
 * document or else from up the parent chain, and falls back to the given text. Renaming cleans a
 * proposal, asks through the parent whether the name is taken and tries variants until one is
 * free. The document and parent pointers are not owned here. The read-only flag makes the setters
 * of the name and the state flag refuse, but it stops neither SetReadOnly nor loading.
 */
#include "base/XCore.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/BuildKind.h"
#include "base/CoreSeams.h"
#include "base/Format.h"
#include "base/XDocument.h"
#include "base/XObject.h"
#include "platform/classlib/Archive.h"
#include "platform/ui/MessageBoxHook.h"

namespace xbase {

namespace {

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, because an empty one matches at every
// position.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
}

// Type name "Base" and text "+ infinite" give "Base::+ infinite", the form of the msgid entries.
// An empty context gives the bare text without "::", whereas a null context selects the type name.
std::string TranslationKey(const std::string& typeName, const std::string& text,
                           const char* context) {
    std::string key = context ? context : typeName;
    if (!key.empty())
        key += "::";
    key += text;
    return key;
}

// Inserts `arg` for the first "%s" of a text that comes from the string table, without
// handing that text to printf.
std::string InsertArgument(std::string text, const std::string& arg) {
    // Only the first marker is filled, and a "%s" inside the argument stays as it is. A text
    // without a marker comes back unchanged.
    size_t pos = text.find("%s");
    if (pos != std::string::npos)
        text.replace(pos, 2, arg);
    return text;
}

const char kUniqueNameQuestion[] =
    "An object with the name '%s' already exists.\n\nShould I create a unique name?";
constexpr unsigned kUniqueNameQuestionId = 29002;

}  // namespace

// The results are Windows language identifiers: 1033 English, 1036 French, 1040 Italian, 1034
// Spanish and 1031 German. German is also the answer for column 0 and for columns outside the
// list.
unsigned MessageBoxLanguageId(int languageColumn) {
    switch (languageColumn) {
        case 1:
            return 1033;
        case 2:
            return 1036;
        case 3:
            return 1040;
        case 4:
            return 1034;
        default:
            return 1031;
    }
}

CXCore::CXCore() : m_typeName("Base") {}

CXCore::~CXCore() = default;

void CXCore::SetTypeName(const std::string& typeName) {
    m_typeName = typeName;
}

IXDocument* CXCore::GetDocument() const {
    return m_document;
}

CXObject* CXCore::GetParent() const {
    return m_parent;
}

void CXCore::SetDocument(IXDocument* document) {
    m_document = document;
}

void CXCore::SetParent(CXObject* parent) {
    m_parent = parent;
}

quorvix::CDevices* CXCore::GetDevices() const {
    return m_document ? m_document->GetDevices() : nullptr;
}

// A set document decides alone: if it answers null, the parents are not asked.
CTexte* CXCore::GetTexts() const {
    if (m_document)
        return m_document->GetTexts();
    return m_parent ? m_parent->GetTexts() : nullptr;
}

bool CXCore::EditProperties(platform::Window*) {
    return false;
}

bool CXCore::AddLink(CXCore*) {
    return false;
}

bool CXCore::RemoveLink(CXCore*) {
    return false;
}

std::string CXCore::TranslateString(unsigned id, const char* context) {
    std::string text;
    if (!LoadResourceString(id, text))
        return std::string();
    return Translate(text, context);
}

std::string CXCore::Translate(const std::string& text, const char* context) {
    if (const CTexte* texts = GetTexts()) {
        std::string found;
        uint16_t number = 0;
        if (CatalogueLookup(*texts, TranslationKey(m_typeName, text, context), found, number)) {
            ReplaceAll(found, "\\n", "\n");
            // An entry without a translation counts as not found, so the caller gets the original
            // text and not an empty one.
            if (!found.empty())
                return found;
        }
    }
    // The fallback also resolves written escapes: a backslash followed by n in the source text
    // becomes a real line break.
    std::string plain = text;
    ReplaceAll(plain, "\\n", "\n");
    ReplaceAll(plain, "\\r", "\r");
    ReplaceAll(plain, "\\\"", "\"");
    return plain;
}

uint16_t CXCore::GetTextId(const std::string& text, const char* context) {
    const CTexte* texts = GetTexts();
    if (!texts)
        return 0;
    std::string found;
    uint16_t number = 0;
    if (!CatalogueLookup(*texts, TranslationKey(m_typeName, text, context), found, number))
        return 0;
    return number;
}

// The base class does no searching itself but passes the question to the parent, so an object
// without a parent finds nothing. An item directly below a group or device uses that parent's item
// lookup, which ignores the class argument.
CXObject* CXCore::FindByName(const std::string& name, const platform::CRuntimeClass* cls) {
    // Objects of a communication server find no siblings by name.
    if (!m_parent || IsServerBuild())
        return nullptr;
    const int32_t parentKind = m_parent->GetKind();
    if (m_kind == kKindItem && (parentKind == kKindGroup || parentKind == kKindDevice))
        return m_parent->FindItemByName(name);
    return m_parent->FindByName(name, cls);
}

bool CXCore::Search(int, const std::string&, bool, bool) {
    return false;
}

int CXCore::MessageBox(platform::Window* parent, const std::string& text,
                       const std::string& caption, unsigned type) {
    const CTexte* texts = GetTexts();
    platform::MessageBoxRequest request;
    request.parent = parent;
    request.text = text;
    request.caption = caption;
    request.type = type;
    // Without a catalogue the texts are the English ones of the code.
    request.languageId = MessageBoxLanguageId(texts ? CatalogueLanguage(*texts) : 1);
    return platform::ShowMessageBox(request);
}

std::string CXCore::FormatNumber(double value, int decimals) {
    if (value > 1e300)
        return Translate("+ infinite");
    if (value < -1e300)
        return Translate("- infinite");
    // NaN fails both comparisons above and would otherwise reach the digit formatting.
    if (std::isnan(value))
        return "NaN";
    const bool cut = decimals < 0;
    if (cut)
        decimals = 15;
    // Beyond this every digit of a double that can still show is zero.
    if (decimals > 340)
        decimals = 340;
    // Formatting the absolute value and adding the sign by hand means that negative zero is shown
    // without a minus.
    std::string text = Format("%.*f", decimals, std::fabs(value));
    if (value < 0)
        text.insert(0, 1, '-');
    // With negative decimals, 2.5 is first written with 15 digits and then cut to "2.5", while 100
    // shrinks to "100." and then to "100". The point stops the first loop, so the zeros before it
    // survive.
    if (cut && text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        while (text.back() == '.')
            text.pop_back();
    }
    return text;
}

std::string CXCore::GetClassText() {
    return std::string();
}

const platform::CRuntimeClass* CXCore::GetObjectClass() {
    return nullptr;
}

intptr_t CXCore::Reserved(intptr_t) {
    return 0;
}

bool CXCore::IsRunning() const {
    return m_document && m_document->IsRunning();
}

bool CXCore::GetFlag() const {
    return (m_flags & kStateFlag) != 0;
}

bool CXCore::SetFlag(bool flag) {
    if (IsReadOnly())
        return false;
    m_flags = static_cast<uint8_t>(flag ? (m_flags | kStateFlag) : (m_flags & ~kStateFlag));
    return true;
}

bool CXCore::IsReadOnly() const {
    return (m_flags & kReadOnly) != 0;
}

void CXCore::SetReadOnly(bool readOnly) {
    m_flags = static_cast<uint8_t>(readOnly ? (m_flags | kReadOnly) : (m_flags & ~kReadOnly));
}

// The result tells only whether the name could be changed, not whether the string resource was
// found.
bool CXCore::LoadName(unsigned id) {
    if (IsReadOnly())
        return false;
    std::string text;
    LoadResourceString(id, text);
    m_name = text;
    return true;
}

bool CXCore::SetName(const std::string& name) {
    if (IsReadOnly())
        return false;
    m_name = name;
    return true;
}

void CXCore::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<uint16_t>(0) << m_flags << m_name;
    } else {
        uint16_t schema = 0;
        std::string name;
        uint8_t flags = 0;
        // Reading goes into locals first, so a failed archive leaves flags and name untouched.
        ar >> schema >> flags >> name;
        if (ar.Failed())
            return;
        m_flags = flags;
        m_name = std::move(name);
    }
}

// The object must have been created with new, and the caller must not use it after this call.
void CXCore::ReleaseShared() {
    delete this;
}

CXObject* CXCore::FindItemByName(const std::string&) {
    return nullptr;
}

// Works in three stages: clean the candidate, find a free variant, then store it. An empty
// proposal starts from the current name, and a candidate that is empty after cleaning is replaced
// by the class text.
void CXCore::SetUniqueName(const std::string& proposal) {
    std::string candidate = proposal.empty() ? m_name : proposal;
    // The dot must go because GetPath uses it to separate names.
    for (char& c : candidate)
        if (c == '\\' || c == '/' || c == '.' || c == ',' || c == '|')
            c = '_';
    ReplaceAll(candidate, "\t", "\\t");
    ReplaceAll(candidate, "\r", "\\r");
    ReplaceAll(candidate, "\n", "\\n");
    ReplaceAll(candidate, "\"", "\\\"");
    if (candidate.empty())
        candidate = GetClassText();
    // A candidate of blanks only is erased completely here, since find_first_not_of then returns
    // npos. The class text takes its place below.
    if (!candidate.empty() && std::isspace(static_cast<unsigned char>(candidate.front())))
        candidate.erase(0, candidate.find_first_not_of(" \t"));
    if (!candidate.empty() && std::isspace(static_cast<unsigned char>(candidate.back()))) {
        size_t last = candidate.find_last_not_of(" \t");
        candidate.erase(last == std::string::npos ? 0 : last + 1);
    }
    if (candidate.empty())
        candidate = GetClassText();

    const platform::CRuntimeClass* cls = GetObjectClass();
    // Finding this object itself counts as free, so an object can keep its own name. The cast
    // brings both pointers to the same base type before they are compared.
    auto isFree = [&](const std::string& name) {
        CXObject* found = FindByName(name, cls);
        return !found || static_cast<CXCore*>(found) == this;
    };

    std::string name = candidate;
    if (!isFree(candidate)) {
        // Splits off trailing digits: "Var12" becomes stem "Var" and number 12, so after "Var12"
        // is tried again "Var13" follows. "Var" starts with "Var1". A name made of digits only
        // gets an empty stem and counts from 1.
        size_t digits = candidate.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(candidate[digits - 1])))
            --digits;
        std::string stem = candidate.substr(0, digits);
        long long number = 1;
        if (digits < candidate.size() && digits > 0) {
            number = 0;
            for (size_t i = digits; i < candidate.size(); ++i) {
                // A run of digits too long for a number starts from the largest one.
                if (number > (std::numeric_limits<long long>::max() - 9) / 10) {
                    number = std::numeric_limits<long long>::max() / 10;
                    break;
                }
                number = number * 10 + (candidate[i] - '0');
            }
        }
        bool found = false;
        const char last = candidate.empty() ? '\0' : candidate.back();
        // A name ending in a capital letter gets a further letter first: "PumpA" tries "PumpAA" to
        // "PumpAZ" and only then "PumpA1". The stem still includes the original letter, because
        // only digits were split off.
        if (last >= 'A' && last <= 'Z') {
            for (char letter = 'A'; letter <= 'Z' && !found; ++letter) {
                name = Format("%s%c", stem.c_str(), letter);
                found = isFree(name);
            }
        }
        while (!found) {
            name = Format("%s%lld", stem.c_str(), number);
            found = isFree(name);
            // Stops before the increment could overflow.
            if (number == std::numeric_limits<long long>::max())
                break;
            ++number;
        }
    }
    // When this call returns true, the name is not set here a second time.
    if (m_parent && CatalogueRenameEntry(*m_parent, *this, name))
        return;
    SetName(name);
}

bool CXCore::DDX_Name(bool save, std::string& controlText) {
    if (!save) {
        controlText = m_name;
        return true;
    }
    if (!controlText.empty()) {
        SetName(controlText);
        return true;
    }
    // The first lookup uses the type name as context. Without the string resource, the English
    // text in the code is looked up with an empty context, which matches the msgid that has no
    // prefix.
    std::string question = TranslateString(kUniqueNameQuestionId);
    if (question.empty())
        question = Translate(kUniqueNameQuestion, "");
    question = InsertArgument(question, std::string());
    if (MessageBox(nullptr, question, std::string(), platform::MB_YESNO | platform::MB_TASKMODAL) ==
        platform::IDYES) {
        // Clearing the old name first makes SetUniqueName start from the class text; otherwise it
        // would propose the old name again.
        m_name.clear();
        SetUniqueName();
        controlText = m_name;
    }
    return false;
}

std::string CXCore::GetPath() const {
    std::vector<const CXCore*> ancestors;
    // The walk runs from the parent up to the root, so the list is read backwards below. The
    // parent chain must not contain a loop, or the walk would not end.
    for (const CXCore* p = m_parent; p; p = p->GetParent())
        ancestors.push_back(p);
    std::string path;
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        path += (*it)->m_name;
        // The dot depends on the path so far, not on the current name. An unnamed root therefore
        // adds nothing, but an unnamed object below "Dev1" still adds its dot and gives
        // "Dev1..Var1".
        if (!path.empty())
            path += '.';
    }
    return path + m_name;
}

}  // namespace xbase
