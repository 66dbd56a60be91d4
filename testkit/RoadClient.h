#pragma once
// An XML-DA client of the whole road, for the tests and benchmarks that talk to a running
// Quorvix: the operations as calls, with the replies reduced to what they check.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace road {

// One item of a Read or polled refresh reply.
struct ItemValue {
    std::string name;
    std::string type;       // xsi:type of the value ("xsd:short", "ArrayOfInt"); empty without one
    std::string value;      // the value's text; array elements joined by ","
    std::string quality;    // QualityField ("good" when the reply names none)
    std::string resultId;   // ResultID, empty on success
    std::string errorText;  // the reply's Errors text of that ResultID (one text per code)
    bool Good() const { return resultId.empty() && quality == "good" && !type.empty(); }
    // "'VALUE' (QUALITY RESULTID)", for a test's message.
    std::string Text() const { return "'" + value + "' (" + quality + " " + resultId + ")"; }
};

// A reply's SOAP fault code ("E_SERVERSTATE", ...), or the HTTP failure as "HTTP <status>".
struct Fault {
    std::string code;
};

class Client {
public:
    explicit Client(std::uint16_t port) : port_(port) {}

    // Reads the items by name; an empty result with `fault` set when the call failed.
    std::vector<ItemValue> Read(const std::vector<std::string>& names, Fault* fault = nullptr);
    // Reads the item again and again (`limit` at most) until a reply holds it and `done` holds
    // for it; the last read in *last (empty when no reply held the item).
    bool AwaitItem(const std::string& name, const std::function<bool(const ItemValue&)>& done,
                   std::chrono::milliseconds limit, ItemValue* last = nullptr);
    // Reads the item again and again (`limit` at most) until it is good with the value's text;
    // the last read in *last.
    bool AwaitValue(const std::string& name, const std::string& value,
                    std::chrono::milliseconds limit, ItemValue* last = nullptr);
    // Writes one value given as a reply shows it (type and text, array elements by ",");
    // false with the reason in `error` (a fault or the item's ResultID).
    bool Write(const std::string& name, const std::string& type, const std::string& value,
               std::string* error = nullptr);
    struct WriteOf {
        std::string name, type, value;
    };
    // Writes the values in one request, which the server takes together; the reply's items
    // (ResultID empty when taken, else with its error text), or none with `fault` set.
    std::vector<ItemValue> WriteAll(const std::vector<WriteOf>& writes, Fault* fault = nullptr);
    // Writes again and again (`limit` at most) until a write is taken: a device takes none
    // before it runs. The last write's reason in `error`.
    bool AwaitWrite(const std::string& name, const std::string& type, const std::string& value,
                    std::chrono::milliseconds limit, std::string* error = nullptr);

    struct Element {
        std::string name;
        std::string itemName;
        bool isItem = false;
        bool hasChildren = false;
    };
    // The children of a branch ("" for the root).
    std::vector<Element> Browse(const std::string& itemName, Fault* fault = nullptr);

    // A subscription of the items; its handle, or empty (with `fault`) on failure.
    std::string Subscribe(const std::vector<std::string>& names, int samplingMs,
                          Fault* fault = nullptr);
    // One polled refresh that waits up to `waitMs` for a change.
    std::vector<ItemValue> PolledRefresh(const std::string& handle, int waitMs,
                                         Fault* fault = nullptr);
    bool Cancel(const std::string& handle);

    struct Status {
        bool answered = false;  // an HTTP reply arrived
        std::string state;      // ServerState ("running", "suspended", ...)
        std::string info;       // StatusInfo
    };
    Status GetStatus();

private:
    std::uint16_t port_;
};

// Each named boolean item written `writes` times by a client of its own, all clients at once:
// true, false, true, ... (an odd count ends on true). The writes taken; each refused one as
// "name: reason" in *refused. A write refused with E_BUSY (its item's queue full) is written
// again until taken, for a minute at most.
int ToggleFromClients(std::uint16_t port, const std::vector<std::string>& names, int writes,
                      std::vector<std::string>* refused = nullptr);

// Rounds of two writes to one PLC word that two items name (through two devices): one item
// written, then the other `delays[round % delays.size()]` later, the two taking turns to go
// first, each round with two numbers of its own. A round is lost when the PLC's word (read by
// `plc`, as a client reads the items) and both items do not come to hold the later number within
// `limit`, or the word no longer holds it when the next round begins (or at the end). The rounds
// lost; each as a line in *report.
int LostWriteOrderRounds(std::uint16_t port, const std::string& a, const std::string& b,
                         const std::string& type, int rounds,
                         const std::vector<std::chrono::milliseconds>& delays,
                         const std::function<std::string()>& plc, std::chrono::milliseconds limit,
                         std::string* report = nullptr);

// The live processes of the program `exe` (dead ones and zombies left out) whose environment
// names `root` as their data root: the communication servers a Quorvix under test started.
std::set<pid_t> ProcessesServing(const std::filesystem::path& exe,
                                 const std::filesystem::path& root);

}  // namespace road
