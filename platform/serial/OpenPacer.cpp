/*
 * Gates attempts on a failure flag and the tick of the latest failure, so each further failure
 * restarts the wait.
 */
#include "platform/serial/OpenPacer.h"

#include "platform/time/Tick.h"

namespace platform {

bool OpenPacer::Due() const {
    return !failing_ || TickElapsed(failedAt_, TickCount()) >= retryMs_;
}

void OpenPacer::Failed(std::string_view reason) {
    if (!failing_ && log_)
        log_(reason);
    failing_ = true;
    failedAt_ = TickCount();
}

void OpenPacer::Succeeded() {
    failing_ = false;
}

}  // namespace platform
