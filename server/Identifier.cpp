/*
 * Implements a named node of the configuration tree that holds items, publishes itself as a branch
 * of the address space and serves the cells of the item grid. Start hangs the branch under the
 * parent's branch for a group, or under the root otherwise, and then starts the items; Stop goes
 * the opposite way. PublishTag adds tags to that branch and so works only while it exists. Grid
 * edits arrive through SetCellText, which marks the document modified when something was changed.
 * The free functions cover names, access suffixes such as ",rw" and hexadecimal or binary display.
 */
#include "server/Identifier.h"

#include <cstdlib>
#include <utility>

#include "base/Format.h"
#include "base/StringHelpers.h"
#include "base/Texte.h"
#include "base/XParserElement.h"
#include "platform/classlib/Archive.h"
#include "platform/opc/AddressSpace.h"
#include "platform/text/NoCase.h"
#include "server/Namespace.h"
#include "server/ServerDocument.h"
#include "server/Var.h"
#include "server/Views.h"

namespace quorvix {

QUORVIX_IMPLEMENT_SERIAL(CIdentifier, xbase::CXObject, 0)

namespace {

using platform::text::EndsWithNoCase;

bool IsNodeKind(const xbase::CXObject* object) {
    return object &&
           (object->GetKind() == xbase::kKindDevice || object->GetKind() == xbase::kKindGroup);
}

// Time of day by a format of %H, %M and %S (the catalogue may translate the format).
std::string FormatTimeOfDay(const xbase::CXDateTime& time, const std::string& format) {
    std::string out;
    for (size_t k = 0; k < format.size(); ++k) {
        // A percent sign at the very end has no letter after it and is copied as it stands.
        if (format[k] != '%' || k + 1 == format.size()) {
            out += format[k];
            continue;
        }
        const char c = format[++k];
        if (c == 'H')
            out += xbase::Format("%02d", time.GetHour());
        else if (c == 'M')
            out += xbase::Format("%02d", time.GetMinute());
        else if (c == 'S')
            out += xbase::Format("%02d", time.GetSecond());
        else if (c == '%')
            out += '%';
        else {
            // An unknown letter keeps its percent sign, so %X in a translated format comes out as
            // %X.
            out += '%';
            out += c;
        }
    }
    return out;
}

// Writes the lowest bits with the highest of them first: bit k lands at position digits - 1 - k,
// so 5 in 4 digits gives 0101. Bits above the given number of digits are left out.
std::string Binary(uint64_t bits, int digits) {
    std::string out(static_cast<size_t>(digits), '0');
    for (int k = 0; k < digits; ++k)
        if (bits & (uint64_t{1} << k))
            out[static_cast<size_t>(digits - 1 - k)] = '1';
    return out;
}

}  // namespace

// Each forbidden character becomes an underscore, so the length stays the same but two different
// names can become equal. A caller that needs a unique name has to see to it afterwards, as
// SetCellText does.
std::string SanitiseName(std::string name, const char* forbidden) {
    for (char& c : name)
        for (const char* f = forbidden; *f; ++f)
            if (c == *f)
                c = '_';
    return name;
}

// Splits the access suffix off the end, whatever its case: "X,RW" gives "X" and the suffix ",RW".
// Without one the whole address comes back and the suffix is set to empty. Only the end counts, so
// "X,r,INT" stays whole.
std::string StripAccessSuffix(const std::string& address, std::string* suffix) {
    size_t cut = 0;
    if (EndsWithNoCase(address, ",rw") || EndsWithNoCase(address, ",wr"))
        cut = 3;
    else if (EndsWithNoCase(address, ",w") || EndsWithNoCase(address, ",r"))
        cut = 2;
    if (suffix)
        *suffix = address.substr(address.size() - cut);
    return address.substr(0, address.size() - cut);
}

// Reformats only data types 4 to 10, and only for format 1 (hexadecimal) or 2 (binary); anything
// else returns the caller's text asIs. For example -1 with type 5 is masked to 0xFF and gives "FF"
// or "11111111". A number beyond 9.2e18 either way, or one that is not a number, counts as 0,
// because its conversion to int64_t could be undefined.
std::string FormatGridNumber(double number, int32_t format, int32_t dataType,
                             const std::string& asIs) {
    int digits = 0;  // hexadecimal digits; binary digits are four times as many
    switch (dataType) {
        case 4:
            digits = 1;
            break;
        case 5:
        case 6:
            digits = 2;
            break;
        case 7:
        case 8:
            digits = 4;
            break;
        case 9:
        case 10:
            digits = 8;
            break;
        default:
            return asIs;
    }
    if (format != 1 && format != 2)
        return asIs;
    // Negative numbers show their two's complement bits.
    const int64_t whole =
        (number >= -9.2e18 && number <= 9.2e18) ? static_cast<int64_t>(number) : 0;
    const uint64_t mask = digits == 8 ? 0xFFFFFFFFull : (uint64_t{1} << (digits * 4)) - 1;
    // Type 4 has no fixed width and keeps 32 bits; the others are cut to their digits, so 300 with
    // type 5 becomes 0x12C & 0xFF = 0x2C.
    const uint64_t bits = static_cast<uint64_t>(whole) & (dataType == 4 ? 0xFFFFFFFFull : mask);
    if (format == 1) {
        if (dataType == 4)
            return xbase::Format("%01X", static_cast<unsigned>(bits));
        return xbase::Format("%0*llX", digits, static_cast<unsigned long long>(bits));
    }
    if (dataType == 4) {
        // As many digits as the value needs, at least one.
        int n = 1;
        // For 5 the shifts leave 2, 1 and then 0 at n = 3, which gives "101"; 0 stops at once and
        // gives "0". The bound of 32 matches the mask for this type.
        while (n < 32 && (bits >> n) != 0)
            ++n;
        return Binary(bits, n);
    }
    return Binary(bits, digits * 4);
}

namespace {
// Atomic, so that one thread can install a source while another asks for a name.
std::atomic<NewItemNameSource> g_newItemName{nullptr};
}

void SetNewItemNameSource(NewItemNameSource source) {
    g_newItemName.store(source);
}

std::string NewItemName() {
    // Loaded once, so that the test and the call use the same source even if another is installed
    // in between.
    NewItemNameSource source = g_newItemName.load();
    return source ? source() : std::string("NewItem");
}

// The walk begins with the object itself, so a device is its own parent device. The answer is null
// when there is no device on the way up.
xbase::CXObject* FindParentDeviceObject(xbase::CXObject* object) {
    for (xbase::CXObject* o = object; o; o = o->GetParent())
        if (o->GetKind() == xbase::kKindDevice)
            return o;
    return nullptr;
}

// ---- life -----------------------------------------------------------------------------------

CIdentifier::CIdentifier() {
    m_kind = xbase::kKindGroup;
    m_typeName = "Identifier";
    m_history.SetParent(this);
}

CIdentifier::~CIdentifier() {
    // The branch goes first, so the node is no longer published while its items are being removed.
    Unpublish();
    ClearVars();
}

void CIdentifier::ClearVars() {
    m_vars.RemoveAll(true);
}

// Can be called repeatedly, since without a branch nothing happens. If the branch no longer has a
// parent, only the node's own reference is dropped.
void CIdentifier::Unpublish() {
    if (!m_branch)
        return;
    if (auto parent = m_branch->Parent())
        parent->RemoveChild(m_branch);
    m_branch.reset();
}

void CIdentifier::SetDocument(xbase::IXDocument* document) {
    xbase::CXObject::SetDocument(document);
    m_vars.SetDocument(document);
    m_history.SetDocument(document);
}

// Only a schema number passes through the archive here; the name and the expansion state travel
// through StoreXML and LoadXML.
void CIdentifier::Serialize(platform::CArchive& ar) {
    uint16_t schema = 0;
    if (ar.IsStoring())
        ar << schema;
    else
        ar >> schema;
}

// ---- workbook -------------------------------------------------------------------------------

bool CIdentifier::StoreXML(xbase::CXParserElement& element) {
    element.AddAttribute("Name", GetName());
    element.AddIntAttribute("ExpandTree", m_expand);
    return true;
}

bool CIdentifier::LoadXML(const xbase::CXParserElement& element) {
    const xbase::CXAttribute* name = element.FindAttribute("Name", false);
    // An empty name reaches nothing: no id of an item below it could be written.
    if (!name || name->GetValue().empty())
        return false;
    // Forbidden characters are replaced on reading, so the name in use can differ from the one in
    // the workbook.
    m_name = SanitiseName(name->GetValue(), kNodeNameForbidden);
    // The attribute is optional: without it the node keeps its present state, and any value other
    // than 0 is taken as 1.
    if (const xbase::CXAttribute* expand = element.FindAttribute("ExpandTree", false))
        m_expand = expand->GetIntValue() != 0 ? 1 : 0;
    return true;
}

// ---- run ------------------------------------------------------------------------------------

bool CIdentifier::Start() {
    // While this stays null the node gets no branch, but its items are started all the same.
    std::shared_ptr<platform::opc::Branch> under;
    INamespace* space = Namespace();
    if (GetKind() == xbase::kKindGroup) {
        auto* parent = dynamic_cast<CIdentifier*>(GetParent());
        // A group with no device or group above it cannot run, and its items are not started.
        if (!parent || !IsNodeKind(parent))
            return false;
        // The parent has to be started before its groups: without a branch there, this group stays
        // unpublished.
        under = parent->GetBranch();
    } else if (space) {
        under = space->GetRoot();
    }
    // Starting twice without a stop would otherwise leave the earlier branch in the address space.
    Unpublish();
    if (space && under) {
        auto branch = space->CreateBranch(GetName());
        // The branch is kept only if the parent accepted it, so Unpublish and PublishTag do not
        // work on one that was refused.
        if (branch && under->AddBranch(branch))
            m_branch = branch;
    }
    // The items start once the branch is in place, because PublishTag refuses a tag while there is
    // none.
    for (int i = 0; i < GetVarCount(); ++i)
        GetVar(i)->Start();
    return true;
}

bool CIdentifier::Stop() {
    // The items stop while the branch still exists, and only then is it withdrawn.
    for (int i = 0; i < GetVarCount(); ++i)
        GetVar(i)->Stop();
    Unpublish();
    return true;
}

bool CIdentifier::PublishTag(const std::shared_ptr<platform::opc::Tag>& tag) {
    if (!m_branch || !tag)
        return false;
    // The flag is 1 just while AddLeaf runs, so whatever that call sets off can tell that this
    // node is adding a tag.
    m_addingLeaf.store(1);
    const bool added = m_branch->AddLeaf(tag);
    m_addingLeaf.store(0);
    return added;
}

// ---- items ----------------------------------------------------------------------------------

CVar* CIdentifier::GetVar(int index) const {
    // An index out of range gives null, which the grid methods use to recognise a row that does
    // not exist.
    return index >= 0 && index < m_vars.GetSize() ? m_vars.GetAt(index) : nullptr;
}

// Returns the number of items afterwards, not the index of the new one; a null item leaves the
// number as it was.
int CIdentifier::AddVar(CVar* item) {
    if (!item)
        return GetVarCount();
    InsertVar(GetVarCount(), item);
    return GetVarCount();
}

bool CIdentifier::InsertVar(int index, CVar* item) {
    if (!item)
        return false;
    item->SetParent(this);
    // Only a node at or below a device passes on the device's name and the flag; elsewhere the
    // item keeps the device name it had.
    if (const xbase::CXObject* device = FindParentDeviceObject(this)) {
        item->SetDeviceName(device->GetName());
        item->AddFlagsA(kVarDeviceBound);
    }
    // Any index outside the list means the end: with 3 items, -1 and 7 both become 3.
    if (index < 0 || index > GetVarCount())
        index = GetVarCount();
    m_vars.InsertAt(index, item);
    return true;
}

CVar* CIdentifier::CreateNewVar() {
    auto* item = new CVar;
    item->SetDocument(GetDocument());
    // InsertVar sets the parent as well, but the unique name is sought within the group, so the
    // item has to know its group before it is named.
    item->SetParent(this);
    if (const xbase::CXObject* device = FindParentDeviceObject(this))
        item->SetDeviceName(device->GetName());
    // Unique among the group's items: an item id names one item.
    item->SetUniqueName(NewItemName());
    AddVar(item);
    return item;
}

CVar* CIdentifier::FindVar(const std::string& name) const {
    const int index = IndexOfVar(name);
    return index < 0 ? nullptr : GetVar(index);
}

// Names are compared exactly, case included, and the first match counts. An empty name finds
// nothing, even if an item had no name.
int CIdentifier::IndexOfVar(const std::string& name) const {
    if (name.empty())
        return -1;
    for (int i = 0; i < GetVarCount(); ++i)
        if (GetVar(i)->GetName() == name)
            return i;
    return -1;
}

// Returns 0 when the item was removed and 1 when the index is out of range, so the result must not
// be read as a success flag.
int CIdentifier::RemoveVarAt(int index) {
    if (index < 0 || index >= GetVarCount())
        return 1;
    m_vars.RemoveAt(index);
    return 0;
}

xbase::CXObject* CIdentifier::FindItemByName(const std::string& name) {
    return FindVar(name);
}

// ---- item grid ------------------------------------------------------------------------------

bool CIdentifier::GetCellText(int row, int columnId, std::string& text) {
    // Cleared first, so a cell with nothing to show is empty although the answer is true; false
    // means that the row or column does not exist.
    text.clear();
    CVar* item = GetVar(row);
    if (!item)
        return false;
    // Working on a copy keeps the time that is tested and the number that is shown from changing
    // between the two steps.
    const CVarValues values = item->GetValues();
    switch (columnId) {
        case kColName:
            text = item->GetName();
            return true;
        case kColComment:
            text = item->GetComment();
            return true;
        case kColAddress:
            text = StripAccessSuffix(item->GetAddress());
            return true;
        case kColConversion:
            text = std::to_string(item->GetConversion());
            return true;
        case kColReadRate:
            xbase::FormatDuration(text, static_cast<uint32_t>(item->GetReadRate()));
            return true;
        case kColFormat:
            text = std::to_string(item->GetFormat());
            return true;
        case kColDesiredValue:
        case kColValue: {
            const bool current = columnId == kColValue;
            // Showing the current value has a side effect: an item with read mode 0 is flagged as
            // due each time its cell is asked for.
            if (current && item->GetReadMode() == 0)
                item->AddFlagsB(kVarDue);
            // The substitute replaces only the current value, and only while the item is not
            // connected; the desired value is shown as it is.
            if (current && item->HasFlagsA(kVarHasSubstitute) &&
                item->EffectiveState() != kStateConnected) {
                if (item->GetValueKind() == kVarText) {
                    // The substitute of a text item is a number into the document's texts; without
                    // those the cell stays empty.
                    xbase::CTexte* texts = item->GetTexts();
                    text = texts ? texts->GetText(item->GetSubstituteTextNumber()) : std::string();
                } else {
                    const double n = item->GetSubstituteNumber();
                    text = FormatGridNumber(n, item->GetFormat(), item->GetDataType(),
                                            item->FormatNumber(n, -1));
                }
                return true;
            }
            const CVarValue& side = current ? values.current : values.desired;
            // Without a valid time this side has no value to show, and the empty cell still counts
            // as answered.
            if (side.time.GetStatus() != xbase::CXDateTime::valid)
                return true;
            if (item->GetValueKind() == kVarNumber) {
                text = FormatGridNumber(side.number, item->GetFormat(), item->GetDataType(),
                                        item->FormatNumber(side.number, -1));
            } else if (current) {
                item->FormatValue(text);
            } else {
                item->FormatDesiredValue(text);
            }
            return true;
        }
        case kColDesiredTime:
        case kColTime: {
            const xbase::CXDateTime& t =
                columnId == kColTime ? values.current.time : values.desired.time;
            if (t.GetStatus() == xbase::CXDateTime::valid)
                text = FormatTimeOfDay(t, Translate("%H:%M:%S", "Identifier"));
            return true;
        }
        case kColStatus: {
            const std::string address = item->GetAddress();
            // The first reason that applies wins: no address, then a reason for having no value,
            // then the general status. An address such as ",rw" is only a suffix and names
            // nothing. Built-in items are exempt from this first test.
            if ((address.empty() || address[0] == ',') && !item->IsBuiltIn())
                text = Translate("<not connected>", "Identifier");
            else if (std::string why = item->NoValueReason(); !why.empty())
                text = std::move(why);  // a client reads it bad however its device runs
            else
                item->GetStatusText(text, false);
            return true;
        }
        case kColReadOnly: {
            std::string suffix;
            StripAccessSuffix(item->GetAddress(), &suffix);
            // The access is read from the suffix alone, so an address ending in ",r" or without a
            // suffix shows "1", and the other three suffixes show "0".
            const bool writable = EndsWithNoCase(suffix, ",rw") || EndsWithNoCase(suffix, ",wr") ||
                                  EndsWithNoCase(suffix, ",w");
            text = writable ? "0" : "1";
            return true;
        }
        default:
            return false;
    }
}

bool CIdentifier::SetReadOnlyCell(CVar& item, bool readOnly) {
    // Only the access changes. The device vouches for the new suffix, but the item keeps its own
    // text: a server's normal form may drop a type suffix (",CHAR", ",INT"), which would give the
    // item another data type once the workbook is read again. Type, conversion and value kind
    // stay as they are.
    std::string address = StripAccessSuffix(item.GetAddress());
    // Read only is expressed by leaving the suffix off, which GetCellText shows as "1".
    if (!readOnly)
        address += ",rw";
    // Taken before SetAddress, which can change all three along with the address.
    const int32_t type = item.GetDataType();
    const int32_t conversion = item.GetConversion();
    const int32_t kind = item.GetValueKind();
    if (!item.SetAddress(address))
        return false;
    item.SetAddressText(address);
    // A type of 0 is not put back, so such an item keeps the type and value kind it has after
    // SetAddress.
    if (type != 0) {
        item.SetDataType(type);
        item.SetValueKind(kind);
    }
    item.SetConversion(conversion);
    MarkModified(*this);
    return true;
}

// Applies the text entered in a cell. False means that the edit was not taken, or that the row
// does not exist or the column cannot be edited: values, times and status have no case here. With
// several rows selected, false can also follow edits of which only some succeeded.
bool CIdentifier::SetCellText(int row, int columnId, const std::string& text, IVarGrid* grid) {
    CVar* item = GetVar(row);
    if (!item)
        return false;
    switch (columnId) {
        case kColName:
            // An item id names one item: the name stays unique within the group.
            item->SetUniqueName(SanitiseName(text, kItemNameForbidden));
            MarkModified(*this);
            return true;
        case kColComment:
            item->SetComment(text);
            MarkModified(*this);
            return true;
        case kColAddress: {
            // The grid shows the address without its access suffix, so the item's present one is
            // added again: with "X,rw" stored, entering "Y" gives "Y,rw".
            std::string suffix;
            StripAccessSuffix(item->GetAddress(), &suffix);
            if (!item->SetAddress(text + suffix))
                return false;
            // A conversion the new address's type cannot have (IEEE on a word) would leave the
            // item without a value: the type's own takes its place.
            std::string note;
            item->FitConversion(note);
            MarkModified(*this);
            return true;
        }
        case kColConversion:
            item->SetConversion(std::atoi(text.c_str()));
            MarkModified(*this);
            return true;
        case kColReadRate: {
            uint32_t ms = 0;
            // A text that is no duration leaves the rate alone.
            if (!xbase::ParseDuration(text, ms))
                return false;
            // Entering the rate the item already has is accepted without marking the document
            // modified; the format below is treated alike.
            if (static_cast<int32_t>(ms) != item->GetReadRate()) {
                item->SetReadRate(static_cast<int32_t>(ms));
                MarkModified(*this);
            }
            return true;
        }
        case kColFormat: {
            const int32_t format = std::atoi(text.c_str());
            if (format != item->GetFormat()) {
                item->SetFormat(format);
                MarkModified(*this);
                // The format changes how both values look, so the row's cells are drawn again when
                // a grid is given.
                if (grid)
                    grid->RedrawCells(kColDesiredValue, row, kColTime);
            }
            return true;
        }
        case kColReadOnly: {
            const bool readOnly = text == "1";
            bool done = SetReadOnlyCell(*item, readOnly);
            // Besides the row clicked, the rows whose Read only cell is selected; a built-in item
            // keeps its access.
            if (grid) {
                // The call stands before "&& done", so every selected row is tried even after one
                // has failed, and the answer is true only if all of them succeeded.
                for (int r = 0; r < GetVarCount(); ++r)
                    if (r != row && grid->IsCellSelected(kColReadOnly, r) &&
                        !GetVar(r)->IsBuiltIn())
                        done = SetReadOnlyCell(*GetVar(r), readOnly) && done;
            }
            return done;
        }
        default:
            return false;
    }
}

}  // namespace quorvix
