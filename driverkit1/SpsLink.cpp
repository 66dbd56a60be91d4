/*
 * Joins the general link to the PLC channels: it parses item texts into channels, steps a text on
 * to the next address and passes on the worker's block limit. The pointer to that limit is set in
 * Open, cleared in Close and guarded by its own mutex. The area answers given here support no
 * area, so without overrides only special items are accepted.
 */
#include "driverkit1/SpsLink.h"

#include <memory>

#include "driverkit/XWorker.h"
#include "driverkit1/ItemTexts.h"
#include "driverkit1/SpsChannel.h"
#include "driverkit1/SpsWorker.h"
#include "platform/resources/Resources.h"

namespace driverkit1 {

CSpsLink::CSpsLink() = default;
CSpsLink::~CSpsLink() = default;

bool CSpsLink::Open(driverkit::CXCollector* collector, const std::string& connection,
                    const std::string& key) {
    bool ok = CXLink::Open(collector, connection, key);
    // The base's lock is taken before this one (channels are created under it), never after.
    CBlockLimits* limits = ok ? dynamic_cast<CBlockLimits*>(GetWorker()) : nullptr;
    std::lock_guard<std::mutex> lock(m_limitsMutex);
    // Null when opening failed or the worker states no limits; GetMaxArrayLength then answers
    // 1024.
    m_limits = limits;
    return ok;
}

int CSpsLink::Close() {
    {
        // Held only for this inner block, so the mutex is free again before the base's Close runs;
        // otherwise the lock order kept in Open would be reversed.
        std::lock_guard<std::mutex> lock(m_limitsMutex);
        m_limits = nullptr;
    }
    return CXLink::Close();
}

void CSpsLink::BeforeHandOut(bool reads) {
    if (auto* worker = reads ? dynamic_cast<CSpsWorker*>(GetWorker()) : nullptr)
        worker->AgeValues();
}

std::unique_ptr<driverkit::CXChannel> CSpsLink::ParseChannel(const std::string& address) {
    auto channel = std::make_unique<CSpsChannel>();
    channel->SetUnit(m_unit);
    channel->SetDecimal(m_decimal);
    const bool taken = channel->Parse(*this, address);
    return Parsed(std::move(channel), taken);
}

void CSpsLink::FormatItemText(std::string& text) {
    CSpsChannel channel;
    // An empty text is not parsed. The channel stays unparsed, and the step below takes it to
    // special item 1, or to the first register when there is none.
    if (!text.empty() && !channel.Parse(*this, text))
        return;
    channel.NextAddress(*this);
    channel.FormatAddress(text);
}

void CSpsLink::LoadSpecialItems(std::string& text) {
    text = JoinSpecialTexts(&LoadSpecialText);
}

bool CSpsLink::LoadSpecialText(int32_t k, std::string& text) {
    text.clear();
    // Ids past 2999 are no special items, so a loader that answers every id ends the walk.
    return k >= 1 && k <= 1000 &&
           platform::LoadResourceString(
               CSpsChannel::kSpecialTextBase + static_cast<unsigned>(k) - 1, text);
}

bool CSpsLink::IsAreaSupported(int32_t) const {
    return false;
}

int CSpsLink::GetMaxArrayLength() const {
    std::lock_guard<std::mutex> lock(m_limitsMutex);
    return m_limits ? 2 * m_limits->GetMaxLongBlock() : 1024;
}

int CSpsLink::GetMinAddress(int32_t, int32_t) const {
    return 1;
}

int CSpsLink::GetMinBlockNumber(int32_t) const {
    return 1;
}

int CSpsLink::GetMaxAddress(int32_t, int32_t) const {
    return 0;
}

int CSpsLink::GetMaxBlockNumber(int32_t) const {
    return 0;
}

}  // namespace driverkit1
