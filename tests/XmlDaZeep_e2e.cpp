// A generated client against the real Quorvix on the demo workbook: zeep builds it in strict
// mode from the WSDL that Quorvix serves at GET /DA?wsdl and calls every operation through it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "tests/DemoSetup.h"

using testkit::QuorvixProcess;

namespace {

TEST(XmlDaZeep, AClientGeneratedFromTheServedWsdlCallsEveryOperation) {
    QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(demosetup::SetUpDemo(q));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    const std::string url = "http://127.0.0.1:" + std::to_string(q.Port()) + "/DA?wsdl";
    const std::string out = (q.Root() / "zeep.txt").string();
    const std::string command = "/usr/bin/python3 " + std::string(ZEEP_CLIENT) + " '" + url +
                                "' Press.Scalars.Int >'" + out + "' 2>&1";
    const int rc = std::system(command.c_str());
    EXPECT_EQ(rc, 0) << QuorvixProcess::ReadFile(out);
}

}  // namespace
