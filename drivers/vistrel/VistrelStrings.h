#pragma once
// TarvoVistrel's string table.

namespace vistrel {

// Adds the server's strings to the program's resources (once; later calls do nothing).
void AddVistrelStrings();

}  // namespace vistrel
