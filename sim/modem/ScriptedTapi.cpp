// A scripted telephony library for the tests of the TAPI connection and the modem mode: it plays
// what a modem cannot. Its lines are numbered "Scripted <n>"; the test posts any line message
// (a call state of the last call placed, say), sets how many bytes the capabilities need, and
// reads back what was asked for. A call never hands out a port. Built once whole and once
// without phoneShutdown (SCRIPT_WITHOUT_PHONE_SHUTDOWN), as an older library would be.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/telephony/Tapi.h"

// C linkage and default visibility keep each function findable by its plain name in the built
// library.
#define SCRIPT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace tapi;

// One half of the API, line or phone. Handle 0 means not initialised or shut down.
struct Side {
    DWORD handle = 0;
    std::deque<LINEMESSAGE> queue;
};

// The whole state of the library, shared by the API calls and the test controls. Both halves use
// one mutex and one condition variable.
struct Script {
    std::mutex mutex;
    std::condition_variable wake;
    Side line, phone;
    DWORD lines = 1;
    DWORD capsNeeded = 300;
    // The buffer size offered in each lineGetDevCapsA call, in order.
    std::vector<DWORD> capsSizes;
    std::set<HLINE> openLines;
    int waiters = 0;
    DWORD_PTR lastInstance = 0;
    HCALL lastCall = 0;
    // Application, line and call handles come from this one counter, so no two of them are alike
    // until it wraps.
    DWORD nextHandle = 100;
    LONG nextRequest = 1;
};

Script& S() {
    // Allocated and not destroyed, so a thread still waiting at exit does not lose the mutex under
    // it.
    static Script* s = new Script;
    return *s;
}

LONG Initialize(Side& side, DWORD* handle, DWORD* count, DWORD lines,
                LINEINITIALIZEEXOPTIONS* options) {
    std::lock_guard lock(S().mutex);
    side.handle = S().nextHandle++;
    // Messages left from an earlier session must not reach the new one.
    side.queue.clear();
    *handle = side.handle;
    *count = lines;
    options->hEvent = 1;
    return 0;
}

LONG GetMessage(Side& side, DWORD handle, LINEMESSAGE* m, DWORD timeout, LONG invalApp,
                LONG failed) {
    std::unique_lock lock(S().mutex);
    // The test for 0 is needed because side.handle is itself 0 after a shutdown and would match.
    if (handle == 0 || handle != side.handle)
        return invalApp;
    ++S().waiters;
    // A wait ends for a message or because the handle changed. The condition is checked before
    // sleeping, so a message posted earlier is not missed.
    auto ready = [&] { return side.handle != handle || !side.queue.empty(); };
    // All bits set means to wait without a limit; other values are milliseconds.
    if (timeout == 0xFFFFFFFFu)
        S().wake.wait(lock, ready);
    else
        S().wake.wait_for(lock, std::chrono::milliseconds(timeout), ready);
    --S().waiters;
    // Checked before the queue: after a shutdown the caller gets the handle error even if messages
    // are left.
    if (side.handle != handle)
        return invalApp;
    // Reached with an empty queue only when the time ran out.
    if (side.queue.empty())
        return failed;
    *m = side.queue.front();
    side.queue.pop_front();
    return 0;
}

// The caller must hold the mutex, which is not recursive. Everything goes to the line queue.
// notify_all is needed because phone waiters sleep on the same condition variable and could take a
// single wake-up meant for the line.
void PostLocked(DWORD hDevice, DWORD id, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2,
                DWORD_PTR p3) {
    S().line.queue.push_back(LINEMESSAGE{hDevice, id, instance, p1, p2, p3});
    S().wake.notify_all();
}

}  // namespace

