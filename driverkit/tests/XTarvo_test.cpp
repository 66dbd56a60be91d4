/*
 * Checks the server's interface from the client side, with calls crossing into another process.
 * The tests cover the full life of an object from Open to Stop, null and empty arguments, who owns
 * texts and blocks, each listed value type, and the threading, death, refusal and idle end of the
 * server. Most begin with Started, because items are refused before Start. Data goes in through
 * Write and comes back through WriteReady, or is asked for with QueryRead and fetched with Read.
 */
#include <cstring>

#include "driverkit/tests/XTarvo_fixture.h"
#include "platform/process/Process.h"

using namespace platform;
using namespace driverkit;
using namespace xtarvo;
using namespace driverkit::test;

TEST(XTarvoRecords, FreeXValueFreesByTypeAndClears) {
    XValue text{};
    text.text = BstrFromUtf8("t");
    FreeXValue(XT_TEXT, text);
    EXPECT_EQ(text.text, nullptr);
    XValue block{};
    // The three bytes come from CoTaskMemAlloc because FreeXValue takes them over; a block on the
    // stack must not be passed to it.
    block.array = {3, 0, CoTaskMemAlloc(3)};
    FreeXValue(XT_BIT_ARRAY, block);
    EXPECT_EQ(block.array.elements, nullptr);
    XValue number{};
    number.dbl = 2.5;
    FreeXValue(XT_DOUBLE, number);  // nothing to free
    // Reading the value as a 64-bit integer covers all eight bytes of the double, so 0 shows that
    // the whole value was cleared.
    EXPECT_EQ(number.i64, 0);
    // Checks both ends of the array range: 12 and 22 are inside, while 11 is still a single value.
    EXPECT_TRUE(IsArrayType(12) && IsArrayType(22) && !IsArrayType(11));
    EXPECT_EQ(StringFromGUID(IID_IXTarvo), "{F6EDB8E0-F662-4104-844C-C8A91C11CF5B}");
}

