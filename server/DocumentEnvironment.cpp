/*
 * Answers the items' questions from the program document and the installed options. Where these
 * are absent it falls back on IItemEnvironment for the cycle time and on CModelEnvironment for the
 * defaults of new items.
 */
#include "server/DocumentEnvironment.h"

#include "server/ItemOptions.h"
#include "server/QuorvixDoc.h"
#include "server/Var.h"

namespace quorvix {

xbase::CXDateTime CDocumentEnvironment::CycleTime(const CVar& item) {
    if (auto* document = dynamic_cast<CQuorvixDoc*>(item.GetDocument()))
        return document->GetCycleTime();
    return IItemEnvironment::CycleTime(item);
}

std::uint32_t CDocumentEnvironment::DefaultReadRate() {
    auto options = CurrentItemOptions();
    return options ? options->readRate : CModelEnvironment::DefaultReadRate();
}

bool CDocumentEnvironment::DefaultReadOnly() {
    auto options = CurrentItemOptions();
    return options ? options->readOnly != 0 : CModelEnvironment::DefaultReadOnly();
}

}  // namespace quorvix
