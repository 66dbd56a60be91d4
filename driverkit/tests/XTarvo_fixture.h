#pragma once
// Tests against the test communication server in its own process.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "driverkit/tests/TestTarvoServer.h"
#include "platform/activation/Activation.h"
#include "platform/com/Unknown.h"
#include "platform/tests/TempRoot.h"
#include "platform/tests/WaitFor.h"
#include "xtarvo/XTarvo.h"

namespace driverkit::test {

using namespace xtarvo;

using platform::test::WaitFor;

class XTarvoServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    platform::ComPtr<IXTarvo> Create(const platform::CLSID& clsid = CLSID_TestTarvoMta,
                                     HRESULT* result = nullptr);
    // The running server's process id from its pid file (0 when none).
    int ServerPid() const;
    // Opens and starts an object; returns it.
    platform::ComPtr<IXTarvo> Started(const platform::CLSID& clsid = CLSID_TestTarvoMta);
    XItemRef Add(IXTarvo* x, const std::string& address);

    platform::test::TempRoot root;
};

}  // namespace driverkit::test
