#pragma once
// The items' surroundings in the program: the model's answers, and the cycle time of the
// item's document, which stamps every value the item receives during a cycle.

#include "server/ModelEnvironment.h"

namespace quorvix {

class CDocumentEnvironment : public CModelEnvironment {
public:
    // The cycle time of the item's document; now when the item has no program document.
    xbase::CXDateTime CycleTime(const CVar& item) override;
};

}  // namespace quorvix
