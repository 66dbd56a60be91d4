/*
 * Ties the shared serial PLC process to the RK512_SIM program.
 */
#include "sim/rk512/Rk512SimProcess.h"

namespace sim {

Rk512SimProcess::Rk512SimProcess() : SerialPlcProcess(RK512_SIM, "RK512Sim") {}

}  // namespace sim
