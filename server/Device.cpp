// The device proxy: its two server objects, their creation, opening and start, the
// registration of items and the text channel. The passes are in DevicePasses.cpp.

#include "server/Device.h"

#include <algorithm>

#include "base/CoreSeams.h"
#include "base/ErrorText.h"
#include "base/Format.h"
#include "base/StringHelpers.h"
#include "base/XDocument.h"
#include "base/XParser.h"
#include "platform/activation/Activation.h"
#include "platform/classlib/Archive.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/Registry.h"
#include "platform/text/NoCase.h"
#include "platform/ui/MessageBoxHook.h"
#include "server/ServerDocument.h"
#include "server/Var.h"
#include "server/ViewHint.h"
#include "xtarvo/DriverKey.h"
#include "xtarvo/XTarvo.h"

namespace quorvix {

using platform::Bstr;
using platform::ComPtr;
using platform::HRESULT;
using platform::VARIANT_BOOL;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;
using xtarvo::IID_IXTarvo;
using xtarvo::IXTarvo;
using xtarvo::XItemInfo;
using xtarvo::XItemRef;

QUORVIX_IMPLEMENT_SERIAL(CDevice, CIdentifier, 2)

namespace {

constexpr unsigned kIdsDevice = 4002;
constexpr unsigned kIdsVistrelClient = 370;

// A string resource, or the program's own English text when none is loaded.
std::string ResourceText(unsigned id, const char* english) {
    std::string text;
    return xbase::LoadResourceString(id, text) ? text : std::string(english);
}

// The XML declaration of the documents sent to a server.
void AddDeclaration(xbase::CXParser& xml) {
    auto pi = std::make_unique<xbase::CXParserObject>(
        &xml.Root(), xbase::CXParserObject::kProcessing,
        "xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"");
    xml.Root().AddChild(std::move(pi));
}

}  // namespace

CDevice* FindParentDevice(xbase::CXObject* object) {
    return static_cast<CDevice*>(FindParentDeviceObject(object));
}

std::string DriverClassTitle(const std::string& clsid) {
    auto title = platform::Registry::GetString(platform::Hive::ClassesRoot,
                                               xtarvo::DriverClassKey(clsid), "");
    return title ? *title : std::string();
}

std::string VistrelClientTitle() {
    return ResourceText(kIdsVistrelClient, "Vistrel, the visual factory - Client");
}

// ---- life ------------------------------------------------------------------------------------

CDevice::CDevice() {
    m_kind = xbase::kKindDevice;
    CXCore::SetTypeName("Device");

    // The built-in status item: taken without a server check, never sent, never stored.
    m_statusItem = new CVar;
    m_statusItem->SetName(kStatusItemName);
    m_statusItem->SetParent(this);
    m_statusItem->SetAddressText(kStatusItemAddress);
    m_statusItem->SetHandle(0);
    m_statusItem->SetReadPending(0);
    m_statusItem->SetWritePending(0);
    m_statusItem->SetAccess(xtarvo::XA_READ);
    m_statusItem->SetDataType(xtarvo::XT_BOOL);
    m_statusItem->SetValueKind(kVarNumber);
    m_statusItem->SetReadOnly(true);
    // Added as an item of the device, it is device-bound: it attaches when the run starts and
    // follows the device's state as every item does, though it is never sent to the server.
    AddVar(m_statusItem);
}

CDevice::~CDevice() {
    {
        std::lock_guard lock(m_mutex);
        m_runtime.Reset();
        m_config.Reset();
    }
    m_attached.clear();
    // The item list ends the status item with the other items.
}

std::string CDevice::GetClassText() {
    static const std::string text = ResourceText(kIdsDevice, "Device");
    return text;
}

void CDevice::SetDocument(xbase::IXDocument* document) {
    CIdentifier::SetDocument(document);  // the items, the status item among them, follow
}

std::vector<CVar*> CDevice::Items() const {
    std::vector<CVar*> items;
    for (int i = 0; i < GetVarCount(); ++i)
        items.push_back(GetVar(i));
    return items;
}

// ---- page data -------------------------------------------------------------------------------

CDevicePageData CDevice::GetPage() const {
    std::lock_guard lock(m_mutex);
    return m_page;
}

void CDevice::SetPage(const CDevicePageData& page) {
    std::lock_guard lock(m_mutex);
    m_page = page;
    if (m_page.computer == "<lokal>")
        m_page.computer.clear();
}

std::string CDevice::GetTitle() const {
    std::lock_guard lock(m_mutex);
    return m_page.title;
}

std::string CDevice::GetConnection() const {
    std::lock_guard lock(m_mutex);
    return m_page.connection;
}

void CDevice::SetConnection(const std::string& connection) {
    std::lock_guard lock(m_mutex);
    m_page.connection = connection;
}

std::string CDevice::GetRuntimeConnection() const {
    std::lock_guard lock(m_mutex);
    return m_runtimeConnection;
}

bool CDevice::HasRuntimeObject() const {
    return static_cast<bool>(RuntimeObject());
}
bool CDevice::HasConfigObject() const {
    return static_cast<bool>(ConfigObject());
}

ComPtr<IXTarvo> CDevice::RuntimeObject() const {
    std::lock_guard lock(m_mutex);
    return m_runtime;
}

ComPtr<IXTarvo> CDevice::ConfigObject() const {
    std::lock_guard lock(m_mutex);
    return m_config;
}

void CDevice::TakeRuntimeTexts() {
    std::lock_guard lock(m_mutex);
    m_runtimeConnection = m_page.connection;
    m_runtimeComputer = m_page.computer;
    m_runtimePassword = m_page.password;
}

void CDevice::RefreshVistrelClient(const std::string& clsid) {
    const std::string title = DriverClassTitle(clsid);
    m_vistrelClient = platform::text::EqualsNoCase(title, VistrelClientTitle());
    // The write limit names the client by its dialog's caption; its server registers the
    // title above, so either one marks the device.
    m_vistrelWriteLimit =
        m_vistrelClient || platform::text::EqualsNoCase(title, "Vistrel-Netzwerk Client");
}

void CDevice::SetTypeName(const std::string& title) {
    {
        std::lock_guard lock(m_mutex);
        m_page.title = title;
    }
    for (CVar* item : Items())
        if (item && (item->IsDeviceBound() || item->IsBuiltIn()))
            item->SetDeviceName(GetName());
}

namespace {
DeviceSheetPresenter& SheetPresenter() {
    static DeviceSheetPresenter presenter;
    return presenter;
}
}  // namespace

void SetDeviceSheetPresenter(DeviceSheetPresenter presenter) {
    SheetPresenter() = std::move(presenter);
}

bool CDevice::EditProperties(platform::Window* parent) {
    const DeviceSheetPresenter& present = SheetPresenter();
    if (!present || !present(*this, parent))
        return false;
    if (IServerDocument* document = ServerDocumentOf(*this)) {
        document->SetModifiedFlag();
        document->UpdateAllViews(kHintDeviceSheetOk);
    }
    return true;
}

void CDevice::CopyFrom(const CDevice& other) {
    {
        std::lock_guard lock(m_mutex);
        m_config.Reset();
    }
    m_flags = other.m_flags;
    SetName(other.GetName());
    CXCore::SetTypeName(other.GetTypeName());
    CDevicePageData page = other.GetPage();
    std::string clsid;
    {
        std::lock_guard lock(m_mutex);
        m_page.clsid = clsid = page.clsid;
        m_page.title = page.title;
        m_page.connection = page.connection;
        m_page.computer = page.computer;
    }
    CreateClass(clsid, nullptr);
}

CDevice* CDevice::Clone() const {
    auto* copy = new CDevice;
    copy->SetDocument(GetDocument());
    copy->SetParent(GetParent());
    copy->CopyFrom(*this);
    return copy;
}

void CDevice::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<std::uint16_t>(2);
        CXObject::Serialize(ar);
        CDevicePageData page = GetPage();
        ar << static_cast<std::uint16_t>(1) << page.clsid << page.title << page.connection
           << page.computer;
        return;
    }
    std::uint16_t schema = 0;
    ar >> schema;
    CXObject::Serialize(ar);
    std::string clsid, title;
    CDevicePageData page = GetPage();
    if (schema == 0) {
        ar >> clsid >> title;
    } else {
        std::uint16_t pageSchema = 0;
        ar >> pageSchema >> clsid >> title;
        if (pageSchema != 0)
            ar >> page.connection >> page.computer;
    }
    if (ar.Failed())
        return;
    page.clsid = clsid;
    page.title = title;
    SetPage(page);
    if (!CreateClass(clsid, nullptr)) {
        std::lock_guard lock(m_mutex);
        m_page.title = title;
    }
}

