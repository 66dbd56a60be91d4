// VistrelSim: a simulated Vistrel network server for tests and benchmarks. It keeps a table
// of named text values and serves the network frames: a six-character header ("%6d", the
// body's length) and the body. A READ body is answered with the pairs of the names asked for
// ("<_...UNKNOWN..._>" for a name not in the table), a WRITE body sets values and is not
// answered, "quit" closes the connection.
//
// Usage: VistrelSim [--address A] [--port P]
//   --address  listen address (default 127.0.0.1); --port the port (default 0: a free port)
//
// When listening it prints "ready ADDRESS PORT". It ends at the end of stdin. Lines on stdin
// are commands, each answered by one line:
//   set NAME VALUE   -> "ok" (VALUE: the rest of the line after one blank, may be empty)
//   get NAME         -> "value VALUE" or "none"
//   fault none|pieces|late MS|silent|badheader|reset -> "ok": from now on READ answers come
//                       normally, with header and body in pieces, MS late, never, with a
//                       header that is no number, or (once) the connection is reset
//   history          -> "history N,N,...": the names per READ since the last "history"
//   last             -> "last HEX": the last message body received
//   accepts          -> "accepts N": connections accepted so far
//   quits            -> "quits N": "quit" messages received so far
//   writes           -> "writes N": WRITE messages received so far

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/TcpConnection.h"
#include "sim/kit/TcpRead.h"

