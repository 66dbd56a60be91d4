#pragma once
// Growable array of 64-bit values (the array values of items) with the class library's
// growth rules and archive form.

#include <cstdint>

#include "platform/classlib/Object.h"

namespace xbase {

class CXArray : public platform::CObject {
    QUORVIX_DECLARE_CLASS(CXArray)
public:
    CXArray() = default;
    CXArray(const CXArray& other);
    CXArray& operator=(const CXArray& other);
    ~CXArray() override;

    int GetSize() const { return m_size; }
    int GetCapacity() const { return m_capacity; }
    int GetUpperBound() const { return m_size - 1; }
    const uint64_t* GetData() const { return m_data; }
    uint64_t* GetData() { return m_data; }

    // Elements outside the array read as 0 and are not written.
    uint64_t GetAt(int i) const { return InRange(i) ? m_data[i] : 0; }
    bool SetAt(int i, uint64_t value);
    // Grows the array to i + 1 elements when needed; false for a negative index.
    bool SetAtGrow(int i, uint64_t value);
    int Add(uint64_t value);

    // New elements are zero. Growth beyond the capacity adds the grow-by step, or when that is
    // 0 one eighth of the size (4..1024). A step other than -1 becomes the grow-by field.
    // False for a negative size.
    bool SetSize(int newSize, int growBy = -1);
    void RemoveAll() { SetSize(0); }
    void Copy(const CXArray& other);

    // 16-bit 0, the count, then the elements as stored (8 bytes each, little-endian).
    void Serialize(platform::CArchive& ar) override;

private:
    bool InRange(int i) const { return i >= 0 && i < m_size; }
    void Free();

    uint64_t* m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_capacity = 0;
    int32_t m_growBy = 0;
};

}  // namespace xbase