// ---- the configuration object ----------------------------------------------------------------

bool CDevice::CreateClass(const std::string& clsid, const char* displayName) {
    platform::LogInfo("CDevice::CreateClass(%s, %s)", clsid.c_str(),
                      displayName ? displayName : "(null)");
    TakeRuntimeTexts();
    {
        std::lock_guard lock(m_mutex);
        m_config.Reset();
    }
    RefreshVistrelClient(clsid);

    platform::CLSID id;
    HRESULT hr = platform::CLSIDFromString(clsid, &id);
    ComPtr<IXTarvo> object;
    if (platform::Succeeded(hr)) {
        platform::LogInfo("CDevice::CreateClass.CoCreateInstance");
        hr = platform::CoCreateInstance(id, nullptr, platform::CLSCTX_LOCAL_SERVER, IID_IXTarvo,
                                        object.PutVoid());
        platform::LogInfo("CDevice::CreateClass.CoCreateInstance done (hResult = 0x%08XL)",
                          static_cast<unsigned>(hr));
    }

    if (object) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        HRESULT opened = OpenWithRuntimeTexts(object, &m_config, ok);
        if (opened == platform::S_OK)
            TakeConnectionRefusal(object, ok == VARIANT_TRUE);
        if (opened == platform::S_OK || opened == platform::RPC_E_SERVERFAULT) {
            Bstr name;
            if (platform::Succeeded(object->GetTypeName(name.Put()))) {
                SetTypeName(name.Utf8());
                std::lock_guard lock(m_mutex);
                m_page.clsid = clsid;
            }
        }
        return true;
    }

    std::string systemText;
    xbase::FormatErrorCode(systemText, static_cast<std::uint32_t>(hr), true);
    std::string name = displayName ? displayName : GetTitle();
    if (name.empty())
        name = GetName();
    std::string text = xbase::Format(
        "The communication server '%s' could not be created.\r\n%s\r\nError code: 0x%08X",
        name.c_str(), systemText.c_str(), static_cast<unsigned>(hr));
    MessageBox(nullptr, text, GetClassText(), platform::MB_OK | platform::MB_ICONERROR);
    return false;
}

