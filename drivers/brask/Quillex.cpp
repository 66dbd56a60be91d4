/*
 * Implements the link class of the TarvoBrask server and describes the program to the shell. Start
 * opens the link through the shared collector, and the three-argument Open keeps a typed pointer
 * to the worker until Close clears it. Item addresses are parsed by CSpsChannel, which is handed
 * the link itself, and the limit methods here give the ranges per area. The last part supplies the
 * string table and the static tables that refer to its ids.
 */
#include "drivers/brask/Quillex.h"

#include <memory>

#include "driverkit/TheApp.h"
#include "driverkit/XCollector.h"
#include "driverkit/XShellTable.h"
#include "drivers/brask/QuillexWorker.h"
#include "drivers/brask/SpsChannel.h"
#include "platform/resources/Resources.h"
#include "xtarvo/ServerObject.h"

namespace brask {

using platform::E_POINTER;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

const platform::CLSID kQuillexClsid{
    0x8B2ED8C5, 0x3D7E, 0x4A81, {0x94, 0x54, 0x3F, 0x15, 0x04, 0x5D, 0xAE, 0xD5}};

namespace {

// The limit methods below share this test: these two areas have block numbers from 0 to 255, the
// others have none.
bool IsBlockArea(int32_t area) {
    return area == CSpsChannel::kDataBlock || area == CSpsChannel::kExtDataBlock;
}

}  // namespace

CQuillex::CQuillex() = default;

CQuillex::~CQuillex() {
    // Named with its class because a destructor does not dispatch to a derived class; m_spsWorker
    // still exists at this point.
    CQuillex::Close();
}

// The language makes the first initialisation thread-safe, so links that start at the same time
// get the same collector.
driverkit::CXCollector& CQuillex::Collector() {
    // Never destroyed before the links: made on first use and kept to the end.
    static auto* collector = new driverkit::CXCollector(QUORVIX_CLASS(CQuillexWorker));
    return *collector;
}

// Ignores both texts and reports success without connecting; the worker is obtained in Start.
HRESULT CQuillex::Open(BSTR, BSTR, VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    *ok = VARIANT_TRUE;
    return S_OK;
}

// Leaves the connection text untouched and reports it as unchanged.
HRESULT CQuillex::ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) {
    if (!connection || !changed)
        return E_POINTER;
    *changed = VARIANT_FALSE;
    return S_OK;
}

std::string CQuillex::GetTypeNameText() {
    std::string name;
    // The text comes from the table in AddBraskStrings, which has to be registered before the name
    // is asked for.
    platform::LoadResourceString(kDisplayNameId, name);
    return name;
}

// A failed open is reported through ok alone; the result is still S_OK. The string arguments
// select the collector overload of Open, not the BSTR one.
HRESULT CQuillex::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    // No connection text is kept: every link shares the worker of the empty one.
    *ok = Open(&Collector(), std::string(), std::string()) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CQuillex::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return E_POINTER;
    *code = kProtocolCode;
    return S_OK;
}

bool CQuillex::Open(driverkit::CXCollector* collector, const std::string& connection,
                    const std::string& key) {
    bool ok = CSpsLink::Open(collector, connection, key);
    // Stored only after the base class has opened the link. It is null after a failure, and also
    // when the worker is not a CSpsWorker, although Open then still returns true.
    m_spsWorker.store(ok ? dynamic_cast<CSpsWorker*>(GetWorker()) : nullptr);
    return ok;
}

int CQuillex::Close() {
    // Cleared before the base class lets go of the worker, so a later GetMaxArrayLength finds null
    // and answers 255.
    m_spsWorker.store(nullptr);
    return CSpsLink::Close();
}

std::unique_ptr<driverkit::CXChannel> CQuillex::ParseChannel(const std::string& address) {
    auto channel = std::make_unique<CSpsChannel>();
    // Parsed in a statement of its own: the order in which arguments are evaluated is not fixed,
    // so inside the call below the channel might already have been moved away.
    const bool taken = channel->ParseAddress(*this, address);
    return Parsed(std::move(channel), taken);
}

// Replaces an address with the one that follows it, using a temporary channel. Empty text and text
// that does not parse stay as they are.
void CQuillex::FormatItemText(std::string& text) {
    if (text.empty())
        return;
    CSpsChannel channel;
    if (!channel.ParseAddress(*this, text))
        return;
    channel.NextAddress(*this);
    channel.FormatAddress(text);
}

