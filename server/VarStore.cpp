#include "base/XParserElement.h"
#include "platform/classlib/Archive.h"
#include "server/Var.h"
#include "xtarvo/XTarvo.h"

namespace quorvix {

namespace {

constexpr std::uint16_t kSchema = 9;

}  // namespace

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
    std::optional<std::string> address;
    if (!LoadAttributes(element, device, address))
        return false;
    TakeLoadedAddress(address);
    return true;
}

bool CVar::LoadAttributes(const xbase::CXParserElement& element, xbase::CXObject* device,
                          std::optional<std::string>& address) {
    address.reset();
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
    if (const xbase::CXAttribute* a = element.FindAttribute("Address", false))
        address = a->GetValue();
    if (const xbase::CXAttribute* a = element.FindAttribute("Readrate", false))
        SetReadRate(a->GetIntValue());
    if (const xbase::CXAttribute* a = element.FindAttribute("Format", false))
        SetFormat(a->GetIntValue());
    return true;
}

void CVar::TakeLoadedAddress(const std::optional<std::string>& address) {
    // A device that cannot check the address now must not cost the workbook its address.
    if (address && !SetAddress(*address))
        SetAddressText(*address);
    const std::string text = GetAddress();
    if (!text.empty() && GetDataType() == 0)
        SetAddress(text);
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
