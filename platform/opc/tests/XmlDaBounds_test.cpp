// What a request may cost the others: lookups of ids outside the address space run side by
// side within their places and are not asked again soon when refused; a parsed request keeps
// only the attributes the protocol knows and takes memory within its bounds.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/opc/SoapDom.h"
#include "platform/opc/XmlDaService.h"
#include "platform/opc/tests/TestBinding.h"
#include "testkit/TempRoot.h"
#include "testkit/XmlDaClient.h"

using namespace platform::opc;
using namespace platform::opc::test;

namespace {

// Ids holding "Slow" wait in the server object until the test lets them go, one by one or all,
// as when it asks another process.
class SlowLookups {
public:
    explicit SlowLookups(TestWorkbook& workbook) : workbook_(workbook) {
        workbook_.whileValidating = [this](const std::string& id) {
            if (id.find("Slow") == std::string::npos)
                return;
            std::unique_lock lock(mutex_);
            ++waiting_[id];
            cv_.notify_all();
            cv_.wait(lock, [&] { return all_ || letGo_.count(id); });
        };
    }
    ~SlowLookups() { LetGo(); }
    // Until `n` lookups of the id (of any, when empty) are under way.
    bool AwaitAsking(const std::string& id, int n = 1) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return Asking(id) >= n; });
    }
    void LetGo(const std::string& id = {}) {
        std::lock_guard lock(mutex_);
        if (id.empty())
            all_ = true;
        letGo_.insert(id);
        cv_.notify_all();
    }

private:
    int Asking(const std::string& id) const {
        int n = 0;
        for (const auto& [asked, count] : waiting_)
            if (id.empty() || asked == id)
                n += count;
        return n;
    }

    TestWorkbook& workbook_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, int> waiting_;
    std::set<std::string> letGo_;
    bool all_ = false;
};

std::future<HRESULT> Lookup(Entry& entry, const std::string& id, const std::string& client,
                            bool pin = false) {
    return std::async(std::launch::async, [&entry, id, client, pin] {
        LookupPlace place(client);
        std::shared_ptr<Tag> tag;
        std::shared_ptr<void> pinned;
        return entry.ResolveTag(id, tag, pin ? &pinned : nullptr, &place);
    });
}

HRESULT Answer(std::future<HRESULT>& f) {
    return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready ? f.get() : E_FAIL;
}

}  // namespace

// Four places for lookups: a client alone may hold three, its further lookups wait. Another
// client is not held up: it takes the last place, and a freed place goes to the waiting client
// that holds the fewest. A lookup of an id under way is shared, not asked again.
TEST(XmlDaLookups, EachClientHasItsShareOfThePlacesAndWaitsItsTurn) {
    testkit::TempRoot tmp;
    TestBinding b;
    EntryLimits limits = b.entry.Limits();
    limits.maxLookups = 4;
    limits.workers = 4;
    b.entry.SetLimits(limits);
    SlowLookups slow(*b.workbook);
    std::vector<std::future<HRESULT>> heldByA;
    for (const char* id : {"Plc1.SlowA1", "Plc1.SlowA2", "Plc1.SlowA3"}) {
        heldByA.push_back(Lookup(b.entry, id, "a"));
        ASSERT_TRUE(slow.AwaitAsking(id)) << id;
    }
    auto aWaits = Lookup(b.entry, "Plc1.SlowA4", "a");
    struct Case {
        const char* id;
        const char* client;
        HRESULT result;
    };
    const Case besideA[] = {
        {"Plc1.MW4", "b", S_OK},          // not held up: the last place
        {"Plc1.Group1.Temp", "a", S_OK},  // configured: no lookup
        {"Plc1.MW4", "a", S_OK},          // made before
        {"Plc1.BAD1", "b", OPC_E_UNKNOWNITEMID},
    };
    for (const auto& c : besideA) {
        SCOPED_TRACE(c.id);
        auto f = Lookup(b.entry, c.id, c.client);
        EXPECT_EQ(Answer(f), c.result);
    }
    auto bSlow = Lookup(b.entry, "Plc2.SlowB1", "b");
    ASSERT_TRUE(slow.AwaitAsking("Plc2.SlowB1"));
    // Every place is taken: c waits, and gets the place a frees before a's own waiting lookup.
    auto c = Lookup(b.entry, "Plc1.MW8", "c");
    slow.LetGo("Plc1.SlowA1");
    EXPECT_EQ(Answer(c), S_OK) << "the freed place went to the client that held none";
    // a, past its share, takes no place while that leaves the last one taken; once b's is free
    // its waiting lookup goes.
    slow.LetGo("Plc2.SlowB1");
    EXPECT_EQ(Answer(bSlow), S_OK);
    EXPECT_TRUE(slow.AwaitAsking("Plc1.SlowA4"));
    // d asks an id a looks up: it waits for that outcome and asks nothing itself.
    const int before = b.workbook->validations;
    auto shared = Lookup(b.entry, "Plc1.SlowA2", "d");
    slow.LetGo("Plc1.SlowA2");
    EXPECT_EQ(Answer(shared), S_OK);
    EXPECT_EQ(b.workbook->validations, before);
    slow.LetGo();
    for (auto& f : heldByA)
        EXPECT_EQ(Answer(f), S_OK);
    EXPECT_EQ(Answer(aWaits), S_OK);
    // Without a place (the program's own calls) a lookup is not bounded.
    std::shared_ptr<Tag> tag;
    EXPECT_EQ(b.entry.ResolveTag("Plc1.MW10", tag), S_OK);
}

