#pragma once
// Binary archive in the class library's little-endian form: fixed-width numbers, counted
// strings, element counts and tagged object references (a class is written once by name,
// later by its index; an object written twice is written once and then referenced).
//
// Reading never trusts the input: a short or malformed archive sets the failed state, after
// which every read answers zero/empty and ReadObject answers null. Callers check Failed().

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

class CObject;
struct CRuntimeClass;

class CArchive {
public:
    enum Mode { store, load };

    // Storing appends to the buffer; loading reads it, and it must outlive the archive.
    CArchive(std::vector<uint8_t>& buffer, Mode mode);
    // Loading from bytes that outlive the archive.
    CArchive(const uint8_t* data, size_t size);

    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsStoring() const { return out_ != nullptr; }
    bool IsLoading() const { return out_ == nullptr; }
    bool Failed() const { return failed_; }
    void SetFailed() { failed_ = true; }
    // Bytes left to read; 0 when storing.
    size_t Remaining() const { return failed_ ? 0 : size_ - pos_; }

    CArchive& operator<<(uint8_t v) { return PutLE(v, 1); }
    CArchive& operator<<(uint16_t v) { return PutLE(v, 2); }
    CArchive& operator<<(int16_t v) { return PutLE(static_cast<uint16_t>(v), 2); }
    CArchive& operator<<(uint32_t v) { return PutLE(v, 4); }
    CArchive& operator<<(int32_t v) { return PutLE(static_cast<uint32_t>(v), 4); }
    CArchive& operator<<(uint64_t v) { return PutLE(v, 8); }
    CArchive& operator<<(int64_t v) { return PutLE(static_cast<uint64_t>(v), 8); }
    CArchive& operator<<(double v);
    CArchive& operator<<(const std::string& s);

    CArchive& operator>>(uint8_t& v);
    CArchive& operator>>(uint16_t& v);
    CArchive& operator>>(int16_t& v);
    CArchive& operator>>(uint32_t& v);
    CArchive& operator>>(int32_t& v);
    CArchive& operator>>(uint64_t& v);
    CArchive& operator>>(int64_t& v);
    CArchive& operator>>(double& v);
    CArchive& operator>>(std::string& s);

    void Write(const void* data, size_t n);
    bool Read(void* data, size_t n);

    // Element count: 16 bits, or 0xFFFF and 32 bits from 0xFFFF on.
    void WriteCount(uint32_t n);
    uint32_t ReadCount();

    // Tagged object reference (null allowed).
    void WriteObject(const CObject* obj);
    // Reads an object of the expected class (or a class derived from it). Owned reads refuse a
    // back-reference to an object read before, so no object can end up with two owners; shared
    // reads answer it. `created` tells whether the object is new (not a back-reference or null).
    CObject* ReadObject(const CRuntimeClass* expected, bool owned = true, bool* created = nullptr);
    // A count and that many shared object references, as the object collections keep them.
    // On failure the objects this read made are deleted and the answer is empty.
    std::vector<CObject*> ReadObjectList();

private:
    CArchive& PutLE(uint64_t v, int bytes);
    uint64_t GetLE(int bytes);
    void WriteClass(const CRuntimeClass* cls);

    std::vector<uint8_t>* out_ = nullptr;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool failed_ = false;
    int depth_ = 0;

    // Both directions count classes and objects with one index, starting at 1 (0 is null).
    uint32_t nextIndex_ = 1;
    std::unordered_map<const void*, uint32_t> storedIndex_;
    std::vector<const void*> loaded_;  // by index; classes and objects
    std::vector<bool> loadedIsClass_;
};

}  // namespace platform
