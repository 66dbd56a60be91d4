/*
 * Holds the process-wide application state and connects it to the registry profile, the language
 * files and the OPC toolkit. Language texts are read into modules, one of which is made current,
 * with the choice kept in the profile. For a run, the toolkit is configured first, then started
 * and later stopped, with an event that lets the stop wait briefly for clients. Work on client
 * items is passed on to the creator. The application and document pointers are atomic because
 * other threads may read them.
 */
#include "server/ServerApp.h"

#include <atomic>
#include <charconv>

#include "platform/log/ProgramLog.h"
#include "platform/opc/Entry.h"
#include "platform/opc/HttpAccess.h"
#include "platform/os/Event.h"
#include "platform/os/TextFile.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "platform/ui/MessageBoxHook.h"
#include "server/QuorvixDoc.h"
#include "server/ServerCreator.h"

namespace quorvix {

namespace {

// The first application made takes this slot; a later one leaves it alone, and a destructor clears
// it only if it holds that very object.
std::atomic<CServerApp*> g_app{nullptr};

constexpr const char* kProfileKey = "Software\\Quorvix\\Quorvix";
constexpr const char* kCodes[CServerApp::kLanguageCount] = {"DE", "EN", "FR", "IT", "ES"};
// A module is a string table; a bigger file is no module of ours.
constexpr std::size_t kModuleLimit = 4 * 1024 * 1024;

std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and is kept as it is. An escape other
        // than n, t or r gives the character itself, so a doubled backslash becomes one.
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[++i];
            out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

const char* LanguageCode(int index) {
    return index >= 0 && index < CServerApp::kLanguageCount ? kCodes[index] : "";
}

bool LoadLanguageModule(const std::filesystem::path& file, platform::ResourceModule& module) {
    std::string text;
    uint32_t error = 0;
    if (!platform::ReadTextFile(file, text, kModuleLimit, error))
        return false;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a line break is still read: the search finds no end, the line takes
        // all that is left, and the loop then stops.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0)
            continue;
        uint32_t id = 0;
        // The number must fill everything before the tab, so a line starting with 12x is skipped,
        // as is a number too big for 32 bits.
        auto [ptr, ec] = std::from_chars(line.data(), line.data() + tab, id);
        if (ec != std::errc() || ptr != line.data() + tab)
            continue;
        module.AddString(id, Unescape(line.substr(tab + 1)));
    }
    return true;
}

CServerApp::CServerApp() : m_shutdownWaiter(std::make_unique<platform::Event>(true)) {
    CServerApp* none = nullptr;
    g_app.compare_exchange_strong(none, this);
}

CServerApp::~CServerApp() {
    // Runs while the modules still exist, so the current resources are detached before their
    // memory goes.
    FreeLanguages();
    CServerApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

CServerApp* CServerApp::Current() {
    return g_app.load();
}

xbase::IXDocument* CServerApp::GetCurrentDocument() {
    CQuorvixDoc* document = m_document.load();
    return document;
}

std::string CServerApp::GetProfileString(const std::string& section, const std::string& key,
                                         const std::string& defaultValue) {
    auto value = platform::Registry::GetString(platform::Hive::CurrentUser,
                                               std::string(kProfileKey) + "\\" + section, key);
    return value ? *value : defaultValue;
}

bool CServerApp::WriteProfileString(const std::string& section, const std::string& key,
                                    const std::string& value) {
    return platform::Registry::SetString(platform::Hive::CurrentUser,
                                         std::string(kProfileKey) + "\\" + section, key, value);
}

int CServerApp::GetProfileInt(const std::string& section, const std::string& key,
                              int defaultValue) {
    std::string text = GetProfileString(section, key);
    int value = 0;
    // The whole text must be a number that fits an int. Text such as 12x, a leading space or plus
    // sign, or an overflow gives the default.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return text.empty() || ec != std::errc() || ptr != text.data() + text.size() ? defaultValue
                                                                                 : value;
}

bool CServerApp::WriteProfileInt(const std::string& section, const std::string& key, int value) {
    return WriteProfileString(section, key, std::to_string(value));
}

int CServerApp::GetLanguage() {
    // Two fallbacks differ here: a missing or unparsable setting gives 0, while a number out of
    // range, such as 7, gives 1.
    int index = GetProfileInt("Settings", "Language", 0);
    return index >= 0 && index < kLanguageCount ? index : 1;
}

bool CServerApp::IsLanguageLoaded(int index) const {
    return index >= 0 && index < kLanguageCount && m_languages[index] != nullptr;
}

bool CServerApp::SelectLanguage(int index) {
    // A language whose module is not loaded is refused before anything is written, so the stored
    // choice and the current texts stay as they were.
    if (!IsLanguageLoaded(index))
        return false;
    WriteProfileInt("Settings", "Language", index);
    platform::SetCurrentResources(m_languages[index].get());
    return true;
}

std::filesystem::path CServerApp::GetInstallFolder() const {
    return m_installFolder.empty() ? platform::ExecutableFolder() : m_installFolder;
}

void CServerApp::LoadLanguages() {
    // Modules from an earlier load are dropped first, so a file that has since disappeared does
    // not leave its old texts behind.
    FreeLanguages();
    auto folder = GetInstallFolder();
    for (int i = 0; i < kLanguageCount; ++i) {
        auto module = std::make_unique<platform::ResourceModule>();
        if (!folder.empty() &&
            LoadLanguageModule(folder / (std::string("quorvix_") + kCodes[i] + ".lang"), *module))
            m_languages[i] = std::move(module);
    }
    // Selecting also writes the index back, so a stored 7 becomes 1 once module 1 is loaded. If
    // the chosen module is missing, the setting stays and no module is made current.
    SelectLanguage(GetLanguage());
}

void CServerApp::FreeLanguages() {
    bool any = false;
    for (auto& module : m_languages)
        any = any || module != nullptr;
    // With nothing loaded the current resources are left alone, since they cannot come from this
    // object.
    if (!any)
        return;
    // The current resources are a raw pointer into one of these modules, so it must be cleared
    // before the modules are destroyed.
    platform::SetCurrentResources(nullptr);
    for (auto& module : m_languages)
        module.reset();
}

void CServerApp::WinHelp(uintptr_t data, unsigned command) {
    const char* file = GetLanguage() == 0 ? "Quorvix.chm" : "Quorvix-en.chm";
    platform::LogInfo("Help (%s, command %u, data %lu) is not available on this system", file,
                      command, static_cast<unsigned long>(data));
}

void CServerApp::SetToolkit(platform::opc::Entry* entry, uint16_t port,
                            const std::string& listenAddress, bool https,
                            const std::string& whoMay) {
    // Only stores the values; they take effect at the next start. The entry must outlive its use
    // here, as it is not owned.
    m_toolkit = entry;
    m_port = port;
    m_listenAddress = listenAddress;
    m_https = https;
    m_whoMay = whoMay;
}

bool CServerApp::StartToolkit() {
    if (!m_toolkit)
        return true;  // nothing to serve through: the run goes on without clients
    // Clears a signal left over from an earlier run.
    m_shutdownWaiter->Reset();
    if (platform::Failed(m_toolkit->Start(m_port, m_listenAddress)))
        return false;
    // Only the log line gets this substitute; the toolkit itself was started with the address as
    // configured. An IPv6 address is put in brackets, so ::1 appears as [::1] before the port.
    const std::string address = m_listenAddress.empty() ? "127.0.0.1" : m_listenAddress;
    const bool v6 = address.find(':') != std::string::npos;
    // On the machine's own address the line says how to open it to the network.
    const bool local = platform::opc::IsLoopbackAddress(address);
    // Logs the port the toolkit reports as bound, which is the one a client has to call.
    platform::LogInfo(
        "XML-DA listens on %s://%s%s%s:%u/DA%s%s%s", m_https ? "https" : "http", v6 ? "[" : "",
        address.c_str(), v6 ? "]" : "", static_cast<unsigned>(m_toolkit->BoundPort()),
        m_whoMay.empty() ? "" : ": ", m_whoMay.c_str(),
        local ? " (this machine only; \"ListenAddress\" opens it to the network, with "
                "users or \"AnonymousAccess\")"
              : "");
    // Set only after the log line is written, because readiness promises that the address can
    // already be found there. A run without a toolkit never gets here and so does not count as
    // serving.
    m_serving = true;
    return true;
}

void CServerApp::stop() {
    // Cleared before anything else, so the server no longer reports itself ready while clients are
    // being told to leave.
    m_serving = false;
    if (!m_toolkit)
        return;
    if (m_toolkit->HasClients()) {
        // The reset must come before the request. A client that leaves at once may signal while
        // the request is still being sent, and a later reset would lose that signal and use up the
        // full wait.
        m_shutdownWaiter->Reset();
        m_toolkit->SendShutdownRequest("Server shutdown");
        // Waits at most 500 ms; the toolkit is stopped whether or not the signal came.
        m_shutdownWaiter->Wait(kShutdownWaitMs);
    }
    m_toolkit->Stop();
}

void CServerApp::ServeClientItems() {
    if (m_creator)
        m_creator->ServeClientItems();
}

void CServerApp::ReleaseClientItems() {
    // Needs both the creator and the toolkit, because the toolkit has to drop its own references
    // as part of the release.
    if (m_creator && m_toolkit)
        m_creator->ReleaseClientItems(*m_toolkit);
}

void CServerApp::SignalShutdownWaiter() {
    // Called when the last client has gone, it ends the wait in stop() early.
    m_shutdownWaiter->Set();
}

void CServerApp::MessageBox(const std::string& text, unsigned type) {
    platform::MessageBoxRequest request;
    request.text = text;
    request.caption = "Quorvix";
    request.type = type;
    platform::ShowMessageBox(request);
}

}  // namespace quorvix
