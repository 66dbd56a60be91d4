#include "testkit/RoadClient.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

namespace road {

namespace xt = testkit;
using platform::opc::XmlNode;

namespace {

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Op(const std::string& name, const std::string& attributes, const std::string& body) {
    return "<" + name + " xmlns=\"" + xt::kDaNs + "\"" + attributes + ">" + body + "</" + name +
           ">";
}

std::string ItemList(const std::vector<std::string>& names, const std::string& extra = {}) {
    std::string out = "<ItemList>";
    for (const auto& n : names)
        out += "<Items ItemName=\"" + Escaped(n) + "\"" + extra + "/>";
    return out + "</ItemList>";
}

// The reply's operation element, or nullptr with the reason in `fault`.
const XmlNode* Answer(const xt::SoapReply& reply, Fault* fault) {
    std::string code;
    if (reply.status == 0)
        code = "no reply";
    else if (!reply.FaultCode().empty())
        code = reply.FaultCode();
    else if (reply.status != 200 || !reply.Op())
        code = "HTTP " + std::to_string(reply.status);
    if (code.empty())
        return reply.Op();
    if (fault)
        fault->code = code;
    return nullptr;
}

std::string ValueText(const XmlNode* value) {
    if (value->children.empty())
        return value->text;
    std::string out;
    for (const auto& e : value->children) {
        if (!out.empty())
            out += ',';
        out += e->text;
    }
    return out;
}

ItemValue ToItem(const XmlNode* item) {
    ItemValue v;
    v.name = xt::AttrOf(item, "ItemName");
    v.resultId = xt::AttrOf(item, "ResultID");
    if (const XmlNode* value = xt::Kid(item, "Value")) {
        for (const auto& a : value->attributes)
            if (a.local == "type")
                v.type = a.value;
        v.value = ValueText(value);
    }
    const XmlNode* quality = xt::Kid(item, "Quality");
    v.quality = quality && quality->Attr("QualityField") ? *quality->Attr("QualityField") : "good";
    return v;
}

std::vector<ItemValue> Items(const XmlNode* list) {
    std::vector<ItemValue> out;
    for (const XmlNode* item : xt::Kids(list, "Items"))
        out.push_back(ToItem(item));
    return out;
}

// The items of the reply's RItemList, each failed one with its ResultID's text from Errors.
std::vector<ItemValue> ItemsWithErrors(const XmlNode* op) {
    std::vector<ItemValue> items = Items(xt::Kid(op, "RItemList"));
    auto local = [](const std::string& qname) { return qname.substr(qname.find(':') + 1); };
    for (ItemValue& item : items)
        for (const XmlNode* error : xt::Kids(op, "Errors"))
            if (!item.resultId.empty() && local(xt::AttrOf(error, "ID")) == local(item.resultId))
                if (const XmlNode* text = xt::Kid(error, "Text"))
                    item.errorText = text->text;
    return items;
}

const char* const kNames = "<Options ReturnItemName=\"true\"/>";

}  // namespace

std::vector<ItemValue> Client::Read(const std::vector<std::string>& names, Fault* fault) {
    auto reply = xt::PostSoap(port_, xt::Envelope(Op("Read", "", kNames + ItemList(names))));
    const XmlNode* op = Answer(reply, fault);
    if (!op)
        return {};
    return ItemsWithErrors(op);
}

bool Client::AwaitItem(const std::string& name, const std::function<bool(const ItemValue&)>& done,
                       std::chrono::milliseconds limit, ItemValue* last) {
    ItemValue seen;
    bool ok = testkit::WaitFor(
        [&] {
            auto v = Read({name});
            seen = v.empty() ? ItemValue{} : v[0];
            return !v.empty() && done(seen);
        },
        limit);
    if (last)
        *last = seen;
    return ok;
}

bool Client::AwaitValue(const std::string& name, const std::string& value,
                        std::chrono::milliseconds limit, ItemValue* last) {
    return AwaitItem(
        name, [&](const ItemValue& v) { return v.Good() && v.value == value; }, limit, last);
}

namespace {

// One item of a Write request's ItemList.
std::string WriteItem(const std::string& name, const std::string& type, const std::string& value) {
    std::string contents;
    if (type.rfind("ArrayOf", 0) == 0) {
        // Elements are named after their scalar type: ArrayOfUnsignedShort holds unsignedShort.
        std::string element = type.substr(7);
        element[0] = static_cast<char>(element[0] - 'A' + 'a');
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t comma = value.find(',', start);
            if (comma == std::string::npos)
                comma = value.size();
            contents += "<" + element + ">" + Escaped(value.substr(start, comma - start)) + "</" +
                        element + ">";
            start = comma + 1;
        }
    } else {
        contents = Escaped(value);
    }
    return "<Items ItemName=\"" + Escaped(name) + "\"><Value xsi:type=\"" + type + "\">" +
           contents + "</Value></Items>";
}

}  // namespace

