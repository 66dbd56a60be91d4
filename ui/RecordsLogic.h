#pragma once
// The database binding dialog without widgets: its transfer values, the enabling by record
// state, the lists it fills from ODBC and the masking of passwords. The dialog binds Qt
// controls to the small interfaces below; tests use plain fakes.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvix {
class CRecord;
class CRecords;
}  // namespace quorvix

namespace quorvix::ui {

// Control ids of dialog 143.
enum RecordsControl : int {
    kRecList = 1027,
    kRecNew = 1023,
    kRecCopy = 1026,
    kRecDelete = 1025,
    kRecNameLabel = 1018,
    kRecName = 1013,
    kRecConnectedWith = 1030,
    kRecConnectionText = 1196,
    kRecUseFields = 1058,
    kRecDsnLabel = 1028,
    kRecDsn = 1050,
    kRecServerLabel = 1052,
    kRecServer = 1051,
    kRecPortLabel = 1053,
    kRecPort = 1054,
    kRecUserLabel = 1031,
    kRecUser = 1033,
    kRecPasswordLabel = 1032,
    kRecPassword = 1034,
    kRecOptionLabel = 1055,
    kRecOption = 1056,
    kRecDatabaseLabel = 1035,
    kRecDatabase = 1036,
    kRecTableLabel = 1037,
    kRecTable = 1038,
    kRecMethodGroup = 1039,
    kRecMirrorByEvent = 1040,
    kRecMirrorBySlot = 1042,
    kRecMirrorIntervalOn = 1044,
    kRecMirrorInterval = 1045,
    kRecMirrorSec = 1046,
    kRecRecordByEvent = 1041,
    kRecRecordBySlot = 1043,
    kRecRecordIntervalOn = 1048,
    kRecRecordInterval = 1049,
    kRecRecordSec = 1047,
};

// The controls of a binding, each with whether it is enabled for the record (null: none).
std::vector<std::pair<int, bool>> RecordControlEnabling(const CRecord* record);

// The transfer values of the dialog.
struct RecordForm {
    std::string name;
    std::string connectionText;  // as shown: the password masked
    bool useFields = false;
    std::string dsn, database, server, port, user, password, option, table;
    int32_t method = 0;
    bool mirrorIntervalOn = false;
    bool recordIntervalOn = false;
    std::string mirrorInterval = "0";
    std::string recordInterval = "0";
};

RecordForm LoadRecordForm(const CRecord& record);
// Renames through the collection when the name differs, then copies every other value. False,
// with the failing control, when an interval is not a non-negative whole number; the record is
// then left as it was.
bool SaveRecordForm(CRecords& records, CRecord& record, const RecordForm& form,
                    int* failedControl = nullptr);

// The connection text with the value of "PWD=" replaced by a mask.
std::string MaskConnectionText(const std::string& text);
// The text the record keeps after an edit: where the edited text still holds the mask, the
// stored password stands in for it.
std::string UnmaskConnectionText(const std::string& edited, const std::string& stored);

// Trims and splits at the separator, leaving out empty pieces; false for an empty text.
bool SplitTrimmed(const std::string& text, std::vector<std::string>& list, char separator);

// Replaces the list with the names behind the key in a browse answer ("KEY{a, b ,c}"); false,
// leaving the list alone, when the key is not there.
bool TakeBrowseList(const std::string& output, const std::string& key,
                    std::vector<std::string>& list);

// The databases a browse connection offers under the key; without them the driver's
// diagnostic, when there is one, is the only entry. True when the key was found.
bool BrowseDatabaseList(const std::string& connect, const std::string& key,
                        std::vector<std::string>& list);

// A list control the dialog fills.
class IFillList {
public:
    virtual ~IFillList() = default;
    virtual void SetRedraw(bool on) = 0;
    virtual void Clear() = 0;
    virtual void Add(const std::string& text) = 0;
};

// Message boxes of the table list.
class IRecordMessages {
public:
    virtual ~IRecordMessages() = default;
    virtual void Show(const std::string& text) = 0;
};

void FillDataSources(IFillList& list);
void FillDatabases(IFillList& list, const CRecord* record);
void FillTables(IFillList& list, const CRecord* record, IRecordMessages& messages);

}  // namespace quorvix::ui

namespace quorvix::ui {

// Our connection dialog's work: connects without prompt to the data source with the given
// values and hands back the completed string; false with the driver's message otherwise.
bool ConnectDataSource(const std::string& dsn, const std::string& user, const std::string& password,
                       const std::string& database, std::string& completed, std::string& error);

}  // namespace quorvix::ui
