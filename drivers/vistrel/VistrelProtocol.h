#pragma once
// The text frames of the Vistrel network server and the connection text of a device.
//
// Request bodies: "<Vistrel>" (or "<Vistrel-APP>") then "<READ>" with the item names joined
// by the next separator, or "<WRITE>" with name/value pairs, closed by "</READ></Vistrel>" or
// "</WRITE></Vistrel>". A reply is cut at every next separator into pieces, and a piece that
// the pair separator cuts into exactly two parts is a (name, value) pair.
//
// Texts inside a process are UTF-8; on the wire they are Windows-1252.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driverkit/DeviceSettings.h"

namespace vistrel {

inline constexpr std::string_view kNextSeparator = "<_..._NEXT_..._>";
inline constexpr std::string_view kPairSeparator = "<_...=..._>";
inline constexpr std::string_view kUnknownValue = "<_...UNKNOWN..._>";
inline constexpr std::string_view kCloseBody = "quit";

using NameValue = std::pair<std::string, std::string>;

// Whether a name or value text can travel: the wire format has no escape, so a text holding
// the start of a separator ("<_...") or a closing tag ("</") would change the message; and it
// must be representable in Windows-1252.
bool IsSendableText(std::string_view text);

// The frame head: "<Vistrel>" without application, else "<Vistrel-%s>".
std::string FrameHead(const std::string& application);
// Bodies from wire texts (already Windows-1252).
std::string ReadRequestBody(const std::string& application, const std::vector<std::string>& names);
std::string WriteMessageBody(const std::string& application, const std::vector<NameValue>& pairs);
// The bytes a read request adds for one more name (with its separator when not the first).
size_t ReadRequestNameCost(const std::string& name, bool first);
// The pairs of a reply body, in order.
std::vector<NameValue> ParseReply(std::string_view body);

// UTF-8 to Windows-1252: false when a character has no place in that code page.
bool Utf8ToWindows1252(std::string_view text, std::string& out);

// The connection text: server, port, application, pause (the whole text upper-cased).
// A device's settings: the server, its port, the application and the pause. The worker key is
// all four, with the server as the address its name resolved to when the text was read, so
// devices share a worker (and a connection) only with devices that name the same server port
// and application and pause alike.
struct VistrelConnection : driverkit::CDeviceSettings {
    std::string server = "127.0.0.1";
    uint32_t port = 2200;
    std::string application;
    uint32_t pause = 25;
    std::string address;  // the server's resolved address; empty: the name as it stands

    std::string WorkerKey() const override;
};

// Applies the defaults and limits of every field; always true.
bool ParseVistrelConnection(const std::string& text, std::string& server, uint32_t& port,
                            std::string& application, uint32_t& pause);
bool ParseVistrelConnection(const std::string& text, VistrelConnection& out);
// Why a text does not read as "server,port,application,pause" (a port or pause that is no
// whole number, more than four fields); empty when it does.
std::string VistrelConnectionProblem(const std::string& text);
// "server,port,application,pause"; always true.
bool FormatVistrelConnection(const std::string& server, uint32_t port,
                             const std::string& application, uint32_t pause, std::string& text);

}  // namespace vistrel
