/*
 * Implements the class information through which a collector can create CObservedWorker.
 */
#include "driverkitui/tests/ObservedWorker.h"

namespace driverkit::test {
QUORVIX_IMPLEMENT_SERIAL(CObservedWorker, CXWorker, 1)
}
