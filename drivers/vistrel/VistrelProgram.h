#pragma once
// TarvoVistrel's program table: its one class, registration facts and version.

#include "driverkit/TheApp.h"

namespace vistrel {

const driverkit::ServerProgram& VistrelProgram();

}  // namespace vistrel
