/*
 * Turns the connection text into settings and back. The strict way, ParseS5H1Connection behind
 * ReadS5H1Text, stops at the first fault, while S5H1DialogStart puts a usable value in place of
 * what it can't take. FormatS5H1Connection drops trailing defaults, and the parser fills in the
 * same defaults for missing fields, so a shortened text reads back alike. WorkerKey relies on that
 * form to compare devices.
 */
#include "drivers/siemens/S5H1Settings.h"

#include <cstdlib>
#include <vector>

#include "base/Format.h"
#include "driverkit/ConnectionFields.h"
#include "platform/text/NoCase.h"

namespace siemens {

namespace {

using driverkit::LeadingNumber;
using driverkit::SplitConnectionText;

constexpr int kErrorFewFields = -9;
constexpr int kErrorManyFields = -22;
constexpr int kErrorTimeout = -23;
constexpr int kErrorInterval = -24;
constexpr int kErrorAddress = -25;
constexpr int kErrorFirstTsap = -26;
constexpr const char* kDefaultAddress = "080006010000";

int HexDigit(char c) {
    c = platform::text::AsciiUpper(c);
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ValidTsap(const std::string& tsap) {
    return !tsap.empty() && tsap.size() <= static_cast<std::size_t>(S5H1Settings::kMaxTsap);
}

}  // namespace

// The order of the checks decides which fault is reported when a text has several. On a failure
// the output is only partly filled: the mode is set before the ranges are checked, and the address
// bytes up to the faulty pair.
int ParseS5H1Connection(const std::string& text, S5H1Settings& out) {
    out = S5H1Settings();
    std::vector<std::string> f = driverkit::TrimmedFields(text);
    if (f.size() < static_cast<std::size_t>(S5H1Settings::kMinFields))
        return kErrorFewFields;
    if (f.size() > static_cast<std::size_t>(S5H1Settings::kMaxFields))
        return kErrorManyFields;
    long timeout = f.size() > 5 ? LeadingNumber(f[5]) : S5H1Settings::kDefaultTimeout;
    long interval = f.size() > 6 ? LeadingNumber(f[6]) : S5H1Settings::kDefaultInterval;
    out.offline = f.size() > 7 && platform::text::EqualsNoCase(f[7], "OFFLINE");
    if (timeout < 1 || timeout > 120)
        return kErrorTimeout;
    // A negative interval would be a pause of days.
    if (interval < 0 || interval > 1000)
        return kErrorInterval;
    out.timeout = static_cast<int>(timeout);
    out.interval = static_cast<int>(interval);
    if (f[0].size() != 12)
        return kErrorAddress;
    for (std::size_t i = 0; i < 6; ++i) {
        int high = HexDigit(f[0][2 * i]);
        int low = HexDigit(f[0][2 * i + 1]);
        if (high < 0 || low < 0)
            return kErrorAddress;
        // Two digits make one byte, the first in the upper half: "1A" gives 1 << 4 | 10, which is
        // 26.
        out.addressBytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    out.address = f[0];
    // The order here must be that of fields 1 to 4 in the text, because the same index picks the
    // field, the target and the error code.
    std::string* tsaps[] = {&out.receiveOwn, &out.receivePartner, &out.fetchOwn, &out.fetchPartner};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!ValidTsap(f[1 + i]))
            return kErrorFirstTsap - static_cast<int>(i);
        *tsaps[i] = f[1 + i];
    }
    return 0;
}

std::shared_ptr<const S5H1Settings> ReadS5H1Text(const std::string& text, std::string& problem) {
    auto settings = std::make_shared<S5H1Settings>();
    switch (const int rc = ParseS5H1Connection(text, *settings)) {
        case 0: {
            // Any other word would run online the PLC the engineer meant to simulate.
            const std::vector<std::string> f = driverkit::TrimmedFields(text);
            // The settings keep the mode as a flag, so the word itself is read from the text
            // again. An empty field passes and means online.
            if (f.size() > 7 && !f[7].empty() && !platform::text::EqualsNoCase(f[7], "OFFLINE") &&
                !platform::text::EqualsNoCase(f[7], "ONLINE")) {
                problem = "field 8 (mode) '" + f[7] + "' is none of ONLINE, OFFLINE";
                return nullptr;
            }
            problem.clear();
            return settings;
        }
        case kErrorFewFields:
            problem = xbase::Format("the text has fewer than %d fields", S5H1Settings::kMinFields);
            break;
        case kErrorManyFields:
            problem = xbase::Format("the text has more than %d fields", S5H1Settings::kMaxFields);
            break;
        case kErrorTimeout:
            problem = "field 6 (time-out) is outside 1 to 120 s";
            break;
        case kErrorInterval:
            problem = "field 7 (interval) is outside 0 to 1000 ms";
            break;
        case kErrorAddress:
            problem = "field 1 (Ethernet address) is not 12 hexadecimal digits";
            break;
        default:
            // Whatever has no case above is taken for a TSAP code, so a new parser code needs its
            // own case. For -28 the field is -26 + 28 + 2 = 4, counted from 1: the PC's own FETCH
            // TSAP.
            problem = xbase::Format("field %d (TSAP) is empty or longer than %d characters",
                                    kErrorFirstTsap - rc + 2, S5H1Settings::kMaxTsap);
            break;
    }
    return nullptr;
}

// A text that spells out time-out 10 and interval 25 gets the same key as one that leaves them
// out.
std::string S5H1Settings::WorkerKey() const {
    return FormatS5H1Connection(*this);
}

// Rounds down: 10 s are 10000 / 255 = 39 units, or 9945 ms. The longest time-out, 120 s, gives
// 470.
std::uint16_t S5H1TimeoutUnits(int seconds) {
    return static_cast<std::uint16_t>(seconds * 1000 / 255);
}

// A TSAP of 8 characters fills the array and leaves no terminating zero; anything longer is cut.
std::array<char, 8> S5H1Tsap(const std::string& tsap) {
    std::array<char, 8> out{};
    for (std::size_t i = 0; i < tsap.size() && i < out.size(); ++i)
        out[i] = tsap[i];
    return out;
}

S5H1Settings S5H1DialogStart(const std::string& text) {
    S5H1Settings s;
    std::vector<std::string> f = SplitConnectionText(text);
    // A missing field reads as an empty one, so each line below handles both alike.
    auto field = [&](std::size_t i) { return f.size() > i ? f[i] : std::string(); };
    s.address = field(0).size() == 12 ? field(0) : kDefaultAddress;
    s.receiveOwn = field(1).empty() ? "LT-RECEI" : field(1);
    // An empty partner TSAP takes over the PC's own, so the own one must be settled first.
    s.receivePartner = field(2).empty() ? s.receiveOwn : field(2);
    s.fetchOwn = field(3).empty() ? "LT-FETCH" : field(3);
    s.fetchPartner = field(4).empty() ? s.fetchOwn : field(4);
    long timeout = LeadingNumber(field(5));
    s.timeout =
        timeout >= 1 && timeout <= 120 ? static_cast<int>(timeout) : S5H1Settings::kDefaultTimeout;
    long interval = LeadingNumber(field(6));
    s.interval = interval >= 1 && interval <= 1000 ? static_cast<int>(interval)
                                                   : S5H1Settings::kDefaultInterval;
    s.offline = platform::text::EqualsNoCase(field(7), "OFFLINE");
    return s;
}

// Fields count by position, so a later one that differs from its default forces out those before
// it. Time-out 10 with interval 50 gives ",10,50", time-out 20 with interval 25 gives ",20", and
// OFFLINE always brings both numbers.
std::string FormatS5H1Connection(const S5H1Settings& s) {
    std::string head =
        xbase::Format("%s,%s,%s,%s,%s", s.address.c_str(), s.receiveOwn.c_str(),
                      s.receivePartner.c_str(), s.fetchOwn.c_str(), s.fetchPartner.c_str());
    if (s.offline)
        return head + xbase::Format(",%d,%d,OFFLINE", s.timeout, s.interval);
    if (s.interval != S5H1Settings::kDefaultInterval)
        return head + xbase::Format(",%d,%d", s.timeout, s.interval);
    if (s.timeout == S5H1Settings::kDefaultTimeout)
        return head;
    return head + xbase::Format(",%d", s.timeout);
}

}  // namespace siemens
