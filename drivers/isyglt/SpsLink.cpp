/*
 * Turns item texts into channels, has the worker age its values before reads are handed out, and
 * steps an address text through a temporary channel.
 */
#include "drivers/isyglt/SpsLink.h"

#include <memory>

#include "drivers/isyglt/SpsChannel.h"
#include "drivers/isyglt/SpsWorker.h"

namespace isyglt {

CSpsLink::CSpsLink() = default;
CSpsLink::~CSpsLink() = default;

std::unique_ptr<driverkit::CXChannel> CSpsLink::ParseChannel(const std::string& address) {
    auto channel = std::make_unique<CSpsChannel>();
    const bool taken = channel->ParseAddress(address);
    return Parsed(std::move(channel), taken);
}

void CSpsLink::BeforeHandOut(bool reads) {
    if (auto* worker = reads ? dynamic_cast<CSpsWorker*>(GetWorker()) : nullptr)
        worker->AgeValues();
}

void CSpsLink::FormatItemText(std::string& text) {
    CSpsChannel channel;
    // A text that ParseAddress refuses stays untouched, while "M5.8" becomes "M6.1".
    if (text.empty() || !channel.ParseAddress(text))
        return;
    channel.NextAddress();
    channel.FormatAddress(text);
}

}  // namespace isyglt
