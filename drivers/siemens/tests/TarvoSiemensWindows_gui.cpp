// TarvoSiemens with and without a display: the real program, its observer opened by the XML
// command a client sends. The observer, once open, writes its settings into the program's
// profile; that is what shows from outside that it opened.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/XParser.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/TarvoProgram.h"
#include "platform/log/ProgramLog.h"
#include "platform/profile/Profile.h"
#include "testkit/TempRoot.h"

using namespace siemens;
using namespace siemens::test;

namespace {

constexpr const char* kShowObserver = "<?xml version=\"1.0\"?><command><ShowObserver/></command>";
constexpr const char* kShutdown = "<?xml version=\"1.0\"?><command><ShutdownDriver/></command>";

int ObserverVersion() {
    return GetProfileInt("TarvoSiemens.ini", "Observer", "Version", 0);
}

std::string ProgramLog() {
    return xbase::LoadFile(LogFilePath().string()).value_or("");
}

// The test's environment without anything that names a display or a Qt platform.
class HeadlessEnvironment {
public:
    // `add`: entries put in their place ("DISPLAY=:99").
    explicit HeadlessEnvironment(std::vector<std::string> add = {}) : m_entries(std::move(add)) {
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool display = false;
            for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="})
                display = display || entry.rfind(name, 0) == 0;
            if (!display)
                m_entries.push_back(std::move(entry));
        }
        for (auto& entry : m_entries)
            m_pointers.push_back(entry.data());
        m_pointers.push_back(nullptr);
    }
    char** get() { return m_pointers.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

class TarvoSiemensWindowsTest : public ::testing::Test {
protected:
    testkit::TempRoot root;
};

TEST_F(TarvoSiemensWindowsTest, ShowObserverOpensTheObserverWhenWindowsCanBeShown) {
    ASSERT_NE(std::getenv("QT_QPA_PLATFORM"), nullptr);
    Program program({"-Embedding"});
    auto object = Connect(kClasses[kAS511].clsid);
    ASSERT_TRUE(object);
    Bstr connection("COM1:,OFFLINE"), password("");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(object->Open(connection.get(), password.get(), &ok), S_OK);
    ASSERT_EQ(object->Start(&ok), S_OK);
    EXPECT_EQ(ObserverVersion(), 0);

    ok = VARIANT_FALSE;
    Request(object.get(), kShowObserver, &ok);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_TRUE(WaitFor([] { return ObserverVersion() == 1; }));
    EXPECT_NE(ProgramLog().find("TarvoSiemens: windows on the Qt platform offscreen"),
              std::string::npos)
        << ProgramLog();

    // The server goes on serving with its windows open, and ends on request.
    std::int32_t code = 0;
    EXPECT_EQ(object->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(program.Ended());
    Request(object.get(), kShutdown);
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(TarvoSiemensWindowsTest, WithoutADisplayTheServerWorksAndShowsNothing) {
    HeadlessEnvironment env;
    Program program({"-Embedding"}, env.get());
    auto object = Connect(kClasses[kS7H1].clsid);
    ASSERT_TRUE(object);
    VARIANT_BOOL ok = VARIANT_FALSE;
    Request(object.get(), kShowObserver, &ok);
    EXPECT_EQ(ok, VARIANT_TRUE);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(ObserverVersion(), 0);
    // Qt was never started.
    EXPECT_EQ(ProgramLog().find("windows on the Qt platform"), std::string::npos) << ProgramLog();
    std::int32_t code = 0;
    EXPECT_EQ(object->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 4);
    Request(object.get(), kShutdown);
    EXPECT_EQ(program.Wait(), 0);
}

// A display that cannot be reached (a stale DISPLAY) must not end the server.
TEST_F(TarvoSiemensWindowsTest, AnUnreachableDisplayStillLeavesAWorkingServer) {
    HeadlessEnvironment env({"DISPLAY=:4711"});
    Program program({"-Embedding"}, env.get());
    auto object = Connect(kClasses[kAS511].clsid);
    ASSERT_TRUE(object);
    Request(object.get(), kShowObserver);
    std::int32_t code = 0;
    EXPECT_EQ(object->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(program.Ended());
    Request(object.get(), kShutdown);
    EXPECT_EQ(program.Wait(), 0);
}

// The idle end comes through the windows' event loop as it does through the plain loop.
TEST_F(TarvoSiemensWindowsTest, AWindowedServerEndsWhenItsLastObjectGoes) {
    Program program({"-Embedding"});
    auto object = Connect(kClasses[kS5Lan].clsid);
    ASSERT_TRUE(object);
    Request(object.get(), kShowObserver);
    EXPECT_TRUE(WaitFor([] { return ObserverVersion() == 1; }));
    object.Reset();
    EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
