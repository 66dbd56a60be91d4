#pragma once
// CSCOMM: the class through which Quorvix creates a TarvoSAIA device, a first-generation PLC
// link. Open takes every connection text (a text that cannot connect shows later, as a worker
// that keeps trying); links with the same whole text share one worker. It has no command
// channel: every text of Request is an item address. It also answers the address side: the
// limits of the PCD media, the server's channels and the address that follows a given one.

#include <cstdint>
#include <string>

#include "driverkit/XCollector.h"
#include "driverkit1/SpsServerClass.h"

namespace saia {

// The class's table: type name string 1000, protocol code 18, dialog 148, the S-Comm worker.
constexpr std::uint32_t kTypeNameId = 1000;
constexpr std::int32_t kProtocolCode = 18;
constexpr int kSettingsDialogId = 148;
const driverkit1::SpsClassInfo& SaiaClassInfo();
// The program's one collector, kept to the end.
driverkit::CXCollector& SaiaCollector();

class CSCOMM : public driverkit1::CSpsServerClass {
public:
    // Read and WriteReady give up after this long on a busy worker.
    static constexpr uint32_t kReadyLockWait = 10;

    CSCOMM();

    bool CheckConnection(const std::string& connection,
                         driverkit1::ConnectionCheck& check) override;
    bool ProcessXmlCommand(driverkit1::BSTR* text, driverkit1::VARIANT_BOOL* ok,
                           driverkit1::HRESULT* result) override;

    static constexpr int32_t kMaxMediumAddress = 0xFFFFFFF;
    static constexpr int32_t kMaxBlockNumber = 0x7FFF;
    static constexpr int32_t kMaxIndex = 7999;

    std::unique_ptr<driverkit::CXChannel> ParseChannel(const std::string& address) override;
    // The address that follows a valid (or empty) text, in canonical form; others stay.
    void FormatItemText(std::string& text) override;

    bool IsAreaSupported(int32_t medium) const override;
    int GetMinAddress(int32_t medium, int32_t kind) const override;
    int GetMinBlockNumber(int32_t medium) const override;
    int GetMaxAddress(int32_t medium, int32_t kind) const override;
    int GetMaxBlockNumber(int32_t medium) const override;

protected:
    void DescribeConnection(driverkit::CXWorker& checked, const std::string& connection,
                            driverkit1::ConnectionCheck& check) override;
};

}  // namespace saia
