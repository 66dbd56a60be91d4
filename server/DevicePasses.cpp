// The read and write passes of a device, once per cycle on the cycle thread: a short, fixed
// sequence of calls on the run-time object, each carrying every item of the pass. Everything
// the server returns is freed here, also when a call fails.

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/log/ProgramLog.h"
#include "platform/time/Tick.h"
#include "server/Device.h"
#include "server/ItemEnvironment.h"
#include "server/Var.h"
#include "xtarvo/Outcome.h"
#include "xtarvo/XTarvo.h"

namespace quorvix {

using namespace xtarvo;
using platform::ComPtr;
using platform::CoTaskMemFree;
using platform::HRESULT;

namespace {

constexpr double kDaysPerMs = 1.1574074074074074e-8;
constexpr std::size_t kVistrelWritesPerPass = 4;
constexpr std::int32_t kErrTypeNotSupported = -33;
constexpr std::uint32_t kReconnectMs = 5000;
constexpr std::int32_t kStateRunning = 3;

// Hands every attached item to the first record that carries its handle (later records for
// the same handle are ignored), record by record and in attached order within a record. The
// device's index by handle keeps this to the records' items: a pass of a large device may bring
// thousands of records, and its items may be many more.
template <class ItemsOf, class Apply>
void ForFirstRecordOfEachItem(ItemsOf itemsOf, const XItemValue* records, std::int32_t count,
                              Apply apply) {
    std::unordered_set<std::int32_t> seen;
    seen.reserve(static_cast<std::size_t>(count));
    for (std::int32_t r = 0; r < count; ++r) {
        const std::int32_t handle = records[r].handle;
        if (!seen.insert(handle).second)
            continue;
        const auto [first, last] = itemsOf(handle);
        for (auto entry = first; entry != last; ++entry)
            // An item stopped outside the passes has given its handle back.
            if (entry->attached.item->GetHandle() == handle)
                apply(records[r], *entry->attached.item, entry->attached);
    }
}

// The server's process is gone: all bits of 0x80070000 with the Win32 code 1722.
bool IsServerGone(HRESULT hr) {
    const auto bits = static_cast<std::uint32_t>(hr);
    return (bits & 0x80070000u) == 0x80070000u && (bits & 0xFFFFu) == 1722;
}

// Frees an errors block of QueryRead or Write.
struct ErrorBlock {
    std::int32_t* p = nullptr;
    ~ErrorBlock() { CoTaskMemFree(p); }
};

// Frees a block of records of Read or WriteReady with what they hold.
struct RecordBlock {
    std::int32_t count = 0;
    XItemValue* p = nullptr;
    ~RecordBlock() {
        if (p)
            FreeXItemValues(p, count > 0 ? count : 0);
    }
};

// A write the server took and had not answered, or was handed as the server went: the lost
// server may have carried it out, so it never goes again (to the re-created server); its item
// shows that its fate is unknown.
void FailWriteOfLostServer(CVar& item) {
    item.SetWritePending(0);
    item.FailWrite(xtarvo::kWriteUnanswered);
}

}  // namespace

void CDevice::ShowBuiltInState(CVar& item, std::int32_t state) {
    item.AddFlagsA(kVarStatusUpdated);
    item.SetState(state);
    if (item.GetValueKind() == kVarNumber)
        item.SetCurrentNumber(m_statusValue.load());
}

void CDevice::TakeState(std::int32_t state) {
    m_state = state;
    if (state == m_lastState)
        return;
    m_lastState = state;
    PassStateToItems(state);
}

// Every attached item, the built-in ones too, shows the state: a client watching "STATUS" is
// never told that a line is fine while it is not.
void CDevice::PassStateToItems(std::int32_t state) {
    if (state == 0 || state == 1)
        m_statusValue = 0;
    else if (state == 3)
        m_statusValue = 1;
    for (CVar* item : m_attached) {
        if (item->IsBuiltIn()) {
            ShowBuiltInState(*item, state);
        } else {
            item->AddFlagsA(kVarStatusUpdated);
            item->SetState(state);
        }
    }
}

void CDevice::NoteAttached(CVar& item) {
    m_attached.push_back(&item);
    m_attachedOrder.push_back(m_nextOrder);
    const AttachedItem attached{m_nextOrder++, &item};
    // Servers hand out rising handles: the index by handle mostly stays in order as it grows.
    if (!item.IsBuiltIn() && m_byHandleValid) {
        if (!m_byHandle.empty() && item.GetHandle() < m_byHandle.back().handle)
            m_byHandleValid = false;
        else
            m_byHandle.push_back({item.GetHandle(), attached});
    }
    m_writeQuietAt.reset();  // it may carry a write made before it came
}

bool CDevice::ForgetAttached(CVar& item) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_attached.size(); ++i) {
        if (m_attached[i] == &item)
            continue;
        m_attached[kept] = m_attached[i];
        m_attachedOrder[kept++] = m_attachedOrder[i];
    }
    if (kept == m_attached.size())
        return false;
    m_attached.resize(kept);
    m_attachedOrder.resize(kept);
    m_byHandleValid = false;
    return true;
}

