// The telephony library: the sixteen called functions of the Windows telephony API over Hayes
// modems on serial lines. Lines come from the registry store (HKLM
// "SOFTWARE\Quorvix\Telephony\Lines\<n>": "Name", "Port", "Init"), each a data-modem line with
// one address; there are no phones. Every application gets its messages from its own queue.
// A call runs on a thread of its own: it dials, watches the carrier once connected, and hangs up
// when dropped; the line's close joins it, so no message of a closed line comes later.

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/ProgramLog.h"
#include "platform/registry/KnownSettings.h"
#include "platform/serial/SerialPort.h"
#include "platform/telephony/HayesModem.h"
#include "platform/telephony/TapiFunctions.h"
#include "platform/text/NoCase.h"
#include "platform/time/Tick.h"

// The C linkage keeps the plain function names that applications look up, and the default
// visibility exports them even where the library is built with hidden symbols.
#define TAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace tapi;

constexpr const char* kLinesKey = "SOFTWARE\\Quorvix\\Telephony\\Lines";
constexpr DWORD kOurHighestVersion = kApiVersion22;
constexpr std::size_t kLongestDestination = 64;
// Used twice: as the port's speed in Open and as the highest rate that GetDevCaps reports.
constexpr std::uint32_t kBaud = 115200;

// One usable modem line. Its index in the library's list, not the number of its registry key, is
// the device id that applications pass.
struct LineConfig {
    std::string name, port, init;
};

// A line whose settings cannot be used is left out, named in the log: it never dials with an
// empty port or another init string.
std::vector<LineConfig> ReadLineConfigs() {
    namespace rule = platform::settings;
    platform::HiveSettings machine(platform::Hive::LocalMachine);
    // The number gives the order and the text rebuilds the path: "2" sorts before "10", and a key
    // spelled "01" is still read under its own name.
    std::vector<std::pair<unsigned, std::string>> keys;
    for (const auto& k : machine.SubKeys(kLinesKey)) {
        unsigned n = 0;
        auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), n);
        // The whole name must be a number that fits: "3" is taken, while "3a" or a name without
        // digits is passed over without a log entry.
        if (ec == std::errc() && end == k.data() + k.size())
            keys.emplace_back(n, k);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<LineConfig> lines;
    for (const auto& [n, k] : keys) {
        const std::string path = std::string(kLinesKey) + "\\" + k;
        // The count of problems before the three reads is compared with the count after them, so a
        // problem with any one value leaves out this line but not the others. A value that is
        // absent without a problem takes its default, "ATZ" for the init string.
        const std::size_t before = machine.Problems().size();
        LineConfig c;
        c.name = machine.Text(rule::kModemLineName, path, "Name").value_or("");
        c.port = machine.Text(rule::kModemLinePort, path, "Port").value_or("");
        c.init = machine.Text(rule::kModemLineInit, path, "Init").value_or("ATZ");
        if (machine.Problems().size() == before)
            lines.push_back(std::move(c));
    }
    for (const std::string& problem : machine.Problems())
        platform::LogError("A modem line is left out: %s", problem.c_str());
    return lines;
}

// Nullopt, named in the log, when the setting cannot be used: no call runs on another bound.
std::optional<std::uint32_t> DialLimitMs() {
    std::string problem;
    const std::optional<std::uint32_t> seconds =
        platform::ReadDwordSetting(platform::settings::kDialTimeout, &problem);
    if (!seconds) {
        platform::LogError("No call is dialled: %s", problem.c_str());
        return std::nullopt;
    }
    // The setting is in seconds and the tick deadline in milliseconds: 60 becomes 60000.
    return *seconds * 1000;
}

