#include <cstdlib>
#include <utility>

#include "base/Format.h"
#include "base/StringHelpers.h"
#include "base/TextCodec.h"
#include "platform/opc/OpcResult.h"
#include "platform/opc/Quality.h"
#include "platform/text/Decimal.h"
#include "platform/time/LocalConvert.h"
#include "platform/time/OleDate.h"
#include "server/CycleThread.h"
#include "server/Var.h"
#include "server/VarHelpers.h"
#include "xtarvo/XTarvo.h"

namespace quorvix {

namespace opc = platform::opc;
using namespace var_detail;

namespace {

// The leading decimal number of a text, 0 when there is none (the reading side's rule).
double LeadingNumber(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

bool IsNumberRequestType(opc::VarType vt) {
    switch (vt) {
        case opc::VT_I2:
        case opc::VT_I4:
        case opc::VT_R4:
        case opc::VT_R8:
        case opc::VT_BOOL:
        case opc::VT_I1:
        case opc::VT_UI1:
        case opc::VT_UI2:
        case opc::VT_UI4:
        case opc::VT_I8:
            return true;
        default:
            return false;
    }
}

// A number as a scalar of the type: integers truncated toward zero, booleans true for
// non-zero. Empty for any other type.
opc::Value NumberValue(double d, opc::VarType vt) {
    const std::int64_t t = Truncate(d);
    switch (vt) {
        case opc::VT_I2:
            return opc::Value::I2(static_cast<std::int16_t>(t));
        case opc::VT_I4:
            return opc::Value::I4(static_cast<std::int32_t>(t));
        case opc::VT_R4:
            return opc::Value::R4(static_cast<float>(d));
        case opc::VT_R8:
            return opc::Value::R8(d);
        case opc::VT_BOOL:
            return opc::Value::Bool(d != 0);
        case opc::VT_I1:
            return opc::Value::I1(static_cast<std::int8_t>(t));
        case opc::VT_UI1:
            return opc::Value::Ui1(static_cast<std::uint8_t>(t));
        case opc::VT_UI2:
            return opc::Value::Ui2(static_cast<std::uint16_t>(t));
        case opc::VT_UI4:
            return opc::Value::Ui4(static_cast<std::uint32_t>(t));
        case opc::VT_I8:
            return opc::Value::I8(t);
        default:
            return opc::Value();
    }
}

// The stored doubles as an array of the element type, each element as NumberValue makes it.
opc::Value NumberArray(const std::vector<double>& numbers, opc::VarType element) {
    switch (element) {
        case opc::VT_R8:
            return opc::Value::RealArray(element, numbers);
        case opc::VT_BOOL: {
            std::vector<std::int64_t> bits(numbers.size());
            for (std::size_t i = 0; i < numbers.size(); ++i)
                bits[i] = numbers[i] != 0 ? 1 : 0;
            return opc::Value::SignedArray(element, std::move(bits));
        }
        case opc::VT_I1:
        case opc::VT_I2:
        case opc::VT_I4:
        case opc::VT_I8: {
            std::vector<std::int64_t> v(numbers.size());
            for (std::size_t i = 0; i < numbers.size(); ++i)
                v[i] = NumberValue(numbers[i], element).GetInt();
            return opc::Value::SignedArray(element, std::move(v));
        }
        case opc::VT_UI1:
        case opc::VT_UI2:
        case opc::VT_UI4: {
            std::vector<std::uint64_t> v(numbers.size());
            for (std::size_t i = 0; i < numbers.size(); ++i)
                v[i] = NumberValue(numbers[i], element).GetUInt();
            return opc::Value::UnsignedArray(element, std::move(v));
        }
        default:
            return opc::Value();
    }
}

// The bytes a text takes in the PLC: one per character (its code page has one byte each; a
// byte that is not UTF-8 stays one byte).
std::size_t PlcTextBytes(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n)
        if (xbase::DecodeUtf8(text, pos) < 0)
            ++pos;
    return n;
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

}  // namespace

// ---- the toolkit's handler ------------------------------------------------------------------

platform::HRESULT CVar::ReadValue(std::uint16_t type, opc::Value& value, std::uint16_t& quality) {
    xbase::CXDateTime time;
    return ReadValue(type, value, quality, time);
}

platform::HRESULT CVar::ReadValue(std::uint16_t type, opc::Value& value, std::uint16_t& quality,
                                  xbase::CXDateTime& time) {
    value = opc::Value();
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
        // Nothing came from the device since the start: the zero or empty text in its place
        // is no PLC's value, so there is none to give, and never a good quality. A device on
        // standby or still connecting, or an error of the item, says why; otherwise it waits.
        // State 0 without an error is also that of an item its device has not told a state
        // yet (a client's new item), so it waits too.
        if (IsDeviceBound() && !IsBuiltIn() &&
            source.time.GetStatus() != xbase::CXDateTime::valid) {
            time = source.time;
            const std::int32_t told = GetState();
            quality = GetStatus() < 0 || told == kStateDisconnected || told == kStateWaiting
                          ? QualityOfState()
                          : opc::OPC_QUALITY_WAITING_FOR_INITIAL_DATA;
            return platform::S_OK;
        }
    }
    time = source.time;

