/*
 * Stores one item in two forms: attributes of a workbook element and a binary archive record.
 * Loading from the workbook has two halves: LoadAttributes sets everything except the address,
 * which it hands back as text, and TakeLoadedAddress then offers that text to the device. LoadXML
 * runs both at once; a caller reading many items can run them apart and call FitConversion last,
 * when the data type is settled. The archive record has no field names, so reader and writer
 * depend on the same order, widths and flags, with branches for older schemas.
 */
#include <climits>
#include <cstdint>
#include <string_view>

#include "base/XParserElement.h"
#include "platform/classlib/Archive.h"
#include "server/Var.h"
#include "xtarvo/XTarvo.h"

namespace quorvix {

namespace {

// Heads the record that Serialize writes. The reader refuses a higher number and branches on lower
// ones, so raising it means going through each schema test there, including the one that compares
// with 9 exactly.
constexpr std::uint16_t kSchema = 9;

// A whole decimal number as the workbook writes it: an optional minus and digits.
bool IsDecimalText(const std::string& text) {
    // Steps over the sign, so that the length tests below count digits alone.
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    // Refuses an empty text and a lone minus, which have no digit, and more than ten digits, the
    // length of 2147483647.
    if (i == text.size() || text.size() - i > 10)
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

}  // namespace

// ---- workbook -------------------------------------------------------------------------------

bool CVar::StoreXML(xbase::CXParserElement& element) {
    if (IsBuiltIn())
        return false;  // built-in items never go to the workbook
    // LoadAttributes looks up these same attribute names, so a rename has to be made in both
    // places.
    element.AddAttribute("Name", GetName());
    element.AddAttribute("Comment", GetComment());
    element.AddAttribute("Address", GetAddress());
    element.AddIntAttribute("DataType", GetDataType());
    element.AddIntAttribute("Conversion", GetConversion());
    element.AddIntAttribute("Readrate", GetReadRate());
    element.AddIntAttribute("Format", GetFormat());
    return true;
}

// A refused address does not fail the load: the answer of TakeLoadedAddress is dropped and the
// item keeps the text. False means no device was given or the element has no Name.
bool CVar::LoadXML(const xbase::CXParserElement& element, xbase::CXObject* device) {
    std::optional<std::string> address;
    if (!LoadAttributes(element, device, address))
        return false;
    TakeLoadedAddress(address);
    return true;
}

// Leaves the address unset and returns it in `address`, which stays empty when the attribute is
// absent. Without `notes` the corrections are still made, but silently. On false for a missing
// Name the device name and the bound flag have already been set.
bool CVar::LoadAttributes(const xbase::CXParserElement& element, xbase::CXObject* device,
                          std::optional<std::string>& address, std::vector<std::string>* notes) {
    address.reset();
    if (!device || device->GetKind() != xbase::kKindDevice)
        return false;
    SetDeviceName(device->GetName());
    AddFlagsA(kVarDeviceBound);
    auto note = [&](std::string text) {
        if (notes)
            notes->push_back(std::move(text));
    };

    const xbase::CXAttribute* name = element.FindAttribute("Name", false);
    if (!name)
        return false;
    // Each forbidden character is replaced one for one, so "Tank.1/Level" is read as
    // "Tank_1_Level". Two names that differ in the file can therefore become equal here.
    std::string sanitised = name->GetValue();
    for (char& c : sanitised)
        if (c == '\\' || c == '/' || c == '.' || c == ',' || c == '|')
            c = '_';
    if (sanitised != name->GetValue())
        note("the name '" + name->GetValue() +
             "' holds a character item names cannot (\\ / . , |): read as '" + sanitised + "'");
    m_name = sanitised;
    if (const xbase::CXAttribute* a = element.FindAttribute("Comment", false))
        SetComment(a->GetValue());
    // A number attribute is taken only as a whole decimal number in its range; anything else
    // is corrected and said so.
    auto number = [&](const char* attribute, std::int32_t low, std::int32_t high,
                      const std::string& instead) -> std::optional<std::int32_t> {
        // An absent attribute gives nullopt and leaves the item's setting alone; a present but bad
        // one gives a number below `low`, which each caller turns into its own fallback.
        const xbase::CXAttribute* a = element.FindAttribute(attribute, false);
        if (!a)
            return std::nullopt;
        // An attribute already held as an integer skips the text check; its text is made just for
        // the note.
        const bool typed = a->ValueType() == xbase::CXAttribute::kIntValue;
        const std::string text = typed ? std::to_string(a->GetIntValue()) : a->GetValue();
        if (typed || IsDecimalText(text)) {
            const std::int32_t n = a->GetIntValue();
            // DataType has a hole in its range: 13 lies between 0 and 22 but is refused like a
            // number outside it.
            if (n >= low && n <= high && (std::string_view(attribute) != "DataType" || n != 13))
                return n;
            note(std::string(attribute) + " " + text + " is no valid value: " + instead);
        } else {
            note(std::string(attribute) + " '" + text + "' is no number: " + instead);
        }
        // One below the range cannot be mistaken for an accepted value. For DataType "13" that is
        // -1, which the caller stores as 0, leaving the type to the address.
        return low - 1;
    };
    const std::optional<std::int32_t> type =
        number("DataType", 0, 22, "the address gives the data type");
    if (type)
        SetDataType(*type >= 0 ? *type : 0);
    if (const auto conversion = number("Conversion", kConvDefault, kConvS5Time,
                                       "the data type's default conversion is taken"))
        SetConversion(*conversion >= kConvDefault ? *conversion : kConvDefault);
    // The value kind follows the data type by the address rule, which needs the conversion.
    if (type)
        SetValueKind(ValueKindOfType(GetDataType(), GetConversion(), GetValueKind()));
    if (const xbase::CXAttribute* a = element.FindAttribute("Address", false))
        address = a->GetValue();
    // A bad rate comes back as -1 and is not set, so "-5" leaves the rate the item had before.
    if (const auto rate = number("Readrate", 0, INT32_MAX,
                                 "the read rate stays " + std::to_string(GetReadRate()) + " ms"))
        if (*rate >= 0)
            SetReadRate(*rate);
    if (const auto format = number("Format", 0, 2, "decimal (0) is taken"))
        SetFormat(*format >= 0 ? *format : 0);
    return true;
}

// False means the given address was refused. An absent address counts as taken.
bool CVar::TakeLoadedAddress(const std::optional<std::string>& address) {
    bool taken = true;
    // A device that cannot check the address now must not cost the workbook its address.
    if (address && !SetAddress(*address)) {
        SetAddressText(*address);
        taken = false;
    }
    // While the data type is still 0 the address is set once more. That second answer is not
    // looked at, so `taken` speaks for the first try alone. An item without an Address attribute
    // also passes here with whatever address it already holds.
    const std::string text = GetAddress();
    if (!text.empty() && GetDataType() == 0)
        SetAddress(text);
    return taken;
}

// Answers false when it had to replace the conversion, with the reason in `note`; true means
// nothing was changed. Call it after the address is taken, since the data type may come from
// there.
bool CVar::FitConversion(std::string& note) {
    note.clear();
    const std::int32_t type = GetDataType();
    std::int32_t kind = GetValueKind();
    // VT_EMPTY from CanonicalType marks a type and conversion that yield no value together. Type 0
    // is not settled yet, so there is nothing to fit.
    if (type == 0 || CanonicalType(type, GetConversion(), kind) != platform::opc::VT_EMPTY)
        return true;
    // The default conversion is tried out before it is set, so an item that it cannot help stays
    // as it was.
    const std::int32_t fitting = DefaultConversion(type, kConvDefault);
    if (CanonicalType(type, fitting, kind) == platform::opc::VT_EMPTY)
        return true;  // no conversion gives this type a value
    note = "Conversion " + std::to_string(GetConversion()) + " does not fit data type " +
           std::to_string(type) + ": " + std::to_string(fitting) + " is taken";
    SetConversion(fitting);
    // The value kind depends on the conversion, so it has to be worked out again after the change.
    SetValueKind(ValueKindOfType(type, fitting, GetValueKind()));
    return false;
}

std::string CVar::GetRefusal() const {
    // Returns a copy made under the lock, because SetRefusal may free the string from another
    // thread.
    std::lock_guard lock(m_mutex);
    return m_refusal ? *m_refusal : std::string();
}

void CVar::SetRefusal(const std::string& why) {
    std::lock_guard lock(m_mutex);
    // An empty reason removes the refusal, which is why an empty answer from GetRefusal means
    // there is none.
    if (why.empty())
        m_refusal.reset();
    else
        m_refusal = std::make_unique<std::string>(why);
}

// ---- archive --------------------------------------------------------------------------------

void CVar::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        ar << kSchema;
        xbase::CXObject::Serialize(ar);
        ar << GetComment();
        // Transient bits are masked out here and again on reading, so an older record that holds
        // them cannot bring them back.
        const std::uint16_t flags = GetFlagsA() & static_cast<std::uint16_t>(~kVarTransient);
        ar << flags;
        ar << static_cast<std::uint8_t>(GetReadMode());
        ar << static_cast<std::uint8_t>(GetValueKind());
        ar << GetDeviceName() << GetAddress() << GetReadRate();
        // The value kind picks the form of both start and substitute value: a number, or the
        // number of a text. The reader makes the same choice, so the kind has to be written before
        // them.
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
    // The layout of a newer record is unknown, so the archive is failed instead of being read out
    // of step.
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
        // Records before schema 8 hold a bare name and no comment. A built-in item keeps its own
        // name, but the string is read all the same to reach the next field.
        std::string name;
        ar >> name;
        if (!IsBuiltIn())
            m_name = name;
    }
    std::uint16_t flags = 0;
    ar >> flags;
    flags &= static_cast<std::uint16_t>(~kVarTransient);
    if (schema < 4) {
        // Before schema 4 only the low byte and these four bits are kept, and writing to the
        // device is switched on: 0x3F01 becomes 0x1701 plus kVarWritesToDevice.
        const std::uint16_t high = flags & 0x1700;  // bits 8, 9, 10 and 12
        flags = static_cast<std::uint16_t>((flags & 0x00FF) | high | kVarWritesToDevice);
    }
    if (schema == 9) {
        std::uint8_t mode = 0;
        ar >> mode;
        SetReadMode(mode);
    } else {
        // Before schema 9 the read mode has no byte of its own: bit 13 set means mode 0, clear
        // means mode 1. Bit 12 is dropped for these records.
        SetReadMode((flags & 0x2000) ? 0 : 1);
        flags &= static_cast<std::uint16_t>(~0x1000);
    }
    std::uint8_t kind = 0;
    ar >> kind;
    // Kinds were numbered one lower before schema 5, so a stored 0 is read as 1.
    SetValueKind(schema < 5 ? kind + 1 : kind);
    SetFlagsA(flags);

    // Up to schema 2 the device name and address are present just for items bound to a device;
    // later records hold them in any case.
    if (schema > 2 || (flags & kVarDeviceBound)) {
        std::string device, address;
        ar >> device >> address;
        SetDeviceName(device);
        // Takes the text as it stands, without SetAddress, so reading does not hang on the device
        // accepting it.
        SetAddressText(address);
        if (schema > 3) {
            std::int32_t rate = 0;
            ar >> rate;
            SetReadRate(rate);
        } else {
            // Up to schema 3 a single byte stands where the rate is now. It is read to keep the
            // position, and the item's rate stays unchanged.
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
            // Schema 1 holds the text itself where later ones hold its number; it is read past and
            // dropped.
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
    // Schema 0 has no start or substitute value in the record, even when the flags are set.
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
        // Fields that an older record lacks keep these zeros: access and type before schema 6,
        // conversion before schema 7. The setters run either way.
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
