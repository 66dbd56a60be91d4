#pragma once
// The logic of the S7 TCP/IP settings dialog (dialog 118), without widgets: the controls'
// contents started from a connection text, which controls are enabled, the exclusive simulation
// boxes, the two default buttons, and OK, which checks the controls and writes the connection
// text in its shortest form. The dialog (S7H1Dlg) only moves these values to and from widgets.

#include <string>

#include "drivers/siemens/S7H1Settings.h"

namespace siemens {

// The dialog's value controls (and their resource ids).
enum class S7H1DlgControl {
    kNone = 0,
    kIp = 211,
    kRack = 205,
    kSlot = 207,
    kSubnetHigh = 232,
    kSubnetLow = 233,
    kDestMpi = 234,
    kReceiveTimeout = 212,
    kSendTimeout = 235,
    kConnectTimeout = 1008,
    kInterval = 1009,
    kReadBlock = 229,
    kWriteBlock = 218,
    kInputBlock = 1028,
    kMaskBlock = 1031,
    kMaskSize = 1033,
};

// What the controls hold, as the user sees and types it.
struct S7H1DlgValues {
    std::string ip;          // dotted; empty reads as 0.0.0.0
    int connectionMode = 0;  // list 221, 0 to 4
    std::string rack = "0";
    std::string slot = "2";
    std::string subnetHigh = "0000";  // hexadecimal halves of the subnet id
    std::string subnetLow = "0000";
    std::string destMpi = "0";
    std::string receiveTimeout = "5000";
    std::string sendTimeout = "5000";
    std::string connectTimeout = "10000";
    std::string interval = "25";
    std::string readBlock = "111";
    std::string writeBlock = "111";
    bool offline = false;       // 222
    bool random = false;        // 1026
    bool inputMapping = false;  // 1027
    std::string inputBlock = "100";
    bool mask = false;  // 1030
    std::string maskBlock = "101";
    std::string maskSize = "2048";
};

struct S7H1DlgEnabling {
    bool rackSlot = true;     // connection modes 0 and 1
    bool subnetMpi = false;   // connection modes 3 and 4 (subnet id halves, destination MPI)
    bool inputBlock = false;  // with input mapping: its data block and the mask box
    bool maskFields = false;  // with input mapping and mask: mask data block and size
};

// A control whose contents OK refuses, and why.
struct S7H1DlgProblem {
    S7H1DlgControl control = S7H1DlgControl::kNone;
    std::string message;
};

class CS7H1DlgLogic {
public:
    enum class SimulationBox { kOffline, kRandom, kInputMapping };

    // The controls started from a connection text; `lanCaption` for the S7 LAN class opened
    // through IXTarvo.
    explicit CS7H1DlgLogic(const std::string& connection, bool lanCaption = false);

    S7H1DlgValues& Values() { return m_values; }
    const S7H1DlgValues& Values() const { return m_values; }

    std::string Caption() const;
    S7H1DlgEnabling Enabling() const;

    // Checking one simulation box clears the other two; unchecking clears only that one.
    void SetSimulation(SimulationBox box, bool checked);
    // "Load &default values": the three time-outs and the interval.
    void LoadDefaultTimes();
    // "Load default values": both block lengths.
    void LoadDefaultBlocks();

    // OK: checks the enabled controls; the connection text, or false and the problem (the
    // dialog then stays open). Disabled controls keep what the dialog started with.
    bool Ok(std::string& connection, S7H1DlgProblem& problem) const;

    // The list texts of the connection modes, in list order.
    static const char* ConnectionModeText(int mode);

private:
    S7H1Settings m_start;
    S7H1DlgValues m_values;
    bool m_lanCaption;
};

}  // namespace siemens
