#pragma once
// What a program running as a service needs of its supervisor (systemd): the stop signals,
// the readiness notifications over $NOTIFY_SOCKET, and running a supervisor command.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The stop signals are SIGTERM, SIGINT and SIGHUP.
// Blocks them in the calling thread; threads started afterwards inherit it, so
// only WaitStopSignal receives them. Call on the main thread before any thread starts.
void BlockStopSignals();
// Waits at most `timeoutMs` (without limit: kWaitForever) for a stop signal: the signal
// number, or 0 on time-out.
constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;
int WaitStopSignal(std::uint32_t timeoutMs);
// Whether a stop signal waits (blocked) for WaitStopSignal; it is left waiting, so a long
// piece of work can give up early and the run then stops as it does on the signal.
bool StopSignalPending();

// Sends one notification ("READY=1", "STOPPING=1", "STATUS=...") to $NOTIFY_SOCKET. False
// when the variable is unset or the datagram could not be sent.
bool NotifySupervisor(const std::string& state);

// Whether systemd manages this machine (/run/systemd/system exists).
bool SupervisorRuns();

// Runs a program found on PATH with the arguments (no shell) and waits: its exit status, or
// -1 when it could not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& arguments);

// Whether a display is there to show windows on ($DISPLAY or $WAYLAND_DISPLAY).
bool HasDisplay();

}  // namespace platform
