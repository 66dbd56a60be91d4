#pragma once
// A small interface with its proxy and stub, to drive activation inside one test process.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace platform::test {

using testkit::TempRoot;
using testkit::WaitFor;

// {6A1F3C10-0B7E-4C55-9D2A-1E0F00C0FFEE}
constexpr IID IID_ICalc{
    0x6A1F3C10, 0x0B7E, 0x4C55, {0x9D, 0x2A, 0x1E, 0x0F, 0x00, 0xC0, 0xFF, 0xEE}};

struct ICalc : IUnknown {
    virtual HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) = 0;
    virtual HRESULT Echo(BSTR in, BSTR* out) = 0;
    // The id of the thread that runs the call, as a number.
    virtual HRESULT ThreadOf(std::uint64_t* id) = 0;
    // Throws out of the object.
    virtual HRESULT Crash() = 0;
};

void RegisterCalcMarshaler();
std::uint64_t ThisThread();

// A class object whose objects count themselves.
IClassFactory* NewCalcFactory();
int LiveCalcObjects();
// Thread ids on which objects were created and destroyed last.
std::uint64_t LastCreateThread();
std::uint64_t LastDestroyThread();

// The class id the calc class is served under.
// {0C0FFEE0-1111-2222-3333-444455556666}
constexpr CLSID kCalcClass{
    0x0C0FFEE0, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// A client of the calc class: the marshaler registered, a class object to serve and a data
// root of its own.
class CalcClientTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterCalcMarshaler(); }
    // A calc object from the local server of kCalcClass; `result` gets the creation's result.
    ComPtr<ICalc> Create(HRESULT* result = nullptr);

    ComPtr<IClassFactory> factory = ComPtr<IClassFactory>::Adopt(NewCalcFactory());
    TempRoot root;
};

}  // namespace platform::test
