// One IXTarvo Read of 100 items across processes' plumbing (proxy, framed call on a Unix
// socket, server thread, stub, object, copies back, the caller freeing what it got) against the
// bare transport: the same request and reply frames over a Unix socket pair with a thread that
// answers each request with the prepared reply. Turns alternate a call of each side; the ratio
// of each turn is the cost of the marshalling, printed with their range.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bench/TurnBench.h"
#include "platform/activation/Activation.h"
#include "platform/activation/ActivationServer.h"
#include "platform/activation/Frames.h"
#include "platform/activation/Marshal.h"
#include "xtarvo/RecordSink.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;

namespace {

// {B0B0B0B0-0000-4000-8000-00000000BE0C}
constexpr CLSID kBenchClass{0xB0B0B0B0, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xBE, 0x0C}};
constexpr int kItems = 100;
constexpr int kTurns = 5;

// Read hands out 100 items each time: 80 doubles, 10 texts, 10 arrays of 4 words. As every
// server's link does, it hands the stub the same records one by one as well.
struct ReadOnlyLink final : UnknownImpl<IXTarvo, IID_IXTarvo>, XRecordSource {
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

    // The same records, each text the item's own (as a channel holds its value).
    HRESULT HandOut(bool reads, XRecordSink& sink) override {
        static const std::uint16_t kElements[4] = {0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A};
        if (!reads)
            return S_OK;
        XItemValue records[kItems];
        for (int i = 0; i < kItems; ++i) {
            XItemValue& x = records[i];
            x = XItemValue{};
            x.handle = 1000 + i;
            x.time = 45000.5;
            if (i % 10 == 8) {
                x.type = XT_TEXT;
                x.value.text = text_.get();
            } else if (i % 10 == 9) {
                x.type = XT_UINT16_ARRAY;
                x.value.array.count = 4;
                x.value.array.elements = const_cast<std::uint16_t*>(kElements);
            } else {
                x.type = XT_DOUBLE;
                x.value.dbl = i * 0.5;
            }
        }
        sink.Put(records, kItems);
        return S_OK;
    }

private:
    Bstr text_{"Kesseltemperatur"};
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

// Both sides: the object behind the activation server with its proxy, and the echo of the same
// frames over a socket pair.
struct Sides {
    BenchRoot root;
    ActivationServer server{Apartment::MultiThreaded};
    ComPtr<IXTarvo> proxy;
    int fds[2] = {-1, -1};
    std::thread peer;
    std::vector<std::uint8_t> buffer;

    bool Start(std::string& error) {
        auto factory = ComPtr<IClassFactory>::Adopt(new Factory);
        server.RegisterClassObject(kBenchClass, factory.get());
        if (CoCreateInstance(kBenchClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IXTarvo,
                             proxy.PutVoid()) != S_OK) {
            error = "creation failed";
            return false;
        }
        // The reply as the stub makes it (the same bytes from Read's block, see the tests).
        ComPtr<IXTarvo> object = ComPtr<IXTarvo>::Adopt(new ReadOnlyLink);
        object->AddRef();
        auto stub = FindStubFactory(IID_IXTarvo)(object.get());
        WireWriter request = Request();
        std::vector<std::uint8_t> args(request.Data() + WireWriter::kHeader + 4,
                                       request.Data() + request.Size());
        WireReader in(args.data(), args.size());
        WireWriter reply;
        reply.PutI32(0);
        HRESULT hr = S_OK;
        stub->Invoke(11, in, hr, reply);
        const std::vector<std::uint8_t> replyPayload(reply.Data() + WireWriter::kHeader,
                                                     reply.Data() + reply.Size());
        if (!activation::SocketPair(fds)) {
            error = "socketpair failed";
            return false;
        }
        peer = std::thread([fd = fds[1], replyPayload] {
            std::uint32_t kind = 0;
            std::vector<std::uint8_t> payload;
            WireWriter answer;
            answer.PutRaw(replyPayload.data(), replyPayload.size());
            // The prepared reply, sent as it is.
            while (activation::ReceiveFrame(fd, kind, payload))
                if (!activation::SendFrame(fd, activation::kReturn, answer))
                    break;
        });
        return true;
    }
    ~Sides() {
        activation::CloseSocket(fds[0]);
        if (peer.joinable())
            peer.join();
        activation::CloseSocket(fds[1]);
    }

    // The request frame of Read (method 11) with both out-pointers present.
    static WireWriter Request() {
        WireWriter w = CallChannel::BeginCall(11);
        w.PutU8(1);
        w.PutU8(1);
        return w;
    }

    bool Read() {
        std::int32_t count = 0;
        XItemValue* values = nullptr;
        const bool ok = proxy->Read(&count, &values) == S_OK && count == kItems;
        FreeXItemValues(values, count);
        return ok;
    }

    bool Echo() {
        WireWriter w = Request();
        std::uint32_t kind = 0;
        if (!activation::SendFrame(fds[0], activation::kCall, w) ||
            !activation::ReceiveFrame(fds[0], kind, buffer))
            return false;
        benchmark::DoNotOptimize(buffer.data());
        return true;
    }
};

Sides* g_sides = nullptr;

void BM_Turn(benchmark::State& state) {
    bench::TimeKeptTurn(
        state, "xtarvo", [] { return g_sides->Read(); }, "the IXTarvo Read failed", "echo",
        [] { return g_sides->Echo(); }, "the echo failed");
    state.SetItemsProcessed(state.iterations() * kItems);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Sides sides;
    return bench::RunPeerTurns("XTarvo_bench", sides, g_sides, kTurns, BM_Turn,
                               "IXTarvo Read of 100 items / echo of its frames, time per call");
}
