/*
 * Connects a client's link to an RY bus and describes the program that registers the link's class.
 * Open stores the device name and passes the connection text on, Start opens the link through the
 * collector shared by the whole process, and ParseChannel makes channels on the link's worker.
 * Request does not need that worker: it checks an address with ItemTextProblem, finds it in the
 * link's own bus root and answers with the item's printed name. m_mutex guards the device name and
 * the title. The rest supplies the string, shell and class tables that the program record refers
 * to.
 */
#include "drivers/rybus/RYDentrolabServer.h"

#include "driverkit/TheApp.h"
#include "driverkit/XCollector.h"
#include "driverkit/XShellTable.h"
#include "drivers/rybus/ItemText.h"
#include "drivers/rybus/RYWorker.h"
#include "platform/resources/Resources.h"
#include "xtarvo/ServerObject.h"

namespace rybus {

using platform::E_NOTIMPL;
using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

// {CCFC16A8-FBB3-48F2-B3A8-9238BBA2B40D}
const platform::CLSID kRYDentrolabServerClsid{
    0xCCFC16A8, 0xFBB3, 0x48F2, {0xB3, 0xA8, 0x92, 0x38, 0xBB, 0xA2, 0xB4, 0x0D}};
// {5EDED800-0331-4333-9AE4-8A1021731979}
const platform::CLSID kRYBusRootClsid{
    0x5EDED800, 0x0331, 0x4333, {0x9A, 0xE4, 0x8A, 0x10, 0x21, 0x73, 0x19, 0x79}};

// A null root is tolerated: Request then refuses item addresses, and the destructor skips the
// release.
CRYDentrolabServer::CRYDentrolabServer() : m_root(CreateBusRoot()) {
    // Every request is an ordinary one: the at-once flag is not used here.
    SetIgnoreReadFlag(true);
}

CRYDentrolabServer::~CRYDentrolabServer() {
    // Close runs here, while the members of this class still exist; they are already gone when the
    // base destructor runs.
    Close();
    if (m_root)
        m_root->Release();
}

driverkit::CXCollector& CRYDentrolabServer::Collector() {
    // One collector serves the links of the whole process. It is made on first use, which C++
    // guards against two threads at once, and it is not destroyed at exit, so a link that closes
    // late can still use it.
    static auto* collector = new driverkit::CXCollector(QUORVIX_CLASS(CXRYWorker));
    return *collector;
}

// The answer has two layers: S_OK says the call ran, and ok says whether the connection text was
// taken. Start and the refusals of Request follow the same split.
HRESULT CRYDentrolabServer::Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    const std::string text = platform::Utf8FromBstr(connection);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deviceName = platform::Utf8FromBstr(deviceName);
    }
    // Not under this class's lock: a worker made under the link's lock takes it for the title.
    // A text that does not parse is refused and named, never run on the default port and bus;
    // nor one that names another bus on a port another device holds. A port the bus cannot open
    // shows later, as a worker whose bus stays closed.
    *ok = TakeConnection(text) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

driverkit::DeviceSettingsPtr CRYDentrolabServer::ReadConnection(const std::string& text,
                                                                std::string& problem) {
    return ReadRYText(text, problem);
}

HRESULT CRYDentrolabServer::ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) {
    if (!connection || !changed)
        return E_POINTER;
    *changed = VARIANT_FALSE;
    return E_NOTIMPL;
}

// For an item address, text is both input and output. On success the caller's string is freed and
// replaced by the item's printed name; on a refusal or failure the caller keeps the string it
// passed.
HRESULT CRYDentrolabServer::Request(BSTR* text, xtarvo::XItemInfo* info, VARIANT_BOOL* ok) {
    if (!text || !info || !ok)
        return E_POINTER;
    IRYBusItem* item = nullptr;
    const std::string address = platform::Utf8FromBstr(*text);
    // The client's question why the text was refused is the framework's.
    if (IsRefusalQuestion(address))
        return CXLink::Request(text, info, ok);
    // The order of these tests matters: Find sees only texts the rules accept, a missing root is
    // noticed before the call through it, and item is looked at only after Find succeeded.
    if (!ItemTextProblem(address).empty() || !m_root ||
        platform::Failed(
            m_root->Find(address.c_str(), IID_IRYBusItem, reinterpret_cast<void**>(&item))) ||
        !item) {
        *ok = VARIANT_FALSE;
        return S_OK;
    }
    BSTR name = nullptr;
    item->GetInfo(info);
    info->reserved = 0;
    HRESULT hr = item->GetName(&name);
    // Released before the name is judged, so both ways out below have already given the reference
    // back.
    item->Release();
    // A success code without a string is reported as lack of memory, so the caller is not handed a
    // null name as a success.
    if (platform::Failed(hr) || !name) {
        *ok = VARIANT_FALSE;
        return platform::Failed(hr) ? hr : E_OUTOFMEMORY;
    }
    platform::SysFreeString(*text);
    *text = name;
    *ok = VARIANT_TRUE;
    return hr;
}

std::string CRYDentrolabServer::GetTypeNameText() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_title;
}

