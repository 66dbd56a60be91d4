// A communication server for tests of the framework across processes: the dummy class of the
// framework's tests (items "name[,access[,type]]", workers keyed by the first field of the
// connection text, serving every read and write from memory).
//
// Started by activation with "-Embedding". It ends when it has held no object for 2 s, or 20 s
// after its start when no object was ever made. Its process id goes to "TestLinkServer.pid"
// in the data root.

#include "driverkit/tests/DriverFixture.h"
#include "platform/activation/ActivationServer.h"
#include "platform/loop/MessageLoop.h"
#include "xtarvo/tests/TestServer.h"

using namespace platform;
using namespace driverkit;

int main() {
    xtarvo::test::WritePidFile("TestLinkServer.pid");
    driverkit::test::CDummyWorker::s_autoServeAll = true;
    MessageLoop loop;
    ActivationServer server(Apartment::MultiThreaded);
    auto factory =
        ComPtr<IClassFactory>::Adopt(new xtarvo::test::ClassFactory<driverkit::test::CDummyLink>(
            &driverkit::test::CDummyLink::Create));
    if (Failed(server.RegisterClassObject(driverkit::test::CLSID_TestLinkServer, factory.get())))
        return 1;

    xtarvo::test::ServeUntilIdle(loop, [&] { return static_cast<long>(server.ObjectCount()); });
    server.RevokeAll();
    return 0;
}
