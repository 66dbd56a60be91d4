#include "platform/activation/Activation.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/activation/Frames.h"
#include "platform/activation/Marshal.h"
#include "platform/log/ProgramLog.h"
#include "platform/process/ChildProcess.h"
#include "platform/registry/Registry.h"
#include "platform/text/NoCase.h"

namespace platform {

namespace {

using namespace activation;

std::atomic<int> g_startTimeoutMs{30000};
std::atomic<int> g_callTimeoutMs{0};
thread_local bool t_unboundedCalls = false;

// Both directions of the socket give up after `ms` (0: never).
void SetSocketTimeouts(int fd, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A server that does not answer in time is hung: its process group goes, as after a crash,
// so every object it served is re-created. Only a server in a group of its own (as activation
// starts them) is ended, never our own group.
void EndHungServer(int fd, int ms) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
        cred.pid <= 0)
        return;
    const pid_t group = ::getpgid(cred.pid);
    if (group != cred.pid || group == ::getpgrp())
        return;
    LogError(
        "Activation: the server (process %d) did not answer a call within %d ms; its "
        "process group is ended",
        static_cast<int>(cred.pid), ms);
    ::kill(-group, SIGKILL);
}

std::string ClassKey(const CLSID& clsid) {
    return "CLSID\\" + StringFromCLSID(clsid);
}

class FdGuard {
public:
    explicit FdGuard(int fd = -1) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The client's end of one object's connection. Calls from several threads take turns.
class SocketChannel : public CallChannel {
public:
    explicit SocketChannel(int fd) : fd_(fd) {}
    ~SocketChannel() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool Call(WireWriter& request, HRESULT& hr, std::vector<std::uint8_t>& buffer,
              WireReader& reply) override {
        std::lock_guard lock(mutex_);
        reply = WireReader();
        if (fd_ < 0) {
            hr = RPC_S_SERVER_UNAVAILABLE_HR;
            return false;
        }
        const int bound = t_unboundedCalls ? 0 : g_callTimeoutMs.load();
        if (bound != socketBound_) {
            SetSocketTimeouts(fd_, bound);
            socketBound_ = bound;
        }
        std::uint32_t kind = 0;
        errno = 0;
        if (!SendFrame(fd_, kCall, request) || !ReceiveFrame(fd_, kind, buffer)) {
            if (bound > 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                EndHungServer(fd_, bound);
            CloseLocked();
            hr = RPC_S_SERVER_UNAVAILABLE_HR;
            return false;
        }
        WireReader r(buffer.data(), buffer.size());
        std::int32_t result = 0;
        if ((kind != kReturn && kind != kFault) || !r.GetI32(result)) {
            CloseLocked();
            hr = RPC_S_CALL_FAILED_HR;
            return false;
        }
        if (kind == kFault) {
            // The object failed abnormally; the connection and the object remain.
            hr = Failed(result) ? result : RPC_E_SERVERFAULT;
            return false;
        }
        hr = result;
        reply = r;
        return true;
    }

    void Abandon() override {
        std::lock_guard lock(mutex_);
        CloseLocked();
    }

private:
    void CloseLocked() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    std::mutex mutex_;
    int fd_;
    int socketBound_ = 0;
};

// Connects to the class's socket; -1 when nothing listens there. A server of another user
// is refused (access denied).
int TryConnect(const CLSID& clsid, HRESULT& hr) {
    int fd = ConnectTo(SocketPath(clsid));
    if (fd < 0) {
        hr = errno == ENAMETOOLONG ? CO_E_SERVER_EXEC_FAILURE : REGDB_E_CLASSNOTREG;
        return -1;
    }
    std::uint32_t uid = 0;
    if (!PeerUid(fd, uid) || uid != OwnUid()) {
        ::close(fd);
        LogError("Activation: the server of class %s runs under user %u, not ours",
                 StringFromCLSID(clsid).c_str(), uid);
        hr = E_ACCESSDENIED;
        return -1;
    }
    return fd;
}

// Starts the server in its own process group (a terminal's Ctrl+C stays with the foreground
// program). A detached thread reaps it when it ends.
std::shared_ptr<ChildProcess> StartServer(const std::string& exe) {
    auto child = std::make_shared<ChildProcess>();
    ChildOptions options;
    options.program = exe;
    options.arguments = {"-Embedding"};
    options.ownGroup = true;
    if (!child->Start(options))
        return nullptr;
    std::thread([child] { child->Wait(); }).detach();
    return child;
}

// A connection to a running server of the class, starting it when needed.
HRESULT ConnectToClass(const CLSID& clsid, int& out) {
    HRESULT hr = S_OK;
    out = TryConnect(clsid, hr);
    if (out >= 0)
        return S_OK;
    if (hr != REGDB_E_CLASSNOTREG)
        return hr;

    auto exe = LocalServerPath(clsid);
    if (!exe)
        return REGDB_E_CLASSNOTREG;
    // One starter per class at a time; a waiting creator then finds the started server.
    FdGuard startLock(LockFile(StartLockPath(clsid), true));
    out = TryConnect(clsid, hr);
    if (out >= 0)
        return S_OK;
    if (hr != REGDB_E_CLASSNOTREG)
        return hr;
    if (!std::filesystem::path(*exe).is_absolute() || ::access(exe->c_str(), X_OK) != 0) {
        LogError("Activation: the server \"%s\" of class %s is no executable file", exe->c_str(),
                 StringFromCLSID(clsid).c_str());
        return CO_E_SERVER_EXEC_FAILURE;
    }

    auto child = StartServer(*exe);
    if (!child) {
        LogError("Activation: the server \"%s\" of class %s could not be started", exe->c_str(),
                 StringFromCLSID(clsid).c_str());
        return CO_E_SERVER_EXEC_FAILURE;
    }
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_startTimeoutMs.load());
    auto pause = std::chrono::milliseconds(2);
    auto since = std::chrono::steady_clock::now();
    while (true) {
        out = TryConnect(clsid, hr);
        if (out >= 0)
            return S_OK;
        if (hr != REGDB_E_CLASSNOTREG)
            return hr;
        // A server held up by the registry lock spends the start's bound for it, once.
        const auto now = std::chrono::steady_clock::now();
        if (!Registry::DrawWhileLockHeld(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - since))) {
            LogError("Activation: the server \"%s\" of class %s waits for the registry lock",
                     exe->c_str(), StringFromCLSID(clsid).c_str());
            return CO_E_SERVER_EXEC_FAILURE;
        }
        since = now;
        if (child->Ended() || now > deadline) {
            LogError(child->Ended()
                         ? "Activation: the server \"%s\" of class %s ended without registering it"
                         : "Activation: the server \"%s\" of class %s did not register it in time",
                     exe->c_str(), StringFromCLSID(clsid).c_str());
            return CO_E_SERVER_EXEC_FAILURE;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Asks the server on the connection for an object with the interface.
HRESULT CreateOnConnection(int fd, const IID& iid, bool& connectionLost) {
    connectionLost = false;
    WireWriter w;
    w.PutU32(kMagic);
    w.PutGuid(iid);
    std::vector<std::uint8_t> payload;
    std::uint32_t kind = 0;
    // A server that refuses us answers at once and closes, maybe before our request is
    // out: its answer is read even when sending failed.
    SendFrame(fd, kCreate, w);
    if (!ReceiveFrame(fd, kind, payload, kMaxCreatePayload)) {
        connectionLost = true;
        return RPC_S_SERVER_UNAVAILABLE_HR;
    }
    WireReader r(payload.data(), payload.size());
    std::int32_t hr = 0;
    if (kind != kCreated || !r.GetI32(hr) || !r.AtEnd())
        return RPC_S_CALL_FAILED_HR;
    return hr;
}

bool IsThisComputer(const std::string& name) {
    if (name.empty())
        return true;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return text::EqualsNoCase(name, host) || text::EqualsNoCase(name, "localhost");
}

}  // namespace

void SetCallTimeout(int milliseconds) {
    g_callTimeoutMs = milliseconds > 0 ? milliseconds : 0;
}

UnboundedCalls::UnboundedCalls() : previous_(t_unboundedCalls) {
    t_unboundedCalls = true;
}

UnboundedCalls::~UnboundedCalls() {
    t_unboundedCalls = previous_;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, std::uint32_t clsctx, const IID& iid,
                         void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (!(clsctx & CLSCTX_LOCAL_SERVER))
        return REGDB_E_CLASSNOTREG;
    ProxyFactory makeProxy = FindProxyFactory(iid);
    if (!makeProxy)
        return E_NOINTERFACE;

    // A server that is ending answers CO_E_SERVER_STOPPING until its socket is gone: try
    // again, paced, until the next one answers or the start's bound has passed. A connection
    // lost on the way (a server just ending) is tried once more.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_startTimeoutMs.load());
    auto pause = std::chrono::milliseconds(2);
    for (bool lostBefore = false;;) {
        int raw = -1;
        HRESULT hr = ConnectToClass(clsid, raw);
        if (Failed(hr))
            return hr;
        FdGuard fd(raw);
        bool lost = false;
        hr = CreateOnConnection(fd.get(), iid, lost);
        if (lost && !lostBefore) {
            lostBefore = true;
            continue;
        }
        if (hr == CO_E_SERVER_STOPPING && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
            continue;
        }
        if (Failed(hr))
            return hr;
        auto channel = std::make_shared<SocketChannel>(fd.release());
        IUnknown* proxy = makeProxy(channel);
        if (!proxy)
            return E_OUTOFMEMORY;
        hr = proxy->QueryInterface(iid, object);
        proxy->Release();
        return hr;
    }
}

HRESULT CoCreateInstanceEx(const CLSID& clsid, IUnknown* outer, std::uint32_t clsctx,
                           const COSERVERINFO* server, std::uint32_t count, MULTI_QI* results) {
    if (count == 0 || !results)
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!results[i].pIID)
            return E_INVALIDARG;
        results[i].pItf = nullptr;
        results[i].hr = E_NOINTERFACE;
    }
    HRESULT hr = S_OK;
    if (server && !IsThisComputer(server->name)) {
        hr = E_NOT_SUPPORTED;
    } else {
        // A remote server named by this computer's own name is a local server.
        if (clsctx & CLSCTX_REMOTE_SERVER)
            clsctx |= CLSCTX_LOCAL_SERVER;
        void* first = nullptr;
        hr = CoCreateInstance(clsid, outer, clsctx, *results[0].pIID, &first);
        results[0].pItf = static_cast<IUnknown*>(first);
        results[0].hr = hr;
        // The others are asked of the same object (one connection per object).
        for (std::uint32_t i = 1; Succeeded(hr) && i < count; ++i) {
            void* p = nullptr;
            results[i].hr = results[0].pItf->QueryInterface(*results[i].pIID, &p);
            results[i].pItf = static_cast<IUnknown*>(p);
        }
    }
    if (Failed(hr)) {
        for (std::uint32_t i = 0; i < count; ++i)
            results[i].hr = hr;
        return hr;
    }
    for (std::uint32_t i = 1; i < count; ++i)
        if (Failed(results[i].hr))
            return CO_S_NOTALLINTERFACES;
    return S_OK;
}

bool RegisterLocalServer(const CLSID& clsid, const std::filesystem::path& executable) {
    if (!executable.is_absolute())
        return false;
    return Registry::SetString(Hive::ClassesRoot, ClassKey(clsid) + "\\LocalServer32", "",
                               executable.string());
}

bool UnregisterLocalServer(const CLSID& clsid) {
    return Registry::DeleteKey(Hive::ClassesRoot, ClassKey(clsid));
}

std::optional<std::string> LocalServerPath(const CLSID& clsid) {
    auto path = Registry::GetString(Hive::ClassesRoot, ClassKey(clsid) + "\\LocalServer32", "");
    if (!path || path->empty())
        return std::nullopt;
    return path;
}

void SetServerStartTimeout(int milliseconds) {
    g_startTimeoutMs = milliseconds;
}

}  // namespace platform
