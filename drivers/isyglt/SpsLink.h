#pragma once
// CSpsLink: the link of the ISYGLT server. It creates the bus channels and answers the address
// after a given one; the server has no built-in items and no array items.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverkit/XLink.h"

namespace isyglt {

class CSpsLink : public driverkit::CXLink {
public:
    CSpsLink();
    ~CSpsLink() override;

    // The channel of an item address, or one that names the rule the text breaks.
    std::unique_ptr<driverkit::CXChannel> ParseChannel(const std::string& address) override;
    // A valid text becomes the canonical text of the address after it; another text stays.
    void FormatItemText(std::string& text) override;
    void LoadSpecialItems(std::string& text) override { text.clear(); }
    // Ages the worker's values (past their bound they read bad) before handing out reads.
    void BeforeHandOut(bool reads) override;
    // 0 once the link has a worker, 255 before.
    int GetMaxArrayLength() { return GetWorker() ? 0 : 255; }
};

}  // namespace isyglt