// Control of the tests.
SCRIPT_EXPORT void ScriptReset(DWORD lines, DWORD capsNeeded) {
    // Handles, queued messages and the last call are left as they are.
    std::lock_guard lock(S().mutex);
    S().lines = lines;
    S().capsNeeded = capsNeeded;
    S().capsSizes.clear();
    S().openLines.clear();
}
SCRIPT_EXPORT void ScriptSetLines(DWORD lines) {
    // Counts at once for version negotiation, while an application learns the new number at its
    // next initialisation. No message is posted; the test does that itself.
    std::lock_guard lock(S().mutex);
    S().lines = lines;
}
SCRIPT_EXPORT void ScriptPost(DWORD hDevice, DWORD id, DWORD_PTR instance, DWORD_PTR p1,
                              DWORD_PTR p2, DWORD_PTR p3) {
    std::lock_guard lock(S().mutex);
    PostLocked(hDevice, id, instance, p1, p2, p3);
}
SCRIPT_EXPORT DWORD ScriptCapsSizes(DWORD* out, DWORD max) {
    std::lock_guard lock(S().mutex);
    // With 5 sizes recorded and max 3, the oldest 3 are copied and 3 is returned.
    DWORD n = std::min<DWORD>(max, static_cast<DWORD>(S().capsSizes.size()));
    std::copy_n(S().capsSizes.begin(), n, out);
    return n;
}
SCRIPT_EXPORT int ScriptOpenLines() {
    std::lock_guard lock(S().mutex);
    return static_cast<int>(S().openLines.size());
}
SCRIPT_EXPORT int ScriptWaiters() {
    std::lock_guard lock(S().mutex);
    return S().waiters;
}
// The last call placed and the instance of the line it was placed on (0 before any).
SCRIPT_EXPORT HCALL ScriptLastCall(DWORD_PTR* instance) {
    std::lock_guard lock(S().mutex);
    if (instance)
        *instance = S().lastInstance;
    return S().lastCall;
}
// Ends every message wait, as a shutdown would.
SCRIPT_EXPORT void ScriptEndWaits() {
    std::lock_guard lock(S().mutex);
    // A handle of 0 makes each wait return the invalid-handle error. Unlike lineShutdown this
    // keeps the open lines, so a test can still count them.
    S().line.handle = S().phone.handle = 0;
    S().wake.notify_all();
}

SCRIPT_EXPORT LONG lineInitializeExA(HLINEAPP* app, void*, void*, const char*, DWORD* count, DWORD*,
                                     LINEINITIALIZEEXOPTIONS* options) {
    return Initialize(S().line, app, count, S().lines, options);
}

SCRIPT_EXPORT LONG lineNegotiateAPIVersion(HLINEAPP, DWORD device, DWORD, DWORD, DWORD* version,
                                           LINEEXTENSIONID*) {
    std::lock_guard lock(S().mutex);
    // Devices count from 0: with 2 lines, 0 and 1 are valid.
    if (device >= S().lines)
        return kLineErrBadDeviceId;
    *version = kApiVersion21;
    return 0;
}

SCRIPT_EXPORT LONG lineGetDevCapsA(HLINEAPP, DWORD device, DWORD, DWORD, LINEDEVCAPS* caps) {
    std::lock_guard lock(S().mutex);
    // Saved first because the memset below wipes the caller's field.
    DWORD total = caps->dwTotalSize;
    S().capsSizes.push_back(total);
    std::string name = "Scripted " + std::to_string(device);
    std::memset(caps, 0, sizeof *caps);
    caps->dwTotalSize = total;
    // The floor of 64 bytes past the fixed part leaves room for the longest name, which takes 20
    // with its final zero.
    caps->dwNeededSize = std::max<DWORD>(S().capsNeeded, sizeof(LINEDEVCAPS) + 64);
    caps->dwUsedSize = sizeof(LINEDEVCAPS);
    caps->dwNumAddresses = 1;
    caps->dwMediaModes = kMediaModeDataModem;
    // A buffer that is too small is still a success, but without a name. If 1000 bytes are needed,
    // a caller with 600 reads 1000 in dwNeededSize and can ask again with enough room.
    if (total >= caps->dwNeededSize) {
        std::memcpy(reinterpret_cast<char*>(caps) + sizeof(LINEDEVCAPS), name.c_str(),
                    name.size() + 1);
        // The offset counts from the start of the structure, and the size includes the final zero.
        caps->dwLineNameOffset = sizeof(LINEDEVCAPS);
        caps->dwLineNameSize = static_cast<DWORD>(name.size() + 1);
        caps->dwUsedSize = caps->dwNeededSize;
    }
    return 0;
}

