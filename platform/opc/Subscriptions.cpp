/*
 * Keeps polled subscriptions in memory and samples their items on one background thread. Create
 * stores the items with their initial values, Run reads due tags and passes differences to
 * KeepChange, and Poll either drains the kept changes at once or parks a Pending for Run to
 * finish. A single mutex guards the maps, counters, flags and pending refreshes; tag reads, answer
 * callbacks and calls that notify the entry run with it released. Other threads set kick_ or stop_
 * under that mutex and then notify wake_, so the sampler works out its next deadline anew.
 */
#include "platform/opc/Subscriptions.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "platform/opc/Entry.h"
#include "platform/opc/Trace.h"

namespace platform::opc {

using SteadyClock = std::chrono::steady_clock;

namespace {

// The memory a kept change holds: the record and what its value has on the heap.
std::size_t ValueBytes(const Value& v) {
    return sizeof(Value) + v.HeapBytes();
}

std::size_t ChangeBytes(const ValueQT& v) {
    // ValueQT already contains a Value, so its size is taken off once before ValueBytes adds it
    // back together with the heap part.
    return sizeof(std::pair<ValueQT, HRESULT>) - sizeof(Value) + ValueBytes(v.value);
}

}  // namespace

Subscriptions::Subscriptions(Entry& entry) : entry_(entry) {
    std::random_device rd;
    seed_ = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

Subscriptions::~Subscriptions() {
    StopThread();
}

// Does nothing while a sampler is running. A stopped but unjoined one is joined with the lock
// released, because Run has to take the mutex again before it can see stop_ and leave; stop_ is
// cleared only after that join, or the old thread would carry on beside the new one.
void Subscriptions::StartThread() {
    std::unique_lock lock(mutex_);
    if (thread_.joinable()) {
        if (!stop_)
            return;
        // A thread told to stop from inside itself has not been joined yet.
        std::thread old = std::move(thread_);
        lock.unlock();
        old.join();
        lock.lock();
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

// With no dynamic tags the sampler schedules no sweep and may sleep without a deadline, so it has
// to be woken to start counting the sweep period.
void Subscriptions::TagsMade() {
    {
        std::lock_guard lock(mutex_);
        kick_ = true;
    }
    wake_.notify_all();
}

void Subscriptions::StopThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Waiting refreshes are answered from here, so none depends on the sampler making another
    // pass. With stop_ already set, a Poll arriving later finds itself due at once.
    FinishAll();
    // From the sampler itself (a handler that stops the toolkit) the thread ends on its own.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

// Call with the lock held, since it advances counter_. The counter at the end keeps handles
// distinct whatever the mixed part gives; the first handle ends in "-1".
std::string Subscriptions::NewHandle() {
    // splitmix64 over a random seed and a counter: unique and hard to guess.
    std::uint64_t z = seed_ + 0x9E3779B97F4A7C15ULL * ++counter_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The longest handle is 16 hex digits, a dash, 20 decimal digits and the terminator: 38
    // characters.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx-%llu", static_cast<unsigned long long>(z),
                  static_cast<unsigned long long>(counter_));
    return buf;
}

HRESULT Subscriptions::Create(std::uint32_t pingRateMs, std::vector<NewItem> items,
                              std::string& handle, const std::string& address) {
    auto sub = std::make_shared<Sub>();
    sub->address = address;
    const EntryLimits limits = entry_.Limits();
    // A client that stops polling for twice its ping rate (at least a second) is gone;
    // without a ping rate the idle time of the client check applies. A longer rate than the
    // limit would keep a forgotten subscription (and its place) for days.
    std::uint32_t ping = pingRateMs ? std::max<std::uint32_t>(pingRateMs, 1000)
                                    : std::max<std::uint32_t>(entry_.IdleTimeout() / 2, 1000);
    // With a limit of at least 60000, a ping rate of 300 becomes 1000 and expires after 2000 ms;
    // no ping rate and an idle time of 60000 gives 30000 and expires after 60000 ms.
    ping = std::min(ping, std::max<std::uint32_t>(limits.maxPingRateMs, 1000));
    sub->expiry = std::chrono::milliseconds(2ULL * ping);
    // Each item's share of the buffers: of its subscription's, and of all subscriptions' when
    // every item allowed is subscribed.
    sub->bytesPerItem =
        std::min(limits.bufferBytesPerSubscription / std::max<std::size_t>(items.size(), 1),
                 limits.bufferBytesTotal / std::max<std::size_t>(limits.maxSubscribedItems, 1));
    const auto now = SteadyClock::now();
    // Creation counts as a poll, so a client that never polls expires as well.
    sub->lastPoll = now;
    for (auto& def : items) {
        Item item;
        // Set even when the initial value is not reported, because the first sample is compared
        // with it.
        item.last = def.initial;
        item.lastResult = def.initialResult;
        if (def.reportInitial) {
            item.changes.emplace_back(def.initial, def.initialResult);
            item.changeBytes = ChangeBytes(def.initial);
        }
        item.nextSample =
            now + std::chrono::milliseconds(std::max<std::uint32_t>(def.samplingMs, 1));
        // Moved last: the lines above still read def.
        item.def = std::move(def);
        sub->items.push_back(std::move(item));
    }
    {
        // The bounds are checked and the counts raised under one lock, so two calls cannot both
        // take the last place. A refused call changes no count and adds no entry for the address.
        std::lock_guard lock(mutex_);
        const auto share = perAddress_.find(address);
        const Share held = share == perAddress_.end() ? Share{} : share->second;
        if (subs_.size() >= limits.maxSubscriptions ||
            itemCount_ + sub->items.size() > limits.maxSubscribedItems ||
            held.subscriptions >= limits.maxSubscriptionsPerAddress ||
            held.items + sub->items.size() > limits.maxSubscribedItemsPerAddress)
            return E_OUTOFMEMORY;
        itemCount_ += sub->items.size();
        Share& mine = perAddress_[address];
        ++mine.subscriptions;
        mine.items += sub->items.size();
        sub->handle = NewHandle();
        handle = sub->handle;
        subs_[handle] = sub;
        // The sampler may be asleep past the first sample time of the new items.
        kick_ = true;
    }
    wake_.notify_all();
    entry_.GetTrace().Write(TraceLevel::Info, TG_XMLDA, "Subscriptions",
                            "subscription %s created with %zu items", handle.c_str(),
                            sub->items.size());
    return S_OK;
}

// Needs the lock. The cancelled flag matters because a waiting refresh or a sample in progress may
// still hold the Sub after it leaves the map. An unknown handle returns false, the same as when
// other subscriptions remain.
bool Subscriptions::RemoveLocked(const std::string& handle,
                                 std::vector<std::shared_ptr<Sub>>& removed) {
    auto it = subs_.find(handle);
    if (it == subs_.end())
        return false;
    it->second->cancelled = true;
    itemCount_ -= std::min(itemCount_, it->second->items.size());
    if (auto share = perAddress_.find(it->second->address); share != perAddress_.end()) {
        share->second.items -= std::min(share->second.items, it->second->items.size());
        // Dropping the entry at zero keeps the map to addresses that have subscriptions.
        if (--share->second.subscriptions == 0)
            perAddress_.erase(share);
    }
    removed.push_back(std::move(it->second));
    subs_.erase(it);
    return subs_.empty();
}

HRESULT Subscriptions::Cancel(const std::string& handle) {
    bool last;
    // Declared outside the locked block so that the last reference, and with it the item's tags
    // and pins, is not released under the lock.
    std::vector<std::shared_ptr<Sub>> removed;
    {
        std::lock_guard lock(mutex_);
        if (subs_.find(handle) == subs_.end())
            return OPC_E_NOSUBSCRIPTION;
        last = RemoveLocked(handle, removed);
        kick_ = true;  // a refresh waiting on it ends
    }
    wake_.notify_all();
    entry_.GetTrace().Write(TraceLevel::Info, TG_XMLDA, "Subscriptions",
                            "subscription %s cancelled", handle.c_str());
    if (last)
        entry_.NotifyLastObjectReleased();
    return S_OK;
}

// Every Sub is marked cancelled before FinishAll, so waiting refreshes get their handles back as
// invalid. The swapped-out map is destroyed on return, after the lock is gone, and the entry is
// notified once however many subscriptions there were.
void Subscriptions::Clear() {
    bool had;
    std::map<std::string, std::shared_ptr<Sub>> removed;
    {
        std::lock_guard lock(mutex_);
        had = !subs_.empty();
        for (auto& [h, s] : subs_)
            s->cancelled = true;
        removed.swap(subs_);
        itemCount_ = 0;
        perAddress_.clear();
    }
    FinishAll();
    if (had)
        entry_.NotifyLastObjectReleased();
}

void Subscriptions::EndWaits() {
    {
        std::lock_guard lock(mutex_);
        // Set before the pending refreshes are taken, so one that arrives in between is due by
        // itself instead of being left waiting.
        ending_ = true;
    }
    FinishAll();
}

void Subscriptions::Reset() {
    std::lock_guard lock(mutex_);
    ending_ = false;
}

std::size_t Subscriptions::Count() const {
    std::lock_guard lock(mutex_);
    return subs_.size();
}

bool Subscriptions::HasChanges(const std::vector<std::shared_ptr<Sub>>& subs) const {
    for (const auto& s : subs)
        for (const auto& i : s->items)
            if (!i.changes.empty())
                return true;
    return false;
}

HRESULT Subscriptions::Poll(const std::vector<std::string>& handles,
                            std::optional<TimePoint> holdTime, std::uint32_t waitMs, bool returnAll,
                            PollResult& out, const std::function<Done()>& later) {
    std::unique_lock lock(mutex_);
    std::vector<std::shared_ptr<Sub>> valid;
    // A known handle given twice is polled once, or its second mention would find nothing left.
    // Unknown ones are reported in `out` even when the call then fails.
    for (const auto& h : handles) {
        auto it = subs_.find(h);
        if (it == subs_.end()) {
            out.invalidHandles.push_back(h);
        } else if (std::find(valid.begin(), valid.end(), it->second) == valid.end()) {
            valid.push_back(it->second);
        }
    }
    if (valid.empty())
        return OPC_E_NOSUBSCRIPTION;
    // All are checked before any is marked, so a refused refresh leaves no subscription stuck as
    // polling.
    for (const auto& s : valid)
        if (s->polling)
            return OPC_E_BUSY;
    const auto start = SteadyClock::now();
    // The polling flag shuts out other refreshes and suspends expiry until CollectLocked clears
    // it.
    for (auto& s : valid)
        s->polling = true, s->lastPoll = start;

    Pending p;
    if (holdTime) {
        // The hold is measured on the steady clock from the client's absolute time.
        const auto maxWait = std::chrono::milliseconds(entry_.Limits().maxWaitMs);
        auto hold = *holdTime - std::chrono::system_clock::now();
        // A time already past becomes a zero hold, and one far ahead is cut to maxWaitMs.
        hold = std::clamp<decltype(hold)>(hold, decltype(hold)::zero(), maxWait);
        p.holdUntil = start + std::chrono::duration_cast<SteadyClock::duration>(hold) +
                      std::chrono::milliseconds(1);  // never a rounding early
        // The wait follows the hold: a hold of 2000 ms and a wait of 5000 ms end at about 7000 ms,
        // or earlier after the hold if a change is there. With returnAll or no wait time the
        // refresh is due when the hold ends.
        if (!returnAll && waitMs > 0)
            p.waitUntil = p.holdUntil + std::min<std::chrono::milliseconds>(
                                            std::chrono::milliseconds(waitMs), maxWait);
    }
    p.subs = valid;
    p.returnAll = returnAll;
    // Without a hold time the answer is immediate and waitMs has no effect.
    if (!holdTime || DueLocked(p, SteadyClock::now())) {
        CollectLocked(valid, returnAll, out);
        return S_OK;
    }
    p.invalidHandles = std::move(out.invalidHandles);
    out.invalidHandles.clear();
    // Runs with mutex_ held, so `later` must not call back into a method here that locks.
    p.done = later ? later() : nullptr;
    if (p.done) {
        pending_.push_back(std::move(p));
        kick_ = true;
        lock.unlock();
        wake_.notify_all();
        return S_FALSE;
    }
    // No one to answer later: this thread waits for its own answer.
    std::condition_variable answered;
    bool done = false;
    // Refers to this call's locals, which stay alive because the call cannot return before `done`
    // is set. It notifies while holding the lock, so the waiter cannot wake and destroy `answered`
    // in the middle of the notification.
    p.done = [&](PollResult& result) {
        std::lock_guard l(mutex_);
        out = std::move(result);
        done = true;
        answered.notify_all();
    };
    pending_.push_back(std::move(p));
    kick_ = true;
    wake_.notify_all();
    answered.wait(lock, [&] { return done; });
    return S_OK;
}

// Changes cut short the wait but not the hold. Losing some of its subscriptions does not end a
// refresh; losing all of them does.
bool Subscriptions::DueLocked(const Pending& p, SteadyClock::time_point now) const {
    if (ending_ || stop_ ||
        std::all_of(p.subs.begin(), p.subs.end(), [](const auto& s) { return s->cancelled; }))
        return true;
    if (now < p.holdUntil)
        return false;
    return !p.waitUntil || now >= *p.waitUntil || HasChanges(p.subs);
}

void Subscriptions::FinishLocked(bool all, Answers& answers) {
    const auto now = SteadyClock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (!all && !DueLocked(*it, now)) {
            ++it;
            continue;
        }
        PollResult result;
        // Moved in first, since CollectLocked appends the handles cancelled during the wait to the
        // same list.
        result.invalidHandles = std::move(it->invalidHandles);
        CollectLocked(it->subs, it->returnAll, result);
        answers.emplace_back(std::move(it->done), std::move(result));
        it = pending_.erase(it);
    }
}

// The callbacks run after the lock is released because the one Poll makes for a blocked caller
// takes it itself.
void Subscriptions::FinishAll() {
    Answers answers;
    {
        std::lock_guard lock(mutex_);
        FinishLocked(true, answers);
    }
    for (auto& [done, result] : answers)
        done(result);
}

void Subscriptions::CollectLocked(const std::vector<std::shared_ptr<Sub>>& subs, bool returnAll,
                                  PollResult& out) {
    for (auto& s : subs) {
        s->polling = false;
        // Stamped again at the answer, so time spent waiting does not count towards expiry.
        s->lastPoll = SteadyClock::now();
        if (s->cancelled) {
            out.invalidHandles.push_back(s->handle);
            continue;
        }
        PolledList list;
        list.handle = s->handle;
        for (auto& i : s->items) {
            auto add = [&](const ValueQT& v, HRESULT hr) {
                PolledItem p{i.def.itemName, i.def.itemPath, i.def.clientItemHandle, v, hr};
                // The flag is cleared after the first value added, so only the oldest remaining
                // change carries the overflow code. A failed result keeps its own code, and the
                // refresh as a whole still reports the overflow.
                if (i.overflow && hr == S_OK)
                    p.result = OPC_S_DATAQUEUEOVERFLOW;
                if (i.overflow)
                    out.overflow = true;
                i.overflow = false;
                list.items.push_back(std::move(p));
            };
            if (!i.changes.empty()) {
                for (auto& [v, hr] : i.changes)
                    add(v, hr);
                // Swapping with an empty vector gives the memory back; clear() would keep its
                // capacity.
                std::vector<std::pair<ValueQT, HRESULT>>().swap(i.changes);
                i.changeBytes = 0;
            } else if (returnAll) {
                add(i.last, i.lastResult);
            }
        }
        if (!list.items.empty() || returnAll)
            out.lists.push_back(std::move(list));
    }
}

void Subscriptions::KeepChange(const Sub& sub, Item& item, const ValueQT& value, HRESULT result,
                               std::size_t bound) {
    // Without buffering the new change replaces the old one, and that is not counted as an
    // overflow.
    if (!item.def.buffering) {
        item.changes.clear();
        item.changeBytes = 0;
    }
    item.changes.emplace_back(value, result);
    item.changeBytes += ChangeBytes(value);
    // The latest change always stays; older ones go past the count or the item's bytes.
    while (item.changes.size() > bound ||
           (item.changes.size() > 1 && item.changeBytes > sub.bytesPerItem)) {
        // The min stops the unsigned total from wrapping if the stored copy measures larger than
        // the value that was added.
        item.changeBytes -= std::min(item.changeBytes, ChangeBytes(item.changes.front().first));
        item.changes.erase(item.changes.begin());
        item.overflow = true;
    }
}

void Subscriptions::Run() {
    struct Due {
        std::shared_ptr<Sub> sub;
        // An index stays valid across the unlocked reads because a subscription's items are not
        // added or removed after Create, and the shared_ptr keeps the Sub alive if it is cancelled
        // meanwhile.
        std::size_t index;
        std::shared_ptr<Tag> tag;
        VarType reqType;
        ValueQT value;
        HRESULT result;
    };
    auto lastSweep = SteadyClock::now();
    std::unique_lock lock(mutex_);
    while (!stop_) {
        const auto now = SteadyClock::now();
        bool last = false;
        std::vector<std::string> expired;
        std::vector<std::shared_ptr<Sub>> removed;
        for (auto& [h, s] : subs_)
            if (!s->polling && now - s->lastPoll > s->expiry)
                expired.push_back(h);
        // Handles are gathered first because removal erases from the map being walked.
        // RemoveLocked stands left of the || so that it runs for each of them.
        for (auto& h : expired)
            last = RemoveLocked(h, removed) || last;

        // The sampler sleeps until something is due: a sample, an expiry, a refresh's time, the
        // sweep of idle tags while there are any; with none of them, until woken.
        std::vector<Due> due;
        auto next = SteadyClock::time_point::max();
        for (auto& [h, s] : subs_) {
            if (!s->polling)
                next = std::min(next, s->lastPoll + s->expiry + std::chrono::milliseconds(1));
            for (std::size_t k = 0; k < s->items.size(); ++k) {
                auto& item = s->items[k];
                if (item.nextSample <= now) {
                    due.push_back({s, k, item.def.tag, item.def.reqType, {}, S_OK});
                    // Counted from now and not from the missed time, so a late sampler does not
                    // catch up with a burst: 300 ms late at a 1000 ms rate still means 1000 ms to
                    // the next sample.
                    item.nextSample = now + std::chrono::milliseconds(
                                                std::max<std::uint32_t>(item.def.samplingMs, 1));
                }
                next = std::min(next, item.nextSample);
            }
        }
        // Reading tags may run handlers, and releasing subscriptions may release tags, so both
        // happen unlocked. The maps can change until the lock is taken again.
        lock.unlock();
        removed.clear();
        if (!expired.empty()) {
            for (auto& h : expired)
                entry_.GetTrace().Write(TraceLevel::Info, TG_XMLDA, "Subscriptions",
                                        "subscription %s expired", h.c_str());
        }
        if (last)
            entry_.NotifyLastObjectReleased();
        const auto period =
            std::chrono::milliseconds(std::max<std::uint32_t>(entry_.ClientCheckPeriod(), 100));
        if (entry_.DynamicTagCount() == 0) {
            // Moves along while there are no dynamic tags, so the first sweep comes a full period
            // after some appear.
            lastSweep = now;
        } else {
            if (now - lastSweep >= period) {
                entry_.ReleaseIdleTags();
                lastSweep = now;
            }
            next = std::min(next, lastSweep + period);
        }
        for (auto& d : due)
            d.result = entry_.ReadTag(d.tag, d.reqType, d.value);
        lock.lock();

        const std::size_t bound = std::max<std::size_t>(entry_.Limits().bufferPerItem, 1);
        for (auto& d : due) {
            if (d.sub->cancelled)
                continue;
            // Only value, quality, result and error text are compared; an equal sample leaves the
            // item as it was.
            auto& item = d.sub->items[d.index];
            // A new reason for the same failure is a change too: the client reads it.
            if (d.value.value == item.last.value && d.value.quality == item.last.quality &&
                d.result == item.lastResult && d.value.errorText == item.last.errorText)
                continue;
            KeepChange(*d.sub, item, d.value, d.result, bound);
            item.last = d.value;
            item.lastResult = d.result;
        }
        // Refreshes whose time has come, or that a change, a cancel or an expiry ends.
        Answers answers;
        FinishLocked(false, answers);
        // Tags, subscriptions and answers are handed out or released outside the lock.
        lock.unlock();
        due.clear();
        for (auto& [done, result] : answers)
            done(result);
        answers.clear();
        lock.lock();
        // A time already past makes the wait below return at once, and the next pass answers that
        // refresh.
        for (const auto& p : pending_)
            next = std::min(next, SteadyClock::now() < p.holdUntil || !p.waitUntil ? p.holdUntil
                                                                                   : *p.waitUntil);
        if (stop_)
            break;
        if (next == SteadyClock::time_point::max())
            wake_.wait(lock, [&] { return stop_ || kick_; });
        else
            wake_.wait_until(lock, next, [&] { return stop_ || kick_; });
        // Cleared under the lock just before the next scan. A kick that came during the unlocked
        // stretches is still set when the wait checks it, so it is not lost.
        kick_ = false;
    }
}

}  // namespace platform::opc
