#include "drivers/isyglt/SpsLink.h"

#include <memory>

#include "drivers/isyglt/SpsChannel.h"

namespace isyglt {

CSpsLink::CSpsLink() = default;
CSpsLink::~CSpsLink() = default;

driverkit::CXChannel* CSpsLink::CreateChannel(const std::string& address) {
    auto channel = std::make_unique<CSpsChannel>();
    if (!channel->ParseAddress(address))
        return nullptr;
    return channel.release();
}

void CSpsLink::FormatItemText(std::string& text) {
    CSpsChannel channel;
    if (text.empty() || !channel.ParseAddress(text))
        return;
    channel.NextAddress();
    channel.FormatAddress(text);
}

}  // namespace isyglt
