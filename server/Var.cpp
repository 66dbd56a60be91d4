/*
 * Implements the item's life, its locked values, its address check, the start and stop of a run,
 * the hand-over of client writes and the texts shown for it. Start resets the item, registers it
 * with its device, sets the start value and publishes the tag; Stop takes it out again. During the
 * run a write pass asks WaitingWriteNumber, takes that write with TakeWrite and gives it back with
 * ReturnWrite if it could not be delivered. Values and the write queue share one mutex, while
 * flags and numbers are atomic.
 */
#include "server/Var.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/Format.h"
#include "base/StringHelpers.h"
#include "base/Texte.h"
#include "base/XParserElement.h"
#include "platform/classlib/Archive.h"
#include "platform/log/ProgramLog.h"
#include "platform/opc/OpcResult.h"
#include "platform/opc/Quality.h"
#include "platform/time/LocalConvert.h"
#include "platform/time/OleDate.h"
#include "server/ItemEnvironment.h"
#include "server/StatusTexts.h"
#include "server/VarHelpers.h"
#include "xtarvo/XTarvo.h"

namespace quorvix {

namespace opc = platform::opc;
using namespace var_detail;
using VARTYPE = platform::opc::VarType;

// Created through the runtime class with the self reference of every item.
static platform::CObject* CreateCVar() {
    // The raw pointer does not own the item alone: the constructor has already stored a shared
    // reference in m_self. The item ends through ReleaseShared or, if it was never published, by a
    // direct delete.
    return new CVar;
}
const platform::CRuntimeClass CVar::runtimeClass{"CVar", 9, &CreateCVar,
                                                 QUORVIX_CLASS(xbase::CXObject)};
const platform::CRuntimeClass* CVar::GetRuntimeClass() const {
    return &runtimeClass;
}
// Stands after runtimeClass on purpose: static objects of one source file are initialized in the
// order they are written, so the class description exists before it is registered.
static const platform::CRuntimeClassRegistration registerCVar(&CVar::runtimeClass);

namespace {

// "%f" with trailing zeros and then a trailing point cut.
std::string TrimmedReal(double d) {
    // "%f" writes six decimals, so 2.5 becomes "2.500000" and is cut to "2.5", while 100 becomes
    // "100.000000" and ends as "100". A value such as 0.0000001 shows as "0".
    std::string s = xbase::Format("%f", d);
    // Zeros are cut only behind a decimal point; without this test the text "100" would lose
    // digits that count.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    return s;
}

// One number as text by the tag's (element) type; empty for other types.
std::string NumberText(double d, VARTYPE vt) {
    // The casts below keep only the low bits of the integer, so the text shows what the type can
    // hold: an integer of 40000 reads "-25536" as VT_I2 and "40000" as VT_UI2.
    const std::int64_t t = Truncate(d);
    switch (vt) {
        case opc::VT_I2:
            return xbase::Format("%d", static_cast<int>(static_cast<std::int16_t>(t)));
        case opc::VT_I4:
            return xbase::Format("%d", static_cast<int>(static_cast<std::int32_t>(t)));
        case opc::VT_R4:
        case opc::VT_R8:
            return TrimmedReal(d);
        // A boolean is shown as a number, not as a word, and goes through an unsigned byte: 1
        // gives "1", and -1 would give "255".
        case opc::VT_BOOL:
        case opc::VT_UI1:
            return xbase::Format("%u", static_cast<unsigned>(static_cast<std::uint8_t>(t)));
        case opc::VT_I1:
            return xbase::Format("%d", static_cast<int>(static_cast<std::int8_t>(t)));
        case opc::VT_UI2:
            return xbase::Format("%u", static_cast<unsigned>(static_cast<std::uint16_t>(t)));
        case opc::VT_UI4:
            return xbase::Format("%u", static_cast<unsigned>(static_cast<std::uint32_t>(t)));
        default:
            return std::string();
    }
}

// Inserts the two texts for the two "%s" of a translated format without handing it to printf
// (a translation is data). A translation without both falls back to the English text.
std::string FillTwo(const std::string& format, const std::string& a, const std::string& b) {
    // The second search starts behind the first "%s", so the same place is not found twice. The
    // texts go in by position: a translation can change the words around them but not their order.
    const std::size_t p1 = format.find("%s");
    const std::size_t p2 = p1 == std::string::npos ? p1 : format.find("%s", p1 + 2);
    if (p2 == std::string::npos)
        return xbase::Format(kDeviceSuffixFormat, a.c_str(), b.c_str());
    // For "X %s - %s" p1 is 2 and p2 is 7, so the parts are "X ", the first text, the 3 characters
    // " - ", the second text and an empty rest.
    return format.substr(0, p1) + a + format.substr(p1 + 2, p2 - p1 - 2) + b +
           format.substr(p2 + 2);
}

}  // namespace

// ---- tag part -------------------------------------------------------------------------------

bool CValueTag::AddLeaf(const std::shared_ptr<platform::opc::Tag>& tag) {
    if (IsDocumentRunning())
        return true;
    return Tag::AddLeaf(tag);
}

// ---- life -----------------------------------------------------------------------------------

CVar::CVar() {
    // Every item begins as a number item with the environment's read rate. Its default address
    // ",rw" holds only an access suffix; SetAddress and RefusalOfStart treat a text that starts
    // with a comma as no address.
    m_kind = xbase::kKindItem;
    m_typeName = "Var";
    IItemEnvironment& env = ItemEnvironment();
    m_readRate.store(static_cast<std::int32_t>(env.DefaultReadRate()));
    if (!env.DefaultReadOnly())
        m_address = ",rw";
    // The item shares itself with the toolkit; the deleter leaves an item alone that is
    // already being destroyed (deleted directly, or ended on the stack).
    m_self = std::shared_ptr<CVar>(this, [](CVar* var) {
        // Destroying the item resets m_self, which can run this deleter from within the
        // destructor; the flag stops a second delete there.
        if (!var->m_destroying)
            delete var;
    });
}

CVar::~CVar() {
    // The flag must be set before the reset, because the reset may drop the last reference and
    // call the deleter at once.
    m_destroying = true;
    m_self.reset();
}

void CVar::ReleaseShared() {
    // The reference moves to a local first, so m_self is already empty if this was the last one
    // and the item is deleted at the closing brace. Nothing may use a member after that, and a
    // caller must not use the item again unless it holds a reference of its own.
    std::shared_ptr<CVar> last = std::move(m_self);
}

std::string CVar::GetClassText() {
    return "Var";
}

const platform::CRuntimeClass* CVar::GetObjectClass() {
    return &runtimeClass;
}

bool CVar::IsDocumentRunning() const {
    return IsRunning();
}

std::shared_ptr<platform::opc::Tag> CVar::TagPointer() {
    // Works only while some shared owner exists; m_self is that owner from the constructor until
    // ReleaseShared.
    return std::static_pointer_cast<platform::opc::Tag>(shared_from_this());
}

void CVar::SetMark(bool mark) {
    if (mark)
        AddFlagsB(kVarMark);
    else
        ClearFlagsB(kVarMark);
}

bool CVar::GetMark() const {
    return HasFlagsB(kVarMark);
}

// ---- texts and values -----------------------------------------------------------------------

std::string CVar::GetComment() const {
    // This and the following getters return copies made under the mutex, so a caller can keep the
    // result while another thread changes the field. Two calls in a row are two locks and may see
    // different moments.
    return LockedCopy(m_mutex, m_comment);
}

void CVar::SetComment(const std::string& comment) {
    LockedStore(m_mutex, m_comment, comment);
}

std::string CVar::GetDeviceName() const {
    return LockedCopy(m_mutex, m_deviceName);
}

void CVar::SetDeviceName(const std::string& name) {
    LockedStore(m_mutex, m_deviceName, name);
}

std::string CVar::GetAddress() const {
    return LockedCopy(m_mutex, m_address);
}

void CVar::SetAddressText(const std::string& address) {
    LockedStore(m_mutex, m_address, address);
}

std::string CVar::GetExtraText() const {
    return LockedCopy(m_mutex, m_extraText);
}

void CVar::SetExtraText(const std::string& text) {
    LockedStore(m_mutex, m_extraText, text);
}

double CVar::GetStartNumber() const {
    return LockedCopy(m_mutex, m_startNumber);
}

void CVar::SetStartNumber(double number) {
    LockedStore(m_mutex, m_startNumber, number);
}

double CVar::GetSubstituteNumber() const {
    return LockedCopy(m_mutex, m_substituteNumber);
}

void CVar::SetSubstituteNumber(double number) {
    LockedStore(m_mutex, m_substituteNumber, number);
}

namespace {
// One hook for the whole process, null unless a test sets it.
std::atomic<void (*)(CVar&, CVar::Step)> g_stepHook{nullptr};
// Starts at 1, so the 0 that m_writeNumber begins with is never the number of a real write.
std::atomic<std::uint64_t> g_nextWriteNumber{1};
}  // namespace

std::uint64_t var_detail::TakeWriteNumber() {
    // fetch_add returns the old value and raises the counter in one step, so two threads can never
    // get the same number.
    return g_nextWriteNumber.fetch_add(1);
}

std::uint64_t CVar::NextWriteNumber() {
    // Only looks at the counter without taking a number; another thread may take this very number
    // right after.
    return g_nextWriteNumber.load();
}

bool CVar::KeepsEveryWrite() const {
    const std::int32_t type = GetDataType();
    // All three conditions are needed: an internal variable has no device to send to, and for
    // other data types only the latest value counts.
    return IsDeviceBound() && HasFlagsA(kVarWritesToDevice) &&
           (type == xtarvo::XT_BOOL || type == xtarvo::XT_BIT_ARRAY);
}

std::size_t CVar::QueuedWrites() const {
    std::lock_guard lock(m_mutex);
    return m_queued.size();
}

// Queued writes go first: a boolean item's are all there; any other item's waiting write is
// its latest value.
std::optional<std::uint64_t> CVar::WaitingWriteNumber() const {
    std::lock_guard lock(m_mutex);
    // The mark decides whether a write waits, not the number: m_writeNumber keeps its value after
    // the write was taken.
    if (!HasFlagsB(kVarWriteRequested))
        return std::nullopt;
    if (!m_queued.empty())
        return m_queued.front().number;
    return m_writeNumber;
}

bool CVar::TakeWrite(std::uint64_t number, CVarValue& desired) {
    std::lock_guard lock(m_mutex);
    if (!HasFlagsB(kVarWriteRequested))
        return false;
    if (!m_queued.empty()) {
        // Only the oldest write can be taken. With 7 and 8 in the queue, 8 is refused until 7 is
        // gone; taking 7 leaves the mark set for 8.
        if (m_queued.front().number != number)
            return false;
        // The write is kept in m_taken as well as handed out, so that ReturnWrite can put it back
        // with its number and value.
        m_taken = std::move(m_queued.front());
        m_queued.pop_front();
        desired = m_taken->value;
        // The next one waits for this one's answer: a pass takes none while it is pending.
        if (m_queued.empty())
            ClearFlagsB(kVarWriteRequested);
        return true;
    }
    if (m_writeNumber != number)
        return false;
    ClearFlagsB(kVarWriteRequested);
    // Forgets a write taken earlier from the queue; otherwise ReturnWrite would bring that old one
    // back instead of this one.
    m_taken.reset();
    desired = m_values.desired;
    return true;
}

void CVar::ReturnWrite() {
    std::lock_guard lock(m_mutex);
    // The write returns to the front with its old number, so the queue stays in ascending order.
    // Without a taken write the mark alone is enough, because TakeWrite reads the desired value
    // again and a newer one made meanwhile goes out in its place.
    if (m_taken) {
        m_queued.push_front(std::move(*m_taken));
        m_taken.reset();
    }
    AddFlagsB(kVarWriteRequested);
}

void CVar::SetStepHookForTest(void (*hook)(CVar&, Step)) {
    g_stepHook.store(hook);
}

void CVar::AtStep(Step step) {
    if (auto hook = g_stepHook.load())
        hook(*this, step);
}

CVarValues CVar::GetValues() const {
    // Both sides are copied under one lock, so current and desired value belong to the same
    // moment.
    return LockedCopy(m_mutex, m_values);
}

void CVar::ModifyValues(const std::function<void(CVarValues&)>& edit) {
    std::lock_guard lock(m_mutex);
    // The callback runs with the mutex held, and std::mutex cannot be locked twice by one thread.
    // It must not call a getter or setter that locks; callers fetch what they need, such as the
    // cycle time, beforehand.
    edit(m_values);
}

xbase::CXDateTime CVar::CycleTime() const {
    return ItemEnvironment().CycleTime(*this);
}

std::string CVar::CatalogueText(std::uint16_t number, bool& found) const {
    // `found` tells an empty catalogue text from a missing one. Number 0 means that no text is
    // assigned.
    found = false;
    const xbase::CTexte* texts = GetTexts();
    if (!texts || number == 0 || !texts->LookupById(number))
        return std::string();
    found = true;
    return texts->GetText(number);
}

bool CVar::SetCurrent(std::int32_t kind, bool quiet, const std::function<void(CVarValue&)>& set) {
    // A setter for the wrong value kind changes nothing, neither value nor time stamp nor marks.
    if (GetValueKind() != kind)
        return false;
    const xbase::CXDateTime now = CycleTime();
    ModifyValues([&](CVarValues& v) {
        set(v.current);
        v.current.time = now;
    });
    // The marks follow the stored value, so a thread that sees them finds the new value in place.
    if (!quiet) {
        AddFlagsA(kVarValueUpdated);
        AddFlagsB(kVarRefresh);
    }
    return true;
}

bool CVar::SetCurrentNumber(double number, bool quiet) {
    return SetCurrent(kVarNumber, quiet, [&](CVarValue& side) { side.number = number; });
}

bool CVar::SetCurrentText(const std::string& text, bool quiet) {
    return SetCurrent(kVarText, quiet, [&](CVarValue& side) { side.text = text; });
}

bool CVar::SetCurrentArray(const std::vector<double>& array, bool quiet) {
    return SetCurrent(kVarArray, quiet, [&](CVarValue& side) { side.array = array; });
}

// ---- address --------------------------------------------------------------------------------

bool CVar::SetAddress(const std::string& text) {
    const std::string old = GetAddress();
    // An unchanged text is skipped only when the data type is known. With type 0 the same text
    // goes to the device again, so an address that could not be checked before can still get its
    // type.
    if (text == old && GetDataType() != 0)
        return true;

    const std::int32_t oldAccess = GetAccess();
    const std::int32_t oldType = GetDataType();
    const std::int32_t oldConversion = GetConversion();
    // An empty address has no access or type of its own. The old three values were saved above
    // because the device may still refuse the empty text.
    if (text.empty()) {
        SetAccess(0);
        SetDataType(0);
        SetConversion(kConvDefault);
    }
    const std::string device = GetDeviceName();
    // Without a device, or with nothing but an access suffix, there is nobody to ask and nothing
    // to check; the text is stored as it is.
    if (device.empty() || (!text.empty() && text[0] == ',')) {
        SetAddressText(text);
        return true;
    }

    std::string checked = text;  // the server's normal form, not kept
    std::int32_t access = GetAccess();
    std::int32_t type = GetDataType();
    if (!ItemEnvironment().CheckAddress(*this, device, checked, access, type)) {
        // Needed for the empty text, whose access, type and conversion were already reset above.
        // The address itself has not been touched yet.
        SetAccess(oldAccess);
        SetDataType(oldType);
        SetConversion(oldConversion);
        return false;
    }
    SetRefusal({});
    // The address keeps the engineer's text, never the server's normal form of it: a save
    // writes back what was written ("DB1.DBX52.0[8]" stays so), and a normal form may drop
    // what gave the type ("MB2,CHAR" becomes "MB2"). The device registers the item by this
    // text too (CDevice::AddItem).
    SetAccess(access);
    SetDataType(type);
    // Changing only the suffix, as from "MB2" to "MB2,rw", leaves the same data behind the
    // address, so the chosen conversion and the value kind stay.
    if (DiffersOnlyByAccessSuffix(old, text)) {
        SetConversion(oldConversion);
        SetAddressText(text);
        return true;
    }
    SetAddressText(text);
    SetValueKind(ValueKindOfType(type, oldConversion, GetValueKind()));
    // A conversion chosen by the engineer is kept; only an item still on the default gets the one
    // that suits the new type. A byte array in that case is handled as text.
    if (oldConversion == kConvDefault) {
        SetConversion(DefaultConversion(type, oldConversion));
        if (type == xtarvo::XT_UINT8_ARRAY)
            SetValueKind(kVarText);
    }
    return true;
}

bool CVar::MatchesAddress(const std::string& text) {
    if (text == GetAddress())
        return true;
    const std::string device = GetDeviceName();
    // Without a device nothing can refuse the text, so any text matches.
    if (device.empty())
        return true;
    return ItemEnvironment().ValidateAddress(*this, device, text);
}

// ---- run ------------------------------------------------------------------------------------

void CVar::Reset() {
    // Numbers and texts stay in place; the invalid time stamps are what says that neither side has
    // a value in this run.
    ModifyValues([](CVarValues& v) {
        v.current.time.SetStatus(xbase::CXDateTime::invalid);
        v.desired.time.SetStatus(xbase::CXDateTime::invalid);
        v.current.array.clear();
        v.desired.array.clear();
    });
    DropQueuedWrites();
    ClearFlagsB(kVarAnswered | kVarDue | kVarRefresh | kVarWriteRequested | kVarReadBackWanted |
                kVarReadBackAsked);
    ClearFlagsA(kVarClientWritten);
    // These marks are set rather than cleared, so the item counts as changed at the first look
    // after a reset.
    AddFlagsA(kVarValueUpdated | kVarDesiredUpdated | kVarStatusUpdated);
    SetStatus(0);
    SetWriteError(0);
}

int CVar::Start() {
    Reset();
    // No device reports a state for an internal variable: it is always there.
    if (!IsDeviceBound())
        SetState(kStateConnected);
    if (IsDeviceBound()) {
        // A missing device registers nothing; the item shows it through its state.
        ItemEnvironment().RegisterWithDevice(*this, GetDeviceName());
    }

    const std::int32_t kind = GetValueKind();
    const bool internal = !IsDeviceBound();
    // The start text from the catalogue; false when the catalogue has none under its number.
    auto takeStartText = [&] {
        // The text always goes to the desired side. An internal variable takes it as its current
        // value too, as no device will ever answer with one.
        bool found = false;
        const std::string text = CatalogueText(GetStartTextNumber(), found);
        if (!found)
            return false;
        const xbase::CXDateTime now = CycleTime();
        ModifyValues([&](CVarValues& v) {
            v.desired.text = text;
            v.desired.time = now;
        });
        if (internal)
            SetCurrentText(text);
        return true;
    };
    if (HasFlagsA(kVarHasStartValue)) {
        if (kind == kVarNumber) {
            const double start = GetStartNumber();
            const xbase::CXDateTime now = CycleTime();
            ModifyValues([&](CVarValues& v) {
                v.desired.number = start;
                v.desired.time = now;
            });
            if (internal)
                SetCurrentNumber(start);
        } else if (kind == kVarText && takeStartText()) {
            // Remembered only if the catalogue had the text. A number other than 0 lets a later
            // start take the start text even when the start-value flag is not set.
            m_textNumberInUse.store(GetStartTextNumber());
        }
    } else if (GetTextNumberInUse() != 0 && kind == kVarText) {
        takeStartText();
    }

    xbase::CXObject* parent = GetParent();
    if (!parent)
        return 0;
    if (parent->GetKind() != xbase::kKindDevice && parent->GetKind() != xbase::kKindGroup)
        return parent->GetKind();

    // CanonicalType takes the kind by reference and may change it for byte and bit arrays, so it
    // works on a local copy that is stored afterwards.
    std::int32_t valueKind = GetValueKind();
    const VARTYPE type = CanonicalType(GetDataType(), GetConversion(), valueKind);
    SetValueKind(valueKind);
    // The qualified calls set the tag's own name and type. Tag::SetDataType takes the OPC type,
    // while the item's SetDataType stores the server's type.
    Element::SetName(GetName());
    Tag::SetDataType(type);
    // A local copy: the replacements below serve only this publication, and GetAccess still tells
    // what the device gave.
    std::int32_t access = GetAccess();
    // A workbook item its device cannot serve stays visible with the reason, so a client
    // learns why rather than finding no such item. A device whose server refused its
    // connection text serves none, its status among them.
    const std::string deviceRefusal =
        IsDeviceBound() ? ItemEnvironment().DeviceRefusal(*this, GetDeviceName()) : std::string();
    if (!deviceRefusal.empty()) {
        SetRefusal(deviceRefusal);
        // A refused item may have no usable access; without this it would run into the default
        // case below and not be published.
        if (access < xtarvo::XA_READ || access > xtarvo::XA_WRITE_PLUS)
            access = xtarvo::XA_READ_WRITE;
    } else if (access >= xtarvo::XA_READ && access <= xtarvo::XA_WRITE_PLUS) {
        SetRefusal({});
    } else if (IsDeviceBound() && !IsBuiltIn()) {
        // A reason already noted, for example while loading, is more exact than the general one
        // and is kept.
        if (GetRefusal().empty())
            SetRefusal(RefusalOfStart());
        access = xtarvo::XA_READ_WRITE;
    }
    switch (access) {
        case xtarvo::XA_READ:
            SetAccessRights(opc::OPC_ACCESS_READABLE);
            break;
        case xtarvo::XA_READ_WRITE:
            SetAccessRights(opc::OPC_ACCESS_READABLE | opc::OPC_ACCESS_WRITEABLE);
            break;
        case xtarvo::XA_WRITE:
        case xtarvo::XA_WRITE_PLUS:
            SetAccessRights(opc::OPC_ACCESS_WRITEABLE);
            break;
        default:
            // Reached by internal variables and built-in items without a usable access: access 0
            // returns -1 and no tag is published.
            return access - 1;
    }
    if (!ItemEnvironment().PublishTag(*this, TagPointer()))
        return 0;
    opc::ValueQT initial;
    initial.value = opc::Value::I4(0);
    SetValueQT(initial);
    return 1;
}

std::string CVar::RefusalOfStart() const {
    const std::string address = GetAddress();
    // A new item still carries ",rw", so it is reported as having no address instead of as refused
    // by its server.
    if (address.empty() || address[0] == ',')
        return "The item has no address.";
    return "The server of device '" + GetDeviceName() + "' refuses the address '" + address + "'.";
}

void CVar::DropQueuedWrites() {
    std::lock_guard lock(m_mutex);
    m_queued.clear();
    // The taken write goes too, so a late ReturnWrite cannot put a write of the ended run back
    // into the queue.
    m_taken.reset();
}

void CVar::Stop() {
    SetHandle(0);
    SetReadPending(0);
    SetWritePending(0);
    DropQueuedWrites();
    // An internal variable depends on no device and stays connected after the run. The write error
    // is not cleared here; Reset does that at the next start.
    SetState(IsDeviceBound() ? kStateDisconnected : kStateConnected);
    SetStatus(0);
    if (std::shared_ptr<opc::Element> parent = Parent())
        parent->RemoveChild(shared_from_this());
}

// ---- quality and status ---------------------------------------------------------------------

std::int32_t CVar::EffectiveState() const {
    const std::int32_t state = GetState();
    // A negative status turns a waiting or connected item into an error, but a disconnected one
    // stays disconnected. State 3 with status -7 gives 0, and QualityOfState then answers device
    // failure.
    if ((state == kStateWaiting || state == kStateConnected) && GetStatus() < 0)
        return kStateError;
    return state;
}

std::uint16_t CVar::QualityOfState() const {
    // A state the device list does not know is a connection error, never good.
    switch (EffectiveState()) {
        case kStateConnected:
            return opc::OPC_QUALITY_GOOD;
        case kStateDisconnected:
        case kStateWaiting:
            return opc::OPC_QUALITY_NOT_CONNECTED;
        default:
            return opc::OPC_QUALITY_DEVICE_FAILURE;
    }
}

void CVar::FailWrite(std::int32_t error) {
    SetStatus(error);
    // Stored apart from the status, so the failure stays visible when a later SetStatus replaces
    // the status.
    SetWriteError(error);
    ClearFlagsA(kVarClientWritten);
    AddFlagsA(kVarStatusUpdated);
    AddFlagsB(kVarRefresh);
    std::string text;
    // Must come after both errors are set, because GetStatusText reads them from the item.
    GetStatusText(text, true);
    platform::LogError("Write of item '%s' failed (%d): %s", GetName().c_str(), error,
                       text.c_str());
}

bool CVar::GetStatusText(std::string& text, bool deviceSuffix) {
    text.clear();
    // A failed write stays the item's news until a later write is done.
    const std::int32_t writeError = GetWriteError();
    const std::int32_t status = writeError != 0 ? writeError : GetStatus();
    if (const char* error = DriverErrorText(status))
        text = Translate(error);
    // A refusal replaces even an error text, since it names the reason why the item cannot work at
    // all.
    if (std::string refusal = GetRefusal(); !refusal.empty())
        text = std::move(refusal);
    if (text.empty()) {
        std::int32_t state = GetState();
        // The same rule as EffectiveState, but judged by the status chosen above, so a write error
        // counts too. It matters for codes without a text: -100 in state 3 ends as "Connection
        // error".
        if ((state == kStateWaiting || state == kStateConnected) && status < 0)
            state = kStateError;
        if (state >= 0 && state <= kStateConnected)
            text = Translate(DeviceStateText(state));
    }
    if (deviceSuffix)
        text += FillTwo(Translate(kDeviceSuffixFormat), GetDeviceName(), GetAddress());
    return true;
}

// ---- value texts ----------------------------------------------------------------------------

bool CVar::FormatSide(const CVarValue& side, std::string& text) const {
    text.clear();
    std::int32_t kind = GetValueKind();
    const VARTYPE type = Tag::DataType();
    if (kind == kVarText) {
        text = side.text;
    } else if (kind == kVarArray) {
        // Removes the array bit to get the element type, so an array of VT_I2 formats each number
        // as VT_I2.
        const VARTYPE element = type & ~opc::VT_ARRAY;
        for (std::size_t i = 0; i < side.array.size(); ++i) {
            // Commas stand only between elements: 1, 2 and 3 give "1,2,3". A comma at the end
            // would count as one more, empty piece when ParseArrayText reads the text back.
            if (i)
                text += ',';
            text += NumberText(side.array[i], element);
        }
    } else {
        text = NumberText(side.number, type);
    }
    return true;
}

bool CVar::FormatValue(std::string& text) const {
    // Works on a copy of one side, so the formatting does not read a value that another thread is
    // changing.
    return FormatSide(LockedCopy(m_mutex, m_values.current), text);
}

bool CVar::FormatDesiredValue(std::string& text) const {
    return FormatSide(LockedCopy(m_mutex, m_values.desired), text);
}

}  // namespace quorvix