// The ids refused lately are remembered per client: past the bound a client's new one pushes
// out its own oldest, never another client's; a remembered id is not asked again.
TEST(XmlDaLookups, ARefusedIdIsNotAskedAgainSoonAndAFloodForgetsOnlyItsOwn) {
    testkit::TempRoot tmp;
    TestBinding b;
    EntryLimits limits = b.entry.Limits();
    limits.refusedIdsKept = 4;
    b.entry.SetLimits(limits);
    auto ask = [&](const std::string& id, const std::string& client) {
        const int before = b.workbook->validations;
        auto f = Lookup(b.entry, id, client);
        EXPECT_EQ(Answer(f), OPC_E_UNKNOWNITEMID) << id;
        return b.workbook->validations - before;
    };
    EXPECT_EQ(ask("Plc1.BAD1", "op"), 1);
    EXPECT_EQ(ask("Plc1.BAD1", "op"), 0) << "remembered";
    EXPECT_EQ(ask("Plc1.BAD1", "flood"), 0) << "for every client";
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(ask("Plc1.BADFLOOD" + std::to_string(k), "flood"), 1);
    EXPECT_EQ(ask("Plc1.BAD1", "op"), 0) << "the flood pushed out its own";
    EXPECT_EQ(ask("Plc1.BADFLOOD0", "flood"), 1) << "its oldest";
    EXPECT_EQ(ask("Plc1.BADFLOOD19", "flood"), 0) << "its newest";
    b.entry.ReleaseDynamicTags();  // the run stops: the next asks again
    EXPECT_EQ(ask("Plc1.BAD1", "op"), 1);

    limits.refusedIdsMs = 0;  // forgotten at once
    b.entry.SetLimits(limits);
    EXPECT_EQ(ask("Plc1.BAD4", "op"), 1);
    EXPECT_EQ(ask("Plc1.BAD4", "op"), 1);
}

// Tags made for ids outside the address space: each client has its share of them, more only
// while a share stays free, so a client whose subscriptions hold many makes no more (its
// further ids E_OUTOFMEMORY) and leaves room for another's; at the bound, a client makes room
// with its own tag unused longest, or with one of the client that holds the most.
TEST(XmlDaLookups, IdsOutsideTheWorkbookHaveAShareForEachClient) {
    testkit::TempRoot tmp;
    TestBinding b;
    EntryLimits limits = b.entry.Limits();
    limits.maxDynamicTags = 8;  // a share of 2, the last 2 kept for clients within theirs
    b.entry.SetLimits(limits);
    std::vector<std::shared_ptr<void>> pins;
    auto resolve = [&](const std::string& id, const std::string& client, bool pin) {
        LookupPlace place(client);
        std::shared_ptr<Tag> tag;
        std::shared_ptr<void> pinned;
        const HRESULT hr = b.entry.ResolveTag(id, tag, pin ? &pinned : nullptr, &place);
        if (pinned)
            pins.push_back(pinned);
        return hr;
    };
    struct Case {
        const char* what;
        std::string id;
        const char* client;
        bool pin;
        HRESULT result;
    };
    std::vector<Case> cases;
    for (int k = 0; k < 6; ++k)
        cases.push_back({"the viewer's subscriptions", "Plc1.MW" + std::to_string(100 + 2 * k),
                         "viewer", true, S_OK});
    cases.push_back(
        {"past its share, the free share is kept", "Plc1.MW200", "viewer", true, E_OUTOFMEMORY});
    cases.push_back({"also for a Read", "Plc1.MW202", "viewer", false, E_OUTOFMEMORY});
    cases.push_back({"the operator's subscription", "Plc1.MW40", "op", true, S_OK});
    cases.push_back({"the operator's Read", "Plc1.MW42", "op", false, S_OK});
    cases.push_back(
        {"the operator's new id, in the place of its own", "Plc1.MW44", "op", false, S_OK});
    cases.push_back({"the viewer still makes none", "Plc1.MW202", "viewer", false, E_OUTOFMEMORY});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resolve(c.id, c.client, c.pin), c.result);
    }
    EXPECT_EQ(b.entry.DynamicTagCount(), 8u);
    int before = b.workbook->validations;
    EXPECT_EQ(resolve("Plc1.MW40", "op", false), S_OK);
    EXPECT_EQ(resolve("Plc1.MW44", "op", false), S_OK);
    EXPECT_EQ(b.workbook->validations, before) << "the operator's tags stayed";
    pins.clear();  // the subscriptions end: the viewer makes room with its own
    before = b.workbook->validations;
    EXPECT_EQ(resolve("Plc1.MW202", "viewer", false), S_OK);
    EXPECT_EQ(resolve("Plc1.MW40", "op", false), S_OK);
    EXPECT_EQ(b.workbook->validations, before + 1) << "the operator's tags stayed";
}

