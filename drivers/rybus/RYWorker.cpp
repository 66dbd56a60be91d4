#include "drivers/rybus/RYWorker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drivers/rybus/DeviceStringInfo.h"
#include "platform/com/Bstr.h"
#include "platform/text/NoCase.h"
#include "platform/time/Tick.h"
#include "xtarvo/XTarvo.h"

namespace rybus {

QUORVIX_IMPLEMENT_SERIAL(CXRYWorker, driverkit::CXWorker, 1)

namespace {

using driverkit::CXChannel;

std::string NameOf(IRYBusItem* item) {
    platform::BSTR b = nullptr;
    if (!item || platform::Failed(item->GetName(&b)) || !b)
        return {};
    std::string name = platform::Utf8FromBstr(b);
    platform::SysFreeString(b);
    return name;
}

// The node that holds an item (its station, for a block): its name up to the last dot.
std::string HolderOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// The read (also after a write): answered, due again from this cycle on.
void MarkReadDone(CXChannel* channel, uint32_t cycleTick) {
    channel->SetInitialReadDone(true);
    channel->CompleteRead();
    channel->SetReadDueTick(cycleTick);
}

// Pending requests first, the earlier due tick before the later.
void SortJobs(std::vector<CRYChannel*>& jobs, uint32_t cycleTick) {
    std::stable_sort(jobs.begin(), jobs.end(), [cycleTick](CRYChannel* a, CRYChannel* b) {
        return CXChannel::TickDistance(a->GetReadDueTick(), cycleTick) <
               CXChannel::TickDistance(b->GetReadDueTick(), cycleTick);
    });
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CRYChannel::CRYChannel(IRYBusItem* item, std::string text) : m_item(item), m_text(std::move(text)) {
    if (!m_item)
        return;
    m_item->GetSource(&m_source);
    m_item->GetAccess(&m_access);
    m_item->GetType(&m_type);
}

CRYChannel::~CRYChannel() {
    if (m_item)
        m_item->Release();
}

std::string CRYChannel::GetName() const {
    return NameOf(m_item);
}

int32_t CRYChannel::SetWriteValue(int32_t type, const driverkit::XValue& value,
                                  platform::DATE time) {
    if (!m_item)
        return 1;
    // The status the item answers is its last read's: no word on this write, whose own call
    // gives its result.
    HRESULT status = platform::S_OK;
    return m_item->SetValue(type, &value, time, &status) == platform::S_OK ? 1 : 0;
}

int32_t CRYChannel::GetValue(int32_t& type, driverkit::XValue& value, platform::DATE& time) {
    if (!m_item) {
        m_errorCode = 0;
        return 1;
    }
    HRESULT status = platform::S_OK;
    if (m_item->GetValue(&type, &value, &time, &status) != platform::S_OK)
        return 0;
    m_errorCode = status;
    return 1;
}

// ---------------------------------------------------------------------------------------------

CXRYWorker::CXRYWorker() : m_root(CreateBusRoot()) {
    // The thread opens the bus itself; the title joins with one blank.
    SetStartOpensConnection(false);
    SetTitleSeparator(" ");
}

CXRYWorker::~CXRYWorker() {
    CXRYWorker::Close();
    if (m_root)
        m_root->Release();
}

void CXRYWorker::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int CXRYWorker::GetChannelCount() {
    Lock(kInfinite, "CXRYWorker::GetChannelCount");
    int n = m_channels.GetSize();
    Unlock();
    return n;
}

CRYChannel* CXRYWorker::CreateChannel(const std::string& text) {
    if (!m_root)
        return nullptr;
    IRYBusItem* item = nullptr;
    if (platform::Failed(
            m_root->Find(text.c_str(), IID_IRYBusItem, reinterpret_cast<void**>(&item))))
        item = nullptr;
    auto* channel = new CRYChannel(item, text);
    const int32_t access = channel->GetAccess();
    if (channel->GetSource() != 2 && (access < 1 || access > 3)) {
        delete channel;
        return nullptr;
    }
    channel->SetReadDueTick(GetCycleTick());
    return channel;
}

bool CXRYWorker::FindChannel(CXChannel* channel, CXChannel*& equal) {
    auto* wanted = static_cast<CRYChannel*>(channel);
    Lock(kInfinite, "CXRYWorker::FindChannel");
    for (CXChannel* c : m_channels) {
        auto* known = static_cast<CRYChannel*>(c);
        if (known != wanted && platform::text::EqualsNoCase(known->GetName(), wanted->GetText())) {
            equal = known;
            break;
        }
    }
    Unlock();
    return equal != nullptr;
}

bool CXRYWorker::AddChannel(CXChannel* channel) {
    auto* c = static_cast<CRYChannel*>(channel);
    Lock(kInfinite, "CXRYWorker::AddChannel");
    m_channels.Add(c);
    if (c->GetSource() != 2) {
        if (c->GetAccess() == 1 || c->GetAccess() == 2)
            m_readList.Add(c);
        if (c->GetAccess() == 2 || c->GetAccess() == 3)
            m_writeList.Add(c);
    }
    Unlock();
    return true;
}

bool CXRYWorker::RemoveChannel(CXChannel* channel) {
    Lock(kInfinite, "CXRYWorker::RemoveChannel");
    bool found = m_channels.RemoveFirst(channel);
    m_readList.RemoveFirst(channel);
    m_writeList.RemoveFirst(channel);
    Unlock();
    return found;
}

void CXRYWorker::ForgetChannel(CXChannel* channel) {
    CXWorker::ForgetChannel(channel);
    m_channels.RemoveFirst(channel);
    m_readList.RemoveFirst(channel);
    m_writeList.RemoveFirst(channel);
    for (auto& job : m_jobs)
        if (job == channel)
            job = nullptr;
}

bool CXRYWorker::Close() {
    CXWorker::Close();
    if (m_root)
        m_root->Close();
    m_busOpen.store(false);
    Lock(kInfinite, "CXRYWorker::Close");
    m_readList.clear();
    m_writeList.clear();
    m_jobs.clear();
    m_channels.clear();
    Unlock();
    return true;
}

void CXRYWorker::OpenBus() {
    const uint32_t now = platform::TickCount();
    if (m_opened && (m_busOpen.load() || now - m_lastTry < kReopenPeriod))
        return;
    m_opened = true;
    m_lastTry = now;
    if (const RYSettings* settings = SettingsAs<RYSettings>())
        m_root->OpenPort(settings->port, settings->busType);
    const HRESULT result = m_root->GetBusResult();
    m_busOpen.store(result == platform::S_OK);
    if (result == platform::S_OK) {
        m_failing = false;
    } else if (!m_failing) {
        // RYSVR keeps no log: one line for each time the bus stops being usable.
        std::fprintf(stderr,
                     "RYSVR: the bus \"%s\" cannot be opened (0x%08X); trying again every %u s\n",
                     GetConnection().c_str(), static_cast<unsigned>(result), kReopenPeriod / 1000);
        m_failing = true;
    }
}

void CXRYWorker::DoYourWork() {
    CXWorker::DoYourWork();
    if (!m_root) {
        Pause(kCyclePause);
        return;
    }
    const bool first = !m_opened;
    OpenBus();
    if (first)
        SetPhase(kConnecting);
    // Running only while the bus answers: a bus that is not open, or one on which nothing has
    // answered yet, is still being connected.
    if (!m_busOpen.load())
        SetState(kStateConnecting);
    switch (GetPhase()) {
        case kConnecting:
            SetState(kStateConnecting);
            SetPhase(kRunning);
            break;
        case kRunning:
            SetPhase(kRead);
            break;
        case kRead:
            ReadPass();
            SetPhase(kWrite);
            break;
        case kWrite:
            WritePass();
            SetPhase(kRead);
            break;
        default:
            SetPhase(kRead);
            break;
    }
    Pause(kCyclePause);
}

uint32_t CXRYWorker::MsToNextJob() {
    const int phase = GetPhase();
    if (phase != kRead && phase != kWrite)
        return 0;
    Lock(kInfinite, "CXRYWorker::MsToNextJob");
    bool pending = false;
    for (CXChannel* c : m_readList)
        pending = pending || c->IsReadPending();
    for (CXChannel* c : m_writeList)
        pending = pending || c->IsWritePending();
    Unlock();
    return pending ? 0 : kLongestIdleMs;
}

void CXRYWorker::ReadPass() {
    Lock(kInfinite, "CXRYWorker::ReadPass");
    const uint32_t cycle = GetCycleTick();
    std::vector<CRYChannel*> pending;
    for (CXChannel* c : m_readList)
        if (c->IsReadPending() && !c->IsWritePending())
            pending.push_back(static_cast<CRYChannel*>(c));
    SortJobs(pending, cycle);
    m_jobs.assign(pending.begin(), pending.end());
    Unlock();
    RunJobs(true);
}

void CXRYWorker::WritePass() {
    Lock(kInfinite, "CXRYWorker::WritePass");
    const uint32_t cycle = GetCycleTick();
    std::vector<CRYChannel*> pending;
    for (CXChannel* c : m_writeList)
        if (c->IsWritePending())
            pending.push_back(static_cast<CRYChannel*>(c));
    SortJobs(pending, cycle);
    // A write the station refused last time goes behind the others: it never holds them up.
    std::stable_partition(pending.begin(), pending.end(),
                          [](CRYChannel* c) { return !c->IsWriteRetried(); });
    m_jobs.assign(pending.begin(), pending.end());
    Unlock();
    RunJobs(false);
}

void CXRYWorker::TakeAnswers(bool answered, uint32_t answerTick, bool failed) {
    const uint32_t now = platform::TickCount();
    // An answer counts from when it was asked for, not from when a read took it: values RY_IO
    // still holds from a station that has fallen silent keep no STATUS true.
    if (answered && (!m_answeredOnce || static_cast<int32_t>(answerTick - m_lastAnswer) > 0)) {
        m_lastAnswer = answerTick;
        m_answeredOnce = true;
    }
    const bool recent = m_answeredOnce && now - m_lastAnswer < kSilencePeriod;
    if (answered && recent)
        SetState(kStateRunning);
    else if ((failed || answered) && !recent)
        SetState(kStateConnecting);
}

void CXRYWorker::RunJobs(bool reads) {
    // Stations whose block read failed in this pass: their other blocks would wait out the same
    // silence, holding up every read behind them, so they wait for the next pass.
    std::vector<std::string> failing;
    bool answered = false, failed = false;
    uint32_t answerTick = 0;  // the newest answer's
    for (size_t i = 0;; ++i) {
        Lock(kInfinite, "CXRYWorker::RunJobs");
        if (i >= m_jobs.size()) {
            m_jobs.clear();
            Unlock();
            TakeAnswers(answered, answerTick, failed);
            return;
        }
        auto* channel = static_cast<CRYChannel*>(m_jobs[i]);
        IRYBusItem* item = channel ? channel->Item() : nullptr;
        // A write that came since the pass began goes first: its read waits for it, so the
        // read cannot replace the value before it is sent.
        if (reads && channel && channel->IsWritePending())
            item = nullptr;
        if (item)
            item->AddRef();
        const bool block = channel && channel->GetType() == xtarvo::XT_UINT16_ARRAY;
        Unlock();
        if (!item)
            continue;
        std::string holder;
        if (block && reads) {
            holder = HolderOf(NameOf(item));
            if (std::find(failing.begin(), failing.end(), holder) != failing.end()) {
                item->Release();
                continue;
            }
        }
        // Bus traffic without the lock; the item keeps its own value safe.
        HRESULT hr = platform::E_FAIL;
        try {
            hr = reads ? item->Read() : item->Write();
        } catch (...) {
            hr = platform::E_FAIL;
        }
        if (block && reads && platform::Failed(hr))
            failing.push_back(holder);
        // A read or a block write without failure came from a station that answered. A point
        // write is only queued for its station: it says nothing of the station.
        if (hr == platform::S_OK && (reads || block)) {
            const std::int32_t age = reads ? ValueAgeOf(item) : 0;
            const uint32_t at = platform::TickCount() - static_cast<uint32_t>(age > 0 ? age : 0);
            if (!answered || static_cast<int32_t>(at - answerTick) > 0)
                answerTick = at;
            answered = true;
        }
        failed |= platform::Failed(hr);
        Lock(kInfinite, "CXRYWorker::RunJobs");
        // S_FALSE: the station refused, the request waits for the next pass. The channel may
        // have gone meanwhile (its slot is then empty).
        if (m_jobs[i] == channel) {
            if (!reads)
                channel->SetWriteRetried(hr == platform::S_FALSE);
            if (hr != platform::S_FALSE) {
                // A write is answered by its own call alone: a point's failed or stale reads
                // (its station silent meanwhile) are no word on a write RY_IO took.
                if (!reads)
                    channel->EndWrite(platform::Failed(hr) ? xtarvo::Outcome::Refused(hr)
                                                           : xtarvo::Outcome::Landed());
                // A point's written value is queued for its station, not yet its value: a read
                // waiting behind the write reads the point anew. A block's write is answered
                // once the station took it, and a point written only is never read.
                if (reads || block || channel->GetAccess() == xtarvo::XA_WRITE)
                    MarkReadDone(channel, GetCycleTick());
            }
        }
        Unlock();
        item->Release();
    }
}

}  // namespace rybus
