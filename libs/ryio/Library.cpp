/*
 * Runs the life of the serial bus ports, from loading the library to freeing its state. InitBus
 * makes the port record, opens the line and starts a ten-second supervision timer; CloseBus ends
 * the connection but keeps the record for the next start. The state sits in one Library object
 * behind a recursive lock, which is let go completely around sleeps and thread waits, so pointers
 * into the port table must be fetched again afterwards. Timers run on the owner thread, which the
 * first InitBus starts. LibraryLoad has to come first, then LibraryUnload, and LibraryFree last.
 */
#include "libs/ryio/Library.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>

#include "libs/ryio/Archive.h"
#include "libs/ryio/Bus.h"
#include "libs/ryio/BusData.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Config.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Modem.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/serial/SerialSleep.h"

namespace ryio {

namespace {
// How many levels of the library lock this thread holds; std::recursive_mutex cannot be asked. The
// count belongs to the thread and not to a lock object, so it is right only while there is a
// single LibraryLock.
thread_local int tDepth = 0;
std::string gExeFolder;
constexpr std::uint32_t kSupervisionMs = 10000;

std::string ProgramFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

void FillGroup(TPointGroup& g, const char* name, std::uint16_t points) {
    ToShort(name, g.name);
    g.points = points;
}

// The index into cfg is the bus type, 1 or 2; entry 0 is not filled. The group sizes add up to the
// point counts of their bus, for B analog 137 + 127 + 127 + 255 = 646 and digital 128 + 3 * 127 =
// 509, so a change to one needs the other changed too. GetDevice sizes its arrays from these
// records.
void FillBusConfigs(Library& lib) {
    auto& a = lib.cfg[1];
    ToShort(" A-Bus ", a.name);
    a.limit1 = 255, a.limit2 = 144, a.analogPoints = 145, a.digitalPoints = 256;
    a.archivedAnalogMax = 61, a.archivedDigitalMax = 255;
    a.line = TLineParams{19200, 500, ABusReceive, ABusStart, ClearRequestMarks, nullptr};
    a.identify = ABusIdentify;
    a.freeDevices = FreeDeviceLists;
    FillGroup(lib.groups[0][0], "Intern", 145);
    FillGroup(lib.groups[1][0], "Intern", 256);
    a.analogGroups = lib.groups[0], a.analogGroupCount = 1;
    a.digitalGroups = lib.groups[1], a.digitalGroupCount = 1;

    auto& b = lib.cfg[2];
    ToShort(" B-Bus ", b.name);
    b.limit1 = 127, b.limit2 = 136, b.analogPoints = 646, b.digitalPoints = 509;
    b.archivedAnalogMax = 184, b.archivedDigitalMax = 255;
    b.line = TLineParams{19200, 900, BBusReceive, BBusStart, ClearRequestMarks, nullptr};
    b.freeDevices = FreeDeviceLists;
    b.identify = BBusIdentify;
    const char* names[] = {"Intern", "Merker", "B-Bus", "C-Bus"};
    const std::uint16_t analog[] = {137, 127, 127, 255};
    const std::uint16_t digital[] = {128, 127, 127, 127};
    for (int i = 0; i < 4; ++i) {
        FillGroup(lib.groups[2][i], names[i], analog[i]);
        FillGroup(lib.groups[3][i], names[i], digital[i]);
    }
    b.analogGroups = lib.groups[2], b.analogGroupCount = 4;
    b.digitalGroups = lib.groups[3], b.digitalGroupCount = 4;
}

// Allocates with new[] even for one element, so the result must be freed with delete[]. The memset
// overwrites whatever a constructor set, which limits it to types for which all-zero bytes are a
// valid value.
template <class T>
T* Zeroed(std::size_t count = 1) {
    T* p = new T[count];
    std::memset(static_cast<void*>(p), 0, sizeof(T) * count);
    return p;
}
}  // namespace

void LibraryLock::lock() {
    mutex_.lock();
    ++tDepth;
}
void LibraryLock::unlock() {
    --tDepth;
    mutex_.unlock();
}
// The level count is copied first because unlock() lowers tDepth in the loop. A thread that holds
// nothing gets 0, and Reacquire(0) then does nothing.
int LibraryLock::ReleaseAll() {
    int levels = tDepth;
    for (int i = 0; i < levels; ++i)
        unlock();
    return levels;
}
void LibraryLock::Reacquire(int levels) {
    for (int i = 0; i < levels; ++i)
        lock();
}

// Other threads may change or free library state between constructor and destructor, so whatever
// was read from it before has to be read again afterwards.
Unlocked::Unlocked() : levels_(Lib().lock.ReleaseAll()) {}
Unlocked::~Unlocked() {
    Lib().lock.Reacquire(levels_);
}

// An earlier timer of the object is stopped first, so its id is not lost. The id stays set after
// the timer fires, so Running() remains true until Stop() is called.
void LoopTimer::Start(std::uint32_t ms, std::function<void()> handler) {
    Stop();
    id_ = Lib().loop.SetTimer(ms, [handler = std::move(handler)] {
        std::lock_guard lock(Lib().lock);
        handler();
    });
}

void LoopTimer::Stop() {
    if (id_)
        Lib().loop.KillTimer(id_);
    id_ = 0;
}

namespace {
// Made on first use and freed only when the shared object is unloaded: it outlives every
// thread of the library.
Library*& LibrarySlot() {
    static Library* lib = new Library;
    return lib;
}
}  // namespace

Library& Lib() {
    return *LibrarySlot();
}

// Needs LibraryUnload before it: destroying the Library while its owner thread is still joinable
// would terminate the process. Lib() must not be called afterwards, as the slot is then null and
// is not filled again.
void LibraryFree() {
    delete LibrarySlot();
    LibrarySlot() = nullptr;
}

void SetExeFolder(const std::string& folder) {
    gExeFolder = folder;
}

void LibraryLoad() {
    Library& lib = Lib();
    std::lock_guard lock(lib.lock);
    FillBusConfigs(lib);
    // Replaces the settings as a whole, so the program folder has to be assigned after this and
    // not before.
    lib.settings = Settings{};
    ClearArchiveProjects();
    lib.settings.exeFolder = gExeFolder.empty() ? ProgramFolder() : gExeFolder;
    lib.running = true;
    UpdateYearBase();
    LoadConfiguration();
}

// Returns only when the loop is really running: a task posted before the thread starts fulfils the
// promise, and the caller waits for it. That task refers to a local variable, which is one more
// reason not to return early.
void EnsureOwnerThread() {
    Library& lib = Lib();
    if (lib.ownerStarted)
        return;
    std::promise<void> ready;
    auto started = ready.get_future();
    lib.loop.Post([&ready] { ready.set_value(); });
    lib.owner = std::thread([&lib] { lib.loop.Run(); });
    // Set while the caller's lock is still held, so that another thread entering during the wait
    // below does not start a second owner thread.
    lib.ownerStarted = true;
    Unlocked unlocked;
    started.wait();
}

// The order matters: archive threads end first, then the ports close while the owner thread still
// runs, then that thread is joined, and only then are the line objects deleted that it might have
// been using. Call it without the lock held and not from the owner thread, which cannot join
// itself.
void LibraryUnload() {
    Library& lib = Lib();
    lib.running = false;  // no archive thread starts from now on
    StopArchiveThreads();
    {
        std::lock_guard lock(lib.lock);
        CloseAllPorts();
        lib.supervision.Stop();
        lib.archiveTimer.Stop();
    }
    // Joined outside the lock, because a timer handler on the owner thread may be waiting for it
    // and the join would then never end.
    if (lib.ownerStarted) {
        lib.loop.Quit();
        lib.owner.join();
        lib.ownerStarted = false;
    }
    std::lock_guard lock(lib.lock);
    for (int p = 1; p <= kMaxPort; ++p) {
        if (lib.coms[p]) {
            lib.coms[p]->answerTimer.Stop();
            delete lib.coms[p];
            lib.coms[p] = nullptr;
        }
    }
    lib.block.reset();
    lib.tap = nullptr;
    lib.loop.RunPending();  // drops tasks left by the ports
}

// Frees the stations but keeps the port record usable. The text jobs survive with their references
// cleared, while the EEPROM jobs are zeroed in place; their number, 1000, must match the
// allocation in CreatePort and the reset in InitBus.
void FreeStationTable(int port) {
    TComPort* p = Lib().ports[port];
    if (!p || !p->stations)
        return;
    FreeDeviceLists(static_cast<std::uint8_t>(port), p->stations);
    delete[] p->stations;
    p->stations = nullptr;
    // Nothing of the port may point into the freed stations.
    p->currentStation = p->polledStation = p->transferStation = nullptr;
    p->currentSubTable = nullptr;
    p->currentPointFlags = nullptr;
    for (TWriteJob* job : p->textJobs) {
        job->station = nullptr;
        job->proc = nullptr;
        job->mark = 0;
    }
    std::memset(static_cast<void*>(p->eepromJobs), 0, sizeof(TEEPromJob) * 1000);
    p->eepromCursor = -1;
    p->initPending = p->writePending = p->eepromPending = p->textPending = 0;
    p->pollCursor = 0;
    ForgetTextStations(port);
}

TBusDevice** StationTable(TComPort* port) {
    if (!port->stations)
        port->stations = Zeroed<TBusDevice*>(kStations);
    return port->stations;
}

// Does nothing for a port that already has a record, so InitBus can call it each time. The own
// address is 240 + port: port 1 gets 241, and port 15 gets 255, the highest that still fits the
// single byte in bSend.
void CreatePort(int port) {
    Library& lib = Lib();
    if (port < 1 || port > kMaxPort || lib.ports[port])
        return;
    auto* p = Zeroed<TComPort>();
    p->eepromJobs = Zeroed<TEEPromJob>(1000);
    p->ownAddress = static_cast<std::uint16_t>(240 + port);
    p->textList = new TStringList;
    for (auto& job : p->textJobs)
        job = Zeroed<TWriteJob>();
    p->aSend = Zeroed<std::uint8_t>(322);
    p->aSend[0] = 10;
    p->answerText = Zeroed<std::uint8_t>(321);
    p->answerData = Zeroed<std::uint8_t>(257);
    p->bSend = Zeroed<std::uint8_t>(45);
    p->bSend[0] = p->bSend[1] = p->bSend[2] = 0xFF;
    p->bSend[3] = 10;
    p->bSend[5] = static_cast<std::uint8_t>(p->ownAddress);
    p->bAnswer = Zeroed<std::uint8_t>(37);
    p->kdaRequest = Zeroed<TKdaRequest>();
    // ArchiveThread is given only the port number, so the finished record is entered in the table
    // first.
    lib.ports[port] = p;
    ArchiveThread(port);
}

// Records and buffers from Zeroed go with delete[], the text list with plain delete. The caller
// holds the lock, which is released for a while if there is an archive thread to stop.
void FreePort(int port, bool modemToo) {
    Library& lib = Lib();
    TComPort* p = lib.ports[port];
    if (!p || (p->modemPort && !modemToo))
        return;
    if (auto* thread = static_cast<TLZThread*>(p->archiveThread)) {
        // Cleared before the lock is let go, so code that runs in the meantime no longer finds a
        // thread that is being stopped.
        p->archiveThread = nullptr;
        {
            Unlocked unlocked;  // the thread may wait for the library lock
            thread->Stop();
        }
        delete thread;
    }
    if (lib.block)
        lib.block->Set32(StatusBlock::Port(port) + sh::kArchiveThread, 0);
    // Has to run while the port is still in the table and its text jobs exist, since it looks the
    // record up by number and writes to those jobs.
    FreeStationTable(port);
    delete[] p->kdaRequest;
    delete p->textList;
    for (auto& job : p->textJobs) {
        delete[] job->buffer;
        delete[] job;
    }
    delete[] p->aSend;
    delete[] p->answerText;
    delete[] p->answerData;
    delete[] p->bSend;
    delete[] p->bAnswer;
    delete[] p->eepromJobs;
    if (p->pollTimer)
        lib.loop.KillTimer(p->pollTimer);
    delete[] p;
    lib.ports[port] = nullptr;
}

void CloseAllPorts() {
    Library& lib = Lib();
    for (int port = 1; port <= kMaxPort; ++port) {
        TFCom* com = lib.coms[port];
        if (lib.block && com) {
            std::size_t at = StatusBlock::Port(port);
            std::uint32_t rx = lib.block->Get32(at + sh::kRxThread);
            // The closing message goes out only if the block names no receiving thread or names
            // the one of this port's line object; an id of some other thread suppresses it.
            if (lib.block->Get32(at + sh::kMonitor) != 0 &&
                (rx == 0 || (com->rx && rx == com->rx->NumericId())))
                MonitorMsg(port, "", -1, 0);
        }
        CloseComPort(port);
        // At the end of the library no record stays: a modem port's would come back stale
        // with the next load in the same process.
        FreePort(port, true);
    }
}

// An existing station is returned as it is, even if busType differs from the one it was made with.
// A new one belongs to the table and is freed through FreeDeviceLists.
TBusDevice* GetDevice(int port, TBusDevice** table, int number, int busType) {
    if (!table || number < 1 || number >= kStations || busType < 1 || busType > 2)
        return nullptr;
    if (table[number])
        return table[number];
    const TBusCfg& cfg = Lib().cfg[busType];
    auto* d = Zeroed<TBusDevice>();
    d->number = static_cast<std::uint8_t>(number);
    d->busType = static_cast<std::uint8_t>(busType);
    d->port = static_cast<std::uint8_t>(port);
    d->flags = kStationNew;
    d->counter = -4;
    ToShort("???", d->typeText);
    for (auto& list : d->lists)
        list = new TStringList;
    d->analog = Zeroed<TAnalogPoint>(cfg.analogPoints);
    d->digital = Zeroed<std::uint16_t>(cfg.digitalPoints);
    d->analogRead = Zeroed<std::uint64_t>(cfg.analogPoints);
    d->digitalRead = Zeroed<std::uint64_t>(cfg.digitalPoints);
    d->highestAnalog = 64;
    if (busType == 2) {
        d->analogMirror = 390;
        d->digitalMirror = 381;
    }
    // One element more than the maximum, because the maximum is itself a valid index: 61 archived
    // analog points on bus A give 62 entries, 0 to 61.
    d->archiveAnalog = Zeroed<std::uint64_t>(cfg.archivedAnalogMax + 1u);
    d->archiveDigital = Zeroed<std::uint64_t>(cfg.archivedDigitalMax + 1u);
    table[number] = d;
    return d;
}

// Sub-tables are freed by recursion, including their pointer array. The array passed in stays with
// the caller, with its slots set to null so that it can be filled again.
void FreeDeviceLists(std::uint8_t port, TBusDevice** table) {
    if (!table)
        return;
    for (int i = 0; i < kStations; ++i) {
        TBusDevice* d = table[i];
        if (!d)
            continue;
        if (d->subTable) {
            FreeDeviceLists(port, d->subTable);
            delete[] d->subTable;
        }
        for (auto* list : d->lists)
            delete list;
        delete[] d->analog;
        delete[] d->digital;
        delete[] d->analogRead;
        delete[] d->digitalRead;
        delete[] d->archiveAnalog;
        delete[] d->archiveDigital;
        delete[] d->textBuffer;
        delete[] d;
        table[i] = nullptr;
    }
}

// Runs with the library lock held. It stops its own timer and starts it again at the end only if a
// port record exists, so supervision ends by itself after the last port and InitBus has to start
// it anew.
void SupervisionTick() {
    Library& lib = Lib();
    lib.supervision.Stop();
    StatusBlock* block = lib.block.get();
    if (block)
        block->Set16(sh::kTicks, static_cast<std::uint16_t>(block->Get16(sh::kTicks) + 1));
    bool anyPort = false;
    for (int port = 1; port <= kMaxPort; ++port) {
        TComPort* p = lib.ports[port];
        if (!p)
            continue;
        anyPort = true;
        // A packed decimal counter that moves one step per tick: 0x19 becomes 0x1A and is
        // corrected to 0x20, and 0x59 becomes 0x60 and wraps to 0. Zero also means stopped, so
        // after the wrap it rests until other code sets it.
        if (p->masterClock != 0) {
            std::uint8_t c = static_cast<std::uint8_t>(p->masterClock + 1);
            if ((c & 0x0F) > 9)
                c = static_cast<std::uint8_t>(c + 6);
            p->masterClock = c >= 0x60 ? 0 : c;
        }
        TFCom* com = lib.coms[port];
        if (block) {
            std::size_t at = StatusBlock::Port(port);
            block->Set16(at + sh::kSupervisionTicks,
                         static_cast<std::uint16_t>(block->Get16(at + sh::kSupervisionTicks) + 1));
            block->Set16(at + sh::kFlags, com ? com->flags : 0);
            std::uint32_t rx = block->Get32(at + sh::kRxThread);
            if (block->Get32(at + sh::kMonitor) != 0 &&
                (rx == 0 || (com && com->rx && rx == com->rx->NumericId()))) {
                std::uint16_t countdown = block->Get16(at + sh::kCountdown);
                // The message is sent on the step from 1 to 0 and not repeated, since a countdown
                // of 0 is skipped.
                if (countdown != 0) {
                    block->Set16(at + sh::kCountdown, --countdown);
                    if (countdown == 0)
                        MonitorMsg(port, "", 5, 0);
                }
            }
        }
        if (ArchiveSupervision(port))
            continue;
        // The record is fetched again after each call that may have ended with the port freed.
        p = lib.ports[port];
        if (!p)
            continue;
        if (p->connectionTime > 0 && !p->initPending) {
            if (--p->connectionTime == 0)
                ConnectionTimeOver(port);
            p = lib.ports[port];
            if (!p)
                continue;
        }
        if (!p->stations)
            continue;
        for (int n = 1; n < kStations; ++n) {
            TBusDevice* d = p->stations[n];
            if (!d || !(d->flags & kStationDataSeen))
                continue;
            // The check is for below zero, so a timeout of 12 runs out on the 13th tick, after
            // about 130 seconds. Clearing kStationDataSeen then takes the station out of this
            // countdown, which gives one report per silence.
            if (--d->timeout < 0) {
                d->flags = static_cast<std::uint16_t>(
                    (d->flags & ~(kStationDataSeen | kStationPresent)) | kStationNew);
                // Silent: asked once per poll when a read wants it, its writes waiting, until it
                // is heard again. A port with a modem waits for the next call.
                if (!p->modemPort)
                    d->reserved[kUnansweredMark] = 1;
                MonitorMsg(
                    port,
                    std::string("TimeOut:") + (p->busType == 1 ? 'A' : 'B') + std::to_string(n), 3,
                    1);
            }
        }
        // The keep-alive waits for a tick without a telegram in flight.
        if (p->interfacePresent && p->interfaceStation) {
            TBusDevice* i = p->stations[p->interfaceStation];
            // The lower bound stops the count at -30001, so a long wait cannot make it wrap. A
            // value below zero stays due until a tick finds the line free.
            if (i && i->timeout >= -30000)
                --i->timeout;
            if (i && i->timeout < 0 && !(com && (com->flags & kComWaiting)) && !LineUnsettled(port))
                ABusPciTimeout(port);
        }
    }
    if (anyPort)
        lib.supervision.Start(kSupervisionMs, SupervisionTick);
}

}  // namespace ryio