void CDevice::ResetPassIndex() {
    m_byHandleValid = false;
    m_writeQuietAt.reset();
}

std::pair<const CDevice::HandledItem*, const CDevice::HandledItem*> CDevice::ItemsOfHandle(
    std::int32_t handle) {
    if (!m_byHandleValid) {
        m_byHandle.clear();
        m_byHandle.reserve(m_attached.size());
        for (std::size_t i = 0; i < m_attached.size(); ++i)
            if (!m_attached[i]->IsBuiltIn())  // never sent, so no record is its own
                m_byHandle.push_back(
                    {m_attached[i]->GetHandle(), {m_attachedOrder[i], m_attached[i]}});
        std::sort(m_byHandle.begin(), m_byHandle.end(),
                  [](const HandledItem& a, const HandledItem& b) {
                      return a.handle != b.handle ? a.handle < b.handle
                                                  : a.attached.order < b.attached.order;
                  });
        m_byHandleValid = true;
    }
    const auto [first, last] = std::equal_range(
        m_byHandle.begin(), m_byHandle.end(), HandledItem{handle, {0, nullptr}},
        [](const HandledItem& a, const HandledItem& b) { return a.handle < b.handle; });
    return {m_byHandle.data() + (first - m_byHandle.begin()),
            m_byHandle.data() + (last - m_byHandle.begin())};
}

