#pragma once
// Start-up of the library: folders, the configuration file, the shared status block.

#include <string>

namespace ryio {

// Reads the settings and the configuration file into Lib().settings, attaches the status
// block. Called once per load with the library lock held.
void LoadConfiguration();
// The configuration text of a file, applied to the settings (for LoadConfiguration and tests).
void ApplyConfigurationLine(const std::string& line);

}  // namespace ryio
