// The proxy and stub against bytes that make no sense: every length is checked before use,
// a bad request or answer closes the connection, nothing crashes and nothing leaks. And the
// records an object hands the stub in place cross as its Read's block does.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driverkit/tests/XTarvo_fixture.h"
#include "platform/activation/Frames.h"
#include "platform/activation/Marshal.h"
#include "xtarvo/RecordSink.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace driverkit;
using namespace xtarvo;
using namespace driverkit::test;

namespace {

// Bytes as the wire carries them.
struct Bytes {
    // Grows in call order, so a chain of calls reads like the frame it builds.
    std::vector<std::uint8_t> b;
    Bytes& u8(std::uint8_t v) { return raw(&v, 1); }
    Bytes& i32(std::int32_t v) { return raw(&v, 4); }
    Bytes& u32(std::uint32_t v) { return raw(&v, 4); }
    Bytes& f64(double v) { return raw(&v, 8); }
    Bytes& i16(std::int16_t v) { return raw(&v, 2); }
    // Copies the value as it lies in memory, in the machine's own byte order and without padding,
    // so fields may end up unaligned. Returning the object is what allows the chaining.
    Bytes& raw(const void* p, std::size_t n) {
        auto* c = static_cast<const std::uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
};

// An object that only counts the calls that reach it.
struct CountingLink : UnknownImpl<IXTarvo, IID_IXTarvo> {
    // The calls counted here answer S_OK and leave their out-parameters alone, so this counter is
    // the one trace that a request got through the stub.
    int calls = 0;
    HRESULT Open(BSTR, BSTR, VARIANT_BOOL*) override { return ++calls, S_OK; }
    HRESULT ConfigConnection(BSTR*, VARIANT_BOOL*) override { return ++calls, S_OK; }
    HRESULT Request(BSTR*, XItemInfo*, VARIANT_BOOL*) override { return ++calls, S_OK; }
    HRESULT GetTypeName(BSTR*) override { return ++calls, S_OK; }
    HRESULT AddItem(BSTR, XItemRef*) override { return ++calls, S_OK; }
    HRESULT NormalizeItemText(BSTR*, VARIANT_BOOL*) override { return ++calls, S_OK; }
    HRESULT GetSpecialItems(BSTR*) override { return ++calls, S_OK; }
    HRESULT GetState(std::int32_t*) override { return ++calls, S_OK; }
    HRESULT Start(VARIANT_BOOL*) override { return ++calls, S_OK; }
    HRESULT Stop() override { return ++calls, S_OK; }
    HRESULT QueryRead(std::int32_t, const XReadRequest*, std::int32_t**) override {
        return ++calls, S_OK;
    }
    HRESULT Read(std::int32_t*, XItemValue**) override { return ++calls, S_OK; }
    HRESULT Write(std::int32_t, const XWriteRequest*, std::int32_t**) override {
        return ++calls, S_OK;
    }
    HRESULT WriteReady(std::int32_t*, XItemValue**) override { return ++calls, S_OK; }
    HRESULT Reserved(std::int32_t) override { return ++calls, S_OK; }
    HRESULT GetProtocolCode(std::int32_t*) override { return ++calls, S_OK; }
};

// Method numbers follow the order of the interface's methods as CountingLink lists them: Open is
// 0, ConfigConnection 1, Request 2, up to GetProtocolCode at 15. That makes 16 the first unknown
// number. Inserting a method in the middle would shift the ones after it.
enum : std::uint32_t {
    kOpen = 0,
    kRequest = 2,
    kAddItem = 4,
    kQueryRead = 10,
    kRead = 11,
    kWrite = 12,
    kWriteReady = 13,
    kReserved = 14
};

}  // namespace

// The frames break one rule apiece. Text lengths count 16-bit units, so a length of 3 needs six
// bytes where two are present. The huge counts test the arithmetic as well: 0x40000000 elements of
// four bytes make 2^32, which is 0 in 32 bits, so a product that wrapped would seem to fit the
// frame.
TEST(XTarvoStub, RefusesRequestsThatDoNotParse) {
    struct Case {
        const char* what;
        std::uint32_t method;
        Bytes in;
    } cases[] = {
        {"unknown method", 16, Bytes()},
        {"text longer than the frame", kOpen, Bytes().u32(1000).u8('a')},
        {"text cut short", kOpen, Bytes().u32(3).u8('a').u8(0)},
        {"second text missing", kOpen, Bytes().u32(0xFFFFFFFF)},
        {"out flag missing", kAddItem, Bytes().u32(0xFFFFFFFF)},
        {"trailing bytes", kReserved, Bytes().i32(1).u8(9)},
        {"request text flag without text", kRequest, Bytes().u8(1)},
        {"more read requests than bytes", kQueryRead,
         Bytes().i32(1000).u8(1).i32(1).i32(0).i32(0).u8(1)},
        {"write count and records differ", kWrite,
         Bytes().i32(2).u8(1).u32(1).i32(1).i32(9).f64(0).i32(5).u8(1)},
        {"write record count past the frame", kWrite, Bytes().i32(5).u8(1).u32(0x10000000).u8(1)},
        {"write text past the frame", kWrite,
         Bytes().i32(1).u8(1).u32(1).i32(1).i32(XT_TEXT).f64(0).u32(0x7FFFFFF0).u8(1)},
        {"write array past the frame", kWrite,
         Bytes().i32(1).u8(1).u32(1).i32(1).i32(XT_UINT32_ARRAY).f64(0).u32(0x40000000).u8(1)},
        {"read with trailing bytes", kRead, Bytes().u8(1).u8(1).u8(1)},
    };
    for (auto& c : cases) {
        auto* link = new CountingLink;
        link->AddRef();
        auto stub = FindStubFactory(IID_IXTarvo)(static_cast<IXTarvo*>(link));
        WireReader in(c.in.b.data(), c.in.b.size());
        WireWriter out;
        HRESULT hr = S_OK;
        // A false return means the frame itself was bad, which is separate from hr, the result of
        // the object's method.
        EXPECT_FALSE(stub->Invoke(c.method, in, hr, out)) << c.what;
        // No call may have arrived, even when the fault is a surplus byte at the very end, so the
        // stub has to parse the whole request before it calls the object.
        EXPECT_EQ(link->calls, 0) << c.what;
        // The stub goes first, so the object is still alive while the stub lets go of it.
        stub.reset();
        link->Release();
    }
}

namespace {

// Hands the proxy a prepared answer, as a server that sends nonsense would.
struct CannedChannel : CallChannel {
    // Stays S_OK in these tests, so a failure the proxy reports comes from its reading of the
    // answer and not from the channel.
    HRESULT result = S_OK;
    std::vector<std::uint8_t> answer;
    // Once set it stays set, as with a connection that has been closed.
    bool abandoned = false;
    // Ignores the request and delivers the prepared bytes. The caller owns the buffer and must
    // keep it as long as it uses the reply, which reads from it.
    bool Call(WireWriter&, HRESULT& hr, std::vector<std::uint8_t>& buffer,
              WireReader& reply) override {
        if (abandoned) {
            hr = RPC_S_SERVER_UNAVAILABLE_HR;
            return false;
        }
        // The buffer is filled before the reader is built on it, because the assignment may move
        // its storage.
        buffer = answer;
        hr = result;
        reply = WireReader(buffer.data(), buffer.size());
        return true;
    }
    void Abandon() override { abandoned = true; }
};

// The factory's pointer carries a reference of its own. QueryInterface adds the one that the
// result keeps, and the Release gives back the first. The test shares the channel with the proxy,
// so it can see afterwards whether the proxy abandoned it.
ComPtr<IXTarvo> ProxyOn(std::shared_ptr<CannedChannel> channel) {
    IUnknown* p = FindProxyFactory(IID_IXTarvo)(channel);
    ComPtr<IXTarvo> x;
    p->QueryInterface(IID_IXTarvo, x.PutVoid());
    p->Release();
    return x;
}

}  // namespace

// An answer that does not parse must leave the caller's variables as they were. In the case
// "second record cut short" the first record is complete and has a text, so the proxy has already
// read good data when it fails, and must still hand out none of it.
TEST(XTarvoProxy, AnswersThatDoNotParseFailTheCallAndCloseTheConnection) {
    // Its address marks a values pointer that has to stay unchanged, and its zeroed bytes fill the
    // start of the request answer.
    XItemValue mine{};
    struct Case {
        const char* what;
        Bytes answer;
        int call;  // 0 Read, 1 QueryRead, 2 GetTypeName, 3 Request
    } cases[] = {
        {"values flag missing", Bytes(), 0},
        {"more records than bytes", Bytes().u8(1).u32(1000).i32(1).i32(1), 0},
        {"text past the answer",
         Bytes().u8(1).u32(1).i32(1).i32(XT_TEXT).f64(0).i32(0).i32(0).u32(500), 0},
        {"array past the answer",
         Bytes().u8(1).u32(1).i32(1).i32(XT_BIT_ARRAY).f64(0).i32(0).i32(0).u32(9).u8(1), 0},
        {"second record cut short",
         Bytes()
             .u8(1)
             .u32(2)
             .i32(1)
             .i32(XT_TEXT)
             .f64(0)
             .i32(0)
             .i32(0)
             .u32(1)
             .raw(u"x", 2)
             .i32(2)
             .i32(1),
         0},
        {"number cut short", Bytes().u8(1).u32(1).i32(1).i32(XT_DOUBLE).f64(0).i32(0).i32(0).i32(7),
         0},
        {"record after a number cut short",
         Bytes()
             .u8(1)
             .u32(2)
             .i32(1)
             .i32(XT_INT16)
             .f64(0)
             .i32(0)
             .i32(0)
             .i16(5)
             .i32(2)
             .i32(XT_INT16)
             .f64(0),
         0},
        {"trailing bytes", Bytes().u8(0).u8(0), 0},
        {"errors past the answer", Bytes().u8(1).u32(100).i32(0), 1},
        {"name text cut short", Bytes().u8(1).u32(4).raw(u"ab", 4), 2},
        {"request answer without the text flag", Bytes().raw(&mine, 12).i16(-1), 3},
    };
    for (auto& c : cases) {
        // A new channel for each case, since an abandoned one refuses further calls.
        auto channel = std::make_shared<CannedChannel>();
        channel->answer = c.answer.b;
        ComPtr<IXTarvo> x = ProxyOn(channel);
        HRESULT hr = S_OK;
        // A count that no valid answer would give, so an early write by the proxy shows up.
        std::int32_t count = -5;
        XItemValue* values = &mine;
        std::int32_t* errors = nullptr;
        Bstr text("keep");
        // The pointer is kept, not the characters, so replacing the text with an equal copy would
        // also be noticed.
        BSTR before = text.get();
        XItemInfo info{};
        VARIANT_BOOL ok = VARIANT_FALSE;
        XReadRequest req{1, 0, 1, 0};
        switch (c.call) {
            case 0:
                hr = x->Read(&count, &values);
                break;
            case 1:
                hr = x->QueryRead(1, &req, &errors);
                break;
            case 2:
                hr = x->GetTypeName(text.InOut());
                break;
            case 3:
                hr = x->Request(text.InOut(), &info, &ok);
                break;
        }
        // The channel itself reported S_OK, so this error is the proxy's own verdict on the bytes.
        EXPECT_EQ(hr, RPC_S_CALL_FAILED_HR) << c.what;
        EXPECT_TRUE(channel->abandoned) << c.what;
        EXPECT_EQ(count, -5) << c.what;
        EXPECT_EQ(values, &mine) << c.what;
        EXPECT_EQ(errors, nullptr) << c.what;
        EXPECT_EQ(text.get(), before) << c.what;
        // A later call on the same proxy gets the channel's refusal, which shows that the
        // connection stays closed.
        EXPECT_EQ(x->GetState(&count), RPC_S_SERVER_UNAVAILABLE_HR) << c.what;
    }
}

namespace {

// Values of every kind a record carries: each type code, texts (plain, beyond ASCII, empty,
// none), arrays with and without elements, a code that is not defined; statuses and the
// reserved field as given.
std::vector<XItemValue> EveryKindOfRecord(std::vector<BSTR>& texts) {
    // Static because the array records point straight at these bytes after the function has
    // returned. The values are distinct and not zero, so a shifted or missing byte changes the
    // comparison.
    static const std::uint8_t kBytes[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                            13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    std::vector<XItemValue> records;
    // Starts from a zeroed record, so a fill that does nothing leaves null pointers. Handles count
    // up from 100, the status is -12 at indexes 0, 3, 6 and so on, and reserved alternates between
    // 0 and 1. The times are whole steps from 45000.25, which a double holds exactly, so they can
    // be compared for equality.
    auto add = [&](std::int32_t type, auto fill) {
        XItemValue x{};
        x.handle = 100 + static_cast<std::int32_t>(records.size());
        x.type = type;
        x.time = 45000.25 + static_cast<double>(records.size());
        x.status = records.size() % 3 == 0 ? -12 : 0;
        x.reserved = static_cast<std::int32_t>(records.size() % 2);
        fill(x.value);
        records.push_back(x);
    };
    for (std::int32_t type : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11})
        add(type, [&](XValue& v) { std::memcpy(v.raw, kBytes, 8); });
    for (const char* text : {"Kesseltemperatur", "Grüße, 25 °C", ""}) {
        // The records borrow these texts, and the caller frees them through the vector once the
        // records are no longer used.
        texts.push_back(BstrFromUtf8(text));
        add(XT_TEXT, [&](XValue& v) { v.text = texts.back(); });
    }
    add(XT_TEXT, [](XValue&) {});  // no text at all
    for (std::int32_t type : {12, 14, 15, 16, 17, 18, 19, 20, 21, 22})
        add(type, [&](XValue& v) {
            // 24 bytes divide evenly by element sizes of 1, 2, 4 and 8, giving 24, 12, 6 or 3
            // elements.
            v.array.count = 24 / static_cast<std::int32_t>(ElementSize(type));
            v.array.elements = const_cast<std::uint8_t*>(kBytes);
        });
    add(XT_UINT16_ARRAY, [](XValue&) {});  // no elements
    add(13, [](XValue&) {});               // not a type code
    return records;
}

// A deep copy of the records, as Read hands them out: the caller's to free.
XItemValue* BlockOf(const std::vector<XItemValue>& records) {
    // Takes at least one record, which Hand makes sure of. The block, its texts and its arrays are
    // separate allocations because the receiver frees them one by one.
    auto* block = static_cast<XItemValue*>(CoTaskMemAlloc(records.size() * sizeof(XItemValue)));
    for (std::size_t i = 0; i < records.size(); ++i) {
        XItemValue& x = block[i];
        // The plain copy still shares its pointers with the source. The branches below replace
        // them, otherwise freeing the block would free memory that belongs to the test.
        x = records[i];
        if (x.type == XT_TEXT && x.value.text)
            x.value.text = SysAllocStringLen(x.value.text, SysStringLen(x.value.text));
        else if (std::size_t es = ElementSize(x.type); es && x.value.array.elements) {
            // Reached when the type has an element size and elements are present. An empty array
            // keeps its null pointer, and the undefined code 13 is copied as it is.
            void* elements = CoTaskMemAlloc(es * static_cast<std::size_t>(x.value.array.count));
            std::memcpy(elements, x.value.array.elements,
                        es * static_cast<std::size_t>(x.value.array.count));
            x.value.array.elements = elements;
        }
    }
    return block;
}

// Read and WriteReady hand out `records` (none when empty) as blocks.
struct BlockLink : CountingLink {
    std::vector<XItemValue> records;
    HRESULT Read(std::int32_t* count, XItemValue** values) override { return Hand(count, values); }
    HRESULT WriteReady(std::int32_t* count, XItemValue** values) override {
        return Hand(count, values);
    }
    // Serves both methods, so Read and WriteReady give the same records. With none to give it
    // succeeds and leaves both out-parameters untouched, which is how the caller's values stay.
    HRESULT Hand(std::int32_t* count, XItemValue** values) {
        if (!count || !values)
            return E_POINTER;
        if (!records.empty()) {
            *count = static_cast<std::int32_t>(records.size());
            *values = BlockOf(records);
        }
        return S_OK;
    }
};

// The same records, handed to the stub one batch at a time as well.
struct SourceLink final : BlockLink, XRecordSource {
    // Hands over the link's own records without copying them, so they stay the link's property.
    // The flag is ignored because both methods give the same records here.
    HRESULT HandOut(bool, XRecordSink& sink) override {
        // Two batches make the sink join several Puts into one reply. The 26 records split into 13
        // and 13, so the second batch begins with the text record that has no text.
        const std::size_t half = records.size() / 2;
        if (!records.empty()) {
            sink.Put(records.data(), half);
            sink.Put(records.data() + half, records.size() - half);
        }
        return S_OK;
    }
};

// The reply the stub writes for Read (`method` 11) or WriteReady (13), out-pointers as given.
std::vector<std::uint8_t> StubReply(IXTarvo* object, std::uint32_t method, bool pointers) {
    object->AddRef();
    auto stub = FindStubFactory(IID_IXTarvo)(object);
    // One byte for each out-pointer, count and values, telling whether the caller passed it. A
    // third byte would be the surplus that the refusal test sends.
    const std::uint8_t flags[2] = {pointers, pointers};
    WireReader in(flags, sizeof flags);
    WireWriter out;
    HRESULT hr = S_OK;
    EXPECT_TRUE(stub->Invoke(method, in, hr, out));
    // The result is appended to the reply, so comparing two vectors compares the bytes and the
    // result together.
    out.PutI32(hr);
    // The writer's own header is skipped, which leaves the part that a proxy reads as the answer.
    return std::vector<std::uint8_t>(out.Data() + WireWriter::kHeader, out.Data() + out.Size());
}

}  // namespace

// A server object that hands its records to the stub one by one (as every link does) makes the
// very reply that its Read's block makes, for every kind of value, for Read and WriteReady, and
// for nothing ready (the caller's values stay). Read back through the proxy, the records are
// those the object holds.
TEST(XTarvoStub, RecordsHandedOutInPlaceMakeTheReplyOfTheBlock) {
    std::vector<BSTR> texts;
    const std::vector<XItemValue> records = EveryKindOfRecord(texts);
    // The three loops give eight combinations. The reply comparison runs for all of them, the way
    // back through the proxy just for the two with records and out-pointers.
    for (bool empty : {false, true}) {
        for (std::uint32_t method : {kRead, kWriteReady}) {
            for (bool pointers : {true, false}) {
                SCOPED_TRACE(testing::Message() << "empty " << empty << ", method " << method
                                                << ", pointers " << pointers);
                auto* block = new BlockLink;
                auto* source = new SourceLink;
                if (!empty)
                    block->records = source->records = records;
                // The block's reply is the reference, and the in-place reply has to match it byte
                // for byte.
                const auto expected = StubReply(block, method, pointers);
                EXPECT_EQ(StubReply(source, method, pointers), expected);
                block->Release();
                source->Release();
                if (empty || !pointers)
                    continue;

                auto channel = std::make_shared<CannedChannel>();
                // Drops the four bytes of the result that StubReply appended, since the channel
                // delivers the result separately and the proxy would refuse them as trailing
                // bytes.
                channel->answer.assign(expected.begin(), expected.end() - 4);
                ComPtr<IXTarvo> x = ProxyOn(channel);
                std::int32_t n = 0;
                XItemValue* got = nullptr;
                ASSERT_EQ(method == kRead ? x->Read(&n, &got) : x->WriteReady(&n, &got), S_OK);
                ASSERT_EQ(n, static_cast<std::int32_t>(records.size()));
                for (std::size_t i = 0; i < records.size(); ++i) {
                    const XItemValue& a = records[i];
                    const XItemValue& b = got[i];
                    SCOPED_TRACE(testing::Message() << "record " << i << ", type " << a.type);
                    EXPECT_EQ(b.handle, a.handle);
                    EXPECT_EQ(b.type, a.type);
                    EXPECT_EQ(b.time, a.time);
                    EXPECT_EQ(b.status, a.status);
                    EXPECT_EQ(b.reserved, a.reserved);
                    if (a.type == XT_TEXT) {
                        // Compared by content, because the proxy returns a text of its own at
                        // another address.
                        EXPECT_EQ(Utf8FromBstr(b.value.text), Utf8FromBstr(a.value.text));
                    } else if (std::size_t es = ElementSize(a.type)) {
                        // A record without elements is expected back with a count of 0.
                        const std::int32_t count = a.value.array.elements ? a.value.array.count : 0;
                        ASSERT_EQ(b.value.array.count, count);
                        if (count > 0) {  // an empty array may carry no block
                            EXPECT_EQ(std::memcmp(b.value.array.elements, a.value.array.elements,
                                                  es * static_cast<std::size_t>(count)),
                                      0);
                        }
                    } else if (a.type == 13) {
                        // A type code without a meaning crosses with its record fields intact and
                        // an empty value.
                        EXPECT_EQ(b.value.i64, 0);
                    } else {
                        // One byte is compared because the source fills all eight while a narrow
                        // type carries fewer: an XT_INT16 value takes two bytes on the wire.
                        EXPECT_EQ(b.value.raw[0], a.value.raw[0]);
                    }
                }
                // The records read through the proxy belong to the caller, texts and arrays
                // included.
                FreeXItemValues(got, n);
            }
        }
    }
    // Freed last, since the records used in all the rounds point to these texts.
    for (BSTR t : texts)
        SysFreeString(t);
}