std::string CDevice::GetConnectionRefusal() const {
    std::lock_guard lock(m_mutex);
    if (!m_connectionRefused)
        return std::string();
    return "The server of device '" + GetName() + "' refuses its connection text '" +
           m_refusedConnection + "'" +
           (m_connectionRefusal.empty() ? std::string() : ": " + m_connectionRefusal) + ".";
}

std::string CDevice::GetConnectionRefusalReason() const {
    std::lock_guard lock(m_mutex);
    return m_connectionRefusal;
}

void CDevice::TakeConnectionRefusal(const ComPtr<IXTarvo>& object, bool accepted) {
    std::string reason;
    if (!accepted) {
        // A server that keeps the reason answers it; any other answer leaves it unsaid.
        xbase::CXParser xml;
        AddDeclaration(xml);
        xml.Root().AddElement("request")->AddElement("ConnectionRefusal");
        std::string asked;
        if (xml.SaveToString(asked)) {
            Bstr bText(asked);
            XItemInfo info{0, 0, 0};
            VARIANT_BOOL ok = VARIANT_FALSE;
            xbase::CXParser reply;
            if (object->Request(bText.InOut(), &info, &ok) == platform::S_OK &&
                ok == VARIANT_TRUE && reply.Parse(bText.Utf8()))
                if (const xbase::CXParserElement* answer =
                        reply.Root().FindElement("result\\ConnectionRefusal", false))
                    if (const xbase::CXAttribute* why = answer->FindAttribute("Reason", false))
                        reason = why->TextValue();
        }
    }
    std::lock_guard lock(m_mutex);
    m_connectionRefused = !accepted;
    m_refusedConnection = accepted ? std::string() : m_runtimeConnection;
    m_connectionRefusal = std::move(reason);
}