HRESULT CRYDentrolabServer::GetTypeName(BSTR* name) {
    if (!name)
        return E_POINTER;
    std::string text;
    platform::LoadResourceString(kTypeNameId, text);
    *name = platform::BstrFromUtf8(text);
    if (!*name)
        return E_OUTOFMEMORY;
    // The title is stored only once the caller's string exists, so GetTypeNameText gives the name
    // last handed out, and an empty one before the first success. The lock covers the store, not
    // the resource lookup.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_title = text;
    return S_OK;
}

HRESULT CRYDentrolabServer::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    *ok = CXLink::Open(&Collector()) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CRYDentrolabServer::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return E_POINTER;
    *code = kProtocolCode;
    return S_OK;
}

// A bad address still yields a channel, one without a worker that carries the reason for the
// refusal. A null result means something else: the link has no worker of type CXRYWorker.
std::unique_ptr<driverkit::CXChannel> CRYDentrolabServer::ParseChannel(const std::string& address) {
    if (const std::string problem = ItemTextProblem(address); !problem.empty()) {
        auto refused = std::make_unique<CRYChannel>(nullptr, address);
        refused->Refuse(problem);
        return refused;
    }
    auto* worker = dynamic_cast<CXRYWorker*>(WorkerInLock());
    return worker ? std::unique_ptr<driverkit::CXChannel>(worker->CreateChannel(address)) : nullptr;
}

// ---------------------------------------------------------------------------------------------

void AddRysvrStrings() {
    // 101 and 102 must match kTypeNameId and kDriverKeyId in the header, and 100 is the number
    // given in the shell table.
    static const platform::StringEntry kStrings[] = {
        {100, "RYSVR"},
        {101, "RY - Server"},
        {102, "Tarvo"},
    };
    platform::ProgramResources().AddStrings(kStrings, sizeof kStrings / sizeof kStrings[0]);
}

namespace {

// A bus root made from outside: it holds one count of the module's lock while it lives.
class CBusRootClassObject final
    : public platform::UnknownImpl<platform::IClassFactory, platform::IID_IClassFactory> {
public:
    HRESULT CreateInstance(platform::IUnknown* outer, const platform::IID& iid,
                           void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return platform::CLASS_E_NOAGGREGATION;
        IRYBusRootNode* root = CreateBusRoot();
        if (!root)
            return E_OUTOFMEMORY;
        // QueryInterface takes the caller's reference, then the creation reference is dropped. If
        // the interface is not supported, that release is what destroys the root.
        HRESULT hr = root->QueryInterface(iid, object);
        root->Release();
        return hr;
    }
    HRESULT LockServer(bool lock) override {
        if (lock)
            xtarvo::Module().Lock();
        else
            xtarvo::Module().Unlock();
        return S_OK;
    }
    static platform::IClassFactory* Create() { return new CBusRootClassObject(); }
};

// Every call on the main thread, one after another; no tray, no windows, no log.
const driverkit::ShellTable& RysvrShell() {
    static const driverkit::TrayStateEntry kStates[] = {
        {3, {130, 4, 15, 1101}},
    };
    // The lambda lets the later fields be set by name after the positional ones, and still builds
    // the table just once.
    static driverkit::ShellTable table = [] {
        driverkit::ShellTable t{
            driverkit::ShellApartment::SingleThreaded,
            100,
            kDriverKeyId,
            2,
            kStates,
            sizeof kStates / sizeof kStates[0],
            {150, 4, 15, 1102},
            1,
            false,
            driverkit::ShellStyle::FirstGeneration,
        };
        t.driverKeyAtRegistrationOnly = true;
        t.switchIsRestOfLine = true;
        t.debugModeSwitch = "TxDebugMode";
        t.debugModeText = "DebugMode beenden";
        t.debugModeCaption = "DebugMode";
        return t;
    }();
    return table;
}

}  // namespace

const driverkit::ServerProgram& RysvrProgram() {
    // Static, because the program record refers to this table by address. The count 2 in the
    // record must follow the number of rows here.
    static const driverkit::ServerClass classes[] = {
        {kRYDentrolabServerClsid, "RYDentrolabServer", "RYDentrolabServer Class", kTypeNameId,
         &xtarvo::CServerClassObject<CRYDentrolabServer>::Create},
        // Not a driver: no entry under the driver key.
        {kRYBusRootClsid, "RYBusRoot", "RYBusRoot Class", 0, &CBusRootClassObject::Create},
    };
    static const driverkit::ServerProgram program{
        "RYSVR",
        // {6B81A4B6-F606-4533-9D28-7ABD125A2BA5}
        platform::GUID{
            0x6B81A4B6, 0xF606, 0x4533, {0x9D, 0x28, 0x7A, 0xBD, 0x12, 0x5A, 0x2B, 0xA5}},
        // {894321A6-7266-4993-9CAF-BFC934E9C9F7}
        platform::GUID{
            0x894321A6, 0x7266, 0x4993, {0x9C, 0xAF, 0xBF, 0xC9, 0x34, 0xE9, 0xC9, 0xF7}},
        "RYSVR 1.0 Typbibliothek",
        classes,
        2,
        {"RYSVR Module", "1, 0, 0, 3", "Copyright (C) Quorvix", "RYSVR Module"},
        &RysvrShell(),
    };
    return program;
}

}  // namespace rybus
