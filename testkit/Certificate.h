#pragma once
// A self-signed certificate for the tests of HTTPS.

#include <sys/types.h>

#include <filesystem>

namespace testkit {

// Makes "cert.pem" (for 127.0.0.1 and localhost, two days) and its key "key.pem" with mode
// `keyMode` in `dir`, through openssl; false when openssl cannot make them.
bool MakeCertificate(const std::filesystem::path& dir, mode_t keyMode = 0600);

}  // namespace testkit
