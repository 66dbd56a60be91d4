/*
 * Implements the Modbus server class together with the string and program tables that present it
 * to the shell. CheckConnection() validates a device's text and enters its settings in a
 * process-wide table of claims, by which later devices on the same line are measured; the
 * destructor removes the entry. DescribeConnection() derives the worker key, the unit and the
 * address model from the settings. ParseChannel() and the address limits build on these, so until
 * a connection has been described the limits follow the zero-based model.
 */
#include "drivers/modbus/Modbus.h"

#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "driverkit/XShellTable.h"
#include "driverkit1/SpsChannel.h"
#include "drivers/modbus/ModbusConnection.h"
#include "drivers/modbus/ModbusWorker.h"
#include "drivers/modbus/ModemLines.h"
#include "drivers/modbus/TapiConnection.h"
#include "platform/com/Bstr.h"
#include "platform/resources/Resources.h"
#include "xtarvo/ServerObject.h"
#include "xtarvo/XTarvo.h"

namespace modbus {

using driverkit1::CSpsChannel;

namespace {

// The special item "PhoneNumber" (the worker's parameter text).
constexpr int32_t kPhoneNumberItem = 3;

class CModbusChannel : public CSpsChannel {
public:
    // A return of 0 means refused. The type is tested first, so value.text is read only when the
    // value is a text; other items go straight to the base class.
    int32_t SetWriteValue(int32_t type, const driverkit::XValue& value,
                          platform::DATE time) override {
        // The number reaches the modem in its dial command: a CR or a ';' in it would send the
        // modem commands of the writer's choosing. A refused value leaves the number as it was.
        if (GetSpecialIndex() == kPhoneNumberItem &&
            (type != xtarvo::XT_TEXT || !IsDialString(platform::Utf8FromBstr(value.text))))
            return 0;
        return CSpsChannel::SetWriteValue(type, value, time);
    }
};

// The serial ports and modem lines the devices of this process have opened: one worker drives
// a line with the settings of the device that opened it first, so a device whose text says
// otherwise is refused, never run with another device's settings.
struct LineClaims {
    std::mutex mutex;
    // Keyed by the device object, one entry each. The entry must go before the object does, or its
    // settings would keep refusing other devices.
    std::map<const CModbus*, ModbusSettings> claims;
};

// Allocated once and never deleted, so a device destroyed while the program's statics are torn
// down still finds the mutex and the map.
LineClaims& Claims() {
    static LineClaims* claims = new LineClaims;
    return *claims;
}

const driverkit1::SpsClassInfo& ModbusClassInfo() {
    static const driverkit1::SpsClassInfo info{kModbusTypeNameId, kModbusProtocolCode,
                                               kModbusDialogId, QUORVIX_CLASS(CModbusWorker)};
    return info;
}

}  // namespace

void AddModbusStrings() {
    static const platform::StringEntry kStrings[] = {
        {1, "Tarvo"},
        {100, "TarvoModbus"},
        {kModbusTypeNameId, kModbusTypeName},
        {2000, "DeviceMode (0=Offline, 1=Modem, 2=COM)"},
        {2001, "GetModemStatus"},
        {2002, "PhoneNumber"},
        {2003, "SetModemMode (0=Disconnect, 1=Connect)"},
    };
    platform::ProgramResources().AddStrings(kStrings, std::size(kStrings));
    for (int id : {kProtocolList, kModeList, kBaudList, kDataBitsList, kParityList, kStopBitsList,
                   kFlowList})
        platform::ProgramResources().AddString(static_cast<uint32_t>(id), ModbusListString(id));
}

const driverkit::ServerProgram& ModbusProgram() {
    // Static like the program itself, which is given this array as a pointer and a count.
    static const driverkit::ServerClass classes[] = {
        {kModbusClassId, "Modbus", "Modbus Class", kModbusTypeNameId,
         &xtarvo::CServerClassObject<CModbus>::Create},
    };
    static const driverkit::ServerProgram program{
        "TarvoModbus",
        // {17264BE2-D2F1-4E66-B64C-77A0A1F99E82}
        platform::GUID{
            0x17264BE2, 0xD2F1, 0x4E66, {0xB6, 0x4C, 0x77, 0xA0, 0xA1, 0xF9, 0x9E, 0x82}},
        // {5323A8CB-95B4-4ED8-97B4-E5292E78623A}
        platform::GUID{
            0x5323A8CB, 0x95B4, 0x4ED8, {0x97, 0xB4, 0xE5, 0x29, 0x2E, 0x78, 0x62, 0x3A}},
        "TarvoModbus 1.0 Type Library",
        classes,
        std::size(classes),
        {"TarvoModbus", "1, 0, 0, 0", "Copyright (C) Quorvix"},
        &driverkit::FirstGenerationShell(),
    };
    return program;
}

CModbus::CModbus() : CSpsServerClass(ModbusClassInfo(), Collector()) {}
// Erasing does nothing for a device that holds no claim, such as one whose connection was refused.
CModbus::~CModbus() {
    std::lock_guard<std::mutex> lock(Claims().mutex);
    Claims().claims.erase(this);
}

// IModbus adds no methods, so the IXTarvo pointer serves for it. The caller receives a counted
// reference; other interfaces and a null object are left to the base class.
platform::HRESULT CModbus::QueryInterface(const platform::IID& iid, void** object) {
    if (object && iid == IID_IModbus) {
        *object = static_cast<xtarvo::IXTarvo*>(this);
        AddRef();
        return platform::S_OK;
    }
    return CSpsServerClass::QueryInterface(iid, object);
}

driverkit::CXCollector& CModbus::Collector() {
    // Made first, the TAPI connection goes last: a worker the collector closes at the program's
    // end still hangs up on its line.
    (void)TheTapiConnection();
    static driverkit::CXCollector collector(QUORVIX_CLASS(CModbusWorker));
    return collector;
}

// Checks in order: the text itself, the base class, then the claims of the other devices. Only a
// text that passes all three is claimed, so a refused device holds no line.
bool CModbus::CheckConnection(const std::string& connection, driverkit1::ConnectionCheck& check) {
    LineClaims& lines = Claims();
    // Held to the end so that no other device can claim the line between the comparison and the
    // entry. The mutex is not recursive: nothing called from here may check or destroy a CModbus
    // on this thread.
    std::lock_guard<std::mutex> lock(lines.mutex);
    // The device's own old claim goes first. Otherwise its new settings could conflict with its
    // previous ones, and emplace() below would keep the old entry.
    lines.claims.erase(this);
    const std::string problem = ModbusConnectionProblem(connection);
    if (!problem.empty()) {
        SetConnectionRefusal(problem);
        return false;
    }
    if (!CSpsServerClass::CheckConnection(connection, check))
        return false;
    const ModbusSettings s = ParseModbusConnection(connection);
    for (const auto& [other, theirs] : lines.claims) {
        if (const std::string conflict = ModbusLineConflict(s, theirs); !conflict.empty()) {
            SetConnectionRefusal(
                (s.mode == kModeCom ? "serial port " + s.port : "modem line " + s.modemLine) +
                " is driven by another device's settings: " + conflict +
                "; the devices of one line must agree on every field but the slave number and "
                "the address entry");
            return false;
        }
    }
    // Other modes, such as offline, occupy no line and leave no claim.
    if (s.mode == kModeCom || s.mode == kModeModem)
        lines.claims.emplace(this, s);
    return true;
}

void CModbus::DescribeConnection(driverkit::CXWorker& checked, const std::string& connection,
                                 driverkit1::ConnectionCheck& check) {
    auto* worker = dynamic_cast<CModbusWorker*>(&checked);
    // The settings of the worker count where there is one of this class; the text is parsed only
    // as a fallback.
    const ModbusSettings s = worker ? worker->Settings() : ParseModbusConnection(connection);
    check.workerKey = ModbusWorkerKey(s);
    check.unit = s.slave;
    check.decimal = s.decimal != 0;
    // A pduModel of 0 selects the Data model, which moves the address limits below up by one.
    m_dataModel = s.pduModel == 0;
}

std::unique_ptr<driverkit::CXChannel> CModbus::ParseChannel(const std::string& address) {
    auto channel = std::make_unique<CModbusChannel>();
    channel->SetUnit(GetUnit());
    channel->SetDecimal(IsDecimal());
    // Parsed in a statement of its own: within one call, the order of the move and of the parsing
    // would not be fixed. Unit and decimal are set beforehand, so Parse() finds them on the
    // channel.
    const bool taken = channel->Parse(*this, address);
    return Parsed(std::move(channel), taken);
}

bool CModbus::IsAreaSupported(int32_t area) const {
    return area >= 0 && area <= 9;
}

// For an unknown area the minimum of 1 lies above the maximum of 0 from GetMaxAddress(), so no
// address fits.
int CModbus::GetMinAddress(int32_t area, int32_t) const {
    if (area < 0 || area > 9)
        return 1;
    return m_dataModel ? 1 : 0;
}

// Unknown areas get an empty range here too: the minimum is 1 and the maximum 0.
int CModbus::GetMinBlockNumber(int32_t area) const {
    return area >= 0 && area <= 9 ? 0 : 1;
}

// Areas 8 and 9 end at 7999 whatever the model and the size. Elsewhere a double takes two words
// and must start one earlier: in the Data model at 65535 at most, covering 65535 and 65536, which
// are 65534 and 65535 on the wire.
int CModbus::GetMaxAddress(int32_t area, int32_t sizeClass) const {
    if (area == 8 || area == 9)
        return 7999;
    if (area < 0 || area > 9)
        return 0;
    // The wire carries 16-bit addresses: the item's last word must reach no further.
    const int last = m_dataModel ? 65536 : 65535;
    return sizeClass == CSpsChannel::kDouble ? last - 1 : last;
}

int CModbus::GetMaxBlockNumber(int32_t area) const {
    return area >= 0 && area <= 9 ? 0x7FFF : 0;
}

}  // namespace modbus
