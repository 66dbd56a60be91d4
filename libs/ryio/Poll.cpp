#include "libs/ryio/Bus.h"
#include "libs/ryio/Library.h"

namespace ryio {

namespace {

void StartPollTimer(int port, TComPort* p, std::uint32_t ms) {
    Library& lib = Lib();
    if (p->pollTimer)
        lib.loop.KillTimer(p->pollTimer);
    p->pollTimer = lib.loop.SetTimer(ms, [port] {
        std::lock_guard lock(Lib().lock);
        PollTick(port);
    });
}

}  // namespace

void SchedulePoll(int port, bool slow) {
    TComPort* p = port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
    if (!p)
        return;
    if (!slow)
        StartPollTimer(port, p, 50);
    else if (!p->pollTimer)
        StartPollTimer(port, p, 3000);
}

// The passes of the poll engine are not built yet: a tick only stops its timer.
void PollTick(int port) {
    TComPort* p = port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
    if (!p || !p->pollTimer)
        return;
    Lib().loop.KillTimer(p->pollTimer);
    p->pollTimer = 0;
}

}  // namespace ryio
