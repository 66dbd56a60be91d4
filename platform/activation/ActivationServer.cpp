#include "platform/activation/ActivationServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/activation/Frames.h"
#include "platform/activation/Marshal.h"
#include "platform/log/ProgramLog.h"
#include "platform/loop/MessageLoop.h"

namespace platform {

using namespace activation;

namespace {

struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> finished{false};
    bool creating = false;  // its create request came (under the state's mutex)
    std::atomic<bool> holdsObject{false};
};

struct Listener {
    CLSID clsid;
    ComPtr<IClassFactory> factory;
    int listenFd = -1;
    int lockFd = -1;
    int wakePipe[2] = {-1, -1};
    std::thread thread;
    // The socket bound, unlinked as it was named: asking for the path again would make the data
    // folder anew after it was removed (a server ending after its data root).
    std::filesystem::path socketPath;
};

}  // namespace

struct ActivationServer::State {
    Apartment apartment;
    MessageLoop* loop = nullptr;
    std::atomic<std::uint32_t> allowedUid{OwnUid()};

    mutable std::mutex mutex;
    std::list<std::unique_ptr<Listener>> listeners;
    std::list<std::unique_ptr<Connection>> connections;
    bool stopping = false;

    // Runs work in the server's apartment: here for a multithreaded server, on the loop's
    // thread for a single-threaded one. False when the work was dropped unrun.
    template <class F>
    bool InApartment(F&& work) {
        if (apartment == Apartment::MultiThreaded) {
            work();
            return true;
        }
        auto task = std::make_shared<std::packaged_task<void()>>(std::forward<F>(work));
        auto done = task->get_future();
        loop->Post([task] { (*task)(); });
        try {
            done.get();
            return true;
        } catch (const std::future_error&) {
            return false;  // the loop was destroyed with the task in it
        }
    }

    void ReapFinishedLocked();
};

namespace {

void SendCreated(int fd, HRESULT hr) {
    WireWriter w;
    w.PutI32(hr);
    SendFrame(fd, kCreated, w);
}

}  // namespace

