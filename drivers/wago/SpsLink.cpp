/*
 * Turns address texts into channels, steps a text to the address after it and supplies the special
 * item texts. Parsing takes its limits from the virtual queries at the end, whose defaults
 * describe no usable area, so a derived class has to override them.
 */
#include "drivers/wago/SpsLink.h"

#include <memory>

#include "driverkit1/ItemTexts.h"
#include "drivers/wago/SpsChannel.h"
#include "drivers/wago/SpsWorker.h"
#include "platform/resources/Resources.h"

namespace wago {

CSpsLink::CSpsLink() = default;
CSpsLink::~CSpsLink() = default;

bool CSpsLink::Open(driverkit::CXCollector* collector, const std::string& connection,
                    const std::string& key) {
    bool ok = CXLink::Open(collector, connection, key);
    // A failed open leaves the pointer as it was; a worker of another type gives null, and the
    // array limit then falls back to 255.
    if (ok)
        m_sps.store(dynamic_cast<CSpsWorker*>(GetWorker()));
    return ok;
}

std::unique_ptr<driverkit::CXChannel> CSpsLink::ParseChannel(const std::string& address) {
    auto channel = std::make_unique<CSpsChannel>();
    const bool taken = channel->Parse(*this, address);
    return Parsed(std::move(channel), taken);
}

void CSpsLink::FormatItemText(std::string& text) {
    CSpsChannel channel;
    // Empty text skips Parse, so the channel stays unparsed and NextAddress yields the first
    // special item.
    if (!text.empty() && !channel.Parse(*this, text))
        return;
    channel.NextAddress();
    channel.FormatAddress(text);
}

void CSpsLink::LoadSpecialItems(std::string& text) {
    text = driverkit1::JoinSpecialTexts(&LoadSpecialText);
}

bool CSpsLink::LoadSpecialText(int32_t k, std::string& text) {
    text.clear();
    // The range check runs before the unsigned subtraction: k = 4 loads string 2003, k = 5 fails
    // with the text empty.
    return k >= 1 && k <= CSpsChannel::kSpecialCount &&
           platform::LoadResourceString(
               CSpsChannel::kSpecialTextBase + static_cast<unsigned>(k) - 1, text);
}

bool CSpsLink::IsAreaSupported(int32_t) const {
    return false;
}

int CSpsLink::GetMaxArrayLength() const {
    CSpsWorker* worker = m_sps.load();
    return worker ? worker->GetLongItemLimit() : 255;
}

int CSpsLink::GetMinAddress(int32_t, int32_t) const {
    return 1;
}

int CSpsLink::GetMinBlockNumber(int32_t) const {
    return 1;
}

// Below the minimum of 1, so the default range is empty.
int CSpsLink::GetMaxAddress(int32_t, int32_t) const {
    return 0;
}

int CSpsLink::GetMaxBlockNumber(int32_t) const {
    return 0;
}

int CSpsLink::ReservedQuery() const {
    return -1;
}

}  // namespace wago
