#pragma once
// CConfigDlg's logic without widgets: what the settings dialog of an ISYGLT bus shows for a
// connection text (COMn,baud,pause,observer,ack,value), and the text it gives back on OK, with
// the trailing fields that hold their defaults left out. The numbers show as the text holds
// them, not brought into the dialog's ranges: OK refuses what it would otherwise rewrite.

#include <cstdint>
#include <string>
#include <vector>

namespace isyglt {

struct IsygltDlgFields {
    std::string port;   // the text's first field; on OK the list entry as shown ("COM3:")
    int baudIndex = 1;  // 0 9600, 1 19200, 2 38400; -1 for a stored rate that is none of them
    // The number fields as their edits hold them.
    std::string pause = "20";
    bool observer = true;
    std::string ackTimeout = "500";
    std::string valueTimeout = "2000";
};

inline constexpr std::uint32_t kIsygltMaxPause = 1000;
inline constexpr std::uint32_t kIsygltMaxAck = 5000;
inline constexpr std::uint32_t kIsygltMaxValue = 10000;

// "keine", "COM1:" to "COM16:".
const std::vector<std::string>& IsygltPortEntries();
// The list entry a port text selects: the first that begins with it (without case); 0, "keine",
// when none does.
int IsygltPortEntry(const std::string& port);
// The baud rate of a baud index (19200 for one out of range).
std::uint32_t IsygltBaudRate(int baudIndex);

// The fields for a connection text: the numbers without the blanks around them; empty or
// missing fields keep the defaults.
IsygltDlgFields ReadIsygltConnection(const std::string& connection);
// The defaults of "Standard&werte laden": all but the port.
void LoadIsygltDefaults(IsygltDlgFields& fields);

enum class IsygltDlgProblem { None, Baud, Pause, AckTimeout, ValueTimeout };
// The first field OK refuses, in the dialog's order: no baud rate chosen, or a number field that
// is no whole number in its range (1 to 1000, 1 to 5000, 1 to 10000); None when all are good.
IsygltDlgProblem CheckIsygltFields(const IsygltDlgFields& fields);
// The message for a refused field: the rates on offer, or a number field's range.
std::string IsygltRangeMessage(IsygltDlgProblem problem);

// The connection text for fields that CheckIsygltFields takes, built from the last field back:
// a field is written when it differs from its default or when one after it was written.
std::string ComposeIsygltConnection(const IsygltDlgFields& fields);

}  // namespace isyglt
