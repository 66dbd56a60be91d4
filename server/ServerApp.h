#pragma once
// CServerApp: the application object of Quorvix as the document and the run cycle need it:
// the run mode (hidden: service or client-started), the service's start event, the user-
// interface languages, help, the profile, and the toolkit's start and stop. It is also the
// OPC binding's host. Start-up fills it; the windowed program derives to pump its messages,
// start the frame's timer and close its window.
//
// Language modules are data files "quorvix_<CODE>.lang" in the install folder: one string per
// line, "<number><TAB><text>", with \n, \t and \\ escapes. A missing module leaves the
// program's own texts.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "server/CycleThread.h"
#include "server/OpcHost.h"

namespace platform {
class Event;
class ResourceModule;
namespace opc {
class Entry;
}
}  // namespace platform

namespace quorvix {

class CQuorvixDoc;
class CServerCreator;

class CServerApp : public COpcModelHost, public ICycleApp {
public:
    static constexpr int kLanguageCount = 5;
    // XML-DA clients hold subscriptions, not objects: told of the stop by the answer to their
    // waiting refresh, those that cancel do so at once; the others are not waited for.
    static constexpr uint32_t kShutdownWaitMs = 500;

    CServerApp();
    ~CServerApp() override;
    CServerApp(const CServerApp&) = delete;
    CServerApp& operator=(const CServerApp&) = delete;

    // The application of this process (null until one is made).
    static CServerApp* Current();

    // Run modes.
    bool IsHidden() override { return m_hidden; }
    void SetHidden(bool hidden) { m_hidden = hidden; }
    // Service mode: the event ServiceMain sets once the toolkit is loaded; null otherwise.
    std::shared_ptr<platform::Event> GetStartEvent() const override { return m_startEvent; }
    void SetStartEvent(std::shared_ptr<platform::Event> event) { m_startEvent = std::move(event); }

    // The document of the open workbook.
    virtual void SetCurrentDocument(CQuorvixDoc* document) { m_document = document; }
    CQuorvixDoc* GetDocument() const { return m_document.load(); }
    // The binding asks from its threads.
    xbase::IXDocument* GetCurrentDocument() override;

    // Profile (section/key below HKEY_CURRENT_USER\Software\Quorvix\Quorvix).
    virtual std::string GetProfileString(const std::string& section, const std::string& key,
                                         const std::string& defaultValue = {});
    virtual bool WriteProfileString(const std::string& section, const std::string& key,
                                    const std::string& value);
    int GetProfileInt(const std::string& section, const std::string& key, int defaultValue);
    bool WriteProfileInt(const std::string& section, const std::string& key, int value);

    // Languages: 0 DE, 1 EN, 2 FR, 3 IT, 4 ES. A stored value outside 0..4 reads as 1.
    int GetLanguage();
    bool SelectLanguage(int index);
    void LoadLanguages();
    void FreeLanguages();
    bool IsLanguageLoaded(int index) const;
    // Where the language modules and help files are looked for (default: the executable's).
    void SetInstallFolder(const std::filesystem::path& folder) { m_installFolder = folder; }
    std::filesystem::path GetInstallFolder() const;

    // HTML help does not exist here: the request is logged and nothing else happens.
    void WinHelp(uintptr_t data, unsigned command);

    // The OPC toolkit the run serves through (not owned); null: the run serves nothing.
    // `whoMay` says in the log line of every start who may call ("anonymous clients write").
    void SetToolkit(platform::opc::Entry* entry, uint16_t port = 8081,
                    const std::string& listenAddress = {}, bool https = false,
                    const std::string& whoMay = {});
    platform::opc::Entry* GetToolkit() const { return m_toolkit; }
    // The toolkit's factory, whose client items live on the cycle thread.
    void SetCreator(std::shared_ptr<CServerCreator> creator) { m_creator = std::move(creator); }
    // Cycle thread, once per cycle: starts new client items, ends those let go.
    void ServeClientItems() override;
    // Cycle thread, once the toolkit has stopped serving: ends every client item.
    void ReleaseClientItems() override;
    // Starts serving; false when the toolkit refuses. Cycle thread.
    bool StartToolkit() override;
    // True from the moment the started toolkit's address is in the log until stop(): only then
    // is the start reported ready, so whoever reads the log finds where to call.
    bool IsServing() const { return m_serving.load(); }
    // Tells clients "Server shutdown", waits for them at most 10000 ms, stops the toolkit.
    void stop() override;
    // The toolkit's last client is gone: a waiting stop goes on.
    void SignalShutdownWaiter() override;
    // Client-started end: what the start-up and the window do (nothing here).
    void RevokeClassObjects() override {}
    void PostCloseMainWindow() override {}

    // While the document waits for the run to start: lets one waiting window message through.
    // False when there was none (headless).
    virtual bool PumpMessage() { return false; }
    // The frame's refresh timer (100 ms) while the run is on; nothing headless.
    virtual void StartFrameTimer() {}
    // A box to the user (the program log when headless).
    virtual void MessageBox(const std::string& text, unsigned type);

private:
    bool m_hidden = false;
    std::shared_ptr<platform::Event> m_startEvent;
    std::atomic<CQuorvixDoc*> m_document{nullptr};
    std::filesystem::path m_installFolder;
    std::array<std::unique_ptr<platform::ResourceModule>, kLanguageCount> m_languages;
    platform::opc::Entry* m_toolkit = nullptr;
    std::shared_ptr<CServerCreator> m_creator;
    uint16_t m_port = 8081;
    std::string m_listenAddress;
    bool m_https = false;
    std::string m_whoMay;
    std::unique_ptr<platform::Event> m_shutdownWaiter;
    std::atomic<bool> m_serving{false};
};

// "DE", "EN", "FR", "IT", "ES"; empty outside 0..4.
const char* LanguageCode(int index);

// Reads a language module; false when the file is missing or unreadable (a line that is no
// "<number><TAB><text>" is skipped).
bool LoadLanguageModule(const std::filesystem::path& file, platform::ResourceModule& module);

}  // namespace quorvix