std::vector<ItemValue> Client::WriteAll(const std::vector<WriteOf>& writes, Fault* fault) {
    std::string items;
    for (const WriteOf& w : writes)
        items += WriteItem(w.name, w.type, w.value);
    auto reply = xt::PostSoap(
        port_, xt::Envelope(Op("Write", " ReturnValuesOnReply=\"false\"",
                               kNames + std::string("<ItemList>") + items + "</ItemList>")));
    const XmlNode* op = Answer(reply, fault);
    return op ? ItemsWithErrors(op) : std::vector<ItemValue>();
}

bool Client::Write(const std::string& name, const std::string& type, const std::string& value,
                   std::string* error) {
    Fault fault;
    std::string reason;
    for (const ItemValue& v : WriteAll({{name, type, value}}, &fault))
        if (!v.resultId.empty())
            reason = v.resultId;
    if (reason.empty())
        reason = fault.code;
    if (error)
        *error = reason;
    return reason.empty();
}

bool Client::AwaitWrite(const std::string& name, const std::string& type, const std::string& value,
                        std::chrono::milliseconds limit, std::string* error) {
    return testkit::WaitFor([&] { return Write(name, type, value, error); }, limit);
}

std::vector<Client::Element> Client::Browse(const std::string& itemName, Fault* fault) {
    std::string attributes = " ReturnAllProperties=\"false\" ReturnPropertyValues=\"false\"";
    if (!itemName.empty())
        attributes += " ItemName=\"" + Escaped(itemName) + "\"";
    auto reply = xt::PostSoap(port_, xt::Envelope(Op("Browse", attributes, "")));
    std::vector<Element> out;
    const XmlNode* op = Answer(reply, fault);
    for (const XmlNode* e : xt::Kids(op, "Elements"))
        out.push_back({xt::AttrOf(e, "Name"), xt::AttrOf(e, "ItemName"),
                       xt::AttrOf(e, "IsItem") == "true", xt::AttrOf(e, "HasChildren") == "true"});
    return out;
}

std::string Client::Subscribe(const std::vector<std::string>& names, int samplingMs, Fault* fault) {
    auto reply = xt::PostSoap(
        port_,
        xt::Envelope(Op("Subscribe", " ReturnValuesOnReply=\"true\" SubscriptionPingRate=\"60000\"",
                        kNames + ItemList(names, " RequestedSamplingRate=\"" +
                                                     std::to_string(samplingMs) + "\""))));
    const XmlNode* op = Answer(reply, fault);
    return op ? xt::AttrOf(op, "ServerSubHandle") : std::string();
}

std::vector<ItemValue> Client::PolledRefresh(const std::string& handle, int waitMs, Fault* fault) {
    auto reply = xt::PostSoap(port_, xt::Envelope(Op("SubscriptionPolledRefresh",
                                                     " WaitTime=\"" + std::to_string(waitMs) + "\"",
                                                     kNames + std::string("<ServerSubHandles>") +
                                                         Escaped(handle) + "</ServerSubHandles>")));
    std::vector<ItemValue> out;
    const XmlNode* op = Answer(reply, fault);
    for (const XmlNode* list : xt::Kids(op, "RItemList"))
        for (auto& v : Items(list))
            out.push_back(std::move(v));
    return out;
}

bool Client::Cancel(const std::string& handle) {
    auto reply = xt::PostSoap(
        port_,
        xt::Envelope(Op("SubscriptionCancel", " ServerSubHandle=\"" + Escaped(handle) + "\"", "")));
    return Answer(reply, nullptr) != nullptr;
}