TEST(SoapTree, KeepsOnlyWhatItsReaderKnowsWithinItsMemory) {
    const std::string item =
        "<Items ItemName=\"Plc1.Group1.Temp\" junk1=\"\" junk2=\"x\" xmlns:p=\"urn:p\" p:y=\"1\"/>";
    std::string items;
    for (int k = 0; k < 1000; ++k)
        items += item;
    const std::string body = "<ItemList xmlns=\"urn:da\">" + items + "</ItemList>";
    auto known = [](std::string_view ns, std::string_view local) {
        return ns.empty() && local == "ItemName";
    };
    struct Case {
        const char* what;
        bool filtered;
        std::size_t maxMemory, freeMemory;
        bool mayGrow;
        SoapFailure failure;
    };
    const Case cases[] = {
        {"everything kept", false, 4 << 20, 4 << 20, false, SoapFailure::None},
        {"known attributes only", true, 4 << 20, 4 << 20, false, SoapFailure::None},
        {"past the free memory, more granted", true, 4 << 20, 64 << 10, true, SoapFailure::None},
        {"past the free memory, none to be had", true, 4 << 20, 64 << 10, false, SoapFailure::Busy},
        {"past the memory of a request", true, 64 << 10, 4 << 20, true, SoapFailure::TooLarge},
        {"unknown attributes kept cost memory", false, 4 << 20, 512 << 10, false,
         SoapFailure::Busy},
        {"left out, they cost none", true, 4 << 20, 512 << 10, false, SoapFailure::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoapLimits limits;
        limits.maxMemory = c.maxMemory;
        limits.freeMemory = c.freeMemory;
        int asked = 0;
        limits.mayGrow = [&] { return ++asked, c.mayGrow; };
        if (c.filtered)
            limits.keepAttribute = known;
        std::string error;
        SoapFailure failure = SoapFailure::Invalid;
        auto doc = ParseSoap(body, limits, error, &failure);
        EXPECT_EQ(failure, c.failure) << error;
        EXPECT_LE(asked, 1);
        if (!doc)
            continue;
        ASSERT_EQ(doc->children.size(), 1000u);
        const XmlNode& first = *doc->children.front();
        EXPECT_EQ(first.attributes.size(), c.filtered ? 1u : 4u);
        ASSERT_NE(first.Attr("ItemName"), nullptr);
        EXPECT_EQ(*first.Attr("ItemName"), "Plc1.Group1.Temp");
        EXPECT_EQ(first.namespaces.size(), 1u) << "declarations stay for the QNames";
    }
}

// The service with its bounds set low: a request past its free memory needs a place, one past
// its memory is refused; attributes XML-DA does not know cost a Read nothing.
TEST(XmlDaBodies, ALargeRequestNeedsAPlaceAndUnknownAttributesCostNothing) {
    testkit::TempRoot tmp;
    TestBinding b;
    const std::string ns = testkit::kDaNs;
    auto read = [&](int n, const std::string& extra) {
        std::string items;
        for (int k = 0; k < n; ++k)
            items += "<Items ItemName=\"Plc1.Group1.Temp\"" + extra + "/>";
        return testkit::Envelope("<Read xmlns=\"" + ns + "\"><ItemList>" + items +
                                 "</ItemList></Read>");
    };
    std::string junk;
    for (int k = 1; k <= 63; ++k)
        junk += " a" + std::to_string(k) + "=\"\"";
    struct Case {
        const char* what;
        int items;
        bool junk;
        std::size_t requestMemory, maxLargeBodies;
        int status;
        const char* fault;
    };
    const Case cases[] = {
        {"a small Read", 1, false, 16 << 20, 0, 200, ""},
        {"past the free memory without a place", 2000, false, 16 << 20, 0, 500, "E_BUSY"},
        {"past the free memory with a place", 2000, false, 16 << 20, 1, 200, ""},
        {"past the memory of a request", 2000, false, 256 << 10, 1, 500, "Client"},
        {"unknown attributes cost nothing", 200, true, 16 << 20, 0, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EntryLimits limits;
        limits.requestMemoryFree = 128 << 10;
        limits.requestMemory = c.requestMemory;
        limits.maxLargeBodies = c.maxLargeBodies;
        b.entry.SetLimits(limits);
        XmlDaService service(b.entry);
        std::string response;
        const int status = service.Handle(read(c.items, c.junk ? junk : ""), response);
        EXPECT_EQ(status, c.status) << response.substr(0, 400);
        if (*c.fault)
            EXPECT_NE(response.find(std::string(":") + c.fault + "</faultcode>"), std::string::npos)
                << response.substr(0, 400);
        else
            EXPECT_EQ(response.find("ResultID"), std::string::npos) << response.substr(0, 400);
    }
}
