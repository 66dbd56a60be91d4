#pragma once
// What the tests of the Siemens workers share: a worker that records its pauses instead
// of sleeping, the program log's lines, and the retry that opens a port that was missing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "driverkit/sps/SpsChannel.h"
#include "driverkit/sps/SpsFamilyLink.h"
#include "drivers/siemens/AS511Worker.h"
#include "drivers/siemens/RK512_3964RWorker.h"
#include "drivers/siemens/S5H1Worker.h"
#include "drivers/siemens/S5LanWorker.h"
#include "drivers/siemens/S5TCPIPWorker.h"
#include "drivers/siemens/S7H1Worker.h"
#include "drivers/siemens/S7MPIWorker.h"
#include "drivers/siemens/SerialSettings.h"
#include "platform/log/ProgramLog.h"
#include "platform/serial/FakeLine.h"
#include "testkit/DrivenSleep.h"
#include "testkit/SerialPorts.h"
#include "xtarvo/XTarvo.h"

namespace siemens::test {

// A reference-counted object of the tests' own, released at the end of the scope.
template <class T>
struct Owned {
    T* p = new T;
    ~Owned() { p->Release(); }
    T* operator->() { return p; }
};

// The reader of each worker's class, chosen by the worker's type.
inline driverkit::DeviceSettingsPtr ReadFor(const CAS511Worker*, const std::string& text,
                                            std::string& problem) {
    return ReadAS511Text(text, problem);
}
inline driverkit::DeviceSettingsPtr ReadFor(const CRK512_3964RWorker*, const std::string& text,
                                            std::string& problem) {
    return ReadRK512_3964RText(text, problem);
}
inline driverkit::DeviceSettingsPtr ReadFor(const CS7MPIWorker*, const std::string& text,
                                            std::string& problem) {
    return ReadS7MPIText(text, false, problem);
}
inline driverkit::DeviceSettingsPtr ReadFor(const CS7H1Worker*, const std::string& text,
                                            std::string& problem) {
    return ReadS7H1Text(text, problem);
}
inline driverkit::DeviceSettingsPtr ReadFor(const CS5TCPIPWorker*, const std::string& text,
                                            std::string& problem) {
    return ReadS5TCPIPText(text, problem);
}
inline driverkit::DeviceSettingsPtr ReadFor(const CS5LanWorker*, const std::string& text,
                                            std::string& problem) {
    return ReadS5LanText(text, problem);
}
inline driverkit::DeviceSettingsPtr ReadFor(const CS5H1Worker*, const std::string& text,
                                            std::string& problem) {
    return ReadS5H1Text(text, problem);
}

// Opens a worker on a text as a collector does: with the settings its class reads from the
// text (none for a text the class refuses).
template <class Worker>
bool OpenText(Worker& w, const std::string& text, bool parseOnly) {
    std::string problem;
    w.SetDeviceSettings(ReadFor(&w, text, problem));
    return w.Open(text, parseOnly);
}

// The worker with its pauses between jobs recorded, not slept.
template <class Worker>
class PausedWorker : public Worker {
public:
    std::vector<std::uint32_t> pauses;

protected:
    void Pause(std::uint32_t ms) override { pauses.push_back(ms); }
};

// After SleepBetweenJobs, begun at `from`, left `interval` ms owed: the next job (KeepPace)
// waits for what is left of it, once. Pauses are recorded, not slept, so the time that passed
// meanwhile and the pause recorded make up the interval.
template <class Worker>
void ExpectIntervalOwed(PausedWorker<Worker>& w, std::chrono::steady_clock::time_point from,
                        std::uint32_t interval) {
    const std::size_t before = w.pauses.size();
    w.KeepPace();
    const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - from)
                            .count();
    ASSERT_LE(w.pauses.size(), before + 1);
    const std::uint32_t paused = w.pauses.size() > before ? w.pauses.back() : 0;
    EXPECT_LE(paused, interval);
    EXPECT_GE(paused + passed, interval);
    w.KeepPace();
    EXPECT_EQ(w.pauses.size(), before + (paused > 0 ? 1 : 0));
}

