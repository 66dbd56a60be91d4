#pragma once
// The observer's settings: a section of the program's profile ("Observer"), the section's and
// the keys' names taken from the string table.

#include <string>

#include "base/Format.h"
#include "driverkit/MainDialog.h"
#include "platform/ui/ProfileEntry.h"

namespace driverkit {

inline constexpr ObserverString kKeyRowCount = IDS_OBSERVER_ROWCOUNT;
inline constexpr ObserverString kKeyX = IDS_OBSERVER_X;
inline constexpr ObserverString kKeyY = IDS_OBSERVER_Y;
inline constexpr ObserverString kKeyCx = IDS_OBSERVER_CX;
inline constexpr ObserverString kKeyCy = IDS_OBSERVER_CY;
inline constexpr ObserverString kKeyVersion = IDS_OBSERVER_VERSION;

inline platform::CProfileEntry ObserverEntry(const std::string& key, int defaultValue) {
    return platform::CProfileEntry(ObserverSettingName(IDS_OBSERVER_SECTION), key, defaultValue);
}

inline platform::CProfileEntry ObserverEntry(ObserverString key, int defaultValue) {
    return ObserverEntry(ObserverSettingName(key), defaultValue);
}

// "cy(%d)": the width of grid column n. The text is data, so it is trusted only with one "%d".
inline std::string ColumnKey(int column) {
    return xbase::FormatOneInt(ObserverSettingName(IDS_OBSERVER_COLUMN), "cy(%d)", column);
}

}  // namespace driverkit
