/*
 * Turns the comma-separated connection texts of the serial classes into settings objects. Each
 * reader splits the text into trimmed fields, fills a fresh object and hands it out as shared
 * const, or returns null with the reason in the caller's problem string. The OFFLINE word has to
 * be read before the port, because it decides whether a text without a port is acceptable. Worker
 * keys and port claims are then built from the parsed values, not from the raw text, so two
 * spellings of one setting, such as 187000 and 187500 baud, give the same key.
 */
#include "drivers/siemens/SerialSettings.h"

#include <iterator>
#include <vector>

#include "base/Format.h"
#include "driverkit/ConnectionFields.h"
#include "platform/text/NoCase.h"

namespace siemens {

namespace {

using driverkit::FieldRule;
using driverkit::TrimmedFields;
using driverkit::WholeNumber;
using platform::text::EqualsNoCase;

// The port of field 1: COMn (a ':' after it as the dialogs write it) gives n - 1, "<none>" or
// nothing of a simulated device -1; anything else is refused.
bool ReadPort(const std::vector<std::string>& f, bool offline, int& port, std::string& problem) {
    const std::string field = f.empty() ? std::string() : f[0];
    // An empty text takes this path too, since a missing first field was replaced by an empty
    // string.
    if (EqualsNoCase(field, kNoPort) || field.empty()) {
        port = -1;
        if (offline)
            return true;
        problem = "field 1 (serial port) '" + field +
                  "' names no COM port: only a simulated device (OFFLINE) runs without one";
        return false;
    }
    port = driverkit::ComPortField(field);
    if (port >= 0)
        return true;
    problem = "field 1 (serial port) '" + field + "' names no COM port (COM1, COM2, ...)";
    return false;
}

std::string PortText(int port) {
    return port < 0 ? std::string(kNoPort) : "COM" + std::to_string(port + 1);
}

// The terms are what devices sharing the port have to agree on. An offline device gets an empty
// claim even when its text names a port, so it can't collide with a device that runs on that line.
driverkit::PortClaim SerialClaim(int port, bool offline, std::vector<std::string> terms) {
    if (port < 0 || offline)
        return {};
    return {driverkit::PortClaim::kSerialPort, PortText(port), std::move(terms)};
}

// A missing field or any other word counts as online, so each reader has to refuse misspelt words
// itself.
bool IsOffline(const std::vector<std::string>& f, std::size_t at) {
    return f.size() > at && EqualsNoCase(f[at], "OFFLINE");
}

}  // namespace

long S7MPIBaud(const std::string& field) {
    const long baud = WholeNumber(field);
    return baud == 187000 ? 187500 : baud;
}

std::string AS511Settings::WorkerKey() const {
    return PortText(port) + (offline ? ",OFFLINE" : "");
}

driverkit::PortClaim AS511Settings::Claim() const {
    return SerialClaim(port, offline, {"the class AS511", "9600 baud"});
}

// Holds the values in use, defaults included: an online device on COM3 with nothing else given
// yields "COM3,19200,0,25".
std::string RK512_3964RSettings::WorkerKey() const {
    return xbase::Format("%s,%ld,%d,%ld%s", PortText(port).c_str(), baud, cpu, pause,
                         offline ? ",OFFLINE" : "");
}

driverkit::PortClaim RK512_3964RSettings::Claim() const {
    return SerialClaim(port, offline, {"the class RK512_3964R", std::to_string(baud) + " baud"});
}

std::string S7MPISettings::WorkerKey() const {
    return xbase::Format("%s,%ld,%d,%d,%ld,%d%s", PortText(port).c_str(), baud, partner, own,
                         interval, ppi ? 1 : 0, offline ? ",OFFLINE" : "");
}

driverkit::PortClaim S7MPISettings::Claim() const {
    return SerialClaim(
        port, offline,
        {lite ? "the class S7MPILite" : "the class S7MPI", std::to_string(baud) + " baud",
         ppi ? "PLC type 1 (PPI)" : "PLC type 0 (MPI)"});
}

std::shared_ptr<const AS511Settings> ReadAS511Text(const std::string& text, std::string& problem) {
    static const FieldRule kRules[] = {{"serial port", FieldRule::kText},
                                       {"mode", FieldRule::kMode}};
    const std::vector<std::string> f = TrimmedFields(text);
    auto s = std::make_shared<AS511Settings>();
    s->offline = IsOffline(f, 1);
    problem = driverkit::FieldsProblem(f, kRules, std::size(kRules), {"ONLINE", "OFFLINE"});
    // ReadPort runs only when the field rules found nothing; otherwise its message could replace
    // theirs.
    if (!problem.empty() || !ReadPort(f, s->offline, s->port, problem))
        return nullptr;
    return s;
}

std::shared_ptr<const RK512_3964RSettings> ReadRK512_3964RText(const std::string& text,
                                                               std::string& problem) {
    using R = FieldRule;
    static const FieldRule kRules[] = {
        {"serial port", R::kText},
        {"baud rate", R::kNumber, 0, 999999},
        {"CPU number", R::kNumber, 0, 4},
        {"pause between jobs", R::kNumber, 0, 60000},
        {"mode", R::kMode},
    };
    const std::vector<std::string> f = TrimmedFields(text);
    auto s = std::make_shared<RK512_3964RSettings>();
    s->offline = IsOffline(f, 4);
    problem = driverkit::FieldsProblem(f, kRules, std::size(kRules), {"ONLINE", "OFFLINE"});
    if (!problem.empty() || !ReadPort(f, s->offline, s->port, problem))
        return nullptr;
    // An absent or empty field leaves the member's default in place, for example 19200 baud or a
    // pause of 25 ms.
    const auto given = [&](std::size_t i) { return f.size() > i && !f[i].empty(); };
    if (given(1))
        s->baud = WholeNumber(f[1]);
    // The default passes this test, so a refused rate came from the text and f[1] exists for the
    // message.
    if (s->baud != 9600 && s->baud != 19200 && s->baud != 38400) {
        problem = "field 2 (baud rate) '" + f[1] + "' is none of 9600, 19200, 38400";
        return nullptr;
    }
    if (given(2))
        s->cpu = static_cast<int>(WholeNumber(f[2]));
    if (given(3))
        s->pause = WholeNumber(f[3]);
    return s;
}

std::shared_ptr<const S7MPISettings> ReadS7MPIText(const std::string& text, bool lite,
                                                   std::string& problem) {
    const std::vector<std::string> f = TrimmedFields(text);
    // Stores the reason and yields the null result in one step, so every refusal below is a single
    // return.
    auto refuse = [&](std::string why) {
        problem = std::move(why);
        return nullptr;
    };
    // This makes f[0] to f[3] safe to index below; the optional fields 5 to 7 each need their own
    // size test.
    if (f.size() < 4)
        return refuse(
            "the text has fewer than 4 fields (port, baud rate, PLC address, own address)");
    if (f.size() > 7)
        return refuse("the text has " + std::to_string(f.size()) +
                      " fields; an S7 MPI/PPI text has at most 7");
    auto s = std::make_shared<S7MPISettings>();
    s->lite = lite;
    // A misspelt word would run online the PLC the engineer meant to simulate.
    if (f.size() > 6 && !f[6].empty() && !EqualsNoCase(f[6], "OFFLINE"))
        return refuse("field 7 '" + f[6] + "' is not OFFLINE");
    s->offline = IsOffline(f, 6);
    if (!ReadPort(f, s->offline, s->port, problem))
        return nullptr;
    // Text that is no number becomes -1 here and falls to the default case of the switch.
    s->baud = S7MPIBaud(f[1]);
    switch (s->baud) {
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 115200:
        case 187500:
            break;
        default:
            return refuse("field 2 (baud rate) '" + f[1] +
                          "' is none of 9600, 19200, 38400, 57600, 115200, 187500");
    }
    // The lower bound also catches the -1 of a field that is no number.
    const long partner = WholeNumber(f[2]);
    if (partner < 0 || partner > 127)
        return refuse("field 3 (PLC address) '" + f[2] + "' is outside 0 to 127");
    const long own = WholeNumber(f[3]);
    if (own < 0 || own > 127)
        return refuse("field 4 (own address) '" + f[3] + "' is outside 0 to 127");
    s->partner = static_cast<int>(partner);
    s->own = static_cast<int>(own);
    if (f.size() > 4 && !f[4].empty()) {
        s->interval = WholeNumber(f[4]);
        if (s->interval < 0)
            return refuse("field 5 (pause between jobs) '" + f[4] + "' is no whole number of ms");
    }
    // Any other type would talk MPI to a PPI station, or the reverse.
    if (f.size() > 5 && !f[5].empty() && f[5] != "0" && f[5] != "1")
        return refuse("field 6 (PLC type) '" + f[5] + "' is neither 0 (MPI) nor 1 (PPI)");
    s->ppi = f.size() > 5 && f[5] == "1";
    // Checked last because it needs both rate and type. A missing type means MPI, so
    // "COM1,9600,2,0" is refused, while "COM1,9600,2,0,,1" is accepted as PPI with the default
    // pause of 25 ms. 19200 suits both types.
    if (s->ppi ? (s->baud != 9600 && s->baud != 19200) : s->baud == 9600)
        return refuse(s->ppi ? "field 2 (baud rate) " + f[1] +
                                   " is neither 9600 nor 19200, the PPI rates"
                             : "field 2 (baud rate) 9600 is a PPI rate; MPI runs at 19200 or more");
    // Nothing above writes to the string on success, so text left there by the caller would
    // otherwise survive beside a valid result.
    problem.clear();
    return s;
}

}  // namespace siemens
