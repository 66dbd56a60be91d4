/*
 * Turns the start-up sources, which are the machine settings, an optional INI file and a
 * line-based configuration file, into the library's shared settings and port entries.
 * LoadConfiguration attaches the status block, checks the machine settings, settles the project
 * folder and then feeds the configuration file line by line to ApplyConfigurationLine. Lines take
 * effect in file order, and a modem port line copies the modem texts gathered so far, so it has to
 * stand behind the lines it depends on. Defaults are set before the file is read, so that its
 * lines override them.
 */
#include "libs/ryio/Config.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "libs/ryio/Archive.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/Modem.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/KnownSettings.h"

namespace ryio {

using platform::Hive;
using platform::Registry;

namespace {

// The position here is the index into modemTexts, and ModemPortLine reads index 1 (Init) and 3
// (Baud) by number, so the order must stay.
const char* const kModemKeys[] = {"Reset", "Init", "Esc",  "Baud",    "Wahl", "Abh", "Aufl",
                                  "Ok",    "Con",  "Ring", "NoCarr.", "Busy", "Err"};

// An error while looking counts as "not there", and so does a folder of that name.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::string CurrentFolder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

// The project folder from the SCADA host's INI file: the first "VBF30=" line not commented out.
std::string ProjectFromIni(const std::string& iniFile, bool& found) {
    found = false;
    std::ifstream in(iniFile);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line.find("VBF30=") == std::string::npos)
            continue;
        found = true;
        // The value ends at the first blank or control character: "VBF30=/srv/p1 old" gives
        // "/srv/p1". The cast keeps bytes from 0x80 up, which a signed char would make negative
        // and end the path early. An empty value still counts as found.
        std::string value = line.substr(line.find('=') + 1);
        std::size_t end = 0;
        while (end < value.size() && static_cast<unsigned char>(value[end]) >= '!')
            ++end;
        return value.substr(0, end);
    }
    return {};
}

// Sets up one port for a modem from "port/phone/flags/callback/code"; without a slash the fields
// are all taken from an empty text. The port number is checked first because it indexes the port
// table.
void ModemPortLine(const std::string& value) {
    Library& lib = Lib();
    Settings& s = lib.settings;
    int port = TextToValue(value);
    if (port < 1 || port > kMaxPort)
        return;
    CreatePort(port);
    TComPort* p = lib.ports[port];
    std::string rest = value;
    std::size_t slash = rest.find('/');
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    std::string fields = rest;
    std::string phone = NextField(fields, 30);
    std::string flags = NextField(fields, 255);
    std::string callBack = NextField(fields, 30);
    std::string code = Extend(NextField(fields, 255), 4, ' ');
    // A number that is no dial text is not taken: it would reach the modem as a command.
    if (!IsDialText(phone))
        phone.clear();
    if (!IsDialText(callBack))
        callBack.clear();
    ToShort(phone, p->phone);
    // 'P' makes the port passive and also lets it answer calls; '+' only lets it answer; other
    // text does neither.
    p->passive = !flags.empty() && flags[0] == 'P';
    p->answerCalls = !flags.empty() && (flags[0] == 'P' || flags[0] == '+');
    ToShort(callBack, p->callBack);
    ToShort(code, p->defaultCode);
    ToShort(code, p->accessCode);
    // Com.cpp reads this mark to exempt the port from settling and draining: an answer goes to its
    // handler at once.
    p->modemPort = 1;
    // The modem's baud comes from the "[Baud]" text of an earlier line; none yet gives 0.
    std::string baud = s.modemTexts.size() > 3 ? s.modemTexts[3] : std::string();
    p->modemLine.baud = static_cast<std::uint16_t>(TextToValue(baud));
    p->modemLine.receive = ModemReceive;
    p->modemLine.start = ModemInit;
    p->modemLine.stop = HangUp;
    p->modemLine.spare = nullptr;
    // Copies the parameters into the port's TFCom, creating it if needed, so a later change to
    // modemLine alone does not reach the line.
    SetLineParams(port, p->modemLine);
    ToShort(s.modemTexts.size() > 1 ? s.modemTexts[1] : std::string(), p->initString);
}

}  // namespace

