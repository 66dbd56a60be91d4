#pragma once
// The start of Quorvix: the run mode from the command line, the single-instance guard, the
// toolkit's set-up, the registration modes, the service (in the foreground under systemd) and
// the client-started run. app/Quorvix.cc holds only main.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/opc/HttpAccess.h"

namespace quorvix {

enum class RunMode : int {
    Service = 0,
    Window = 1,
    RegServer = 2,
    UnregServer = 3,
    RegService = 4,
    UnregService = 5,
    Embedded = 6,
};

// The whole command line against the mode table, without regard to case; anything else
// (also a switch with a second word or a trailing blank) is the windowed program.
RunMode ParseRunMode(const std::string& commandLine);
// The arguments after the program name joined by single blanks, as one command line.
std::string JoinCommandLine(int argc, char** argv);

// Exit codes; on Linux the status is their low byte (254, 253).
constexpr int kExitSecondInstance = -2;
constexpr int kExitServiceStartFailed = -3;
// The windowed program cannot run (no display, or no main window in this build).
constexpr int kExitNoWindow = 1;
// A registration mode failed (its message is on standard error and in the log).
constexpr int kExitRegistrationFailed = -4;

constexpr const char* kServerClassId = "{E4EBF7FA-CCAC-4125-A611-EAC4981C00EA}";
constexpr const char* kVersionIndependentProgId = "Quorvix.DA.XML-DA.Server.DA";
constexpr const char* kProgId = "Quorvix.DA.XML-DA.Server.DA.1";
constexpr const char* kServerDescription = "Quorvix DA XML-DA Server DA";
constexpr int kMajorVersion = 1;
constexpr int kMinorVersion = 0;
constexpr int kBuildVersion = 1;
constexpr const char* kInstanceMutexName = "Quorvix-018FA840-B10D-11D3-BC36-006067709674";

// XML-DA settings below HKLM\<kXmlDaKey>, each with its default.
extern const char* const kXmlDaKey;
struct XmlDaSettings {
    std::uint16_t port = 8081;                     // "Port", 1 to 65535
    std::string listenAddress;                     // "ListenAddress", empty: 127.0.0.1 only
    std::uint32_t maxConnectionsPerAddress = 256;  // "MaxConnectionsPerAddress", 1 to 1250
    std::uint32_t headTimeoutSeconds = 5;          // "HeadTimeout", 1 to 3600
    std::uint32_t maxPingRateMs = 180000;          // "MaxPingRate", 1000 to 86400000
    // Users (<kXmlDaKey>\Users), "AnonymousAccess", "AllowedClients", "Certificate",
    // "PrivateKey".
    platform::opc::HttpAccess access;
};
// How long a call to a communication server may take before the server counts as hung:
// HKLM\<kProgramKey>, "CallTimeout" (DWORD, milliseconds, 1 to 3600000, default 10000).
extern const char* const kProgramKey;
constexpr int kDefaultCallTimeoutMs = 10000;

// What a start takes from the registry store, each with its default: the XML-DA settings and
// the call time-out; the trace options, the service's workbook setting ("File For Service") and
// unit folder are read too, for their problems only (their own readers take them). `problems`
// names every value
// that is present but cannot be used (its hive file and line) and every hive that does not parse: a
// start with problems refuses to run rather than serve elsewhere or wider than configured. `Quorvix
// --check` reads the same.
struct StartSettings {
    XmlDaSettings xmlDa;
    int callTimeoutMs = kDefaultCallTimeoutMs;
    std::vector<std::string> problems;
};
StartSettings ReadStartSettings();
// The settings' problems after those of the other hives that do not parse (the classes and the
// user's), each with its file and line.
std::vector<std::string> RegistryProblems(const StartSettings& settings);

// The class registration in the classes hive: ProgIDs and the class key with the executable.
bool RegisterServerClass(const std::string& executable);
void UnregisterServerClass();

class CServerApp;
class CQuorvixDoc;

// The windowed program, installed by the program that links the windows; without it (or
// without a display) the windowed mode refuses to start.
struct WindowedProgram {
    // The application object that shows windows (argc/argv are the program's own); null when
    // the display cannot be reached.
    std::function<std::unique_ptr<CServerApp>(int& argc, char** argv)> makeApp;
    // Shows the main window on the opened document until it closes or a stop signal comes;
    // answers the exit code.
    std::function<int(CServerApp& app, CQuorvixDoc& document)> run;
};
void SetWindowedProgram(WindowedProgram program);

// The workbook of the windowed run: the one named on the command line (quotes taken off, a
// relative path made absolute from the current folder), else the last file of the profile.
std::string WindowedWorkbook(const std::string& commandLine, const std::string& lastFile);

// The usage text of --help.
std::string Usage();
// What a start asks before anything starts: "--help" (the usage) and "--version" on standard
// output, exit 0; an option Quorvix does not know (or a switch with more words beside it),
// named on standard error, exit 2. Null: the command line is a run mode's.
std::optional<int> AnswerCommandLine(int argc, char** argv);

// The program: the process exit code.
int QuorvixMain(int argc, char** argv);

}  // namespace quorvix
