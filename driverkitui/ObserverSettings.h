#pragma once
// The observer's settings: section "Observer" of the program's profile.

#include <string>

#include "platform/ui/ProfileEntry.h"

namespace driverkit {

inline constexpr const char* kObserverSection = "Observer";
inline constexpr const char* kKeyRowCount = "RowCount";
inline constexpr const char* kKeyX = "x";
inline constexpr const char* kKeyY = "y";
inline constexpr const char* kKeyCx = "cx";
inline constexpr const char* kKeyCy = "cy";
inline constexpr const char* kKeyVersion = "Version";

inline platform::CProfileEntry ObserverEntry(const std::string& key, int defaultValue) {
    return platform::CProfileEntry(kObserverSection, key, defaultValue);
}

// "cy(%d)": the width of grid column n.
inline std::string ColumnKey(int column) {
    return "cy(" + std::to_string(column) + ")";
}

}  // namespace driverkit
