/*
 * Puts the automation interface of one Vistrel link on top of the framework's CXLink. The HRESULT
 * methods check their pointers, turn BSTR texts into UTF-8 and back, and report the outcome
 * through a flag or the error array, so S_OK alone does not mean that a request was accepted. Open
 * takes the connection text and Start then opens the link on the collector. Item names pass
 * through a CSpsChannel, which parses them and gives their canonical form. The connection dialog
 * is shared by the whole process and guarded by a mutex.
 */
#include "drivers/vistrel/Vistrel.h"

#include <memory>
#include <mutex>
#include <vector>

#include "drivers/vistrel/SpsChannel.h"
#include "drivers/vistrel/VistrelProtocol.h"
#include "drivers/vistrel/VistrelWorker.h"
#include "drivers/vistrel/myHostInfo.h"
#include "platform/com/Bstr.h"

namespace vistrel {

using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

namespace {

std::mutex g_dialogMutex;
ConnectionDialog g_dialog;

// Frees the caller's text and hands it the new one; false (text unchanged) without memory.
bool ReplaceText(BSTR* text, const std::string& utf8) {
    // Allocated before the old text is freed, so a failure never leaves the caller holding a
    // dangling pointer.
    BSTR fresh = platform::BstrFromUtf8(utf8);
    if (!fresh)
        return false;
    platform::SysFreeString(*text);
    *text = fresh;
    return true;
}

}  // namespace

void SetConnectionDialog(ConnectionDialog dialog) {
    std::lock_guard<std::mutex> lock(g_dialogMutex);
    g_dialog = std::move(dialog);
}

driverkit::CXCollector& VistrelCollector() {
    // Built on the first call, so it can serve as the constructor's default argument whatever the
    // initialization order of other globals.
    static driverkit::CXCollector collector(QUORVIX_CLASS(CVistrelWorker));
    return collector;
}

// Only a reference is kept: the collector must outlive the link.
CVistrel::CVistrel(driverkit::CXCollector& collector) : m_collector(collector) {}

CVistrel::~CVistrel() {
    // Closed here because the members are still alive in this body; they are destroyed right after
    // it.
    Close();
}

driverkit::DeviceSettingsPtr CVistrel::ReadConnection(const std::string& text,
                                                      std::string& problem) {
    return ReadVistrelText(text, problem);
}

std::shared_ptr<const VistrelConnection> ReadVistrelText(const std::string& text,
                                                         std::string& problem) {
    // The check has to come before the parse, which clamps instead of refusing: a port of 70000 is
    // reported here, while the parser alone would turn it into 65535.
    problem = VistrelConnectionProblem(text);
    if (!problem.empty())
        return nullptr;
    auto c = std::make_shared<VistrelConnection>();
    ParseVistrelConnection(text, *c);
    myHostInfo host(c->server, myHostInfo::kEither);
    // Without an entry the address stays empty and WorkerKey falls back to the server name. The
    // lookup is done once per reading of the text.
    if (host.HasEntry())
        c->address = host.getHostIPAddress();
    return c;
}

std::string CVistrel::GetTypeNameText() {
    return kVistrelTitle;
}

std::unique_ptr<driverkit::CXChannel> CVistrel::ParseChannel(const std::string& address) {
    auto channel = std::make_unique<CSpsChannel>();
    // Parsed in a statement of its own: inside the call below, the order of evaluation could let
    // the move empty the pointer before Parse runs on it.
    const bool taken = channel->Parse(address);
    return Parsed(std::move(channel), taken);
}

void CVistrel::FormatItemText(std::string& text) {
    CSpsChannel channel;
    if (!text.empty() && channel.Parse(text))
        channel.FormatAddress(text);
}

void CVistrel::LoadSpecialItems(std::string& text) {
    text.clear();
}

int CVistrel::ConfigConnection(std::string& connection) {
    ConnectionDialog dialog;
    {
        std::lock_guard<std::mutex> lock(g_dialogMutex);
        // The dialog is copied under the lock and run outside it, so a dialog that stays open for
        // long does not block SetConnectionDialog.
        dialog = g_dialog;
    }
    return dialog && dialog(connection) ? 1 : 0;
}

HRESULT CVistrel::Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    m_deviceName = platform::Utf8FromBstr(deviceName);
    // A text that does not parse is refused and named, never run on defaults.
    *ok = TakeConnection(platform::Utf8FromBstr(connection)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CVistrel::ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) {
    if (!connection || !changed)
        return E_POINTER;
    // The dialog edits this copy, so a cancelled dialog leaves the caller's text as it was.
    std::string text = platform::Utf8FromBstr(*connection);
    if (!ConfigConnection(text)) {
        *changed = VARIANT_FALSE;
        return S_OK;
    }
    if (!ReplaceText(connection, text))
        return E_OUTOFMEMORY;
    *changed = VARIANT_TRUE;
    return S_OK;
}

HRESULT CVistrel::Request(BSTR* text, XItemInfo* info, VARIANT_BOOL* ok) {
    if (!text || !info || !ok)
        return E_POINTER;
    std::string request = platform::Utf8FromBstr(*text);
    // The client's question why the text was refused is the framework's; any other text,
    // XML or not, is a variable name as ever.
    if (IsRefusalQuestion(request))
        return CXLink::Request(text, info, ok);
    // Answered before the text is treated as a name; text and info stay untouched.
    if (request == kIsSupportedCommand) {
        *ok = VARIANT_TRUE;
        return S_OK;
    }
    const std::string marker = kEditChannelMarker;
    // Strips the command down to the item name: "<! OnEditChannel !>TEMP<+ Connection +>SRV1"
    // loses its prefix and then everything from the connection marker on, leaving "TEMP". A plain
    // name passes through unchanged.
    if (request.compare(0, marker.size(), marker) == 0) {
        request.erase(0, marker.size());
        size_t at = request.find(kConnectionMarker);
        if (at != std::string::npos)
            request.erase(at);
    }
    // An empty name, as after a bare edit marker, is not parsed: info stays unset and the answer
    // is an empty text with success.
    if (!request.empty()) {
        CSpsChannel channel;
        // A name that cannot travel is no address.
        if (!channel.Parse(request)) {
            *ok = VARIANT_FALSE;
            return S_OK;
        }
        channel.FormatAddress(request);
        *info = XItemInfo{0, channel.GetAccess(), channel.GetType()};
    }
    if (!ReplaceText(text, request))
        return E_OUTOFMEMORY;
    *ok = VARIANT_TRUE;
    return S_OK;
}

HRESULT CVistrel::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    *ok = CXLink::Open(&m_collector) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CVistrel::QueryRead(std::int32_t count, const XReadRequest* requests,
                            std::int32_t** errors) {
    if (!errors || (!requests && count > 0))
        return E_POINTER;
    // Every read waits for its delay: the read-at-once flag is not taken.
    std::vector<XReadRequest> plain(requests, requests + (count > 0 ? count : 0));
    // The flag is cleared in a copy because the caller's requests are const. A count of zero or
    // less gives an empty copy, which is why null requests are accepted then.
    for (XReadRequest& r : plain)
        r.atOnce = 0;
    return CXLink::QueryRead(count, plain.data(), errors);
}

HRESULT CVistrel::Write(std::int32_t count, const XWriteRequest* requests, std::int32_t** errors) {
    if (!errors || (!requests && count > 0))
        return E_POINTER;
    std::vector<XWriteRequest> taken(requests, requests + (count > 0 ? count : 0));
    std::vector<bool> refused(taken.size(), false);
    for (size_t i = 0; i < taken.size(); ++i) {
        // Beyond the fourth request nothing is written; handle 0 is answered -1.
        if (i >= static_cast<size_t>(kWritesPerCall)) {
            // These keep the answer of the base call, because refused stays false for them even if
            // their text could not be sent.
            taken[i].handle = 0;
            continue;
        }
        // A text that would change the message is no value: the write fails.
        if (taken[i].type == XT_TEXT &&
            !IsSendableText(platform::Utf8FromBstr(taken[i].value.text))) {
            refused[i] = true;
            taken[i].handle = 0;
        }
    }
    // The full count is passed on, with handle 0 in the slots left out, so that index i means the
    // same request in taken, refused and the error array.
    HRESULT hr = CXLink::Write(count, taken.data(), errors);
    if (hr == S_OK && *errors) {
        // Refused texts get their own code only now, since the array comes from the base call.
        for (size_t i = 0; i < refused.size(); ++i)
            if (refused[i])
                (*errors)[i] = xtarvo::WriteCode(xtarvo::Outcome::NotSent(0));
    }
    return hr;
}

HRESULT CVistrel::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return E_POINTER;
    *code = kVistrelProtocolCode;
    return S_OK;
}

}  // namespace vistrel
