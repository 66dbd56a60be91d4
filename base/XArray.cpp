/*
 * Holds 64-bit values in one heap block and controls when that block is replaced. SetSize does the
 * storage work for SetAtGrow, Add, Copy and loading, and reports a failed allocation by returning
 * false. m_size never exceeds m_capacity, and m_data is null exactly while the capacity is 0. A
 * size change may move the block, so pointers from GetData must be fetched again afterwards.
 */
#include "base/XArray.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/classlib/Archive.h"

namespace xbase {

QUORVIX_IMPLEMENT_SERIAL(CXArray, platform::CObject, 0)

CXArray::CXArray(const CXArray& other) : platform::CObject(other) {
    Copy(other);
}

CXArray& CXArray::operator=(const CXArray& other) {
    // Without this check, Free could discard the very elements that Copy is about to read.
    if (this == &other)
        return *this;
    // The copy ends with exactly the other's size as capacity.
    if (other.m_size != m_capacity)
        Free();
    Copy(other);
    return *this;
}

CXArray::~CXArray() {
    Free();
}

void CXArray::Free() {
    delete[] m_data;
    m_data = nullptr;
    m_size = m_capacity = 0;
}

bool CXArray::SetAt(int i, uint64_t value) {
    if (!InRange(i))
        return false;
    m_data[i] = value;
    return true;
}

bool CXArray::SetAtGrow(int i, uint64_t value) {
    // The largest int is refused because i + 1 would overflow.
    if (i < 0 || i == std::numeric_limits<int>::max())
        return false;
    if (i >= m_size && !SetSize(i + 1))
        return false;
    m_data[i] = value;
    return true;
}

int CXArray::Add(uint64_t value) {
    int i = m_size;
    return SetAtGrow(i, value) ? i : -1;
}

bool CXArray::SetSize(int newSize, int growBy) {
    if (newSize < 0)
        return false;
    if (growBy != -1)
        m_growBy = growBy;
    if (newSize == 0) {
        Free();
        return true;
    }
    if (!m_data) {
        uint64_t* data = new (std::nothrow) uint64_t[newSize]();
        if (!data)
            return false;
        m_data = data;
        m_size = m_capacity = newSize;
        return true;
    }
    if (newSize <= m_capacity) {
        // Slots past m_size can hold values from before a shrink, so they are cleared when they
        // come back into use.
        if (newSize > m_size)
            std::fill(m_data + m_size, m_data + newSize, 0);
        m_size = newSize;
        return true;
    }
    int64_t step = m_growBy;
    // An eighth of 100 elements gives a step of 12; for 10 elements the step is raised to 4, and
    // for 10000 it is held at 1024.
    if (step <= 0)
        step = std::clamp<int64_t>(m_size / 8, 4, 1024);
    int64_t capacity = std::max<int64_t>(newSize, int64_t{m_capacity} + step);
    capacity = std::min<int64_t>(capacity, std::numeric_limits<int32_t>::max());
    // The new block is obtained before the old one is given up, so a failure leaves the elements
    // as they were.
    uint64_t* data = new (std::nothrow) uint64_t[capacity];
    if (!data)
        return false;
    std::copy(m_data, m_data + m_size, data);
    std::fill(data + m_size, data + capacity, 0);
    delete[] m_data;
    m_data = data;
    m_size = newSize;
    m_capacity = static_cast<int32_t>(capacity);
    return true;
}

void CXArray::Copy(const CXArray& other) {
    if (this == &other || !SetSize(other.m_size))
        return;
    if (other.m_size)
        std::copy(other.m_data, other.m_data + other.m_size, m_data);
}

void CXArray::Serialize(platform::CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<uint16_t>(0);
        ar.WriteCount(static_cast<uint32_t>(m_size));
        for (int i = 0; i < m_size; ++i)
            ar << m_data[i];
        return;
    }
    uint16_t schema = 0;
    ar >> schema;
    // Each element takes 8 bytes, so 80 remaining bytes allow a count of at most 10. A refused
    // count marks the archive failed and keeps the old elements.
    uint32_t count = ar.ReadCount();
    // The elements must be there before storage is taken for them.
    if (ar.Failed() || count > ar.Remaining() / 8 ||
        count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        !SetSize(static_cast<int>(count))) {
        ar.SetFailed();
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        ar >> m_data[i];
}

}  // namespace xbase
