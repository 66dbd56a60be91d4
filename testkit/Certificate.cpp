/*
 * Runs openssl, found through the search path, to write a self-signed P-256 certificate and its
 * unencrypted key, then sets the key file's mode.
 */
#include "testkit/Certificate.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/process/ChildProcess.h"

namespace testkit {

bool MakeCertificate(const std::filesystem::path& dir, mode_t keyMode) {
    platform::ChildOptions o;
    o.program = "openssl";
    o.searchPath = true;
    o.arguments = {"req",
                   "-x509",
                   "-newkey",
                   "ec",
                   "-pkeyopt",
                   "ec_paramgen_curve:P-256",
                   "-nodes",
                   "-days",
                   "2",
                   "-subj",
                   "/CN=127.0.0.1",
                   "-addext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost",
                   "-keyout",
                   (dir / "key.pem").string(),
                   "-out",
                   (dir / "cert.pem").string()};
    o.in = o.out = o.err = platform::Stream::Null;
    platform::ChildProcess p;
    if (!p.Start(o) || !p.Wait(std::chrono::seconds(60)) || p.Status() != 0)
        return false;
    // The key file exists only once openssl has ended, so the mode comes last. chmod sets it
    // exactly, whatever the umask was when the file was made.
    return ::chmod((dir / "key.pem").c_str(), keyMode) == 0;
}

}  // namespace testkit
