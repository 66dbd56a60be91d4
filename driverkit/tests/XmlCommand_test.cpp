// The text command channel of Request, on a link whose features the test sets.

#include <gtest/gtest.h>

#include <string>

#include "base/Texte.h"
#include "base/XParser.h"
#include "driverkit/XLink.h"
#include "driverkit/XShell.h"

using namespace driverkit;
using namespace platform;

namespace {

// A link without a device: most of the interface only answers S_OK, and the fields below decide
// what the command channel finds. It also records what the commands did, so the tests can check
// calls that leave no trace in the answer.
class CommandLink : public CXLink {
public:
    HRESULT Open(BSTR, BSTR, VARIANT_BOOL*) override { return S_OK; }
    HRESULT ConfigConnection(BSTR*, VARIANT_BOOL*) override { return S_OK; }
    HRESULT GetTypeName(BSTR*) override { return S_OK; }
    HRESULT Start(VARIANT_BOOL*) override { return S_OK; }
    HRESULT GetProtocolCode(std::int32_t*) override { return S_OK; }
    using CXLink::ConfigConnection;

    int IsSimulationSupported() override { return simulation; }
    int IsSimulationActive() override { return active; }
    // Returns 0 and leaves the connection alone when simulation is not supported. Otherwise it
    // flips the state and adds ",OFFLINE" only when switching on, so "COM1:" becomes
    // "COM1:,OFFLINE".
    int ToggleSimulation(std::string& connection) override {
        if (!simulation)
            return 0;
        active = !active;
        connection += active ? ",OFFLINE" : "";
        return 1;
    }
    int ConfigConnection(std::string& connection) override {
        // Taken during the call, because the command's language has to be in force before the link
        // is asked to edit.
        languageSeen = GetTexts()->GetLanguage();
        if (cancel)
            return 0;
        connection = "edited:" + connection;
        return 1;
    }
    int ShowObserver() override {
        ++observers;
        return 0;
    }

    // A languageSeen of -1 means that ConfigConnection has not run yet.
    int simulation = 0, active = 0, observers = 0, languageSeen = -1;
    bool cancel = false;
};

// Counts the requests to shut down, so a test can send that command without ending anything.
class CountingShell : public IXShell {
public:
    void RequestShutdown() override { ++shutdowns; }
    int shutdowns = 0;
};

struct Reply {
    std::string text;
    VARIANT_BOOL ok;
    HRESULT hr;
};

// Sends one text through Request and gathers all it changed. The ok value goes in as okBefore, so
// a test can tell an answer that was written from one left as it was; the sevens do the same for
// the info.
Reply Send(CommandLink& link, const std::string& text, VARIANT_BOOL okBefore = VARIANT_FALSE) {
    Bstr b(text);
    XItemInfo info{7, 7, 7};
    Reply r{std::string(), okBefore, S_OK};
    r.hr = link.Request(b.InOut(), &info, &r.ok);
    r.text = b.Utf8();
    EXPECT_EQ(info.reserved, 7);  // the info is never touched by a command
    return r;
}

std::string Doc(const std::string& body) {
    return "<?xml version=\"1.0\"?>" + body;
}

class XmlCommandTest : public ::testing::Test {
protected:
    void SetUp() override { SetShell(&shell); }
    // The shell is a member of the fixture and dies with it, so the global pointer must be cleared
    // first.
    void TearDown() override { SetShell(nullptr); }
    CountingShell shell;
    CommandLink link;
};

TEST_F(XmlCommandTest, PropertiesAnswerTheFourFlagsInOrder) {
    struct Case {
        int simulation, active;
        const char* flags;
    } cases[] = {{0, 0, "0 1 0 0"}, {1, 0, "0 1 1 0"}, {1, 1, "0 1 1 1"}};
    for (const Case& c : cases) {
        link.simulation = c.simulation, link.active = c.active;
        Reply r = Send(link, Doc("<request><properites/></request>"));
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.ok, VARIANT_TRUE);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // beginning of the answer.
        EXPECT_EQ(r.text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" standalone='no'?>", 0), 0u)
            << r.text;
        xbase::CXParser xml;
        ASSERT_TRUE(xml.Parse(r.text)) << r.text;
        auto* p = xml.Root().FindElement("properites", true);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->AttributeCount(), 4u);
        const char* names[] = {"bIsOnEditChannelSupported", "bIsSelectLanguageSupported",
                               "bIsSimulationSupported", "bIsSimulationActive"};
        std::string flags;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(p->AttributeAt(i)->Name(), names[i]);
            // Joins the four values with blanks, giving for example "0 1 1 0" when simulation is
            // supported but not active.
            flags += (i ? " " : "") + p->AttributeAt(i)->GetValue();
        }
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(XmlCommandTest, ToggleSimulationAnswersTheNewConnection) {
    link.simulation = 1;
    Reply r = Send(link, Doc("<command><OnToogleSimulation Connection=\"COM1:\"/></command>"));
    EXPECT_EQ(r.ok, VARIANT_TRUE);
    xbase::CXParser xml;
    ASSERT_TRUE(xml.Parse(r.text));
    auto* t = xml.Root().FindElement("result\\OnToogleSimulation", true);
    ASSERT_TRUE(t) << r.text;
    EXPECT_EQ(t->FindAttribute("Connection", true)->TextValue(), "COM1:,OFFLINE");
    EXPECT_EQ(t->FindAttribute("bIsSimulationActive", true)->GetIntValue(), 1);
    // Without simulation there is no result, and the answer is empty.
    link.simulation = 0;
    r = Send(link, Doc("<command><OnToogleSimulation Connection=\"COM1:\"/></command>"));
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.ok, VARIANT_TRUE);
}

