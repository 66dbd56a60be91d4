#pragma once
// CSiemensWorker: the worker of a Siemens class whose protocol this build does not carry yet.
// It serves the simulated PLC only; asked to connect to a real one it reports error -14
// ("Missing network- or packet driver") and stays in the error state.

#include "driverkit/XWorker.h"

namespace siemens {

class CSiemensWorker : public driverkit::CXWorker {
    QUORVIX_DECLARE_CLASS(CSiemensWorker)
public:
    static constexpr int kNoProtocolError = -14;

    CSiemensWorker();
    ~CSiemensWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    int32_t GetLastError() const override { return m_lastError; }

private:
    int32_t m_lastError = 0;
};

}  // namespace siemens