// Only what a Hayes dial string may hold reaches the modem as a command.
bool IsDialable(const char* destination) {
    std::string_view d(destination);
    if (d.empty() || d.size() > kLongestDestination)
        return false;
    for (char c : d) {
        // The text is appended to "ATDT", so a CR in it would end that command and begin another.
        // "9,555-0100" passes; lower-case letters, a semicolon and control characters are refused.
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') ||
                  std::string_view(" +-()*#,WPT!@").find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

// One initialized application, for lines or for phones. The library's lock guards its queue, and
// the shared pointer lets a thread waiting in GetMessage keep it while Shutdown takes it out of
// the map.
struct App {
    bool line = true;
    bool alive = true;
    // Handed to the application as its event handle, but owned here: Shutdown closes it.
    int eventFd = -1;
    std::deque<LINEMESSAGE> queue;
    std::condition_variable wake;
};

struct Call;

// One opened device with its modem and at most one call. The call's thread shares ownership, so
// the object outlives its removal from the map until that thread has ended.
struct OpenLine {
    HLINE handle = 0;
    HLINEAPP app = 0;
    DWORD device = 0;
    DWORD_PTR instance = 0;
    std::shared_ptr<telephony::HayesModem> modem;
    std::shared_ptr<Call> call;
};

// One call and the thread that runs it. The two atomic flags are how other threads reach it: drop
// asks for a hang-up and is followed by state messages, while stop silences the call and lets the
// thread finish.
struct Call {
    HCALL handle = 0;
    HLINE line = 0;
    DWORD state = 0;  // written under the library's lock
    // Set and cleared by the call's thread without the lock; CloseLine reads it only after joining
    // that thread.
    bool offHook = false;
    std::atomic<bool> stop{false};
    std::atomic<bool> drop{false};
    // The request id that still awaits its reply, or zero when none does.
    LONG dropRequest = 0;
    std::thread thread;
};

// Holds the applications, open lines and calls, each found by handle under one lock. The exported
// functions come in here; MakeCall starts a thread for RunCall, which posts messages to the
// application's queue, and GetMessage takes them out. Anything slow, such as opening a port,
// joining a thread or hanging up, is done with the lock released, because the call's thread needs
// the same lock to post its states.
class Library {
public:
    static Library& Instance() {
        // Never deleted, so no destructor runs at exit while call threads still use the maps;
        // destroying a thread object that has not been joined would end the process with
        // std::terminate.
        static Library* library = new Library;  // lives as long as the process
        return *library;
    }

    LONG InitializeApp(bool line, DWORD* handle, DWORD* numDevs, DWORD* apiVersion,
                       LINEINITIALIZEEXOPTIONS* options) {
        LONG invalPointer = line ? kLineErrInvalPointer : static_cast<LONG>(0x90000015);
        if (!handle || !numDevs || !apiVersion || !options)
            return invalPointer;
        if (options->dwTotalSize < sizeof(LINEINITIALIZEEXOPTIONS))
            return line ? kLineErrStructureTooSmall : static_cast<LONG>(0x90000021);
        // Messages are delivered through the queue and its event only, so an application asking
        // for a window or a callback is refused.
        if (options->dwOptions != kInitializeExUseEvent)
            return line ? kLineErrInvalParam : kPhoneErrInvalParam;
        if (*apiVersion < kApiVersion20)
            return line ? kLineErrIncompatibleApiVersion : kPhoneErrIncompatibleApiVersion;
        int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0)
            return line ? kLineErrNoMem : kPhoneErrNoMem;
        std::lock_guard lock(mutex_);
        // The settings are read again only when no line application is registered. Device ids are
        // indexes into this list, and a reload under a running application would make its ids
        // point to other modems.
        if (line && LineAppCount() == 0)
            configs_ = ReadLineConfigs();
        auto app = std::make_shared<App>();
        app->line = line;
        app->eventFd = fd;
        DWORD id = nextHandle_++;
        apps_[id] = app;
        *handle = id;
        *numDevs = line ? static_cast<DWORD>(configs_.size()) : 0;
        *apiVersion = std::min(*apiVersion, kOurHighestVersion);
        options->dwNeededSize = options->dwUsedSize = sizeof(LINEINITIALIZEEXOPTIONS);
        // The application can poll this descriptor: it becomes readable when a message is queued.
        options->hEvent = static_cast<TAPIHANDLE>(fd);
        return 0;
    }

    // Agrees on the highest version both sides know. A range that ends above kOurHighestVersion
    // gets that version, one that ends below it gets its own upper end, and one that lies wholly
    // outside the supported range is refused.
    LONG Negotiate(bool line, DWORD appId, DWORD device, DWORD low, DWORD high, DWORD* version,
                   LINEEXTENSIONID* ext) {
        std::lock_guard lock(mutex_);
        if (!FindApp(appId, line))
            return line ? kLineErrInvalAppHandle : kPhoneErrInvalAppHandle;
        // A phone application has no valid device id at all, as zero phones were reported to it.
        if (!line || device >= configs_.size())
            return line ? kLineErrBadDeviceId : kPhoneErrBadDeviceId;
        if (!version || !ext)
            return kLineErrInvalPointer;
        if (high < kApiVersion13 || low > kOurHighestVersion || low > high)
            return kLineErrIncompatibleApiVersion;
        *version = std::min(high, kOurHighestVersion);
        std::memset(ext, 0, sizeof *ext);
        return 0;
    }

    // Fills the fixed part and, if there is room, appends the line's name. With too little room it
    // still succeeds: the name's offset and size stay zero and dwNeededSize tells the caller how
    // much to allocate for a second try.
    LONG GetDevCaps(DWORD appId, DWORD device, LINEDEVCAPS* caps) {
        std::lock_guard lock(mutex_);
        if (!FindApp(appId, true))
            return kLineErrInvalAppHandle;
        if (device >= configs_.size())
            return kLineErrBadDeviceId;
        if (!caps)
            return kLineErrInvalPointer;
        // Kept aside because the memset below clears the caller's size field along with the rest.
        DWORD total = caps->dwTotalSize;
        if (total < sizeof(LINEDEVCAPS))
            return kLineErrStructureTooSmall;
        std::memset(caps, 0, sizeof(LINEDEVCAPS));
        caps->dwTotalSize = total;
        const std::string& name = configs_[device].name;
        // The terminating NUL counts: the name "Modem" takes 6 bytes.
        DWORD nameSize = static_cast<DWORD>(name.size() + 1);
        caps->dwNeededSize = static_cast<DWORD>(sizeof(LINEDEVCAPS)) + nameSize;
        caps->dwUsedSize = sizeof(LINEDEVCAPS);
        caps->dwPermanentLineID = device;
        caps->dwStringFormat = kStringFormatAscii;
        caps->dwAddressModes = kAddressModeAddressId;
        caps->dwNumAddresses = 1;
        caps->dwBearerModes = kBearerModeVoice;
        caps->dwMaxRate = kBaud;
        caps->dwMediaModes = kMediaModeDataModem;
        if (total >= caps->dwNeededSize) {
            auto* bytes = reinterpret_cast<char*>(caps);
            std::memcpy(bytes + sizeof(LINEDEVCAPS), name.c_str(), nameSize);
            caps->dwLineNameOffset = sizeof(LINEDEVCAPS);
            caps->dwLineNameSize = nameSize;
            caps->dwUsedSize = caps->dwNeededSize;
        }
        return 0;
    }

    // Checks the request under the lock, opens and configures the port without it, then takes the
    // lock again to register the line. Other threads can go on posting and fetching messages while
    // the port opens.
    LONG Open(DWORD appId, DWORD device, HLINE* lineOut, DWORD_PTR instance, DWORD mediaModes) {
        LineConfig config;
        {
            std::lock_guard lock(mutex_);
            if (!FindApp(appId, true))
                return kLineErrInvalAppHandle;
            if (device >= configs_.size())
                return kLineErrBadDeviceId;
            if (!lineOut)
                return kLineErrInvalPointer;
            // Zero passes; any bit other than the data-modem one is refused.
            if (mediaModes & ~kMediaModeDataModem)
                return kLineErrInvalMediaMode;
            for (const auto& [h, l] : lines_)
                if (l->device == device)
                    return kLineErrResourceUnavail;  // one opener holds the port
            // A copy, as the list may be replaced once the lock is released.
            config = configs_[device];
        }
        auto port = platform::OpenSerialPort(config.port);
        if (!port)
            return kLineErrResourceUnavail;
        platform::LineSettings settings;
        settings.baud = kBaud;
        if (!port->Configure(settings))
            return kLineErrResourceUnavail;
        auto line = std::make_shared<OpenLine>();
        line->app = appId;
        line->device = device;
        line->instance = instance;
        line->modem = std::make_shared<telephony::HayesModem>(std::move(port));
        std::lock_guard lock(mutex_);
        // The application may have shut down while the port was being opened. The line is then not
        // registered, and its modem and port go with the last pointer to it.
        if (!FindApp(appId, true))
            return kLineErrInvalAppHandle;
        line->handle = nextHandle_++;
        lines_[line->handle] = line;
        *lineOut = line->handle;
        return 0;
    }

    // Checks the request, files the call and starts its thread, then returns a positive request id
    // at once. The outcome comes later as messages: first the reply to this id, then the call's
    // states. The caller must keep callOut valid until that reply, since the thread writes the
    // handle there.
    LONG MakeCall(HLINE lineId, HCALL* callOut, const char* destination,
                  const LINECALLPARAMS* params) {
        std::lock_guard lock(mutex_);
        auto it = lines_.find(lineId);
        if (it == lines_.end())
            return kLineErrInvalLineHandle;
        if (!callOut)
            return kLineErrInvalPointer;
        if (!destination || !IsDialable(destination))
            return kLineErrInvalAddress;
        if (params && (params->dwMediaMode & ~kMediaModeDataModem))
            return kLineErrInvalMediaMode;
        auto line = it->second;
        // An ended call still counts: the line takes a new one only after Deallocate has removed
        // the old.
        if (line->call)
            return kLineErrCallUnavail;  // one address, one call
        const std::optional<std::uint32_t> bound = DialLimitMs();
        if (!bound)
            return kLineErrOperationFailed;
        const std::uint32_t limit = *bound;
        auto call = std::make_shared<Call>();
        call->handle = nextHandle_++;
        call->line = lineId;
        line->call = call;
        calls_[call->handle] = call;
        LONG request = NextRequest();
        std::string number = destination;
        std::string init = configs_[line->device].init;
        // The thread owns copies of the pointers and strings, so it depends neither on the
        // caller's buffers nor on the maps. It cannot post before this function releases the lock,
        // because its first step is to take it.
        call->thread = std::thread([this, line, call, callOut, request, number, init, limit] {
            RunCall(*line, *call, callOut, request, number, init, limit);
        });
        return request;
    }

    LONG GetCallStatus(HCALL callId, LINECALLSTATUS* status) {
        std::lock_guard lock(mutex_);
        auto it = calls_.find(callId);
        if (it == calls_.end())
            return kLineErrInvalCallHandle;
        if (!status)
            return kLineErrInvalPointer;
        DWORD total = status->dwTotalSize;
        if (total < sizeof(LINECALLSTATUS))
            return kLineErrStructureTooSmall;
        std::memset(status, 0, sizeof(LINECALLSTATUS));
        status->dwTotalSize = total;
        status->dwNeededSize = status->dwUsedSize = sizeof(LINECALLSTATUS);
        status->dwCallState = it->second->state;
        status->dwCallPrivilege = kCallPrivilegeOwner;
        return 0;
    }

    // Gives a connected call's port to the application as a new descriptor plus the port's name.
    // The request is checked under the lock; the modem pointer copied there keeps the modem alive
    // even if the line is closed before the descriptor is duplicated.
    LONG GetId(HCALL callId, DWORD select, VARSTRING* out, const char* deviceClass) {
        std::shared_ptr<telephony::HayesModem> modem;
        std::string name;
        {
            std::lock_guard lock(mutex_);
            if (select != kCallSelectCall)
                return kLineErrInvalCallSelect;
            auto it = calls_.find(callId);
            if (it == calls_.end())
                return kLineErrInvalCallHandle;
            if (!out)
                return kLineErrInvalPointer;
            if (!deviceClass || !platform::text::EqualsNoCase(deviceClass, "comm/datamodem"))
                return kLineErrInvalDeviceClass;
            if (out->dwTotalSize < sizeof(VARSTRING))
                return kLineErrStructureTooSmall;
            if (it->second->state != kCallConnected)
                return kLineErrInvalCallState;
            auto line = lines_.at(it->second->line);
            modem = line->modem;
            name = configs_[line->device].port;
        }
        // The handle, then the port's name, as the data-modem class hands them out.
        DWORD needed = static_cast<DWORD>(sizeof(VARSTRING) + sizeof(DWORD) + name.size() + 1);
        DWORD total = out->dwTotalSize;
        std::memset(out, 0, sizeof(VARSTRING));
        out->dwTotalSize = total;
        out->dwNeededSize = needed;
        out->dwUsedSize = sizeof(VARSTRING);
        out->dwStringFormat = kStringFormatBinary;
        // A short buffer is no error: the caller reads dwNeededSize and asks again. Returning
        // before the descriptor is duplicated means that a size query leaves nothing to close.
        if (total < needed)
            return 0;
        int fd = modem->DuplicateDescriptor();
        if (fd < 0)
            return kLineErrOperationFailed;
        auto* bytes = reinterpret_cast<char*>(out) + sizeof(VARSTRING);
        // The caller owns this descriptor and has to close it.
        DWORD handle = static_cast<DWORD>(fd);
        std::memcpy(bytes, &handle, sizeof handle);
        std::memcpy(bytes + sizeof handle, name.c_str(), name.size() + 1);
        out->dwStringOffset = sizeof(VARSTRING);
        out->dwStringSize = needed - static_cast<DWORD>(sizeof(VARSTRING));
        out->dwUsedSize = needed;
        return 0;
    }

    // Only marks the call and returns a request id. The call's thread does the hanging up and
    // posts the reply, so the wait for the modem does not fall on the caller.
    LONG Drop(HCALL callId) {
        std::lock_guard lock(mutex_);
        auto it = calls_.find(callId);
        if (it == calls_.end())
            return kLineErrInvalCallHandle;
        auto& call = *it->second;
        // A call is dropped once; a second request, or one for an idle call, is refused.
        if (call.state == kCallIdle || call.drop)
            return kLineErrInvalCallState;
        call.dropRequest = NextRequest();
        call.drop = true;
        return call.dropRequest;
    }

    // Frees a call that has reached idle, and with it the line for the next call. In any other
    // state the application has to drop the call first.
    LONG Deallocate(HCALL callId) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(mutex_);
            auto it = calls_.find(callId);
            if (it == calls_.end())
                return kLineErrInvalCallHandle;
            if (it->second->state != kCallIdle)
                return kLineErrInvalCallState;
            call = it->second;
            calls_.erase(it);
            // The line may already be gone from the map if Close is running at the same time.
            if (auto l = lines_.find(call->line); l != lines_.end() && l->second->call == call)
                l->second->call.reset();
        }
        // Joined without the lock: the call's thread takes it in its last loop, so waiting here
        // with the lock held could block both for good.
        EndCall(*call);
        return 0;
    }

    LONG Close(HLINE lineId) {
        std::shared_ptr<OpenLine> line;
        {
            std::lock_guard lock(mutex_);
            auto it = lines_.find(lineId);
            if (it == lines_.end())
                return kLineErrInvalLineHandle;
            line = it->second;
            // Out of the map first, so no new call can start on the line while it is closed, and a
            // second Close finds no such handle.
            lines_.erase(it);
        }
        CloseLine(*line);
        return 0;
    }

    // Waits for the oldest message of one application. 0xFFFFFFFF waits without limit and 0 only
    // looks; a wait that ends with an empty queue returns the operation-failed code.
    LONG GetMessage(bool line, DWORD appId, LINEMESSAGE* out, DWORD timeoutMs) {
        LONG invalApp = line ? kLineErrInvalAppHandle : kPhoneErrInvalAppHandle;
        std::unique_lock lock(mutex_);
        auto app = FindApp(appId, line);
        if (!app)
            return invalApp;
        if (!out)
            return line ? kLineErrInvalPointer : static_cast<LONG>(0x90000015);
        // Checked again after each wake-up, so a spurious one does not end the wait. Shutdown also
        // satisfies it, which frees a waiting thread with an invalid-handle error.
        auto ready = [&] { return !app->alive || !app->queue.empty(); };
        if (timeoutMs == 0xFFFFFFFFu)
            app->wake.wait(lock, ready);
        else
            app->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        if (!app->alive)
            return invalApp;
        if (app->queue.empty())
            return line ? kLineErrOperationFailed : kPhoneErrOperationFailed;
        *out = app->queue.front();
        app->queue.pop_front();
        // One read resets the event's counter to zero however many messages were posted. It is
        // done only when the queue has run empty, so the descriptor stays readable while messages
        // remain.
        if (app->queue.empty()) {
            std::uint64_t v;
            [[maybe_unused]] auto n = ::read(app->eventFd, &v, sizeof v);
        }
        return 0;
    }

    // Closes the application's lines first and removes the application after that. Until then it
    // still counts as a line application, so the line list cannot be reloaded under lines that are
    // being closed.
    LONG Shutdown(bool line, DWORD appId) {
        std::vector<std::shared_ptr<OpenLine>> closing;
        std::shared_ptr<App> app;
        {
            std::lock_guard lock(mutex_);
            app = FindApp(appId, line);
            if (!app)
                return line ? kLineErrInvalAppHandle : kPhoneErrInvalAppHandle;
            // erase gives the next position, so the iterator is advanced by hand only where the
            // line stays.
            for (auto it = lines_.begin(); it != lines_.end();) {
                if (it->second->app == appId) {
                    closing.push_back(it->second);
                    it = lines_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Without the lock, since closing joins the call's thread and may spend seconds hanging
        // up.
        for (auto& l : closing)
            CloseLine(*l);
        std::lock_guard lock(mutex_);
        // The flag, the closed descriptor and the removal belong under one lock: PostLocked looks
        // up the application under the same lock and so cannot write to a descriptor already
        // closed.
        app->alive = false;
        app->queue.clear();
        ::close(app->eventFd);
        apps_.erase(appId);
        app->wake.notify_all();
        return 0;
    }

private:
    std::size_t LineAppCount() const {
        return std::count_if(apps_.begin(), apps_.end(), [](auto& a) { return a.second->line; });
    }

    // A handle of the other kind counts as unknown, so a phone handle given to a line function
    // gets the invalid-handle error.
    std::shared_ptr<App> FindApp(DWORD id, bool line) {
        auto it = apps_.find(id);
        if (it == apps_.end() || it->second->line != line)
            return nullptr;
        return it->second;
    }

    // Request ids are never given twice.
    LONG NextRequest() {
        // Ids run from 1 to 0x7FFFFFFF and then start at 1 again, so they stay positive and zero
        // is free to mean that no reply is owed.
        LONG id = nextRequest_;
        nextRequest_ = nextRequest_ == 0x7FFFFFFF ? 1 : nextRequest_ + 1;
        return id;
    }

    // With the lock held.
    void PostLocked(const OpenLine& line, DWORD device, DWORD message, DWORD_PTR p1,
                    DWORD_PTR p2 = 0, DWORD_PTR p3 = 0) {
        // A message for an application that has shut down is discarded.
        auto app = FindApp(line.app, true);
        if (!app)
            return;
        app->queue.push_back(LINEMESSAGE{device, message, line.instance, p1, p2, p3});
        // Signals both kinds of waiter: the event for applications that poll it, and the condition
        // variable for threads inside GetMessage.
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(app->eventFd, &one, sizeof one);
        app->wake.notify_all();
    }

    // Changes the state and queues its message under one lock, so an application that reads the
    // message and then asks for the status finds this state or a later one.
    void SetState(const OpenLine& line, Call& call, DWORD state, DWORD detail = 0) {
        std::lock_guard lock(mutex_);
        // After EndCall has set stop, the call neither changes state nor posts.
        if (call.stop)
            return;
        call.state = state;
        PostLocked(line, call.handle, kLineCallState, state, detail, kCallPrivilegeOwner);
    }

    // The call's thread: dial, then watch the carrier, and hang up when asked to.
    void RunCall(const OpenLine& line, Call& call, HCALL* callOut, LONG request,
                 const std::string& number, const std::string& init, std::uint32_t limit) {
        {
            // A call closed before its thread got here leaves the caller's handle unwritten and
            // gets no reply.
            std::lock_guard lock(mutex_);
            if (call.stop)
                return;
            *callOut = call.handle;  // written before the reply, as the caller expects
            PostLocked(line, line.handle, kLineReply, static_cast<DWORD>(request), 0);
        }
        auto& modem = *line.modem;
        // One deadline covers both commands: of a 60 s limit, an init that takes 2 s leaves 58 s
        // for the dial.
        std::uint32_t deadline = platform::TickCount() + limit;
        // Set before the first command, so a drop or a close during init or dialling also leads to
        // a hang-up.
        call.offHook = true;
        // These defaults stand when no case below applies: a command that gets no final answer in
        // time ends as disconnected with an unknown cause.
        ModemEnd end = ModemEnd::Failed;
        DWORD mode = kDisconnectUnknown;
        // The drop flag is enough to break off either command, as EndCall sets it along with stop.
        auto r = modem.Command(init, deadline, call.drop);
        // Without OK from the init string nothing is dialled, and that result goes into the switch
        // in place of a dial result.
        if (r == telephony::ModemResult::Ok) {
            SetState(line, call, kCallDialing);
            SetState(line, call, kCallProceeding);
            r = modem.Command("ATDT" + number, deadline, call.drop);
        }
        switch (r) {
            case telephony::ModemResult::Connect:
                end = ModemEnd::Connected;
                break;
            case telephony::ModemResult::Busy:
                end = ModemEnd::Busy;
                break;
            case telephony::ModemResult::Stopped:
                end = ModemEnd::Dropped;
                break;
            case telephony::ModemResult::NoAnswer:
                mode = kDisconnectNoAnswer;
                break;
            case telephony::ModemResult::NoDialtone:
                mode = kDisconnectNoDialtone;
                break;
            case telephony::ModemResult::NoCarrier:
            case telephony::ModemResult::Error:
                mode = kDisconnectUnavail;
                break;
            default:
                break;
        }
        if (end == ModemEnd::Connected) {
            SetState(line, call, kCallConnected);
            // A drop leaves end at Connected, so the call goes straight to idle; a lost carrier
            // turns it into Failed and is reported as a normal disconnect first.
            while (!call.drop && !call.stop) {
                if (modem.CarrierLost()) {
                    mode = kDisconnectNormal;
                    end = ModemEnd::Failed;
                    break;
                }
                Sleep(100);
            }
        } else if (end != ModemEnd::Dropped) {
            call.offHook = false;  // the modem gave its final answer and is on-hook
        }
        // Reached off-hook after a drop or a lost carrier. With stop set, the hang-up is left to
        // CloseLine, which does it after the join.
        if (call.offHook && !call.stop) {
            modem.HangUp();
            call.offHook = false;
        }
        if (end == ModemEnd::Busy)
            SetState(line, call, kCallBusy, kBusyUnknown);
        else if (end == ModemEnd::Failed)
            SetState(line, call, kCallDisconnected, mode);
        // A busy or ended call stays so until the application drops it, as a modem's
        // provider keeps it: the application must learn how the call ended.
        if (end == ModemEnd::Busy || end == ModemEnd::Failed) {
            while (!call.drop && !call.stop)
                Sleep(50);
        }
        // Posted before the reply to the drop, so an application that waits for that reply has
        // already been sent the idle state.
        SetState(line, call, kCallIdle);
        // A drop answers once the call is idle.
        while (!call.stop) {
            {
                std::lock_guard lock(mutex_);
                // Clearing the id after posting makes the reply go out once. The thread then stays
                // in this loop until Deallocate or Close stops it.
                if (call.drop && call.dropRequest) {
                    PostLocked(line, line.handle, kLineReply, static_cast<DWORD>(call.dropRequest),
                               0);
                    call.dropRequest = 0;
                }
            }
            Sleep(50);
        }
    }

    // How a call ended as RunCall reports it; Failed also covers a connected call whose carrier
    // went.
    enum class ModemEnd { Connected, Busy, Failed, Dropped };

    static void Sleep(std::uint32_t ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    // Ends the call's thread; hangs up a call that was still off-hook.
    void EndCall(Call& call) {
        // stop has to come first: a thread that wakes because of drop must already see stop, or it
        // would go on to post states for a call being closed.
        call.stop = true;
        call.drop = true;  // ends a dial under way
        if (call.thread.joinable())
            call.thread.join();
    }

    // Expects the line to be out of the map already and the lock not to be held. The order
    // matters: detach the call, end its thread, hang up if needed, clear the queue, and only then
    // let go of the modem.
    void CloseLine(OpenLine& line) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(mutex_);
            call = line.call;
            line.call.reset();
            if (call)
                calls_.erase(call->handle);
        }
        if (call) {
            EndCall(*call);
            // The join has settled this flag: it is still set if the thread saw stop before it
            // could hang up.
            if (call->offHook)
                line.modem->HangUp();
        }
        std::lock_guard lock(mutex_);
        // Nothing of a closed line reaches its application later.
        if (auto app = FindApp(line.app, true)) {
            // Done after the join, when the call can post nothing more. Replies are kept, so a
            // request answered before the close still gets its answer; the other messages with
            // this callback instance are removed.
            auto& q = app->queue;
            q.erase(std::remove_if(q.begin(), q.end(),
                                   [&](const LINEMESSAGE& m) {
                                       return m.dwCallbackInstance == line.instance &&
                                              m.dwMessageID != kLineReply;
                                   }),
                    q.end());
        }
        // Releases the port, unless GetId is just using its own pointer; then it goes when that
        // call returns.
        line.modem.reset();
    }

    // Guards the maps, the line list, the counters and each application's queue.
    std::mutex mutex_;
    std::map<DWORD, std::shared_ptr<App>> apps_;
    std::map<HLINE, std::shared_ptr<OpenLine>> lines_;
    std::map<HCALL, std::shared_ptr<Call>> calls_;
    std::vector<LineConfig> configs_;
    // One counter for applications, lines and calls, so handles of different kinds do not share a
    // number.
    DWORD nextHandle_ = 0x10001;
    LONG nextRequest_ = 1;
};

// No exception leaves the library.
template <typename F>
LONG Guard(LONG failure, F&& f) {
    // The callers reach this code through C functions, which have no way to handle a C++
    // exception. Running out of memory or failing to start a thread becomes the given error code.
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

}  // namespace

// The instance, callback and application name are ignored, as messages go through the event alone.
TAPI_EXPORT LONG lineInitializeExA(HLINEAPP* lphLineApp, void*, void*, const char*,
                                   DWORD* lpdwNumDevs, DWORD* lpdwAPIVersion,
                                   LINEINITIALIZEEXOPTIONS* lpOptions) {
    return Guard(kLineErrNoMem, [&] {
        return Library::Instance().InitializeApp(true, lphLineApp, lpdwNumDevs, lpdwAPIVersion,
                                                 lpOptions);
    });
}

TAPI_EXPORT LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion,
                                         DWORD dwAPIHighVersion, DWORD* lpdwAPIVersion,
                                         LINEEXTENSIONID* lpExtensionID) {
    return Guard(kLineErrNoMem, [&] {
        return Library::Instance().Negotiate(true, hLineApp, dwDeviceID, dwAPILowVersion,
                                             dwAPIHighVersion, lpdwAPIVersion, lpExtensionID);
    });
}

