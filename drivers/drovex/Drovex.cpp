#include "drivers/drovex/Drovex.h"

#include <atomic>
#include <memory>
#include <vector>

#include "driverkit/TheApp.h"
#include "driverkit/XCollector.h"
#include "driverkit/XShellTable.h"
#include "drivers/drovex/DrovexWorker.h"
#include "drivers/drovex/SpsChannel.h"
#include "platform/resources/Resources.h"
#include "xtarvo/ServerObject.h"

namespace drovex {

using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

const platform::CLSID kDrovexClsid{
    0xED2539C4, 0x8980, 0x4CEA, {0x8E, 0x02, 0xC4, 0xE3, 0xEC, 0x01, 0xEE, 0xB2}};

namespace {

std::atomic<CDrovex::SettingsDialog> g_dialog{nullptr};

// The limits by area: numbers 0 to 1023 (slot 1024 would lie on text record 0), text
// records 0 to 64, lines 1 to 5000 (the lines a read gives numbers for).
struct Limits {
    int32_t min, max;
};
Limits LimitsOf(int32_t area) {
    switch (area) {
        case CSpsChannel::kNumbers:
            return {0, static_cast<int32_t>(CDrovexWorker::kNumberSlots) - 1};
        case CSpsChannel::kTexts:
            return {0, static_cast<int32_t>(CDrovexWorker::kTextRecords) - 1};
        case CSpsChannel::kLines:
            return {1, static_cast<int32_t>(CDrovexWorker::kMaxLines)};
        default:
            return {1, 0};
    }
}

}  // namespace

CDrovex::CDrovex() = default;
CDrovex::~CDrovex() = default;

driverkit::CXCollector& CDrovex::Collector() {
    static auto* collector = new driverkit::CXCollector(QUORVIX_CLASS(CDrovexWorker));
    return *collector;
}

void CDrovex::SetSettingsDialog(SettingsDialog dialog) {
    g_dialog.store(dialog);
}

HRESULT CDrovex::Open(BSTR connection, BSTR, VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    const std::string text = platform::Utf8FromBstr(connection);
    // A text that does not parse is refused and named, never run on what is left of it.
    SetConnectionRefusal(CDrovexWorker::ConnectionProblem(text));
    if (!GetConnectionRefusal().empty()) {
        SetConnection(std::string());
        *ok = VARIANT_FALSE;
        return S_OK;
    }
    SetConnection(text);
    *ok = VARIANT_TRUE;
    return S_OK;
}

int CDrovex::ConfigConnection(std::string& connection) {
    SettingsDialog dialog = g_dialog.load();
    return dialog && dialog(connection) ? 1 : 0;
}

HRESULT CDrovex::ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) {
    if (!connection || !changed)
        return E_POINTER;
    std::string text = platform::Utf8FromBstr(*connection);
    if (!ConfigConnection(text)) {
        *changed = VARIANT_FALSE;
        return S_OK;
    }
    BSTR fresh = platform::BstrFromUtf8(text);
    if (!fresh)
        return E_OUTOFMEMORY;
    platform::SysFreeString(*connection);
    *connection = fresh;
    *changed = VARIANT_TRUE;
    return S_OK;
}

std::string CDrovex::GetTypeNameText() {
    std::string name;
    platform::LoadResourceString(kDisplayNameId, name);
    return name;
}

HRESULT CDrovex::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    // The whole connection text is the worker key.
    *ok =
        CSpsLink::Open(&Collector(), GetConnection(), std::string()) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CDrovex::QueryRead(std::int32_t count, const xtarvo::XReadRequest* requests,
                           std::int32_t** errors) {
    if (count <= 0 || !requests)
        return CSpsLink::QueryRead(count, requests, errors);
    // Every request is due after its delay: the read-at-once flag is not used here.
    std::vector<xtarvo::XReadRequest> plain(requests, requests + count);
    for (auto& r : plain)
        r.atOnce = 0;
    return CSpsLink::QueryRead(count, plain.data(), errors);
}

HRESULT CDrovex::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return E_POINTER;
    *code = kProtocolCode;
    return S_OK;
}

std::unique_ptr<driverkit::CXChannel> CDrovex::ParseChannel(const std::string& address) {
    auto channel = std::make_unique<CSpsChannel>();
    const bool taken = channel->ParseAddress(*this, address);
    return Parsed(std::move(channel), taken);
}

void CDrovex::FormatItemText(std::string& text) {
    CSpsChannel channel;
    if (!text.empty() && !channel.ParseAddress(*this, text))
        return;
    channel.NextAddress(*this);
    channel.FormatAddress(text);
}

void CDrovex::LoadSpecialItems(std::string& text) {
    text.clear();
}

bool CDrovex::ProcessXmlCommand(BSTR*, VARIANT_BOOL*, HRESULT*) {
    return false;
}

int32_t CDrovex::GetMinAddress(int32_t area, int32_t) {
    return LimitsOf(area).min;
}

int32_t CDrovex::GetMinBlockNumber(int32_t area) {
    return area >= 0 && area <= 2 ? 0 : 1;
}

int32_t CDrovex::GetMaxAddress(int32_t area, int32_t) {
    return LimitsOf(area).max;
}

// Reported as the class's limits; the address check uses the address slots.
int32_t CDrovex::GetMaxBlockNumber(int32_t area) {
    switch (area) {
        case 0:
            return 1024;
        case 1:
            return 64;
        case 2:
            return 0x7FFFFFF;
        default:
            return 0;
    }
}

void AddDrovexStrings() {
    static const platform::StringEntry kStrings[] = {
        {1, "Tarvo"},
        {100, "TarvoDrovex"},
        {1000, "Vistrel4 Drovex"},
    };
    platform::ProgramResources().AddStrings(kStrings, sizeof kStrings / sizeof kStrings[0]);
}

namespace {

// The current shell, but every call on the main thread, one after another, and no exit in the
// tray menu. The server shows no tray: the states are the framework's for the record only. It
// keeps the framework's version text: the server has no About box.
const driverkit::ShellTable& DrovexShell() {
    static const driverkit::ShellTable table = [] {
        driverkit::ShellTable t = driverkit::CurrentShell();
        t.apartment = driverkit::ShellApartment::SingleThreaded;
        t.programNameId = 100;
        t.driverKeyId = 1;
        t.trayExit = false;
        return t;
    }();
    return table;
}

}  // namespace

const driverkit::ServerProgram& DrovexProgram() {
    static const driverkit::ServerClass classes[] = {
        {kDrovexClsid, "Drovex", "Drovex Class", kDisplayNameId,
         &xtarvo::CServerClassObject<CDrovex>::Create},
    };
    static const driverkit::ServerProgram program{
        "TarvoDrovex",
        platform::GUID{
            0x3BDF780A, 0x66CF, 0x41DF, {0xAE, 0x09, 0x0F, 0x76, 0xC5, 0x82, 0x9D, 0x14}},
        platform::GUID{
            0xE578011C, 0xA8A1, 0x4983, {0x9D, 0x11, 0x02, 0xE3, 0x93, 0xE9, 0x84, 0xCB}},
        "TarvoDrovex 1.0 Type Library",
        classes,
        1,
        {"TarvoDrovex", "1, 0, 0, 0", "Copyright (C) Quorvix"},
        &DrovexShell(),
    };
    return program;
}

}  // namespace drovex
