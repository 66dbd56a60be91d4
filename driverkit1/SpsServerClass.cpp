/*
 * Answers a client's calls to a server class: it takes the connection text, starts the link, runs
 * commands sent as XML and shows the connection dialog. Open only stores connection and settings;
 * the link itself is opened by Start. The dialog is a function registered once for the whole
 * process, and without one each request counts as cancelled. Strings passed in and out are
 * replaced only after the new one has been allocated, so the caller's string stays valid on
 * failure.
 */
#include "driverkit1/SpsServerClass.h"

#include <atomic>

#include "base/XParser.h"
#include "driverkit/XShell.h"
#include "platform/resources/Resources.h"

namespace driverkit1 {

using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

namespace {

std::atomic<ClassDlgPresenter> g_presenter{nullptr};

// Element names compare without case, as clients write them.
constexpr bool kCaseSensitive = false;

}  // namespace

void SetClassDlgPresenter(ClassDlgPresenter presenter) {
    g_presenter.store(presenter);
}

bool ShowClassDlg(int dialogId, std::string& connection) {
    // Loaded once, so the pointer tested is also the one called, even if another thread registers
    // a different presenter in between.
    ClassDlgPresenter presenter = g_presenter.load();
    return presenter != nullptr && presenter(dialogId, connection);
}

// The return value tells whether the text was a command document at all; how it went is left in
// result. On false, text and ok are untouched, so the caller can still treat the text in another
// way.
bool RunCommandDocument(driverkit::CXLink& link, BSTR* text, VARIANT_BOOL* ok, HRESULT* result) {
    *result = S_OK;
    xbase::CXParser xml;
    if (!xml.Parse(platform::Utf8FromBstr(*text)))
        return false;
    const xbase::CXParserElement* command = xml.Root().FindElement("command", kCaseSensitive);
    if (!command)
        return false;
    // One command runs for each document: the first found in this order, wherever it stands in the
    // text.
    if (command->FindElement("ShowObserver", kCaseSensitive)) {
        link.ShowObserver();
    } else if (command->FindElement("ShutdownDriver", kCaseSensitive)) {
        driverkit::Shell().RequestShutdown();
    } else if (const xbase::CXParserElement* release =
                   command->FindElement("ReleaseItem", kCaseSensitive)) {
        // A client item that its client gave up: its use of the channel goes.
        if (const xbase::CXAttribute* handle = release->FindAttribute("Handle", kCaseSensitive))
            link.ReleaseItem(handle->GetIntValue());
    }
    // Allocated before the old text is freed. If this fails the command has already run, but the
    // caller keeps its own text.
    BSTR answer = platform::BstrFromUtf8(std::string());
    if (!answer) {
        *result = E_OUTOFMEMORY;
        return true;
    }
    platform::SysFreeString(*text);
    *text = answer;
    *ok = VARIANT_TRUE;
    return true;
}

HRESULT RunConnectionDialog(int dialogId, BSTR* connection, VARIANT_BOOL* changed) {
    if (!connection || !changed)
        return E_POINTER;
    std::string text = platform::Utf8FromBstr(*connection);
    if (!ShowClassDlg(dialogId, text)) {
        // Cancelled (or no display): the caller's text stays valid and unchanged.
        *changed = VARIANT_FALSE;
        return S_OK;
    }
    *changed = VARIANT_TRUE;
    BSTR fresh = platform::BstrFromUtf8(text);
    if (!fresh)
        return E_OUTOFMEMORY;
    platform::SysFreeString(*connection);
    *connection = fresh;
    return S_OK;
}

CSpsServerClass::CSpsServerClass(const SpsClassInfo& info, driverkit::CXCollector& collector)
    : m_info(info), m_collector(collector) {}

CSpsServerClass::~CSpsServerClass() = default;

void CSpsServerClass::ApplySettings(const driverkit::CDeviceSettings&) {}

std::string CSpsServerClass::GetTypeNameText() {
    // Loaded at the first call and kept; as long as the name is empty, each call tries the
    // resource again.
    if (m_typeName.empty())
        platform::LoadResourceString(m_info.typeNameId, m_typeName);
    return m_typeName;
}

int CSpsServerClass::ConfigConnection(std::string& connection) {
    return ShowClassDlg(m_info.dialogId, connection) ? 1 : 0;
}

bool CSpsServerClass::ProcessXmlCommand(BSTR* text, VARIANT_BOOL* ok, HRESULT* result) {
    return RunCommandDocument(*this, text, ok, result);
}

HRESULT CSpsServerClass::Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    *ok = VARIANT_TRUE;
    std::string text = platform::Utf8FromBstr(connection);
    // The device name is the client's password field: kept, never logged.
    SetPassword(platform::Utf8FromBstr(deviceName));
    // A connection text that is not taken is no call failure: the method returns S_OK and reports
    // the refusal through ok alone. The settings are then not applied.
    if (!TakeConnection(text)) {
        *ok = VARIANT_FALSE;
        return S_OK;
    }
    ApplySettings(*GetDeviceSettings());
    return S_OK;
}

HRESULT CSpsServerClass::ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) {
    return RunConnectionDialog(m_info.dialogId, connection, changed);
}

HRESULT CSpsServerClass::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    *ok = CSpsLink::Open(&m_collector) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CSpsServerClass::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return E_POINTER;
    *code = m_info.protocolCode;
    return S_OK;
}

}  // namespace driverkit1
