#pragma once
// CSpsLink: the link of the first-generation PLC servers. It creates register channels with
// its device's unit and address notation and answers the address limits; a server class
// overrides the limits for what its protocol can reach.

#include <cstdint>
#include <mutex>
#include <string>

#include "driverkit/XLink.h"

namespace driverkit1 {

class CSpsChannel;

// What a PLC worker tells the link about its block transfers.
class CBlockLimits {
public:
    virtual ~CBlockLimits() = default;
    // The most registers one long block transfer carries.
    virtual int GetMaxLongBlock() const = 0;
};

class CSpsLink : public driverkit::CXLink {
public:
    CSpsLink();
    ~CSpsLink() override;

    bool Open(driverkit::CXCollector* collector, const std::string& connection,
              const std::string& key) override;
    int Close() override;
    using driverkit::CXLink::Open;
    // Ages the worker's values (past their bound they read bad) before handing out reads.
    void BeforeHandOut(bool reads) override;

    std::unique_ptr<driverkit::CXChannel> ParseChannel(const std::string& address) override;
    // Replaces a valid (or empty) text by the address that follows it; leaves others alone.
    void FormatItemText(std::string& text) override;
    // The server's special item texts, one a line.
    void LoadSpecialItems(std::string& text) override;

    virtual bool IsAreaSupported(int32_t area) const;
    virtual int GetMaxArrayLength() const;
    virtual int GetMinAddress(int32_t area, int32_t sizeClass) const;
    virtual int GetMinBlockNumber(int32_t area) const;
    virtual int GetMaxAddress(int32_t area, int32_t sizeClass) const;
    virtual int GetMaxBlockNumber(int32_t area) const;

    int32_t GetUnit() const { return m_unit; }
    void SetUnit(int32_t unit) { m_unit = unit; }
    bool IsDecimal() const { return m_decimal; }
    void SetDecimal(bool decimal) { m_decimal = decimal; }

    // Special item k's text (k from 1); false past the server's last one.
    static bool LoadSpecialText(int32_t k, std::string& text);

private:
    // The worker's limits, under a lock of their own: channels are created under the base's
    // lock, and Close clears the pointer under this one before the worker can go.
    mutable std::mutex m_limitsMutex;
    CBlockLimits* m_limits = nullptr;
    int32_t m_unit = -1;
    bool m_decimal = true;
};

}  // namespace driverkit1