void CQuillex::LoadSpecialItems(std::string& text) {
    text.clear();
}

bool CQuillex::ProcessXmlCommand(BSTR*, VARIANT_BOOL*, HRESULT*) {
    return false;
}

bool CQuillex::IsAreaSupported(int32_t area) {
    return area >= 0 && area <= 8;
}

int32_t CQuillex::GetMaxArrayLength() {
    // Loaded once, so the test and the call use the same pointer even if Close clears the field in
    // between.
    CSpsWorker* worker = m_spsWorker.load();
    return worker ? worker->GetBufferLength() : 255;
}

// For areas 7 and 8 this gives 1 while GetMaxAddress gives 0, so their address range is empty.
int32_t CQuillex::GetMinAddress(int32_t area, int32_t) {
    return area >= 0 && area <= 6 ? 0 : 1;
}

int32_t CQuillex::GetMinBlockNumber(int32_t area) {
    return IsBlockArea(area) ? 0 : 1;
}

int32_t CQuillex::GetMaxAddress(int32_t area, int32_t width) {
    if (area < 0 || area > 6)
        return 0;
    if (IsBlockArea(area))
        return 65535;
    // The highest start at which the item still ends within 65535: a double takes four bytes,
    // 65532 to 65535, and a word two, 65534 and 65535. In block areas the width plays no part.
    return width == CSpsChannel::kDouble ? 65532 : width == CSpsChannel::kWord ? 65534 : 65535;
}

int32_t CQuillex::GetMaxBlockNumber(int32_t area) {
    return IsBlockArea(area) ? 255 : 0;
}

int32_t CQuillex::GetAddressUnit(int32_t area) {
    return IsBlockArea(area) ? 1 : 0;
}

// Ids 1, 2 and 100 are referred to by number in BraskShell, and 1000 is kDisplayNameId, so a
// changed id must be changed there too.
void AddBraskStrings() {
    static const platform::StringEntry kStrings[] = {
        {1, "Tarvo"},
        {2, "%s Release %s"},
        {100, "TarvoBrask"},
        {1000, "Brask Quillex"},
        {1101, "Kommunikation läuft"},
        {1102, "Standby"},
        {1103, "Kommunikationsfehler"},
        {1104, "Verbindungsaufbau"},
    };
    platform::ProgramResources().AddStrings(kStrings, sizeof kStrings / sizeof kStrings[0]);
}

namespace {

// The current shell, but every call on the main thread, one after another; the title, driver
// key and version text at the program's own string ids, filled by AddBraskStrings.
const driverkit::ShellTable& BraskShell() {
    // Copies the current shell on the first call and keeps that copy; a shell set later does not
    // show up here.
    static const driverkit::ShellTable table = [] {
        driverkit::ShellTable t = driverkit::CurrentShell();
        t.apartment = driverkit::ShellApartment::SingleThreaded;
        t.programNameId = 100;
        t.driverKeyId = 1;
        t.versionTextId = 2;
        return t;
    }();
    return table;
}

}  // namespace

const driverkit::ServerProgram& BraskProgram() {
    // Static because the program entry points into this array. The count 1 below is written by
    // hand and has to grow with the array.
    static const driverkit::ServerClass classes[] = {
        {kQuillexClsid, "Quillex", "Quillex Class", kDisplayNameId,
         &xtarvo::CServerClassObject<CQuillex>::Create},
    };
    static const driverkit::ServerProgram program{
        "TarvoBrask",
        platform::GUID{
            0x1350FAC8, 0x1301, 0x4102, {0xA3, 0x56, 0x63, 0xC9, 0xAB, 0x16, 0x9B, 0xD3}},
        platform::GUID{
            0x727C4628, 0x1162, 0x4D5E, {0x8D, 0x34, 0x5F, 0xB5, 0xD4, 0xFD, 0xBF, 0x41}},
        "TarvoBrask 1.0 Type Library",
        classes,
        1,
        {"TarvoBrask (Pactum Vexa7/Vexa9)", "1, 0, 0, 0", "Copyright (C) Quorvix"},
        &BraskShell(),
    };
    return program;
}

}  // namespace brask
