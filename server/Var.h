#pragma once
// CVar: one item of the workbook. A named process value with an address in a device, the
// server's data type and a conversion, a read rate, a current value with time stamp and
// status, and a desired value that OPC clients write and the write pass sends. Each item is
// also an OPC tag: published below its device or group while the run is on, the toolkit
// calls its handler for client reads and writes. Items without a device are internal
// variables: their value is what clients write.
//
// Threads: the cycle thread stores values and states, the toolkit's threads read and write
// through the handler, the user-interface thread edits. Values (numbers, texts, arrays and
// their time stamps) and texts are guarded by the item's own mutex and handed out as copies;
// numbers and marks are atomic. A client's write reaches the write pass through the marks:
// the handler stores the desired value, its marks and its number in one step under the item's
// mutex, under which a read answer also decides whether the desired value follows it; the pass
// takes the write-requested mark and the value in one step under it too.
//
// Life: an item is shared with the toolkit. It holds a reference to itself from its creation;
// ReleaseShared gives that up, and the item ends when the toolkit has let go too. An item
// that was never published may also be deleted directly.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/XDateTime.h"
#include "base/XObject.h"
#include "platform/com/HResult.h"
#include "platform/opc/AddressSpace.h"

namespace xbase {
class CXParserElement;
}

namespace xtarvo {
union XValue;
}

namespace quorvix {

// The toolkit's tag as the program uses it: while the document's run is on, a leaf inserted
// below a tag is acknowledged and not inserted.
class CValueTag : public platform::opc::Tag {
public:
    bool AddLeaf(const std::shared_ptr<platform::opc::Tag>& tag) override;

protected:
    virtual bool IsDocumentRunning() const = 0;
};

// Flags A: archived as they stand, so the bit numbers matter.
enum VarFlagA : std::uint16_t {
    kVarDeviceBound = 0x0001,
    kVarHasStartValue = 0x0002,
    kVarHasSubstitute = 0x0004,
    kVarHasExtraText = 0x0008,
    kVarValueUpdated = 0x0020,
    kVarDesiredUpdated = 0x0040,
    kVarTransient = 0x0180,  // cleared before archiving and after loading
    kVarClientWritten = 0x0200,
    kVarStatusUpdated = 0x0400,
    kVarWritesToDevice = 0x0800,
};

// Flags B: transient marks.
enum VarFlagB : std::uint16_t {
    kVarAnswered = 0x0001,
    kVarDue = 0x0002,
    kVarRefresh = 0x0004,
    kVarWriteRequested = 0x0008,
    kVarMark = 0x0010,
    // A write landed: the desired value stays what was written until a read asked after it
    // answers (the server may still hold, or answer a read made before it with, the old value).
    kVarReadBackWanted = 0x0040,
    kVarReadBackAsked = 0x0080,
};

// Conversion codes: how an item's raw value from the server becomes a number. Text items
// also know 5, 6 and 7 (the text read as an 8-, 16- or 32-bit unsigned number).
enum VarConversion : std::int32_t {
    kConvDefault = 0,
    kConvUnsigned = 1,
    kConvSigned = 2,
    kConvBcd = 3,
    kConvIeee = 4,
    kConvS5Float = 8,
    kConvS5Time = 9,
};

enum VarKind : std::int32_t {
    kVarNumber = 1,
    kVarText = 2,
    kVarArray = 12,
};

// Device states as an item keeps them.
enum VarState : std::int32_t {
    kStateError = 0,
    kStateDisconnected = 1,
    kStateWaiting = 2,
    kStateConnected = 3,
};

// One side of an item's value: the current or the desired one.
struct CVarValue {
    CVarValue() { time.SetStatus(xbase::CXDateTime::invalid); }
    xbase::CXDateTime time;  // invalid until set
    double number = 0;
    std::string text;
    std::vector<double> array;
};

struct CVarValues {
    CVarValue current;
    CVarValue desired;
};

class CVar : public xbase::CXObject, public CValueTag {
    QUORVIX_DECLARE_CLASS(CVar)
public:
    CVar();
    ~CVar() override;
    CVar(const CVar&) = delete;
    CVar& operator=(const CVar&) = delete;

    // Object core.
    void ReleaseShared() override;
    std::string GetClassText() override;
    const platform::CRuntimeClass* GetObjectClass() override;
    using xbase::CXCore::SetName;
    // Archive: schema 9 stored; schemas 0 to 9 loaded.
    void Serialize(platform::CArchive& ar) override;

