#pragma once
// The common ground of shared memory, events and semaphores: one file below /dev/shm, created
// exclusively with an exact mode, or opened without creating and refused unless this user owns
// it and nobody else may write it. Errors are Win32 codes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Who may use an object that a program creates.
struct SharedAccess {
    std::uint32_t mode = 0600;
    // Another owner (needs the privilege to give files away); none: the creating user.
    std::optional<std::uint32_t> owner;
};

namespace shm_detail {

struct Mapping {
    void* data = nullptr;
    std::size_t size = 0;
};

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorInvalidName = 123;
constexpr std::uint32_t kErrorAlreadyExists = 183;

// A new object of `size` zeroed bytes; fails with 183 when the name exists.
std::optional<Mapping> Create(const std::string& systemName, std::size_t size,
                              const SharedAccess& access, std::uint32_t& error);
// An existing object; `size` 0 takes it as large as it is (but not empty), else it must be
// exactly that large.
std::optional<Mapping> Open(const std::string& systemName, std::size_t size, std::uint32_t& error);
void Unmap(Mapping& mapping);
void Remove(const std::string& systemName);

inline void SetError(std::uint32_t* out, std::uint32_t code) {
    if (out)
        *out = code;
}

}  // namespace shm_detail
}  // namespace platform
