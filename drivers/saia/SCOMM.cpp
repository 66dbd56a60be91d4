#include "drivers/saia/SCOMM.h"

#include <memory>
#include <string>

#include "base/XParser.h"
#include "drivers/saia/Media.h"
#include "drivers/saia/SCOMMWorker.h"
#include "drivers/saia/SaiaStrings.h"
#include "drivers/saia/SpsChannel.h"
#include "platform/com/Bstr.h"

namespace saia {

const driverkit1::SpsClassInfo& SaiaClassInfo() {
    static const driverkit1::SpsClassInfo info{kTypeNameId, kProtocolCode, kSettingsDialogId,
                                               QUORVIX_CLASS(CSCOMMWorker)};
    return info;
}

driverkit::CXCollector& SaiaCollector() {
    // Never destroyed before the links: made on first use and kept to the end.
    static driverkit::CXCollector* collector =
        new driverkit::CXCollector(QUORVIX_CLASS(CSCOMMWorker));
    return *collector;
}

CSCOMM::CSCOMM() : CSpsServerClass(SaiaClassInfo(), SaiaCollector()) {
    AddSaiaStrings();
    SetReadyLockWait(kReadyLockWait);
    SetIgnoreReadFlag(true);
}

bool CSCOMM::CheckConnection(const std::string& connection, driverkit1::ConnectionCheck& check) {
    // A text that does not parse is refused and named; the channel itself shows what it
    // cannot reach.
    if (std::string problem = CSCOMMWorker::ConnectionProblem(connection); !problem.empty()) {
        SetConnectionRefusal(problem);
        return false;
    }
    check.workerKey = connection;
    return true;
}

void CSCOMM::DescribeConnection(driverkit::CXWorker&, const std::string& connection,
                                driverkit1::ConnectionCheck& check) {
    check.workerKey = connection;
}

bool CSCOMM::ProcessXmlCommand(driverkit1::BSTR* text, driverkit1::VARIANT_BOOL* ok,
                               driverkit1::HRESULT* result) {
    // Only the release of a client item is taken: its channel (and what it holds) goes, so a
    // client naming ever new addresses does not make the server grow. Any other text is an
    // item address.
    xbase::CXParser xml;
    if (!xml.Parse(platform::Utf8FromBstr(*text)))
        return false;
    const xbase::CXParserElement* command = xml.Root().FindElement("command", false);
    const xbase::CXParserElement* release =
        command ? command->FindElement("ReleaseItem", false) : nullptr;
    const xbase::CXAttribute* handle = release ? release->FindAttribute("Handle", false) : nullptr;
    if (!handle)
        return false;
    ReleaseItem(handle->GetIntValue());
    platform::BSTR answer = platform::BstrFromUtf8(std::string());
    *result = answer ? platform::S_OK : platform::E_OUTOFMEMORY;
    if (answer) {
        platform::SysFreeString(*text);
        *text = answer;
        *ok = platform::VARIANT_TRUE;
    }
    return true;
}

std::unique_ptr<driverkit::CXChannel> CSCOMM::ParseChannel(const std::string& address) {
    auto channel = std::make_unique<CSpsChannel>();
    const bool taken = channel->Parse(*this, address);
    return Parsed(std::move(channel), taken);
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
