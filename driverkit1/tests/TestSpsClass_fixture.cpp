#include "SpsFixture.h"
#include "base/StringHelpers.h"
#include "driverkit1/tests/TestSpsClass.h"
#include "platform/resources/Resources.h"

namespace driverkit1::test {

const SpsClassInfo& TestClassInfo() {
    static const SpsClassInfo info{kTestTypeNameId, kTestProtocolCode, kTestDialogId,
                                   QUORVIX_CLASS(FakeRegisterWorker)};
    return info;
}

driverkit::CXCollector& TestClassCollector() {
    static driverkit::CXCollector collector(QUORVIX_CLASS(FakeRegisterWorker));
    return collector;
}

CTestSpsClass::CTestSpsClass() : CSpsServerClass(TestClassInfo(), TestClassCollector()) {}

void CTestSpsClass::DescribeConnection(driverkit::CXWorker&, const std::string& connection,
                                       ConnectionCheck& check) {
    auto field = [&](int n) {
        std::string f;
        xbase::GetToken(f, connection.c_str(), n, ',');
        return f;
    };
    check.workerKey = "OFFLINE";
    for (int n : {1, 2, 3}) {
        if (!field(n).empty()) {
            check.workerKey = field(n);
            break;
        }
    }
    check.unit = std::atoi(field(0).c_str());
    check.decimal = field(5) != "0";
}

void AddTestClassStrings() {
    std::string existing;
    if (!platform::ProgramResources().LoadString(kTestTypeNameId, existing))
        platform::ProgramResources().AddString(kTestTypeNameId, "Test Slave");
}

}  // namespace driverkit1::test
