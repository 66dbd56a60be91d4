// Numbers stay in the C form once a Qt application runs under a German locale: Qt takes the C
// library's locale from the environment, where "%f" would write "1,500000" and strtod would
// read "1.5" as 1.

#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com/Bstr.h"
#include "server/Var.h"
#include "uikit/Application.h"
#include "xtarvo/XTarvo.h"

using namespace quorvix;

namespace {

int g_failures = 0;

void Expect(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what.c_str());
        ++g_failures;
    }
}

// Runs in a process of its own, where no application was made before; the exit code is the
// number of failures (100 when the German locale is missing).
[[noreturn]] void MakeTheApplicationUnderAGermanLocale() {
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_NUMERIC");
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "numeric_locale_test";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> app = uikit::MakeApplication(argc, argv);

    // Without the German locale the test would prove nothing (scripts/setup.sh makes it).
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (!messages || std::string(messages).rfind("de_DE", 0) != 0) {
        std::fprintf(stderr, "the locale de_DE.UTF-8 is missing (LC_MESSAGES is %s)\n",
                     messages ? messages : "unset");
        std::_Exit(100);
    }

    // Written: a number read from a server into a text item, and a number item's write value
    // for a server that takes texts.
    CVar* text = new CVar;
    text->SetValueKind(kVarText);
    text->SetDataType(xtarvo::XT_DOUBLE);
    xtarvo::XValue x{};
    x.dbl = 1.5;
    text->SetValueFromRecord(xtarvo::XT_DOUBLE, x, 1);
    Expect(text->GetValues().current.text == "1.500000",
           "read into a text: " + text->GetValues().current.text);

    CVar* number = new CVar;
    number->SetValueKind(kVarNumber);
    number->SetDataType(xtarvo::XT_TEXT);
    number->ModifyValues([](CVarValues& v) { v.desired.number = 2.25; });
    std::int32_t type = 0;
    double time = 0;
    x = {};
    number->FillWriteValue(type, x, time);
    const std::string written = platform::Utf8FromBstr(x.text);
    Expect(written == "2.250000", "written as text: " + written);
    xtarvo::FreeXValue(type, x);

    // Read: the same texts back into numbers.
    x = {};
    x.text = platform::BstrFromUtf8("2.250000");
    number->SetValueFromRecord(xtarvo::XT_TEXT, x, 1);
    xtarvo::FreeXValue(xtarvo::XT_TEXT, x);
    Expect(number->GetValues().current.number == 2.25,
           "read from text: " + std::to_string(number->GetValues().current.number));

    text->ModifyValues([](CVarValues& v) { v.desired.text = "1.5"; });
    x = {};
    text->FillWriteValue(type, x, time);
    Expect(type == xtarvo::XT_DOUBLE && x.dbl == 1.5, "text written as a number");

    text->ReleaseShared();
    number->ReleaseShared();
    app.reset();
    std::_Exit(g_failures);
}

}  // namespace

TEST(NumericLocale, NumbersKeepTheCFormUnderAGermanLocale) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MakeTheApplicationUnderAGermanLocale(), ::testing::ExitedWithCode(0), "");
}