// The toggle does not use up the command: the shutdown after it still runs, and the toggle's
// result is still in the answer.
TEST_F(XmlCommandTest, ToggleAndShutdownInOneCommandDoBoth) {
    link.simulation = 1;
    Reply r = Send(
        link, Doc("<command><OnToogleSimulation Connection=\"C\"/><ShutdownDriver/></command>"));
    EXPECT_NE(r.text.find("OnToogleSimulation"), std::string::npos);
    EXPECT_EQ(shell.shutdowns, 1);
}

// ShowObserver comes first and ends the processing, so the shutdown behind it must not be reached.
TEST_F(XmlCommandTest, OnlyTheFirstOfTheOtherCommandsRuns) {
    Reply r = Send(link, Doc("<command><ShowObserver/><ShutdownDriver/></command>"));
    EXPECT_EQ(link.observers, 1);
    EXPECT_EQ(shell.shutdowns, 0);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.ok, VARIANT_TRUE);
}

TEST_F(XmlCommandTest, ConfigConnectionUsesTheClientsLanguage) {
    Reply r = Send(
        link,
        Doc("<command><OnConfigConnection SelectedLanguage=\"2\" Connection=\"A,B\"/></command>"));
    EXPECT_EQ(link.languageSeen, 2);
    xbase::CXParser xml;
    ASSERT_TRUE(xml.Parse(r.text));
    auto* c = xml.Root().FindElement("result\\OnConfigConnection", true);
    ASSERT_TRUE(c) << r.text;
    EXPECT_EQ(c->FindAttribute("Connection", true)->TextValue(), "edited:A,B");

    // No language: index 0. A language beyond the five keeps the catalogue's.
    Send(link, Doc("<command><OnConfigConnection Connection=\"A\"/></command>"));
    EXPECT_EQ(link.languageSeen, 0);
    Send(link,
         Doc("<command><OnConfigConnection SelectedLanguage=\"9\" Connection=\"A\"/></command>"));
    // The 0 is left over from the command before: index 9 changes nothing. The order of the three
    // commands therefore matters, as after the first one the value would have been 2.
    EXPECT_EQ(link.languageSeen, 0);

    // A cancelled dialog is not an error: the answer is empty, but ok is still true.
    link.cancel = true;
    r = Send(link, Doc("<command><OnConfigConnection Connection=\"A\"/></command>"));
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.ok, VARIANT_TRUE);
}

// Differs from a command without a result, which answers ok and an empty text. Here ok goes in as
// false and must stay so, and the text comes back as it was sent.
TEST_F(XmlCommandTest, MissingRequiredAttributesLeaveTextAndOkAsSent) {
    for (const char* body :
         {"<command><OnConfigConnection SelectedLanguage=\"1\"/></command>",
          "<command><OnToogleSimulation/></command>", "<command><OnEditChannel/></command>"}) {
        std::string sent = Doc(body);
        Reply r = Send(link, sent, VARIANT_FALSE);
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.ok, VARIANT_FALSE) << body;
        EXPECT_EQ(r.text, sent);
    }
}

TEST_F(XmlCommandTest, EditChannelAnswersTheChannelUnchanged) {
    Reply r = Send(link, Doc("<command><OnEditChannel Channel=\"MW10 &amp; more\" "
                             "SelectedLanguage=\"3\"/></command>"));
    // The answer is the bare channel text and not a document, so the entity has become a plain
    // "&".
    EXPECT_EQ(r.text, "MW10 & more");
    EXPECT_EQ(r.ok, VARIANT_TRUE);
}

TEST_F(XmlCommandTest, OtherDocumentsAndGarbage) {
    // An empty command, an unknown root and a request without "properites": ok, empty answer.
    for (const char* body : {"<command/>", "<other/>", "<request><x/></request>"}) {
        Reply r = Send(link, Doc(body));
        EXPECT_EQ(r.ok, VARIANT_TRUE) << body;
        EXPECT_EQ(r.text, "") << body;
    }
    // Not XML: an item address, which this link rejects.
    Reply r = Send(link, "<? garbage <<<", VARIANT_TRUE);
    EXPECT_EQ(r.ok, VARIANT_FALSE);
    EXPECT_EQ(r.text, "<? garbage <<<");
    EXPECT_EQ(r.hr, S_OK);
}

}  // namespace
