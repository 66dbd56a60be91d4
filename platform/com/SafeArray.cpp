/*
 * Creates, copies, reads and destroys arrays whose element type is known at run time. An array is
 * two zeroed heap blocks: a descriptor with its bounds, and the element data. BSTR and VARIANT
 * elements own resources, so copying, reading, writing and destroying treat them apart from plain
 * values, which are moved as bytes. Element access handles one dimension only; arrays with more
 * are reached through SafeArrayAccessData. That call raises a lock count which blocks destruction
 * until SafeArrayUnaccessData lowers it again.
 */
#include "platform/com/SafeArray.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com/Variant.h"

namespace platform {

namespace {

constexpr std::uint32_t kMaxDims = 8;
constexpr std::uint64_t kMaxBytes = 256u << 20;

SAFEARRAY* Allocate(std::uint32_t dims) {
    // The descriptor already holds one bound, so only dims - 1 more are added. dims must be at
    // least 1, or the subtraction wraps around.
    const std::size_t size = sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* a = static_cast<SAFEARRAY*>(std::calloc(1, size));
    if (a)
        a->cDims = static_cast<std::uint16_t>(dims);
    return a;
}

// Frees what the elements own; the block stays.
void ReleaseElements(SAFEARRAY* a) {
    const std::uint32_t n = SafeArrayCount(a);
    if (!a->pvData)
        return;
    // Other element types own nothing, so there is nothing to free for them.
    if (a->vt == VT_BSTR) {
        auto* p = static_cast<BSTR*>(a->pvData);
        for (std::uint32_t i = 0; i < n; ++i)
            SysFreeString(p[i]);
    } else if (a->vt == VT_VARIANT) {
        auto* p = static_cast<VARIANT*>(a->pvData);
        for (std::uint32_t i = 0; i < n; ++i)
            VariantClear(&p[i]);
    }
}

// Offset of a one-dimensional index; false outside the bounds.
bool ElementOffset(const SAFEARRAY* a, const std::int32_t* index, std::size_t& offset) {
    if (!a || !index || a->cDims != 1)
        return false;
    // Taken in 64 bits so that the subtraction cannot overflow. With lower bound 1 and 4-byte
    // elements, index 3 gives i = 2 and offset 8.
    const std::int64_t i = static_cast<std::int64_t>(*index) - a->rgsabound[0].lLbound;
    if (i < 0 || i >= a->rgsabound[0].cElements)
        return false;
    offset = static_cast<std::size_t>(i) * a->cbElements;
    return true;
}

}  // namespace

std::uint32_t SafeArrayElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_R4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
            return 8;
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            // Zero marks a type that cannot be an element; SafeArrayCreate refuses it.
            return 0;
    }
}

std::uint32_t SafeArrayCount(const SAFEARRAY* array) {
    if (!array)
        return 0;
    // A dimension with no elements makes the total 0. The product fits 32 bits for arrays from
    // SafeArrayCreate, which limits their size.
    std::uint64_t n = 1;
    for (std::uint32_t d = 0; d < array->cDims; ++d)
        n *= array->rgsabound[d].cElements;
    return static_cast<std::uint32_t>(n);
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, std::uint32_t dims, const SAFEARRAYBOUND* bounds) {
    const std::uint32_t size = SafeArrayElementSize(vt);
    if (size == 0 || dims == 0 || dims > kMaxDims || !bounds)
        return nullptr;
    std::uint64_t count = 1;
    for (std::uint32_t d = 0; d < dims; ++d) {
        count *= bounds[d].cElements;
        // Checked after each dimension, so count stays small enough that the next 32-bit factor
        // cannot overflow 64 bits. Two dimensions of 20000 VT_I4 elements need 1600000000 bytes,
        // above the limit of 268435456, and are refused.
        if (count * size > kMaxBytes)
            return nullptr;
    }
    SAFEARRAY* a = Allocate(dims);
    if (!a)
        return nullptr;
    a->cbElements = size;
    a->vt = vt;
    std::memcpy(a->rgsabound, bounds, dims * sizeof(SAFEARRAYBOUND));
    // Zeroed data makes each BSTR null and each VARIANT empty, so the array can be destroyed
    // before it is filled. An empty array still gets room for one element, because calloc may
    // return null for a size of 0.
    a->pvData = std::calloc(count ? count : 1, size);
    if (!a->pvData) {
        std::free(a);
        return nullptr;
    }
    return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lowerBound, std::uint32_t count) {
    const SAFEARRAYBOUND bound{count, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array)
        return E_INVALIDARG;
    // A caller between SafeArrayAccessData and SafeArrayUnaccessData still holds a pointer to the
    // data, so nothing is freed.
    if (array->cLocks)
        return DISP_E_ARRAYISLOCKED;
    ReleaseElements(array);
    std::free(array->pvData);
    std::free(array);
    return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* source, SAFEARRAY** copy) {
    if (!source || !copy)
        return E_INVALIDARG;
    *copy = nullptr;
    // The new array starts with no locks, whatever the lock count of the source. Any failure here,
    // a size refusal included, is reported as E_OUTOFMEMORY.
    SAFEARRAY* a = SafeArrayCreate(source->vt, source->cDims, source->rgsabound);
    if (!a)
        return E_OUTOFMEMORY;
    const std::uint32_t n = SafeArrayCount(source);
    if (source->vt == VT_BSTR) {
        auto* from = static_cast<const BSTR*>(source->pvData);
        auto* to = static_cast<BSTR*>(a->pvData);
        for (std::uint32_t i = 0; i < n; ++i) {
            // The slot in the copy is already null, so a null text stays null and does not become
            // an allocated empty one.
            if (!from[i])
                continue;
            to[i] = SysAllocStringLen(from[i], SysStringLen(from[i]));
            if (!to[i]) {
                // Elements not yet reached are still null, so destroying the partly filled copy
                // frees just what was made.
                SafeArrayDestroy(a);
                return E_OUTOFMEMORY;
            }
        }
    } else if (source->vt == VT_VARIANT) {
        auto* from = static_cast<const VARIANT*>(source->pvData);
        auto* to = static_cast<VARIANT*>(a->pvData);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (HRESULT hr = VariantCopy(&to[i], &from[i]); Failed(hr)) {
                SafeArrayDestroy(a);
                return hr;
            }
        }
    } else if (n) {
        std::memcpy(a->pvData, source->pvData, static_cast<std::size_t>(n) * a->cbElements);
    }
    *copy = a;
    return S_OK;
}

