// One IXTarvo Read of 100 items across processes' plumbing (proxy, framed call on a Unix
// socket, server thread, stub, object, copies back) against the bare transport: the same
// request and reply frames over a Unix socket pair with a thread that answers each request
// with the prepared reply. The ratio of the two is the cost of the marshalling.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/activation/Activation.h"
#include "platform/activation/ActivationServer.h"
#include "platform/activation/Frames.h"
#include "platform/activation/Marshal.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;

namespace {

// {B0B0B0B0-0000-4000-8000-00000000BE0C}
constexpr CLSID kBenchClass{0xB0B0B0B0, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xBE, 0x0C}};
constexpr int kItems = 100;

// Read hands out 100 items each time: 80 doubles, 10 texts, 10 arrays of 4 words.
struct ReadOnlyLink final : UnknownImpl<IXTarvo, IID_IXTarvo> {
    HRESULT Open(BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT ConfigConnection(BSTR*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Request(BSTR*, XItemInfo*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetTypeName(BSTR*) override { return E_NOTIMPL; }
    HRESULT AddItem(BSTR, XItemRef*) override { return E_NOTIMPL; }
    HRESULT NormalizeItemText(BSTR*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetSpecialItems(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetState(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Start(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Stop() override { return E_NOTIMPL; }
    HRESULT QueryRead(std::int32_t, const XReadRequest*, std::int32_t**) override {
        return E_NOTIMPL;
    }
    HRESULT Write(std::int32_t, const XWriteRequest*, std::int32_t**) override { return E_NOTIMPL; }
    HRESULT WriteReady(std::int32_t*, XItemValue**) override { return E_NOTIMPL; }
    HRESULT Reserved(std::int32_t) override { return S_OK; }
    HRESULT GetProtocolCode(std::int32_t*) override { return E_NOTIMPL; }

    HRESULT Read(std::int32_t* count, XItemValue** values) override {
        auto* block = static_cast<XItemValue*>(CoTaskMemAlloc(kItems * sizeof(XItemValue)));
        for (int i = 0; i < kItems; ++i) {
            XItemValue& x = block[i];
            std::memset(&x, 0, sizeof x);
            x.handle = 1000 + i;
            x.time = 45000.5;
            if (i % 10 == 8) {
                x.type = XT_TEXT;
                x.value.text = BstrFromUtf8("Kesseltemperatur");
            } else if (i % 10 == 9) {
                x.type = XT_UINT16_ARRAY;
                x.value.array.count = 4;
                x.value.array.elements = CoTaskMemAlloc(8);
                std::memset(x.value.array.elements, 0x5A, 8);
            } else {
                x.type = XT_DOUBLE;
                x.value.dbl = i * 0.5;
            }
        }
        *count = kItems;
        *values = block;
        return S_OK;
    }
};

struct Factory final : UnknownImpl<IClassFactory, IID_IClassFactory> {
    HRESULT CreateInstance(IUnknown*, const IID& iid, void** object) override {
        auto* link = new ReadOnlyLink;
        HRESULT hr = link->QueryInterface(iid, object);
        link->Release();
        return hr;
    }
    HRESULT LockServer(bool) override { return S_OK; }
};

struct BenchRoot {
    BenchRoot() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "quorvix-bench-XXXXXX").string();
        path = ::mkdtemp(templ.data());
        ::setenv("QUORVIX_ROOT", path.c_str(), 1);
    }
    ~BenchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

void BM_XTarvoRead100(benchmark::State& state) {
    BenchRoot root;
    ActivationServer server(Apartment::MultiThreaded);
    auto factory = ComPtr<IClassFactory>::Adopt(new Factory);
    server.RegisterClassObject(kBenchClass, factory.get());
    ComPtr<IXTarvo> x;
    if (CoCreateInstance(kBenchClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IXTarvo, x.PutVoid()) !=
        S_OK) {
        state.SkipWithError("creation failed");
        return;
    }
    for (auto _ : state) {
        std::int32_t count = 0;
        XItemValue* values = nullptr;
        x->Read(&count, &values);
        FreeXItemValues(values, count);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_XTarvoRead100)->UseRealTime();

// The same bytes without marshalling: the request and reply frames that a Read of 100 items
// puts on the wire, answered by a thread over a socket pair.
void BM_SocketEchoSameBytes(benchmark::State& state) {
    // The reply as the stub makes it.
    ComPtr<IXTarvo> object = ComPtr<IXTarvo>::Adopt(new ReadOnlyLink);
    object->AddRef();
    auto stub = FindStubFactory(IID_IXTarvo)(object.get());
    WireWriter request = CallChannel::BeginCall(11);  // Read
    request.PutU8(1);
    request.PutU8(1);
    std::vector<std::uint8_t> args(request.Frame().begin() + WireWriter::kHeader + 4,
                                   request.Frame().end());
    WireReader in(args.data(), args.size());
    WireWriter reply;
    reply.PutI32(0);
    HRESULT hr = S_OK;
    stub->Invoke(11, in, hr, reply);
    const std::vector<std::uint8_t> replyFrame = reply.Frame();
    state.counters["reply_bytes"] = static_cast<double>(replyFrame.size());

    int fds[2];
    if (!activation::SocketPair(fds)) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread peer([fd = fds[1], replyFrame] {
        std::uint32_t kind = 0;
        std::vector<std::uint8_t> payload;
        while (activation::ReceiveFrame(fd, kind, payload)) {
            WireWriter answer;
            answer.Frame() = replyFrame;  // the prepared reply, sent as it is
            if (!activation::SendFrame(fd, activation::kReturn, answer))
                break;
        }
    });
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        WireWriter w = CallChannel::BeginCall(11);
        w.PutU8(1);
        w.PutU8(1);
        std::uint32_t kind = 0;
        activation::SendFrame(fds[0], activation::kCall, w);
        activation::ReceiveFrame(fds[0], kind, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    activation::CloseSocket(fds[0]);
    peer.join();
    activation::CloseSocket(fds[1]);
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_SocketEchoSameBytes)->UseRealTime();

}  // namespace
