#pragma once
// A server class on the first-generation pattern for the tests, as TarvoModbus's class is made:
// its connection text is "unit,port,host,modem,mode,notation"; the worker key is every field but
// the unit and the notation, each links' own; notation "0" writes addresses in hexadecimal. Its
// reader refuses the text "refused". Its worker is the fake register worker.

#include <cstdint>
#include <string>

#include "driverkit/XCollector.h"
#include "driverkit1/SpsServerClass.h"

namespace driverkit1::test {

inline constexpr int kTestDialogId = 7001;
inline constexpr std::uint32_t kTestTypeNameId = 1000;
inline constexpr std::int32_t kTestProtocolCode = 42;

// Its table and its collector, for the program's life.
const SpsClassInfo& TestClassInfo();
driverkit::CXCollector& TestClassCollector();

class CTestSpsClass : public CSpsServerClass {
public:
    CTestSpsClass();

    bool IsAreaSupported(int32_t area) const override { return area >= 0 && area <= 4; }
    int GetMinAddress(int32_t, int32_t) const override { return 0; }
    int GetMinBlockNumber(int32_t) const override { return 0; }
    int GetMaxAddress(int32_t, int32_t) const override { return 65535; }
    int GetMaxBlockNumber(int32_t) const override { return 0x7FFF; }

    driverkit::DeviceSettingsPtr ReadConnection(const std::string& text,
                                                std::string& problem) override;

protected:
    void ApplySettings(const driverkit::CDeviceSettings& settings) override;
};

// The type name string of the class in the program's string table.
void AddTestClassStrings();

}  // namespace driverkit1::test
