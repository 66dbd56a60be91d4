#pragma once
// SAFEARRAY: a counted array of automation values, as OPC clients pass arrays. Each array
// knows its element type; BSTR elements are owned (freed with the array) and VARIANT
// elements are cleared with it.

#include <cstdint>

#include "platform/com/HResult.h"

namespace platform {

using VARTYPE = std::uint16_t;

struct SAFEARRAYBOUND {
    std::uint32_t cElements;
    std::int32_t lLbound;
};

struct SAFEARRAY {
    std::uint16_t cDims;
    std::uint16_t fFeatures;
    std::uint32_t cbElements;
    std::uint32_t cLocks;
    void* pvData;
    VARTYPE vt;                   // element type
    SAFEARRAYBOUND rgsabound[1];  // cDims bounds follow, first dimension first
};

// Element size of a type that arrays can hold; 0 for any other type.
std::uint32_t SafeArrayElementSize(VARTYPE vt);

// Null for an element type arrays cannot hold, no dimensions, more than 8 dimensions or a
// size beyond 256 MiB.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, std::uint32_t dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lowerBound, std::uint32_t count);
// E_INVALIDARG for null; DISP_E_ARRAYISLOCKED while data access is open.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayCopy(const SAFEARRAY* source, SAFEARRAY** copy);

std::uint32_t SafeArrayGetDim(const SAFEARRAY* array);
std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* array);
HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* vt);
// Dimensions count from 1. DISP_E_BADINDEX outside them.
HRESULT SafeArrayGetLBound(const SAFEARRAY* array, std::uint32_t dim, std::int32_t* bound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* array, std::uint32_t dim, std::int32_t* bound);
// Element count over all dimensions.
std::uint32_t SafeArrayCount(const SAFEARRAY* array);

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

// One-dimensional arrays only, by index within the bounds. Get copies out (a BSTR or VARIANT
// copy belongs to the caller); Put copies in.
HRESULT SafeArrayGetElement(const SAFEARRAY* array, const std::int32_t* index, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, const std::int32_t* index, const void* value);

constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000D);

}  // namespace platform
