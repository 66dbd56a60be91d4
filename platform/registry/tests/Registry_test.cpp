/*
 * Drives the registry store through its static calls and then checks the text files it leaves on
 * disk, so both the behaviour and the format are pinned. Every test first creates a TempRoot,
 * under which the hives appear as classes.reg, machine.reg and user.reg in the registry folder.
 * Some tests write such a file by hand and read it back through Registry or HiveSettings, whose
 * messages must cite the right line. The last ones compete for the store from child processes or
 * by holding registry.lock. The lock wait and the lock budget are static state, so the tests that
 * change them set them back before they end.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/DataRoot.h"
#include "platform/log/ProgramLog.h"
#include "platform/process/ChildProcess.h"
#include "platform/registry/KnownSettings.h"
#include "testkit/Files.h"
#include "testkit/TempRoot.h"

using namespace platform;

namespace {

// Directory iteration has no defined order, so the names are sorted before a test compares them.
// Comparing the whole list also exposes strays such as a temporary file left beside the hive. A
// missing folder throws and fails the test.
std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Registry, TypedValuesRoundTripThroughTheTextFile) {
    testkit::TempRoot root;
    // Puts characters that would break a quoted line if written raw (quote, backslash, newline)
    // next to a control byte and the two UTF-8 bytes of a u-umlaut.
    const std::string odd = "quote \" backslash \\ newline \n tab \t bell \x07 umlaut \xC3\xBC";
    // The empty name addresses the key's default value, which the file writes as @ instead of a
    // quoted name.
    ASSERT_TRUE(Registry::SetString(Hive::ClassesRoot, "Tarvo\\{ABC}", "", "Siemens S7"));
    ASSERT_TRUE(Registry::SetString(Hive::ClassesRoot, "Tarvo\\{ABC}", "Odd \"name\"", odd));
    ASSERT_TRUE(Registry::SetDword(Hive::ClassesRoot, "Tarvo\\{ABC}", "Port", 0xDEADBEEF));
    ASSERT_TRUE(Registry::SetBinary(Hive::ClassesRoot, "Tarvo\\{ABC}", "Blob", {0x00, 0x7F, 0xFF}));
    // A value without bytes must come back as an empty vector and not as nullopt, which would mean
    // that it is absent.
    ASSERT_TRUE(Registry::SetBinary(Hive::ClassesRoot, "Tarvo\\{ABC}", "Empty", {}));

    // Names compare without regard to case; the first spelling is kept.
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "TARVO\\{abc}", ""), "Siemens S7");
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "tarvo\\{ABC}", "odd \"NAME\""), odd);
    EXPECT_EQ(Registry::GetDword(Hive::ClassesRoot, "Tarvo\\{ABC}", "port"), 0xDEADBEEFu);
    EXPECT_EQ(Registry::GetBinary(Hive::ClassesRoot, "Tarvo\\{ABC}", "Blob"),
              (std::vector<std::uint8_t>{0, 0x7F, 0xFF}));
    EXPECT_EQ(Registry::GetBinary(Hive::ClassesRoot, "Tarvo\\{ABC}", "Empty"),
              std::vector<std::uint8_t>{});
    // Subkeys are listed by their own name, relative to the key asked for, not by full path.
    EXPECT_EQ(Registry::SubKeys(Hive::ClassesRoot, "Tarvo"), std::vector<std::string>{"{ABC}"});
    // The default value counts as a name too: "", Odd "name", Port, Blob and Empty make five.
    EXPECT_EQ(Registry::ValueNames(Hive::ClassesRoot, "Tarvo\\{ABC}").size(), 5u);

    // Another type under the name, another hive, a missing name: nothing.
    EXPECT_EQ(Registry::GetDword(Hive::ClassesRoot, "Tarvo\\{ABC}", ""), std::nullopt);
    EXPECT_EQ(Registry::GetString(Hive::CurrentUser, "Tarvo\\{ABC}", ""), std::nullopt);
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "Tarvo\\{ABC}", "none"), std::nullopt);

    // A round trip alone would pass with whatever format reader and writer agree on, so the bytes
    // in the file are checked as well.
    std::string text = testkit::ReadFile(root.path() / "registry" / "classes.reg");
    EXPECT_NE(text.find("[Tarvo\\{ABC}]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@=\"Siemens S7\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Port\"=dword:deadbeef\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Blob\"=hex:00,7f,ff\n"), std::string::npos) << text;
    EXPECT_NE(text.find("umlaut \xC3\xBC"), std::string::npos) << "UTF-8 is written as it is";
    // The lookup in CurrentUser above must not have created a user.reg, and no temporary file may
    // remain after the writes.
    EXPECT_EQ(FilesIn(root.path() / "registry"), std::vector<std::string>{"classes.reg"});
}

TEST(Registry, RemovedKeyLeavesNoTrace) {
    testkit::TempRoot root;
    ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Keep", "a", "kept"));
    ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Gone\\Deep", "secret",
                                    "s3cr3t-value"));
    // The path is given in another case than the one stored, and the subkey Deep has to go
    // together with its parent.
    ASSERT_TRUE(Registry::DeleteKey(Hive::LocalMachine, "software\\quorvix\\gone"));
    EXPECT_FALSE(Registry::KeyExists(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Gone"));
    EXPECT_FALSE(Registry::KeyExists(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Gone\\Deep"));
    EXPECT_TRUE(Registry::KeyExists(Hive::LocalMachine, "SOFTWARE\\Quorvix"));
    // Deleting a key that does not exist counts as success, so callers need not test for it first.
    EXPECT_TRUE(Registry::DeleteKey(Hive::LocalMachine, "SOFTWARE\\Nothing\\Here"));
    // The whole root is searched, not just machine.reg, so a copy of the removed value in a
    // backup, temporary or log file fails the test too.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.path())) {
        if (!e.is_regular_file())
            continue;
        std::string text = testkit::ReadFile(e.path());
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << e.path();
        // This search is case-sensitive and looks for the spelling that was stored. The lower-case
        // path passed to DeleteKey would not match it.
        EXPECT_EQ(text.find("Gone"), std::string::npos) << e.path();
    }
    ASSERT_TRUE(Registry::DeleteValue(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Keep", "A"));
    EXPECT_EQ(Registry::GetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Keep", "a"),
              std::nullopt);
    EXPECT_EQ(FilesIn(root.path() / "registry"), std::vector<std::string>{"machine.reg"});
}

TEST(Registry, RejectsBadPathsAndNames) {
    testkit::TempRoot root;
    // In order: no name at all, a lone separator that leaves no name, an empty name in the middle,
    // a line break that would split the key line, and a control character.
    for (std::string bad : {"", "\\", "a\\\\b", "a\nb", "a\x01"}) {
        EXPECT_FALSE(Registry::SetString(Hive::CurrentUser, bad, "v", "x")) << bad;
        EXPECT_FALSE(Registry::KeyExists(Hive::CurrentUser, bad)) << bad;
    }
    // The explicit length 3 keeps the NUL inside the name. Built from the literal alone, the view
    // would end at the NUL and become the valid name "a".
    EXPECT_FALSE(Registry::SetString(Hive::CurrentUser, "k", std::string_view("a\0b", 3), "x"));
    // One separator at either end is dropped, so this key and Lead\Trail are the same. A doubled
    // one in the middle is refused, as above.
    EXPECT_TRUE(Registry::SetString(Hive::CurrentUser, "\\Lead\\Trail\\", "v", "x"));
    EXPECT_EQ(Registry::GetString(Hive::CurrentUser, "Lead\\Trail", "v"), "x");
}

TEST(Registry, ReadsAHandWrittenFile) {
    testkit::TempRoot root;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the first read. It mixes CRLF and LF endings, a comment, a blank line, and blanks
    // around an entry.
    std::ofstream(DataFolder("registry") / "user.reg") << "; edited by hand\r\n"
                                                          "\r\n"
                                                          "[Software\\Quorvix\\Settings]\r\n"
                                                          "  \"Language\"=dword:2  \r\n"
                                                          "@=\"x\\x41y\"\r\n"
                                                          "[Software\\Empty]\n";
    // A DWORD may have fewer than the eight digits the store itself writes: dword:2 reads as 2.
    EXPECT_EQ(Registry::GetDword(Hive::CurrentUser, "Software\\Quorvix\\Settings", "Language"), 2u);
    // The escape \x41 is the character with code 0x41, an A, which turns x\x41y into xAy.
    EXPECT_EQ(Registry::GetString(Hive::CurrentUser, "Software\\Quorvix\\Settings", ""), "xAy");
    // A key line with no values below it still makes the key exist.
    EXPECT_TRUE(Registry::KeyExists(Hive::CurrentUser, "Software\\Empty"));
}

TEST(Registry, ABrokenFileIsReportedAndNeverOverwritten) {
    testkit::TempRoot root;
    const char* cases[] = {
        "\"v\"=dword:1\n",               // value before any key
        "[K]\n\"v\"=dword:123456789\n",  // too many digits
        "[K]\n\"v\"=qword:1\n",          // unknown type
        "[K]\n\"v\"=\"open\n",           // unterminated text
        "[K]\n\"v\"=hex:0g\n",           // bad hex
        "[K]\n\"v\"=hex:01,\n",          // dangling comma
        "[K\n",                          // key line without bracket
        "[K\\\\L]\n",                    // empty key name
        "[K]\n\"v\"=\"a\"junk\n",        // trailing text
        "[K]\n\"v\"=\"\\q\"\n",          // unknown escape
    };
    // The hive is damaged at a different point in each round, and the same three things must hold:
    // the read yields nothing, the write is refused, and the file stays byte for byte as it was.
    auto file = DataFolder("registry") / "user.reg";
    for (const char* text : cases) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_EQ(Registry::GetDword(Hive::CurrentUser, "K", "v"), std::nullopt) << text;
        // Saving after a failed parse would replace the file with only what had been understood,
        // so the write has to fail even though key and value are valid in themselves.
        EXPECT_FALSE(Registry::SetDword(Hive::CurrentUser, "K", "w", 1)) << text;
        EXPECT_NE(Registry::LastError().find("line "), std::string::npos) << Registry::LastError();
        EXPECT_EQ(testkit::ReadFile(file), text);
    }
}

// A setting present with another type or out of its range is named with its line and never
// taken for the default; an absent one takes the default; a hive that does not parse is named.
TEST(Registry, SettingsNameEveryValueTheyCannotUse) {
    testkit::TempRoot root;
    const auto file = DataFolder("registry") / "machine.reg";
    // The messages expected below cite these line numbers, so inserting or moving an entry means
    // changing them too.
    std::ofstream(file) << "[S]\n"                      // line 1
                           "\"Good\"=dword:00001f9a\n"  // 2
                           "\"AsText\"=\"8090\"\n"      // 3
                           "\"AsBinary\"=hex:1f,9a\n"   // 4
                           "\"Zero\"=dword:0\n"         // 5
                           "\"Name\"=dword:1\n"         // 6
                           "\"Word\"=\"eighty\"\n";     // 7
    HiveSettings settings(Hive::LocalMachine);
    EXPECT_TRUE(settings.Readable());
    const std::string at = file.string() + ": line ";
    struct Case {
        const char* name;
        std::uint32_t got;  // the default 7 when refused or absent
        const char* problem;
    } cases[] = {
        {"Good", 8090, nullptr},
        {"Missing", 7, nullptr},
        {"AsText", 7,
         "3: \"AsText\" in [S] is the text \"8090\", not a DWORD (8090 is written dword:00001f9a)"},
        {"AsBinary", 7, "4: \"AsBinary\" in [S] is binary (hex:1f,9a), not a DWORD"},
        {"Zero", 7, "5: \"Zero\" in [S] is 0, outside its range 1 to 65535"},
        {"Word", 7, "7: \"Word\" in [S] is the text \"eighty\", not a DWORD (written dword:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so that a refused value must add exactly one problem, and a
        // usable or absent one none.
        const std::size_t before = settings.Problems().size();
        // The default 7 differs from every number in the file, which tells a fallback apart from a
        // value really read. Good is 0x1f9a, that is 4096 + 3840 + 144 + 10 = 8090, inside the
        // range.
        EXPECT_EQ(settings.Dword("S", c.name, 7, 1, 65535), c.got);
        if (!c.problem) {
            EXPECT_EQ(settings.Problems().size(), before);
            continue;
        }
        ASSERT_EQ(settings.Problems().size(), before + 1);
        // rfind with position 0 matches at the start only, which makes this a prefix test. The
        // expected text for Word stops after "dword:" and leaves the rest of the message open.
        EXPECT_EQ(settings.Problems().back().rfind(at + c.problem, 0), 0u)
            << settings.Problems().back();
    }
    EXPECT_EQ(settings.Text("S", "Name"), std::nullopt);
    EXPECT_EQ(settings.Problems().back(),
              at + "6: \"Name\" in [S] is the DWORD 1 (dword:00000001), not a text (written in "
                   "double quotes)");
    EXPECT_EQ(settings.Text("S", "Word"), "eighty");
    // The value is a valid text, so Text accepted it. Refuse lets the caller add an objection of
    // its own, and the store supplies file, line and key in front of it.
    settings.Refuse("S", "Word", "is \"eighty\": none, read or write");
    EXPECT_EQ(settings.Problems().back(),
              at + "7: \"Word\" in [S] is \"eighty\": none, read or write");

    std::ofstream(file, std::ios::app) << "\"Bad\"=qword:1\n";
    HiveSettings damaged(Hive::LocalMachine);
    EXPECT_FALSE(damaged.Readable());
    EXPECT_EQ(damaged.Dword("S", "Good", 7), 7u) << "nothing of a hive that does not parse counts";
    // One problem in all: the Dword call above must not add a second one to the parse error.
    ASSERT_EQ(damaged.Problems().size(), 1u);
    EXPECT_EQ(damaged.Problems()[0], at + "8: unknown value type");
}

// The rules of many values: a decimal key ("Lines\\#"), a name with digits ("COM#"), any name
// ("*"); everything else in the hive below the root is named, as is a name written twice.
TEST(Registry, SettingsHoldTheHiveAgainstTheRules) {
    testkit::TempRoot root;
    const auto file = DataFolder("registry") / "machine.reg";
    std::ofstream(file) << "[Suite\\Lines\\2]\n"         // line 1
                           "\"Port\"=\"/dev/ttyS1\"\n"   // 2
                           "\"Prot\"=\"/dev/ttyS1\"\n"   // 3
                           "[Suite\\Lines\\two]\n"       // 4
                           "\"Port\"=\"x\"\n"            // 5
                           "[Suite\\Ports]\n"            // 6
                           "\"COM12\"=\"ttyS11\"\n"      // 7
                           "\"COMX\"=\"/dev/x\"\n"       // 8
                           "\"COM3\"=\"fake:line\"\n"    // 9
                           "[Suite\\Users]\n"            // 10
                           "\"ann\"=\"read\"\n"          // 11
                           "\"bob\"=dword:1\n"           // 12
                           "[Suite\\Ports]\n"            // 13
                           "\"COM3\"=\"/dev/ttyS2\"\n";  // 14
    const SettingRule rules[] = {
        {Hive::LocalMachine, "Suite\\Lines\\#", "Port", RegType::Sz},
        {Hive::LocalMachine, "Suite\\Ports", "COM#", RegType::Sz, 0, 0, 0xFFFFFFFF,
         SettingRule::Text::kDevicePath},
        {Hive::LocalMachine, "Suite\\Users", "*", RegType::Sz},
    };
    HiveSettings settings(Hive::LocalMachine);
    settings.CheckAll(rules, "Suite");
    const std::string at = file.string() + ": line ";
    const std::vector<std::string> expected = {
        at + "7: \"COM12\" in [Suite\\Ports] is \"ttyS11\": a device path that is not absolute",
        at + "14: \"COM3\" in [Suite\\Ports] is given twice (also at line 9): which one holds is "
             "not clear",
        at + "12: \"bob\" in [Suite\\Users] is the DWORD 1 (dword:00000001), not a text (written "
             "in double quotes)",
        at + "3: \"Prot\" in [Suite\\Lines\\2] is the name of no setting (this key holds "
             "\"Port\")",
        at + "4: [Suite\\Lines\\two] is the key of no setting (beside it: a number)",
        at + "8: \"COMX\" in [Suite\\Ports] is the name of no setting (this key holds \"COM\" and "
             "a number)",
    };
    // Both lists are sorted as plain text, so the test does not depend on the order in which
    // CheckAll finds things, while a missing or an extra message still fails it.
    std::vector<std::string> got = settings.Problems();
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(Registry, UpdateIsAllOrNothing) {
    testkit::TempRoot root;
    ASSERT_TRUE(Registry::SetDword(Hive::CurrentUser, "K", "n", 1));
    // The callback has already put 2 into the tree when it returns false, so the 1 read afterwards
    // shows that the changed tree was thrown away.
    EXPECT_FALSE(Registry::Update(Hive::CurrentUser, [](RegistryTree& t) {
        t.SetValue("K", "n", RegValue::Dword(2));
        return false;
    }));
    EXPECT_EQ(Registry::GetDword(Hive::CurrentUser, "K", "n"), 1u);
    // Both changes share one Update. If either step fails, the && returns false and neither is
    // kept.
    EXPECT_TRUE(Registry::Update(Hive::CurrentUser, [](RegistryTree& t) {
        return t.SetValue("K", "n", RegValue::Dword(3)) && t.CreateKey("K\\Sub");
    }));
    EXPECT_EQ(Registry::GetDword(Hive::CurrentUser, "K", "n"), 3u);
    EXPECT_TRUE(Registry::KeyExists(Hive::CurrentUser, "K\\Sub"));
}

TEST(Registry, SeveralProcessesUpdateOneValueWithoutLosingAny) {
    testkit::TempRoot root;
    constexpr int kProcs = 4, kRounds = 50;
    ChildProcess children[kProcs];
    for (auto& child : children) {
        // The child reports through its return value, which the parent checks as Status, because a
        // failed expectation inside a forked process would not reach the parent's test result.
        ASSERT_TRUE(child.Fork([] {
            bool ok = true;
            for (int i = 0; i < kRounds && ok; ++i) {
                // Reading and adding must happen within one Update. With a separate get and set,
                // two processes could both read 5 and both write 6, losing a step. Whoever comes
                // first finds no value and starts at 1.
                ok = Registry::Update(Hive::LocalMachine, [](RegistryTree& t) {
                    auto v = t.GetValue("Counter", "n");
                    return t.SetValue("Counter", "n", RegValue::Dword(v ? v->dword + 1 : 1));
                });
                // Readers in between must always see a whole file.
                ok = ok && Registry::GetDword(Hive::LocalMachine, "Counter", "n").has_value();
            }
            return ok ? 0 : 1;
        }));
    }
    for (auto& child : children) {
        // The time limit turns children that block each other into a failure instead of a test run
        // that hangs.
        ASSERT_TRUE(child.Wait(std::chrono::seconds(120)));
        EXPECT_EQ(child.Status(), 0);
    }
    // Four processes with 50 rounds each must give exactly 200; a lower number means lost updates.
    EXPECT_EQ(Registry::GetDword(Hive::LocalMachine, "Counter", "n"),
              static_cast<std::uint32_t>(kProcs * kRounds));
    EXPECT_EQ(FilesIn(root.path() / "registry"), std::vector<std::string>{"machine.reg"});
}

// Another process that holds the store's lock delays a call at most the bound, with a line in
// the log while it waits; one that lets go in time delays it only that long.
TEST(Registry, AHeldLockIsWaitedForABoundedTime) {
    testkit::TempRoot root;
    ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, "Software\\Test", "Value", 7));
    // Long enough for the lock let go after 300 ms to be obtained, short enough to keep the case
    // that runs into the limit brief.
    Registry::SetLockWait(std::chrono::milliseconds(1500));
    struct Case {
        const char* what;
        int releaseAfterMs;  // -1: never within the call
        bool ok;
    };
    const Case cases[] = {{"held throughout", -1, false}, {"let go after 300 ms", 300, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the log first ensures that a waiting line found below was written during this
        // case.
        std::filesystem::remove(LogFilePath());
        // Opened without O_CREAT, so the lock file must already exist once the store has been
        // written to above.
        const int held = ::open((DataRoot() / "registry.lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);  // another open file: a lock of its own
        // The release needs a thread of its own because the main thread is blocked inside GetDword
        // at that moment.
        std::thread holder([&] {
            if (c.releaseAfterMs >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.releaseAfterMs));
                ::flock(held, LOCK_UN);
            }
        });
        EXPECT_EQ(Registry::GetDword(Hive::LocalMachine, "Software\\Test", "Value").has_value(),
                  c.ok);
        // In the second case the lock is free again by now, so this call succeeds without a wait.
        EXPECT_EQ(Registry::CheckLock(), c.ok);
        if (!c.ok) {
            EXPECT_NE(Registry::LastError().find("is held by another process"), std::string::npos)
                << Registry::LastError();
            EXPECT_NE(testkit::ReadFile(LogFilePath()).find("Waiting for the registry lock"),
                      std::string::npos);
        }
        // The thread uses the descriptor, so it must finish before the close. Closing then also
        // drops the lock that was held throughout.
        holder.join();
        ::close(held);
    }
    Registry::SetLockWait(std::chrono::seconds(10));
    EXPECT_EQ(Registry::GetDword(Hive::LocalMachine, "Software\\Test", "Value"), 7u);
}

// A budget bounds the waits of many calls together: a lock held throughout costs them the budget
// once, each call after it gives up at once, and every give-up is counted. Without the budget
// each call waits its own time again.
TEST(Registry, ABudgetBoundsTheLockWaitsOfManyCalls) {
    testkit::TempRoot root;
    ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, "Software\\Test", "Value", 7));
    const int held = ::open((DataRoot() / "registry.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Far longer than the 400 ms budget, so that finishing early can only be the budget's doing.
    Registry::SetLockWait(std::chrono::seconds(20));
    Registry::BeginLockBudget(std::chrono::milliseconds(400));
    // The counter may already have moved in earlier tests of this process, so only differences are
    // compared.
    const std::uint64_t before = Registry::LockGiveUps();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Registry::GetDword(Hive::LocalMachine, "Software\\Test", "Value").has_value());
    // Five calls of a 20 s wait each would take 100 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // Calls that give up at once because the budget is spent count just like the one that waited.
    EXPECT_EQ(Registry::LockGiveUps() - before, 5u);
    // Ended before the final read, which then runs under the ordinary wait again.
    Registry::EndLockBudget();
    ::flock(held, LOCK_UN);
    ::close(held);
    Registry::SetLockWait(std::chrono::seconds(10));
    EXPECT_EQ(Registry::GetDword(Hive::LocalMachine, "Software\\Test", "Value"), 7u);
    // A call that gets the lock leaves the counter alone, so the difference is still five.
    EXPECT_EQ(Registry::LockGiveUps() - before, 5u);
}
