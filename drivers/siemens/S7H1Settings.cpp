/*
 * Reads the comma text into S7H1Settings, checks it, and writes settings back as text.
 * ParseS7H1Connection is lenient: it refuses only a wrong number of fields and takes whatever
 * numbers it finds, while ReadS7H1Text pairs it with the strict S7H1ConnectionProblem.
 * FormatS7H1Connection goes the other way and also supplies the worker key, so a change to the
 * written form changes which devices share a connection. A field's meaning is its position, which
 * the rule table, the parser and the formatter must agree on.
 */
#include "drivers/siemens/S7H1Settings.h"

#include <cstdlib>
#include <vector>

#include "base/Format.h"
#include "platform/text/NoCase.h"

namespace siemens {

namespace {

using driverkit::FieldRule;
using driverkit::LeadingNumber;
using driverkit::SplitConnectionText;
using driverkit::TrimField;
using platform::text::EqualsNoCase;

// Reads the leading digits and ignores what follows: "5000 ms" gives 5000, and a text without
// digits gives 0.
uint32_t Unsigned(const std::string& field) {
    return static_cast<uint32_t>(std::strtoul(field.c_str(), nullptr, 10));
}

}  // namespace

int S7LibraryMode(int connectionMode) {
    switch (connectionMode) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return 10;
        case 4:
            return 11;
        // Connection mode 0 has no case of its own and shares this result with unknown values.
        default:
            return 0;
    }
}

std::string S7H1ConnectionProblem(const std::string& text) {
    using R = FieldRule;
    // Row i checks field i, by the same index the parser uses: row 10 is the connection kind, 0 to
    // 4. A new field needs a row here, a larger kS7MaxFields and a read in ParseS7H1Connection.
    static const FieldRule kRules[kS7MaxFields] = {
        {"IP address", R::kDottedIp},
        {"rack", R::kNumber, 0, kS7MaxRack},
        {"slot", R::kNumber, 0, kS7MaxSlot},
        {"receive time-out", R::kNumber, 1, 60000},
        {"send time-out", R::kNumber, 1, 60000},
        {"connect time-out", R::kNumber, 1, 300000},
        {"interval", R::kNumber, 1, 1000},
        {"mode", R::kMode},
        {"largest read block", R::kNumber, 1, 32767},
        {"largest write block", R::kNumber, 1, 32767},
        {"connection kind", R::kNumber, 0, S7H1Settings::kConnectionModes - 1},
        {"subnet id", R::kHex},
        {"destination MPI address", R::kNumber, 0, 255},
        {"input data block", R::kNumber, 0, 65535},
        {"input mask", R::kNumber, 0, 999999999},
        {"mask data block", R::kNumber, 0, 65535},
        {"mask data block size", R::kNumber, 0, 16384},
    };
    const std::vector<std::string> f = SplitConnectionText(text);
    if (f.empty())
        return "the text is empty";
    if (f.size() > static_cast<std::size_t>(kS7MaxFields))
        return "the text has " + std::to_string(f.size()) +
               " fields; an S7 TCP/IP text has at most " + std::to_string(kS7MaxFields);
    // The other fields have a default for an empty place; the address has none.
    if (TrimField(f[0]).empty())
        return "field 1 (IP address) is empty";
    return driverkit::FieldsProblem(f, kRules, kS7MaxFields,
                                    {"ONLINE", "OFFLINE", "RANDOM", "ONLINE_SIMULATION"});
}

std::shared_ptr<const S7H1Settings> ReadS7H1Text(const std::string& text, std::string& problem) {
    return driverkit::ReadChecked<S7H1Settings>(text, problem, S7H1ConnectionProblem,
                                                ParseS7H1Connection);
}

std::string S7H1Settings::WorkerKey() const {
    return FormatS7H1Connection(*this);
}

int ParseS7H1Connection(const std::string& text, S7H1Settings& out) {
    // Reset first, so a reused object carries nothing over; after either error return it holds the
    // defaults and the field count.
    out = S7H1Settings();
    std::vector<std::string> f = SplitConnectionText(text);
    out.fieldCount = static_cast<int>(f.size());
    if (f.empty())
        return kS7TextEmpty;
    if (f.size() > static_cast<std::size_t>(kS7MaxFields))
        return kS7TextTooManyFields;
    // A field left empty keeps its default.
    auto has = [&](std::size_t i) { return f.size() > i && !TrimField(f[i]).empty(); };
    // "010.0.0.1" is the address 10.0.0.1, not an octal one.
    out.ip = TrimField(f[0]);
    // Only a dotted address is rewritten. Anything else stays as typed, since S7IpParts would turn
    // a word into 0.0.0.0.
    if (driverkit::IsDottedIp(out.ip))
        out.ip = S7IpText(S7IpParts(out.ip));
    // From here on numbers are taken without a range check; S7H1ConnectionProblem is where ranges
    // are enforced.
    if (has(1))
        out.rack = static_cast<int>(LeadingNumber(f[1]));
    if (has(2))
        out.slot = static_cast<int>(LeadingNumber(f[2]));
    if (has(3))
        out.receiveTimeout = Unsigned(f[3]);
    if (has(4))
        out.sendTimeout = Unsigned(f[4]);
    if (has(5))
        out.connectTimeout = Unsigned(f[5]);
    if (has(6))
        out.interval = Unsigned(f[6]);
    if (has(7)) {
        std::string word = TrimField(f[7]);
        // Set for any word, even an unknown one, which reads as online. CS7H1Worker takes its
        // online state from the text only when this is set.
        out.modeGiven = true;
        if (EqualsNoCase(word, "OFFLINE"))
            out.mode = S7H1Settings::Mode::kOffline;
        else if (EqualsNoCase(word, "RANDOM"))
            out.mode = S7H1Settings::Mode::kRandom;
        else if (EqualsNoCase(word, "ONLINE_SIMULATION"))
            out.mode = S7H1Settings::Mode::kOnlineSimulation;
        else
            out.mode = S7H1Settings::Mode::kOnline;
    }
    if (has(8))
        out.readBlock = static_cast<int>(LeadingNumber(f[8]));
    if (has(9))
        out.writeBlock = static_cast<int>(LeadingNumber(f[9]));
    if (has(10))
        out.connectionMode = static_cast<int>(LeadingNumber(f[10]));
    if (has(11))
        out.subnetId = static_cast<uint32_t>(std::strtoul(TrimField(f[11]).c_str(), nullptr, 16));
    if (has(12))
        out.destMpi = LeadingNumber(f[12]);
    if (has(13))
        out.inputBlock = Unsigned(f[13]);
    // Only zero or not is kept; the formatter writes the mask back as 1.
    if (has(14))
        out.maskOn = LeadingNumber(f[14]) != 0;
    if (has(15))
        out.maskBlock = Unsigned(f[15]);
    if (has(16))
        out.maskSize = Unsigned(f[16]);
    return 0;
}