    virtual void SetMark(bool mark);
    virtual bool GetMark() const;
    // Workbook attributes. The owning device must be a device (kind 11).
    virtual bool LoadXML(const xbase::CXParserElement& element, xbase::CXObject* device);
    // LoadXML in two steps, so that a reader can have the addresses checked once the whole
    // workbook is read: the attributes without the check (the "Address" attribute goes to
    // `address`, none when absent), then the device's check as LoadXML makes it.
    // Each attribute it cannot take as written is corrected and, with `notes`, named there.
    bool LoadAttributes(const xbase::CXParserElement& element, xbase::CXObject* device,
                        std::optional<std::string>& address,
                        std::vector<std::string>* notes = nullptr);
    // False when the device refused the address (the text stays, so a save keeps it).
    bool TakeLoadedAddress(const std::optional<std::string>& address);
    // A conversion that gives the data type no value is replaced by the type's default; false,
    // with the change named in `note`, when it was.
    bool FitConversion(std::string& note);
    // Why the item cannot be served (its device refuses its address, is missing or has no
    // server); empty while it can. Such an item stays in the OPC namespace and answers reads
    // and writes with this text. A successful SetAddress clears it.
    std::string GetRefusal() const;
    void SetRefusal(const std::string& why);
    // Why the item takes no value: its data type has none with its conversion (VT_EMPTY in
    // CanonicalType), so nothing a client or the window writes can be read back. Empty while
    // it has one or its type is not known yet.
    std::string NoValueReason() const;
    virtual bool StoreXML(xbase::CXParserElement& element);

    // Sets the address as written, checked by the device (which gives access and data type);
    // false when it refuses (the old address, access, data type and conversion stay).
    bool SetAddress(const std::string& text);
    // Whether the text is this item's address or one the item's device accepts.
    bool MatchesAddress(const std::string& text);

    // Start of the run: reset, register with the device, start value, publish. Answers 1 when
    // the tag was published; the parent's kind (0 without one) when the parent is no device
    // or group; the access minus 1 when the access is outside 1..4; 0 when the parent had no
    // branch to publish under.
    int Start();
    void Stop();
    void Reset();

    // The toolkit's handler: reads build the value in the tag's type with the quality of the
    // device state; writes set the desired value. A write whose value does not fit the item's
    // value kind is answered OPC_E_BADTYPE and changes nothing.
    void HandleRequest(platform::opc::Request& request) override;
    // The item's Readrate; 0 (read as often as the device can) leaves the server's own.
    std::uint32_t ScanRate() const override {
        const std::int32_t rate = GetReadRate();
        return rate > 0 ? static_cast<std::uint32_t>(rate) : 0;
    }
    // The same on the toolkit's values. A read answers S_OK with an empty value and quality 0
    // when no value can be built for `type` (VT_EMPTY: the tag's type). A device's item that
    // has had no value from its server since the start has none either: its quality is the
    // device state's on standby or while connecting or with an error of the item, else waiting
    // for initial data.
    platform::HRESULT ReadValue(std::uint16_t type, platform::opc::Value& value,
                                std::uint16_t& quality);
    // A write: OPC_E_BADTYPE for an item without a value of its type (NoValueReason) and for a
    // value that does not fit the value kind (an array's text as ParseArrayText reads it).
    platform::HRESULT WriteValue(const platform::opc::Value& value);
    // Whether an array of `elements` is a whole value of the item: an array is written whole,
    // so one of another length than the device gave its item is refused (E_RANGE to a client),
    // never stored cut or changing only its first elements. Any length while the device has
    // not given one.
    bool TakesElements(std::size_t elements) const;

    // Only for the matching value kind: replaces the current value, time stamp = the
    // document's cycle time; marks value-updated and refresh unless quiet.
    bool SetCurrentNumber(double number, bool quiet = false);
    bool SetCurrentText(const std::string& text, bool quiet = false);
    bool SetCurrentArray(const std::vector<double>& array, bool quiet = false);

