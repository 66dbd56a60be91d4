/*
 * Keeps one process-wide table from interface id to that interface's proxy and stub factories,
 * guarded by a mutex. Registering an id again replaces its pair in place, so an id has at most one
 * entry. A lookup copies the function pointer out under the lock and gives null for an id without
 * an entry.
 */
#include "platform/activation/Marshal.h"

#include <mutex>

namespace platform {

namespace {

struct Entry {
    IID iid;
    ProxyFactory proxy;
    StubFactory stub;
};

struct Table {
    std::mutex mutex;
    std::vector<Entry> entries;
};

// Built on first use: interfaces register from static initialisers of other libraries.
Table& Marshalers() {
    static Table table;
    return table;
}

// The caller holds the table's mutex and finishes with the result before letting go, since a later
// push_back may move the entries.
const Entry* Find(Table& t, const IID& iid) {
    for (const auto& e : t.entries)
        if (e.iid == iid)
            return &e;
    return nullptr;
}

}  // namespace

WireWriter CallChannel::BeginCall(std::uint32_t method) {
    WireWriter w;
    w.PutU32(method);
    return w;
}

void RegisterMarshaler(const IID& iid, ProxyFactory proxy, StubFactory stub) {
    auto& t = Marshalers();
    std::lock_guard lock(t.mutex);
    for (auto& e : t.entries)
        if (e.iid == iid) {
            e.proxy = proxy;
            e.stub = stub;
            return;
        }
    t.entries.push_back({iid, proxy, stub});
}

ProxyFactory FindProxyFactory(const IID& iid) {
    auto& t = Marshalers();
    std::lock_guard lock(t.mutex);
    const Entry* e = Find(t, iid);
    return e ? e->proxy : nullptr;
}

StubFactory FindStubFactory(const IID& iid) {
    auto& t = Marshalers();
    std::lock_guard lock(t.mutex);
    const Entry* e = Find(t, iid);
    return e ? e->stub : nullptr;
}

}  // namespace platform