std::string FormatS7H1Connection(const S7H1Settings& s) {
    using Mode = S7H1Settings::Mode;
    std::string text = s.ip;
    // The first six numbers stand in front of every longer form.
    std::string head = xbase::Format(",%d,%d,%u,%u,%u,%u", s.rack, s.slot, s.receiveTimeout,
                                     s.sendTimeout, s.connectTimeout, s.interval);
    // The input block is field 13, so everything before it is written even at its default, to hold
    // the places. The three mask fields follow only while the mask is on.
    if (s.mode == Mode::kOnlineSimulation) {
        text +=
            head + xbase::Format(",ONLINE_SIMULATION,%d,%d,%d,%08lX,%ld,%u", s.readBlock,
                                 s.writeBlock, s.connectionMode,
                                 static_cast<unsigned long>(s.subnetId), s.destMpi, s.inputBlock);
        if (s.maskOn)
            text += xbase::Format(",%u,%u,%u", 1u, s.maskBlock, s.maskSize);
        return text;
    }
    const char* word = s.mode == Mode::kOffline  ? "OFFLINE"
                       : s.mode == Mode::kRandom ? "RANDOM"
                                                 : "ONLINE";
    int fields = 0;  // how many fields after the mode word
    // Tested from the last field backwards: the first one off its default decides how many are
    // written, because those before it must hold their places. A destination MPI of 2 with the
    // rest at defaults gives 5 fields, ",111,111,0,00000000,2".
    if (s.destMpi != 0)
        fields = 5;
    else if (s.subnetId != 0)
        fields = 4;
    else if (s.connectionMode != 0)
        fields = 3;
    else if (s.writeBlock != S7H1Settings::kDefaultBlock)
        fields = 2;
    else if (s.readBlock != S7H1Settings::kDefaultBlock)
        fields = 1;
    if (fields > 0) {
        // The mode word is written here even for online, or the block lengths would move up into
        // its place.
        text += head + "," + word + xbase::Format(",%d", s.readBlock);
        if (fields >= 2)
            text += xbase::Format(",%d", s.writeBlock);
        if (fields >= 3)
            text += xbase::Format(",%d", s.connectionMode);
        if (fields >= 4)
            text += xbase::Format(",%08lX", static_cast<unsigned long>(s.subnetId));
        if (fields >= 5)
            text += xbase::Format(",%ld", s.destMpi);
        return text;
    }
    if (s.mode != Mode::kOnline)
        return text + head + "," + word;
    int numbers = 0;
    // The same backward test for the six numbers: slot 3 alone gives 2, and the text ends in
    // ",0,3". The literals must equal the defaults in S7H1Settings, or a value left out would read
    // back as another.
    if (s.interval != 25)
        numbers = 6;
    else if (s.connectTimeout != 10000)
        numbers = 5;
    else if (s.sendTimeout != 5000)
        numbers = 4;
    else if (s.receiveTimeout != 5000)
        numbers = 3;
    else if (s.slot != 2)
        numbers = 2;
    else if (s.rack != 0)
        numbers = 1;
    // In field order 1 to 6, since the loop writes the first `numbers` of them.
    const std::string all[6] = {
        xbase::Format(",%d", s.rack),           xbase::Format(",%d", s.slot),
        xbase::Format(",%u", s.receiveTimeout), xbase::Format(",%u", s.sendTimeout),
        xbase::Format(",%u", s.connectTimeout), xbase::Format(",%u", s.interval)};
    for (int i = 0; i < numbers; ++i)
        text += all[i];
    return text;
}

std::array<int, 4> S7IpParts(const std::string& ip) {
    std::array<int, 4> parts{0, 0, 0, 0};
    std::size_t start = 0;
    for (int i = 0; i < 4 && start <= ip.size(); ++i) {
        // Without a further dot the length passed to substr runs past the end and takes the rest.
        // After a trailing dot the piece is empty and reads as 0: "10.1." gives 10, 1, 0, 0.
        std::size_t dot = ip.find('.', start);
        parts[static_cast<std::size_t>(i)] =
            static_cast<int>(std::strtol(ip.substr(start, dot - start).c_str(), nullptr, 10));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

std::string S7IpText(const std::array<int, 4>& p) {
    // Printing the numbers drops leading zeros, which is how the parser brings an address into one
    // form.
    return xbase::Format("%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
}

}  // namespace siemens
