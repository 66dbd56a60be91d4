#pragma once
// CServerCreator: the factory the OPC toolkit asks for Quorvix's objects: the server object,
// the address-space root, branches for devices and groups, and tags for item ids that a client
// names but the workbook does not hold (client items).
//
// A client item is an ordinary CVar bound to its device but not part of the workbook tree. It
// is made on a toolkit thread; its start (registration with the device) and its end
// (detachment) belong to the cycle thread, where the device's item list lives. So the creator
// queues both, and the cycle thread serves the queue once per cycle (ServeClientItems). The
// toolkit keeps client items in a bounded set and lets go of those no client used for its idle
// time; at the stop of the run all of them go (ReleaseClientItems).

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/opc/Entry.h"

namespace quorvix {

class CVar;
class IOpcHost;

// The address-space root: while the document's run is on, a leaf inserted directly below it
// is acknowledged and not inserted.
class CAddressSpaceRoot : public platform::opc::Root {
public:
    explicit CAddressSpaceRoot(IOpcHost& host) : m_host(host) {}
    bool AddLeaf(const std::shared_ptr<platform::opc::Tag>& tag) override;

    IOpcHost& m_host;
};

// A branch of the address space (a device or a group); the toolkit's insertion at all times.
class CAddressSpaceNode : public platform::opc::Branch {};

class CServerCreator : public platform::opc::Creator {
public:
    explicit CServerCreator(IOpcHost& host);
    ~CServerCreator() override;
    CServerCreator(const CServerCreator&) = delete;
    CServerCreator& operator=(const CServerCreator&) = delete;

    std::shared_ptr<platform::opc::Server> CreateServer(unsigned instance) override;
    // A client item for the id; none without a document or when the id binds to no device.
    // None either when the device refuses the item's address.
    std::shared_ptr<platform::opc::Tag> CreateTag(const std::string& itemId) override;
    std::shared_ptr<platform::opc::Branch> CreateNode() override;
    std::shared_ptr<platform::opc::Root> CreateRoot() override;
    void ReleaseTag(const std::shared_ptr<platform::opc::Tag>& tag) override;

    // Cycle thread, once per cycle: starts the client items made since, detaches and ends
    // those the toolkit let go.
    void ServeClientItems();
    // The run stops (after the toolkit stopped serving): the toolkit lets go of every client
    // item, and each is detached and ended.
    void ReleaseClientItems(platform::opc::Entry& entry);

    std::size_t ClientItemCount() const;
    std::size_t PendingStartCount() const;

private:
    // Detaches and ends items the toolkit no longer holds. Serve lock held.
    void EndItems(const std::vector<CVar*>& items);

    IOpcHost& m_host;

    std::mutex m_serveMutex;       // one serving at a time: an item is never ended while started
    mutable std::mutex m_mutex;    // guards the sets below
    std::set<CVar*> m_items;       // every live client item; each holds its own reference
    std::vector<CVar*> m_toStart;  // made, waiting for the cycle thread
    std::vector<CVar*> m_retired;  // let go by the toolkit, waiting for the cycle thread
    std::set<CVar*> m_started;     // registered with their device
};

}  // namespace quorvix