TAPI_EXPORT LONG lineGetDevCapsA(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD, DWORD,
                                 LINEDEVCAPS* lpLineDevCaps) {
    return Guard(kLineErrNoMem, [&] {
        return Library::Instance().GetDevCaps(hLineApp, dwDeviceID, lpLineDevCaps);
    });
}

// The versions, privileges and call parameters are ignored; the callback instance comes back in
// each message of the line.
TAPI_EXPORT LONG lineOpenA(HLINEAPP hLineApp, DWORD dwDeviceID, HLINE* lphLine, DWORD, DWORD,
                           DWORD_PTR dwCallbackInstance, DWORD, DWORD dwMediaModes,
                           const LINECALLPARAMS*) {
    return Guard(kLineErrNoMem, [&] {
        return Library::Instance().Open(hLineApp, dwDeviceID, lphLine, dwCallbackInstance,
                                        dwMediaModes);
    });
}

// A result above zero is a request id, not yet a success: the call's progress follows in the
// messages.
TAPI_EXPORT LONG lineMakeCallA(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, DWORD,
                               const LINECALLPARAMS* lpCallParams) {
    return Guard(kLineErrNoMem, [&] {
        return Library::Instance().MakeCall(hLine, lphCall, lpszDestAddress, lpCallParams);
    });
}

