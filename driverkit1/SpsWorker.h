#pragma once
// CSpsWorker: the worker of the first-generation PLC servers. It keeps the register channels
// it serves, one per address and unit, sorted by address for the block transfers; the
// protocol workers derive from it.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "driverkit/XWorker.h"
#include "driverkit1/SpsLink.h"

namespace driverkit1 {

class CSpsChannel;

class CSpsWorker : public driverkit::CXWorker, public CBlockLimits {
    QUORVIX_DECLARE_CLASS(CSpsWorker)
public:
    CSpsWorker();
    ~CSpsWorker() override;

    int GetMaxLongBlock() const override { return m_maxLongBlock.load(); }
    // 0: the low word of a double word comes first, 1: the high word.
    int GetWordOrder() const { return m_wordOrder.load(); }

    bool FindChannel(driverkit::CXChannel* channel, driverkit::CXChannel*& equal) override;
    bool AddChannel(driverkit::CXChannel* channel) override;
    bool RemoveChannel(driverkit::CXChannel* channel) override;

protected:
    void SetMaxLongBlock(int registers) { m_maxLongBlock.store(registers); }
    void SetWordOrder(int order) { m_wordOrder.store(order); }
    // The channels served, under the worker lock.
    driverkit::CXChannelArray& Channels() { return m_channels; }

private:
    using Key = std::pair<int32_t, std::string>;  // unit, canonical text
    static Key KeyOf(const driverkit::CXChannel* channel);

    std::atomic<int> m_maxLongBlock{512};
    std::atomic<int> m_wordOrder{0};
    std::map<Key, driverkit::CXChannel*> m_registry;  // under the channel-map lock
    driverkit::CXChannelArray m_channels;
};

}  // namespace driverkit1