std::uint32_t SafeArrayGetDim(const SAFEARRAY* array) {
    return array ? array->cDims : 0;
}

std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* array) {
    return array ? array->cbElements : 0;
}

HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt)
        return E_INVALIDARG;
    *vt = array->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* array, std::uint32_t dim, std::int32_t* bound) {
    if (!array || !bound)
        return E_INVALIDARG;
    // Dimensions count from 1, in the order in which the bounds were given to SafeArrayCreate.
    if (dim < 1 || dim > array->cDims)
        return DISP_E_BADINDEX;
    *bound = array->rgsabound[dim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* array, std::uint32_t dim, std::int32_t* bound) {
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims)
        return DISP_E_BADINDEX;
    // The upper bound is inclusive: lower bound 1 with 3 elements gives 3. An empty dimension
    // gives one less than its lower bound, such as -1 for lower bound 0.
    const SAFEARRAYBOUND& b = array->rgsabound[dim - 1];
    *bound = static_cast<std::int32_t>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data)
        return E_INVALIDARG;
    // Each successful call needs its own SafeArrayUnaccessData. The pointer goes to the array's
    // own data, not a copy.
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    if (!array)
        return E_INVALIDARG;
    // An unmatched call is refused; decrementing from 0 would wrap the unsigned count and leave
    // the array locked.
    if (array->cLocks == 0)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayGetElement(const SAFEARRAY* array, const std::int32_t* index, void* value) {
    if (!array || !value)
        return E_INVALIDARG;
    std::size_t offset = 0;
    if (!ElementOffset(array, index, offset))
        return DISP_E_BADINDEX;
    const auto* p = static_cast<const std::uint8_t*>(array->pvData) + offset;
    if (array->vt == VT_BSTR) {
        // The caller receives its own copy and must free it with SysFreeString; a null element is
        // returned as null with S_OK.
        BSTR s = *reinterpret_cast<const BSTR*>(p);
        BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
        if (s && !copy)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(value) = copy;
    } else if (array->vt == VT_VARIANT) {
        auto* out = static_cast<VARIANT*>(value);
        // Whatever the output held before is overwritten without being freed, so the caller must
        // pass a VARIANT that owns nothing.
        VariantInit(out);
        return VariantCopy(out, reinterpret_cast<const VARIANT*>(p));
    } else {
        std::memcpy(value, p, array->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const std::int32_t* index, const void* value) {
    if (!array)
        return E_INVALIDARG;
    std::size_t offset = 0;
    if (!ElementOffset(array, index, offset))
        return DISP_E_BADINDEX;
    auto* p = static_cast<std::uint8_t*>(array->pvData) + offset;
    if (array->vt == VT_BSTR) {
        // For texts, value is the BSTR itself, not a pointer to one as in SafeArrayGetElement.
        // Null is allowed and empties the slot.
        BSTR s = static_cast<BSTR>(const_cast<void*>(value));
        // Copied before the old text is freed, so a failed allocation keeps the element, and
        // storing an element's own text back works.
        BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
        if (s && !copy)
            return E_OUTOFMEMORY;
        BSTR* slot = reinterpret_cast<BSTR*>(p);
        SysFreeString(*slot);
        *slot = copy;
    } else if (array->vt == VT_VARIANT) {
        if (!value)
            return E_INVALIDARG;
        return VariantCopy(reinterpret_cast<VARIANT*>(p), static_cast<const VARIANT*>(value));
    } else {
        if (!value)
            return E_INVALIDARG;
        // Reads cbElements bytes, so value must point to an object of the array's element type.
        std::memcpy(p, value, array->cbElements);
    }
    return S_OK;
}

}  // namespace platform
