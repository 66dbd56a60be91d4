#pragma once
// Database bindings of the open workbook: named descriptions of an ODBC data source, a table
// and a working method. Configuration only: nothing reads them, and they are not archived.

#include <cstdint>
#include <functional>
#include <string>

#include "base/XMapStringToOb.h"
#include "base/XObArray.h"
#include "base/XObject.h"

namespace platform {
class Window;
}

namespace quorvix {

class CRecords;

class CRecord : public xbase::CXObject {
    QUORVIX_DECLARE_CLASS(CRecord)
public:
    CRecord();
    ~CRecord() override = default;

    // Not archived.
    void Serialize(platform::CArchive& ar) override;

    // A new record with everything of this one.
    CRecord* Clone() const;
    void CopyFrom(const xbase::CXObject& other) override;

    // The connection string of the binding: the connection text unchanged, or, with the
    // use-fields flag, built from the fields. A value holding ";", "{", "}" or outer blanks is
    // put in braces ("}" doubled), so no field adds keys of its own. False when there is none.
    bool BuildConnectString(std::string& out, bool withDatabase) const;

    std::string m_connectionText;
    bool m_useFields = false;
    std::string m_dsn;
    std::string m_database;
    std::string m_server;
    std::string m_port;  // kept as typed
    std::string m_user;
    std::string m_password;
    std::string m_option;
    std::string m_table;
    int32_t m_method = 0;  // 0, 1 mirroring by event / time slot; 2, 3 recording by ...
    bool m_mirrorIntervalOn = false;
    bool m_recordIntervalOn = false;
    uint32_t m_mirrorInterval = 0;  // seconds
    uint32_t m_recordInterval = 0;  // seconds
};

// One value of a connection string, in braces where it needs them.
std::string QuoteConnectValue(const std::string& value);

class CRecords : public xbase::CXObject {
    QUORVIX_DECLARE_CLASS(CRecords)
public:
    CRecords();
    ~CRecords() override;
    CRecords(const CRecords&) = delete;
    CRecords& operator=(const CRecords&) = delete;

    // Not archived.
    void Serialize(platform::CArchive& ar) override;

    // A record with the defaults, named "NewRecord" in the user's language, made unique.
    CRecord* NewRecord();
    // Adopts the record under a unique variant of its name; false for null.
    bool AddCopy(CRecord* record);
    // False when a name is empty or no record has the old one; the new name is cleaned and
    // made unique.
    bool Rename(const std::string& oldName, const std::string& newName);
    // Exact lookup; null for an empty or unknown name.
    CRecord* FindByName(const std::string& name) const;
    xbase::CXObject* FindByName(const std::string& name,
                                const platform::CRuntimeClass* cls) override;
    // Takes the record out and deletes it; false when it is not one of these.
    bool Remove(CRecord* record);
    // Becomes a deep copy of the source.
    void CopyFrom(const CRecords& source);

    int GetCount() const { return m_list.GetSize(); }
    CRecord* GetAt(int i) const { return m_list.GetAt(i); }
    void SetDocument(xbase::IXDocument* document) override;

    // The Database Bindings command: edits a copy in the dialog; OK copies it back and marks
    // the document modified. The dialog comes from the window layer.
    bool EditBindings(platform::Window* parent);

private:
    void Adopt(CRecord* record);
    void DeleteAll();

    xbase::CXTypedObArray<CRecord> m_list;  // owning, in creation order
    xbase::CXMapStringToOb m_index;         // name -> record, exact
};

// The window's binding dialog on a working copy: true when it closed with OK. The windowed
// program installs it; the core never shows a window itself.
using RecordsDialogPresenter = std::function<bool(CRecords& working, platform::Window* parent)>;
void SetRecordsDialogPresenter(RecordsDialogPresenter presenter);

}  // namespace quorvix
