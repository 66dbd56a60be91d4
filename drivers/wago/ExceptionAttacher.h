#pragma once
// ExceptionAttacher: TarvoWAGO's crash reporter. At start it takes what needs the C library
// (paths, user, processors, time zone, version data) and installs handlers for the fault
// signals on an alternate stack and a terminate handler. The first fault of the process writes
// "TarvoWagoERRORLOG.txt" and "TarvoWagoMEMORY.dmp" to the data root's log folder, with
// async-signal-safe calls only; then the signal goes on to the system's default action.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace platform {
struct VersionInfo;
}

namespace wago {

inline constexpr char kCrashReportName[] = "TarvoWagoERRORLOG.txt";
inline constexpr char kCrashDumpName[] = "TarvoWagoMEMORY.dmp";
// The location of a fault outside a worker's cycle step.
inline constexpr char kMainLocation[] = "ExceptionAttacher - AfxWinMain";
inline constexpr uint32_t kCppExceptionCode = 0xE06D7363;

// Installs the reporter for this process (once; later calls do nothing). False when the
// handlers could not be installed.
bool InstallExceptionAttacher(const platform::VersionInfo& version);
// Gives the calling thread an alternate signal stack (once per thread), so that a stack
// overflow can still be reported.
void PrepareThreadForFaults();

// The description of an exception code ("an Access Violation", ...).
const char* GetExceptionDescription(uint32_t code);
// The exception code of a fault signal: its number, si_code and whether it hit a stack's guard
// page.
uint32_t ExceptionCodeOf(int signal, int code, bool stackGuard);
// Bytes as MB, rounded up.
uint64_t RoundedMBytes(uint64_t bytes);
// "%d/%d/%d %02d:%02d:%02d" (month, day, year, hour, minute, even second) of `when` shifted by
// `utcOffset` seconds into `out` (at least 32 bytes).
void FormatReportTime(char* out, std::time_t when, long utcOffset);

}  // namespace wago