std::string CDevice::AddressRefusal(const std::string& address) {
    xbase::CXParser xml;
    AddDeclaration(xml);
    xml.Root()
        .AddElement("request")
        ->AddElement("AddressRefusal")
        ->AddAttribute("Address", address);
    xbase::CXParser reply;
    if (!RequestXml(xml, reply))
        return std::string();
    const xbase::CXParserElement* answer =
        reply.Root().FindElement("result\\AddressRefusal", false);
    const xbase::CXAttribute* why = answer ? answer->FindAttribute("Reason", false) : nullptr;
    return why ? why->TextValue() : std::string();
}

// ---- the run-time object ---------------------------------------------------------------------

HRESULT CDevice::OpenWithRuntimeTexts(const ComPtr<IXTarvo>& object, ComPtr<IXTarvo>* slot,
                                      VARIANT_BOOL& ok) {
    std::string connection, password;
    {
        std::lock_guard lock(m_mutex);
        if (slot)
            *slot = object;
        connection = m_runtimeConnection;
        password = m_runtimePassword;
    }
    Bstr bConnection(connection), bPassword(password);
    ok = VARIANT_FALSE;
    return object->Open(bConnection.get(), bPassword.get(), &ok);
}

ComPtr<IXTarvo> CDevice::CreateRuntimeObject() {
    std::string clsid, computer;
    {
        std::lock_guard lock(m_mutex);
        clsid = m_page.clsid;
        computer = m_runtimeComputer;
    }
    RefreshVistrelClient(clsid);
    platform::CLSID id;
    if (platform::Failed(platform::CLSIDFromString(clsid, &id)))
        return nullptr;

    ComPtr<IXTarvo> object;
    if (computer.empty()) {
        platform::CoCreateInstance(id, nullptr, platform::CLSCTX_ALL, IID_IXTarvo,
                                   object.PutVoid());
        return object;
    }
    platform::COSERVERINFO server{computer};
    platform::MULTI_QI qi{&IID_IXTarvo, nullptr, platform::S_OK};
    platform::CoCreateInstanceEx(id, nullptr, platform::CLSCTX_REMOTE_SERVER, &server, 1, &qi);
    if (platform::Failed(qi.hr) || !qi.pItf) {
        // No remote creation without authentication and encryption; say why the device stays off.
        platform::LogError("CDevice: can't create %s on computer '%s' (hResult = 0x%08X)",
                           clsid.c_str(), computer.c_str(), static_cast<unsigned>(qi.hr));
        if (qi.pItf)
            qi.pItf->Release();
        return nullptr;
    }
    return ComPtr<IXTarvo>::Adopt(static_cast<IXTarvo*>(qi.pItf));
}