TAPI_EXPORT LONG lineGetCallStatus(HCALL hCall, LINECALLSTATUS* lpCallStatus) {
    return Guard(kLineErrNoMem,
                 [&] { return Library::Instance().GetCallStatus(hCall, lpCallStatus); });
}

// The line and address arguments are ignored, since only the selection by call is supported.
TAPI_EXPORT LONG lineGetIDA(HLINE, DWORD, HCALL hCall, DWORD dwSelect, VARSTRING* lpDeviceID,
                            const char* lpszDeviceClass) {
    return Guard(kLineErrNoMem, [&] {
        return Library::Instance().GetId(hCall, dwSelect, lpDeviceID, lpszDeviceClass);
    });
}

TAPI_EXPORT LONG lineDrop(HCALL hCall, const char*, DWORD) {
    return Guard(kLineErrNoMem, [&] { return Library::Instance().Drop(hCall); });
}

TAPI_EXPORT LONG lineDeallocateCall(HCALL hCall) {
    return Guard(kLineErrNoMem, [&] { return Library::Instance().Deallocate(hCall); });
}

TAPI_EXPORT LONG lineClose(HLINE hLine) {
    return Guard(kLineErrNoMem, [&] { return Library::Instance().Close(hLine); });
}

TAPI_EXPORT LONG lineGetMessage(HLINEAPP hLineApp, LINEMESSAGE* lpMessage, DWORD dwTimeout) {
    return Guard(kLineErrNoMem, [&] {
        return Library::Instance().GetMessage(true, hLineApp, lpMessage, dwTimeout);
    });
}

