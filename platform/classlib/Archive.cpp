/*
 * Turns object graphs into little-endian bytes and back, each archive working in one direction for
 * its whole life. Numbers and tags go through PutLE when storing and through the bounds-checked
 * GetLE when loading; a failure sets a flag that is not cleared again. WriteObject and ReadObject
 * recurse through the objects' own Serialize. Both sides must number entries in the same order, a
 * new class before its first object, because later references carry nothing but that number.
 */
#include "platform/classlib/Archive.h"

#include <cstring>
#include <limits>

#include "platform/classlib/Object.h"

namespace platform {

namespace {

// The first 16 bits of a reference decide its kind: 0 is null, 1 to 0x7FFE an object index, 0x7FFF
// announces a 32-bit reference, 0x8001 to 0xFFFE is a class index with the top bit set, and 0xFFFF
// starts a new class.
constexpr uint16_t kNullTag = 0x0000;
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
constexpr uint16_t kBigObjectTag = 0x7FFF;
constexpr uint32_t kBigClassTag = 0x80000000u;
constexpr uint32_t kMaxIndex = 0x3FFFFFFE;
// Nested objects beyond this depth are refused: the input could otherwise exhaust the stack.
constexpr int kMaxDepth = 200;
// Longest class name accepted when loading.
constexpr uint16_t kMaxClassName = 64;

}  // namespace

CArchive::CArchive(std::vector<uint8_t>& buffer, Mode mode) {
    if (mode == store) {
        out_ = &buffer;
    } else {
        // The data pointer is taken once, so the buffer must not be resized while it is being
        // loaded.
        data_ = buffer.data();
        size_ = buffer.size();
        // Fills index 0, which stands for null, so that the first class read gets index 1 as it
        // did when stored.
        loaded_.push_back(nullptr);
        loadedIsClass_.push_back(false);
    }
}

CArchive::CArchive(const uint8_t* data, size_t size) : data_(data), size_(size) {
    loaded_.push_back(nullptr);
    loadedIsClass_.push_back(false);
}

CArchive& CArchive::PutLE(uint64_t v, int bytes) {
    if (!out_) {
        failed_ = true;
        return *this;
    }
    for (int i = 0; i < bytes; ++i)
        out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

uint64_t CArchive::GetLE(int bytes) {
    // pos_ never passes size_, so the subtraction cannot wrap, whereas adding to pos_ could. A
    // failed read consumes nothing.
    if (failed_ || out_ || size_ - pos_ < static_cast<size_t>(bytes)) {
        failed_ = true;
        return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += bytes;
    return v;
}

CArchive& CArchive::operator<<(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return PutLE(bits, 8);
}

CArchive& CArchive::operator>>(uint8_t& v) {
    v = static_cast<uint8_t>(GetLE(1));
    return *this;
}
CArchive& CArchive::operator>>(uint16_t& v) {
    v = static_cast<uint16_t>(GetLE(2));
    return *this;
}
CArchive& CArchive::operator>>(int16_t& v) {
    v = static_cast<int16_t>(GetLE(2));
    return *this;
}
CArchive& CArchive::operator>>(uint32_t& v) {
    v = static_cast<uint32_t>(GetLE(4));
    return *this;
}
CArchive& CArchive::operator>>(int32_t& v) {
    v = static_cast<int32_t>(GetLE(4));
    return *this;
}
CArchive& CArchive::operator>>(uint64_t& v) {
    v = GetLE(8);
    return *this;
}
CArchive& CArchive::operator>>(int64_t& v) {
    v = static_cast<int64_t>(GetLE(8));
    return *this;
}

CArchive& CArchive::operator>>(double& v) {
    uint64_t bits = GetLE(8);
    std::memcpy(&v, &bits, sizeof v);
    return *this;
}

// Strings: one length byte below 255; else 0xFF and 16 bits below 0xFFFE; else 0xFF, 0xFFFF
// and 32 bits. The characters follow without terminator.
CArchive& CArchive::operator<<(const std::string& s) {
    size_t n = s.size();
    if (n > std::numeric_limits<uint32_t>::max()) {
        failed_ = true;
        return *this;
    }
    // The limits keep lengths apart from the markers: 254 is the byte FE, 255 becomes FF FF 00,
    // and 65534 takes the 32-bit form because 0xFFFE in 16 bits marks a wide-character string.
    if (n < 0xFF) {
        PutLE(n, 1);
    } else if (n < 0xFFFE) {
        PutLE(0xFF, 1);
        PutLE(n, 2);
    } else {
        PutLE(0xFF, 1);
        PutLE(0xFFFF, 2);
        PutLE(n, 4);
    }
    Write(s.data(), n);
    return *this;
}

CArchive& CArchive::operator>>(std::string& s) {
    s.clear();
    uint64_t n = GetLE(1);
    if (n == 0xFF) {
        n = GetLE(2);
        // 0xFFFE marks a wide-character string, which this system never writes.
        if (n == 0xFFFE)
            failed_ = true;
        if (n == 0xFFFF)
            n = GetLE(4);
    }
    // Checked before assign, so a damaged length can neither read past the data nor cause a huge
    // allocation.
    if (failed_ || n > Remaining()) {
        failed_ = true;
        return *this;
    }
    s.assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return *this;
}

void CArchive::Write(const void* data, size_t n) {
    if (!out_) {
        failed_ = true;
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out_->insert(out_->end(), p, p + n);
}

bool CArchive::Read(void* data, size_t n) {
    if (failed_ || out_ || n > size_ - pos_) {
        failed_ = true;
        return false;
    }
    // An empty read may come with null pointers, which memcpy does not allow even for zero bytes.
    if (n)
        std::memcpy(data, data_ + pos_, n);
    pos_ += n;
    return true;
}

void CArchive::WriteCount(uint32_t n) {
    if (n < 0xFFFF) {
        PutLE(n, 2);
    } else {
        PutLE(0xFFFF, 2);
        PutLE(n, 4);
    }
}

uint32_t CArchive::ReadCount() {
    uint32_t n = static_cast<uint32_t>(GetLE(2));
    if (n == 0xFFFF)
        n = static_cast<uint32_t>(GetLE(4));
    return failed_ ? 0 : n;
}

void CArchive::WriteClass(const CRuntimeClass* cls) {
    // Classes and objects are recognised by address, so whatever was stored must stay alive until
    // storing ends; another object at a reused address would be written as a reference to the old
    // one.
    auto it = storedIndex_.find(cls);
    if (it != storedIndex_.end()) {
        // Index 0x7FFE still fits as 0xFFFE, but 0x7FFF would give 0xFFFF, the tag of a new class,
        // so it takes the long form.
        if (it->second < kBigObjectTag) {
            PutLE(kClassTag | it->second, 2);
        } else {
            PutLE(kBigObjectTag, 2);
            PutLE(kBigClassTag | it->second, 4);
        }
        return;
    }
    PutLE(kNewClassTag, 2);
    PutLE(cls->schema, 2);
    size_t len = std::strlen(cls->name);
    PutLE(len, 2);
    Write(cls->name, len);
    storedIndex_.emplace(cls, nextIndex_++);
}

void CArchive::WriteObject(const CObject* obj) {
    if (!out_) {
        failed_ = true;
        return;
    }
    if (!obj) {
        PutLE(kNullTag, 2);
        return;
    }
    auto it = storedIndex_.find(obj);
    if (it != storedIndex_.end()) {
        if (it->second < kBigObjectTag) {
            PutLE(it->second, 2);
        } else {
            PutLE(kBigObjectTag, 2);
            PutLE(it->second, 4);
        }
        return;
    }
    // One object can use two indices, its class's and its own, so room for both is checked before
    // anything of it is written.
    if (nextIndex_ + 2 > kMaxIndex) {
        failed_ = true;
        return;
    }
    const CRuntimeClass* cls = obj->GetRuntimeClass();
    WriteClass(cls);
    // Registered before its contents are written, so an object that refers back to itself yields a
    // reference instead of endless recursion. For the first object stored, the class gets 1 and
    // the object 2.
    storedIndex_.emplace(obj, nextIndex_++);
    const_cast<CObject*>(obj)->Serialize(*this);
}

CObject* CArchive::ReadObject(const CRuntimeClass* expected, bool owned, bool* created) {
    if (created)
        *created = false;
    if (failed_ || out_) {
        failed_ = true;
        return nullptr;
    }
    uint32_t tag = static_cast<uint32_t>(GetLE(2));
    if (failed_)
        return nullptr;
    if (tag == kNullTag)
        return nullptr;

    const CRuntimeClass* cls = nullptr;
    if (tag == kNewClassTag) {
        uint16_t schema = static_cast<uint16_t>(GetLE(2));
        uint16_t len = static_cast<uint16_t>(GetLE(2));
        std::string name;
        if (failed_ || len == 0 || len > kMaxClassName || len > Remaining()) {
            failed_ = true;
            return nullptr;
        }
        name.assign(reinterpret_cast<const char*>(data_ + pos_), len);
        pos_ += len;
        cls = CRuntimeClass::FromName(name);
        // The class must be known by this name and have the same schema number, since its
        // Serialize would otherwise read a different layout.
        if (!cls || cls->schema != schema || loaded_.size() >= kMaxIndex) {
            failed_ = true;
            return nullptr;
        }
        loaded_.push_back(cls);
        loadedIsClass_.push_back(true);
    } else {
        uint32_t ref = tag;
        if (tag == kBigObjectTag) {
            ref = static_cast<uint32_t>(GetLE(4));
        } else if (tag & kClassTag) {
            // Short class tags are brought to the long form, so one path handles both: 0x8003
            // becomes 0x80000003, which is class index 3.
            ref = kBigClassTag | (tag & ~kClassTag);
        }
        if (failed_)
            return nullptr;
        uint32_t index = ref & ~kBigClassTag;
        if (index == 0 || index >= loaded_.size()) {
            failed_ = true;
            return nullptr;
        }
        if (ref & kBigClassTag) {
            if (!loadedIsClass_[index]) {
                failed_ = true;
                return nullptr;
            }
            cls = static_cast<const CRuntimeClass*>(loaded_[index]);
        } else {
            // A reference to an object read before.
            const CObject* obj = static_cast<const CObject*>(loaded_[index]);
            // The kind of entry is checked before obj is used as an object, because the same table
            // also holds class pointers.
            if (owned || loadedIsClass_[index] || !obj || !obj->IsKindOf(expected)) {
                failed_ = true;
                return nullptr;
            }
            return const_cast<CObject*>(obj);
        }
    }

    // depth_ counts the objects being read around this one, so 200 nested levels pass and the next
    // is refused.
    if ((expected && !cls->IsDerivedFrom(expected)) || depth_ >= kMaxDepth) {
        failed_ = true;
        return nullptr;
    }
    CObject* obj = cls->CreateObject();
    if (!obj) {
        failed_ = true;
        return nullptr;
    }
    // Takes its index before its contents are read, as in WriteObject; nested objects then get the
    // following indices and may refer back to this one.
    loaded_.push_back(obj);
    loadedIsClass_.push_back(false);
    size_t slot = loaded_.size() - 1;
    ++depth_;
    obj->Serialize(*this);
    --depth_;
    if (failed_) {
        // A half-read object is dropped; no reference to it may be handed out later.
        loaded_[slot] = nullptr;
        delete obj;
        return nullptr;
    }
    if (created)
        *created = true;
    return obj;
}

std::vector<CObject*> CArchive::ReadObjectList() {
    std::vector<CObject*> objects;
    const uint32_t n = ReadCount();
    // Every element takes at least two bytes: a larger count is a damaged archive.
    if (n > Remaining() / 2) {
        SetFailed();
        return objects;
    }
    // Elements may be shared with other collections of the same archive.
    std::vector<CObject*> made;
    for (uint32_t i = 0; i < n && !failed_; ++i) {
        bool created = false;
        CObject* obj = ReadObject(&CObject::runtimeClass, false, &created);
        // A null element is valid and is kept in the list, so failure is judged by the flag and
        // not by the pointer.
        if (failed_)
            break;
        objects.push_back(obj);
        if (created)
            made.push_back(obj);
    }
    if (failed_) {
        // What this read made belongs to nobody else.
        for (CObject* obj : made)
            delete obj;
        objects.clear();
    }
    return objects;
}

}  // namespace platform
