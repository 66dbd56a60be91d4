#pragma once
// TarvoVistrel's program table: its one class, registration facts, version and shell.

#include "driverkit/TheApp.h"

namespace vistrel {

// The first generation's shell with the observer's header line.
const driverkit::ShellTable& VistrelShell();
const driverkit::ServerProgram& VistrelProgram();

}  // namespace vistrel
