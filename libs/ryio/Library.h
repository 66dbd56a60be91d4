#pragma once
// The library's state: one lock taken by every export and handler, the owner thread that
// runs the timers and the hand-over of received bytes, the port table and the settings.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/ryio/Records.h"
#include "platform/loop/MessageLoop.h"
#include "platform/time/LocalTime.h"

namespace ryio {

class TFCom;
class StatusBlock;

// The library lock. Recursive, and releasable in whole around a sleep or a wait for another
// thread that may need it.
class LibraryLock {
public:
    void lock();
    void unlock();
    // Releases every level this thread holds; returns how many.
    int ReleaseAll();
    void Reacquire(int levels);

private:
    std::recursive_mutex mutex_;
};

// Releases the library lock while it lives (for sleeps and waits).
class Unlocked {
public:
    Unlocked();
    ~Unlocked();
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    int levels_;
};

// A timer on the owner thread; its handler runs there with the library lock held.
class LoopTimer {
public:
    void Start(std::uint32_t ms, std::function<void()> handler);
    void Stop();
    bool Running() const { return id_ != 0; }

private:
    std::uint32_t id_ = 0;
};

struct Settings {
    std::string startText;
    std::string exeFolder;
    std::string projectFolder;
    std::string workFolder;
    std::string configFile;  // the file that was read; empty when none
    bool monitorInstalled = false;
    std::int16_t stationTimeout = 12;
    std::int16_t archiveConnect = 0;
    int priority = 0;  // -1 lower, 0 normal, 1 higher, 2 highest
    std::uint16_t startWait = 0;
    std::uint16_t initWait = 0;
    std::uint16_t readPause = 5;
    std::uint16_t readMaxCount = 1000;
    std::int16_t connectTime = 0;
    std::uint16_t connectWait = 0;
    std::int16_t callWait = 0;
    std::uint16_t callCount = 0;
    bool noTimeoutError = false;
    std::vector<std::string> projects;
    std::vector<std::string> dialJobs;
    std::vector<std::string> modemTexts;
    std::vector<std::string> modemMessages;
    // The library's settings of the registry store that cannot be used, named with their hive
    // file and line; while there are any, no bus starts (none runs on defaults in their place).
    std::string settingsProblem;
};

struct Library {
    LibraryLock lock;
    platform::MessageLoop loop;
    std::thread owner;
    bool ownerStarted = false;
    std::atomic<bool> running{false};
    TComPort* ports[kMaxPort + 1] = {};
    TFCom* coms[kMaxPort + 1] = {};
    TBusCfg cfg[3] = {};
    TPointGroup groups[4][4] = {};  // A analog, A digital, B analog, B digital
    Settings settings;
    std::unique_ptr<StatusBlock> block;
    LoopTimer supervision;
    LoopTimer archiveTimer;  // the fetch countdowns of the archive projects, every minute
    // Sees every monitor message, installed monitor or not (tests).
    std::function<void(int port, const std::string& text, int kind, int categories)> tap;
    // The local time of the clock synchronisation; the system's when empty (tests set it).
    std::function<platform::LocalTime()> localNow;
};

Library& Lib();

// Start and end of the library (on load and unload of the shared object; tests call them).
void LibraryLoad();
void LibraryUnload();
// After the end, as the shared object is unloaded: frees the library's state.
void LibraryFree();
// Before LibraryLoad: the host program's folder (default: the running program's folder).
void SetExeFolder(const std::string& folder);

// Starts the owner thread when it does not run yet.
void EnsureOwnerThread();

void CreatePort(int port);
// A modem port's record stays unless modemToo.
void FreePort(int port, bool modemToo = false);
void CloseAllPorts();
void SupervisionTick();

// The station table of a port, allocated on first use.
TBusDevice** StationTable(TComPort* port);
// Frees the station table of a port with all its stations; the next connection builds it anew.
void FreeStationTable(int port);
// The station record of a number in a table, created (reset) when missing; null for a bad one.
TBusDevice* GetDevice(int port, TBusDevice** table, int number, int busType);
void FreeDeviceLists(std::uint8_t port, TBusDevice** table);

std::uint16_t PortStationCount(const TComPort* port);

}  // namespace ryio
