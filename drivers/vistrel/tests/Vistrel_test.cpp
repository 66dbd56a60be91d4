// The command forms of Request and the class's fixed answers, without a worker.

#include "drivers/vistrel/Vistrel.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/XParser.h"
#include "driverkit/tests/ObserverStrings.h"
#include "drivers/vistrel/SpsChannel.h"
#include "drivers/vistrel/SpsWorker.h"
#include "drivers/vistrel/VistrelProgram.h"
#include "drivers/vistrel/VistrelStrings.h"
#include "platform/com/Bstr.h"
#include "platform/resources/Resources.h"
#include "testkit/FakeTick.h"
#include "testkit/TempRoot.h"

namespace vistrel {
namespace {

using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

TEST(VistrelRequest, CommandFormsAndAddresses) {
    // An info of {9, 9, 9} means that Request leaves the caller's info as it was. Elsewhere the
    // second number follows the suffix of the address: 1 for none, 2 for rw, 3 for w and 4 for w+.
    struct Case {
        const char* text;
        VARIANT_BOOL ok;
        const char* answer;
        XItemInfo info;
    } cases[] = {
        {"<? IsSupported,OnEditChannel ?>",
         VARIANT_TRUE,
         "<? IsSupported,OnEditChannel ?>",
         {9, 9, 9}},
        {"<! OnEditChannel !>Tank , RW<+ Connection +>HOST,2200",
         VARIANT_TRUE,
         "Tank,rw",
         {0, 2, 2}},
        {"<! OnEditChannel !>Valve,w", VARIANT_TRUE, "Valve,w", {0, 3, 2}},
        {"<! OnEditChannel !><+ Connection +>HOST", VARIANT_TRUE, "", {9, 9, 9}},
        // Only the exact command is one; another spelling is an address like any text.
        {"<? IsSupported, OnEditChannel ?>", VARIANT_TRUE, "<?IsSupported", {0, 1, 2}},
        {"<?xml version=\"1.0\"?><request cmd=\"properites\"/>",
         VARIANT_TRUE,
         "<?xmlversion=\"1.0\"?><requestcmd=\"properites\"/>",
         {0, 1, 2}},
        {"Pump , w+", VARIANT_TRUE, "Pump,w+", {0, 4, 2}},
        {"", VARIANT_TRUE, "", {9, 9, 9}},
        // A name that would change the messages is no address.
        {"A<_...=..._>B,rw", VARIANT_FALSE, "A<_...=..._>B,rw", {9, 9, 9}},
        {"<command><ReleaseItem Handle=\"3\"/></command>",
         VARIANT_FALSE,
         "<command><ReleaseItem Handle=\"3\"/></command>",
         {9, 9, 9}},
    };
    for (const Case& c : cases) {
        CVistrel link;
        BSTR text = platform::BstrFromUtf8(c.text);
        XItemInfo info{9, 9, 9};
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an answer that is never stored
        // fails the comparison.
        VARIANT_BOOL ok = 7;
        // A refused text still returns S_OK; the refusal shows in ok alone. The string goes in by
        // address because the answer replaces it there, and whatever it then points to is freed at
        // the end of the loop.
        ASSERT_EQ(link.Request(&text, &info, &ok), platform::S_OK);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(platform::Utf8FromBstr(text), c.answer) << c.text;
        EXPECT_EQ(info.reserved, c.info.reserved) << c.text;
        EXPECT_EQ(info.access, c.info.access) << c.text;
        EXPECT_EQ(info.type, c.info.type) << c.text;
        platform::SysFreeString(text);
    }
    CVistrel link;
    XItemInfo info{};
    VARIANT_BOOL ok = 0;
    // A missing string pointer is reported through the HRESULT, unlike a refused address.
    EXPECT_EQ(link.Request(nullptr, &info, &ok), platform::E_POINTER);
}

TEST(VistrelClass, FixedAnswers) {
    CVistrel link;
    int32_t code = 0;
    EXPECT_EQ(link.GetProtocolCode(&code), platform::S_OK);
    EXPECT_EQ(code, 21);
    BSTR name = nullptr;
    EXPECT_EQ(link.GetTypeName(&name), platform::S_OK);
    EXPECT_EQ(platform::Utf8FromBstr(name), "Vistrel, the visual factory - Client");
    platform::SysFreeString(name);
    BSTR list = nullptr;
    EXPECT_EQ(link.GetSpecialItems(&list), platform::S_OK);
    EXPECT_EQ(platform::Utf8FromBstr(list), "");
    platform::SysFreeString(list);
    struct Case {
        const char* text;
        const char* normalized;
    } cases[] = {{"Tank , RW", "Tank,rw"}, {"", ""}, {"a</b", "a</b"}, {"x,W+", "x,w+"}};
    // Normalizing drops the blanks and lower-cases the access suffix but keeps the case of the
    // name, so "Tank , RW" becomes "Tank,rw". A text with markup characters such as "a</b" passes
    // through unchanged.
    for (const Case& c : cases) {
        BSTR text = platform::BstrFromUtf8(c.text);
        VARIANT_BOOL ok = 0;
        EXPECT_EQ(link.NormalizeItemText(&text, &ok), platform::S_OK);
        EXPECT_EQ(platform::Utf8FromBstr(text), c.normalized);
        platform::SysFreeString(text);
    }
    // Without a dialog (no display) the settings answer as Cancel and keep the text.
    BSTR connection = platform::BstrFromUtf8("HOST,2200");
    // Preset to a value that is neither answer, so the check for VARIANT_FALSE proves that the
    // call stored one.
    VARIANT_BOOL changed = 7;
    EXPECT_EQ(link.ConfigConnection(&connection, &changed), platform::S_OK);
    EXPECT_EQ(changed, VARIANT_FALSE);
    EXPECT_EQ(platform::Utf8FromBstr(connection), "HOST,2200");
    // This replacement dialog edits the text in place and returns true, as if confirmed, so
    // "HOST,2200" has to come back as "HOST,2200,APP,30" with changed set.
    SetConnectionDialog([](std::string& text) {
        text += ",APP,30";
        return true;
    });
    EXPECT_EQ(link.ConfigConnection(&connection, &changed), platform::S_OK);
    EXPECT_EQ(changed, VARIANT_TRUE);
    EXPECT_EQ(platform::Utf8FromBstr(connection), "HOST,2200,APP,30");
    // The dialog is set outside the link object, so it is taken away again to keep it from
    // answering in later tests.
    SetConnectionDialog(nullptr);
    platform::SysFreeString(connection);
}

// Devices share a worker (and a connection) when their texts name one server, port,
// application and pause, whichever way they name the server; a device on another port or
// with another pause gets its own.
TEST(VistrelClass, WorkerKeys) {
    struct Case {
        const char* connection;
        const char* key;
    } cases[] = {
        {"", "127.0.0.1;2200;;25"},
        {"localhost,2200", "127.0.0.1;2200;;25"},
        {"127.0.0.1,80,,100", "127.0.0.1;80;;100"},
        {"LOCALHOST,1,plant", "127.0.0.1;1;PLANT;25"},
        {"localhost, 2200, plant, 25", "127.0.0.1;2200;PLANT;25"},
        // Not resolvable: the name as typed (upper-cased like the whole text).
        {"no-such-host.invalid,2200,App", "NO-SUCH-HOST.INVALID;2200;APP;25"},
    };
    CVistrel link;
    for (const Case& c : cases) {
        std::string problem;
        const driverkit::DeviceSettingsPtr settings = link.ReadConnection(c.connection, problem);
        // A null result ends the test here with the problem text, before the settings are used.
        ASSERT_TRUE(settings) << c.connection << ": " << problem;
        EXPECT_EQ(settings->WorkerKey(), c.key) << c.connection;
    }
}

// A text that does not parse is refused with the field that breaks, and the client that asks
// gets the reason; an empty field takes its default.
TEST(VistrelClass, RefusedConnectionTexts) {
    // An empty reason marks a text that is accepted. The pause is tried on both sides of its
    // limits: 1 and 10000 pass, 0 and 10001 are refused as out of range. The twelve-digit pause
    // does not fit in 32 bits and is refused as no whole number instead. The port 22OO is written
    // with letters O, not zeros.
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", ""},
        {",,plant,", ""},
        {"host,2200,app,10000", ""},
        {"host,2200,app,1", ""},
        {"host,2200,app,123456789012", "field 4 (pause) '123456789012' is no whole number"},
        {"host,2200,app,10001", "field 4 (pause) '10001' is outside 1 to 10000"},
        {"host,2200,app,0", "field 4 (pause) '0' is outside 1 to 10000"},
        {"host,22OO,app,25", "field 2 (port) '22OO' is no port number (1 to 65535)"},
        {"host,0", "field 2 (port) '0' is no port number (1 to 65535)"},
        {"host,65536", "field 2 (port) '65536' is no port number (1 to 65535)"},
        {"host,2200,app,25ms", "field 4 (pause) '25ms' is no whole number of ms"},
        {"host,1,a,2,extra",
         "the text has 5 fields; a Vistrel text has at most 4 (server, port, application, pause)"},
    };
    for (const Case& c : cases) {
        // Each case gets its own link, so a refusal kept from the case before cannot be mistaken
        // for this one's.
        CVistrel link(VistrelCollector());
        platform::Bstr text(c.text), device("Plc1");
        VARIANT_BOOL ok = 7;
        ASSERT_EQ(link.Open(text.get(), device.get(), &ok), platform::S_OK);
        // The expectation is derived from the reason: its first character is the terminator when
        // the reason is empty, which stands for an accepted text.
        EXPECT_EQ(ok, *c.reason ? VARIANT_FALSE : VARIANT_TRUE) << c.text;
        EXPECT_EQ(link.GetConnectionRefusal(), c.reason) << c.text;
        // The same reason is asked for a second time through Request, the way a client without
        // access to GetConnectionRefusal gets it. The answer replaces the question in the same
        // string.
        platform::Bstr asked("<?xml version=\"1.0\"?><request><ConnectionRefusal/></request>");
        XItemInfo info{};
        ok = VARIANT_FALSE;
        ASSERT_EQ(link.Request(asked.InOut(), &info, &ok), platform::S_OK);
        // The query itself succeeds even after Open refused the text; the refusal is its content,
        // not its result.
        EXPECT_EQ(ok, VARIANT_TRUE);
        xbase::CXParser answer;
        // The answer is parsed instead of compared as text, so the check does not depend on how
        // the quotes inside a reason are escaped.
        ASSERT_TRUE(answer.Parse(asked.Utf8())) << asked.Utf8();
        const xbase::CXParserElement* refusal =
            answer.Root().FindElement("result\\ConnectionRefusal", false);
        // The element and its Reason are expected for accepted texts too, where the value is
        // empty.
        ASSERT_NE(refusal, nullptr) << asked.Utf8();
        const xbase::CXAttribute* why = refusal->FindAttribute("Reason", false);
        ASSERT_NE(why, nullptr) << asked.Utf8();
        EXPECT_EQ(why->TextValue(), c.reason);
    }
}

TEST(VistrelClass, StringTable) {
    // The strings have to be registered before LoadResourceString can find them.
    AddVistrelStrings();
    // Texts are compared as UTF-8 bytes, so \xC3\xA4 is one letter. Placeholders such as %d and
    // $D{...} must come back unexpanded, as the lookup does no formatting.
    struct Case {
        uint32_t id;
        const char* text;
    } cases[] = {{1, "Tarvo"},
                 {100, "TarvoVistrel"},
                 {1000, "Vistrel, the visual factory - Client"},
                 {1101, "Kommunikation l\xC3\xA4uft"},
                 {1104, "Verbindungsaufbau"},
                 {3056, "cy(%d)"},
                 {62, "Ausdruck vom $D{%d.%m.%Y %H:%M} Uhr, "}};
    for (const Case& c : cases) {
        std::string text;
        EXPECT_TRUE(platform::LoadResourceString(c.id, text)) << c.id;
        EXPECT_EQ(text, c.text) << c.id;
    }
}

TEST(VistrelProgram, CarriesTheObserverSettingsNames) {
    AddVistrelStrings();
    driverkit::test::ExpectObserverStrings(VistrelProgram());
}

// At rest the worker waits for its next job: a read from 19 ms before it is due, a write at
// once; outside the job turns it never waits.
TEST(VistrelWorker, AnIdleWorkerKnowsWhenItsNextJobIsDue) {
    testkit::TempRoot root;
    // Time stands at 1000 and moves just when the test advances it, which makes the exact
    // millisecond counts below possible.
    testkit::FakeTick tick(1000);
    CSpsWorker worker;
    // The qualified name runs the base class's step alone, without a virtual call to an override.
    worker.driverkit::CXWorker::DoYourWork();  // the step's tick
    // The waits below need this phase and the running state; the last case goes back to phase 0
    // and expects no wait at all.
    worker.SetPhase(2);
    worker.SetState(CSpsWorker::kStateRunning);
    std::vector<driverkit::CXChannel*> items;
    for (const char* address : {"Tank,rw", "Pump"}) {
        auto* created = new CSpsChannel;
        ASSERT_TRUE(created->Parse(address)) << address;
        items.push_back(worker.ShareChannel(created));
    }
    // Requests on an item are made under the worker's lock, as a client's would be; the wrapper
    // keeps each case to one locked section.
    auto locked = [&](const std::function<void()>& call) {
        worker.Lock(xbase::CLockAble::kInfinite);
        call();
        worker.Unlock();
    };
    // The cases run in order and build on each other: requests and elapsed time from one remain
    // for the next, so they cannot be reordered or run singly.
    struct Case {
        const char* what;
        std::function<void()> then;
        uint32_t ms;  // MsToNextJob afterwards
    };
    // A read counts as startable 19 ms early: 500 - 19 = 481, and the nearer one gives 200 - 19 =
    // 181. After 150 ms 31 remain. Another 40 ms leave the read 10 ms from due, already inside its
    // start window, so the wait is held at 0 and does not go below it.
    const Case cases[] = {
        {"nothing asked", [] {}, CSpsWorker::kLongestIdleMs},
        {"a read in 500 ms", [&] { locked([&] { items[0]->RequestRead(500, 0); }); }, 481},
        {"the earlier of two reads", [&] { locked([&] { items[1]->RequestRead(200, 0); }); }, 181},
        {"150 ms later", [&] { tick.Advance(150); }, 31},
        {"within the read's start", [&] { tick.Advance(40); }, 0},
        {"a write is due at once",
         [&] {
             locked([&] {
                 XValue v{};
                 v.text = platform::BstrFromUtf8("7");
                 // The result 1 means the value was taken; the caller still owns its string and
                 // frees it before asking for the write.
                 ASSERT_EQ(items[0]->SetWriteValue(xtarvo::XT_TEXT, v, 45000.0), 1);
                 platform::SysFreeString(v.text);
                 items[0]->RequestWrite();
             });
         },
         0},
        {"connecting", [&] { worker.SetPhase(0); }, 0},
    };
    for (const Case& c : cases) {
        c.then();
        EXPECT_EQ(worker.MsToNextJob(), c.ms) << c.what;
    }
    // The items are given back while the worker still exists, since it is destroyed at the end of
    // this scope.
    for (driverkit::CXChannel* item : items)
        worker.ReleaseChannel(item);
}

}  // namespace
}  // namespace vistrel
