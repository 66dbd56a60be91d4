/*
 * Connects item addresses with the worker that serves them. Open publishes the worker in an atomic
 * pointer and Close withdraws it; in between, parsing takes the word order from it and the array
 * limit its block size. Each of these also copes with a null worker. The built-in items come from
 * the string resources, which have to be added before they are listed or looked up.
 */
#include "driverkit/sps/SpsLink.h"

#include <memory>

#include "driverkit/sps/SpsChannel.h"
#include "driverkit/sps/SpsWorker.h"
#include "platform/resources/Resources.h"
#include "platform/text/NoCase.h"

namespace driverkit {

namespace {

// Upper case without blanks and commas: the form in which built-in names are compared.
std::string MatchForm(const std::string& text) {
    // "SetMode (0=Offline, 1=Online)" becomes "SETMODE(0=OFFLINE1=ONLINE)"; brackets and other
    // signs stay and have to match.
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == ',')
            continue;
        s += platform::text::AsciiUpper(c);
    }
    return s;
}

}  // namespace

CSpsLink::CSpsLink() = default;
CSpsLink::~CSpsLink() = default;

CSpsWorker* CSpsLink::GetSpsWorker() {
    // Channels are created while the link's own lock is held (AddItem), so the worker is asked
    // for through the collector's published pointer, not through the locked accessor.
    return dynamic_cast<CSpsWorker*>(m_spsWorker.load());
}

bool CSpsLink::Open(CXCollector* collector, const std::string& connection, const std::string& key) {
    bool ok = CXLink::Open(collector, connection, key);
    // A failed open stores null, so no worker of an earlier connection stays published.
    m_spsWorker.store(ok ? GetWorker() : nullptr);
    return ok;
}

int CSpsLink::Close() {
    // Withdrawn before the base class closes, so that a channel parsed meanwhile finds no worker.
    m_spsWorker.store(nullptr);
    return CXLink::Close();
}

int32_t CSpsLink::GetBlockWords() {
    CSpsWorker* worker = GetSpsWorker();
    return worker ? worker->GetMaxBlockLength() : 0;
}

void CSpsLink::BeforeHandOut(bool reads) {
    if (CSpsWorker* worker = reads ? GetSpsWorker() : nullptr)
        worker->AgeValues();
}

std::unique_ptr<CXChannel> CSpsLink::ParseChannel(const std::string& address) {
    auto channel = std::make_unique<CSpsChannel>();
    const bool taken = channel->ParseAddress(*this, address);
    // Without a worker the channel keeps the word order it was built with.
    if (CSpsWorker* worker = GetSpsWorker())
        channel->SetWordOrder(worker->GetByteOrder());
    return Parsed(std::move(channel), taken);
}

void CSpsLink::FormatItemText(std::string& text) {
    CSpsChannel channel;
    // Text that is no address stays as it is; empty text goes on and gets the address that follows
    // a fresh channel's.
    if (!channel.ParseAddress(*this, text) && !text.empty())
        return;
    channel.NextAddress(*this);
    channel.FormatAddress(text);
}

void CSpsLink::LoadSpecialItems(std::string& text) {
    text.clear();
    std::string name;
    for (uint32_t id = kSpecialNames; platform::LoadResourceString(id, name); ++id) {
        if (id != kSpecialNames)
            text += "\n";
        text += name;
    }
}

// The whole name counts, hint included: "SetMode" alone gives 0, while the full text under id 2002
// gives 2002 - 2000 + 1 = 3.
int32_t CSpsLink::FindSpecialItem(const std::string& text) {
    std::string wanted = MatchForm(text);
    std::string name;
    for (uint32_t id = kSpecialNames; platform::LoadResourceString(id, name); ++id) {
        if (MatchForm(name) == wanted)
            return static_cast<int32_t>(id - kSpecialNames + 1);
    }
    return 0;
}

bool CSpsLink::IsAreaSupported(int32_t) {
    return false;
}

int32_t CSpsLink::GetMaxArrayLength() {
    int32_t words = GetBlockWords();
    // A block of 128 words allows 256; 510 stands in while no block size is known.
    return words > 0 ? 2 * words : 510;
}

int32_t CSpsLink::GetMinAddress(int32_t, int32_t) {
    return 1;
}
int32_t CSpsLink::GetMinBlockNumber(int32_t) {
    return 1;
}
int32_t CSpsLink::GetMaxAddress(int32_t, int32_t) {
    return 0;
}
int32_t CSpsLink::GetMaxBlockNumber(int32_t) {
    return 0;
}
// -1 differs from the units 0, 1 and 2 that CSpsFamilyLink returns.
int32_t CSpsLink::GetAddressUnit(int32_t) {
    return -1;
}

}  // namespace driverkit
