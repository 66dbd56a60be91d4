// The mode table and the service unit's text.

#include "server/ServerMain.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/Service.h"

using namespace quorvix;

// The whole line must equal a switch, with either / or - in front and in any letter case. Anything
// more, even the trailing blank in "/service ", falls back to Window, as does a workbook name.
TEST(RunMode, WholeCommandLineAgainstTheTable) {
    const struct {
        const char* line;
        RunMode mode;
    } cases[] = {
        {"/service", RunMode::Service},       {"-SERVICE", RunMode::Service},
        {"/Service", RunMode::Service},       {"", RunMode::Window},
        {"/service ", RunMode::Window},       {"/service now", RunMode::Window},
        {"service", RunMode::Window},         {"/regserver", RunMode::RegServer},
        {"-RegServer", RunMode::RegServer},   {"/unregserver", RunMode::UnregServer},
        {"/regservice", RunMode::RegService}, {"-unregservice", RunMode::UnregService},
        {"/embedding", RunMode::Embedded},    {"-Embedding", RunMode::Embedded},
        {"/embedded", RunMode::Embedded},     {"-EMBEDDED", RunMode::Embedded},
        {"/embedding x", RunMode::Window},    {"Plant.opc", RunMode::Window},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseRunMode(c.line), c.mode) << '"' << c.line << '"';
}

TEST(RunMode, ArgumentsJoinWithBlanks) {
    // Writable arrays, because argv-style pointers are char* and can't point at string literals in
    // C++.
    char a0[] = "Quorvix", a1[] = "/service", a2[] = "";
    char* one[] = {a0, a1};
    // The program name in the first slot is skipped, so the result can go straight to
    // ParseRunMode.
    EXPECT_EQ(JoinCommandLine(2, one), "/service");
    // An empty last argument still gets its separating blank. The line becomes "/service ", which
    // no longer matches the table and gives Window.
    char* trailing[] = {a0, a1, a2};
    EXPECT_EQ(JoinCommandLine(3, trailing), "/service ");
    EXPECT_EQ(ParseRunMode(JoinCommandLine(3, trailing)), RunMode::Window);
}

TEST(ServiceUnit, QuotesPathsAndNamesTheUserAndDataRoot) {
    std::string unit;
    // The program path holds a blank and a percent sign and the data root a double quote,
    // characters that need quoting or escaping in a unit file.
    ASSERT_TRUE(ComposeServiceUnit("/opt/my apps/100%/Quorvix", "/home/a\"b/$root", 1000, unit));
    EXPECT_NE(unit.find("Description=Quorvix DA XML-DA Server\n"), std::string::npos);
    // systemd reads a single % as the start of a specifier, so it is doubled. The switch stays
    // outside the quotes to arrive as an argument of its own.
    EXPECT_NE(unit.find("ExecStart=\"/opt/my apps/100%%/Quorvix\" /service\n"), std::string::npos)
        << unit;
    // The user is written as the number passed in, with no name lookup needed.
    EXPECT_NE(unit.find("User=1000\n"), std::string::npos);
    EXPECT_NE(unit.find("Environment=\"QUORVIX_ROOT=/home/a\\\"b/$$root\"\n"), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("UnsetEnvironment=DISPLAY"), std::string::npos);
    // With this type systemd counts the service as started only once the process reports that it
    // is ready.
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
    // A plant's service comes back after a crash, with systemd's usual hardening.
    for (const char* line :
         {"\nRestart=on-failure\n", "\nRestartSec=5\n", "\nNoNewPrivileges=yes\n",
          "\nProtectSystem=full\n", "\nPrivateTmp=yes\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
    // A line break would let a path add its own unit lines.
    EXPECT_FALSE(ComposeServiceUnit("/opt/x\nExecStartPre=/bin/evil", "/root", 0, unit));
}

// A path on the command line wins over the last file, and quotes around it are removed. A pair of
// quotes with nothing inside counts as no path.
TEST(RunMode, WindowedWorkbookFromTheCommandLineElseTheLastFile) {
    const struct {
        const char* commandLine;
        const char* lastFile;
        const char* workbook;
    } cases[] = {
        {"/data/Plant.opc", "/data/Old.opc", "/data/Plant.opc"},
        {"\"/data/My Plant.opc\"", "", "/data/My Plant.opc"},
        {"", "/data/Old.opc", "/data/Old.opc"},
        {"\"\"", "/data/Old.opc", "/data/Old.opc"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowedWorkbook(c.commandLine, c.lastFile), c.workbook) << c.commandLine;
    // A relative path is meant from the current folder.
    const std::filesystem::path here = std::filesystem::current_path();
    // The expected path is built from the current folder, so the test holds wherever it is run.
    EXPECT_EQ(WindowedWorkbook("build/demo-root/Demo.opc", ""),
              (here / "build/demo-root/Demo.opc").string());
    // Quotes come off before the path is made absolute, and the ./ part disappears from the
    // result.
    EXPECT_EQ(WindowedWorkbook("\"./My Plant.opc\"", "/data/Old.opc"),
              (here / "My Plant.opc").string());
}

// The hardening stays out where it would hide or freeze the data root.
TEST(ServiceUnit, HardeningThatWouldCostTheDataRootIsLeftOut) {
    const struct {
        const char* root;
        // Whether each line is expected in the unit. ProtectSystem=full makes /usr and /etc
        // read-only, and PrivateTmp replaces /tmp and /var/tmp, so a root below one of them loses
        // just the matching line. Whole folder names count: /tmpfoo/q keeps both.
        bool protectSystem, privateTmp;
    } cases[] = {
        {"/home/op/.local/share/quorvix", true, true},
        {"/var/lib/quorvix", true, true},
        {"/tmp/quorvix-1000", true, false},
        {"/var/tmp/q", true, false},
        {"/etc/quorvix", false, true},
        {"/usr/local/share/quorvix", false, true},
        {"/tmpfoo/q", true, true},
    };
    for (const auto& c : cases) {
        std::string unit;
        ASSERT_TRUE(ComposeServiceUnit("/usr/bin/Quorvix", c.root, 1000, unit));
        EXPECT_EQ(unit.find("ProtectSystem=full\n") != std::string::npos, c.protectSystem)
            << c.root;
        EXPECT_EQ(unit.find("PrivateTmp=yes\n") != std::string::npos, c.privateTmp) << c.root;
        // Leaving out one hardening line must not take the restart setting with it.
        EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos) << c.root;
    }
}