using namespace ryio;

// Returns the port number on success and a negative value on failure. A port already open with the
// same bus type is left alone and counts as success; with the other type it is closed and the
// start begins again.
std::int32_t InitBus(TBusInitRec* rec) {
    if (!rec)
        return -1;
    Library& lib = Lib();
    std::lock_guard lock(lib.lock);
    int port = rec->Port;
    // Port 16 is refused: its master address 256 fits no telegram.
    if (port < 1 || port >= kMaxPort || !lib.settings.settingsProblem.empty())
        return -1;
    EnsureOwnerThread();
    CreatePort(port);
    TComPort* p = lib.ports[port];
    StatusBlock* block = lib.block.get();
    const Settings& s = lib.settings;
    // Waits only when the status block already counts a started bus. With a startWait of 2 the
    // first call sleeps 2 * 250 = 500 ms and the later one 2 * 750 = 1500 ms, both without the
    // lock.
    auto startWait = [&](std::uint32_t ms) {
        if (block && block->Get16(sh::kBusesStarted) != 0) {
            Unlocked unlocked;
            for (int i = 0; i < s.startWait; ++i)
                platform::SerialSleep(ms);
        }
    };
    startWait(250);
    p = lib.ports[port];
    if (!p)
        return -1;
    int open = 0;
    for (int i = 1; i <= kMaxPort; ++i)
        if (lib.coms[i] && lib.coms[i]->line)
            ++open;
    if (s.monitorInstalled && block)
        block->Set8(StatusBlock::Port(port) + sh::kEnabled, 1);
    MonitorMsg(port,
               s.startText + " Init Bus " + (rec->BusTyp == 1 ? "A:" : "B:") +
                   (p->modemPort ? "(M)" : "") + " Work:" + s.workFolder + "!" +
                   std::to_string(open),
               3, 0);
    // The type is checked before anything is done with it: an unknown one neither closes a
    // running bus nor becomes the port's kind.
    if (rec->BusTyp != 1 && rec->BusTyp != 2)
        return -1;
    TFCom* com = Com(port);
    if (com && com->line) {
        if (rec->BusTyp == p->busType)
            return port;
        CloseBus(port);
        return InitBus(rec);
    }
    std::memset(static_cast<void*>(p->eepromJobs), 0, sizeof(TEEPromJob) * 1000);
    p->busType = static_cast<std::uint8_t>(rec->BusTyp);
    // A modem port keeps its own line parameters in place of those of the bus type.
    SetLineParams(port, p->modemPort ? p->modemLine : lib.cfg[p->busType].line);
    int result = OpenComPort(port);
    if (result < 0) {
        MonitorMsg(port, " Result:" + std::to_string(result), 2, 0);
        return result;
    }
    LoadBusData(port);
    p = lib.ports[port];
    if (!p)
        return -1;
    p->initWait = static_cast<std::uint16_t>(2 * s.initWait);
    startWait(750);
    // Counted after the second wait, so the first bus to be counted has not waited at all.
    if (block)
        block->Set16(sh::kBusesStarted,
                     static_cast<std::uint16_t>(block->Get16(sh::kBusesStarted) + 1));
    // Starting a running timer again would put off the tick that is already due for the other
    // ports.
    if (!lib.supervision.Running())
        lib.supervision.Start(kSupervisionMs, SupervisionTick);
    return port;
}

