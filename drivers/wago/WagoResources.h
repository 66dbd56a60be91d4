#pragma once
// The strings the WAGO server adds to its string table: the names of its special items
// (2000 onward).

namespace wago {

// Adds the strings to the program's resources; a second call changes nothing.
void AddWagoResources();

}  // namespace wago
