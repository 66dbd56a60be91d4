#pragma once
// Dummy server class for the framework's tests: a channel whose address is "name[,access
// [,type]]", a worker that serves its channels from memory when told to, and a link class
// with the class-specific IXTarvo methods. The events list records deletions and closes in
// order, so tests can check what is released when.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driverkit/XChannel.h"
#include "driverkit/XCollector.h"
#include "driverkit/XLink.h"
#include "driverkit/XShell.h"
#include "driverkit/XWorker.h"
#include "platform/com/Guid.h"

namespace driverkit::test {

// The dummy class as the link test server (TestLinkServer) serves it.
// {7A3C1E20-5B4D-4C8E-9F10-2B3C4D5E6F70}
constexpr platform::CLSID CLSID_TestLinkServer{
    0x7A3C1E20, 0x5B4D, 0x4C8E, {0x9F, 0x10, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};

// Ordered record of releases ("channel A deleted", "worker closed", ...), shared by threads.
class Events {
public:
    static void Add(const std::string& e);
    static std::vector<std::string> Take();
};

class CDummyChannel : public CXChannel {
public:
    CDummyChannel(const std::string& name, int32_t access, int32_t type);
    ~CDummyChannel() override;

    int32_t SetWriteValue(int32_t type, const XValue& value, platform::DATE time) override;
    int32_t GetValue(int32_t& type, XValue& value, platform::DATE& time) override;
    int32_t GetType() const override { return m_type; }
    int32_t GetSize() const override { return IsArrayType(m_type) ? 0 : -1; }
    void FormatAddress(std::string& text) const override;
    int CompareAddress(const CXChannel& other) const override;

    // Test access to the counters; a changed done number counts as an answer, as it does
    // through CompleteRead and CompleteWrite.
    void SetReadNumbers(uint32_t request, uint32_t done) {
        m_readRequest = request;
        SetReadDone(done);
    }
    void SetWriteNumbers(uint32_t request, uint32_t done) {
        m_writeRequest = request;
        SetWriteDone(done);
    }
    void SetWriteTick(uint32_t tick) { m_writeTick = tick; }

    const std::string& Name() const { return m_name; }
    int32_t m_value = 0;            // the device's value
    int32_t m_written = 0;          // the last value a client wrote
    std::vector<int32_t> m_landed;  // the values writes carried to the device, in order
    static std::atomic<int> s_alive;

private:
    std::string m_name;
    int32_t m_type;
};

class CDummyWorker : public CXWorker {
    QUORVIX_DECLARE_CLASS(CDummyWorker)
public:
    CDummyWorker();
    ~CDummyWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool Disconnect() override;
    void DoYourWork() override;
    bool FindChannel(CXChannel* channel, CXChannel*& equal) override;
    bool AddChannel(CXChannel* channel) override;
    bool RemoveChannel(CXChannel* channel) override;
    bool Close() override;

    // Completes every pending read (value + 1, with the error code) and write (with
    // m_writeError), under the worker lock.
    void ServeNow(int32_t error = 0);
    void SetAutoServe(bool on) { m_autoServe = on; }
    // The channel with that handle, or null.
    CDummyChannel* FindByHandle(int32_t handle);
    int ChannelCount();

    std::atomic<int> m_opens{0}, m_disconnects{0};
    std::atomic<int32_t> m_writeError{0};
    static std::atomic<int> s_alive;
    // Workers made from now on serve by themselves (the link test server sets it).
    static std::atomic<bool> s_autoServeAll;

private:
    std::atomic<bool> m_autoServe{false};
    std::mutex m_mapMutex;  // the registry is called under the channel-map lock; this checks it
    std::map<std::string, CXChannel*> m_map;
    CXChannelArray m_list;  // under the worker lock
};

// The one collector of the dummy class.
CXCollector& DummyCollector();

class CDummyLink : public CXLink {
public:
    // A new link with one reference, as class objects create them.
    static CDummyLink* Create() { return new CDummyLink; }

    std::string GetTypeNameText() override { return "Dummy PLC"; }
    std::unique_ptr<CXChannel> ParseChannel(const std::string& address) override;

    HRESULT Open(BSTR connection, BSTR password, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override;
    HRESULT GetTypeName(BSTR* name) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;

    CDummyWorker* Worker() { return static_cast<CDummyWorker*>(GetWorker()); }

protected:
    CDummyLink() = default;
};

// Records what the framework asks of the shell.
class ShellSpy : public IXShell {
public:
    ShellSpy() { SetShell(this); }
    ~ShellSpy() override { SetShell(nullptr); }
    void SetTrayState(int state) override { m_tray = state; }
    void ShowObserver(CXWorker* worker) override { m_observed = worker; }
    void WorkerClosing(CXWorker* worker) override {
        m_closing = worker;
        Events::Add("worker closing");
    }
    std::atomic<int> m_tray{-1};
    std::atomic<CXWorker*> m_observed{nullptr};
    std::atomic<CXWorker*> m_closing{nullptr};
};

// Started link helpers.
CDummyLink* StartedLink(const std::string& connection);
XItemRef Add(CXLink* link, const std::string& address);

}  // namespace driverkit::test
