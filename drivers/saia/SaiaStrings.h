#pragma once
// TarvoSAIA's string table.

namespace saia {

// Adds the server's strings to the program's resources (once; later calls do nothing).
void AddSaiaStrings();

}  // namespace saia
