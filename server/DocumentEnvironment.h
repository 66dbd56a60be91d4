#pragma once
// The items' surroundings in the program: the model's answers, the cycle time of the item's
// document, which stamps every value the item receives during a cycle, and the options of new
// items.

#include "server/ModelEnvironment.h"

namespace quorvix {

class CDocumentEnvironment : public CModelEnvironment {
public:
    // The cycle time of the item's document; now when the item has no program document.
    xbase::CXDateTime CycleTime(const CVar& item) override;
    // The options of new items that the document installed; the defaults without them.
    std::uint32_t DefaultReadRate() override;
    bool DefaultReadOnly() override;
};

}  // namespace quorvix
