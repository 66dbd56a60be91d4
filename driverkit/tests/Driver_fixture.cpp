/*
 * Supplies a complete server class without a device, for testing the framework's links, collectors
 * and workers. Starting a link opens it on the one dummy collector, addresses are parsed into
 * channels, and the worker registers these in a map for lookup and a list for serving. ServeNow
 * answers the pending requests from the channels' own integers, either in the worker's cycle or
 * when a test calls it. The list is used under the worker lock, whereas the map relies on the
 * framework to keep registry calls apart.
 */
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/BuildKind.h"
#include "driverkit/tests/DriverFixture.h"
#include "platform/time/OleDate.h"

namespace driverkit::test {

namespace {
std::mutex g_eventsMutex;
std::vector<std::string> g_events;

// Communication servers wait for the worker lock without limit.
const bool g_serverBuild = [] {
    // Runs during static initialization, so the build kind is set before the tests start; the bool
    // only gives the call a place to stand.
    xbase::SetBuildKind(xbase::BuildKind::Server);
    return true;
}();
}  // namespace

void Events::Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.push_back(e);
}

std::vector<std::string> Events::Take() {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    // Hands over the record and empties it in one step under the lock, so no event is lost or
    // returned twice.
    return std::exchange(g_events, {});
}

std::atomic<int> CDummyChannel::s_alive{0};
std::atomic<int> CDummyWorker::s_alive{0};
std::atomic<bool> CDummyWorker::s_autoServeAll{false};

CDummyChannel::CDummyChannel(const std::string& name, int32_t access, int32_t type)
    : m_name(name), m_type(type) {
    SetAccess(access);
    ++s_alive;
}

CDummyChannel::~CDummyChannel() {
    --s_alive;
    Events::Add("channel " + m_name + " deleted");
}

// Takes the 32-bit field whatever type is passed. The value waits in m_written until ServeNow
// carries it over.
int32_t CDummyChannel::SetWriteValue(int32_t, const XValue& value, platform::DATE) {
    m_written = value.i32;
    return 1;
}

int32_t CDummyChannel::GetValue(int32_t& type, XValue& value, platform::DATE& time) {
    type = m_type;
    if (IsArrayType(m_type)) {
        value.array = XArray{0, 0, nullptr};  // fewer values than declared: count 0
    } else {
        value.i32 = m_value;
    }
    // A fixed time that tests can compare with; the fraction .5 is noon.
    time = 46000.5;
    return 1;
}

// This text is also the registry key. "A,1,9" and "A,2,9" are therefore two channels there,
// although CompareAddress, which looks at the name alone, finds them equal.
void CDummyChannel::FormatAddress(std::string& text) const {
    text = m_name + "," + std::to_string(GetAccess()) + "," + std::to_string(m_type);
}

int CDummyChannel::CompareAddress(const CXChannel& other) const {
    const auto& o = static_cast<const CDummyChannel&>(other);
    return m_name.compare(o.m_name);
}

QUORVIX_IMPLEMENT_SERIAL(CDummyWorker, CXWorker, 1)

CDummyWorker::CDummyWorker() : m_autoServe(s_autoServeAll.load()) {
    ++s_alive;
}

CDummyWorker::~CDummyWorker() {
    --s_alive;
    Events::Add("worker deleted");
}

bool CDummyWorker::Open(const std::string& connection, bool parseOnly) {
    if (parseOnly) {
        // The size check keeps the start position from wrapping below zero on texts shorter than
        // seven characters.
        if (connection.size() >= 7 && connection.compare(connection.size() - 7, 7, "OFFLINE") == 0)
            SetOnline(false);
        return true;
    }
    ++m_opens;
    SetConnected(true);
    return true;
}

bool CDummyWorker::Disconnect() {
    ++m_disconnects;
    return true;
}

bool CDummyWorker::Close() {
    // Recorded before the base class closes, so that it precedes any event the closing itself
    // causes.
    Events::Add("worker closed");
    return CXWorker::Close();
}

void CDummyWorker::DoYourWork() {
    CXWorker::DoYourWork();
    if (m_autoServe)
        ServeNow();
    // Gives other threads a chance at the worker lock between cycles and keeps the loop from
    // spinning.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void CDummyWorker::ServeNow(int32_t error) {
    Lock(kInfinite, "CDummyWorker::ServeNow");
    for (CXChannel* c : m_list) {
        auto* d = static_cast<CDummyChannel*>(c);
        // The read is served before the write: with value 5 and 9 written, the read makes it 6 and
        // the write then leaves 9. Value, error code and flag are set before CompleteRead, since
        // the request counts as done from there on.
        if (d->IsReadPending()) {
            ++d->m_value;
            d->SetErrorCode(error);
            d->SetInitialReadDone(true);
            d->CompleteRead();
        }
        // Only the latest written value is carried over: 3 and then 4 written before one serving
        // adds a single 4 to m_landed.
        if (d->IsWritePending()) {
            d->m_value = d->m_written;
            d->m_landed.push_back(d->m_written);
            d->EndWrite(m_writeError == 0 ? xtarvo::Outcome::Landed()
                                          : xtarvo::Outcome::Refused(m_writeError));
        }
    }
    Unlock();
}

// The lock is released before the pointer is used, so the caller must make sure the channel is not
// deleted meanwhile.
CDummyChannel* CDummyWorker::FindByHandle(int32_t handle) {
    Lock(kInfinite, "CDummyWorker::FindByHandle");
    CDummyChannel* found = nullptr;
    for (CXChannel* c : m_list)
        if (c->GetHandle() == handle)
            found = static_cast<CDummyChannel*>(c);
    Unlock();
    return found;
}

