// Large requests against the real Quorvix: 64 clients browse a branch of 10,000 items with
// every property and its value at once, while another client reads. Each Browse is answered
// (a page within the reply bound with a continuation point, or E_BUSY while other large
// requests are answered), Quorvix's memory stays within its bound and the Reads are answered
// meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testkit/QuorvixProcess.h"
#include "testkit/Sanitizers.h"
#include "testkit/XmlDaClient.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;

namespace {

using testkit::kSanitized;

const std::string kNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";
constexpr int kItems = 10000;
constexpr int kBrowsers = 64;
// What the large requests may add to Quorvix's peak: four at once, each with a reply of about
// 1 MiB in a few copies, and the malloc arenas they touch. Far below the gigabytes that 64
// unbounded replies took.
constexpr long kLargeRequestsKiB = 96 * 1024;

// The high-water mark of a process's resident memory, in KiB (0 when unknown).
long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

std::string BrowseAll(const std::string& cp) {
    return testkit::Envelope("<Browse xmlns=\"" + kNs +
                             "\" ItemName=\"Plc1.Line\" ReturnAllProperties=\"true\" "
                             "ReturnPropertyValues=\"true\" ContinuationPoint=\"" +
                             cp + "\"/>");
}

TEST(XmlDaLoad, LargeBrowsesAtOnceKeepMemoryBoundedAndReadsAnswered) {
    QuorvixProcess q;
    q.UseFreePort();
    // Every client here is on 127.0.0.1: the bound of connections per address (a matter of
    // its own) is out of the way.
    q.XmlDaSetting("MaxConnectionsPerAddress", 200);
    const std::string clsid = q.RegisterFakeTarvo();
    q.FakeScript("value T 8 0 42\n");
    std::string items = QuorvixProcess::WorkbookItem("Temp", "8:T,rw", 8);
    for (int k = 0; k < kItems; ++k)
        items += QuorvixProcess::WorkbookItem("V" + std::to_string(k), "V" + std::to_string(k), 8);
    q.ServiceFile(q.WriteWorkbook(
        "Large.opc", "<Device Name=\"Plc1\" CLSID=\"" + clsid +
                         "\" Connection=\"COM1,9600,OFFLINE\">\n<Group Name=\"Line\">\n" + items +
                         "</Group>\n</Device>\n"));
    // Each item is one call to the communication server: under the sanitizers on two starved
    // cores the start took two minutes.
    ASSERT_TRUE(q.StartService(300)) << q.ErrFile() << q.Log();
    const pid_t pid = q.Service().Pid();

    // One whole walk first: every element once, page by page.
    int walked = 0;
    std::string cp;
    for (int page = 0; page < 1000; ++page) {
        auto r = testkit::PostSoap(q.Port(), BrowseAll(cp));
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 500);
        walked += static_cast<int>(testkit::Kids(r.Op(), "Elements").size());
        cp = testkit::AttrOf(r.Op(), "ContinuationPoint");
        if (cp.empty())
            break;
    }
    EXPECT_EQ(walked, kItems + 1);
    const long before = PeakKiB(pid);

    std::atomic<bool> done{false}, storm{true};
    std::atomic<int> reads{0}, unanswered{0}, readsInStorm{0};
    std::atomic<long> slowestMs{0};
    std::thread reader([&] {
        const std::string read = testkit::Envelope(
            "<Read xmlns=\"" + kNs +
            "\"><ItemList><Items ItemName=\"Plc1.Line.Temp\"/></ItemList></Read>");
        while (!done) {
            const auto t0 = std::chrono::steady_clock::now();
            auto r = testkit::PostSoap(q.Port(), read);
            const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - t0)
                                .count();
            ++reads;
            if (r.status != 200)
                ++unanswered;
            else if (storm)
                ++readsInStorm;
            long seen = slowestMs;
            while (ms > seen && !slowestMs.compare_exchange_weak(seen, ms)) {
            }
        }
    });
    std::vector<std::future<std::pair<int, std::string>>> browsers;
    for (int k = 0; k < kBrowsers; ++k)
        browsers.push_back(std::async(std::launch::async, [&q] {
            auto r = testkit::PostSoap(q.Port(), BrowseAll(""));
            return std::pair(r.status, r.FaultCode());
        }));
    int pages = 0, busy = 0;
    for (auto& b : browsers) {
        const auto [status, fault] = b.get();
        if (status == 200)
            ++pages;
        else
            EXPECT_EQ(fault, "E_BUSY") << "status " << status;
        busy += fault == "E_BUSY";
    }
    storm = false;
    // The reader goes on until it has read beside the whole storm.
    while (reads < 3)
        std::this_thread::sleep_for(10ms);
    done = true;
    reader.join();

    EXPECT_EQ(pages + busy, kBrowsers);
    EXPECT_GT(pages, 0);
    EXPECT_EQ(unanswered, 0) << reads << " Reads";
    const long after = PeakKiB(pid);
    RecordProperty("PeakBeforeKiB", std::to_string(before));
    RecordProperty("PeakAfterKiB", std::to_string(after));
    RecordProperty("SlowestReadMs", std::to_string(slowestMs.load()));
    std::printf("peak %ld KiB -> %ld KiB; %d pages, %d E_BUSY; %d Reads, slowest %ld ms\n", before,
                after, pages, busy, reads.load(), slowestMs.load());
    if (!kSanitized) {
        // A sanitizer keeps freed memory in quarantine and slows every call.
        EXPECT_LT(after - before, kLargeRequestsKiB);
    }
    // Unbounded, such a storm held every Read until it ended; how long a Read takes beside it
    // is a benchmark's matter (bench/RESULTS.md), not this test's.
    EXPECT_GT(readsInStorm, 0) << "no Read was answered while the large requests were";
}

}  // namespace
