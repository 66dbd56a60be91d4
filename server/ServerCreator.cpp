/*
 * Creates the objects the OPC toolkit asks for and manages the life of items made for client-named
 * ids. Such an item is made and queued on the toolkit's side, started by the run cycle, queued
 * again when released, and then detached, stopped and dropped by the cycle. One mutex guards the
 * sets and queues for short moments; a second keeps serving and final release apart and is taken
 * first where both are needed.
 */
#include "server/ServerCreator.h"

#include <algorithm>

#include "base/XDocument.h"
#include "base/XObject.h"
#include "platform/text/NoCase.h"
#include "server/CycleThread.h"
#include "server/OpcHost.h"
#include "server/ServerRoot.h"
#include "server/Var.h"

namespace quorvix {

namespace opc = platform::opc;

namespace {

// ",R", ",W", ",RW" or ",WR" at the end, in any case.
bool HasAccessSuffix(const std::string& address) {
    // The two-letter forms need their own entries: an address ending in ,RW does not end in ,W,
    // because the comma is part of the match.
    for (const char* suffix : {",R", ",W", ",RW", ",WR"})
        if (platform::text::EndsWithNoCase(address, suffix))
            return true;
    return false;
}

}  // namespace

bool CAddressSpaceRoot::AddLeaf(const std::shared_ptr<opc::Tag>& tag) {
    xbase::IXDocument* document = m_host.GetCurrentDocument();
    // Reports success without inserting while the run is on; with no document or a stopped run the
    // leaf is inserted normally.
    if (document && document->IsRunning())
        return true;
    return Root::AddLeaf(tag);
}

CServerCreator::CServerCreator(IOpcHost& host) : m_host(host) {}

CServerCreator::~CServerCreator() {
    // What is left goes with its own reference; the toolkit may still hold some a while.
    std::set<CVar*> items;
    {
        std::lock_guard lock(m_mutex);
        // The set is emptied under the lock, but the references are dropped after it is released.
        items.swap(m_items);
    }
    for (CVar* item : items)
        item->ReleaseShared();
}

std::shared_ptr<opc::Server> CServerCreator::CreateServer(unsigned instance) {
    return std::make_shared<CServerRoot>(m_host, instance);
}

std::shared_ptr<opc::Tag> CServerCreator::CreateTag(const std::string& itemId) {
    xbase::IXDocument* document = m_host.GetCurrentDocument();
    if (!document)
        return nullptr;
    CItemIdBinding binding;
    if (!ResolveItemId(m_host, *document, itemId, binding))
        return nullptr;

    CVar* item = new CVar();  // holds its own reference until it is ended
    // Keeps the item alive to the end of this method, even when the refusal below gives up the
    // item's own reference.
    auto tag = std::static_pointer_cast<opc::Tag>(item->opc::Element::shared_from_this());
    BindClientItem(*item, *document, *binding.device);
    // The name stays as the client's address resolved; only the address given to the device gets
    // the suffix. X is named X and addressed as X,RW, while X,R is passed on unchanged.
    item->SetName(binding.address);
    std::string address = binding.address;
    if (!HasAccessSuffix(address))
        address += ",RW";
    if (!item->SetAddress(address)) {
        // The device refuses the address it would serve: the id is unknown, not an item
        // that waits forever for a value.
        item->ReleaseShared();
        return nullptr;
    }

    {
        std::lock_guard lock(m_mutex);
        // Recorded and queued under one lock, so a release finds the item in both places or in
        // neither.
        m_items.insert(item);
        m_toStart.push_back(item);
    }
    WakeRunCycle();  // the cycle starts it
    return tag;
}

std::shared_ptr<opc::Branch> CServerCreator::CreateNode() {
    if (!m_host.GetCurrentDocument())
        return nullptr;
    return std::make_shared<CAddressSpaceNode>();
}

std::shared_ptr<opc::Root> CServerCreator::CreateRoot() {
    if (!m_host.GetCurrentDocument())
        return nullptr;
    return std::make_shared<CAddressSpaceRoot>(m_host);
}

void CServerCreator::ReleaseTag(const std::shared_ptr<opc::Tag>& tag) {
    auto* item = dynamic_cast<CVar*>(tag.get());
    std::lock_guard lock(m_mutex);
    // Ignores null, tags that are not client items, and items already ended.
    if (!item || !m_items.count(item))
        return;
    // An item released before its start is never started. It still goes through the retired queue,
    // where its own reference is dropped; a second release does not queue it twice.
    m_toStart.erase(std::remove(m_toStart.begin(), m_toStart.end(), item), m_toStart.end());
    if (std::find(m_retired.begin(), m_retired.end(), item) == m_retired.end())
        m_retired.push_back(item);
    WakeRunCycle();  // the cycle ends it
}

void CServerCreator::ServeClientItems() {
    std::lock_guard serve(m_serveMutex);
    std::vector<CVar*> toStart, retired;
    {
        std::lock_guard lock(m_mutex);
        // Both queues are taken at once and served without the state lock, so toolkit threads can
        // go on creating and releasing tags while items start.
        toStart.swap(m_toStart);
        retired.swap(m_retired);
    }
    for (CVar* item : toStart) {
        item->Start();
        std::lock_guard lock(m_mutex);
        m_started.insert(item);
    }
    EndItems(retired);
}

void CServerCreator::ReleaseClientItems(opc::Entry& entry) {
    // Called with neither mutex held, so any release it triggers can take the state lock without
    // blocking on this thread.
    entry.ReleaseDynamicTags();
    std::lock_guard serve(m_serveMutex);
    std::vector<CVar*> items;
    {
        std::lock_guard lock(m_mutex);
        // Items waiting to start or to end are still in this set, so it covers them all; the
        // queues are cleared so that no later cycle meets an ended item.
        items.assign(m_items.begin(), m_items.end());
        m_toStart.clear();
        m_retired.clear();
    }
    EndItems(items);
}

void CServerCreator::EndItems(const std::vector<CVar*>& items) {
    for (CVar* item : items) {
        bool started = false;
        {
            std::lock_guard lock(m_mutex);
            // Tells whether the item was ever started; one that was not needs no detaching or
            // stopping.
            started = m_started.erase(item) > 0;
            m_items.erase(item);
        }
        if (started) {
            m_host.DetachItem(*item);
            item->Stop();
        }
        // Must come last, since dropping this reference may destroy the item.
        item->ReleaseShared();
    }
}

std::size_t CServerCreator::ClientItemCount() const {
    std::lock_guard lock(m_mutex);
    // Released items still count until the cycle has ended them.
    return m_items.size();
}

std::size_t CServerCreator::PendingStartCount() const {
    std::lock_guard lock(m_mutex);
    // Items the cycle has already taken from the queue no longer count, even if their start is
    // still under way.
    return m_toStart.size();
}

}  // namespace quorvix
