/*
 * Keeps a set of named ODBC binding records and edits them through a dialog supplied from outside.
 * The set holds every record twice, in an owning list that gives the order and in an index by
 * name, so methods that add, rename or remove a record update both. Records enter through
 * creation, adoption or cloning, and each is pointed at the set's document and parent. Editing
 * runs on a separate copy that replaces the contents only when the dialog is accepted.
 */
#include "server/Records.h"

#include "server/ServerDocument.h"

namespace quorvix {

QUORVIX_IMPLEMENT_SERIAL(CRecord, xbase::CXObject, 0)
QUORVIX_IMPLEMENT_SERIAL(CRecords, xbase::CXObject, 0)

CRecord::CRecord() {
    m_typeName = "Record";
    m_kind = 14;
}

void CRecord::Serialize(platform::CArchive&) {}

// The caller owns the result. It still carries the original's document and parent, so a container
// that takes it in has to adopt it.
CRecord* CRecord::Clone() const {
    auto* copy = new CRecord;
    copy->CopyFrom(*this);
    return copy;
}

void CRecord::CopyFrom(const xbase::CXObject& other) {
    // An object of another type, or the record itself, leaves this record unchanged without any
    // report.
    const auto* source = dynamic_cast<const CRecord*>(&other);
    if (!source || source == this)
        return;
    m_document = source->m_document;
    m_parent = source->m_parent;
    m_flags = source->m_flags;
    m_name = source->m_name;
    m_typeName = source->m_typeName;
    m_connectionText = source->m_connectionText;
    m_useFields = source->m_useFields;
    m_dsn = source->m_dsn;
    m_database = source->m_database;
    m_server = source->m_server;
    m_port = source->m_port;
    m_user = source->m_user;
    m_password = source->m_password;
    m_option = source->m_option;
    m_table = source->m_table;
    m_method = source->m_method;
    m_mirrorIntervalOn = source->m_mirrorIntervalOn;
    m_recordIntervalOn = source->m_recordIntervalOn;
    m_mirrorInterval = source->m_mirrorInterval;
    m_recordInterval = source->m_recordInterval;
}

std::string QuoteConnectValue(const std::string& value) {
    // An empty value needs no braces and comes back empty. As an example, a;b} becomes {a;b}}}:
    // the inner brace is doubled and the last one closes the value.
    const bool needs = value.find_first_of(";{}") != std::string::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' ' ||
                                           value.front() == '\t' || value.back() == '\t'));
    if (!needs)
        return value;
    std::string quoted = "{";
    for (char c : value) {
        quoted += c;
        if (c == '}')
            quoted += '}';
    }
    return quoted + "}";
}

bool CRecord::BuildConnectString(std::string& out, bool withDatabase) const {
    // In text mode the output is overwritten even when the result is false; in field mode a
    // missing DSN returns before the output is touched.
    if (!m_useFields) {
        out = m_connectionText;
        return !out.empty();
    }
    if (m_dsn.empty())
        return false;
    std::string s = "DSN=" + QuoteConnectValue(m_dsn) + ";";
    // Empty fields are left out entirely. With DSN Plant, server db1 and port 3306 the result is
    // DSN=Plant;SERVER=db1;PORT=3306; with a semicolon after each pair.
    auto add = [&s](const char* key, const std::string& value) {
        if (!value.empty())
            s += std::string(key) + "=" + QuoteConnectValue(value) + ";";
    };
    if (withDatabase)
        add("DATABASE", m_database);
    add("SERVER", m_server);
    add("PORT", m_port);
    add("UID", m_user);
    add("PWD", m_password);
    add("OPTION", m_option);
    out = std::move(s);
    return true;
}

CRecords::CRecords() {
    m_typeName = "Records";
    m_kind = xbase::kKindRecords;
}

CRecords::~CRecords() {
    DeleteAll();
}

void CRecords::Serialize(platform::CArchive&) {}

void CRecords::DeleteAll() {
    // The index holds the same pointers as the list, so both are emptied together; otherwise
    // lookups would return deleted records.
    m_list.RemoveAll(true);
    m_index.RemoveAll();
}

void CRecords::Adopt(CRecord* record) {
    record->SetDocument(m_document);
    record->SetParent(this);
}

CRecord* CRecords::NewRecord() {
    auto* record = new CRecord;
    Adopt(record);
    // The name must be final before the record is indexed, because the key is read back from the
    // record.
    record->SetUniqueName(Translate("NewRecord"));
    m_index.SetAt(record->GetName(), record);
    m_list.Add(record);
    return record;
}

bool CRecords::AddCopy(CRecord* record) {
    if (!record)
        return false;
    // From here the set owns the record, so the caller must not delete it.
    Adopt(record);
    record->SetUniqueName();
    m_index.SetAt(record->GetName(), record);
    m_list.Add(record);
    return true;
}

bool CRecords::Rename(const std::string& oldName, const std::string& newName) {
    if (oldName.empty() || newName.empty())
        return false;
    CRecord* record = FindByName(oldName);
    if (!record)
        return false;
    // The old key goes first. Left in place, it would still find the record under a name it no
    // longer has.
    m_index.RemoveKey(oldName);
    record->SetUniqueName(newName);
    m_index.SetAt(record->GetName(), record);
    return true;
}

CRecord* CRecords::FindByName(const std::string& name) const {
    platform::CObject* found = nullptr;
    if (name.empty() || !m_index.Lookup(name, found))
        return nullptr;
    return static_cast<CRecord*>(found);
}

xbase::CXObject* CRecords::FindByName(const std::string& name, const platform::CRuntimeClass*) {
    return static_cast<const CRecords*>(this)->FindByName(name);
}

bool CRecords::Remove(CRecord* record) {
    for (int i = 0; i < m_list.GetSize(); ++i) {
        if (m_list.GetAt(i) != record)
            continue;
        // Taking the record out of the list does not delete it, so its name can still be read for
        // the index before the delete.
        m_list.RemoveAt(i);
        m_index.RemoveKey(record->GetName());
        delete record;
        return true;
    }
    return false;
}

void CRecords::CopyFrom(const CRecords& source) {
    if (&source == this)
        return;
    m_document = source.m_document;
    DeleteAll();
    for (int i = 0; i < source.m_list.GetSize(); ++i) {
        CRecord* copy = source.m_list.GetAt(i)->Clone();
        m_list.Add(copy);
        m_index.SetAt(copy->GetName(), copy);
    }
    // Clones arrive with the parent of the source's records. Without this pass, records copied
    // back from the dialog's working set would point at a parent that is destroyed when editing
    // ends.
    for (int i = 0; i < m_list.GetSize(); ++i)
        Adopt(m_list.GetAt(i));
}

void CRecords::SetDocument(xbase::IXDocument* document) {
    CXObject::SetDocument(document);
    for (int i = 0; i < m_list.GetSize(); ++i)
        m_list.GetAt(i)->SetDocument(document);
}

namespace {
RecordsDialogPresenter& DialogPresenter() {
    // Built on first use and empty until a presenter is installed; editing then returns false and
    // changes nothing.
    static RecordsDialogPresenter presenter;
    return presenter;
}
}  // namespace

void SetRecordsDialogPresenter(RecordsDialogPresenter presenter) {
    DialogPresenter() = std::move(presenter);
}

bool CRecords::EditBindings(platform::Window* parent) {
    const RecordsDialogPresenter& present = DialogPresenter();
    if (!present)
        return false;
    CRecords working;
    working.CopyFrom(*this);
    if (!present(working, parent))
        return false;
    CopyFrom(working);
    MarkModified(*this);
    return true;
}

}  // namespace quorvix
