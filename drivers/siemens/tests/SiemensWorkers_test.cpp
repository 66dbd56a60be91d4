// What every Siemens worker shares: the connection text's mode word sets the online flag when
// the worker starts; the mode item may switch it later, and a connect never undoes the switch.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "drivers/siemens/AS511Worker.h"
#include "drivers/siemens/RK512_3964RWorker.h"
#include "drivers/siemens/S5H1Worker.h"
#include "drivers/siemens/S5LanWorker.h"
#include "drivers/siemens/S5TCPIPWorker.h"
#include "drivers/siemens/S7H1Worker.h"
#include "drivers/siemens/S7MPIWorker.h"
#include "drivers/siemens/SiemensClasses.h"
#include "testkit/DrivenSleep.h"
#include "testkit/SerialPorts.h"
#include "testkit/TempRoot.h"

using namespace siemens;
using driverkit::CXLink;
using driverkit::CXWorker;

namespace {

// Opens a worker as a collector does, with the settings the device's class reads from the text.
bool Open(driverkit::CXWorker& w, driverkit::CXLink& link, const std::string& text,
          bool parseOnly) {
    std::string problem;
    w.SetDeviceSettings(link.ReadConnection(text, problem));
    return w.Open(text, parseOnly);
}

TEST(SiemensWorkers, TheModeWordCountsAtTheStartAndAConnectKeepsTheClientsSwitch) {
    testkit::TempRoot root;
    testkit::DrivenSleep driven;
    // Serial ports lead nowhere: their connects fail at once, which must not matter either.
    ASSERT_TRUE(testkit::MapSerialPort("COM1", "fake:absent"));
    AddSiemensStrings();
    siemens::test::Owned<CAS511> as511;
    siemens::test::Owned<CRK512_3964R> rk512;
    siemens::test::Owned<CS7MPI> mpi;
    siemens::test::Owned<CS7MPILite> mpiLite;
    siemens::test::Owned<CS5TCPIP> s5tcp;
    siemens::test::Owned<CS5Lan> s5lan;
    siemens::test::Owned<CS5H1> s5h1;
    siemens::test::Owned<CS7H1> s7;
    siemens::test::Owned<CS7Lan> s7lan;
    const std::string h1 = "080006010000,R,R,F,F";
    struct Case {
        const char* name;
        CXLink* link;
        std::function<std::unique_ptr<CXWorker>()> make;
        std::string offline, online;
    } cases[] = {
        {"AS511", as511.p, [] { return std::make_unique<CAS511Worker>(); }, "COM1:,OFFLINE",
         "COM1:,ONLINE"},
        {"3964R", rk512.p, [] { return std::make_unique<CRK512_3964RWorker>(); },
         "COM1:,19200,0,25,OFFLINE", "COM1:,19200"},
        {"S7 MPI", mpi.p, [] { return std::make_unique<CS7MPIWorker>(); },
         "COM1:,19200,2,0,25,0,OFFLINE", "COM1:,19200,2,0"},
        {"S7 MPI Lite", mpiLite.p, [] { return std::make_unique<CS7MPIWorker>(); },
         "COM1:,9600,2,0,25,1,offline", "COM1:,9600,2,0,25,1"},
        {"S5 TCP/IP", s5tcp.p, [] { return std::make_unique<CS5TCPIPWorker>(); },
         "127.0.0.1,0,,,,,10,25,OFFLINE", "127.0.0.1"},
        {"S5 LAN", s5lan.p, [] { return std::make_unique<CS5LanWorker>(); },
         "127.0.0.1,2002,10,10,25,OFFLINE", "127.0.0.1"},
        {"S5 H1", s5h1.p, [] { return std::make_unique<CS5H1Worker>(); }, h1 + ",10,25,OFFLINE",
         h1},
        {"S7 TCP/IP", s7.p, [] { return std::make_unique<CS7H1Worker>(); },
         "127.0.0.1,0,2,5000,5000,10000,25,OFFLINE", "127.0.0.1"},
        {"S7 LAN", s7lan.p, [] { return std::make_unique<CS7H1Worker>(); },
         "127.0.0.1,0,2,5000,5000,10000,25,RANDOM", "127.0.0.1,0,2,5000,5000,10000,25,ONLINE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto w = c.make();
            w->SetRecentLink(c.link);
            ASSERT_TRUE(Open(*w, *c.link, c.offline, true));
            EXPECT_FALSE(w->IsOnline());
            // The mode item switched the worker online: its connect reads the text again but
            // keeps the switch, whether the connect succeeds or not.
            w->SetOnline(true);
            Open(*w, *c.link, c.offline, false);
            EXPECT_TRUE(w->IsOnline());
            w->Close();
        }
        auto w = c.make();
        w->SetRecentLink(c.link);
        ASSERT_TRUE(Open(*w, *c.link, c.online, true));
        EXPECT_TRUE(w->IsOnline());
        Open(*w, *c.link, c.online, false);
        EXPECT_TRUE(w->IsOnline());
        w->Close();
    }
}

}  // namespace
