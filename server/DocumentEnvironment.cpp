#include "server/DocumentEnvironment.h"

#include "server/QuorvixDoc.h"
#include "server/Var.h"

namespace quorvix {

xbase::CXDateTime CDocumentEnvironment::CycleTime(const CVar& item) {
    if (auto* document = dynamic_cast<CQuorvixDoc*>(item.GetDocument()))
        return document->GetCycleTime();
    return IItemEnvironment::CycleTime(item);
}

}  // namespace quorvix
