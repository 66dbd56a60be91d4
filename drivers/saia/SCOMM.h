#pragma once
// CSCOMM: the link of a TarvoSAIA device, a first-generation PLC link. This part answers the
// address side: the limits of the PCD media, the server's channels and the address that
// follows a given one. The IXTarvo methods of the class are its own (open, start, settings).

#include <cstdint>
#include <string>

#include "driverkit1/SpsLink.h"

namespace saia {

class CSCOMM : public driverkit1::CSpsLink {
public:
    static constexpr int32_t kMaxMediumAddress = 0xFFFFFFF;
    static constexpr int32_t kMaxBlockNumber = 0x7FFF;
    static constexpr int32_t kMaxIndex = 7999;

    driverkit::CXChannel* CreateChannel(const std::string& address) override;
    // The address that follows a valid (or empty) text, in canonical form; others stay.
    void FormatItemText(std::string& text) override;

    bool IsAreaSupported(int32_t medium) const override;
    int GetMinAddress(int32_t medium, int32_t kind) const override;
    int GetMinBlockNumber(int32_t medium) const override;
    int GetMaxAddress(int32_t medium, int32_t kind) const override;
    int GetMaxBlockNumber(int32_t medium) const override;
};

}  // namespace saia
