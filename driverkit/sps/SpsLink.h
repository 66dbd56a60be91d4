#pragma once
// CSpsLink: the link every Siemens server class derives from. It turns item addresses into
// CSpsChannel objects, lists the built-in items and steps an address to the following one.
// Which areas, blocks, starts and array lengths a protocol accepts it declares through the
// seven limit operations; the defaults accept no address that needs one of them.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverkit/XLink.h"

namespace driverkit {

class CSpsChannel;
class CSpsWorker;

class CSpsLink : public CXLink {
public:
    // String ids of the built-in item names: kSpecialNames + kind - 1.
    static constexpr uint32_t kSpecialNames = 2000;

    CSpsLink();
    ~CSpsLink() override;

    using CXLink::ConfigConnection;
    using CXLink::Open;
    bool Open(CXCollector* collector, const std::string& connection,
              const std::string& key) override;
    int Close() override;

    // Before the reads are handed out, the worker ages the values it could not refresh.
    void BeforeHandOut(bool reads) override;

    std::unique_ptr<CXChannel> ParseChannel(const std::string& address) override;
    void FormatItemText(std::string& text) override;
    void LoadSpecialItems(std::string& text) override;

    // Area codes of CSpsChannel::Area (7 to 9 only here); size classes of CSpsChannel::Size.
    virtual bool IsAreaSupported(int32_t area);
    virtual int32_t GetMaxArrayLength();
    virtual int32_t GetMinAddress(int32_t area, int32_t sizeClass);
    virtual int32_t GetMinBlockNumber(int32_t area);
    virtual int32_t GetMaxAddress(int32_t area, int32_t sizeClass);
    virtual int32_t GetMaxBlockNumber(int32_t area);
    virtual int32_t GetAddressUnit(int32_t area);

    // The words one block transfer of this link's worker may move; 0 without a worker.
    int32_t GetBlockWords();
    // The built-in item kind (1...) whose name equals the text once blanks and commas are
    // gone and case is ignored; 0 for none.
    static int32_t FindSpecialItem(const std::string& text);

private:
    CSpsWorker* GetSpsWorker();

    std::atomic<CXWorker*> m_spsWorker{nullptr};
};

}  // namespace driverkit