// Keys are searched in the whole line, value included. Down to [ReadMaxCnt] the first match ends
// the work, so the order of the tests decides when a line holds two keys.
void ApplyConfigurationLine(const std::string& raw) {
    Settings& s = Lib().settings;
    std::string line = raw;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!line.empty() && line[0] == ';')
        return;
    std::size_t eq = line.find('=');
    // A line without '=' is its own value.
    std::string value = TrimLeft(eq == std::string::npos ? line : line.substr(eq + 1));
    auto has = [&](const char* key) { return line.find(key) != std::string::npos; };
    std::int32_t number = TextToValue(value);
    if (has("[Projekt]")) {
        s.projects.push_back(value);
        AddArchiveProject(value);
        return;
    }
    if (has("[Rufnum")) {
        // The whole line is kept, not just its value, and an exact repeat is dropped.
        if (std::find(s.dialJobs.begin(), s.dialJobs.end(), line) == s.dialJobs.end())
            s.dialJobs.push_back(line);
        return;
    }
    if (has("[NoTimeOutError]")) {
        s.noTimeoutError = true;
        return;
    }
    if (has("[TimeOut]")) {
        // Division drops the remainder: 125 gives 12, the same as the default.
        s.stationTimeout = static_cast<std::int16_t>(number / 10);
        return;
    }
    if (has("[LZConnect]")) {
        s.archiveConnect = static_cast<std::int16_t>(number / 10);
        return;
    }
    if (has("[Priority]")) {
        // Only the first letter counts, in lower case; another one leaves the priority as it was.
        // The receive thread subtracts the number from its nice value when it is created, so 'm'
        // (2) raises it further than 'h' (1).
        char c = value.empty() ? '\0' : value[0];
        if (c == 'h')
            s.priority = 1;
        else if (c == 'l')
            s.priority = -1;
        else if (c == 'm')
            s.priority = 2;
        else if (c == 'n')
            s.priority = 0;
        return;
    }
    if (has("[StartWait]")) {
        s.startWait = static_cast<std::uint16_t>(number);
        return;
    }
    if (has("[InitWait]")) {
        s.initWait = static_cast<std::uint16_t>(number);
        return;
    }
    if (has("[ReadWaitZykl]")) {
        s.readPause = static_cast<std::uint16_t>(number);
        return;
    }
    if (has("[ReadMaxCnt]")) {
        s.readMaxCount = static_cast<std::uint16_t>(number);
        return;
    }
    // The modem keys are all looked at on every remaining line.
    if (has("[ModemPort]"))
        ModemPortLine(value);
    if (has("[ConnectTime]"))
        s.connectTime = static_cast<std::int16_t>(number * 6);
    if (has("[ConnectWait]"))
        s.connectWait = static_cast<std::uint16_t>(number);
    if (has("[CallWait]"))
        s.callWait = static_cast<std::int16_t>(number / 10);
    if (has("[CallCnt]"))
        s.callCount = static_cast<std::uint16_t>(number);
    // The list grows only up to the matching key: "[Ok]" leaves at least 8 entries, while a line
    // with none of these keys fills all 13.
    for (std::size_t i = 0; i < std::size(kModemKeys); ++i) {
        if (s.modemTexts.size() <= i)
            s.modemTexts.emplace_back();
        if (has(("[" + std::string(kModemKeys[i]) + "]").c_str())) {
            s.modemTexts[i] = value;
            break;
        }
    }
}

void LoadConfiguration() {
    Library& lib = Lib();
    Settings& s = lib.settings;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
    s.startText = std::string("Start:") + stamp;

    std::string error;
    lib.block = StatusBlock::Attach(&error);
    if (lib.block) {
        // Only a newly created block gets the starting categories; one that already existed keeps
        // its own.
        if (lib.block->Created())
            for (int port = 1; port <= kMaxPort; ++port)
                lib.block->Set16(StatusBlock::Port(port) + sh::kCategories, 1);
        lib.block->Set16(sh::kLoads, static_cast<std::uint16_t>(lib.block->Get16(sh::kLoads) + 1));
    }
    // Without the block the library runs and reports to no monitor.
    s.monitorInstalled = lib.block && FileExists(s.exeFolder + "/Portscope");
    s.stationTimeout = 12;

    namespace rule = platform::settings;
    platform::HiveSettings machine(Hive::LocalMachine);
    std::string project = machine.Text(rule::kRyProjectFolder).value_or("");
    const std::string ini = machine.Text(rule::kRyScadaIni).value_or("");
    // Read where they are used; named here, once, with the others.
    machine.Text(rule::kRyScrambleText);
    machine.Text(rule::kRyNamePrefix);
    // Asked after the reads above so that it can cover them all. A problem ends the load before
    // any folder or configuration file is touched.
    s.settingsProblem = machine.ProblemText();
    if (!s.settingsProblem.empty()) {
        platform::LogError("RY_IO starts no bus: %s", s.settingsProblem.c_str());
        return;
    }
    // The machine setting wins, then the INI entry, then the current folder.
    if (project.empty()) {
        project = CurrentFolder();
        bool found = false;
        if (!ini.empty() && FileExists(ini)) {
            std::string fromIni = ProjectFromIni(ini, found);
            if (found)
                project = fromIni;
        }
    }
    // The length check keeps a bare "/" from becoming empty.
    while (project.size() > 1 && project.back() == '/')
        project.pop_back();
    s.projectFolder = project;
    s.workFolder = project + "/Work";
    ForceFolder(s.workFolder);
    // Cleared here because the key can only switch it on.
    s.noTimeoutError = false;

    std::string file = project + "/RY-IoDll.cfg";
    // Which file exists also picks the read pacing defaults; they are set before the lines are
    // applied, so [ReadWaitZykl] and [ReadMaxCnt] still win.
    if (FileExists(file)) {
        s.readPause = 30, s.readMaxCount = 30;
    } else {
        file = s.exeFolder + "/modem.cfg";
        s.readPause = 5, s.readMaxCount = 1000;
    }
    s.startWait = 0;
    bool read = false;
    if (FileExists(file)) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            ApplyConfigurationLine(line);
        read = true;
        s.configFile = file;
    }
    s.modemTexts.emplace_back();
    s.modemTexts.push_back("<A" + HexDigits(39, 2));
    // Also replaces an explicit 0; without a configuration file the value stays untouched.
    if (read && s.connectTime == 0)
        s.connectTime = 2;
    s.modemMessages.clear();
    std::ifstream messages(s.exeFolder + "/modemtxt.cfg");
    std::string line;
    while (std::getline(messages, line)) {
        // The file may come from a Windows installation: its lines end in CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines are kept, so a message's index follows its line in the file; a missing file
        // leaves the list empty.
        s.modemMessages.push_back(line);
    }
}

}  // namespace ryio
