#include "drivers/saia/SCOMM.h"

#include <memory>

#include "drivers/saia/Media.h"
#include "drivers/saia/SpsChannel.h"

namespace saia {

driverkit::CXChannel* CSCOMM::CreateChannel(const std::string& address) {
    auto channel = std::make_unique<CSpsChannel>();
    if (!channel->Parse(*this, address))
        return nullptr;
    return channel.release();
}

void CSCOMM::FormatItemText(std::string& text) {
    CSpsChannel channel;
    if (!text.empty() && !channel.Parse(*this, text))
        return;
    channel.NextAddress(*this);
    channel.FormatAddress(text);
}

bool CSCOMM::IsAreaSupported(int32_t medium) const {
    return medium >= kRegisters && medium <= kDataBlocks;
}

int CSCOMM::GetMinAddress(int32_t, int32_t) const {
    return 0;
}

int CSCOMM::GetMinBlockNumber(int32_t) const {
    return 0;
}

int CSCOMM::GetMaxAddress(int32_t medium, int32_t) const {
    // The index in brackets of a text or data block, else the element address.
    return medium == kTexts || medium == kDataBlocks ? kMaxIndex : kMaxMediumAddress;
}

int CSCOMM::GetMaxBlockNumber(int32_t) const {
    return kMaxBlockNumber;
}

}  // namespace saia
