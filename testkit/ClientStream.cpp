/*
 * Carries raw request bytes to a server and gathers its answer, over a plain socket or a TLS
 * session on that socket. The constructor connects and, for TLS, shakes hands; a failure leaves
 * the descriptor at -1, after which Send fails at once and ReadResponse reports the stream as
 * ended. On an open connection a null session means plain, and each send and receive chooses its
 * calls by that.
 */
#include "testkit/ClientStream.h"

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "testkit/RawHttp.h"

namespace testkit {

struct ClientStream::Impl {
    int fd = -1;
    gnutls_session_t session = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;

    // The TLS goodbye goes out over the socket, so the session ends before the descriptor is
    // closed. The credentials are freed after the session that refers to them.
    ~Impl() {
        if (session) {
            gnutls_bye(session, GNUTLS_SHUT_WR);
            gnutls_deinit(session);
        }
        if (credentials)
            gnutls_certificate_free_credentials(credentials);
        if (fd >= 0)
            ::close(fd);
    }
    bool Handshake() {
        if (gnutls_certificate_allocate_credentials(&credentials) < 0 ||
            gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL) < 0 ||
            gnutls_set_default_priority(session) < 0 ||
            gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials) < 0)
            return false;
        gnutls_transport_set_int(session, fd);
        gnutls_handshake_set_timeout(session, 30000);
        int rc;
        // A result that is not fatal leaves the handshake unfinished, so it is called again. The
        // 30000 ms limit set above turns a silent peer into a fatal error, which ends the loop.
        do
            rc = gnutls_handshake(session);
        while (rc < 0 && !gnutls_error_is_fatal(rc));
        return rc >= 0;
    }
    // Bytes received now (0: closed, -1: none within the wait).
    ssize_t Receive(char* buf, std::size_t size, int waitMs) {
        // gnutls may still hold decrypted bytes of a record larger than the last buffer. poll sees
        // only the socket and could wait in vain while they are ready.
        if (!session || gnutls_record_check_pending(session) == 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0)
                return -1;
        }
        if (!session) {
            // An error is passed on as 0, like a close, so a reset connection also ends the
            // reading and sets *closed.
            const ssize_t n = ::recv(fd, buf, size, 0);
            return n < 0 ? 0 : n;
        }
        ssize_t n;
        do
            n = gnutls_record_recv(session, buf, size);
        while (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED);
        return n < 0 ? 0 : n;
    }
};

ClientStream::ClientStream(const std::string& from, std::uint16_t port, bool tls)
    : impl_(std::make_unique<Impl>()) {
    impl_->fd = ConnectFrom(from, port);
    if (impl_->fd >= 0) {
        const int one = 1;
        ::setsockopt(impl_->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (impl_->fd >= 0 && tls && !impl_->Handshake()) {
        ::close(impl_->fd);
        // The value -1 is what Ok, Send and ReadResponse check, and it keeps the destructor from
        // closing the descriptor a second time.
        impl_->fd = -1;
    }
}

ClientStream::~ClientStream() = default;

bool ClientStream::Ok() const {
    return impl_->fd >= 0;
}

void ClientStream::LimitSends(std::chrono::milliseconds limit) {
    // timeval takes seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    const timeval t{static_cast<time_t>(limit.count() / 1000),
                    static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(impl_->fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

bool ClientStream::Send(const std::string& bytes) {
    if (impl_->fd < 0)
        return false;
    if (!impl_->session)
        return SendAll(impl_->fd, bytes);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            gnutls_record_send(impl_->session, bytes.data() + done, bytes.size() - done);
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ClientStream::ReadResponse(std::chrono::steady_clock::time_point deadline,
                                       bool* closed) {
    std::string got;
    bool ended = impl_->fd < 0;
    // A receive that finds nothing within 50 ms gives -1 and changes nothing; the short wait only
    // brings the loop back to the deadline.
    while (!ended && WholeResponse(got) == 0 && std::chrono::steady_clock::now() < deadline) {
        char buf[16384];
        const ssize_t n = impl_->Receive(buf, sizeof buf, 50);
        if (n == 0)
            ended = true;
        else if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
    }
    if (closed)
        *closed = ended;
    return got;
}

}  // namespace testkit
