#pragma once
// CLockScope: holds a CLockAble for the life of a scope, waited for without limit.

#include "base/LockAble.h"

namespace xbase {

class CLockScope {
public:
    CLockScope(CLockAble& lock, const char* caller) : lock_(lock) {
        lock_.Lock(CLockAble::kInfinite, caller);
    }
    ~CLockScope() { lock_.Unlock(); }
    CLockScope(const CLockScope&) = delete;
    CLockScope& operator=(const CLockScope&) = delete;

private:
    CLockAble& lock_;
};

}  // namespace xbase