namespace {

using platform::TcpConnection;
using platform::TcpListener;

enum class Fault { kNone, kPieces, kLate, kSilent, kBadHeader, kReset };

const std::string kNext = "<_..._NEXT_..._>";
const std::string kPair = "<_...=..._>";
const std::string kUnknown = "<_...UNKNOWN..._>";

struct Shared {
    std::mutex lock;
    std::map<std::string, std::string> values;
    Fault fault = Fault::kNone;
    int lateMs = 0;
    std::vector<int> history;
    std::string last;
    int accepts = 0;
    int quits = 0;
    int writes = 0;
    std::atomic<bool> stop{false};
};

Shared g;

bool ReadMessage(TcpConnection& c, std::string& body) {
    char header[7] = {};
    if (!sim::ReadExact(c, header, 6, g.stop))
        return false;
    char* end = nullptr;
    long length = std::strtol(header, &end, 10);
    if (length < 1 || length > 999999)
        return false;
    body.assign(static_cast<std::size_t>(length), '\0');
    return sim::ReadExact(c, body.data(), body.size(), g.stop);
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// The text between open and close tags; false when the body has no such element.
bool Between(const std::string& body, const std::string& open, const std::string& close,
             std::string& out) {
    std::size_t a = body.find(open);
    std::size_t b = body.rfind(close);
    if (a == std::string::npos || b == std::string::npos || b < a + open.size())
        return false;
    out = body.substr(a + open.size(), b - a - open.size());
    return body.rfind("<Vistrel", 0) == 0;
}

std::string Framed(const std::string& body) {
    char header[16];
    std::snprintf(header, sizeof header, "%6d", static_cast<int>(body.size()));
    return header + body;
}

void SendInPieces(TcpConnection& c, const std::string& message) {
    // The header in three pieces, then the body in two.
    std::size_t cuts[] = {0, 2, 4, 6, 6 + (message.size() - 6) / 2, message.size()};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        if (cuts[i + 1] > cuts[i])
            c.Send(message.data() + cuts[i], cuts[i + 1] - cuts[i]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// False when the connection is to end.
bool Serve(TcpConnection& c, const std::string& body) {
    std::string inner;
    if (body == "quit") {
        std::lock_guard<std::mutex> l(g.lock);
        ++g.quits;
        return false;
    }
    if (Between(body, "<WRITE>", "</WRITE>", inner)) {
        std::lock_guard<std::mutex> l(g.lock);
        ++g.writes;
        for (const std::string& piece : Split(inner, kNext)) {
            std::vector<std::string> parts = Split(piece, kPair);
            if (parts.size() == 2)
                g.values[parts[0]] = parts[1];
        }
        return true;
    }
    if (!Between(body, "<READ>", "</READ>", inner))
        return true;  // not understood: no answer
    std::vector<std::string> names = Split(inner, kNext);
    std::string reply;
    Fault fault;
    int late;
    {
        std::lock_guard<std::mutex> l(g.lock);
        g.history.push_back(static_cast<int>(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i)
                reply += kNext;
            auto it = g.values.find(names[i]);
            reply += names[i] + kPair + (it == g.values.end() ? kUnknown : it->second);
        }
        fault = g.fault;
        late = g.lateMs;
        if (fault == Fault::kReset)
            g.fault = Fault::kNone;
    }
    switch (fault) {
        case Fault::kReset:
            c.CloseHard();
            return false;
        case Fault::kSilent:
            return true;
        case Fault::kBadHeader:
            c.Send("   abc", 6);
            return true;
        case Fault::kLate:
            std::this_thread::sleep_for(std::chrono::milliseconds(late));
            break;
        case Fault::kPieces:
            SendInPieces(c, Framed(reply));
            return true;
        case Fault::kNone:
            break;
    }
    std::string message = Framed(reply);
    c.Send(message.data(), message.size());
    return true;
}

void Session(TcpConnection c) {
    std::string body;
    while (ReadMessage(c, body)) {
        {
            std::lock_guard<std::mutex> l(g.lock);
            g.last = body;
        }
        if (!Serve(c, body))
            return;
    }
}

struct Sessions {
    std::mutex lock;
    std::list<std::thread> threads;
};

void AcceptLoop(TcpListener& listener, Sessions& sessions) {
    while (!g.stop) {
        TcpConnection c = listener.Accept(200);
        if (!c.IsOpen())
            continue;
        {
            std::lock_guard<std::mutex> l(g.lock);
            ++g.accepts;
        }
        std::lock_guard<std::mutex> l(sessions.lock);
        sessions.threads.emplace_back(
            [conn = std::move(c)]() mutable { Session(std::move(conn)); });
    }
}

std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : s) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Command(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::lock_guard<std::mutex> l(g.lock);
    if (word == "set") {
        std::string name;
        in >> name;
        if (name.empty())
            return "error bad arguments";
        std::string value;
        std::getline(in, value);
        if (!value.empty() && value[0] == ' ')
            value.erase(0, 1);
        g.values[name] = value;
        return "ok";
    }
    if (word == "get") {
        std::string name;
        in >> name;
        auto it = g.values.find(name);
        return it == g.values.end() ? "none" : "value " + it->second;
    }
    if (word == "fault") {
        std::string kind;
        in >> kind;
        if (kind == "none")
            g.fault = Fault::kNone;
        else if (kind == "pieces")
            g.fault = Fault::kPieces;
        else if (kind == "silent")
            g.fault = Fault::kSilent;
        else if (kind == "badheader")
            g.fault = Fault::kBadHeader;
        else if (kind == "reset")
            g.fault = Fault::kReset;
        else if (kind == "late" && (in >> g.lateMs))
            g.fault = Fault::kLate;
        else
            return "error bad fault";
        return "ok";
    }
    if (word == "history") {
        std::string s = "history ";
        for (std::size_t i = 0; i < g.history.size(); ++i)
            s += (i ? "," : "") + std::to_string(g.history[i]);
        g.history.clear();
        return s;
    }
    if (word == "last")
        return "last " + Hex(g.last);
    if (word == "accepts")
        return "accepts " + std::to_string(g.accepts);
    if (word == "quits")
        return "quits " + std::to_string(g.quits);
    if (word == "writes")
        return "writes " + std::to_string(g.writes);
    return "error unknown command";
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "VistrelSim: %s needs a value\n", opt.c_str());
            return 2;
        }
        std::string value = argv[++i];
        if (opt == "--address") {
            address = value;
        } else if (opt == "--port") {
            port = std::strtol(value.c_str(), nullptr, 10);
        } else {
            std::fprintf(stderr, "VistrelSim: bad option %s\n", opt.c_str());
            return 2;
        }
    }
    if (port < 0 || port > 0xFFFF) {
        std::fprintf(stderr, "VistrelSim: bad port\n");
        return 2;
    }
    TcpListener listener;
    if (!listener.Listen(address, static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "VistrelSim: cannot listen on %s\n", address.c_str());
        return 1;
    }
    Sessions sessions;
    std::thread acceptor([&] { AcceptLoop(listener, sessions); });
    std::cout << "ready " << address << " " << listener.Port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << Command(line) << std::endl;
    g.stop = true;
    acceptor.join();
    std::lock_guard<std::mutex> l(sessions.lock);
    for (auto& t : sessions.threads)
        t.join();
    return 0;
}
