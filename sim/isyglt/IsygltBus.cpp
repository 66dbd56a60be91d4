/*
 * A worker thread polls the descriptor, gathers what it reads, cuts out orders whose checksum
 * holds and answers them from the bus image. The public methods run on the caller's thread and
 * meet the worker only through state under one mutex: the image, the scripted misbehaviour and the
 * counters. The worker keeps that mutex from taking in bytes until the answers are written, so a
 * setting changes between batches of bytes and not in the middle of an answer. The waiting methods
 * sleep on one condition variable, notified when bytes arrive, an order is accepted or an
 * unfinished one is dropped.
 */
#include "sim/isyglt/IsygltBus.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {

namespace {

constexpr char kOrderText[] = "$$$ORDER_";
constexpr std::size_t kOrderTextSize = sizeof kOrderText - 1;

}  // namespace

// The thread is the last member declared, so everything Run touches is initialised before it
// starts.
IsygltBus::IsygltBus(int fd) : fd_(fd), thread_([this] { Run(); }) {}

IsygltBus::~IsygltBus() {
    stop_.store(true);
    thread_.join();
}

IsygltBus::Bytes IsygltBus::Reply(std::uint8_t code, std::uint8_t data1, std::uint8_t data2) {
    // The checksum is the sum of the three bytes modulo 256: 22, 200 and 100 add up to 322 and
    // give 66.
    return {'$', '$', '$', code, data1, data2, static_cast<std::uint8_t>(code + data1 + data2)};
}

std::uint8_t IsygltBus::Byte(std::uint16_t busAddress) {
    std::lock_guard lock(mutex_);
    return busAddress < image_.size() ? image_[busAddress] : 0;
}

void IsygltBus::SetByte(std::uint16_t busAddress, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    if (busAddress < image_.size())
        image_[busAddress] = value;
}

void IsygltBus::BeforeAck(std::vector<Bytes> replies) {
    std::lock_guard lock(mutex_);
    beforeAck_ = std::move(replies);
}

void IsygltBus::AmongData(std::vector<Bytes> replies) {
    std::lock_guard lock(mutex_);
    amongData_ = std::move(replies);
}

void IsygltBus::SpoilChecksums(int n) {
    std::lock_guard lock(mutex_);
    spoil_ = n;
}

void IsygltBus::WithholdAcks(int n) {
    std::lock_guard lock(mutex_);
    withhold_ = n;
}

void IsygltBus::SetSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void IsygltBus::SetDeadAddress(int busAddress) {
    std::lock_guard lock(mutex_);
    dead_ = busAddress;
}

bool IsygltBus::WritesDead(const std::uint8_t* d, std::size_t length) const {
    if (dead_ < 0)
        return false;
    const auto named = [&](std::uint8_t area, std::uint8_t address) {
        return area * 256 + address == dead_;
    };
    if (d[0] == 1)
        return length == 5 && named(d[1], d[2]);
    if (d[0] == 5) {
        // The count in the order is capped by the triples its length has room for: length 8 with a
        // count of 5 gives 2.
        const std::size_t n = length >= 2 ? std::min<std::size_t>(d[1], (length - 2) / 3) : 0;
        for (std::size_t i = 0; i < n; ++i)
            if (named(d[2 + 3 * i], d[3 + 3 * i]))
                return true;
    }
    return false;
}

void IsygltBus::SetAskedOrder(bool on) {
    std::lock_guard lock(mutex_);
    askedOrder_ = on;
}

std::vector<IsygltBus::Bytes> IsygltBus::Orders() {
    std::lock_guard lock(mutex_);
    return orders_;
}

void IsygltBus::ClearOrders() {
    std::lock_guard lock(mutex_);
    orders_.clear();
}

int IsygltBus::BadOrders() {
    std::lock_guard lock(mutex_);
    return bad_;
}

bool IsygltBus::WaitForOrders(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Counts the orders now held, so ClearOrders starts the count afresh, while the byte and drop
    // counts keep growing for the life of the bus.
    return changed_.wait_for(lock, limit, [&] { return orders_.size() >= n; });
}

bool IsygltBus::WaitForBytes(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return taken_ >= n; });
}

bool IsygltBus::WaitForDropped(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return dropped_ >= n; });
}

void IsygltBus::Run() {
    while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms limit bounds how long a quiet line delays both the look at the stop flag and
        // the check for an abandoned order.
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
            Quiet();
            continue;
        }
        std::uint8_t buffer[512];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0)
            Take(buffer, static_cast<std::size_t>(n));
    }
}