    if (type == opc::VT_EMPTY)
        type = Tag::DataType();
    if (IsNumberRequestType(type)) {
        if (kind == kVarNumber)
            value = NumberValue(source.number, type);
        else if (kind == kVarText)
            value = NumberValue(LeadingNumber(source.text), type);
    } else if (type == opc::VT_BSTR) {
        if (kind == kVarText)
            value = opc::Value::String(std::move(source.text));
    } else if ((type & opc::VT_ARRAY) && kind == kVarArray) {
        opc::VarType element = type & ~opc::VT_ARRAY;
        if (element == opc::VT_R4)
            element = opc::VT_R8;  // float arrays travel as doubles
        if (IsNumberRequestType(element))
            value = NumberArray(source.array, element);
    }
    quality = value.IsEmpty() ? opc::OPC_QUALITY_BAD : QualityOfState();
    return platform::S_OK;
}

bool CVar::TakeClientValue(const std::function<void(CVarValue&)>& set) {
    const xbase::CXDateTime now = CycleTime();
    const bool internal = !IsDeviceBound();
    const bool keepEvery = KeepsEveryWrite();
    bool refused = false;
    // The value and its marks in one step under the item's lock: a read answer that comes
    // meanwhile sees the write and leaves the value alone.
    ModifyValues([&](CVarValues& v) {
        if (keepEvery && m_queued.size() >= kQueuedWritesMax) {
            refused = true;
            return;
        }
        set(v.desired);
        v.desired.time = now;
        if (internal) {
            set(v.current);
            v.current.time = now;
            AddFlagsA(kVarValueUpdated);
            AddFlagsB(kVarRefresh);
        }
        AddFlagsA(kVarDesiredUpdated | kVarClientWritten);
        if (HasFlagsA(kVarWritesToDevice)) {
            // The mark before the number: a pass that finds no mark after asking for the next
            // number knows that this write is numbered after the writes it orders.
            AddFlagsB(kVarWriteRequested);
            m_writeNumber = TakeWriteNumber();
            if (keepEvery)
                m_queued.push_back({m_writeNumber, v.desired});
        }
    });
    if (refused)
        return false;
    if (HasFlagsA(kVarWritesToDevice))
        WakeRunCycle();
    AtStep(Step::ClientValueTaken);
    return true;
}

void CVar::MarkValueChanged() {
    const xbase::CXDateTime now = CycleTime();
    ModifyValues([&](CVarValues& v) { v.current.time = now; });
    AddFlagsA(kVarValueUpdated);
    AddFlagsB(kVarRefresh);
}

bool CVar::SetDesiredFromText(const char* text) {
    const std::string input = text ? text : "";
    switch (GetValueKind()) {
        case kVarNumber: {
            // A text that is no number is refused: storing 0 would send it to the plant.
            double number = 0;
            if (!platform::text::ParseDecimal(input, number))
                return false;
            return TakeClientValue([number](CVarValue& side) { side.number = number; });
        }
        case kVarText:
            m_textNumberInUse.store(0);
            TakeClientValue([&input](CVarValue& side) { side.text = input; });
            return true;
        case kVarArray: {
            std::vector<std::string> pieces;
            std::vector<double> array;
            if (ParseArrayText(input, pieces, array) != 0 || !TakesElements(array.size()))
                return false;
            return TakeClientValue([&array](CVarValue& side) { side.array = array; });
        }
        default:
            return false;
    }
}

bool CVar::TakesElements(std::size_t elements) const {
    // A count of 0 or less is none: a server that gives no count for its arrays.
    const std::int32_t count = GetElementCount();
    return count <= 0 || elements == static_cast<std::size_t>(count);
}

std::size_t ParseArrayText(const std::string& text, std::vector<std::string>& pieces,
                           std::vector<double>& numbers) {
    xbase::SplitByChar(text, pieces, ',');
    numbers.clear();
    numbers.reserve(pieces.size());
    for (const std::string& piece : pieces) {
        double d = 0;
        if (!platform::text::ParseDecimal(piece, d))
            return numbers.size() + 1;
        numbers.push_back(d);
    }
    return 0;
}

std::string CVar::NoValueReason() const {
    const std::int32_t type = GetDataType();
    const std::int32_t conversion = GetConversion();
    std::int32_t kind = GetValueKind();
    if (type == 0 || CanonicalType(type, conversion, kind) != opc::VT_EMPTY)
        return {};
    const std::int32_t fitting = DefaultConversion(type, kConvDefault);
    if (fitting != conversion && CanonicalType(type, fitting, kind) != opc::VT_EMPTY)
        return xbase::Format(
            "The item's data type %d has no value with conversion %d: it is neither read nor "
            "written (conversion %d gives it one).",
            static_cast<int>(type), static_cast<int>(conversion), static_cast<int>(fitting));
    return xbase::Format(
        "The item's data type %d has no value with any conversion: it is neither read nor "
        "written.",
        static_cast<int>(type));
}

platform::HRESULT CVar::WriteValue(const opc::Value& value) {
    // A value nobody can read back (the grid shows none, a client's read is bad) is not sent.
    if (!NoValueReason().empty())
        return opc::OPC_E_BADTYPE;
    enum { None, Number, Text, Array } form = None;
    double number = 0;
    std::string text;
    std::vector<double> array;

    const opc::VarType vt = value.Type();
    if (value.IsArray()) {
        // Every element as a double; texts must read as decimal numbers.
        const opc::VarType element = value.ElementType();
        const std::size_t n = value.Size();
        array.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const opc::Value e = value.Element(i);
            if (element == opc::VT_BSTR) {
                if (!platform::text::ParseDecimal(e.GetString(), array[i]))
                    return opc::OPC_E_BADTYPE;
            } else if (element == opc::VT_BOOL) {
                array[i] = e.GetBool() ? 1 : 0;
            } else {
                array[i] = e.GetDouble();
            }
        }
        form = Array;
    } else if (vt == opc::VT_BSTR) {
        text = value.GetString();
        form = Text;
    } else if (IsNumberRequestType(vt) || vt == opc::VT_UI8) {
        number = vt == opc::VT_BOOL ? (value.GetBool() ? 1 : 0) : value.GetDouble();
        form = Number;
    } else {
        return opc::OPC_E_BADTYPE;
    }

