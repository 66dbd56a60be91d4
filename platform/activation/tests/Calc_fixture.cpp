/*
 * Implements a small calc object together with the proxy and stub that carry its calls over a
 * CallChannel. Create asks for the object from a local server; a proxy method then writes a method
 * number and its arguments, and CalcStub::Invoke reads them in the same order, calls the real
 * object and writes back the results. The process-wide atomics record how many objects live and on
 * which threads the last ones were made and destroyed. RegisterCalcMarshaler ties proxy and stub
 * to the interface id, and the test class calls it in SetUp.
 */
#include "platform/activation/tests/Calc_fixture.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/activation/Activation.h"
#include "platform/activation/Marshal.h"

namespace platform::test {

// Hashing turns the opaque thread id into a number that fits a uint64_t result; it serves only for
// comparison with other results of this function.
std::uint64_t ThisThread() {
    return std::hash<std::thread::id>{}(std::this_thread::get_id());
}

namespace {

std::atomic<int> g_live{0};
std::atomic<std::uint64_t> g_createThread{0}, g_destroyThread{0};

struct Calc : UnknownImpl<ICalc, IID_ICalc> {
    Calc() {
        ++g_live;
        g_createThread = ThisThread();
    }
    ~Calc() override {
        --g_live;
        g_destroyThread = ThisThread();
    }
    HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) override {
        if (!sum)
            return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    // The length-based copy keeps embedded null characters, and a null input gives a null output.
    // The caller frees the copy.
    HRESULT Echo(BSTR in, BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = in ? SysAllocStringLen(in, SysStringLen(in)) : nullptr;
        return S_OK;
    }
    HRESULT ThreadOf(std::uint64_t* id) override {
        *id = ThisThread();
        return S_OK;
    }
    HRESULT Crash() override { throw std::runtime_error("object failed"); }
};

struct Factory : UnknownImpl<IClassFactory, IID_IClassFactory> {
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
        return CreateInstanceOf(outer, iid, object, [] { return new Calc; });
    }
    HRESULT LockServer(bool) override { return S_OK; }
};

struct CalcProxy : UnknownImpl<ICalc, IID_ICalc> {
    explicit CalcProxy(std::shared_ptr<CallChannel> c) : channel(std::move(c)) {}
    std::shared_ptr<CallChannel> channel;

    HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) override {
        WireWriter w = CallChannel::BeginCall(0);
        w.PutI32(a);
        w.PutI32(b);
        // Tells the stub whether the caller passed a result pointer, so that a null one reaches
        // the object as null and gives E_POINTER, as in a direct call.
        w.PutU8(sum != nullptr);
        HRESULT hr;
        std::vector<std::uint8_t> buf;
        WireReader r;
        if (!channel->Call(w, hr, buf, r))
            return hr;
        std::int32_t v = 0;
        // The reply holds a sum even when the call failed, so it is read before hr is looked at.
        // Missing or surplus bytes mean the two sides disagree, and the channel is given up.
        if (!r.GetI32(v) || !r.AtEnd()) {
            channel->Abandon();
            return RPC_S_CALL_FAILED_HR;
        }
        if (sum && Succeeded(hr))
            *sum = v;
        return hr;
    }
    HRESULT Echo(BSTR in, BSTR* out) override {
        WireWriter w = CallChannel::BeginCall(1);
        w.PutBstr(in);
        HRESULT hr;
        std::vector<std::uint8_t> buf;
        WireReader r;
        if (!channel->Call(w, hr, buf, r))
            return hr;
        BSTR text = nullptr;
        if (!r.GetBstr(text) || !r.AtEnd()) {
            // The string may have been read in full before surplus bytes were found, so it is
            // freed here; null is fine for SysFreeString.
            SysFreeString(text);
            channel->Abandon();
            return RPC_S_CALL_FAILED_HR;
        }
        *out = text;
        return hr;
    }
    HRESULT ThreadOf(std::uint64_t* id) override {
        WireWriter w = CallChannel::BeginCall(2);
        HRESULT hr;
        std::vector<std::uint8_t> buf;
        WireReader r;
        if (!channel->Call(w, hr, buf, r))
            return hr;
        if (!r.GetU64(*id))
            return RPC_S_CALL_FAILED_HR;
        return hr;
    }
    HRESULT Crash() override {
        WireWriter w = CallChannel::BeginCall(3);
        HRESULT hr;
        std::vector<std::uint8_t> buf;
        WireReader r;
        channel->Call(w, hr, buf, r);
        return hr;
    }
};

struct CalcStub : Stub {
    explicit CalcStub(ICalc* o) : object(ComPtr<ICalc>::Adopt(o)) {}
    ComPtr<ICalc> object;
    // False means an unknown method number or arguments of the wrong form. True means the call was
    // made, even if hr holds a failure. The case numbers must match those the proxy passes to
    // BeginCall.
    bool Invoke(std::uint32_t method, WireReader& in, HRESULT& hr, WireWriter& out) override {
        switch (method) {
            case 0: {
                std::int32_t a, b, sum = 0;
                std::uint8_t wantSum;
                if (!in.GetI32(a) || !in.GetI32(b) || !in.GetU8(wantSum) || !in.AtEnd())
                    return false;
                hr = object->Add(a, b, wantSum ? &sum : nullptr);
                out.PutI32(sum);
                return true;
            }
            case 1: {
                BSTR text = nullptr;
                if (!in.GetBstr(text) || !in.AtEnd())
                    return false;
                BSTR result = nullptr;
                hr = object->Echo(text, &result);
                // The stub owns both the decoded argument and the object's result, and frees each
                // once it is no longer needed.
                SysFreeString(text);
                out.PutBstr(result);
                SysFreeString(result);
                return true;
            }
            case 2: {
                std::uint64_t id = 0;
                hr = object->ThreadOf(&id);
                out.PutU64(id);
                return in.AtEnd();
            }
            case 3:
                // The exception is not caught here: it leaves Invoke, and hr stays unassigned.
                hr = object->Crash();
                return true;
        }
        return false;
    }
};

}  // namespace

void RegisterCalcMarshaler() {
    RegisterMarshaler(
        IID_ICalc,
        [](std::shared_ptr<CallChannel> c) -> IUnknown* { return new CalcProxy(std::move(c)); },
        [](void* object) -> std::unique_ptr<Stub> {
            // A cast from void* adjusts nothing, so the pointer handed in must have been an ICalc
            // pointer.
            return std::make_unique<CalcStub>(static_cast<ICalc*>(object));
        });
}

IClassFactory* NewCalcFactory() {
    return new Factory;
}
int LiveCalcObjects() {
    return g_live;
}
// Stays 0 until the first object is created.
std::uint64_t LastCreateThread() {
    return g_createThread;
}
std::uint64_t LastDestroyThread() {
    return g_destroyThread;
}

ComPtr<ICalc> CalcClientTest::Create(HRESULT* result) {
    ComPtr<ICalc> calc;
    HRESULT hr =
        CoCreateInstance(kCalcClass, nullptr, CLSCTX_LOCAL_SERVER, IID_ICalc, calc.PutVoid());
    if (result)
        *result = hr;
    return calc;
}

}  // namespace platform::test