// The address limits of a family, for channels made without a class.
class FamilyLink : public driverkit::CSpsFamilyLink {
public:
    using CSpsFamilyLink::CSpsFamilyLink;
    platform::HRESULT Open(platform::BSTR, platform::BSTR, platform::VARIANT_BOOL*) override {
        return platform::E_NOTIMPL;
    }
    platform::HRESULT ConfigConnection(platform::BSTR*, platform::VARIANT_BOOL*) override {
        return platform::E_NOTIMPL;
    }
    platform::HRESULT GetTypeName(platform::BSTR*) override { return platform::E_NOTIMPL; }
    platform::HRESULT Start(platform::VARIANT_BOOL*) override { return platform::E_NOTIMPL; }
    platform::HRESULT GetProtocolCode(std::int32_t*) override { return platform::E_NOTIMPL; }
};

// What WriteItem answers for a write that is still pending: the line was lost before any of it
// went out, and it waits for the line.
constexpr std::int32_t kStillQueued = 1;

// An item of the family written through the opened worker in one write turn, as its cycle
// sends it: the write's error (0: it landed), or kStillQueued.
template <class Worker>
std::int32_t WriteItem(Worker& w, driverkit::SpsFamily family, const std::string& address,
                       std::int32_t type, const xtarvo::XValue& value) {
    FamilyLink link(family);
    auto* c = static_cast<driverkit::CSpsChannel*>(w.ShareChannel(link.CreateChannel(address)));
    if (!c)
        return 1;
    w.Lock(xbase::CLockAble::kInfinite);
    const bool taken = c->SetWriteValue(type, value, 1.0);
    c->RequestWrite();
    w.Unlock();
    if (taken)
        w.WriteToSPS(c->GetArea(), c->GetBlock(), c->GetWordAddress(), c->GetLastWord(), false,
                     c->GetUnit());
    const std::int32_t error = taken && !c->IsWritePending() ? c->GetWriteErrorCode() : 1;
    w.ReleaseChannel(c);
    return error;
}

// The same for a word item and for a word array item.
template <class Worker>
std::int32_t WriteWordItem(Worker& w, driverkit::SpsFamily family, const std::string& address,
                           std::uint16_t value) {
    xtarvo::XValue v{};
    v.u16 = value;
    return WriteItem(w, family, address, xtarvo::XT_UINT16, v);
}
template <class Worker>
std::int32_t WriteWordsItem(Worker& w, driverkit::SpsFamily family, const std::string& address,
                            std::vector<std::uint16_t> words) {
    xtarvo::XValue v{};
    v.array = {static_cast<std::int32_t>(words.size()), 0, words.data()};
    return WriteItem(w, family, address, xtarvo::XT_UINT16_ARRAY, v);
}

// The lines of the program log that hold `word`.
inline int LogLines(const std::string& word) {
    std::ifstream in(platform::LogFilePath());
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(word) != std::string::npos;
    return n;
}

// COM1 leads to fake line `lineName`, which does not exist yet: the open fails and is logged
// once; within the 5 s of the retry nothing is tried, after them the port opens.
template <class Worker>
void ExpectTheRetryOpensAMissingPort(Worker& w, const std::string& connection,
                                     const std::string& name) {
    testkit::DrivenSleep driven;
    // Fake lines outlive the test that made them: each call names a line never made before.
    static int calls = 0;
    const std::string lineName = name + "-" + std::to_string(++calls);
    ASSERT_TRUE(testkit::MapSerialPort("COM1", "fake:" + lineName));
    ASSERT_TRUE(OpenText(w, connection, true));
    EXPECT_FALSE(OpenText(w, connection, false));
    w.SetPhase(1);
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), -5);
    EXPECT_EQ(LogLines("port COM1 cannot be opened"), 1);
    auto line = platform::FakeLine::Create(lineName);
    w.SleepBetweenJobs();
    EXPECT_EQ(w.GetPhase(), 1);
    EXPECT_FALSE(OpenText(w, connection, false));
    EXPECT_EQ(line->Opens(), 0);
    driven.tick().Advance(5000);
    w.SleepBetweenJobs();
    EXPECT_EQ(w.GetPhase(), 0);
    EXPECT_TRUE(OpenText(w, connection, false));
    EXPECT_EQ(line->Opens(), 1);
    EXPECT_EQ(LogLines("cannot be opened"), 1);
    w.Disconnect();
}

}  // namespace siemens::test
