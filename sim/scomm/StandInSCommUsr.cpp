// A stand-in for the S-Comm user-interface library: its channel dialog shows nothing, sets the
// record bytes a test scripted and answers the scripted result (1, confirmed, unless told
// otherwise). A test peer only, never installed.

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "drivers/saia/SComm.h"

using saia::scomm::kRecordSize;
using saia::scomm::SCommChannelRecord;
using saia::scomm::WindowId;

namespace {

struct Patch {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

struct State {
    std::mutex mutex;
    std::vector<Patch> patches;
    std::int32_t result = 1;
    std::int32_t calls = 0;
    WindowId lastWindow = 0;
};

State& S() {
    static State* s = new State;
    return *s;
}

}  // namespace

extern "C" {

std::int32_t PcdConnectionDialog(WindowId window, SCommChannelRecord* record) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    ++s.calls;
    s.lastWindow = window;
    if (!record)
        return 0;
    for (const Patch& p : s.patches)
        std::memcpy(record->bytes + p.offset, p.bytes.data(), p.bytes.size());
    return s.result;
}

// Test controls.
void SCommUiTestReset() {
    std::lock_guard lock(S().mutex);
    S().patches.clear();
    S().result = 1;
    S().calls = 0;
    S().lastWindow = 0;
}
// The dialog writes these bytes at the offset; false when they would leave the record.
std::int32_t SCommUiTestSetBytes(std::int32_t offset, const std::uint8_t* bytes,
                                 std::int32_t size) {
    if (offset < 0 || size < 0 || !bytes || static_cast<std::size_t>(offset) + size > kRecordSize)
        return 0;
    std::lock_guard lock(S().mutex);
    S().patches.push_back({static_cast<std::size_t>(offset), {bytes, bytes + size}});
    return 1;
}
void SCommUiTestSetResult(std::int32_t result) {
    std::lock_guard lock(S().mutex);
    S().result = result;
}
std::int32_t SCommUiTestCalls() {
    std::lock_guard lock(S().mutex);
    return S().calls;
}

}  // extern "C"