void ActivationServer::State::ReapFinishedLocked() {
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            ::close((*it)->fd);
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

// After a call: a connection keeps the memory of its request and answer for the next call,
// unless they were large (a Read of thousands of items gives its megabytes back when done).
void KeepModestly(WireWriter& out, std::vector<std::uint8_t>& payload) {
    constexpr std::size_t kKept = 256 * 1024;
    if (out.Capacity() > kKept)
        out = WireWriter();
    if (payload.capacity() > kKept)
        payload = std::vector<std::uint8_t>();
}

// The thread of one connection: the creation request, then calls until the peer closes or
// sends a frame that makes no sense. The stub (and with it the object) lives only here.
void ServeConnection(ActivationServer::State* s, Connection* conn, ComPtr<IClassFactory> factory,
                     CLSID clsid) {
    const int fd = conn->fd;
    std::unique_ptr<Stub> stub;
    std::vector<std::uint8_t> payload;
    std::uint32_t kind = 0;
    do {
        if (!ReceiveFrame(fd, kind, payload, kMaxCreatePayload) || kind != kCreate)
            break;
        WireReader r(payload.data(), payload.size());
        std::uint32_t magic = 0;
        IID iid;
        if (!r.GetU32(magic) || magic != kMagic || !r.GetGuid(iid) || !r.AtEnd())
            break;
        {
            // A server that has closed its door creates nothing more: its client goes on to
            // the next one.
            std::unique_lock lock(s->mutex);
            if (s->stopping) {
                lock.unlock();
                SendCreated(fd, CO_E_SERVER_STOPPING);
                break;
            }
            conn->creating = true;
        }
        StubFactory makeStub = FindStubFactory(iid);
        HRESULT hr = E_NOINTERFACE;
        if (makeStub) {
            try {
                bool ran = s->InApartment([&] {
                    void* object = nullptr;
                    hr = factory->CreateInstance(nullptr, iid, &object);
                    if (Succeeded(hr) && !object)
                        hr = E_NOINTERFACE;
                    if (Succeeded(hr)) {
                        stub = makeStub(object);
                        if (!stub)
                            hr = E_OUTOFMEMORY;
                    }
                });
                if (!ran)
                    hr = CO_E_SERVER_EXEC_FAILURE;
            } catch (...) {
                hr = RPC_E_SERVERFAULT;  // an exception stops at the process boundary
            }
        }
        factory.Reset();
        SendCreated(fd, hr);
        if (!stub)
            break;
        conn->holdsObject = true;

        // One writer for every answer: the memory of the last stays for the next.
        WireWriter out;
        while (ReceiveFrame(fd, kind, payload) && kind == kCall) {
            WireReader in(payload.data(), payload.size());
            std::uint32_t method = 0;
            if (!in.GetU32(method))
                break;
            out.Reset();
            out.PutI32(0);  // the result, filled in below
            HRESULT result = S_OK;
            bool ok = false;
            try {
                if (!s->InApartment([&] { ok = stub->Invoke(method, in, result, out); }))
                    break;
            } catch (...) {
                // An exception never crosses the process boundary: the caller gets a server
                // fault, as from a method that crashed, and the object stays.
                WireWriter fault;
                fault.PutI32(RPC_E_SERVERFAULT);
                if (!SendFrame(fd, kFault, fault))
                    break;
                continue;
            }
            if (!ok) {
                LogError("Activation: a call to class %s did not parse; connection closed",
                         StringFromCLSID(clsid).c_str());
                break;
            }
            std::memcpy(out.Data() + WireWriter::kHeader, &result, sizeof result);
            if (out.PayloadSize() > kMaxPayload)
                LogError(
                    "Activation: an answer of class %s is larger than %zu bytes; connection closed",
                    StringFromCLSID(clsid).c_str(), kMaxPayload);
            if (!SendFrame(fd, kReturn, out))
                break;
            KeepModestly(out, payload);
        }
    } while (false);
    factory.Reset();
    ::shutdown(fd, SHUT_RDWR);
    if (stub) {
        // The object goes in its apartment; if the loop is gone it goes here.
        auto* raw = stub.release();
        if (!s->InApartment([raw] { delete raw; }))
            delete raw;
    }
    conn->holdsObject = false;
    conn->finished = true;
}

void AcceptLoop(ActivationServer::State* s, Listener* l) {
    while (true) {
        pollfd fds[2] = {{l->listenFd, POLLIN, 0}, {l->wakePipe[0], POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents)
                return;
            continue;
        }
        int fd = ::accept4(l->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::uint32_t uid = 0;
        if (!PeerUid(fd, uid) || uid != s->allowedUid.load()) {
            LogError("Activation: refused a connection of user %u to class %s", uid,
                     StringFromCLSID(l->clsid).c_str());
            SendCreated(fd, E_ACCESSDENIED);
            ::close(fd);
            continue;
        }
        std::lock_guard lock(s->mutex);
        s->ReapFinishedLocked();
        if (s->stopping) {
            SendCreated(fd, CO_E_SERVER_STOPPING);
            ::close(fd);
            continue;
        }
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        Connection* raw = conn.get();
        try {
            conn->thread = std::thread(ServeConnection, s, raw, l->factory, l->clsid);
        } catch (const std::system_error&) {
            LogError("Activation: no thread for a connection to class %s",
                     StringFromCLSID(l->clsid).c_str());
            ::close(fd);
            continue;
        }
        s->connections.push_back(std::move(conn));
    }
}

void CloseListener(Listener& l) {
    if (l.wakePipe[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(l.wakePipe[1], &c, 1);
    }
    if (l.thread.joinable())
        l.thread.join();
    if (l.listenFd >= 0) {
        ::close(l.listenFd);
        if (!l.socketPath.empty())
            ::unlink(l.socketPath.c_str());
    }
    for (int fd : {l.wakePipe[0], l.wakePipe[1], l.lockFd})
        if (fd >= 0)
            ::close(fd);
    l.listenFd = l.lockFd = l.wakePipe[0] = l.wakePipe[1] = -1;
}

}  // namespace

ActivationServer::ActivationServer(Apartment apartment, MessageLoop* loop)
    : state_(std::make_shared<State>()) {
    state_->apartment = loop ? apartment : Apartment::MultiThreaded;
    state_->loop = loop;
}

ActivationServer::~ActivationServer() {
    RevokeAll();
}

HRESULT ActivationServer::RegisterClassObject(const CLSID& clsid, IClassFactory* factory) {
    if (!factory)
        return E_POINTER;
    auto l = std::make_unique<Listener>();
    l->clsid = clsid;
    factory->AddRef();
    l->factory = ComPtr<IClassFactory>::Adopt(factory);

    // The owner lock says which process serves the class. A server that is just ending may
    // still hold it for a moment, so wait a little before giving up.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((l->lockFd = LockFile(OwnerLockPath(clsid), false)) < 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return CO_E_OBJISREG;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto path = SocketPath(clsid);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) {
        LogError("Activation: the socket path \"%s\" is too long; use a shorter data root",
                 path.c_str());
        CloseListener(*l);
        return E_FAIL;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    ::unlink(path.c_str());  // a socket left by a server that died; we own the class now
    l->listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (l->listenFd >= 0)
        l->socketPath = path;
    if (l->listenFd < 0 ||
        ::bind(l->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(l->listenFd, 64) != 0 ||
        ::pipe2(l->wakePipe, O_CLOEXEC) != 0) {
        LogError("Activation: cannot listen on \"%s\": %s", path.c_str(), std::strerror(errno));
        CloseListener(*l);
        return E_FAIL;
    }
    Listener* raw = l.get();
    std::lock_guard lock(state_->mutex);
    for (const auto& other : state_->listeners)
        if (other->clsid == clsid) {
            CloseListener(*l);
            return CO_E_OBJISREG;
        }
    l->thread = std::thread(AcceptLoop, state_.get(), raw);
    state_->listeners.push_back(std::move(l));
    return S_OK;
}

HRESULT ActivationServer::RevokeClassObject(const CLSID& clsid) {
    std::unique_ptr<Listener> l;
    {
        std::lock_guard lock(state_->mutex);
        for (auto it = state_->listeners.begin(); it != state_->listeners.end(); ++it)
            if ((*it)->clsid == clsid) {
                l = std::move(*it);
                state_->listeners.erase(it);
                break;
            }
    }
    if (!l)
        return CO_E_OBJNOTREG;
    CloseListener(*l);
    return S_OK;
}

void ActivationServer::RevokeAll() {
    std::list<std::unique_ptr<Listener>> listeners;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        listeners.swap(state_->listeners);
    }
    for (auto& l : listeners)
        CloseListener(*l);
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& c : state_->connections)
            ::shutdown(c->fd, SHUT_RDWR);
        connections.swap(state_->connections);
    }
    // A single-threaded server's connections may wait for the loop: run their work here.
    for (auto& c : connections) {
        while (!c->finished) {
            if (state_->loop)
                state_->loop->RunPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        c->thread.join();
        ::close(c->fd);
    }
    if (state_->loop)
        state_->loop->RunPending();
    std::lock_guard lock(state_->mutex);
    state_->stopping = false;
}

std::size_t ActivationServer::ObjectCount() const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& c : state_->connections)
        n += c->holdsObject ? 1 : 0;
    return n;
}

bool ActivationServer::CloseIfIdle() {
    std::lock_guard lock(state_->mutex);
    state_->ReapFinishedLocked();
    // A connection whose create request has not come holds nothing: it may never send one.
    for (const auto& c : state_->connections)
        if (c->creating && !c->finished)
            return false;
    state_->stopping = true;
    return true;
}

void ActivationServer::SetAllowedPeerUid(std::uint32_t uid) {
    state_->allowedUid = uid;
}

}  // namespace platform