bool CDevice::ReadPass() {
    std::lock_guard lock(m_attachedMutex);
    const PassPlan plan = std::exchange(m_plan, PassPlan{});
    ComPtr<IXTarvo> object = RuntimeObject();
    if (!object) {
        if (m_lastState != -1) {
            m_lastState = -1;
            PassStateToItems(1);
        }
        m_state = 1;
        // A server that could not be started again after it was lost is tried again, so the
        // device does not stay off for the rest of the run.
        if (m_serverLost && !m_attached.empty() &&
            platform::TickElapsed(m_lastConnectTick, platform::TickCount()) >= kReconnectMs) {
            m_lastConnectTick = platform::TickCount();
            Connect();
            m_serverLost = !HasRuntimeObject();
        }
        return true;
    }
    if (m_attached.empty())
        return true;

    HRESULT hr = platform::S_OK;
    if (plan.state) {
        std::int32_t state = 0;
        hr = object->GetState(&state);
        if (IsServerGone(hr)) {
            platform::LogError("CDevice::RPC_S_SERVER_UNAVAILABLE:%s", GetName().c_str());
            for (CVar* item : m_attached)
                if (item->GetWritePending())
                    FailWriteOfLostServer(*item);
            m_writeQuietAt.reset();
            object.Reset();
            Disconnect();
            // Until the new server answers, nothing of the old one's values is good.
            m_state = 1;
            m_lastState = 1;
            PassStateToItems(1);
            m_lastConnectTick = platform::TickCount();
            Connect();
            m_serverLost = !HasRuntimeObject();
            m_passAgain = true;
            return true;
        }
        if (platform::Failed(hr))
            return true;
        TakeState(state);
    }

    const std::vector<CVar*> due = DueItems(nullptr);
    AskForDue(*object.get(), due);
    if (!plan.answers && due.empty())
        return true;

    RecordBlock records;
    const std::int64_t readMs = PacingMs();
    hr = object->Read(&records.count, &records.p);
    if (IsServerGone(hr))
        m_passAgain = true;  // the next pass, with the state, finds it gone
    if (hr == platform::S_OK && records.count >= 1 && records.p) {
        std::unordered_set<const CVar*> answered;
        bool failed = false;
        // Only the first record for a handle counts in one pass.
        ForFirstRecordOfEachItem(
            [this](std::int32_t handle) { return ItemsOfHandle(handle); }, records.p, records.count,
            [this, &answered, &failed](const XItemValue& record, CVar& item, const AttachedItem&) {
                failed = failed || record.status < 0;
                if (item.GetReadPending())
                    LearnReadLag(item);
                if (record.status >= 0)
                    item.SetValueFromRecord(record.type, record.value, record.time);
                item.AddFlagsA(kVarStatusUpdated);
                item.SetStatus(record.status);
                item.SetReadPending(0);
                item.ClearFlagsB(kVarDue);
                item.AddFlagsB(kVarAnswered);
                answered.insert(&item);
            });
        // Failed answers bring the state with them: a look that did not fetch it fetches it
        // now, and answers of a device not running well are followed by a pass that fetches
        // it again (a server may tell the failed reads before the state). Good answers leave
        // it to the poll, which keeps it no older than before.
        if (!plan.state && failed) {
            std::int32_t state = 0;
            hr = object->GetState(&state);
            if (platform::Succeeded(hr))
                TakeState(state);
            else
                m_passAgain = true;
        }
        if (failed || m_state.load() != kStateRunning)
            m_passAgain = true;
        // The answered items are asked again at once, as the next pass would: a read asked
        // without delay may be answered at once, and the next cycle fetches it.
        if (AskForDue(*object.get(), DueItems(&answered)))
            m_passAgain = true;
    }
    m_lastReadMs = readMs;
    return true;
}

std::vector<CVar*> CDevice::DueItems(const std::unordered_set<const CVar*>* among) {
    std::vector<CVar*> due;
    m_readsExpected = false;
    for (CVar* item : m_attached) {
        if (item->GetReadMode() == 0)
            item->AddFlagsB(kVarDue);
        if (item->GetReadPending()) {
            ExpectReadAnswer(item->GetReadAnswerMs());
            continue;
        }
        if (among && !among->count(item))
            continue;
        const std::int32_t access = item->GetAccess();
        if (access != XA_WRITE && item->GetReadMode() != 1 && !item->HasFlagsB(kVarDue))
            continue;
        if (access > XA_READ && !item->HasFlagsB(kVarAnswered) &&
            (item->HasFlagsB(kVarWriteRequested) || item->GetWritePending()))
            continue;
        if (item->GetAddress() == ",r")
            continue;
        due.push_back(item);
    }
    return due;
}

