#pragma once
// A worker of the server for the window tests: the framework's base worker, made creatable
// so a collector can start it (no device behind it).

#include "driverkit/XWorker.h"

namespace driverkit::test {

class CObservedWorker : public CXWorker {
    QUORVIX_DECLARE_CLASS(CObservedWorker)
};

}  // namespace driverkit::test
