#pragma once
// The demo set up in a test's data root as run.sh does it, for the test programs that are given
// the paths of the demo's communication servers and of its tool (demo_programs() in
// CMakeLists.txt here).

#include <cstdlib>
#include <string>

#include "testkit/QuorvixProcess.h"

namespace demosetup {

// Registers the communication servers of the demo workbook and Quorvix; the demo's own tool
// then writes the workbook and the service settings for Quorvix's port. False when a step
// failed.
inline bool SetUpDemo(testkit::QuorvixProcess& q) {
    const std::string tool = std::string(QUORVIX_DEMO) + " --address 127.0.0.1 --port " +
                             std::to_string(q.Port()) + " >/dev/null";
    return q.Register({TARVO_SIEMENS, TARVO_MODBUS, TARVO_SAIA, TARVO_WAGO, TARVO_DROVEX}) &&
           std::system(tool.c_str()) == 0;
}

}  // namespace demosetup