TAPI_EXPORT LONG lineShutdown(HLINEAPP hLineApp) {
    return Guard(kLineErrNoMem, [&] { return Library::Instance().Shutdown(true, hLineApp); });
}

// Phone functions share the line code with the flag false: initializing succeeds, with zero
// devices.
TAPI_EXPORT LONG phoneInitializeExA(HPHONEAPP* lphPhoneApp, void*, void*, const char*,
                                    DWORD* lpdwNumDevs, DWORD* lpdwAPIVersion,
                                    PHONEINITIALIZEEXOPTIONS* lpOptions) {
    return Guard(kPhoneErrNoMem, [&] {
        return Library::Instance().InitializeApp(false, lphPhoneApp, lpdwNumDevs, lpdwAPIVersion,
                                                 lpOptions);
    });
}

TAPI_EXPORT LONG phoneNegotiateAPIVersion(HPHONEAPP hPhoneApp, DWORD dwDeviceID,
                                          DWORD dwAPILowVersion, DWORD dwAPIHighVersion,
                                          DWORD* lpdwAPIVersion, PHONEEXTENSIONID* lpExtensionID) {
    return Guard(kPhoneErrNoMem, [&] {
        return Library::Instance().Negotiate(false, hPhoneApp, dwDeviceID, dwAPILowVersion,
                                             dwAPIHighVersion, lpdwAPIVersion, lpExtensionID);
    });
}

TAPI_EXPORT LONG phoneGetMessage(HPHONEAPP hPhoneApp, PHONEMESSAGE* lpMessage, DWORD dwTimeout) {
    return Guard(kPhoneErrNoMem, [&] {
        return Library::Instance().GetMessage(false, hPhoneApp, lpMessage, dwTimeout);
    });
}

// A phone application owns no lines, so this only frees its waiting threads and removes it.
TAPI_EXPORT LONG phoneShutdown(HPHONEAPP hPhoneApp) {
    return Guard(kPhoneErrNoMem, [&] { return Library::Instance().Shutdown(false, hPhoneApp); });
}
