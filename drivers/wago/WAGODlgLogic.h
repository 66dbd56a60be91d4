#pragma once
// CWAGODlg's logic without widgets: what the settings dialog of a WAGO coupler shows for a
// connection text, and the text it gives back on OK.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wago {

struct WagoDlgFields {
    // The address control's four fields; 127.0.0.1 unless the text names a dotted address.
    std::array<std::uint32_t, 4> address{127, 0, 0, 1};
    // The text's first field when it is no dotted address (a host name): kept on OK as long as
    // the user leaves the address alone.
    std::string host;
    std::string timeout;  // the edits' texts
    std::string pause;
    bool simulation = false;
};

// The fields for a connection text (the coupler worker's defaults and limits; a time-out of 0
// is shown as it is, so the user corrects it).
WagoDlgFields ReadWagoConnection(const std::string& connection);

enum class WagoDlgProblem { None, Timeout, Pause, Address };

inline constexpr std::uint32_t kWagoMinTimeout = 1;
inline constexpr std::uint32_t kWagoMaxTimeout = 100000;
inline constexpr std::uint32_t kWagoMinPause = 1;
inline constexpr std::uint32_t kWagoMaxPause = 10000;

// OK: the dialog's fields as they are now (the edits' texts, the check box, the host of the
// opening), the address control's fields (a blank one is 0) and whether the user edited them. A
// time-out outside 1 to 100000, a pause outside 1 to 10000 or an address field above 255 (its
// index in `addressField`) is refused (the connection stays as it was); else the new connection
// text.
WagoDlgProblem ComposeWagoConnection(const WagoDlgFields& fields,
                                     const std::array<std::string, 4>& addressFields,
                                     bool addressEdited, std::string& connection,
                                     std::size_t* addressField = nullptr);

// The range message of a refused field.
std::string WagoDlgRangeMessage(WagoDlgProblem problem);

}  // namespace wago