    // A value record of the communication server stored as the current value (and as the
    // desired one while no client write is under way); false for a type the value kind does
    // not take, and then nothing changes. The record stays the caller's.
    bool SetValueFromRecord(std::int32_t type, const xtarvo::XValue& value, double time);
    // The engineer's desired value as text, stored with the marks of a client write: numbers
    // read as decimals (blanks around allowed), a text as it stands, an array as ParseArrayText
    // reads it. False, with nothing changed, for another value kind, a piece that is no number
    // or an array the item does not take whole (TakesElements).
    bool SetDesiredFromText(const char* text);
    // Marks the current value changed (as a value from the read pass does), stamped with the
    // cycle time.
    void MarkValueChanged();
    // The desired value as a write request's value in the item's data type (a text or an
    // element block in it is the caller's to free); false, with the value unset, for a type
    // the value kind cannot produce.
    bool FillWriteValue(std::int32_t& type, xtarvo::XValue& value, double& time) const;
    // The same for a desired value taken with TakeWrite.
    bool FillWriteValue(const CVarValue& desired, std::int32_t& type, xtarvo::XValue& value,
                        double& time) const;

    // Client writes are numbered in the order they are taken, across all items, so that the
    // write passes hand writes to one word over to the servers in that order. The number the
    // next write gets: every write taken before has a lower one.
    static std::uint64_t NextWriteNumber();
    // The number of the client's write that waits for a write pass (its mark is set); none
    // without one.
    std::optional<std::uint64_t> WaitingWriteNumber() const;
    // Takes the waiting write of that number for a write pass: its mark cleared and its
    // desired value copied in one step. False, with nothing changed, when no write of that
    // number waits (a later one replaced it: it waits, with its own value, for a later pass).
    bool TakeWrite(std::uint64_t number, CVarValue& desired);
    // The write last taken could not be handed over or its server was lost: it waits again,
    // ahead of the writes made after it.
    void ReturnWrite();

    // A boolean item (a bit, a coil, a bit array) keeps every client write: a pulse written
    // true then false must reach the PLC as both. Its writes wait in order, each handed over
    // once the one before it is answered; a write that finds this many waiting is refused
    // (OPC_E_BUSY). Other items keep only the latest value.
    static constexpr std::size_t kQueuedWritesMax = 16;
    bool KeepsEveryWrite() const;
    // The writes waiting, the one the server carries out not counted.
    std::size_t QueuedWrites() const;

    // Status text for the grid (without suffix) and for messages (with the device suffix).
    bool GetStatusText(std::string& text, bool deviceSuffix);
    // The current or desired value as text by the tag's type.
    bool FormatValue(std::string& text) const;
    bool FormatDesiredValue(std::string& text) const;

    // Tests only: a hook called at the steps where a thread of the cycle or of a client may be
    // held, to show that a value met there by the other one is not lost.
    enum class Step {
        RecordToStore,     // a record converted, its value not yet in the item
        ClientValueTaken,  // a client's value taken, the call not yet returned
    };
    static void SetStepHookForTest(void (*hook)(CVar& item, Step step));

    // The state, taken as 0 when it is 2 or 3 and the status is an error.
    std::int32_t EffectiveState() const;
    // 0xC0 good in effective state 3, 0x08 in 1 and 2, 0x0C in 0 and any other state.
    std::uint16_t QualityOfState() const;
    bool IsBuiltIn() const { return IsReadOnly(); }
    bool IsDeviceBound() const { return HasFlagsA(kVarDeviceBound); }

    // Values: copies out, and one locked edit of both sides.
    CVarValues GetValues() const;
    void ModifyValues(const std::function<void(CVarValues&)>& edit);

    // Marks.
    std::uint16_t GetFlagsA() const { return m_flagsA.load(); }
    void SetFlagsA(std::uint16_t flags) { m_flagsA.store(flags); }
    bool HasFlagsA(std::uint16_t mask) const { return (m_flagsA.load() & mask) != 0; }
    void AddFlagsA(std::uint16_t mask) { m_flagsA.fetch_or(mask); }
    void ClearFlagsA(std::uint16_t mask) { m_flagsA.fetch_and(static_cast<std::uint16_t>(~mask)); }
    // Clears the marks of the mask and answers which of them were set, in one step.
    std::uint16_t TakeFlagsA(std::uint16_t mask) {
        return m_flagsA.fetch_and(static_cast<std::uint16_t>(~mask)) & mask;
    }
    std::uint16_t GetFlagsB() const { return m_flagsB.load(); }
    bool HasFlagsB(std::uint16_t mask) const { return (m_flagsB.load() & mask) != 0; }
    void AddFlagsB(std::uint16_t mask) { m_flagsB.fetch_or(mask); }
    void ClearFlagsB(std::uint16_t mask) { m_flagsB.fetch_and(static_cast<std::uint16_t>(~mask)); }