    switch (GetValueKind()) {
        case kVarNumber:
            if (form == Text && !platform::text::ParseDecimal(text, number))
                return opc::OPC_E_BADTYPE;
            if (form != Number && form != Text)
                return opc::OPC_E_BADTYPE;
            if (!TakeClientValue([number](CVarValue& side) { side.number = number; }))
                return opc::OPC_E_BUSY;
            return platform::S_OK;
        case kVarText:
            if (form == Number)
                text = xbase::Format("%f", number);
            else if (form != Text)
                return opc::OPC_E_BADTYPE;
            // A text kept in the PLC's bytes that it cannot hold would land cut: refused, as
            // a number out of the item's range is.
            if (GetDataType() == xtarvo::XT_UINT8_ARRAY && GetElementCount() >= 0 &&
                PlcTextBytes(text) > static_cast<std::size_t>(GetElementCount()))
                return opc::OPC_E_RANGE;
            // The written text replaces a start text from the catalogue.
            m_textNumberInUse.store(0);
            TakeClientValue([&text](CVarValue& side) { side.text = text; });
            return platform::S_OK;
        case kVarArray:
            if (form == Text) {
                std::vector<std::string> pieces;
                if (ParseArrayText(text, pieces, array) != 0)
                    return opc::OPC_E_BADTYPE;
            } else if (form != Array) {
                return opc::OPC_E_BADTYPE;
            }
            if (!TakesElements(array.size()))
                return opc::OPC_E_RANGE;
            if (!TakeClientValue([&array](CVarValue& side) { side.array = array; }))
                return opc::OPC_E_BUSY;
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
    // An item its device cannot serve answers both ways with the reason.
    if (std::string refusal = GetRefusal(); !refusal.empty() && IsDeviceBound()) {
        request.SetErrorText(std::move(refusal));
        request.SetQuality(opc::OPC_QUALITY_CONFIG_ERROR);
        request.Complete(platform::E_FAIL);
        return;
    }
    if (request.Kind() == opc::RequestKind::Read) {
        // The value is built in the tag's type; the toolkit converts it to the client's.
        const opc::VarType canonical = Tag::DataType();
        opc::Value value;
        std::uint16_t quality = opc::OPC_QUALITY_BAD;
        xbase::CXDateTime time;
        ReadValue(canonical != opc::VT_EMPTY ? canonical : request.RequestedType(), value, quality,
                  time);
        // No value could be built for the type: bad, or still waiting while the tag never had
        // one.
        if (value.IsEmpty() && quality == opc::OPC_QUALITY_BAD)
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
        if (IsDeviceBound() && GetState() == kStateConnected && GetStatus() < 0) {
            // The device runs, this item failed on its own (a block the PLC refused): the
            // client learns why, not only that it is bad.
            std::string text;
            GetStatusText(text, false);
            request.SetErrorText(text);
            request.SetQuality(opc::OPC_QUALITY_DEVICE_FAILURE);
            request.Complete(platform::E_FAIL);
            return;
        }
        // A value that is bad because its device fails says why (the driver's error, else the
        // device's state), as one that fails on its own does.
        if (IsDeviceBound() && (quality == opc::OPC_QUALITY_DEVICE_FAILURE ||
                                quality == opc::OPC_QUALITY_NOT_CONNECTED)) {
            std::string text;
            GetStatusText(text, false);
            request.SetErrorText(text);
        }
        request.SetQuality(quality);
        request.SetValue(std::move(value));
        request.SetTimestamp(ClientTime(time));
        request.Complete(opc::S_OK);
        return;
    }
    // Whatever the device's state: such an item never takes a value (WriteValue).
    if (std::string why = NoValueReason(); !why.empty()) {
        request.SetErrorText(std::move(why));
        request.Complete(opc::OPC_E_BADTYPE);
        return;
    }
    // An item its device has not registered (a client's new item before its first cycle, or
    // an address the device refused) has no handle to write to: the item is not known there,
    // which says more than the state of a device that may well run.
    if (IsDeviceBound() && HasFlagsA(kVarWritesToDevice) && GetHandle() == 0 && GetState() == 0 &&
        GetStatus() == 0) {
        request.SetErrorText("The item is not registered with its device.");
        request.Complete(opc::OPC_E_UNKNOWNITEMID);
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
    const platform::HRESULT hr = WriteValue(request.WrittenValue());
    if (hr == opc::OPC_E_RANGE && GetValueKind() == kVarArray)
        request.SetErrorText(
            xbase::Format("The item holds %d elements and is written whole: an "
                          "array of another length is not taken.",
                          static_cast<int>(GetElementCount())));
    else if (hr == opc::OPC_E_BUSY)
        request.SetErrorText(xbase::Format(
            "The item's earlier writes still wait for the device (%zu at most); this one was "
            "not taken.",
            kQueuedWritesMax));
    request.Complete(hr);
}

}  // namespace quorvix