bool CDevice::AskForDue(IXTarvo& object, const std::vector<CVar*>& due) {
    if (due.empty())
        return false;
    const xbase::CXDateTime now = ItemEnvironment().CycleTime(*due.front());
    std::vector<XReadRequest> requests;
    requests.reserve(due.size());
    bool atOnce = false;
    for (CVar* item : due) {
        const std::int32_t rate = item->GetReadRate();
        std::int32_t delay = rate;
        const bool answered = item->HasFlagsB(kVarAnswered);
        if (item->GetReadMode() == 2) {
            delay = 0;
        } else if (!answered && rate >= 2000) {
            delay = 500;
        } else if (answered) {
            const xbase::CXDateTime stamp = item->GetValues().current.time;
            if (stamp.GetStatus() == xbase::CXDateTime::valid && rate >= 500) {
                // A value that has grown too old for its rate is fetched at once.
                const double age = now.Subtract(stamp).GetTotalDays();
                const double limit = rate * kDaysPerMs * (rate >= 2000 ? 1.5 : 3.0);
                if (age > limit)
                    delay = 0;
            }
        }
        atOnce = atOnce || delay == 0;
        requests.push_back({item->GetHandle(), delay, 0, 0});
    }
    ErrorBlock errors;
    const HRESULT hr =
        object.QueryRead(static_cast<std::int32_t>(requests.size()), requests.data(), &errors.p);
    if (hr != platform::S_OK || !errors.p)
        return true;  // not asked: the next pass asks again
    const std::int64_t asked = PacingMs();
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (errors.p[i] >= 0) {
            due[i]->SetReadAnswerMs(FirstLookMs(*due[i], asked, requests[i].delay));
            ExpectReadAnswer(due[i]->GetReadAnswerMs());
            due[i]->SetReadPending(1);
            if (due[i]->HasFlagsB(kVarReadBackWanted))
                due[i]->AddFlagsB(kVarReadBackAsked);
        }
    }
    return atOnce;
}

std::optional<std::uint64_t> CDevice::OldestWaitingWrite(std::uint64_t before) const {
    std::lock_guard lock(m_attachedMutex);
    if (!HasRuntimeObject())
        return std::nullopt;  // its writes wait for a server; they hold up no other device
    // No write numbered since a walk found none waiting: none waits.
    if (m_writeQuietAt && *m_writeQuietAt == CVar::NextWriteNumber())
        return std::nullopt;
    std::optional<std::uint64_t> oldest;
    for (const CVar* item : m_attached) {
        // The mark first: a write numbered below `before` has set it by now.
        if (!item->HasFlagsB(kVarWriteRequested) || item->GetAccess() < XA_READ_WRITE)
            continue;
        const std::optional<std::uint64_t> number = item->WaitingWriteNumber();
        if (number && *number < before && (!oldest || *number < *oldest))
            oldest = number;
    }
    return oldest;
}

std::string CDevice::GetServerKey() const {
    std::lock_guard lock(m_mutex);
    return m_page.clsid + "\n" + m_runtimeComputer;
}