    // Texts (copies).
    std::string GetComment() const;
    void SetComment(const std::string& comment);
    std::string GetDeviceName() const;
    void SetDeviceName(const std::string& name);
    std::string GetAddress() const;
    // The address as it stands, without a check (built-in items, workbook repair).
    void SetAddressText(const std::string& address);
    std::string GetExtraText() const;
    void SetExtraText(const std::string& text);

    // Numbers.
    std::int32_t GetValueKind() const { return m_valueKind.load(); }
    void SetValueKind(std::int32_t kind) { m_valueKind.store(kind); }
    std::int32_t GetReadMode() const { return m_readMode.load(); }
    void SetReadMode(std::int32_t mode) { m_readMode.store(mode); }
    std::int32_t GetReadRate() const { return m_readRate.load(); }
    void SetReadRate(std::int32_t ms) { m_readRate.store(ms); }
    std::int32_t GetHandle() const { return m_handle.load(); }
    void SetHandle(std::int32_t handle) { m_handle.store(handle); }
    std::int32_t GetReadPending() const { return m_readPending.load(); }
    void SetReadPending(std::int32_t pending) { m_readPending.store(pending); }
    // When the answer to the pending read is first looked for, in ms of the run cycle's clock,
    // and how long past its earliest time this item's answers came (the device learns it).
    std::int64_t GetReadAnswerMs() const { return m_readAnswerMs.load(); }
    void SetReadAnswerMs(std::int64_t ms) { m_readAnswerMs.store(ms); }
    std::int32_t GetReadLagMs() const { return m_readLagMs.load(); }
    void SetReadLagMs(std::int32_t ms) { m_readLagMs.store(ms); }
    std::int32_t GetWritePending() const { return m_writePending.load(); }
    void SetWritePending(std::int32_t pending) { m_writePending.store(pending); }
    std::int32_t GetState() const { return m_state.load(); }
    void SetState(std::int32_t state) { m_state.store(state); }
    std::int32_t GetStatus() const { return m_status.load(); }
    void SetStatus(std::int32_t status) { m_status.store(status); }
    // The error of the item's last write that failed after its client was answered, 0 when
    // none: client reads show it until a later write of the item is done.
    std::int32_t GetWriteError() const { return m_writeError.load(); }
    void SetWriteError(std::int32_t error) { m_writeError.store(error); }
    // A failed write: the error becomes the item's status and its write error, and is logged.
    void FailWrite(std::int32_t error);
    std::int32_t GetAccess() const { return m_access.load(); }
    void SetAccess(std::int32_t access) { m_access.store(access); }
    std::int32_t GetDataType() const { return m_dataType.load(); }
    void SetDataType(std::int32_t type) { m_dataType.store(type); }
    // The elements the device gave for an array item (bytes of a text kept in bytes); -1 for
    // a scalar and while unknown.
    std::int32_t GetElementCount() const { return m_elementCount.load(); }
    void SetElementCount(std::int32_t count) { m_elementCount.store(count); }
    std::int32_t GetConversion() const { return m_conversion.load(); }
    void SetConversion(std::int32_t conversion) { m_conversion.store(conversion); }
    std::int32_t GetFormat() const { return m_format.load(); }
    void SetFormat(std::int32_t format) { m_format.store(format); }

    // Start and substitute values.
    double GetStartNumber() const;
    void SetStartNumber(double number);
    double GetSubstituteNumber() const;
    void SetSubstituteNumber(double number);
    std::uint16_t GetStartTextNumber() const { return m_startTextNumber.load(); }
    void SetStartTextNumber(std::uint16_t number) { m_startTextNumber.store(number); }
    std::uint16_t GetSubstituteTextNumber() const { return m_substituteTextNumber.load(); }
    void SetSubstituteTextNumber(std::uint16_t number) { m_substituteTextNumber.store(number); }
    std::uint16_t GetTextNumberInUse() const { return m_textNumberInUse.load(); }

protected:
    bool IsDocumentRunning() const override;

private:
    platform::HRESULT ReadValue(std::uint16_t type, platform::opc::Value& value,
                                std::uint16_t& quality, xbase::CXDateTime& time);
    std::shared_ptr<platform::opc::Tag> TagPointer();
    platform::opc::TimePoint ClientTime(const xbase::CXDateTime& time);
    std::string CatalogueText(std::uint16_t number, bool& found) const;
    xbase::CXDateTime CycleTime() const;
    // The current value of the matching value kind, stamped with the cycle time; marks
    // value-updated and refresh unless quiet.
    bool SetCurrent(std::int32_t kind, bool quiet, const std::function<void(CVarValue&)>& set);
    // Stores a client's value as the desired one (and at once as the current one for an
    // internal variable) with the marks of a client write. False, with nothing changed, when
    // the item keeps every write and its queue is full.
    bool TakeClientValue(const std::function<void(CVarValue&)>& set);
    bool FormatSide(const CVarValue& side, std::string& text) const;
    void AtStep(Step step);
    // Writes not yet carried out are no longer due (the run starts or ends).
    void DropQueuedWrites();
    // The reason a device's item that the start could not register gives its clients.
    std::string RefusalOfStart() const;