// One object goes through its whole life here, and the steps build on each other: the handles, the
// values read back and the final state all depend on the calls before them.
TEST_F(XTarvoServerTest, AllMethodsWorkAcrossTheProcessBoundary) {
    ComPtr<IXTarvo> x = Create();
    ASSERT_TRUE(x);
    // Different process ids prove that the calls below really leave this process.
    EXPECT_NE(ServerPid(), CurrentProcessId());

    Bstr name;
    EXPECT_EQ(x->GetTypeName(name.Put()), S_OK);
    EXPECT_EQ(name.Utf8(), "Test Tarvo Server");
    Bstr special;
    EXPECT_EQ(x->GetSpecialItems(special.Put()), S_OK);
    EXPECT_EQ(special.Utf8(), "STATUS\nPID");
    std::int32_t code = 0;
    EXPECT_EQ(x->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, kTestProtocolCode);
    std::int32_t state = -1;
    EXPECT_EQ(x->GetState(&state), S_OK);
    EXPECT_EQ(state, XS_STANDBY);
    EXPECT_EQ(x->Reserved(7), S_OK);

    // Starts as the opposite of the expected answer, so the check fails if Open does not write it.
    // A refused connection is reported here, while the call itself still returns S_OK.
    VARIANT_BOOL ok = VARIANT_TRUE;
    Bstr bad("bad connection"), password("pw");
    EXPECT_EQ(x->Open(bad.get(), password.get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    Bstr connection("COM1,OFFLINE");
    EXPECT_EQ(x->Open(connection.get(), password.get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);

    // Before Start an item is refused.
    XItemRef early = Add(x.get(), "9:Early,rw");
    EXPECT_EQ(early.handle, 0);
    EXPECT_EQ(early.access, 0);
    EXPECT_EQ(early.type, 0);
    EXPECT_EQ(early.count, -1);

    EXPECT_EQ(x->Start(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(x->Start(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);  // already started
    EXPECT_EQ(x->GetState(&state), S_OK);
    EXPECT_EQ(state, XS_COMMUNICATING);

    XItemRef dbl = Add(x.get(), "1:Temp,rw");
    XItemRef txt = Add(x.get(), "2:Label,rw");
    XItemRef words = Add(x.get(), "18:Words:3,rw");
    XItemRef once = Add(x.get(), "9:Setpoint,w");
    XItemRef ro = Add(x.get(), "3:Level,r");
    XItemRef failing = Add(x.get(), "8:failing,r");
    XItemRef rejected = Add(x.get(), "nonsense");
    EXPECT_GT(dbl.handle, 0);
    EXPECT_EQ(dbl.access, XA_READ_WRITE);
    EXPECT_EQ(dbl.type, XT_DOUBLE);
    EXPECT_EQ(dbl.count, -1);
    EXPECT_EQ(words.type, XT_UINT16_ARRAY);
    EXPECT_EQ(words.count, 3);
    EXPECT_EQ(once.access, XA_WRITE);
    EXPECT_EQ(rejected.handle, 0);
    EXPECT_EQ(rejected.count, -1);

    // Another object's handle is foreign here.
    ComPtr<IXTarvo> other = Started();
    // Its address equals that of dbl, yet x must refuse the handle. That works only if handles
    // differ between objects of the server, not just within one object.
    XItemRef foreign = Add(other.get(), "1:Temp,rw");
    ASSERT_GT(foreign.handle, 0);

    XReadRequest reqs[] = {
        {dbl.handle, 0, 1, 0},  {txt.handle, 0, 1, 0},    {words.handle, 100, 0, 0},
        {once.handle, 0, 1, 0}, {ro.handle, 0, 1, 0},     {failing.handle, 0, 1, 0},
        {0, 0, 1, 0},           {foreign.handle, 0, 1, 0}};
    std::int32_t* errors = nullptr;
    ASSERT_EQ(x->QueryRead(8, reqs, &errors), S_OK);
    ASSERT_NE(errors, nullptr);
    // The call succeeds as a whole and reports refusals per request: only handle 0 and the foreign
    // handle get -1. The failing item is accepted here with 0, and its error arrives later as the
    // status of its value.
    std::int32_t expected[] = {0, 0, 0, 0, 0, 0, -1, -1};
    EXPECT_EQ(std::memcmp(errors, expected, sizeof expected), 0);
    CoTaskMemFree(errors);

    std::int32_t count = 0;
    XItemValue* values = nullptr;
    ASSERT_EQ(x->Read(&count, &values), S_OK);
    // Eight requests less the two refused leave six values, and they come back in the order of the
    // requests.
    ASSERT_EQ(count, 6);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values[0].handle, dbl.handle);
    EXPECT_EQ(values[0].type, XT_DOUBLE);
    EXPECT_EQ(values[0].value.dbl, 1.5);
    EXPECT_EQ(values[0].time, 45000.25);
    EXPECT_EQ(values[0].status, 0);
    EXPECT_EQ(values[1].type, XT_TEXT);
    EXPECT_EQ(Utf8FromBstr(values[1].value.text), "text of Label");
    EXPECT_EQ(values[2].type, XT_UINT16_ARRAY);
    ASSERT_EQ(values[2].value.array.count, 3);
    ASSERT_NE(values[2].value.array.elements, nullptr);
    const std::uint8_t seed[] = {1, 2, 3, 4, 5, 6};
    // Three 16-bit elements take six bytes, so the comparison length is 6 and not the element
    // count 3.
    EXPECT_EQ(std::memcmp(values[2].value.array.elements, seed, 6), 0);
    EXPECT_EQ(values[3].handle, once.handle);
    EXPECT_EQ(values[4].value.flt, 1.5f);
    EXPECT_EQ(values[5].status, -45);
    // The caller frees what the records hold, then the block.
    SysFreeString(values[1].value.text);
    // Of the six records only the text and the array hold memory of their own. They must go before
    // the block, since the pointers to them lie inside it.
    CoTaskMemFree(values[2].value.array.elements);
    CoTaskMemFree(values);

    // Writes: texts and blocks stay the caller's; a read-only item and a foreign handle get -1.
    std::uint16_t newWords[] = {0x1234, 0xABCD, 7};
    // Zeroed first, so the two writes that are expected to be refused carry a defined value
    // although none is set for them.
    XWriteRequest writes[5] = {};
    writes[0] = {dbl.handle, XT_DOUBLE, {}, 45001.5};
    writes[0].value.dbl = -273.15;
    writes[1] = {txt.handle, XT_TEXT, {}, 45001.5};
    writes[1].value.text = BstrFromUtf8("neuer Text ü");
    writes[2] = {words.handle, XT_UINT16_ARRAY, {}, 45001.5};
    // This points to an array on the stack, which Write may only read and must not free.
    writes[2].value.array = {3, 0, newWords};
    writes[3] = {ro.handle, XT_FLOAT, {}, 45001.5};
    writes[4] = {foreign.handle, XT_DOUBLE, {}, 45001.5};
    errors = nullptr;
    ASSERT_EQ(x->Write(5, writes, &errors), S_OK);
    std::int32_t writeExpected[] = {0, 0, 0, -1, -1};
    EXPECT_EQ(std::memcmp(errors, writeExpected, sizeof writeExpected), 0);
    CoTaskMemFree(errors);
    EXPECT_EQ(Utf8FromBstr(writes[1].value.text), "neuer Text ü");  // untouched, still ours
    SysFreeString(writes[1].value.text);

    ASSERT_EQ(x->WriteReady(&count, &values), S_OK);
    // Only the three accepted writes are reported as done; the two answered with -1 do not appear.
    ASSERT_EQ(count, 3);
    EXPECT_EQ(values[0].value.dbl, -273.15);
    EXPECT_EQ(values[0].time, 45001.5);
    EXPECT_EQ(Utf8FromBstr(values[1].value.text), "neuer Text ü");
    // These are the bytes that were sent, compared in a block separate from newWords.
    // FreeXItemValues then frees that block, the text and the records together.
    EXPECT_EQ(std::memcmp(values[2].value.array.elements, newWords, sizeof newWords), 0);
    FreeXItemValues(values, count);

    // The write-only item delivered its one value: later read requests for it get -1.
    XReadRequest again[] = {{once.handle, 0, 1, 0}, {dbl.handle, 0, 1, 0}};
    ASSERT_EQ(x->QueryRead(2, again, &errors), S_OK);
    EXPECT_EQ(errors[0], -1);
    EXPECT_EQ(errors[1], 0);
    CoTaskMemFree(errors);
    ASSERT_EQ(x->Read(&count, &values), S_OK);
    // Only the request for dbl was accepted, so one value comes back. It is the -273.15 written
    // above and no longer the first 1.5, which shows that a read sees an earlier write.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(values[0].value.dbl, -273.15);
    FreeXItemValues(values, count);

    EXPECT_EQ(x->Stop(), S_OK);
    EXPECT_EQ(x->GetState(&state), S_OK);
    EXPECT_EQ(state, XS_STANDBY);
}

// The object is started first, so that a call cannot fail merely because of its state. Each call
// passes one null pointer where an argument is needed, and the calls run in the order of the
// table.
TEST_F(XTarvoServerTest, NullPointersAnswerEPointer) {
    ComPtr<IXTarvo> x = Started();
    ASSERT_TRUE(x);
    Bstr text("9:A,rw");
    XItemInfo info{};
    VARIANT_BOOL ok = VARIANT_FALSE;
    std::int32_t n = 0;
    XItemValue* values = nullptr;
    std::int32_t* errors = nullptr;
    // The counts passed with null requests are above 0 on purpose: Write accepts a null request
    // pointer when the count is 0 or below, as EmptyAndIdleCalls shows.
    XReadRequest req{1, 0, 1, 0};
    XWriteRequest write{};
    struct Case {
        const char* what;
        HRESULT hr;
    } cases[] = {
        {"Open", x->Open(text.get(), nullptr, nullptr)},
        {"ConfigConnection text", x->ConfigConnection(nullptr, &ok)},
        {"ConfigConnection changed", x->ConfigConnection(text.InOut(), nullptr)},
        {"Request text", x->Request(nullptr, &info, &ok)},
        {"Request info", x->Request(text.InOut(), nullptr, &ok)},
        {"Request ok", x->Request(text.InOut(), &info, nullptr)},
        {"GetTypeName", x->GetTypeName(nullptr)},
        {"AddItem", x->AddItem(text.get(), nullptr)},
        {"NormalizeItemText text", x->NormalizeItemText(nullptr, &ok)},
        {"NormalizeItemText ok", x->NormalizeItemText(text.InOut(), nullptr)},
        {"GetSpecialItems", x->GetSpecialItems(nullptr)},
        {"GetState", x->GetState(nullptr)},
        {"Start", x->Start(nullptr)},
        {"QueryRead requests", x->QueryRead(1, nullptr, &errors)},
        {"QueryRead errors", x->QueryRead(1, &req, nullptr)},
        {"Read count", x->Read(nullptr, &values)},
        {"Read values", x->Read(&n, nullptr)},
        {"Write requests", x->Write(2, nullptr, &errors)},
        {"Write errors", x->Write(1, &write, nullptr)},
        {"WriteReady count", x->WriteReady(nullptr, &values)},
        {"WriteReady values", x->WriteReady(&n, nullptr)},
        {"GetProtocolCode", x->GetProtocolCode(nullptr)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hr, E_POINTER) << c.what;
    // The calls share these two out pointers. Both are still null after the whole table, so no
    // failed call left a block that would have to be freed.
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(text.Utf8(), "9:A,rw");  // no failed call touched the text
}

TEST_F(XTarvoServerTest, InOutTextsKeepTheCallersOwnership) {
    ComPtr<IXTarvo> x = Started();
    ASSERT_TRUE(x);
    // The sevens are markers: a field that still holds 7 was not written by the call.
    XItemInfo info{7, 7, 7};
    VARIANT_BOOL ok = VARIANT_TRUE;

    // A rejected address: the caller's text and info stay as they were.
    Bstr text("not an address");
    // Keeping the raw pointer lets the test tell an untouched text from one that was freed and
    // replaced by an equal copy.
    BSTR before = text.get();
    ASSERT_EQ(x->Request(text.InOut(), &info, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(text.get(), before);
    EXPECT_EQ(text.Utf8(), "not an address");
    EXPECT_EQ(info.access, 7);

    // "<?" with text that is no command is checked as an address.
    Bstr xmlish("<?xml garbage");
    ASSERT_EQ(x->Request(xmlish.InOut(), &info, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(xmlish.Utf8(), "<?xml garbage");

    // An accepted address: the text is replaced by the canonical form, which the caller frees.
    Bstr address("16:Bytes:4,RW");
    // InOut lets the call free the old text and put a new one in its place, which the Bstr then
    // owns. Here only the access part changes, from RW to rw.
    ASSERT_EQ(x->Request(address.InOut(), &info, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(address.Utf8(), "16:Bytes:4,rw");
    EXPECT_EQ(info.reserved, 0);
    EXPECT_EQ(info.access, XA_READ_WRITE);
    EXPECT_EQ(info.type, XT_UINT8_ARRAY);

    Bstr normal("9:abc,r");
    ASSERT_EQ(x->NormalizeItemText(normal.InOut(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // The whole text is put in upper case here, access letters included, whereas Request above
    // returned them in lower case.
    EXPECT_EQ(normal.Utf8(), "9:ABC,R");

    // ConfigConnection: Cancel leaves the caller's text valid, unchanged and the caller's.
    VARIANT_BOOL changed = VARIANT_TRUE;
    Bstr cancel("cancel,COM2");
    before = cancel.get();
    ASSERT_EQ(x->ConfigConnection(cancel.InOut(), &changed), S_OK);
    EXPECT_EQ(changed, VARIANT_FALSE);
    EXPECT_EQ(cancel.get(), before);
    EXPECT_EQ(cancel.Utf8(), "cancel,COM2");
    // OK replaces it with a new text that the caller frees.
    Bstr conn("COM2,OFFLINE");
    ASSERT_EQ(x->ConfigConnection(conn.InOut(), &changed), S_OK);
    EXPECT_EQ(changed, VARIANT_TRUE);
    EXPECT_EQ(conn.Utf8(), "COM2,OFFLINE;edited");

    // A null text is an empty text.
    BSTR none = nullptr;
    // A plain BSTR is used so that the call really receives null. Nothing owns the result, so the
    // new text has to be freed by hand.
    ASSERT_EQ(x->ConfigConnection(&none, &changed), S_OK);
    EXPECT_EQ(Utf8FromBstr(none), ";edited");
    SysFreeString(none);
}

// Covers calls that have nothing to do: collecting when no value is ready, and passing counts that
// ask for no work.
TEST_F(XTarvoServerTest, EmptyAndIdleCalls) {
    ComPtr<IXTarvo> x = Started();
    ASSERT_TRUE(x);
    // Nothing ready: count and pointer stay as the caller set them.
    XItemValue mine{};
    // Neither -7 nor the address of a local record could come from the server, so any write to
    // them shows. The pointer must never be freed, as it leads to the stack.
    std::int32_t count = -7;
    XItemValue* values = &mine;
    EXPECT_EQ(x->Read(&count, &values), S_OK);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(values, &mine);
    EXPECT_EQ(x->WriteReady(&count, &values), S_OK);
    EXPECT_EQ(values, &mine);

    // Count 0 or below: a zero-length errors block that the caller frees.
    XReadRequest req{};
    XWriteRequest write{};
    // Zero and negative counts behave alike. The last call also passes null requests, which is
    // allowed because none of them would be read.
    for (std::int32_t n : {0, -3}) {
        std::int32_t* errors = nullptr;
        EXPECT_EQ(x->QueryRead(n, &req, &errors), S_OK);
        EXPECT_NE(errors, nullptr);
        CoTaskMemFree(errors);
        errors = nullptr;
        EXPECT_EQ(x->Write(n, &write, &errors), S_OK);
        EXPECT_NE(errors, nullptr);
        CoTaskMemFree(errors);
        errors = nullptr;
        EXPECT_EQ(x->Write(n, nullptr, &errors), S_OK);
        EXPECT_NE(errors, nullptr);
        CoTaskMemFree(errors);
    }
}

// Writes one value of each listed type and collects it again through WriteReady, so it crosses the
// process boundary in both directions.
TEST_F(XTarvoServerTest, EveryValueTypeCrosses) {
    ComPtr<IXTarvo> x = Started();
    ASSERT_TRUE(x);
    // Lists types 1 to 22 without 13. A count of -1 marks a type that has no elements.
    struct Case {
        std::int32_t type;
        std::int32_t count;
    } cases[] = {{1, -1}, {2, -1}, {3, -1},  {4, -1},  {5, -1}, {6, -1}, {7, -1},
                 {8, -1}, {9, -1}, {10, -1}, {11, -1}, {12, 2}, {14, 2}, {15, 3},
                 {16, 3}, {17, 2}, {18, 2},  {19, 2},  {20, 2}, {21, 2}, {22, 5}};
    for (const auto& c : cases) {
        // Type 5 gives "5:T5,rw" and type 12 with two elements gives "12:T12:2,rw".
        std::string address = std::to_string(c.type) + ":T" + std::to_string(c.type) +
                              (c.count > 0 ? ":" + std::to_string(c.count) : "") + ",rw";
        XItemRef ref = Add(x.get(), address);
        ASSERT_GT(ref.handle, 0) << address;
        XWriteRequest w{ref.handle, c.type, {}, 1.0};
        std::vector<std::uint8_t> elements;
        // A size of 0 means the type is no array. For type 18 with two 16-bit elements the block
        // has 4 bytes, A0 A1 A2 A3; as all of them differ, a swapped or lost byte is noticed.
        if (std::size_t es = ElementSize(c.type)) {
            elements.resize(es * static_cast<std::size_t>(c.count));
            for (std::size_t i = 0; i < elements.size(); ++i)
                elements[i] = static_cast<std::uint8_t>(0xA0 + i);
            w.value.array = {c.count, 0, elements.data()};
        } else if (c.type == XT_TEXT) {
            w.value.text = BstrFromUtf8("x");
        } else {
            // Clears all eight bytes before setting one, so wider types also send a defined value.
            // Only that one byte is compared afterwards.
            w.value.i64 = 0;
            w.value.u8 = 1;
        }
        std::int32_t* errors = nullptr;
        ASSERT_EQ(x->Write(1, &w, &errors), S_OK);
        EXPECT_EQ(errors[0], 0) << address;
        CoTaskMemFree(errors);
        if (c.type == XT_TEXT)
            SysFreeString(w.value.text);
        std::int32_t n = 0;
        XItemValue* values = nullptr;
        ASSERT_EQ(x->WriteReady(&n, &values), S_OK);
        // Each write is collected before the next type is sent, so the single record here must
        // belong to this type.
        ASSERT_EQ(n, 1) << address;
        EXPECT_EQ(values[0].type, c.type);
        if (!elements.empty()) {
            ASSERT_EQ(values[0].value.array.count, c.count);
            EXPECT_EQ(std::memcmp(values[0].value.array.elements, elements.data(), elements.size()),
                      0)
                << address;
        } else if (c.type == XT_TEXT) {
            EXPECT_EQ(Utf8FromBstr(values[0].value.text), "x");
        } else {
            EXPECT_EQ(values[0].value.u8, 1) << address;
        }
        FreeXItemValues(values, n);
    }
}

// Four threads each start an object of the single-threaded class and call it at the same time. The
// server itself counts on which thread the calls arrive, and the test asks for that count at the
// end.
TEST_F(XTarvoServerTest, SingleThreadedServerGetsEveryCallOnItsMainThread) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            ComPtr<IXTarvo> x = Started(CLSID_TestTarvoSta);
            if (!x) {
                ++failures;
                return;
            }
            for (int i = 0; i < 25; ++i) {
                std::int32_t state = 0;
                if (x->GetState(&state) != S_OK || state != XS_COMMUNICATING)
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    // Create is used instead of Started because Open and Start would add two calls to the count.
    // The threads have joined by now, so all their calls are in it: 4 x 27 = 108, and the Request
    // makes 109.
    ComPtr<IXTarvo> x = Create(CLSID_TestTarvoSta);
    ASSERT_TRUE(x);
    Bstr text("<?calls");
    XItemInfo info{};
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(x->Request(text.InOut(), &info, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    // 4 objects x (Open, Start, 25 x GetState) and this Request: all on the main thread.
    EXPECT_EQ(text.Utf8(), "main=109 other=0");
}

// Kills the server under a live object. The old object has to fail cleanly from then on, while a
// new activation starts another server.
TEST_F(XTarvoServerTest, KilledServerAnswersServerUnavailableAndIsStartedAgain) {
    ComPtr<IXTarvo> x = Started();
    ASSERT_TRUE(x);
    int pid = ServerPid();
    ASSERT_GT(pid, 0);
    // Started in a process group of its own: a terminal's Ctrl+C is not for it.
    EXPECT_EQ(ProcessGroupOf(pid), pid);
    EXPECT_NE(ProcessGroupOf(pid), ProcessGroupOf(CurrentProcessId()));
    ASSERT_TRUE(KillProcess(pid));
    std::int32_t state = 0;
    EXPECT_EQ(x->GetState(&state), RPC_S_SERVER_UNAVAILABLE_HR);
    // The second call shows that the error lasts and that the old object does not connect to a new
    // server.
    EXPECT_EQ(x->GetState(&state), RPC_S_SERVER_UNAVAILABLE_HR);
    std::int32_t n = 0;
    XItemValue* values = nullptr;
    EXPECT_EQ(x->Read(&n, &values), RPC_S_SERVER_UNAVAILABLE_HR);
    EXPECT_EQ(values, nullptr);

    // The dead object is still held here, which must not keep the class from being activated
    // again.
    ComPtr<IXTarvo> again = Started();
    ASSERT_TRUE(again);
    EXPECT_NE(ServerPid(), pid);
    EXPECT_EQ(again->GetState(&state), S_OK);
    EXPECT_EQ(state, XS_COMMUNICATING);
}

// The variable has to be set before Create, since that call starts the server and a process gets
// its environment at its start. It is removed straight afterwards so that servers of later tests
// do not inherit it. The current user id plus one is sure to differ from the caller's.
TEST_F(XTarvoServerTest, ServerRefusesAPeerOfAnotherUser) {
    // The server takes the user id its peers must have from the environment it inherits.
    ::setenv("QUORVIX_TEST_PEER_UID", std::to_string(CurrentUserId() + 1).c_str(), 1);
    HRESULT hr = S_OK;
    ComPtr<IXTarvo> x = Create(CLSID_TestTarvoMta, &hr);
    ::unsetenv("QUORVIX_TEST_PEER_UID");
    EXPECT_FALSE(x);
    EXPECT_EQ(hr, E_ACCESSDENIED);
}

TEST_F(XTarvoServerTest, ServerEndsWhenItsLastObjectIsReleased) {
    ComPtr<IXTarvo> x = Started();
    ASSERT_TRUE(x);
    int pid = ServerPid();
    // Gives up the only reference, after which the server has no object left. Its process ends
    // some time after this returns, so the check below waits for that instead of testing once.
    x.Reset();
    EXPECT_TRUE(WaitFor([&] { return !ProcessExists(pid); }));
}
