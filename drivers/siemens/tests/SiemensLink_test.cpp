// The class-specific IXTarvo methods of the nine classes, in process.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driverkit/XCollector.h"
#include "driverkit/tests/ObserverStrings.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/WorkerTest.h"
#include "platform/com/Bstr.h"
#include "testkit/TempRoot.h"
#include "testkit/TurkishCtype.h"

using namespace platform;
using namespace driverkit;
using namespace siemens;

namespace {

// Drives the link classes through their connection texts: Open parses and stores a text or refuses
// it with a reason, and Start then ties the link to a worker of its class's collector. The worker
// key made from the parsed settings decides which links share a worker, so the tests check keys
// first and worker identity and counts later. Serial links also have to agree on the line of a COM
// port they hold together. The strings are added before each test because names and reasons are
// compared as full text.
class SiemensLinkTest : public ::testing::Test {
protected:
    void SetUp() override { AddSiemensStrings(); }
    testkit::TempRoot root;
};

TEST_F(SiemensLinkTest, OpenStoresTheConnectionByTheClassesRules) {
    struct Case {
        const char* text;
        VARIANT_BOOL ok;
        const char* connection;
    };
    // Opens one text and compares everything Open leaves behind. A null key skips the settings, as
    // the refused texts do.
    auto check = [](CSiemensLink& link, const Case& c, const char* key) {
        Bstr text(c.text), password("pw");
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an Open that never writes the
        // flag fails the comparison below.
        VARIANT_BOOL ok = 7;
        // A refused text is still S_OK; the refusal shows only in ok and in GetConnectionRefusal.
        // A failed ASSERT leaves just this lambda, and the test goes on with the next text.
        ASSERT_EQ(link.Open(text.get(), password.get(), &ok), S_OK);
        EXPECT_EQ(ok, c.ok) << c.text;
        // The links are used again for many texts, so for a refused one this also proves that the
        // connection taken before it is gone, not kept.
        EXPECT_EQ(link.GetConnection(), c.connection) << c.text;
        // The password is stored even when the text is refused.
        EXPECT_EQ(link.GetPassword(), "pw");
        if (key) {
            const auto settings = link.GetDeviceSettings();
            // Missing settings compare as an empty key, so they fail against an expected one
            // without a null access.
            EXPECT_EQ(settings ? settings->WorkerKey() : "", key) << c.text;
        }
    };
    siemens::test::Owned<CAS511> as511;
    siemens::test::Owned<CRK512_3964R> rk;
    check(*as511.p, {"COM1:,OFFLINE", VARIANT_TRUE, "COM1:,OFFLINE"}, "COM1,OFFLINE");
    check(*as511.p, {"COM12", VARIANT_TRUE, "COM12"}, "COM12");
    // A simulated device needs no port, as the dialogs write it.
    check(*as511.p, {"<none>,OFFLINE", VARIANT_TRUE, "<none>,OFFLINE"}, "<none>,OFFLINE");
    check(*rk.p, {"COM1:,19200,0,25,OFFLINE", VARIANT_TRUE, "COM1:,19200,0,25,OFFLINE"},
          "COM1,19200,0,25,OFFLINE");
    // The key is built from the parsed values, not from the text: the blank is dropped, and the
    // fields left out appear as CPU 0 and a pause of 25.
    check(*rk.p, {"COM11, 19200", VARIANT_TRUE, "COM11, 19200"}, "COM11,19200,0,25");
    for (CSiemensLink* link :
         {static_cast<CSiemensLink*>(as511.p), static_cast<CSiemensLink*>(rk.p)}) {
        check(*link, {"<none>", VARIANT_FALSE, ""}, nullptr);
        check(*link, {"COMX", VARIANT_FALSE, ""}, nullptr);
        check(*link, {"COM1x", VARIANT_FALSE, ""}, nullptr);
    }
    // The mode word in its own field only, each field as its table says.
    const struct {
        CSiemensLink* link;
        const char* text;
        const char* reason;
    } serialRefused[] = {
        {as511.p, "COM1:,OFLINE", "field 2 (mode) 'OFLINE' is none of ONLINE, OFFLINE"},
        {as511.p, "COM1:,19200", "field 2 (mode) '19200' is none of ONLINE, OFFLINE"},
        {rk.p, "COM1:,OFFLINE",
         "field 2 (baud rate) 'OFFLINE' is a mode word out of place: the mode is field 5, after "
         "the pause between jobs"},
        {rk.p, "COM1:,10000", "field 2 (baud rate) '10000' is none of 9600, 19200, 38400"},
        {rk.p, "COM1:,19200,5", "field 3 (CPU number) '5' is outside 0 to 4"},
    };
    // The reason is compared word for word, with the field number counted from 1 and the offending
    // value in quotes, so changing a message means changing these tables.
    for (const auto& r : serialRefused) {
        check(*r.link, {r.text, VARIANT_FALSE, ""}, nullptr);
        EXPECT_EQ(r.link->GetConnectionRefusal(), r.reason);
    }
    siemens::test::Owned<CS7H1> s7;
    // Links share a worker when their texts read the same, whatever their shape.
    check(*s7.p,
          {"10.0.0.7,0,2,5000,5000,10000,25,OFFLINE", VARIANT_TRUE,
           "10.0.0.7,0,2,5000,5000,10000,25,OFFLINE"},
          "10.0.0.7,0,2,5000,5000,10000,25,OFFLINE");
    // Rack 0 and slot 2 are the defaults, and a text that says nothing but defaults is keyed by
    // its address alone. It therefore shares a worker with a text that leaves them out.
    check(*s7.p, {"10.0.0.7,0,2", VARIANT_TRUE, "10.0.0.7,0,2"}, "10.0.0.7");
    // Blanks around the address and empty fields after it do not count in the key, though the
    // stored connection keeps the text exactly as written.
    check(*s7.p, {" 10.0.0.7 ,,", VARIANT_TRUE, " 10.0.0.7 ,,"}, "10.0.0.7");
    // S7 TCP/IP texts that do not parse are refused with the reason, never run on defaults.
    const struct {
        // The limits named in the reasons are inclusive, and most rows sit just past one: rack 8
        // against 0 to 7, slot 32 against 0 to 31, interval 0 against 1 to 1000.
        const char* text;
        const char* reason;
    } refused[] = {
        {"", "the text is empty"},
        {"10.0.0.7,0,2,1,1,1,25,ONLINE,1,1,0,0,0,100,0,101,2048,9",
         "the text has 18 fields; an S7 TCP/IP text has at most 17"},
        {"10.0.0.7,0,2,1,1,1,25,OFLINE",
         "field 8 (mode) 'OFLINE' is none of ONLINE, OFFLINE, RANDOM, ONLINE_SIMULATION"},
        // The mode word stands in field 8 only: anywhere else it would run the PLC online.
        {"10.0.0.7,0,2,OFFLINE",
         "field 4 (receive time-out) 'OFFLINE' is a mode word out of place: the mode is field "
         "8, after the interval"},
        {",0,2", "field 1 (IP address) is empty"},
        {"10.0.0.7,8", "field 2 (rack) '8' is outside 0 to 7"},
        {"10.0.0.7,0,32", "field 3 (slot) '32' is outside 0 to 31"},
        {"10.0.0.7,0,2,5s", "field 4 (receive time-out) '5s' is no whole number"},
        {"10.0.0.7,0,2,5000,5000,10000,0", "field 7 (interval) '0' is outside 1 to 1000"},
        {"10.0.0.7,0,2,5000,5000,10000,25,ONLINE,111,111,5",
         "field 11 (connection kind) '5' is outside 0 to 4"},
        {"10.0.0.7,0,2,5000,5000,10000,25,ONLINE,111,111,3,00A1B2C3X",
         "field 12 (subnet id) '00A1B2C3X' is no hexadecimal number of at most 8 digits"},
        // An address the socket layer cannot take is named here, not failed at run time.
        {"127.0.0.999",
         "field 1 (IP address) '127.0.0.999' is no IP address of four numbers 0 "
         "to 255 (a.b.c.d)"},
        {"127.1",
         "field 1 (IP address) '127.1' is no IP address of four numbers 0 to 255 (a.b.c.d)"},
        {"127.0.0.1;0;2",
         "field 1 (IP address) '127.0.0.1;0;2' is no IP address of four numbers 0 "
         "to 255 (a.b.c.d)"},
        {"plc.local,0,2",
         "field 1 (IP address) 'plc.local' is no IP address of four numbers 0 "
         "to 255 (a.b.c.d)"},
    };
    for (const auto& r : refused) {
        check(*s7.p, {r.text, VARIANT_FALSE, ""}, nullptr);
        EXPECT_EQ(s7->GetConnectionRefusal(), r.reason);
    }
    siemens::test::Owned<CS7Lan> lan;
    // The S7 LAN class has the same defaults as S7 TCP/IP here: rack 0 and slot 2 drop out of its
    // key as well.
    check(*lan.p, {"10.0.0.7,0,2", VARIANT_TRUE, "10.0.0.7,0,2"}, "10.0.0.7");
    // The input mask is on for any number but 0, as the dialog reads it.
    check(*s7.p,
          {"10.0.0.7,0,2,5000,5000,10000,25,ONLINE_SIMULATION,111,111,0,0,0,100,2,101,2048",
           VARIANT_TRUE,
           "10.0.0.7,0,2,5000,5000,10000,25,ONLINE_SIMULATION,111,111,0,0,0,100,2,101,2048"},
          "10.0.0.7,0,2,5000,5000,10000,25,ONLINE_SIMULATION,111,111,0,00000000,0,100,1,101,2048");
    // S5 over TCP/IP and S5 LAN: numbers in their ranges, the mode word in its own field.
    siemens::test::Owned<CS5TCPIP> s5;
    siemens::test::Owned<CS5Lan> s5lan;
    // Once a field differs from the defaults the key spells out the whole text, with the empty
    // fields kept in place so that the later ones do not shift.
    check(*s5.p, {"10.0.0.8,1,A,B,,,10,25,OFFLINE", VARIANT_TRUE, "10.0.0.8,1,A,B,,,10,25,OFFLINE"},
          "10.0.0.8,1,A,B,,,10,25,OFFLINE");
    check(*s5lan.p, {"10.0.0.8", VARIANT_TRUE, "10.0.0.8"}, "10.0.0.8");
    // Its dialog writes an interval of 0 (read as 25); a port of 0 reads as 2002: the text
    // reads as the defaults do, and shares their worker.
    check(*s5lan.p, {"10.0.0.8,0,10,10,0", VARIANT_TRUE, "10.0.0.8,0,10,10,0"}, "10.0.0.8");
    const struct {
        CSiemensLink* link;
        const char* text;
        const char* reason;
    } s5Refused[] = {
        {s5.p, "10.0.0.8,0,OFFLINE",
         "field 3 (own TSAP) 'OFFLINE' is a mode word out of place: the mode is field 9, after "
         "the interval"},
        {s5.p, "10.0.0.8,0,,,,,500", "field 7 (connect time-out) '500' is outside 1 to 120"},
        {s5.p, "10.0.0.8,0,,,,,10,25,OFLINE", "field 9 (mode) 'OFLINE' is none of ONLINE, OFFLINE"},
        {s5lan.p, "10.0.0.8,2002,OFFLINE",
         "field 3 (time-out) 'OFFLINE' is a mode word out of place: the mode is field 6, after "
         "the interval"},
        {s5lan.p, "10.0.0.8,70000", "field 2 (TCP port) '70000' is outside 0 to 65535"},
        {s5.p, "10.0.0.8,1,LT-FETCH9,B",
         "field 3 (own TSAP) 'LT-FETCH9' is longer than 8 characters"},
        {s5.p, "10.0.0.8,1,A,B,,PARTNER99",
         "field 6 (partner TSAP for writing) 'PARTNER99' is longer "
         "than 8 characters"},
        {s5.p, "10.0.0.256",
         "field 1 (IP address) '10.0.0.256' is no IP address of four numbers 0 "
         "to 255 (a.b.c.d)"},
        {s5lan.p, "10.0.8",
         "field 1 (IP address) '10.0.8' is no IP address of four numbers 0 to "
         "255 (a.b.c.d)"},
    };
    // Each row brings its own link, since the two classes number their fields differently: the
    // mode is field 9 for S5 over TCP/IP but field 6 for S5 LAN.
    for (const auto& r : s5Refused) {
        check(*r.link, {r.text, VARIANT_FALSE, ""}, nullptr);
        EXPECT_EQ(r.link->GetConnectionRefusal(), r.reason);
    }
    // S7 MPI/PPI: only OFFLINE simulates; every other text that does not parse is refused.
    siemens::test::Owned<CS7MPI> mpi;
    siemens::test::Owned<CS7MPILite> mpiLite;
    // Both MPI classes must read every text alike. The first link ends its round on refused texts,
    // with no connection left, before the second one asks for the same COM ports.
    for (CSiemensLink* link :
         {static_cast<CSiemensLink*>(mpi.p), static_cast<CSiemensLink*>(mpiLite.p)}) {
        check(*link, {"COM1:,19200,2,0,25,0,OFFLINE", VARIANT_TRUE, "COM1:,19200,2,0,25,0,OFFLINE"},
              "COM1,19200,2,0,25,0,OFFLINE");
        // The empty fifth field reads as a pause of 25. The 1 at the end selects PPI, without
        // which 9600 baud would be refused.
        check(*link, {"COM2:,9600,2,0,,1", VARIANT_TRUE, "COM2:,9600,2,0,,1"},
              "COM2,9600,2,0,25,1");
        // A simulation needs no port; the dialog's "187.000 Baud" is 187500, as it reads it.
        check(*link,
              {"<none>,19200,2,0,25,0,OFFLINE", VARIANT_TRUE, "<none>,19200,2,0,25,0,OFFLINE"},
              "<none>,19200,2,0,25,0,OFFLINE");
        check(*link, {",19200,2,0,25,0,OFFLINE", VARIANT_TRUE, ",19200,2,0,25,0,OFFLINE"},
              "<none>,19200,2,0,25,0,OFFLINE");
        // Three things change between text and key: the colon goes, 187000 becomes 187500, and the
        // missing pause and PLC type are filled in as 25 and 0.
        check(*link, {"COM1:,187000,2,0", VARIANT_TRUE, "COM1:,187000,2,0"},
              "COM1,187500,2,0,25,0");
        // Some rows fail only by the combination of their fields: 38400 is a listed baud rate but
        // too fast for PLC type 1, and 9600 is listed but too slow for type 0. Likewise a text
        // without a port is refused here and taken above with OFFLINE.
        const struct {
            const char* text;
            const char* reason;
        } mpiRefused[] = {
            {"anything",
             "the text has fewer than 4 fields (port, baud rate, PLC address, own address)"},
            {"COM1:,19200,2,0,25,0,OFFLINE,9",
             "the text has 8 fields; an S7 MPI/PPI text has at most 7"},
            {"<none>,19200,2,0",
             "field 1 (serial port) '<none>' names no COM port: only a simulated device (OFFLINE) "
             "runs without one"},
            {",19200,2,0",
             "field 1 (serial port) '' names no COM port: only a simulated device (OFFLINE) "
             "runs without one"},
            {"COM1x,19200,2,0",
             "field 1 (serial port) 'COM1x' names no COM port (COM1, COM2, ...)"},
            {"COM1:,19300,2,0",
             "field 2 (baud rate) '19300' is none of 9600, 19200, 38400, 57600, 115200, 187500"},
            {"COM1:,19200,128,0", "field 3 (PLC address) '128' is outside 0 to 127"},
            {"COM1:,19200,2,x", "field 4 (own address) 'x' is outside 0 to 127"},
            {"COM1:,19200,2,0,25ms",
             "field 5 (pause between jobs) '25ms' is no whole number of ms"},
            {"COM1:,19200,2,0,25,2", "field 6 (PLC type) '2' is neither 0 (MPI) nor 1 (PPI)"},
            {"COM1:,38400,2,0,25,1",
             "field 2 (baud rate) 38400 is neither 9600 nor 19200, the PPI rates"},
            {"COM1:,9600,2,0", "field 2 (baud rate) 9600 is a PPI rate; MPI runs at 19200 or more"},
            {"COM1:,19200,2,0,25,0,OFLINE", "field 7 'OFLINE' is not OFFLINE"},
        };
        for (const auto& r : mpiRefused) {
            check(*link, {r.text, VARIANT_FALSE, ""}, nullptr);
            EXPECT_EQ(link->GetConnectionRefusal(), r.reason);
        }
    }
    VARIANT_BOOL* none = nullptr;
    // With no place to put the result, the call has to return E_POINTER instead of writing through
    // the null pointer.
    EXPECT_EQ(mpi->Open(nullptr, nullptr, none), E_POINTER);
}

TEST_F(SiemensLinkTest, NamesCodesAndVariants) {
    siemens::test::Owned<CS5Lan> s5lan;
    Bstr name;
    ASSERT_EQ(s5lan->GetTypeName(name.Put()), S_OK);
    EXPECT_EQ(name.Utf8(), "S5-Lan (S5-LanLink)  Lite");
    EXPECT_EQ(s5lan->GetTypeNameText(), "S5-Lan (S5-LanLink)  Lite");
    // The two Lite classes have a variant code of their own; S7 TCP/IP, asked below, answers -1.
    EXPECT_EQ(s5lan->GetVariantCode(), 25);
    siemens::test::Owned<CS7MPILite> lite;
    EXPECT_EQ(lite->GetVariantCode(), 27);
    siemens::test::Owned<CS7H1> s7;
    EXPECT_EQ(s7->GetVariantCode(), -1);
    std::int32_t code = 0;
    EXPECT_EQ(s7->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(s7->GetProtocolCode(nullptr), E_POINTER);
    EXPECT_EQ(s7->GetTypeName(nullptr), E_POINTER);
}

// A workbook names its device's class by this text: one wrong digit and every stored device
// of the class no longer loads.
TEST_F(SiemensLinkTest, ClassIdsAsWorkbooksNameThem) {
    const char* const ids[kClassCount] = {
        "{F30CEAD5-C4D1-43E3-9F77-41E6BA067A76}", "{A7920B69-E7FC-401F-8663-6AAB5AAFB386}",
        "{0A1F56D4-7035-4579-8F48-A11F7ECCBDDB}", "{7B080D72-898E-4DCC-B549-10C4B07D41F6}",
        "{9E6AF838-A552-479B-9952-306CE231B468}", "{A6F15207-C517-4AE5-9C37-44026A2DF06C}",
        "{44542E1F-823A-4753-8FAA-A270D5A8D91C}", "{3D91DF14-2342-4225-8BD5-C5372A896860}",
        "{017E6B02-4693-407C-BBC8-4BCCBACE7958}",
    };
    // The ids are matched by position, so the order of kClasses is part of the check: a class
    // added or moved there needs the same place in this list.
    for (std::size_t i = 0; i < kClassCount; ++i)
        EXPECT_EQ(StringFromCLSID(kClasses[i].clsid), ids[i]) << kClasses[i].name;
}

TEST_F(SiemensLinkTest, ConfigConnectionWithoutADisplayIsACancel) {
    siemens::test::Owned<CS5H1> h1;
    Bstr text("080006010000,LT-RECEI");
    // The BSTR pointer itself is kept, because a Cancel must leave the caller's string in place: a
    // new string with equal text would pass the text comparison but fail this one.
    BSTR before = text.get();
    VARIANT_BOOL changed = VARIANT_TRUE;
    ASSERT_EQ(h1->ConfigConnection(text.InOut(), &changed), S_OK);
    EXPECT_EQ(changed, VARIANT_FALSE);
    EXPECT_EQ(text.get(), before);
    EXPECT_EQ(text.Utf8(), "080006010000,LT-RECEI");
    EXPECT_EQ(h1->ConfigConnection(nullptr, &changed), E_POINTER);
}

// The port layer opens a COM port once, with the first device's line: a device on it that
// says otherwise (another class, another baud rate) is refused, never run on that line.
TEST_F(SiemensLinkTest, DevicesOnOneComPortMustAgreeOnItsLine) {
    // All links live to the end of the test. That matters because the first two must still hold
    // COM3 while the later ones ask for it.
    siemens::test::Owned<CRK512_3964R> first, second, slower;
    siemens::test::Owned<CAS511> as511, simulated;
    siemens::test::Owned<CS7MPI> mpi;
    const auto open = [](CSiemensLink& link, const char* text) {
        Bstr bText(text), password("");
        VARIANT_BOOL ok = 7;
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void, and this lambda returns the flag.
        EXPECT_EQ(link.Open(bText.get(), password.get(), &ok), S_OK);
        return ok;
    };
    const struct {
        CSiemensLink* link;
        const char* text;
        const char* refusal;  // empty: taken
    } cases[] = {
        {first.p, "COM3:,19200,1", ""},
        // Two CPUs behind one CP share the line.
        {second.p, "COM3:,19200,2", ""},
        {slower.p, "COM3:,9600,3",
         "serial port COM3 is held by another device whose text says 19200 baud where this one "
         "says 9600 baud; the devices of one serial port must agree on it"},
        {as511.p, "COM3:",
         "serial port COM3 is held by another device whose text says the class RK512_3964R where "
         "this one says the class AS511; the devices of one serial port must agree on it"},
        // A simulated device opens no port.
        {simulated.p, "COM3:,OFFLINE", ""},
        {mpi.p, "COM4:,19200,2,0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The first character of the expected reason decides the expected flag: an empty reason
        // means the text is taken.
        EXPECT_EQ(open(*c.link, c.text), *c.refusal ? VARIANT_FALSE : VARIANT_TRUE);
        // A taken text must leave the reason empty, so this line checks the good rows too.
        EXPECT_EQ(c.link->GetConnectionRefusal(), c.refusal);
    }
    // Once the devices that held the line say otherwise, it is free for another.
    EXPECT_EQ(open(*first.p, "COM3:,19200,1,25,OFFLINE"), VARIANT_TRUE);
    // Both holders have to let go: with only the first link offline, the second would still hold
    // COM3 at 19200 baud. The AS511 link and the slower one were refused above and hold nothing.
    EXPECT_EQ(open(*second.p, "COM3:,19200,2,25,OFFLINE"), VARIANT_TRUE);
    EXPECT_EQ(open(*slower.p, "COM3:,9600,3"), VARIANT_TRUE);
}

TEST_F(SiemensLinkTest, AS511TogglesItsSecondField) {
    siemens::test::Owned<CAS511> link;
    struct Case {
        const char* before;
        const char* after;
        int active;
    } cases[] = {{"COM1:", "COM1:,OFFLINE", 1},
                 {"COM1:,OFFLINE", "COM1:", 0},
                 {"COM3:,offline", "COM3:", 0},
                 {"COM3:,ONLINE", "COM3:,OFFLINE", 1},
                 {"", ",OFFLINE", 1}};
    // One link takes all the texts in turn, though it is never opened: IsSimulationActive follows
    // the latest toggle. Switching off removes the whole second field instead of writing ONLINE,
    // and the word is recognised in lower case.
    for (const Case& c : cases) {
        std::string text = c.before;
        EXPECT_EQ(link->ToggleSimulation(text), 1);
        EXPECT_EQ(text, c.after);
        EXPECT_EQ(link->IsSimulationActive(), c.active) << c.before;
    }
}

TEST_F(SiemensLinkTest, StartAttachesEveryClassToAWorkerOfItsOwnCollector) {
    // A text the worker refuses still starts the link: the worker reports its error.
    struct Case {
        const char* connection;
        bool good;
    } cases[] = {{"COM1:,19200,2,0,25,0,OFFLINE", true}, {"COM1:,19200,2", false}};
    for (const Case& c : cases) {
        siemens::test::Owned<CS7MPI> link;
        Bstr text(c.connection), password("");
        VARIANT_BOOL ok = VARIANT_FALSE;
        // Only the call result is checked here, since the second text has three of the four
        // required fields and comes back with ok at VARIANT_FALSE.
        ASSERT_EQ(link->Open(text.get(), password.get(), &ok), S_OK);
        ok = 7;
        ASSERT_EQ(link->Start(&ok), S_OK);
        // Start succeeds even for the refused text; that link gets a worker too, and its state
        // below is XS_ERROR.
        EXPECT_EQ(ok, VARIANT_TRUE) << c.connection;
        EXPECT_TRUE(link->IsOpen());
        std::int32_t state = -1;
        link->GetState(&state);
        if (c.good) {
            // The simulated worker runs on its own thread and may already be connecting.
            EXPECT_TRUE(state == XS_STANDBY || state == XS_CONNECTING || state == XS_COMMUNICATING)
                << c.connection << " state " << state;
        } else {
            EXPECT_EQ(state, XS_ERROR) << c.connection;
        }
        link->Stop();
    }
    // The two MPI classes keep their workers apart.
    siemens::test::Owned<CS7MPI> plain;
    siemens::test::Owned<CS7MPILite> lite;
    for (CSiemensLink* l :
         {static_cast<CSiemensLink*>(plain.p), static_cast<CSiemensLink*>(lite.p)}) {
        Bstr text("COM1:,19200,2,0,25,0,OFFLINE"), password("");
        VARIANT_BOOL ok = VARIANT_FALSE;
        l->Open(text.get(), password.get(), &ok);
        l->Start(&ok);
        EXPECT_EQ(ok, VARIANT_TRUE);
    }
    // The texts are equal, so only the class can keep the workers apart: each class has its own
    // collector, and each of them counts exactly one worker.
    EXPECT_NE(plain->GetWorker(), lite->GetWorker());
    EXPECT_EQ(CollectorOf(kS7MPI).GetWorkerCount(), 1);
    EXPECT_EQ(CollectorOf(kS7MPILite).GetWorkerCount(), 1);
    plain->Stop();
    lite->Stop();
    // Two S7 TCP/IP links whose texts read the same share a worker; on one address with
    // another slot (another CPU) or another mode each gets its own, and so do two S7 LAN links
    // with different texts.
    siemens::test::Owned<CS7H1> a, b, a2, online;
    siemens::test::Owned<CS7Lan> c, d;
    // Returns the flag of Start, not the one of Open, which Start overwrites. The links stay
    // started, so the worker counts below see all of them at once.
    auto start = [](CSiemensLink* link, const char* connection) {
        Bstr text(connection), password("");
        VARIANT_BOOL ok = VARIANT_FALSE;
        link->Open(text.get(), password.get(), &ok);
        link->Start(&ok);
        return ok;
    };
    EXPECT_EQ(start(a.p, "10.2.2.2,0,2,5000,5000,10000,25,OFFLINE"), VARIANT_TRUE);
    EXPECT_EQ(start(b.p, "10.2.2.2,0,3,5000,5000,10000,25,OFFLINE"), VARIANT_TRUE);
    // The leading blank and the lower-case mode word do not reach the key, so this link must land
    // on the worker of a.
    EXPECT_EQ(start(a2.p, " 10.2.2.2,0,2,5000,5000,10000,25,offline"), VARIANT_TRUE);
    // Differs from the text of a in the mode alone, which is enough for a separate worker.
    EXPECT_EQ(start(online.p, "10.2.2.2,0,2,5000,5000,10000,25,RANDOM"), VARIANT_TRUE);
    EXPECT_NE(a->GetWorker(), b->GetWorker());
    EXPECT_EQ(a->GetWorker(), a2->GetWorker());
    EXPECT_NE(a->GetWorker(), online->GetWorker());
    EXPECT_EQ(start(c.p, "10.2.2.2,0,2,5000,5000,10000,25,OFFLINE"), VARIANT_TRUE);
    EXPECT_EQ(start(d.p, "10.2.2.2,0,3,5000,5000,10000,25,OFFLINE"), VARIANT_TRUE);
    EXPECT_NE(c->GetWorker(), d->GetWorker());
    // Here the texts are the same and the classes differ, which also means two workers.
    EXPECT_NE(a->GetWorker(), c->GetWorker());
    // Four links but three workers: a and a2 share one, b and online have one each.
    EXPECT_EQ(CollectorOf(kS7H1).GetWorkerCount(), 3);
    EXPECT_EQ(CollectorOf(kS7Lan).GetWorkerCount(), 2);
    for (CSiemensLink* l : {static_cast<CSiemensLink*>(a.p), static_cast<CSiemensLink*>(b.p),
                            static_cast<CSiemensLink*>(a2.p), static_cast<CSiemensLink*>(online.p),
                            static_cast<CSiemensLink*>(c.p), static_cast<CSiemensLink*>(d.p)})
        l->Stop();
    // The worker shared by a and a2 must go only with the last of them; a count above 0 here would
    // mean that a stopped link still holds one.
    EXPECT_EQ(CollectorOf(kS7H1).GetWorkerCount(), 0);
}

TEST_F(SiemensLinkTest, OfflineTexts) {
    // The word counts only as the whole last field, in upper or lower case and with blanks before
    // it: "a,OFFLINE,b" and "a,OFFLINEX" are not offline.
    struct Case {
        const char* text;
        bool offline;
    } cases[] = {{"OFFLINE", true},    {"a,b,OFFLINE", true},  {"a, Offline", true},
                 {"a,offline", true},  {"a,OFFLINE,b", false}, {"", false},
                 {"a,OFFLINEX", false}};
    // The locale argument only labels the failure message; the locale in force comes from the code
    // around the call.
    auto check = [&](const char* locale) {
        for (const Case& c : cases)
            EXPECT_EQ(CSiemensLink::IsOfflineText(c.text), c.offline) << c.text << " " << locale;
    };
    check("C");
    // The same under the user's locale, which a Turkish one makes upper-case 'i' to a dotted
    // capital I.
    testkit::TurkishCtype turkish(root.path());
    // Checked first, because without the Turkish locale the second pass would only repeat the
    // first and prove nothing.
    ASSERT_TRUE(turkish.Active()) << "localedef of tr_TR failed (package locales)";
    check("tr_TR");
}

TEST(SiemensProgram, CarriesTheObserverSettingsNames) {
    // This test does not use the fixture, so it has to add the strings itself before they are
    // looked up.
    AddSiemensStrings();
    driverkit::test::ExpectObserverStrings(SiemensProgram());
}

}  // namespace