    std::shared_ptr<CVar> m_self;  // the workbook's reference; ReleaseShared gives it up
    bool m_destroying = false;

    std::atomic<std::uint16_t> m_flagsA{kVarWritesToDevice};
    std::atomic<std::uint16_t> m_flagsB{0};
    std::atomic<std::int32_t> m_valueKind{kVarNumber};
    std::atomic<std::int32_t> m_readMode{0};
    std::atomic<std::int32_t> m_readRate{0};
    std::atomic<std::int32_t> m_handle{0};
    std::atomic<std::int32_t> m_readPending{0};
    std::atomic<std::int64_t> m_readAnswerMs{0};
    std::atomic<std::int32_t> m_readLagMs{0};
    std::atomic<std::int32_t> m_writePending{0};
    std::atomic<std::int32_t> m_state{0};
    std::atomic<std::int32_t> m_status{0};
    std::atomic<std::int32_t> m_writeError{0};
    std::atomic<std::int32_t> m_access{0};
    std::atomic<std::int32_t> m_dataType{0};
    std::atomic<std::int32_t> m_elementCount{-1};
    std::atomic<std::int32_t> m_conversion{0};
    std::atomic<std::int32_t> m_format{0};
    std::atomic<std::uint16_t> m_startTextNumber{0};
    std::atomic<std::uint16_t> m_substituteTextNumber{0};
    std::atomic<std::uint16_t> m_textNumberInUse{0};

    mutable std::mutex m_mutex;  // guards the fields below
    std::string m_comment;
    std::string m_deviceName;
    std::string m_address;
    std::string m_extraText;
    std::unique_ptr<std::string> m_refusal;  // rare: an item carries only a pointer
    double m_startNumber = 0;
    double m_substituteNumber = 0;
    CVarValues m_values;
    std::uint64_t m_writeNumber = 0;  // of the client's last write
    struct QueuedWrite {
        std::uint64_t number = 0;
        CVarValue value;
    };
    // A boolean item's writes not yet taken, oldest first, and the one taken last.
    std::deque<QueuedWrite> m_queued;
    std::optional<QueuedWrite> m_taken;
    bool m_clientTimeValid = false;  // the last time stamp handed to a client, converted
    bool m_clientTimeDst = false;
    double m_clientTimeDate = 0;
    platform::opc::TimePoint m_clientTime{};
};

// The tag's type of an item by data type and conversion (VT_EMPTY where the table has none).
// Byte arrays and bit arrays also decide the value kind; `valueKind` is left alone otherwise.
std::uint16_t CanonicalType(std::int32_t dataType, std::int32_t conversion,
                            std::int32_t& valueKind);
// The value kind that a data type gives (the current kind for data type 13 and unknown types).
std::int32_t ValueKindOfType(std::int32_t dataType, std::int32_t conversion, std::int32_t current);
// The conversion a new address of this data type gets when the item had none.
std::int32_t DefaultConversion(std::int32_t dataType, std::int32_t current);
// An array value written as text (a client's string, the window's desired value): the pieces
// between commas, each a decimal number with blanks around it allowed. An empty piece is no
// number, also the one a trailing comma leaves: "1,2,3,4," has five pieces, the fifth empty.
// The pieces go to `pieces`, the numbers of those that read to `numbers`; returns 0 when every
// piece is a number, else the position (from 1) of the first that is not.
std::size_t ParseArrayText(const std::string& text, std::vector<std::string>& pieces,
                           std::vector<double>& numbers);
// Whether two addresses differ only by a ",rw" or ",wr" at the end of one (ignoring case).
bool DiffersOnlyByAccessSuffix(const std::string& a, const std::string& b);

// S5 time: bits 12 and 13 the time base, bits 0 to 11 three BCD digits.
std::uint32_t S5TimeToMs(std::uint16_t word);
std::uint16_t MsToS5Time(std::uint32_t ms);

}  // namespace quorvix
