#include "drivers/isyglt/SpsLink.h"

#include <memory>

#include "drivers/isyglt/SpsChannel.h"
#include "drivers/isyglt/SpsWorker.h"

namespace isyglt {

CSpsLink::CSpsLink() = default;
CSpsLink::~CSpsLink() = default;

driverkit::CXChannel* CSpsLink::CreateChannel(const std::string& address) {
    auto channel = std::make_unique<CSpsChannel>();
    if (!channel->ParseAddress(address))
        return nullptr;
    return channel.release();
}

void CSpsLink::BeforeHandOut(bool reads) {
    if (auto* worker = reads ? dynamic_cast<CSpsWorker*>(GetWorker()) : nullptr)
        worker->AgeValues();
}

void CSpsLink::FormatItemText(std::string& text) {
    CSpsChannel channel;
    if (text.empty() || !channel.ParseAddress(text))
        return;
    channel.NextAddress();
    channel.FormatAddress(text);
}

}  // namespace isyglt
