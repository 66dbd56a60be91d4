/*
 * Runs each test against a test server in a process of its own. The classes are registered before
 * the test, and the server is started on demand by activation, so a test that creates no object
 * may have no server to end. Started builds on Create and takes the object through Open and Start.
 */
#include "driverkit/tests/XTarvo_fixture.h"

#include <fstream>

#include "platform/process/Process.h"
#include "testkit/Paths.h"

using namespace platform;

namespace driverkit::test {

void XTarvoServerTest::SetUp() {
    ASSERT_TRUE(RegisterLocalServer(CLSID_TestTarvoMta, TEST_TARVO_SERVER));
    ASSERT_TRUE(RegisterLocalServer(CLSID_TestTarvoSta, TEST_TARVO_SERVER));
}

void XTarvoServerTest::TearDown() {
    // The server would end on its own when idle; end it now so no test leaves one behind.
    if (int pid = ServerPid())
        KillProcess(pid);
}

ComPtr<IXTarvo> XTarvoServerTest::Create(const CLSID& clsid, HRESULT* result) {
    ComPtr<IXTarvo> x;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IXTarvo, x.PutVoid());
    if (result)
        *result = hr;
    return x;
}

// A missing or unreadable file leaves 0, which TearDown takes as no server.
int XTarvoServerTest::ServerPid() const {
    std::ifstream in(root.path() / "TestTarvoServer.pid");
    int pid = 0;
    in >> pid;
    return pid;
}

ComPtr<IXTarvo> XTarvoServerTest::Started(const CLSID& clsid) {
    ComPtr<IXTarvo> x = Create(clsid);
    if (!x)
        return x;
    Bstr connection("COM1,9600,OFFLINE"), password("secret");
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(x->Open(connection.get(), password.get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(x->Start(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    return x;
}

XItemRef XTarvoServerTest::Add(IXTarvo* x, const std::string& address) {
    // The -9 in each field makes one that AddItem leaves unwritten stand out in the callers'
    // checks.
    XItemRef ref{-9, -9, -9, -9};
    Bstr text(address);
    EXPECT_EQ(x->AddItem(text.get(), &ref), S_OK);
    return ref;
}

}  // namespace driverkit::test
