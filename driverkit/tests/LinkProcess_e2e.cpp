// The framework's link behind IXTarvo in a server process of its own, called through the
// proxy over the activation socket, as Quorvix calls a communication server.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "driverkit/tests/DriverFixture.h"
#include "platform/activation/Activation.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

using namespace driverkit;
using namespace driverkit::test;
using namespace platform;

namespace {

class LinkProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterLocalServer(CLSID_TestLinkServer, TEST_LINK_SERVER));
    }
    void TearDown() override {
        std::ifstream in(root.path() / "TestLinkServer.pid");
        int pid = 0;
        in >> pid;
        if (pid > 0)
            ::kill(pid, SIGKILL);  // the server this test started
    }

    ComPtr<IXTarvo> Started(const std::string& connection) {
        ComPtr<IXTarvo> x;
        EXPECT_EQ(CoCreateInstance(CLSID_TestLinkServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IXTarvo,
                                   x.PutVoid()),
                  S_OK);
        if (!x)
            return x;
        Bstr c(connection), password("pw");
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(x->Open(c.get(), password.get(), &ok), S_OK);
        EXPECT_EQ(x->Start(&ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        return x;
    }

    static XItemRef AddItem(IXTarvo* x, const std::string& address) {
        Bstr a(address);
        XItemRef ref{-9, -9, -9, -9};
        EXPECT_EQ(x->AddItem(a.get(), &ref), S_OK);
        return ref;
    }

    // Polls Read (or WriteReady) until `want` values came; they are returned.
    static std::vector<XItemValue> Collect(IXTarvo* x, bool reads, size_t want) {
        std::vector<XItemValue> got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (got.size() < want && std::chrono::steady_clock::now() < until) {
            std::int32_t count = 0;
            XItemValue* values = nullptr;
            EXPECT_EQ(reads ? x->Read(&count, &values) : x->WriteReady(&count, &values), S_OK);
            got.insert(got.end(), values, values + count);
            FreeXItemValues(values, count);
            if (!count)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return got;
    }

    testkit::TempRoot root;
};

}  // namespace

TEST_F(LinkProcessTest, TwoClientObjectsShareAChannelAndGetTheirValuesAcrossTheProcess) {
    ComPtr<IXTarvo> a = Started("10.0.0.1,102");
    ComPtr<IXTarvo> b = Started("10.0.0.1,103");
    ASSERT_TRUE(a && b);
    XItemRef ra = AddItem(a.get(), "Temp");
    XItemRef rb = AddItem(b.get(), "Temp");
    XItemRef ro = AddItem(a.get(), "Level,1");
    EXPECT_NE(ra.handle, 0);
    EXPECT_EQ(ra.handle, rb.handle);  // one channel in the server
    EXPECT_EQ(ro.access, XA_READ);
    EXPECT_EQ(AddItem(a.get(), "").handle, 0);

    // Handle 0, the other object's handle that this one never added, a read-only write.
    XItemRef onlyB = AddItem(b.get(), "Other");
    XReadRequest reads[] = {
        {ra.handle, 0, 1, 0}, {0, 0, 1, 0}, {onlyB.handle, 0, 1, 0}, {ro.handle, 0, 1, 0}};
    std::int32_t* errors = nullptr;
    ASSERT_EQ(a->QueryRead(4, reads, &errors), S_OK);
    EXPECT_EQ(std::vector<std::int32_t>(errors, errors + 4),
              (std::vector<std::int32_t>{0, -1, -1, 0}));
    CoTaskMemFree(errors);
    std::vector<XItemValue> values = Collect(a.get(), true, 2);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].handle, ra.handle);
    EXPECT_EQ(values[0].type, XT_INT32);
    EXPECT_EQ(values[1].handle, ro.handle);

    XWriteRequest writes[2] = {};
    writes[0].handle = ra.handle;
    writes[0].type = XT_INT32;
    writes[0].value.i32 = 1234;
    writes[1].handle = ro.handle;
    ASSERT_EQ(a->Write(2, writes, &errors), S_OK);
    EXPECT_EQ(std::vector<std::int32_t>(errors, errors + 2), (std::vector<std::int32_t>{0, -1}));
    CoTaskMemFree(errors);
    std::vector<XItemValue> done = Collect(a.get(), false, 1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].value.i32, 1234);
    EXPECT_EQ(done[0].status, 0);

    // The other client object reads the written value from the shared channel.
    XReadRequest readB{rb.handle, 0, 1, 0};
    ASSERT_EQ(b->QueryRead(1, &readB, &errors), S_OK);
    CoTaskMemFree(errors);
    std::vector<XItemValue> fromB = Collect(b.get(), true, 1);
    ASSERT_EQ(fromB.size(), 1u);
    EXPECT_EQ(fromB[0].value.i32, 1235);  // the dummy device counts every read

    std::int32_t state = -1;
    EXPECT_EQ(a->GetState(&state), S_OK);
    EXPECT_EQ(state, XS_STANDBY);  // the dummy never reports a connection
    EXPECT_EQ(a->Stop(), S_OK);
    ASSERT_EQ(b->QueryRead(1, &readB, &errors), S_OK);  // b's channel stays in service
    EXPECT_EQ(errors[0], 0);
    CoTaskMemFree(errors);
    EXPECT_EQ(Collect(b.get(), true, 1).size(), 1u);
}