bool CDevice::Start() {
    TakeRuntimeTexts();
    m_state = 1;
    m_lastState = -1;
    m_statusValue = 0;
    {
        std::lock_guard lock(m_mutex);
        m_runtime.Reset();
    }
    ComPtr<IXTarvo> object = CreateRuntimeObject();
    if (!object) {
        // Without its server on this computer the device still shows its items, each
        // answering why it cannot be served.
        if (m_serverMissing)
            StartGroup();
        return false;
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = OpenWithRuntimeTexts(object, &m_runtime, ok);
    if (hr == platform::S_OK) {
        TakeConnectionRefusal(object, ok == VARIANT_TRUE);
        if (const std::string refusal = GetConnectionRefusal(); !refusal.empty())
            platform::LogError("%s The device and its items fail.", refusal.c_str());
    }
    if (platform::Succeeded(hr) && ok == VARIANT_TRUE) {
        // A server that was opened must also start; one that refused the text goes on as it is.
        VARIANT_BOOL started = VARIANT_FALSE;
        object->Start(&started);
        if (started != VARIANT_TRUE)
            return false;
    }
    return StartGroup();
}

bool CDevice::StartGroup() {
    return CIdentifier::Start();
}

bool CDevice::Connect(const char* connection, const char* password, const char* computer) {
    {
        std::lock_guard lock(m_mutex);
        if (connection && *connection)
            m_runtimeConnection = connection;
        if (password)
            m_runtimePassword = password;
        if (computer)
            m_runtimeComputer = computer;
    }
    ComPtr<IXTarvo> object = RuntimeObject();
    ComPtr<IXTarvo>* slot = nullptr;  // a new object becomes the run-time object
    if (!object) {
        object = CreateRuntimeObject();
        if (!object)
            return true;
        slot = &m_runtime;
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (OpenWithRuntimeTexts(object, slot, ok) != platform::S_OK || ok != VARIANT_TRUE)
        return false;
    ok = VARIANT_FALSE;
    if (object->Start(&ok) != platform::S_OK || ok != VARIANT_TRUE)
        return false;
    // The list stays: every item gets its new handle.
    std::lock_guard items(m_attachedMutex);
    for (CVar* item : m_attached)
        AddItem(*item, false);
    ResetPassIndex();  // the items hold new handles
    return true;
}

bool CDevice::Disconnect() {
    ComPtr<IXTarvo> object;
    {
        std::lock_guard lock(m_mutex);
        object = std::move(m_runtime);
    }
    if (object)
        object->Stop();
    return true;
}

bool CDevice::Stop() {
    Disconnect();
    m_serverLost = false;
    {
        std::lock_guard items(m_attachedMutex);
        // The items leave the run disconnected; the status item, which no stop walk reaches,
        // would otherwise keep showing the last state.
        PassStateToItems(1);
        m_attached.clear();
        m_attachedOrder.clear();
        ResetPassIndex();
    }
    m_lastState = -1;
    m_state = 1;
    return true;
}

// ---- requests --------------------------------------------------------------------------------

bool CDevice::Request(std::string& text, std::int32_t* access, std::int32_t* type) {
    if (text.empty()) {
        if (IsVistrelClient() && type)
            *type = xtarvo::XT_TEXT;
        return true;
    }
    // The caller's own reference: a re-creation on the other thread cannot free it meanwhile.
    ComPtr<IXTarvo> object = RuntimeObject();
    if (!object) {
        xbase::IXDocument* document = GetDocument();
        if (!document || !document->IsRunning())
            object = ConfigObject();
    }
    if (access)
        *access = 0;
    if (type)
        *type = 0;
    if (!object)
        return true;

    Bstr bText(text);
    XItemInfo info{0, 0, 0};
    VARIANT_BOOL ok = VARIANT_FALSE;
    object->Request(bText.InOut(), &info, &ok);
    if (access)
        *access = info.access;
    if (type)
        *type = info.type;
    text = bText.Utf8();
    return ok == VARIANT_TRUE;
}

std::vector<CVar*> CDevice::GetAttachedItems() const {
    std::lock_guard items(m_attachedMutex);
    return m_attached;
}

void CDevice::DetachItem(CVar& item) {
    // Under the lock the handle is the one the current server gave: a re-created server
    // could know it as another item's.
    std::lock_guard items(m_attachedMutex);
    if (!ForgetAttached(item))
        return;
    const std::int32_t handle = item.IsBuiltIn() ? 0 : item.GetHandle();
    item.SetHandle(0);
    if (handle == 0 || !HasRuntimeObject())
        return;
    // The server's channel for the item goes with it; a server that does not know the
    // command keeps the channel until it stops.
    xbase::CXParser xml;
    AddDeclaration(xml);
    xml.Root().AddElement("command")->AddElement("ReleaseItem")->AddIntAttribute("Handle", handle);
    std::string text;
    if (xml.SaveToString(text))
        Request(text);
}

bool CDevice::AddItem(CVar& item, bool addToList) {
    ComPtr<IXTarvo> object = RuntimeObject();
    if (!object)
        return false;
    std::lock_guard items(m_attachedMutex);
    if (item.IsBuiltIn()) {
        if (addToList) {
            NoteAttached(item);
            m_passAgain = true;
            // It shows the device's state from the start, never a value left from a last run.
            ShowBuiltInState(item, m_state.load());
        }
        return true;
    }
    std::string text = item.GetAddress();
    if (text.empty() && IsVistrelClient())
        text = item.GetName();
    // The item is added by its own text: the checked form a server answers may leave out what
    // the text says beyond the place (a type such as ",INT"). The Vistrel client's answer is
    // the name its server knows the item by.
    const std::string own = text;
    const bool byAnswer = IsVistrelClient();
    // A refused item holds no handle: after a re-creation an old one could name another item.
    XItemRef ref{0, 0, 0, -1};
    if (!Request(text)) {
        item.SetHandle(0);
        return false;
    }
    Bstr bText(byAnswer ? text : own);
    if (object->AddItem(bText.get(), &ref) != platform::S_OK || ref.access == 0 ||
        ref.handle == 0) {
        item.SetHandle(0);
        return false;
    }
    item.SetHandle(ref.handle);
    item.SetAccess(ref.access);
    // The stored DataType is the engineer's (checked when the workbook was read): a run never
    // changes what the next save writes. Only an item without one takes the server's.
    if (item.GetDataType() == 0)
        item.SetDataType(ref.type);
    item.SetElementCount(ref.count);
    item.SetReadPending(0);
    item.SetWritePending(0);
    item.ClearFlagsB(kVarAnswered);
    if (ref.access >= xtarvo::XA_WRITE && item.GetReadMode() == 0)
        item.AddFlagsB(kVarDue);
    if (addToList) {
        NoteAttached(item);
        m_passAgain = true;  // its first read is asked for at once
        // A state already taken is told only on its next change: an item that comes later
        // (a client item) takes it now.
        if (const std::int32_t known = m_lastState.load(); known != -1) {
            item.AddFlagsA(kVarStatusUpdated);
            item.SetState(known);
        }
    }
    return true;
}

bool CDevice::RequestXml(const xbase::CXParser& document, xbase::CXParser& reply) {
    std::string text;
    if (!document.SaveToString(text) || !Request(text))
        return false;
    return reply.Parse(text);
}

bool CDevice::OnConfigConnection() {
    ComPtr<IXTarvo> object = ConfigObject();
    if (!object)
        return false;
    const bool languageSupported = IsSelectLanguageSupported();
    // The server's dialog waits for its user as long as the user takes.
    platform::UnboundedCalls unbounded;
    if (languageSupported) {
        xbase::CXParser xml;
        AddDeclaration(xml);
        xbase::CXParserElement* command = xml.Root().AddElement("command");
        xbase::CXParserElement* config = command->AddElement("OnConfigConnection");
        const xbase::CTexte* texts = GetTexts();
        config->AddIntAttribute("SelectedLanguage", texts ? xbase::CatalogueLanguage(*texts) : 1);
        config->AddAttribute("Connection", GetConnection());
        xbase::CXParser reply;
        if (!RequestXml(xml, reply))
            return false;
        const xbase::CXParserElement* result =
            reply.Root().FindElement("result\\OnConfigConnection", false);
        const xbase::CXAttribute* connection =
            result ? result->FindAttribute("Connection", false) : nullptr;
        if (!connection)
            return false;
        SetConnection(connection->TextValue());
        return true;
    }
    Bstr text(GetConnection());
    VARIANT_BOOL changed = VARIANT_FALSE;
    object->ConfigConnection(text.InOut(), &changed);
    if (changed != VARIANT_TRUE)
        return false;
    SetConnection(text.Utf8());
    return true;
}

bool CDevice::QueryProperties() {
    xbase::CXParser xml;
    AddDeclaration(xml);
    xml.Root().AddElement("request")->AddElement("properites");
    xbase::CXParser reply;
    if (!RequestXml(xml, reply))
        return false;
    const xbase::CXParserElement* properties = reply.Root().FindElement("properites", false);
    const xbase::CXAttribute* flag =
        properties ? properties->FindAttribute("bIsSelectLanguageSupported", false) : nullptr;
    if (!flag)
        return false;
    m_languageSupport = flag->GetIntValue();
    return true;
}

bool CDevice::IsSelectLanguageSupported() {
    if (m_languageSupport == -1) {
        QueryProperties();
        if (m_languageSupport == -1)
            m_languageSupport = 0;
    }
    return m_languageSupport != 0;
}

}  // namespace quorvix
