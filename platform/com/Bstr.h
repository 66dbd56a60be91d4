#pragma once
// BSTR: length-prefixed UTF-16 text as interfaces pass it, with the Sys* functions, the task
// allocator and VARIANT_BOOL. A null BSTR is an empty text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Task allocator: blocks that one side allocates and the other frees. A request for 0 bytes
// still gives a block (callers free zero-length results like any other). Texts are its blocks
// too.
void* CoTaskMemAlloc(std::size_t bytes);
void* CoTaskMemRealloc(void* block, std::size_t bytes);
void CoTaskMemFree(void* block);

// Null when memory runs out.
BSTR SysAllocString(const OLECHAR* text);
// Copies `length` characters from text, or gives `length` zero characters when text is null.
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
// Copies `length` bytes (of UTF-16 in the host's order, as a frame carries them), or gives
// `length` zero bytes when bytes is null.
BSTR SysAllocStringByteLen(const char* bytes, std::uint32_t length);
void SysFreeString(BSTR text);
// The byte length kept just ahead of the characters.
inline std::uint32_t SysStringByteLen(BSTR text) {
    return text ? reinterpret_cast<const std::uint32_t*>(text)[-1] : 0;
}
inline std::uint32_t SysStringLen(BSTR text) {
    return SysStringByteLen(text) / sizeof(OLECHAR);
}
// Replaces *text by a copy of `length` characters; false (and *text unchanged) on no memory.
bool SysReAllocStringLen(BSTR* text, const OLECHAR* source, std::uint32_t length);

// UTF-8 <-> BSTR. Invalid UTF-8 and lone surrogates become U+FFFD; nothing is dropped.
BSTR BstrFromUtf8(std::string_view text);
std::string Utf8FromBstr(BSTR text);
std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);

// Owns one BSTR; frees it at the end of the scope.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view utf8) : text_(BstrFromUtf8(utf8)) {}
    ~Bstr() { SysFreeString(text_); }
    Bstr(Bstr&& other) noexcept : text_(other.Detach()) {}
    Bstr& operator=(Bstr&& other) noexcept {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR get() const { return text_; }
    // For out-arguments: frees what is held and hands out the slot.
    BSTR* Put() {
        Attach(nullptr);
        return &text_;
    }
    // For in/out arguments: the slot with its current text.
    BSTR* InOut() { return &text_; }
    std::string Utf8() const { return Utf8FromBstr(text_); }
    void Attach(BSTR text) {
        SysFreeString(text_);
        text_ = text;
    }
    BSTR Detach() {
        BSTR t = text_;
        text_ = nullptr;
        return t;
    }

private:
    BSTR text_ = nullptr;
};

}  // namespace platform
