#pragma once
// The XML-DA subscriptions of a server: sampled items, changes kept for the next polled
// refresh (the latest, or a bounded buffer), refreshes that wait for changes, and expiry when
// a client stops polling. One lock guards all of it; tag handlers run outside it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/opc/AddressSpace.h"

namespace platform::opc {

class Entry;

class Subscriptions {
public:
    struct NewItem {
        std::shared_ptr<Tag> tag;
        std::shared_ptr<void> pin;  // keeps a dynamic tag alive
        std::string itemName;
        std::string itemPath;
        std::string clientItemHandle;
        VarType reqType = VT_EMPTY;
        std::uint32_t samplingMs = 0;
        bool buffering = false;
        ValueQT initial;  // the value read at subscribe time
        HRESULT initialResult = S_OK;
        bool reportInitial = true;  // the first refresh returns the initial value
    };
    struct PolledItem {
        std::string itemName;
        std::string itemPath;
        std::string clientItemHandle;
        ValueQT value;
        HRESULT result = S_OK;
    };
    struct PolledList {
        std::string handle;
        std::vector<PolledItem> items;
    };
    struct PollResult {
        std::vector<std::string> invalidHandles;
        std::vector<PolledList> lists;
        bool overflow = false;
    };

    explicit Subscriptions(Entry& entry);
    ~Subscriptions();
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;

    void StartThread();
    void StopThread();
    // Tags for ids outside the address space were made: the sampler sweeps the idle ones.
    void TagsMade();

    // A new subscription of the client at `address`; its handle is hard to guess, so one
    // client cannot cancel another's. E_OUTOFMEMORY past the bounds in all or of the address.
    HRESULT Create(std::uint32_t pingRateMs, std::vector<NewItem> items, std::string& handle,
                   const std::string& address = {});
    // S_OK, or OPC_E_NOSUBSCRIPTION for an unknown handle.
    HRESULT Cancel(const std::string& handle);
    // Hands a waiting refresh its answer, once; called outside the lock.
    using Done = std::function<void(PollResult& result)>;
    // A polled refresh. OPC_E_NOSUBSCRIPTION when no handle is known, OPC_E_BUSY when one
    // is being polled by another call. S_OK: `out` is the answer. A refresh that must wait
    // takes its Done from `later` and holds no thread: S_FALSE, and the sampler answers it
    // once its hold and wait are over, a change came, its subscriptions went or waits end.
    // Without `later` (or when it gives none) the call waits for its answer itself. One
    // refresh per subscription, so no more wait than there are subscriptions.
    HRESULT Poll(const std::vector<std::string>& handles, std::optional<TimePoint> holdTime,
                 std::uint32_t waitMs, bool returnAll, PollResult& out,
                 const std::function<Done()>& later = {});

    // Ends the waits of pending refreshes (shutdown), answering them; new ones return at once
    // until Reset.
    void EndWaits();
    void Reset();
    // Drops every subscription.
    void Clear();
    std::size_t Count() const;

private:
    struct Item {
        NewItem def;
        std::chrono::steady_clock::time_point nextSample{};
        ValueQT last;
        HRESULT lastResult = S_OK;
        // Oldest first; a vector, since most items keep one change and a deque's first block
        // alone is several times that.
        std::vector<std::pair<ValueQT, HRESULT>> changes;
        std::size_t changeBytes = 0;  // what the changes take, about
        bool overflow = false;
    };
    struct Sub {
        std::string handle;
        std::string address;
        std::chrono::milliseconds expiry{0};
        std::vector<Item> items;
        std::size_t bytesPerItem = 0;  // each item's share of the buffer
        std::chrono::steady_clock::time_point lastPoll;
        bool polling = false;
        bool cancelled = false;
    };

    // A refresh that waits: its subscriptions, until when it holds, until when it then waits
    // for a change (when it does), and where its answer goes.
    struct Pending {
        std::vector<std::shared_ptr<Sub>> subs;
        std::vector<std::string> invalidHandles;
        std::chrono::steady_clock::time_point holdUntil;
        std::optional<std::chrono::steady_clock::time_point> waitUntil;
        bool returnAll = false;
        Done done;
    };
    using Answers = std::vector<std::pair<Done, PollResult>>;

    void Run();
    bool DueLocked(const Pending& p, std::chrono::steady_clock::time_point now) const;
    // Takes the refreshes that are due (all of them with `all`) and makes their answers.
    void FinishLocked(bool all, Answers& answers);
    void FinishAll();
    // A refresh's answer: the changes (or every item) of its subscriptions, which it frees.
    void CollectLocked(const std::vector<std::shared_ptr<Sub>>& subs, bool returnAll,
                       PollResult& out);
    // Keeps a change for the next refresh, within the item's count and byte bounds.
    void KeepChange(const Sub& sub, Item& item, const ValueQT& value, HRESULT result,
                    std::size_t bound);
    bool HasChanges(const std::vector<std::shared_ptr<Sub>>& subs) const;
    // Removes one (handed back, to be released outside the lock); true when it was the last.
    bool RemoveLocked(const std::string& handle, std::vector<std::shared_ptr<Sub>>& removed);
    std::string NewHandle();

    Entry& entry_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the sampler's timer, and news for waiting refreshes
    std::map<std::string, std::shared_ptr<Sub>> subs_;
    std::size_t itemCount_ = 0;  // items of all subscriptions
    struct Share {
        std::size_t subscriptions = 0;
        std::size_t items = 0;
    };
    std::map<std::string, Share> perAddress_;
    bool ending_ = false;
    bool kick_ = false;
    std::vector<Pending> pending_;
    bool stop_ = false;
    std::thread thread_;
    std::uint64_t counter_ = 0;
    std::uint64_t seed_ = 0;
};

}  // namespace platform::opc
