// The proxy and stub against bytes that make no sense: every length is checked before use,
// a bad request or answer closes the connection, nothing crashes and nothing leaks.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driverkit/tests/XTarvo_fixture.h"
#include "platform/activation/Frames.h"
#include "platform/activation/Marshal.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace driverkit;
using namespace xtarvo;
using namespace driverkit::test;

namespace {

// Bytes as the wire carries them.
struct Bytes {
    std::vector<std::uint8_t> b;
    Bytes& u8(std::uint8_t v) { return raw(&v, 1); }
    Bytes& i32(std::int32_t v) { return raw(&v, 4); }
    Bytes& u32(std::uint32_t v) { return raw(&v, 4); }
    Bytes& f64(double v) { return raw(&v, 8); }
    Bytes& i16(std::int16_t v) { return raw(&v, 2); }
    Bytes& raw(const void* p, std::size_t n) {
        auto* c = static_cast<const std::uint8_t*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
};

// An object that only counts the calls that reach it.
struct CountingLink final : UnknownImpl<IXTarvo, IID_IXTarvo> {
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

enum : std::uint32_t {
    kOpen = 0,
    kRequest = 2,
    kAddItem = 4,
    kQueryRead = 10,
    kRead = 11,
    kWrite = 12,
    kReserved = 14
};

}  // namespace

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
        EXPECT_FALSE(stub->Invoke(c.method, in, hr, out)) << c.what;
        EXPECT_EQ(link->calls, 0) << c.what;
        stub.reset();
        link->Release();
    }
}

namespace {

// Hands the proxy a prepared answer, as a server that sends nonsense would.
struct CannedChannel : CallChannel {
    HRESULT result = S_OK;
    std::vector<std::uint8_t> answer;
    bool abandoned = false;
    bool Call(WireWriter&, HRESULT& hr, std::vector<std::uint8_t>& buffer,
              WireReader& reply) override {
        if (abandoned) {
            hr = RPC_S_SERVER_UNAVAILABLE_HR;
            return false;
        }
        buffer = answer;
        hr = result;
        reply = WireReader(buffer.data(), buffer.size());
        return true;
    }
    void Abandon() override { abandoned = true; }
};

ComPtr<IXTarvo> ProxyOn(std::shared_ptr<CannedChannel> channel) {
    IUnknown* p = FindProxyFactory(IID_IXTarvo)(channel);
    ComPtr<IXTarvo> x;
    p->QueryInterface(IID_IXTarvo, x.PutVoid());
    p->Release();
    return x;
}

}  // namespace

TEST(XTarvoProxy, AnswersThatDoNotParseFailTheCallAndCloseTheConnection) {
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
        {"trailing bytes", Bytes().u8(0).u8(0), 0},
        {"errors past the answer", Bytes().u8(1).u32(100).i32(0), 1},
        {"name text cut short", Bytes().u8(1).u32(4).raw(u"ab", 4), 2},
        {"request answer without the text flag", Bytes().raw(&mine, 12).i16(-1), 3},
    };
    for (auto& c : cases) {
        auto channel = std::make_shared<CannedChannel>();
        channel->answer = c.answer.b;
        ComPtr<IXTarvo> x = ProxyOn(channel);
        HRESULT hr = S_OK;
        std::int32_t count = -5;
        XItemValue* values = &mine;
        std::int32_t* errors = nullptr;
        Bstr text("keep");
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
        EXPECT_EQ(hr, RPC_S_CALL_FAILED_HR) << c.what;
        EXPECT_TRUE(channel->abandoned) << c.what;
        EXPECT_EQ(count, -5) << c.what;
        EXPECT_EQ(values, &mine) << c.what;
        EXPECT_EQ(errors, nullptr) << c.what;
        EXPECT_EQ(text.get(), before) << c.what;
        EXPECT_EQ(x->GetState(&count), RPC_S_SERVER_UNAVAILABLE_HR) << c.what;
    }
}

TEST_F(XTarvoServerTest, ABadFrameClosesOnlyItsOwnConnection) {
    ComPtr<IXTarvo> x = Started();
    ASSERT_TRUE(x);
    int fd = activation::ConnectTo(activation::SocketPath(CLSID_TestTarvoMta));
    ASSERT_GE(fd, 0);
    WireWriter create;
    create.PutU32(activation::kMagic);
    create.PutGuid(IID_IXTarvo);
    ASSERT_TRUE(activation::SendFrame(fd, activation::kCreate, create));
    std::uint32_t kind = 0;
    std::vector<std::uint8_t> payload;
    ASSERT_TRUE(activation::ReceiveFrame(fd, kind, payload));
    ASSERT_EQ(kind, activation::kCreated);
    // Write with a record count far past the frame.
    WireWriter call = CallChannel::BeginCall(kWrite);
    call.PutI32(3);
    call.PutU8(1);
    call.PutU32(0x7FFFFFFF);
    ASSERT_TRUE(activation::SendFrame(fd, activation::kCall, call));
    EXPECT_FALSE(activation::ReceiveFrame(fd, kind, payload));  // closed, no answer
    activation::CloseSocket(fd);

    std::int32_t state = 0;
    EXPECT_EQ(x->GetState(&state), S_OK);
    EXPECT_EQ(state, XS_COMMUNICATING);
}
