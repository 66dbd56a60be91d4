#include "server/Var.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/Format.h"
#include "base/StringHelpers.h"
#include "base/Texte.h"
#include "base/XParserElement.h"
#include "driverkit/XTarvo.h"
#include "platform/classlib/Archive.h"
#include "platform/com/OleDate.h"
#include "platform/com/Variant.h"
#include "platform/log/ProgramLog.h"
#include "platform/opc/OpcResult.h"
#include "platform/opc/Quality.h"
#include "platform/text/NoCase.h"
#include "platform/time/LocalConvert.h"
#include "server/ItemEnvironment.h"
#include "server/StatusTexts.h"
#include "server/VariantBridge.h"

namespace quorvix {

namespace opc = platform::opc;
using platform::VARIANT;
using platform::Variant;
using platform::VARTYPE;

// Created through the runtime class with the self reference of every item.
static platform::CObject* CreateCVar() {
    return new CVar;
}
const platform::CRuntimeClass CVar::runtimeClass{"CVar", 9, &CreateCVar,
                                                 QUORVIX_CLASS(xbase::CXObject)};
const platform::CRuntimeClass* CVar::GetRuntimeClass() const {
    return &runtimeClass;
}
static const platform::CRuntimeClassRegistration registerCVar(&CVar::runtimeClass);

namespace {

constexpr std::uint16_t kSchema = 9;

// A whole decimal number (blanks around allowed); false for anything else.
bool ParseDecimal(const std::string& text, double& value) {
    Variant in = Variant::Text(text);
    Variant out;
    if (platform::Failed(platform::VariantChangeType(&out, &in, 0, platform::VT_R8)))
        return false;
    value = out.dblVal;
    return true;
}

// The leading decimal number of a text, 0 when there is none (the reading side's rule).
double LeadingNumber(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

// Truncation toward zero into 64 bits; NaN is 0 and the ends saturate.
std::int64_t Truncate(double d) {
    if (std::isnan(d))
        return 0;
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

bool IsNumberRequestType(VARTYPE vt) {
    switch (vt) {
        case platform::VT_I2:
        case platform::VT_I4:
        case platform::VT_R4:
        case platform::VT_R8:
        case platform::VT_BOOL:
        case platform::VT_I1:
        case platform::VT_UI1:
        case platform::VT_UI2:
        case platform::VT_UI4:
        case platform::VT_I8:
            return true;
        default:
            return false;
    }
}

// A number in a scalar of the type: integers truncated toward zero, booleans -1 for non-zero.
void PutNumber(double d, VARTYPE vt, VARIANT& out) {
    platform::VariantInit(&out);
    const std::int64_t t = Truncate(d);
    switch (vt) {
        case platform::VT_I2:
            out.iVal = static_cast<std::int16_t>(t);
            break;
        case platform::VT_I4:
            out.lVal = static_cast<std::int32_t>(t);
            break;
        case platform::VT_R4:
            out.fltVal = static_cast<float>(d);
            break;
        case platform::VT_R8:
            out.dblVal = d;
            break;
        case platform::VT_BOOL:
            out.boolVal = d != 0 ? platform::VARIANT_TRUE : platform::VARIANT_FALSE;
            break;
        case platform::VT_I1:
            out.cVal = static_cast<std::int8_t>(t);
            break;
        case platform::VT_UI1:
            out.bVal = static_cast<std::uint8_t>(t);
            break;
        case platform::VT_UI2:
            out.uiVal = static_cast<std::uint16_t>(t);
            break;
        case platform::VT_UI4:
            out.ulVal = static_cast<std::uint32_t>(t);
            break;
        case platform::VT_I8:
            out.llVal = t;
            break;
        default:
            return;
    }
    out.vt = vt;
}

// "%f" with trailing zeros and then a trailing point cut.
std::string TrimmedReal(double d) {
    std::string s = xbase::Format("%f", d);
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
    const std::int64_t t = Truncate(d);
    switch (vt) {
        case platform::VT_I2:
            return xbase::Format("%d", static_cast<int>(static_cast<std::int16_t>(t)));
        case platform::VT_I4:
            return xbase::Format("%d", static_cast<int>(static_cast<std::int32_t>(t)));
        case platform::VT_R4:
        case platform::VT_R8:
            return TrimmedReal(d);
        case platform::VT_BOOL:
        case platform::VT_UI1:
            return xbase::Format("%u", static_cast<unsigned>(static_cast<std::uint8_t>(t)));
        case platform::VT_I1:
            return xbase::Format("%d", static_cast<int>(static_cast<std::int8_t>(t)));
        case platform::VT_UI2:
            return xbase::Format("%u", static_cast<unsigned>(static_cast<std::uint16_t>(t)));
        case platform::VT_UI4:
            return xbase::Format("%u", static_cast<unsigned>(static_cast<std::uint32_t>(t)));
        default:
            return std::string();
    }
}

opc::TimePoint TimePointOf(const xbase::CXDateTime& t) {
    platform::SystemTime st;
    std::int64_t ms = 0;
    if (t.GetStatus() != xbase::CXDateTime::valid ||
        !platform::OleDateToSystemTime(t.GetDate(), st) ||
        !platform::UnixMsFromLocal(st, t.IsDaylightSaving(), ms))
        return opc::TimePoint{};
    return opc::TimePoint{std::chrono::milliseconds(ms)};
}

// Inserts the two texts for the two "%s" of a translated format without handing it to printf
// (a translation is data). A translation without both falls back to the English text.
std::string FillTwo(const std::string& format, const std::string& a, const std::string& b) {
    const std::size_t p1 = format.find("%s");
    const std::size_t p2 = p1 == std::string::npos ? p1 : format.find("%s", p1 + 2);
    if (p2 == std::string::npos)
        return xbase::Format(kDeviceSuffixFormat, a.c_str(), b.c_str());
    return format.substr(0, p1) + a + format.substr(p1 + 2, p2 - p1 - 2) + b +
           format.substr(p2 + 2);
}

// A field guarded by `mutex`, copied out or replaced under it.
template <typename T>
T LockedCopy(std::mutex& mutex, const T& field) {
    std::lock_guard lock(mutex);
    return field;
}

template <typename T>
void LockedStore(std::mutex& mutex, T& field, const T& value) {
    std::lock_guard lock(mutex);
    field = value;
}

}  // namespace

// ---- canonical type and address rules ----------------------------------------------------

std::uint16_t CanonicalType(std::int32_t dataType, std::int32_t conversion,
                            std::int32_t& valueKind) {
    using namespace platform;
    switch (dataType) {
        case driverkit::XT_DOUBLE:
            return VT_R8;
        case driverkit::XT_TEXT:
            switch (conversion) {
                case 0:
                    return VT_BSTR;
                case 4:
                    return VT_R4;
                case 5:
                    return VT_UI1;
                case 6:
                    return VT_UI2;
                case 7:
                    return VT_UI4;
                default:
                    return VT_EMPTY;
            }
        case driverkit::XT_FLOAT:
            return VT_R4;
        case driverkit::XT_BOOL:
            return VT_BOOL;
        case driverkit::XT_INT8:
            if (conversion == 1 || conversion == 3)
                return VT_UI1;
            if (conversion == 0 || conversion == 2)
                return VT_I1;
            return VT_EMPTY;
        case driverkit::XT_UINT8:
            if (conversion == 0 || conversion == 1 || conversion == 3)
                return VT_UI1;
            if (conversion == 2)
                return VT_I1;
            return VT_EMPTY;
        case driverkit::XT_INT16:
            if (conversion == 0 || conversion == 2)
                return VT_I2;
            if (conversion == 1 || conversion == 3 || conversion == 9)
                return VT_UI2;
            return VT_EMPTY;
        case driverkit::XT_UINT16:
            if (conversion == 0 || conversion == 1 || conversion == 3 || conversion == 9)
                return VT_UI2;
            if (conversion == 2)
                return VT_I2;
            return VT_EMPTY;
        case driverkit::XT_INT32:
            if (conversion == 0 || conversion == 2)
                return VT_I4;
            if (conversion == 1 || conversion == 3)
                return VT_UI4;
            if (conversion == 4 || conversion == 8)
                return VT_R4;
            return VT_EMPTY;
        case driverkit::XT_UINT32:
            if (conversion == 0 || conversion == 1 || conversion == 3)
                return VT_UI4;
            if (conversion == 2)
                return VT_I4;
            if (conversion == 4 || conversion == 8)
                return VT_R4;
            return VT_EMPTY;
        case driverkit::XT_UINT8_ARRAY:
            if (conversion == 0) {
                valueKind = kVarText;
                return VT_BSTR;
            }
            if (conversion == 1 || conversion == 2) {
                valueKind = kVarArray;
                return VT_ARRAY | (conversion == 1 ? VT_UI1 : VT_I1);
            }
            return VT_EMPTY;
        case driverkit::XT_UINT16_ARRAY:
            if (conversion == 0 || conversion == 1)
                return VT_ARRAY | VT_UI2;
            if (conversion == 2)
                return VT_ARRAY | VT_I2;
            return VT_EMPTY;
        case driverkit::XT_UINT32_ARRAY:
            if (conversion == 0 || conversion == 1)
                return VT_ARRAY | VT_UI4;
            if (conversion == 2)
                return VT_ARRAY | VT_I4;
            return VT_EMPTY;
        case driverkit::XT_BIT_ARRAY:
            valueKind = kVarArray;
            return VT_ARRAY | VT_BOOL;
        default:
            return VT_EMPTY;
    }
}

std::int32_t ValueKindOfType(std::int32_t dataType, std::int32_t conversion, std::int32_t current) {
    switch (dataType) {
        case driverkit::XT_DOUBLE:
        case driverkit::XT_FLOAT:
        case driverkit::XT_BOOL:
        case driverkit::XT_INT8:
        case driverkit::XT_UINT8:
        case driverkit::XT_INT16:
        case driverkit::XT_UINT16:
        case driverkit::XT_INT32:
        case driverkit::XT_UINT32:
        case driverkit::XT_INT64:
            return kVarNumber;
        case driverkit::XT_TEXT:
            return kVarText;
        case driverkit::XT_ARRAY12:
        case driverkit::XT_FLOAT_ARRAY:
        case driverkit::XT_INT16_ARRAY:
        case driverkit::XT_UINT16_ARRAY:
        case driverkit::XT_INT32_ARRAY:
        case driverkit::XT_UINT32_ARRAY:
        case driverkit::XT_ARRAY21:
        case driverkit::XT_BIT_ARRAY:
            return kVarArray;
        case driverkit::XT_INT8_ARRAY:
        case driverkit::XT_UINT8_ARRAY:
            return conversion != 0 ? kVarArray : kVarText;
        default:
            return current;
    }
}

std::int32_t DefaultConversion(std::int32_t dataType, std::int32_t current) {
    switch (dataType) {
        case driverkit::XT_DOUBLE:
        case driverkit::XT_FLOAT:
        case driverkit::XT_ARRAY12:
        case driverkit::XT_FLOAT_ARRAY:
            return 4;
        case driverkit::XT_TEXT:
        case driverkit::XT_BOOL:
        case driverkit::XT_UINT8_ARRAY:
            return 0;
        case driverkit::XT_INT8:
        case driverkit::XT_INT16:
        case driverkit::XT_INT32:
        case driverkit::XT_INT64:
        case driverkit::XT_INT8_ARRAY:
        case driverkit::XT_INT16_ARRAY:
        case driverkit::XT_INT32_ARRAY:
        case driverkit::XT_ARRAY21:
            return 2;
        case driverkit::XT_UINT8:
        case driverkit::XT_UINT16:
        case driverkit::XT_UINT32:
        case driverkit::XT_UINT16_ARRAY:
        case driverkit::XT_UINT32_ARRAY:
            return 1;
        default:
            return current;
    }
}

bool DiffersOnlyByAccessSuffix(const std::string& a, const std::string& b) {
    auto check = [](const std::string& longer, const std::string& shorter) {
        if (!platform::text::EndsWithNoCase(longer, ",rw") &&
            !platform::text::EndsWithNoCase(longer, ",wr"))
            return false;
        return platform::text::EqualsNoCase(longer.substr(0, longer.size() - 3), shorter);
    };
    return check(a, b) || check(b, a);
}

// ---- S5 time --------------------------------------------------------------------------------

std::uint32_t S5TimeToMs(std::uint16_t word) {
    auto digit = [](unsigned d) { return d > 9 ? 0u : d; };
    const std::uint32_t count =
        digit((word >> 8) & 0xF) * 100 + digit((word >> 4) & 0xF) * 10 + digit(word & 0xF);
    static const std::uint32_t kBase[4] = {10, 100, 1000, 10000};
    const unsigned upper = word >> 12;
    return count * (upper < 4 ? kBase[upper] : kBase[0]);
}

std::uint16_t MsToS5Time(std::uint32_t ms) {
    if (ms > 9990000)
        return 0x3999;
    std::uint32_t base = 0, unit = 10;
    if (ms <= 9990) {
        base = 0, unit = 10;
    } else if (ms <= 99900) {
        base = 1, unit = 100;
    } else if (ms > 999000) {
        base = 3, unit = 10000;
    } else {
        base = 2, unit = 1000;
    }
    std::uint32_t count = ms / unit;
    if (ms % unit > unit / 2)
        ++count;  // at most 999: each base ends at 999 units
    const std::uint32_t bcd = ((count / 100) % 10) << 8 | ((count / 10) % 10) << 4 | (count % 10);
    return static_cast<std::uint16_t>((base << 12) | bcd);
}

// ---- tag part -------------------------------------------------------------------------------

bool CValueTag::AddLeaf(const std::shared_ptr<platform::opc::Tag>& tag) {
    if (IsDocumentRunning())
        return true;
    return Tag::AddLeaf(tag);
}

// ---- life -----------------------------------------------------------------------------------

CVar::CVar() {
    m_kind = xbase::kKindItem;
    m_typeName = "Var";
    IItemEnvironment& env = ItemEnvironment();
    m_readRate.store(static_cast<std::int32_t>(env.DefaultReadRate()));
    if (!env.DefaultReadOnly())
        m_address = ",rw";
    // The item shares itself with the toolkit; the deleter leaves an item alone that is
    // already being destroyed (deleted directly, or ended on the stack).
    m_self = std::shared_ptr<CVar>(this, [](CVar* var) {
        if (!var->m_destroying)
            delete var;
    });
}

CVar::~CVar() {
    m_destroying = true;
    m_self.reset();
}

void CVar::ReleaseShared() {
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

CVarValues CVar::GetValues() const {
    return LockedCopy(m_mutex, m_values);
}

void CVar::ModifyValues(const std::function<void(CVarValues&)>& edit) {
    std::lock_guard lock(m_mutex);
    edit(m_values);
}

xbase::CXDateTime CVar::CycleTime() const {
    return ItemEnvironment().CycleTime(*this);
}

std::string CVar::CatalogueText(std::uint16_t number, bool& found) const {
    found = false;
    const xbase::CTexte* texts = GetTexts();
    if (!texts || number == 0 || !texts->LookupById(number))
        return std::string();
    found = true;
    return texts->GetText(number);
}

bool CVar::SetCurrent(std::int32_t kind, bool quiet, const std::function<void(CVarValue&)>& set) {
    if (GetValueKind() != kind)
        return false;
    const xbase::CXDateTime now = CycleTime();
    ModifyValues([&](CVarValues& v) {
        set(v.current);
        v.current.time = now;
    });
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
    if (text == old && GetDataType() != 0)
        return true;

    const std::int32_t oldAccess = GetAccess();
    const std::int32_t oldType = GetDataType();
    const std::int32_t oldConversion = GetConversion();
    if (text.empty()) {
        SetAccess(0);
        SetDataType(0);
        SetConversion(0);
    }
    const std::string device = GetDeviceName();
    if (device.empty() || (!text.empty() && text[0] == ',')) {
        SetAddressText(text);
        return true;
    }

    std::string normalised = text;
    std::int32_t access = GetAccess();
    std::int32_t type = GetDataType();
    if (!ItemEnvironment().CheckAddress(*this, device, normalised, access, type)) {
        SetAccess(oldAccess);
        SetDataType(oldType);
        SetConversion(oldConversion);
        return false;
    }
    SetAccess(access);
    SetDataType(type);
    if (DiffersOnlyByAccessSuffix(old, text)) {
        SetConversion(oldConversion);
        SetAddressText(normalised);
        return true;
    }
    SetAddressText(normalised);
    SetValueKind(ValueKindOfType(type, oldConversion, GetValueKind()));
    if (oldConversion == 0) {
        SetConversion(DefaultConversion(type, oldConversion));
        if (type == driverkit::XT_UINT8_ARRAY)
            SetValueKind(kVarText);
    }
    return true;
}

bool CVar::MatchesAddress(const std::string& text) {
    if (text == GetAddress())
        return true;
    const std::string device = GetDeviceName();
    if (device.empty())
        return true;
    return ItemEnvironment().ValidateAddress(*this, device, text);
}

// ---- run ------------------------------------------------------------------------------------

void CVar::Reset() {
    ModifyValues([](CVarValues& v) {
        v.current.time.SetStatus(xbase::CXDateTime::invalid);
        v.desired.time.SetStatus(xbase::CXDateTime::invalid);
        v.current.array.clear();
        v.desired.array.clear();
    });
    ClearFlagsB(kVarAnswered | kVarDue | kVarRefresh | kVarWriteRequested | kVarWriteResent);
    ClearFlagsA(kVarClientWritten);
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

    std::int32_t valueKind = GetValueKind();
    const VARTYPE type = CanonicalType(GetDataType(), GetConversion(), valueKind);
    SetValueKind(valueKind);
    Element::SetName(GetName());
    Tag::SetDataType(type);
    const std::int32_t access = GetAccess();
    switch (access) {
        case driverkit::XA_READ:
            SetAccessRights(opc::OPC_ACCESS_READABLE);
            break;
        case driverkit::XA_READ_WRITE:
            SetAccessRights(opc::OPC_ACCESS_READABLE | opc::OPC_ACCESS_WRITEABLE);
            break;
        case driverkit::XA_WRITE:
        case driverkit::XA_WRITE_PLUS:
            SetAccessRights(opc::OPC_ACCESS_WRITEABLE);
            break;
        default:
            return access - 1;
    }
    if (!ItemEnvironment().PublishTag(*this, TagPointer()))
        return 0;
    opc::ValueQT initial;
    initial.value = opc::Value::I4(0);
    SetValueQT(initial);
    return 1;
}

void CVar::Stop() {
    SetHandle(0);
    SetReadPending(0);
    SetWritePending(0);
    SetState(IsDeviceBound() ? kStateDisconnected : kStateConnected);
    SetStatus(0);
    if (std::shared_ptr<opc::Element> parent = Parent())
        parent->RemoveChild(shared_from_this());
}

// ---- quality and status ---------------------------------------------------------------------

std::int32_t CVar::EffectiveState() const {
    const std::int32_t state = GetState();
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
    SetWriteError(error);
    ClearFlagsA(kVarClientWritten);
    AddFlagsA(kVarStatusUpdated);
    AddFlagsB(kVarRefresh);
    std::string text;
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
    if (text.empty()) {
        std::int32_t state = GetState();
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
        const VARTYPE element = type & ~platform::VT_ARRAY;
        for (std::size_t i = 0; i < side.array.size(); ++i) {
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
    return FormatSide(LockedCopy(m_mutex, m_values.current), text);
}

bool CVar::FormatDesiredValue(std::string& text) const {
    return FormatSide(LockedCopy(m_mutex, m_values.desired), text);
}

// ---- the toolkit's handler ------------------------------------------------------------------

platform::HRESULT CVar::ReadVariant(std::uint16_t type, VARIANT& value, std::uint16_t& quality) {
    xbase::CXDateTime time;
    return ReadValue(type, value, quality, time);
}

platform::HRESULT CVar::ReadValue(std::uint16_t type, VARIANT& value, std::uint16_t& quality,
                                  xbase::CXDateTime& time) {
    platform::VariantClear(&value);
    if (GetReadMode() == 0)
        AddFlagsB(kVarDue);

    const std::int32_t kind = GetValueKind();
    const std::int32_t state = EffectiveState();
    CVarValue source;
    if (HasFlagsA(kVarHasSubstitute) && state != kStateConnected) {
        if (kind == kVarNumber) {
            source.number = GetSubstituteNumber();
        } else if (kind == kVarText) {
            bool found = false;
            source.text = CatalogueText(GetSubstituteTextNumber(), found);
        }
    } else {
        source = LockedCopy(m_mutex, m_values.current);
    }
    time = source.time;

    if (type == platform::VT_EMPTY)
        type = Tag::DataType();
    if (IsNumberRequestType(type)) {
        if (kind == kVarNumber)
            PutNumber(source.number, type, value);
        else if (kind == kVarText)
            PutNumber(LeadingNumber(source.text), type, value);
    } else if (type == platform::VT_BSTR) {
        if (kind == kVarText) {
            value.bstrVal = platform::BstrFromUtf8(source.text);
            if (value.bstrVal)
                value.vt = platform::VT_BSTR;
        }
    } else if ((type & platform::VT_ARRAY) && kind == kVarArray) {
        VARTYPE element = type & platform::VT_TYPEMASK;
        if (element == platform::VT_R4)
            element = platform::VT_R8;  // float arrays travel as doubles
        if (IsNumberRequestType(element)) {
            platform::SAFEARRAY* array = platform::SafeArrayCreateVector(
                element, 0, static_cast<std::uint32_t>(source.array.size()));
            if (array) {
                for (std::size_t i = 0; i < source.array.size(); ++i) {
                    VARIANT e;
                    PutNumber(source.array[i], element, e);
                    const auto index = static_cast<std::int32_t>(i);
                    platform::SafeArrayPutElement(array, &index, &e.llVal);
                }
                value.vt = static_cast<VARTYPE>(platform::VT_ARRAY | element);
                value.parray = array;
            }
        }
    }
    quality = value.vt == platform::VT_EMPTY ? opc::OPC_QUALITY_BAD : QualityOfState();
    return platform::S_OK;
}

void CVar::TakeClientValue(const std::function<void(CVarValue&)>& set) {
    const xbase::CXDateTime now = CycleTime();
    const bool internal = !IsDeviceBound();
    ModifyValues([&](CVarValues& v) {
        set(v.desired);
        v.desired.time = now;
        if (internal) {
            set(v.current);
            v.current.time = now;
        }
    });
    if (internal) {
        AddFlagsA(kVarValueUpdated);
        AddFlagsB(kVarRefresh);
    }
    AddFlagsA(kVarDesiredUpdated | kVarClientWritten);
    ClearFlagsB(kVarWriteResent);
    // The mark goes last: the write pass that sees it finds the value in place.
    if (HasFlagsA(kVarWritesToDevice))
        AddFlagsB(kVarWriteRequested);
}

platform::HRESULT CVar::WriteVariant(const VARIANT& value) {
    enum { None, Number, Text, Array } form = None;
    double number = 0;
    std::string text;
    std::vector<double> array;

    const VARTYPE vt = value.vt;
    if (vt & platform::VT_ARRAY) {
        const platform::SAFEARRAY* a = value.parray;
        // One dimension; 8-bit elements are taken too (their conversions are plain).
        if ((vt & platform::VT_BYREF) || !a || a->cDims != 1)
            return opc::OPC_E_BADTYPE;
        Variant doubles;
        if (platform::Failed(platform::VariantChangeType(&doubles, &value, 0,
                                                         platform::VT_ARRAY | platform::VT_R8)))
            return opc::OPC_E_BADTYPE;
        const auto* p = static_cast<const double*>(doubles.parray->pvData);
        array.assign(p, p + platform::SafeArrayCount(doubles.parray));
        if ((vt & platform::VT_TYPEMASK) == platform::VT_BOOL)
            for (double& d : array)
                d = d != 0 ? 1 : 0;
        form = Array;
    } else if (vt == platform::VT_BSTR) {
        text = platform::Utf8FromBstr(value.bstrVal);
        form = Text;
    } else if (IsNumberRequestType(vt) || vt == platform::VT_UI8) {
        Variant r8;
        if (platform::Failed(platform::VariantChangeType(&r8, &value, 0, platform::VT_R8)))
            return opc::OPC_E_BADTYPE;
        number = vt == platform::VT_BOOL ? (value.boolVal ? 1 : 0) : r8.dblVal;
        form = Number;
    } else {
        return opc::OPC_E_BADTYPE;
    }

    switch (GetValueKind()) {
        case kVarNumber:
            if (form == Text && !ParseDecimal(text, number))
                return opc::OPC_E_BADTYPE;
            if (form != Number && form != Text)
                return opc::OPC_E_BADTYPE;
            TakeClientValue([number](CVarValue& side) { side.number = number; });
            return platform::S_OK;
        case kVarText:
            if (form == Number)
                text = xbase::Format("%f", number);
            else if (form != Text)
                return opc::OPC_E_BADTYPE;
            TakeClientValue([&text](CVarValue& side) { side.text = text; });
            return platform::S_OK;
        case kVarArray:
            if (form == Text) {
                xbase::CStringArray parts;
                xbase::SplitByChar(text, parts, ',');
                array.clear();
                for (const std::string& part : parts) {
                    double d = 0;
                    if (!ParseDecimal(part, d))
                        return opc::OPC_E_BADTYPE;
                    array.push_back(d);
                }
            } else if (form != Array) {
                return opc::OPC_E_BADTYPE;
            }
            TakeClientValue([&array](CVarValue& side) { side.array = array; });
            return platform::S_OK;
        default:
            return opc::OPC_E_BADTYPE;
    }
}

opc::TimePoint CVar::ClientTime(const xbase::CXDateTime& time) {
    // Converting local time to UTC asks the C library's time zone rules; a value is read far
    // more often than it changes, so the last conversion is kept.
    {
        std::lock_guard lock(m_mutex);
        if (m_clientTimeValid && m_clientTimeDate == time.GetDate() &&
            m_clientTimeDst == time.IsDaylightSaving() &&
            time.GetStatus() == xbase::CXDateTime::valid)
            return m_clientTime;
    }
    const opc::TimePoint converted = TimePointOf(time);
    std::lock_guard lock(m_mutex);
    m_clientTimeValid = time.GetStatus() == xbase::CXDateTime::valid;
    m_clientTimeDate = time.GetDate();
    m_clientTimeDst = time.IsDaylightSaving();
    m_clientTime = converted;
    return converted;
}

void CVar::HandleRequest(opc::Request& request) {
    if (request.Kind() == opc::RequestKind::Read) {
        // The value is built in the tag's type; the toolkit converts it to the client's.
        const VARTYPE canonical = Tag::DataType();
        Variant value;
        std::uint16_t quality = opc::OPC_QUALITY_BAD;
        xbase::CXDateTime time;
        ReadValue(canonical != opc::VT_EMPTY ? canonical : request.RequestedType(), value, quality,
                  time);
        opc::Value result;
        if (value.vt != platform::VT_EMPTY && platform::Failed(ValueFromVariant(value, result)))
            result = opc::Value();
        // No value to give: a tag whose device never sent one is still waiting for it.
        if (result.IsEmpty())
            quality = time.GetStatus() == xbase::CXDateTime::valid
                          ? opc::OPC_QUALITY_BAD
                          : opc::OPC_QUALITY_WAITING_FOR_INITIAL_DATA;
        if (GetWriteError() != 0) {
            // A write the client was told of failed later: a read back must learn of it.
            std::string text;
            GetStatusText(text, false);
            request.SetErrorText(text);
            request.SetQuality(opc::OPC_QUALITY_BAD);
            request.Complete(platform::E_FAIL);
            return;
        }
        request.SetQuality(quality);
        request.SetValue(std::move(result));
        request.SetTimestamp(ClientTime(time));
        request.Complete(opc::S_OK);
        return;
    }
    Variant written;
    if (platform::Failed(VariantFromValue(request.WrittenValue(), written))) {
        request.Complete(opc::OPC_E_BADTYPE);
        return;
    }
    // A device that is not running could not take the write: never answer it as success.
    if (IsDeviceBound() && HasFlagsA(kVarWritesToDevice) && GetState() != kStateConnected) {
        std::string text;
        GetStatusText(text, false);
        request.SetErrorText(text);
        request.Complete(platform::E_FAIL);
        return;
    }
    request.Complete(WriteVariant(written));
}

// ---- workbook -------------------------------------------------------------------------------

bool CVar::StoreXML(xbase::CXParserElement& element) {
    if (IsBuiltIn())
        return false;  // built-in items never go to the workbook
    element.AddAttribute("Name", GetName());
    element.AddAttribute("Comment", GetComment());
    element.AddAttribute("Address", GetAddress());
    element.AddIntAttribute("DataType", GetDataType());
    element.AddIntAttribute("Conversion", GetConversion());
    element.AddIntAttribute("Readrate", GetReadRate());
    element.AddIntAttribute("Format", GetFormat());
    return true;
}

bool CVar::LoadXML(const xbase::CXParserElement& element, xbase::CXObject* device) {
    if (!device || device->GetKind() != xbase::kKindDevice)
        return false;
    SetDeviceName(device->GetName());
    AddFlagsA(kVarDeviceBound);

    const xbase::CXAttribute* name = element.FindAttribute("Name", false);
    if (!name)
        return false;
    std::string sanitised = name->GetValue();
    for (char& c : sanitised)
        if (c == '\\' || c == '/' || c == '.' || c == ',' || c == '|')
            c = '_';
    m_name = sanitised;
    if (const xbase::CXAttribute* a = element.FindAttribute("Comment", false))
        SetComment(a->GetValue());
    const xbase::CXAttribute* type = element.FindAttribute("DataType", false);
    if (type)
        SetDataType(type->GetIntValue());
    if (const xbase::CXAttribute* a = element.FindAttribute("Conversion", false))
        SetConversion(a->GetIntValue());
    // The value kind follows the data type by the address rule, which needs the conversion.
    if (type)
        SetValueKind(ValueKindOfType(GetDataType(), GetConversion(), GetValueKind()));
    if (const xbase::CXAttribute* a = element.FindAttribute("Address", false)) {
        const std::string address = a->GetValue();
        // A device that cannot check the address now must not cost the workbook its address.
        if (!SetAddress(address))
            SetAddressText(address);
    }
    if (const xbase::CXAttribute* a = element.FindAttribute("Readrate", false))
        SetReadRate(a->GetIntValue());
    if (const xbase::CXAttribute* a = element.FindAttribute("Format", false))
        SetFormat(a->GetIntValue());
    const std::string address = GetAddress();
    if (!address.empty() && GetDataType() == 0)
        SetAddress(address);
    return true;
}

// ---- archive --------------------------------------------------------------------------------

void CVar::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        ar << kSchema;
        xbase::CXObject::Serialize(ar);
        ar << GetComment();
        const std::uint16_t flags = GetFlagsA() & static_cast<std::uint16_t>(~kVarTransient);
        ar << flags;
        ar << static_cast<std::uint8_t>(GetReadMode());
        ar << static_cast<std::uint8_t>(GetValueKind());
        ar << GetDeviceName() << GetAddress() << GetReadRate();
        const bool number = GetValueKind() == kVarNumber;
        if (flags & kVarHasStartValue) {
            if (number)
                ar << GetStartNumber();
            else
                ar << GetStartTextNumber();
        }
        if (flags & kVarHasSubstitute) {
            if (number)
                ar << GetSubstituteNumber();
            else
                ar << GetSubstituteTextNumber();
        }
        if (flags & kVarHasExtraText)
            ar << GetExtraText();
        if (flags & kVarDeviceBound) {
            ar << static_cast<std::uint8_t>(GetAccess()) << static_cast<std::uint8_t>(GetDataType())
               << static_cast<std::uint8_t>(GetConversion());
        }
        return;
    }

    std::uint16_t schema = 0;
    ar >> schema;
    if (ar.Failed())
        return;
    if (schema > kSchema) {
        ar.SetFailed();
        return;
    }
    if (schema >= 8) {
        xbase::CXObject::Serialize(ar);
        std::string comment;
        ar >> comment;
        SetComment(comment);
    } else {
        std::string name;
        ar >> name;
        if (!IsBuiltIn())
            m_name = name;
    }
    std::uint16_t flags = 0;
    ar >> flags;
    flags &= static_cast<std::uint16_t>(~kVarTransient);
    if (schema < 4) {
        const std::uint16_t high = flags & 0x1700;  // bits 8, 9, 10 and 12
        flags = static_cast<std::uint16_t>((flags & 0x00FF) | high | kVarWritesToDevice);
    }
    if (schema == 9) {
        std::uint8_t mode = 0;
        ar >> mode;
        SetReadMode(mode);
    } else {
        SetReadMode((flags & 0x2000) ? 0 : 1);
        flags &= static_cast<std::uint16_t>(~0x1000);
    }
    std::uint8_t kind = 0;
    ar >> kind;
    SetValueKind(schema < 5 ? kind + 1 : kind);
    SetFlagsA(flags);

    if (schema > 2 || (flags & kVarDeviceBound)) {
        std::string device, address;
        ar >> device >> address;
        SetDeviceName(device);
        SetAddressText(address);
        if (schema > 3) {
            std::int32_t rate = 0;
            ar >> rate;
            SetReadRate(rate);
        } else {
            std::uint8_t skipped = 0;
            ar >> skipped;
        }
    }
    const bool number = GetValueKind() == kVarNumber;
    auto readStart = [&](bool isSubstitute) {
        if (number) {
            double d = 0;
            ar >> d;
            if (isSubstitute)
                SetSubstituteNumber(d);
            else
                SetStartNumber(d);
        } else if (schema == 1) {
            std::string dropped;
            ar >> dropped;
        } else {
            std::uint16_t n = 0;
            ar >> n;
            if (isSubstitute)
                SetSubstituteTextNumber(n);
            else
                SetStartTextNumber(n);
        }
    };
    if (schema > 0) {
        if (flags & kVarHasStartValue)
            readStart(false);
        if (flags & kVarHasSubstitute)
            readStart(true);
    }
    if (flags & kVarHasExtraText) {
        std::string extra;
        ar >> extra;
        SetExtraText(extra);
    }
    if (flags & kVarDeviceBound) {
        std::uint8_t access = 0, type = 0, conversion = 0;
        if (schema >= 6)
            ar >> access >> type;
        if (schema >= 7)
            ar >> conversion;
        SetAccess(access);
        SetDataType(type);
        SetConversion(conversion);
    }
}

}  // namespace quorvix
