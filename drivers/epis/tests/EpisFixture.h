#pragma once
// Test helpers for TarvoEPIS: the stand-in control of sim/epis registered in a temporary data
// root, a main loop on a thread of its own with the control host on it, and the IXTarvo calls
// of a client on the server class.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/epis/EpisClass.h"
#include "drivers/epis/EpisHost.h"
#include "platform/loop/MessageLoop.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

namespace epis::test {

using namespace xtarvo;

// The stand-in's own entries.
struct StandIn {
    void (*setMode)(int delayMs, int mode) = nullptr;
    void (*poke)(int start, const uint16_t* words, int count) = nullptr;
    void (*peek)(int start, uint16_t* words, int count) = nullptr;
    int (*takeCalls)(char* out, int size) = nullptr;

    static const StandIn& Get();
    // The control calls since the last look.
    std::vector<std::string> Calls() const;
    uint16_t Word(int address) const;
    void SetWord(int address, uint16_t value) const;
};

enum StandInMode { kNormal = 0, kNeverCompletes = 1, kNeverReady = 2 };

class EpisTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Points the classes hive at the stand-in (or at nothing).
    void RegisterControl(bool on);

    testkit::TempRoot m_root;
    platform::MessageLoop m_loop;
    std::thread m_main;
    std::unique_ptr<CMainDialog> m_host;
};

struct Released {
    void operator()(CEMD_ActiveX* link) const;
};
using LinkPtr = std::unique_ptr<CEMD_ActiveX, Released>;

LinkPtr NewLink();
using testkit::AddItem;
using testkit::OpenAndStart;
using testkit::ReadValue;
using testkit::WaitFor;
using testkit::WriteValue;

}  // namespace epis::test
