/*
 * Runs the SAIA worker against a simulated PCD without waiting in real time. SaiaRoot stores the
 * library names in the registry and resets the PCD, so it must be built before a worker opens its
 * connection. Values set and failures scripted through StandIn then reach the worker's calls, and
 * those calls can be read back from the log. DrivenWorker turns each pause into clock ticks,
 * AddressLink creates and parses channels, and TraySpy takes the shell's place.
 */
#pragma once
// The stand-in S-Comm libraries as the tests drive them (the controls come from the same loaded
// library the worker binds), a data root naming them, a worker whose pauses move a driven
// clock, and a shell that records the tray state.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "driverkit/XShell.h"
#include "drivers/saia/SCOMM.h"
#include "drivers/saia/SCOMMWorker.h"
#include "drivers/saia/SComm.h"
#include "drivers/saia/SaiaStrings.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"
#include "testkit/FakeTick.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

namespace saia::test {

using scomm::SCommChannelRecord;

// A table of function pointers into the loaded library. The PCD state lives in that library rather
// than here, so its methods can be const and still change what the worker sees.
struct StandIn {
    void (*reset)() = nullptr;
    void (*script)(const char*, int32_t) = nullptr;
    int32_t (*log)(char*, int32_t) = nullptr;
    void (*clearLog)() = nullptr;
    void (*lastRecord)(SCommChannelRecord*) = nullptr;
    int32_t (*setValue)(char, uint32_t, uint32_t) = nullptr;
    uint32_t (*getValue)(char, uint32_t) = nullptr;
    int32_t (*setChars)(char, uint32_t, const char*) = nullptr;
    int32_t (*getChars)(char, uint32_t, uint32_t, char*) = nullptr;
    void (*setText)(uint16_t, const char*) = nullptr;
    int32_t (*getText)(uint16_t, char*, int32_t) = nullptr;
    int32_t (*setItem)(uint16_t, uint32_t, uint32_t) = nullptr;
    uint32_t (*getItem)(uint16_t, uint32_t) = nullptr;
    void (*setBlockLength)(uint16_t, uint32_t) = nullptr;
    void (*holdConnect)(int32_t) = nullptr;
    scomm::RdRTCFn rdRTC = nullptr;
    scomm::ConnectChannelFn connect = nullptr;
    scomm::DisconnectChannelFn disconnect = nullptr;

    // The static local loads the library and looks up the symbols once, on first use. Tests
    // therefore share one PCD, and what one leaves behind stays until reset is called.
    static const StandIn& Get() {
        static StandIn s = [] {
            StandIn c;
            void* lib = platform::LoadSharedLibrary(SCOMM_STAND_IN);
            // The pointer type is deduced from the field, so only the name is looked up. Nothing
            // checks the signature: a field's declaration must match the exported function
            // exactly.
            auto sym = [&](auto& f, const char* name) {
                f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(
                    platform::FindSymbol(lib, name));
            };
            sym(c.reset, "SCommTestReset");
            sym(c.script, "SCommTestScript");
            sym(c.log, "SCommTestLog");
            sym(c.clearLog, "SCommTestClearLog");
            sym(c.lastRecord, "SCommTestLastRecord");
            sym(c.setValue, "SCommTestSetValue");
            sym(c.getValue, "SCommTestGetValue");
            sym(c.setChars, "SCommTestSetChars");
            sym(c.getChars, "SCommTestGetChars");
            sym(c.setText, "SCommTestSetText");
            sym(c.getText, "SCommTestGetText");
            sym(c.setItem, "SCommTestSetItem");
            sym(c.getItem, "SCommTestGetItem");
            sym(c.setBlockLength, "SCommTestSetBlockLength");
            sym(c.holdConnect, "SCommTestHoldConnect");
            // These three are the library's ordinary calls, not test controls. A test can use them
            // to act beside the worker, for example to close its channel.
            sym(c.rdRTC, "PcdRdRTC");
            sym(c.connect, "PcdConnectChannel");
            sym(c.disconnect, "PcdDisconnectChannel");
            return c;
        }();
        return s;
    }

    // The calls since the last reset or clear, one per entry.
    std::vector<std::string> Calls() const {
        // The first call, with no buffer, asks for the length, and one more byte makes room for
        // the closing 0.
        std::string text(static_cast<size_t>(log(nullptr, 0)) + 1, '\0');
        log(text.data(), static_cast<int32_t>(text.size()));
        std::vector<std::string> lines;
        // Going through c_str() ends the text at its first 0, so the spare byte does not become
        // part of the last line.
        std::istringstream in(text.c_str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string Text(uint16_t number) const {
        char buffer[256] = {};
        getText(number, buffer, sizeof buffer);
        return buffer;
    }
    std::string Chars(char medium, uint32_t address, uint32_t count) const {
        // getChars is not told the buffer's size, so count must stay below 256. The zero fill also
        // ends the returned string.
        char buffer[256] = {};
        getChars(medium, address, count, buffer);
        return buffer;
    }
};

// A data root whose settings name the libraries (the stand-in unless told otherwise), and a
// fresh stand-in PCD.
class SaiaRoot {
public:
    explicit SaiaRoot(const char* library = SCOMM_STAND_IN,
                      const char* uiLibrary = SCOMMUSR_STAND_IN) {
        // root_ is a member and so is constructed before this body runs, which means the settings
        // are written with the temporary root already in place.
        platform::Registry::SetString(platform::Hive::LocalMachine, kSettingsKey, kLibraryValue,
                                      library);
        platform::Registry::SetString(platform::Hive::LocalMachine, kSettingsKey, kUiLibraryValue,
                                      uiLibrary);
        StandIn::Get().reset();
    }

private:
    testkit::TempRoot root_;
};

// The worker's pauses move the driven clock on and are recorded.
class DrivenWorker : public CSCOMMWorker {
public:
    // Without a tick the pauses are only recorded. The tick is not owned and must outlive the
    // worker.
    explicit DrivenWorker(testkit::FakeTick* tick = nullptr) : tick_(tick) {}
    std::vector<uint32_t> pauses;
    using CSpsWorker::SetErrorState;

protected:
    // Nothing sleeps here: six steps with a pause of 40 move the clock on by 240 ms at once and
    // leave six entries.
    void Pause(uint32_t ms) override {
        pauses.push_back(ms);
        if (tick_)
            tick_->Advance(ms);
    }

private:
    testkit::FakeTick* tick_;
};

// The address side of the class; its IXTarvo methods are not needed here.
class AddressLink : public CSCOMM {
public:
    // Adding the strings in the constructor has them in place before this link parses or formats
    // an address.
    AddressLink() { AddSaiaStrings(); }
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

class TraySpy : public driverkit::IXShell {
public:
    // The shell is a single global setting, so only one spy should live at a time: the destructor
    // sets it to null, not back to an earlier shell.
    TraySpy() { driverkit::SetShell(this); }
    ~TraySpy() override { driverkit::SetShell(nullptr); }
    void SetTrayState(int state) override { tray = state; }
    // Holds -1 until the first SetTrayState call. Being atomic, it can be set on one thread and
    // read on another.
    std::atomic<int> tray{-1};
};

}  // namespace saia::test
