#pragma once
// The logic of the connection dialog (dialog 203), without widgets: the controls' contents
// started from a connection text (its defaults applied, texts upper-cased, the port and pause as
// the text holds them), and OK, which refuses a number field that holds no number or one the
// server would refuse (a port outside 1 to 65535, a pause outside 1 to 10000 ms) and writes the
// connection text.

#include <cstdint>
#include <string>

namespace vistrel {

// The dialog's controls (and their resource ids).
enum class VistrelDlgControl {
    kNone = 0,
    kPort = 201,
    kServer = 202,
    kApplication = 203,
    kPauseSpin = 204,
    kPause = 1009,
};

struct VistrelDlgValues {
    std::string server;
    std::string port;
    std::string application;
    std::string pause;
};

struct VistrelDlgProblem {
    VistrelDlgControl control = VistrelDlgControl::kNone;
    std::string message;
};

class CVistrelDlgLogic {
public:
    static constexpr int kPauseMin = 1;
    static constexpr int kPauseMax = 10000;

    explicit CVistrelDlgLogic(const std::string& connection);

    VistrelDlgValues& Values() { return m_values; }
    const VistrelDlgValues& Values() const { return m_values; }

    static std::string Caption();
    // The message of a number field that holds no number.
    static std::string NumberMessage();
    // The message of a number outside the range the server takes.
    static std::string RangeMessage(int low, int high);

    // OK: the connection text, or false and the problem (the dialog then stays open).
    bool Ok(std::string& connection, VistrelDlgProblem& problem) const;

private:
    VistrelDlgValues m_values;
};

}  // namespace vistrel
