#pragma once
// Process ids and user ids, for servers that record who they are and tests that end them.

#include <cstdint>

namespace platform {

int CurrentProcessId();
std::uint32_t CurrentUserId();
// Whether a process with the id exists (a process that ended and was reaped does not).
bool ProcessExists(int pid);
// The process group of the process; -1 when there is no such process.
int ProcessGroupOf(int pid);
// Ends the process at once (as a crash would); false when there is no such process.
bool KillProcess(int pid);

}  // namespace platform