// Only the low byte of the argument counts, so 0x101 means port 1. The result is -2 without a port
// record, otherwise that of CloseComPort.
std::int16_t CloseBus(std::int32_t portArg) {
    Library& lib = Lib();
    std::lock_guard lock(lib.lock);
    int port = portArg & 0xFF;
    if (port < 1 || port > kMaxPort || !lib.ports[port])
        return -2;
    TComPort* p = lib.ports[port];
    MonitorMsg(port, "Close", 3, 1);
    // Saved before the station table is freed below. The table goes only when CloseComPort returns
    // a positive result; otherwise the stations stay in place.
    SaveBusData(port);
    if (p->pollTimer) {
        lib.loop.KillTimer(p->pollTimer);
        p->pollTimer = 0;
    }
    int result = CloseComPort(port);
    ChangeArchiveFlags(port, 0, kArchiveHasProject);
    if (result > 0) {
        if (const ArchiveProjectInfo* a = ArchiveProjectAt(p->archiveProject); a)
            ClearArchiveFlags(port);
        FreeStationTable(port);
        p->interfacePresent = 0;
        p->firstStationName[0] = 0;
    }
    p->connected = 0;
    return static_cast<std::int16_t>(result);
}

// The lock covers only the lookup. The pointer handed out is valid until FreePort releases the
// record.
TComPort* GetComPointer(std::int32_t port) {
    std::lock_guard lock(Lib().lock);
    return port >= 0 && port <= kMaxPort ? Lib().ports[port] : nullptr;
}

// Creates the table if the port has none yet. A successful CloseBus frees it, so the pointer must
// not be kept beyond that.
TBusDevice** GetComBusParP(std::int32_t port) {
    std::lock_guard lock(Lib().lock);
    if (port < 1 || port > kMaxPort || !Lib().ports[port])
        return nullptr;
    return StationTable(Lib().ports[port]);
}

// The pointer leads into the library's own state: a caller that writes through it changes the
// array sizes GetDevice uses for new stations.
TBusCfg* GetBusCfg(std::int32_t index) {
    // Only the two records exist; anything else is null rather than memory beside them.
    return index == 1 || index == 2 ? &Lib().cfg[index] : nullptr;
}
