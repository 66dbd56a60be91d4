/*
 * Turns a device's connection text into its port and bus settings. ReadRYText is the way in: it
 * runs a strict check that words the first fault it finds, and only a text without one goes on to
 * the lenient parser. Check and parser each cut the text at ';' and ',' in the same way, so a
 * change to the token rules has to be made in both. The settings then write themselves back in one
 * fixed form, which serves as worker key and port claim.
 */
#include "drivers/rybus/DeviceStringInfo.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

namespace rybus {

namespace {

// The casts here and below matter: isspace and its relatives are undefined for negative values,
// which a plain char above 127 can be.
std::string Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return std::string(s);
}

std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The leading decimal number, 0 when there is none; saturates instead of overflowing.
int LeadingNumber(const std::string& s, std::size_t from) {
    long v = 0;
    for (std::size_t i = from; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
        v = std::min(v * 10 + (s[i] - '0'), 0x7FFFFFFFL);
    return static_cast<int>(v);
}

// 0 means no bus; the bus constants start at 1, so it can't be mistaken for one.
int BusLetter(char c) {
    switch (std::toupper(static_cast<unsigned char>(c))) {
        case 'A':
            return CRYDeviceStringInfo::kBusA;
        case 'B':
            return CRYDeviceStringInfo::kBusB;
        case 'C':
            return CRYDeviceStringInfo::kBusC;
        default:
            return 0;
    }
}

// Nine digits at most keep the value within an int, so LeadingNumber later reads the same number
// without saturating. "007" passes as 7; "0" and ten digits are refused.
bool PortNumber(const std::string& s) {
    return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos &&
           std::atol(s.c_str()) >= 1;
}

bool BusName(const std::string& s) {
    return s.size() == 1 && BusLetter(s[0]) != 0;
}

}  // namespace

std::string RYDeviceStringProblem(std::string_view text) {
    if (Trim(text).empty())
        return "the text is empty; it names the port and the bus (com1,busA)";
    int index = 0;
    // The bound is <= so that an empty last token is still visited: "com1," has size 5, the second
    // round starts at 5, finds nothing and leaves start at 6.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find_first_of(";,", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string token = Trim(text.substr(start, end - start));
        start = end + 1;
        // Empty tokens are skipped but counted, so in "com1,,busX" the bad word is reported as
        // token 3.
        ++index;
        const std::string where = "token " + std::to_string(index) + " '" + token + "'";
        if (token.empty())
            continue;
        const std::size_t eq = token.find('=');
        // A token that begins with '=' has no key and is judged as a bare word, just as Parse
        // does.
        if (eq != std::string::npos && eq > 0) {
            const std::string key = Upper(Trim(std::string_view(token).substr(0, eq)));
            const std::string value = Upper(Trim(std::string_view(token).substr(eq + 1)));
            if (key == "PORT" && !PortNumber(value))
                return where + ": the port is no number from 1";
            if (key == "BUSTYPE" && !BusName(value))
                return where + ": the bus is none of A, B, C";
            if (key != "PORT" && key != "BUSTYPE")
                return where + ": the key is none of PORT, BUSTYPE";
            continue;
        }
        // Blanks around '=' are trimmed, but not those inside a bare word: "port = 2" passes, "com
        // 2" does not.
        const std::string upper = Upper(token);
        if (upper.compare(0, 3, "COM") == 0) {
            if (!PortNumber(upper.substr(3)))
                return where + " names no port (com1, com2, ...)";
        } else if (upper.compare(0, 3, "BUS") == 0) {
            if (!BusName(upper.substr(3)))
                return where + " names no bus (busA, busB, busC)";
        } else {
            return where + " is none of comN, busA, busB, busC, PORT=, BUSTYPE=";
        }
    }
    return std::string();
}

// Later tokens overwrite earlier ones, so "com1,com2" ends with port 2. The result is that of the
// last token, unless one fails and ends the loop early.
int CDeviceStringInfo::Parse(std::string_view text) {
    Reset();
    if (text.empty())
        return Clear();
    int result = 0;
    int index = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(";,", start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string token = Trim(text.substr(start, end - start));
        ++index;
        std::size_t eq = token.find('=');
        if (eq == std::string::npos || eq == 0) {
            result = ParseToken(index, token);
        } else {
            result = ParseKeyValue(index, Upper(Trim(std::string_view(token).substr(0, eq))),
                                   Upper(Trim(std::string_view(token).substr(eq + 1))));
            // A key the class doesn't know gives the whole token, in its original case, a second
            // chance as a bare word.
            if (result == 1)
                result = ParseToken(index, token);
        }
        if (result < 0) {
            Reset();
            Clear();
            return result;
        }
        start = end + 1;
    }
    return result;
}

int CDeviceStringInfo::ParseKeyValue(int, const std::string&, const std::string&) {
    return 1;
}

int CDeviceStringInfo::ParseToken(int, const std::string&) {
    return 0;
}

int CRYDeviceStringInfo::ParseKeyValue(int, const std::string& key, const std::string& value) {
    if (key == "PORT") {
        port = LeadingNumber(value, 0);
        return 0;
    }
    if (key == "BUSTYPE") {
        busType = value.empty() ? 0 : BusLetter(value[0]);
        return 0;
    }
    return 1;
}

// Unknown words are passed over with 0, and a part no token names keeps its initial value: "com2"
// alone gives port 2 on bus A. Refusing unknown words is left to RYDeviceStringProblem.
int CRYDeviceStringInfo::ParseToken(int, const std::string& token) {
    if (token.size() >= 3 && strncasecmp(token.c_str(), "com", 3) == 0)
        port = LeadingNumber(token, 3);
    else if (token.size() >= 3 && strncasecmp(token.c_str(), "bus", 3) == 0)
        busType = token.size() > 3 ? BusLetter(token[3]) : 0;
    return 0;
}

namespace {

// Expects 1 to 3, as BusLetter gives for a checked text: 2 becomes 'A' + 2 - 1, which is 'B'.
char BusChar(int busType) {
    return static_cast<char>('A' + busType - CRYDeviceStringInfo::kBusA);
}

}  // namespace

// Built from the parsed numbers and not from the text, so "com1,busA" and "PORT=01;bustype=a" both
// give "Port=1;BusType=A".
std::string RYSettings::WorkerKey() const {
    return "Port=" + std::to_string(port) + ";BusType=" + BusChar(busType);
}

driverkit::PortClaim RYSettings::Claim() const {
    return {driverkit::PortClaim::kSerialPort,
            "COM" + std::to_string(port),
            {std::string("bus ") + BusChar(busType)}};
}

// The problem is overwritten on each call and is empty exactly when settings are returned.
std::shared_ptr<const RYSettings> ReadRYText(const std::string& text, std::string& problem) {
    problem = RYDeviceStringProblem(text);
    CRYDeviceStringInfo info;
    if (problem.empty() && info.Parse(text) < 0)
        problem = "the device string names no port and bus";
    if (!problem.empty())
        return nullptr;
    auto settings = std::make_shared<RYSettings>();
    settings->port = info.port;
    settings->busType = info.busType;
    return settings;
}

}  // namespace rybus