SCRIPT_EXPORT LONG lineOpenA(HLINEAPP, DWORD, HLINE* line, DWORD, DWORD, DWORD_PTR instance, DWORD,
                             DWORD, const LINECALLPARAMS*) {
    std::lock_guard lock(S().mutex);
    *line = S().nextHandle++;
    // Kept because messages carry the instance: lineMakeCallA puts it on the call's first state.
    // The next open replaces it.
    S().lastInstance = instance;
    S().openLines.insert(*line);
    return 0;
}

// The call's first state and the reply are queued before the request id is handed back.
SCRIPT_EXPORT LONG lineMakeCallA(HLINE line, HCALL* call, const char*, DWORD,
                                 const LINECALLPARAMS*) {
    std::lock_guard lock(S().mutex);
    LONG request = S().nextRequest++;
    HCALL h = S().nextHandle++;
    *call = h;
    S().lastCall = h;
    // If the line is 101 and the call gets 102, the dialing state names 102, while the reply names
    // 101 and carries the request id as its first parameter.
    PostLocked(h, kLineCallState, S().lastInstance, kCallDialing, 0, 0);
    PostLocked(line, kLineReply, 0, static_cast<DWORD_PTR>(request), 0, 0);
    return request;
}

SCRIPT_EXPORT LONG lineGetCallStatus(HCALL, LINECALLSTATUS*) {
    // Fixed answer for every call: its state is told through messages alone.
    return kLineErrInvalCallHandle;
}
SCRIPT_EXPORT LONG lineGetIDA(HLINE, DWORD, HCALL, DWORD, VARSTRING*, const char*) {
    return kLineErrInvalCallState;
}
SCRIPT_EXPORT LONG lineDrop(HCALL, const char*, DWORD) {
    std::lock_guard lock(S().mutex);
    // Hands out a request id but queues neither a reply nor a new call state; a test that wants
    // them posts them.
    return S().nextRequest++;
}
SCRIPT_EXPORT LONG lineDeallocateCall(HCALL) {
    return 0;
}
SCRIPT_EXPORT LONG lineClose(HLINE line) {
    std::lock_guard lock(S().mutex);
    // erase returns the number removed, so closing a line twice gives the error the second time.
    return S().openLines.erase(line) ? 0 : kLineErrInvalLineHandle;
}
SCRIPT_EXPORT LONG lineGetMessage(HLINEAPP app, LINEMESSAGE* m, DWORD timeout) {
    return GetMessage(S().line, app, m, timeout, kLineErrInvalAppHandle, kLineErrOperationFailed);
}
SCRIPT_EXPORT LONG lineShutdown(HLINEAPP app) {
    std::lock_guard lock(S().mutex);
    if (app != S().line.handle)
        return kLineErrInvalAppHandle;
    // Clearing the handle before the wake-up is what makes waiting threads leave with the
    // invalid-handle error.
    S().line.handle = 0;
    S().openLines.clear();
    S().wake.notify_all();
    return 0;
}

SCRIPT_EXPORT LONG phoneInitializeExA(HPHONEAPP* app, void*, void*, const char*, DWORD* count,
                                      DWORD*, PHONEINITIALIZEEXOPTIONS* options) {
    // Reports 0 phones, which agrees with the refusal of every device below.
    return Initialize(S().phone, app, count, 0, options);
}
SCRIPT_EXPORT LONG phoneNegotiateAPIVersion(HPHONEAPP, DWORD, DWORD, DWORD, DWORD*,
                                            PHONEEXTENSIONID*) {
    return kPhoneErrBadDeviceId;
}
SCRIPT_EXPORT LONG phoneGetMessage(HPHONEAPP app, PHONEMESSAGE* m, DWORD timeout) {
    // Nothing is put into the phone queue, so a wait ends by its timeout or by a change of the
    // handle.
    return GetMessage(S().phone, app, m, timeout, kPhoneErrInvalAppHandle,
                      kPhoneErrOperationFailed);
}
#ifndef SCRIPT_WITHOUT_PHONE_SHUTDOWN
SCRIPT_EXPORT LONG phoneShutdown(HPHONEAPP app) {
    std::lock_guard lock(S().mutex);
    if (app != S().phone.handle)
        return kPhoneErrInvalAppHandle;
    // Ends the phone waits only; line waiters wake, find their handle unchanged and sleep on.
    S().phone.handle = 0;
    S().wake.notify_all();
    return 0;
}
#endif
