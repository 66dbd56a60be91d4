/*
 * Finds a model object's document by run-time cast; a null or foreign document turns marking into
 * a no-op.
 */
#include "server/ServerDocument.h"

#include "base/XCore.h"

namespace quorvix {

IServerDocument* ServerDocumentOf(const xbase::CXCore& object) {
    return dynamic_cast<IServerDocument*>(object.GetDocument());
}

void MarkModified(const xbase::CXCore& object) {
    if (IServerDocument* document = ServerDocumentOf(object))
        document->SetModifiedFlag(true);
}

}  // namespace quorvix
