#pragma once
// Whether this program runs under AddressSanitizer or ThreadSanitizer: they keep freed memory
// in quarantine and slow every call, so bounds on memory and time do not hold there.

namespace testkit {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace testkit