bool CDevice::WritePass(std::uint64_t before) {
    std::lock_guard lock(m_attachedMutex);
    ComPtr<IXTarvo> object = RuntimeObject();
    if (!object) {
        if (m_lastState != 1) {
            m_lastState = 1;
            PassStateToItems(1);
        }
        return true;
    }
    if (m_attached.empty())
        return true;

    std::int32_t state = 0;
    HRESULT hr = object->GetState(&state);
    if (platform::Failed(hr)) {
        // The read pass of the next cycle recovers a lost server.
        if (IsServerGone(hr))
            platform::LogError("CDevice::RPC_S_SERVER_UNAVAILABLE:%s", GetName().c_str());
        return true;
    }
    TakeState(state);

    // The server keeps the last value handed to a channel, and items may share one: writes
    // go over in the order clients made them. A write that waits for the one of its item in
    // the server holds back the writes made after it.
    struct Waiting {
        std::uint64_t number;
        CVar* item;
    };
    std::vector<Waiting> waiting;
    bool stillWaiting = false;  // a write waits for its answer or for a later pass
    // Two items naming one address share the server's channel, which keeps the last value
    // handed to it: another write there waits until a boolean one under way is answered.
    std::unordered_set<std::int32_t> keptHandles;
    // A client's write marks its item before it takes its number: while no number was taken
    // since a walk that found no write waiting or pending, the walk would find none again.
    const std::uint64_t numbered = CVar::NextWriteNumber();
    if (!m_writeQuietAt || *m_writeQuietAt != numbered) {
        m_writeQuietAt.reset();
        for (CVar* item : m_attached) {
            stillWaiting = stillWaiting || item->GetWritePending() != 0;
            if (item->GetWritePending() && item->KeepsEveryWrite())
                keptHandles.insert(item->GetHandle());
            if (!item->HasFlagsB(kVarWriteRequested) || item->GetAccess() < XA_READ_WRITE)
                continue;
            const std::optional<std::uint64_t> number = item->WaitingWriteNumber();
            if (!number)
                continue;
            if (item->GetWritePending())
                before = std::min(before, *number);
            else
                waiting.push_back({*number, item});
        }
        if (!stillWaiting && waiting.empty())
            m_writeQuietAt = numbered;
    }
    std::sort(waiting.begin(), waiting.end(),
              [](const Waiting& a, const Waiting& b) { return a.number < b.number; });

    // The Vistrel client takes at most 4 writes per call; the rest wait for the next pass.
    const std::size_t limit = HasVistrelWriteLimit() ? kVistrelWritesPerPass : m_attached.size();
    std::vector<CVar*> items;
    std::vector<XWriteRequest> requests;
    for (const Waiting& w : waiting) {
        if (items.size() >= limit || w.number >= before || keptHandles.count(w.item->GetHandle())) {
            stillWaiting = true;
            break;
        }
        CVar* item = w.item;
        CVarValue desired;
        if (!item->TakeWrite(w.number, desired))
            continue;
        if (item->KeepsEveryWrite()) {
            keptHandles.insert(item->GetHandle());
            // Its next write waits for this one's answer, and holds back those made after it.
            if (const std::optional<std::uint64_t> next = item->WaitingWriteNumber())
                before = std::min(before, *next);
        }
        XWriteRequest request{};
        request.handle = item->GetHandle();
        if (!item->FillWriteValue(desired, request.type, request.value, request.time)) {
            // A value the server's type cannot carry is not sent; the item says so.
            item->FailWrite(kErrTypeNotSupported);
            continue;
        }
        items.push_back(item);
        requests.push_back(request);
    }

    m_writesWaiting = stillWaiting || !requests.empty();
    if (!requests.empty()) {
        ErrorBlock errors;
        hr = object->Write(static_cast<std::int32_t>(requests.size()), requests.data(), &errors.p);
        for (XWriteRequest& request : requests)
            FreeXValue(request.type, request.value);
        if (hr == platform::S_OK && errors.p) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (errors.p[i] >= 0) {
                    items[i]->SetWritePending(1);
                    items[i]->ClearFlagsA(kVarClientWritten);
                } else {
                    items[i]->FailWrite(xtarvo::kGeneralWriteError);
                }
            }
        } else if (IsServerGone(hr)) {
            for (CVar* item : items)
                FailWriteOfLostServer(*item);
        } else {
            // The call did not get through: the writes wait for the next pass.
            for (CVar* item : items)
                item->ReturnWrite();
        }
    }

    RecordBlock results;
    hr = object->WriteReady(&results.count, &results.p);
    if (hr == platform::S_OK && results.count >= 1 && results.p) {
        m_passAgain = true;  // items that waited for their write read again
        ForFirstRecordOfEachItem(
            [this](std::int32_t handle) { return ItemsOfHandle(handle); }, results.p, results.count,
            [](const XItemValue& record, CVar& item, const AttachedItem&) {
                item.SetWritePending(0);
                if (record.status < 0) {
                    // A failed write keeps the value the device holds and shows the error
                    // until a later write is done.
                    item.FailWrite(record.status);
                } else {
                    if (const std::int32_t old = item.GetWriteError(); old != 0) {
                        if (item.GetStatus() == old)
                            item.SetStatus(record.status);
                        item.SetWriteError(0);
                        item.AddFlagsA(kVarStatusUpdated);
                    }
                    // A read asked before the write landed may still bring the old value.
                    item.ClearFlagsB(kVarReadBackAsked);
                    item.AddFlagsB(kVarReadBackWanted);
                    item.SetValueFromRecord(record.type, record.value, record.time);
                }
            });
    }
    return true;
}

}  // namespace quorvix