Client::Status Client::GetStatus() {
    auto reply = xt::PostSoap(port_, xt::Envelope(Op("GetStatus", "", "")));
    Status s;
    s.answered = reply.status != 0;
    const XmlNode* op = Answer(reply, nullptr);
    const XmlNode* status = xt::Kid(op, "Status");
    s.info = status && xt::Kid(status, "StatusInfo") ? xt::Kid(status, "StatusInfo")->text : "";
    s.state = xt::AttrOf(xt::Kid(op, "GetStatusResult"), "ServerState");
    return s;
}

std::set<pid_t> ProcessesServing(const std::filesystem::path& exe,
                                 const std::filesystem::path& root) {
    std::set<pid_t> out;
    std::error_code ec;
    const std::string program = std::filesystem::canonical(exe, ec).string();
    const std::string rootVar = "QUORVIX_ROOT=" + root.string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code e;
        if (std::filesystem::read_symlink(entry.path() / "exe", e).string() != program)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        stat >> pid >> comm >> state;
        if (state == "Z" || state == "X")
            continue;
        std::ifstream env(entry.path() / "environ");
        std::string var;
        while (std::getline(env, var, '\0'))
            if (var == rootVar)
                out.insert(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

int ToggleFromClients(std::uint16_t port, const std::vector<std::string>& names, int writes,
                      std::vector<std::string>* refused) {
    std::atomic<int> taken{0};
    std::mutex mutex;
    std::vector<std::thread> clients;
    for (const std::string& name : names)
        clients.emplace_back([&, name] {
            Client client(port);
            for (int i = 0; i < writes; ++i) {
                std::string error;
                // A boolean item holds a bounded number of writes that wait for the device:
                // one refused as busy is written again once the earlier ones have gone out.
                const auto write = [&] {
                    return client.Write(name, "xsd:boolean", i % 2 == 0 ? "true" : "false",
                                        &error) ||
                           error != "E_BUSY";
                };
                if (testkit::WaitFor(write, std::chrono::seconds(60)) && error.empty()) {
                    ++taken;
                } else if (refused) {
                    std::lock_guard lock(mutex);
                    refused->push_back(name + ": " + error);
                }
            }
        });
    for (std::thread& t : clients)
        t.join();
    return taken.load();
}

int LostWriteOrderRounds(std::uint16_t port, const std::string& a, const std::string& b,
                         const std::string& type, int rounds,
                         const std::vector<std::chrono::milliseconds>& delays,
                         const std::function<std::string()>& plc, std::chrono::milliseconds limit,
                         std::string* report) {
    Client client(port);
    int lost = 0;
    std::string kept;  // the later number of the round before
    auto lose = [&](int round, const std::string& why) {
        ++lost;
        if (report)
            *report += "round " + std::to_string(round) + ": " + why + "\n";
    };
    for (int round = 0; round <= rounds; ++round) {
        if (!kept.empty()) {
            if (const std::string now = plc(); now != kept)
                lose(round - 1, "the word holds " + now + " after " + kept + " had landed");
        }
        if (round == rounds)
            break;
        const std::string& first = round % 2 == 0 ? a : b;
        const std::string& second = round % 2 == 0 ? b : a;
        const std::string earlier = std::to_string(1000 + 2 * round);
        const std::string later = std::to_string(1001 + 2 * round);
        std::string error;
        bool taken = client.Write(first, type, earlier, &error);
        if (taken) {
            if (!delays.empty())
                std::this_thread::sleep_for(delays[round % delays.size()]);
            taken = client.Write(second, type, later, &error);
        }
        if (!taken) {
            lose(round, "a write refused: " + error);
            kept.clear();
            continue;
        }
        std::string seen;
        const bool landed = testkit::WaitFor(
            [&] {
                seen = plc();
                if (seen != later)
                    return false;
                const std::vector<ItemValue> items = client.Read({a, b});
                return items.size() == 2 && items[0].Good() && items[0].value == later &&
                       items[1].Good() && items[1].value == later;
            },
            limit);
        if (landed) {
            kept = later;
        } else {
            lose(round, first + " wrote " + earlier + ", then " + second + " " + later +
                            ": the word holds " + seen);
            kept.clear();
        }
    }
    return lost;
}

}  // namespace road
