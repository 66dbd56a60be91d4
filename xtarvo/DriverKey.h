#pragma once
// The driver key: every communication server lists its classes in the classes hive under
// "Tarvo\{CLSID}" with the class's display name as the default value, and Quorvix reads its
// driver titles from there.

#include <string>
#include <string_view>

namespace xtarvo {

inline constexpr const char* kDriverKey = "Tarvo";

// "<key>\<clsid>", the key of one class below the driver key.
inline std::string DriverClassKey(std::string_view clsid, std::string_view key = kDriverKey) {
    std::string path(key);
    path += '\\';
    path += clsid;
    return path;
}

}  // namespace xtarvo
