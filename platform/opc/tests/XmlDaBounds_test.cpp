// What a request may cost the others: lookups of ids outside the address space run side by
// side within their places and are not asked again soon when refused; a parsed request keeps
// only the attributes the protocol knows and takes memory within its bounds.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "platform/opc/SoapDom.h"
#include "platform/opc/XmlDaService.h"
#include "platform/opc/tests/TestBinding.h"
#include "testkit/TempRoot.h"
#include "testkit/XmlDaClient.h"

using namespace platform::opc;
using namespace platform::opc::test;

namespace {

// Ids holding "Slow" wait in the server object until let go, as when it asks another process.
class SlowLookups {
public:
    explicit SlowLookups(TestWorkbook& workbook) : workbook_(workbook) {
        workbook_.whileValidating = [this](const std::string& id) {
            if (id.find("Slow") == std::string::npos)
                return;
            std::unique_lock lock(mutex_);
            ++waiting_;
            cv_.notify_all();
            cv_.wait(lock, [this] { return letGo_; });
        };
    }
    ~SlowLookups() { LetGo(); }
    bool AwaitWaiting(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ >= n; });
    }
    void LetGo() {
        std::lock_guard lock(mutex_);
        letGo_ = true;
        cv_.notify_all();
    }

private:
    TestWorkbook& workbook_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool letGo_ = false;
};

std::future<HRESULT> Lookup(Entry& entry, const std::string& id, const std::string& client) {
    return std::async(std::launch::async, [&entry, id, client] {
        LookupPlace place(client);
        std::shared_ptr<Tag> tag;
        return entry.ResolveTag(id, tag, nullptr, &place);
    });
}

HRESULT Answer(std::future<HRESULT>& f) {
    return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready ? f.get() : E_FAIL;
}

}  // namespace

TEST(XmlDaLookups, RunSideBySideWithinTheirPlaces) {
    testkit::TempRoot tmp;
    TestBinding b;
    EntryLimits limits = b.entry.Limits();
    limits.maxLookups = 3;
    limits.maxLookupsPerAddress = 1;
    b.entry.SetLimits(limits);
    {
        SlowLookups slow(*b.workbook);
        auto a = Lookup(b.entry, "Plc1.SlowA", "a");
        ASSERT_TRUE(slow.AwaitWaiting(1));
        struct Case {
            const char* id;
            const char* client;
            HRESULT result;
        };
        // Another client's lookup is not held up by one under way; a client has its share.
        const Case whileOne[] = {
            {"Plc1.MW4", "b", S_OK},
            {"Plc1.MW6", "a", OPC_E_BUSY},
            {"Plc1.Group1.Temp", "a", S_OK},  // configured: no lookup
            {"Plc1.MW4", "a", S_OK},          // looked up before
        };
        for (const auto& c : whileOne) {
            SCOPED_TRACE(c.id);
            auto f = Lookup(b.entry, c.id, c.client);
            EXPECT_EQ(Answer(f), c.result);
        }
        auto bSlow = Lookup(b.entry, "Plc2.SlowB", "b");
        auto cSlow = Lookup(b.entry, "Plc2.SlowC", "c");
        ASSERT_TRUE(slow.AwaitWaiting(3));
        // Every place is taken now.
        auto d = Lookup(b.entry, "Plc1.MW8", "d");
        EXPECT_EQ(Answer(d), OPC_E_BUSY);
        slow.LetGo();
        EXPECT_EQ(Answer(a), S_OK);
        EXPECT_EQ(Answer(bSlow), S_OK);
        EXPECT_EQ(Answer(cSlow), S_OK);
    }
    // The places are back; without one (the program's own calls) a lookup is not bounded.
    auto again = Lookup(b.entry, "Plc1.MW8", "d");
    EXPECT_EQ(Answer(again), S_OK);
    std::shared_ptr<Tag> tag;
    EXPECT_EQ(b.entry.ResolveTag("Plc1.MW10", tag), S_OK);
}

TEST(XmlDaLookups, ARefusedIdIsNotAskedAgainSoon) {
    testkit::TempRoot tmp;
    TestBinding b;
    EntryLimits limits = b.entry.Limits();
    limits.refusedIdsKept = 2;
    b.entry.SetLimits(limits);
    std::shared_ptr<Tag> tag;
    auto ask = [&](const std::string& id) {
        const int before = b.workbook->validations;
        EXPECT_EQ(b.entry.ResolveTag(id, tag), OPC_E_UNKNOWNITEMID) << id;
        return b.workbook->validations - before;
    };
    EXPECT_EQ(ask("Plc1.BAD1"), 1);
    EXPECT_EQ(ask("Plc1.BAD1"), 0) << "remembered";
    EXPECT_EQ(ask("Plc1.BAD2"), 1);
    EXPECT_EQ(ask("Plc1.BAD3"), 1);
    EXPECT_EQ(ask("Plc1.BAD1"), 1) << "pushed out by newer ones";
    b.entry.ReleaseDynamicTags();  // the run stops: the next asks again
    EXPECT_EQ(ask("Plc1.BAD3"), 1);

    limits.refusedIdsMs = 0;  // forgotten at once
    b.entry.SetLimits(limits);
    EXPECT_EQ(ask("Plc1.BAD4"), 1);
    EXPECT_EQ(ask("Plc1.BAD4"), 1);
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
