#pragma once
// CSpsLink: the link of the WAGO server. It creates the PLC channels, answers the next
// address and the special items, and asks the server class for the address limits.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverkit/XLink.h"

namespace wago {

class CSpsWorker;

class CSpsLink : public driverkit::CXLink {
public:
    CSpsLink();
    ~CSpsLink() override;

    bool Open(driverkit::CXCollector* collector, const std::string& connection,
              const std::string& key) override;
    using driverkit::CXLink::Open;

    // The channel of an address, or one that names the rule it breaks, in the coupler's terms.
    std::unique_ptr<driverkit::CXChannel> ParseChannel(const std::string& address) override;
    // An empty or valid text becomes the address after it; another text stays.
    void FormatItemText(std::string& text) override;
    // The special item texts, one a line.
    void LoadSpecialItems(std::string& text) override;

    // The server class answers these; the base refuses every area.
    virtual bool IsAreaSupported(int32_t area) const;
    // The worker's long-item limit; 255 without a worker.
    virtual int GetMaxArrayLength() const;
    virtual int GetMinAddress(int32_t area, int32_t sizeClass) const;
    virtual int GetMinBlockNumber(int32_t area) const;
    virtual int GetMaxAddress(int32_t area, int32_t sizeClass) const;
    virtual int GetMaxBlockNumber(int32_t area) const;
    virtual int ReservedQuery() const;

    // Special item k's text (k from 1); false past the last one.
    static bool LoadSpecialText(int32_t k, std::string& text);

private:
    // Set once by Open; the workers of this server live until the program ends. Read without
    // the link's lock, since channels are created under it.
    std::atomic<CSpsWorker*> m_sps{nullptr};
};

}  // namespace wago
