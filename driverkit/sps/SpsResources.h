#pragma once
// The strings every Siemens server adds to its string table: the names of the built-in items
// (2000 onward) and the server's own texts of the driver error codes (5000 to 5064).

namespace driverkit {

// Adds the strings to the program's resources; a second call changes nothing.
void AddSpsResources();

}  // namespace driverkit