void IsygltBus::Take(const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(mutex_);
    taken_ += count;
    changed_.notify_all();
    deadline_.Arm(kCharacterMs);
    pending_.insert(pending_.end(), bytes, bytes + count);
    for (;;) {
        // Bytes before an order's text are line noise.
        auto start =
            std::search(pending_.begin(), pending_.end(), kOrderText, kOrderText + kOrderTextSize);
        pending_.erase(pending_.begin(), start);
        if (pending_.size() < kOrderTextSize + 1)
            return;
        const std::size_t length = pending_[kOrderTextSize];
        // The length byte counts command and data but not the two checksum bytes: length 5 makes 9
        // + 1 + 5 + 2 = 17 bytes.
        const std::size_t total = kOrderTextSize + 1 + length + 2;
        if (pending_.size() < total)
            return;
        Bytes order(pending_.begin(), pending_.begin() + static_cast<long>(total));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(total));
        unsigned sum = 0;
        for (std::size_t i = kOrderTextSize + 1; i < total - 2; ++i)
            sum += order[i];
        // The checksum comes high byte first and covers command and data only: 1, 2, 5, 1, 8 must
        // be followed by 0, 17.
        const unsigned given = order[total - 2] * 256u + order[total - 1];
        // An order of length 0 counts as bad because Handle reads the command byte unchecked.
        if (length < 1 || (sum & 0xFFFF) != given) {
            ++bad_;
            continue;
        }
        // Recorded before it is handled, so silenced and withheld orders count too. A waiter needs
        // the mutex to see it, and by then Handle is done.
        orders_.push_back(order);
        changed_.notify_all();
        Handle(order);
    }
}

void IsygltBus::Quiet() {
    std::lock_guard lock(mutex_);
    // Only a pause the bus saw: bytes read late because the bus was held up came in time.
    if (pending_.empty() || !deadline_.Passed())
        return;
    pending_.clear();  // an order the server gave up
    ++dropped_;
    changed_.notify_all();
}

// Runs with the mutex held by Take, so neither this nor Send may lock it. An order refused by one
// of the first three checks leaves the replies queued for before the acknowledgement in place for
// a later order.
void IsygltBus::Handle(const Bytes& order) {
    if (silent_)
        return;
    if (withhold_ > 0) {
        --withhold_;
        return;
    }
    const std::uint8_t* d = order.data() + kOrderTextSize + 1;
    const std::size_t length = order[kOrderTextSize];
    if (WritesDead(d, length))
        return;
    for (Bytes& r : std::exchange(beforeAck_, {}))
        Send(r);
    switch (d[0]) {
        case 7: {
            const std::size_t n = length >= 2 ? std::min<std::size_t>(d[1], (length - 2) / 2) : 0;
            Send(Reply(28, 0, 0));
            std::vector<Bytes> data;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t area = d[2 + 2 * i], address = d[3 + 2 * i];
                // An area outside the image gets no data reply, which also keeps the index in
                // range; the acknowledgement has already gone out.
                if (area < kAreas)
                    data.push_back(Reply(area, address, image_[area * 256u + address]));
            }
            if (!askedOrder_)
                std::reverse(data.begin(), data.end());
            std::vector<Bytes> among = std::exchange(amongData_, {});
            for (std::size_t i = 0; i < data.size(); ++i) {
                Send(data[i]);
                if (i == 0)
                    for (Bytes& r : among)
                        Send(r);
            }
            break;
        }
        case 1:
            if (length == 5 && d[1] < kAreas) {
                std::uint8_t& b = image_[d[1] * 256u + d[2]];
                // The last byte is a mask: a nonzero d[3] sets its bits, zero clears them.
                // Clearing mask 8 in a byte of 9 leaves 1.
                b = d[3] ? static_cast<std::uint8_t>(b | d[4])
                         : static_cast<std::uint8_t>(b & ~d[4]);
            }
            Send(Reply(28, 0, 0));
            break;
        case 5: {
            const std::size_t n = length >= 2 ? std::min<std::size_t>(d[1], (length - 2) / 3) : 0;
            // Triples are applied in order, so the last value wins when an address is repeated.
            for (std::size_t i = 0; i < n; ++i)
                if (d[2 + 3 * i] < kAreas)
                    image_[d[2 + 3 * i] * 256u + d[3 + 3 * i]] = d[4 + 3 * i];
            Send(Reply(28, 0, 0));
            break;
        }
        default:
            Send(Reply(29, 0, 0));
            break;
    }
}

void IsygltBus::Send(Bytes reply) {
    // Acknowledgements and scripted replies of seven bytes use up the spoil count as well. Adding
    // one always makes the checksum wrong, even when 255 wraps to 0.
    if (spoil_ > 0 && reply.size() == 7) {
        --spoil_;
        ++reply[6];
    }
    const std::uint8_t* p = reply.data();
    std::size_t left = reply.size();
    while (left > 0) {
        ssize_t w = ::write(fd_, p, left);
        if (w <= 0)
            return;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

}  // namespace sim
