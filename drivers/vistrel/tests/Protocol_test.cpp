// The text frames, the reply pairs, the texts that cannot travel, the connection text and
// the item addresses of TarvoVistrel.

#include <gtest/gtest.h>

#include "drivers/vistrel/SpsChannel.h"
#include "drivers/vistrel/VistrelProtocol.h"
#include "xtarvo/XTarvo.h"

namespace vistrel {
namespace {

// Whole strings are compared, so a changed tag, separator or order of names fails here.
TEST(VistrelFrames, RequestBodiesAsTheServerReadsThem) {
    EXPECT_EQ(ReadRequestBody("", {"Level", "Pump.On"}),
              "<Vistrel><READ>Level<_..._NEXT_..._>Pump.On</READ></Vistrel>");
    // With an application only the head names it; the closing tag stays.
    EXPECT_EQ(ReadRequestBody("PLANT", {"Level"}), "<Vistrel-PLANT><READ>Level</READ></Vistrel>");
    std::string write = WriteMessageBody("", {{"X", "5"}, {"Y", "on"}});
    EXPECT_EQ(write,
              "<Vistrel><WRITE>X<_...=..._>5<_..._NEXT_..._>Y<_...=..._>on</WRITE></Vistrel>");
    // Counted by hand: 9 and 7 for the opening tags, 1 + 11 + 1 for the first pair, 16 for the
    // separator, 1 + 11 + 2 for the second pair, 8 and 10 for the closing tags.
    EXPECT_EQ(write.size(), 77u);
    // An empty value still keeps its separator, so the name arrives as a pair and not as loose
    // text.
    EXPECT_EQ(WriteMessageBody("APP", {{"X", ""}}),
              "<Vistrel-APP><WRITE>X<_...=..._></WRITE></Vistrel>");
    // What a name adds to a request: the name, and the separator before all but the first.
    std::string one = ReadRequestBody("", {"A"});
    // The cost function has to agree with the real growth of the body, or a request sized with it
    // would come out longer or shorter than reckoned. "Bcd" as a second name adds 3 + 16 = 19
    // bytes, "A" as the first only 1.
    std::string two = ReadRequestBody("", {"A", "Bcd"});
    EXPECT_EQ(two.size() - one.size(), ReadRequestNameCost("Bcd", false));
    EXPECT_EQ(one.size() - ReadRequestBody("", {}).size(), ReadRequestNameCost("A", true));
}

// The parser splits first into pieces and then into name and value, and a piece counts only if it
// has exactly two parts. The marker for an unknown item comes through as an ordinary value, so its
// meaning is left to the caller. Comparing whole vectors also checks the number and order of the
// pairs.
TEST(VistrelFrames, ReplyPairs) {
    struct Case {
        const char* reply;
        std::vector<NameValue> pairs;
    } cases[] = {
        {"A<_...=..._>1<_..._NEXT_..._>B<_...=..._><_...UNKNOWN..._>",
         {{"A", "1"}, {"B", "<_...UNKNOWN..._>"}}},
        // A piece of three parts, and one without a pair, are ignored.
        {"C<_...=..._>x<_...=..._>y<_..._NEXT_..._>D<_...=..._>2", {{"D", "2"}}},
        {"just text", {}},
        {"", {}},
        // An empty value is a value.
        {"A<_...=..._>", {{"A", ""}}},
        {"<_...=..._>v", {{"", "v"}}},
        // Frame tags are no separators: they stay in the parts.
        {"<Vistrel><READ>A<_...=..._>1</READ>", {{"<Vistrel><READ>A", "1</READ>"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseReply(c.reply), c.pairs) << c.reply;
}

// Single angle brackets may travel, but the start of a separator, "<_...", and the start of a
// closing tag, "</", may not, even when incomplete. Text must also be valid UTF-8 in which each
// character has a place in Windows-1252.
TEST(VistrelFrames, TextsThatCannotTravel) {
    struct Case {
        const char* text;
        bool sendable;
    } cases[] = {
        {"Tank", true},
        {"", true},
        {"a<b>c", true},
        {"Temp \xC2\xB0"
         "C \xE2\x82\xAC",  // degree sign and euro sign exist in Windows-1252
         true},
        {"x<_...=..._>y", false},  // would add a pair
        {"<_..._NEXT_..._>Other", false},
        {"<_...", false},
        {"</WRITE></Vistrel>", false},
        {"a</b", false},
        {"\xE2\x9C\x93", false},  // no place in Windows-1252
        {"\xFF", false},          // no UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSendableText(c.text), c.sendable) << c.text;
    std::string wire;
    // The conversion shortens the text: the two bytes of the degree sign become B0 and the three
    // of the euro sign become 80. ASSERT stops the test here, since the comparison below means
    // nothing after a failed conversion.
    ASSERT_TRUE(Utf8ToWindows1252("\xC2\xB0\xE2\x82\xAC", wire));
    EXPECT_EQ(wire, "\xB0\x80");
}

// Numbers out of range are limited, not refused or wrapped: the port stops at 65535 even for
// twenty digits, and the pause stays within 1 to 10000. Reading ends at the first character that
// is no digit, so "80x" is 80 and "abc" is 0. Only an empty or absent field takes the default,
// which is why "host,abc" gives port 0 and not 2200. Server and application come out in upper
// case.
TEST(VistrelConnectionText, DefaultsAndLimits) {
    struct Case {
        const char* text;
        const char* server;
        uint32_t port;
        const char* application;
        uint32_t pause;
        const char* formatted;
    } cases[] = {
        {"", "127.0.0.1", 2200, "", 25, "127.0.0.1,2200,,25"},
        {"host,65535,app,0", "HOST", 65535, "APP", 1, "HOST,65535,APP,1"},
        {"host,2200,app,10000", "HOST", 2200, "APP", 10000, "HOST,2200,APP,10000"},
        {"host,2200,app,9999", "HOST", 2200, "APP", 9999, "HOST,2200,APP,9999"},
        {"host,2200,app,123456789012", "HOST", 2200, "APP", 10000, "HOST,2200,APP,10000"},
        {"host,65536", "HOST", 65535, "", 25, "HOST,65535,,25"},
        {"host,99999999999999999999", "HOST", 65535, "", 25, "HOST,65535,,25"},
        {"host,80x,app,7ms", "HOST", 80, "APP", 7, "HOST,80,APP,7"},
        {"host,abc", "HOST", 0, "", 25, "HOST,0,,25"},
        {"192.168.0.5", "192.168.0.5", 2200, "", 25, "192.168.0.5,2200,,25"},
        {"host,1,a,2,extra,fields", "HOST", 1, "A", 2, "HOST,1,A,2"},
        // A field left empty takes its default.
        {",,plant,", "127.0.0.1", 2200, "PLANT", 25, "127.0.0.1,2200,PLANT,25"},
    };
    for (const Case& c : cases) {
        std::string server, application, text;
        uint32_t port = 0, pause = 0;
        // True is expected for every row, also for the malformed numbers: parsing adjusts a value
        // instead of reporting it.
        EXPECT_TRUE(ParseVistrelConnection(c.text, server, port, application, pause));
        EXPECT_EQ(server, c.server) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
        EXPECT_EQ(application, c.application) << c.text;
        EXPECT_EQ(pause, c.pause) << c.text;
        // The parsed values go back in, so the expected text has all four fields, with defaults
        // written out and surplus fields gone.
        EXPECT_TRUE(FormatVistrelConnection(server, port, application, pause, text));
        EXPECT_EQ(text, c.formatted) << c.text;
    }
}

// The text after the first comma sets the access by its first two letters, in either case: "rw"
// and "wr" mean both directions, "w+" its own mode, another text starting with w means write, and
// the rest means read. So "write" gives read and write because of "wr", while "wait" gives write
// only. Spaces are removed, even inside a name, and a comma at the very start belongs to the name.
TEST(VistrelAddress, NamesAndAccess) {
    using namespace xtarvo;
    struct Case {
        const char* text;
        const char* name;
        int32_t access;
        const char* canonical;
    } cases[] = {
        {"Tank , rw", "Tank", XA_READ_WRITE, "Tank,rw"},
        {"Tank,WR", "Tank", XA_READ_WRITE, "Tank,rw"},
        {"Tank,W", "Tank", XA_WRITE, "Tank,w"},
        {"Tank,write", "Tank", XA_READ_WRITE, "Tank,rw"},  // its first two letters
        {"Tank,w+", "Tank", XA_WRITE_PLUS, "Tank,w+"},
        {"Tank,x", "Tank", XA_READ, "Tank"},
        {"Tank,", "Tank", XA_READ, "Tank"},
        {"Tank,r", "Tank", XA_READ, "Tank"},
        {"Tank,wait", "Tank", XA_WRITE, "Tank,w"},
        {",rw", ",rw", XA_READ, ",rw"},
        {"Area.Tank 1", "Area.Tank1", XA_READ, "Area.Tank1"},
        {"Mixed.Case,rw,more", "Mixed.Case", XA_READ_WRITE, "Mixed.Case,rw"},
        {"", "", XA_READ, ""},
    };
    for (const Case& c : cases) {
        // A new channel for each row, so nothing of an earlier address can carry over.
        CSpsChannel channel;
        ASSERT_TRUE(channel.Parse(c.text)) << c.text;
        EXPECT_EQ(channel.GetName(), c.name) << c.text;
        EXPECT_EQ(channel.GetAccess(), c.access) << c.text;
        EXPECT_EQ(channel.GetType(), XT_TEXT);
        // The canonical form leaves out read access, as it is the default, and settles on one
        // spelling: "wr" and "write" both come back as "rw".
        std::string canonical;
        channel.FormatAddress(canonical);
        EXPECT_EQ(canonical, c.canonical) << c.text;
    }
    // Names holding a separator or a closing tag must be refused while parsing, since they would
    // break the frame of a request. A valid access suffix, as in the first text, does not help.
    for (const char* refused : {"a<_...=..._>b,rw", "x</READ>", "<_..._NEXT_..._>"}) {
        CSpsChannel channel;
        EXPECT_FALSE(channel.Parse(refused)) << refused;
    }
}

}  // namespace
}  // namespace vistrel
