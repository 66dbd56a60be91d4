/*
 * Binds the shared serial PLC process helper to the AS511Sim program.
 */
#include "sim/as511/As511SimProcess.h"

namespace sim {

As511SimProcess::As511SimProcess() : SerialPlcProcess(AS511_SIM, "AS511Sim") {}

}  // namespace sim