int CDummyWorker::ChannelCount() {
    Lock(kInfinite, "CDummyWorker::ChannelCount");
    int n = m_list.GetSize();
    Unlock();
    return n;
}

bool CDummyWorker::FindChannel(CXChannel* channel, CXChannel*& equal) {
    // Tries the mutex instead of waiting: waiting would hide the overlap that this check is there
    // to expose.
    std::unique_lock<std::mutex> check(m_mapMutex, std::try_to_lock);
    if (!check.owns_lock())
        std::abort();  // two registry calls at once: the lock is missing
    std::string text;
    channel->FormatAddress(text);
    auto it = m_map.find(text);
    if (it == m_map.end())
        return false;
    equal = it->second;
    return true;
}

bool CDummyWorker::AddChannel(CXChannel* channel) {
    std::unique_lock<std::mutex> check(m_mapMutex, std::try_to_lock);
    if (!check.owns_lock())
        std::abort();
    std::string text;
    channel->FormatAddress(text);
    m_map[text] = channel;
    // The worker lock is taken inside the registry call, so code that holds it must not wait for
    // the channel-map lock.
    Lock(kInfinite, "CDummyWorker::AddChannel");
    channel->SetWorker(this);
    // Starts the due time at the current cycle, so a new channel does not appear overdue by the
    // age of an unset tick.
    channel->SetReadDueTick(GetCycleTick());
    if (static_cast<CDummyChannel*>(channel)->Name() == "SetMode")
        SetSwitchChannel(kSwitchMode, channel);
    m_list.Add(channel);
    Unlock();
    return true;
}

bool CDummyWorker::RemoveChannel(CXChannel* channel) {
    std::unique_lock<std::mutex> check(m_mapMutex, std::try_to_lock);
    if (!check.owns_lock())
        std::abort();
    std::string text;
    // The key is built anew, so name, access and type must be the same as when the channel was
    // added. The channel is only unlisted here, not deleted.
    channel->FormatAddress(text);
    m_map.erase(text);
    Lock(kInfinite, "CDummyWorker::RemoveChannel");
    m_list.RemoveFirst(channel);
    Unlock();
    return true;
}

CXCollector& DummyCollector() {
    static CXCollector collector(QUORVIX_CLASS(CDummyWorker));
    return collector;
}

std::unique_ptr<CXChannel> CDummyLink::ParseChannel(const std::string& address) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t comma = address.find(',', start);
        // "A,2,9" gives three fields and an empty address one empty field, so f[0] exists in every
        // case.
        f.push_back(
            address.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (f[0].empty() || f[0][0] == '<' || f.size() > 3)
        return nullptr;  // no address at all: nothing to name
    // Missing fields get defaults, but an empty or non-numeric access, as in "A,", becomes 0 and
    // is refused below. The refused channel is still returned, because it carries the reason.
    int32_t access = f.size() > 1 ? std::atoi(f[1].c_str()) : XA_READ_WRITE;
    int32_t type = f.size() > 2 ? std::atoi(f[2].c_str()) : XT_INT32;
    auto channel = std::make_unique<CDummyChannel>(f[0], access, type);
    if (access < XA_READ || access > XA_WRITE_PLUS)
        channel->Refuse("the access is none of 1 to 4");
    return channel;
}

HRESULT CDummyLink::Open(BSTR connection, BSTR password, VARIANT_BOOL* ok) {
    if (!ok)
        return platform::E_POINTER;
    SetPassword(platform::Utf8FromBstr(password));
    *ok = TakeConnection(platform::Utf8FromBstr(connection)) ? platform::VARIANT_TRUE
                                                             : platform::VARIANT_FALSE;
    return platform::S_OK;
}

// Keeps the text before the first comma, or all of it without one: "Dummy,OFFLINE" and "Dummy"
// give the same settings text. No text is rejected, and the error string stays untouched.
DeviceSettingsPtr CDummyLink::ReadConnection(const std::string& text, std::string&) {
    return std::make_shared<CTextSettings>(text.substr(0, text.find(',')));
}

HRESULT CDummyLink::ConfigConnection(BSTR*, VARIANT_BOOL* changed) {
    if (!changed)
        return platform::E_POINTER;
    *changed = platform::VARIANT_FALSE;
    return platform::S_OK;
}

HRESULT CDummyLink::GetTypeName(BSTR* name) {
    if (!name)
        return platform::E_POINTER;
    *name = platform::BstrFromUtf8(GetTypeNameText());
    return platform::S_OK;
}

HRESULT CDummyLink::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return platform::E_POINTER;
    *ok = CXLink::Open(&DummyCollector()) ? platform::VARIANT_TRUE : platform::VARIANT_FALSE;
    return platform::S_OK;
}

HRESULT CDummyLink::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return platform::E_POINTER;
    *code = 99;
    return platform::S_OK;
}

// Neither result is checked, so the link comes back even if it did not start. The caller takes
// over the reference from Create.
CDummyLink* StartedLink(const std::string& connection) {
    CDummyLink* link = CDummyLink::Create();
    platform::Bstr c(connection);
    VARIANT_BOOL ok = 0;
    link->Open(c.get(), nullptr, &ok);
    link->Start(&ok);
    return link;
}

XItemRef Add(CXLink* link, const std::string& address) {
    platform::Bstr a(address);
    // Zeroed because the result of AddItem is dropped: if the call fills in nothing, the caller
    // gets a zero reference.
    XItemRef ref{};
    link->AddItem(a.get(), &ref);
    return ref;
}

}  // namespace driverkit::test
