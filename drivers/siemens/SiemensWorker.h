#pragma once
// CSiemensWorker: the worker of a Siemens class whose protocol this build does not carry yet.
// It serves the simulated PLC (connection text ending in "OFFLINE", or the mode item switched
// to offline); asked to connect to a real PLC it reports error -14 ("Missing network- or
// packet driver") and stays in the error state.

#include "driverkit/sps/SpsWorker.h"

namespace siemens {

class CSiemensWorker : public driverkit::CSpsWorker {
    QUORVIX_DECLARE_CLASS(CSiemensWorker)
public:
    static constexpr int kNoProtocolError = -14;

    CSiemensWorker();
    ~CSiemensWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    void UpdateState() override;
    bool ReadPlcStatus(uint16_t& status) override;
};

}  // namespace siemens
