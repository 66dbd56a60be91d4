#include "platform/opc/HttpEndpoint.h"

#include <httplib.h>
#include <malloc.h>
#include <sys/socket.h>

#include <mutex>
#include <thread>

namespace platform::opc {

namespace {

// Every worker of the pool would get a malloc arena of its own and keep in it the memory of
// the largest request it served: after reads of 10,000 items, 64 workers held some 150 MiB.
// A few shared arenas, and the free memory handed back after a large exchange, keep the
// server near its resting size.
constexpr int kMallocArenas = 4;
constexpr std::size_t kTrimAfterBytes = 1 << 20;

void ShareMallocArenas() {
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_ARENA_MAX, kMallocArenas); });
}

}  // namespace

struct HttpEndpoint::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::uint16_t port = 0;
};

HttpEndpoint::HttpEndpoint() : impl_(std::make_unique<Impl>()) {}
HttpEndpoint::~HttpEndpoint() {
    Stop();
}

bool HttpEndpoint::Start(const std::string& address, std::uint16_t port, const std::string& path,
                         std::size_t maxBody, std::size_t workers, Handler handler, Refusal refusal,
                         std::string& error) {
    Stop();
    auto server = std::make_unique<httplib::Server>();
    // Polled refreshes and kept-alive connections hold a worker each, so the pool is large.
    server->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    server->set_payload_max_length(maxBody);
    server->set_keep_alive_max_count(1000);
    server->set_tcp_nodelay(true);
    // Address reuse for a quick restart, but no port sharing: a second server on the same
    // port must fail instead of silently taking part of the connections.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });  // headers and body go out as separate writes
    server->set_read_timeout(30, 0);
    ShareMallocArenas();
    server->Post(path, [handler](const httplib::Request& req, httplib::Response& res) {
        std::string response;
        res.status = handler(req.body, response);
        const bool large = req.body.size() + response.size() >= kTrimAfterBytes;
        // Moved, not copied: a reply for many items runs to megabytes.
        res.body = std::move(response);
        res.set_header("Content-Type", "text/xml; charset=utf-8");
        if (large)
            ::malloc_trim(0);
    });
    server->set_error_handler([refusal](const httplib::Request&, httplib::Response& res) {
        // Bodies the transport refused (too large) still get a SOAP fault.
        if (res.status == 413 && res.body.empty()) {
            res.set_content(refusal(res.status), "text/xml; charset=utf-8");
            res.status = 500;
        }
    });
    const std::string host = address.empty() ? "0.0.0.0" : address;
    int bound =
        port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        error = "cannot listen on " + host + ":" + std::to_string(port);
        return false;
    }
    impl_->port = static_cast<std::uint16_t>(bound);
    impl_->server = std::move(server);
    httplib::Server* raw = impl_->server.get();
    impl_->thread = std::thread([raw] { raw->listen_after_bind(); });
    // A stop before the loop runs would be lost, so wait until it does.
    for (int k = 0; k < 5000 && !raw->is_running(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

std::uint16_t HttpEndpoint::Port() const {
    return impl_->port;
}

void HttpEndpoint::Stop() {
    if (!impl_->server)
        return;
    impl_->server->stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
    impl_->server.reset();
    impl_->port = 0;
}

}  // namespace platform::opc
