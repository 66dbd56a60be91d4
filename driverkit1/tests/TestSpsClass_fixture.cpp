/*
 * Implements the test server class: a comma-separated text is parsed into a settings object, whose
 * unit and notation are later applied to the link. The object's key leaves both out, so links that
 * differ only there have equal keys.
 */
#include "SpsFixture.h"
#include "base/StringHelpers.h"
#include "driverkit1/tests/TestSpsClass.h"
#include "platform/resources/Resources.h"

namespace driverkit1::test {

const SpsClassInfo& TestClassInfo() {
    static const SpsClassInfo info{kTestTypeNameId, kTestProtocolCode, kTestDialogId};
    return info;
}

driverkit::CXCollector& TestClassCollector() {
    static driverkit::CXCollector collector(QUORVIX_CLASS(FakeRegisterWorker));
    return collector;
}

CTestSpsClass::CTestSpsClass() : CSpsServerClass(TestClassInfo(), TestClassCollector()) {}

namespace {

struct TestSettings : driverkit::CDeviceSettings {
    int unit = 0;
    bool decimal = true;
    std::string line;  // port, host, modem and mode
    // "1,COM2,h,m,x,0" and "2,COM2,h,m,x,1" both give the key "COM2,h,m,x".
    std::string WorkerKey() const override { return line; }
};

}  // namespace

driverkit::DeviceSettingsPtr CTestSpsClass::ReadConnection(const std::string& text,
                                                           std::string& problem) {
    if (text == "refused") {
        problem = "the test class refuses the text";
        return nullptr;
    }
    auto field = [&](int n) {
        std::string f;
        xbase::GetToken(f, text.c_str(), n, ',');
        return f;
    };
    auto s = std::make_shared<TestSettings>();
    // atoi gives unit 0 for a field that is empty or doesn't start with a number.
    s->unit = std::atoi(field(0).c_str());
    // Any text other than exactly "0" selects decimal.
    s->decimal = field(5) != "0";
    s->line = field(1) + "," + field(2) + "," + field(3) + "," + field(4);
    return s;
}

void CTestSpsClass::ApplySettings(const driverkit::CDeviceSettings& settings) {
    // Valid only for settings made by ReadConnection, as the cast isn't checked.
    const auto& s = static_cast<const TestSettings&>(settings);
    SetUnit(s.unit);
    SetDecimal(s.decimal);
}

void AddTestClassStrings() {
    std::string existing;
    // Keeps a text that is already there, so repeated calls do no harm.
    if (!platform::ProgramResources().LoadString(kTestTypeNameId, existing))
        platform::ProgramResources().AddString(kTestTypeNameId, "Test Slave");
}

}  // namespace driverkit1::test
