/*
 * Counts what each client holds of a bounded room and decides whether it may have more. A user
 * name or peer address is first reduced to a client string, the key of the counts below.
 * ClientRoom does the bare arithmetic; ClientPlaces puts one behind a mutex and lets a call wait
 * by ticket until First picks it or its time runs out. Each place taken needs one Give, which
 * HeldPlace sees to when it goes out of scope.
 */
#include "platform/opc/ClientRoom.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace platform::opc {

std::string AddressKey(const sockaddr* a) {
    if (!a)
        return {};
    if (a->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a);
        // The length is given outright because address bytes may be zero, which would end a plain
        // C string early.
        return std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
    }
    if (a->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        const auto* bytes = reinterpret_cast<const char*>(&in6->sin6_addr);
        // A dual-stack socket shows an IPv4 peer as a mapped IPv6 address whose last 4 bytes are
        // the IPv4 one, so the peer gets the same key on either kind of socket.
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            return std::string(bytes + 12, 4);
        return std::string(bytes, 16);
    }
    return {};
}

std::string AddressText(const sockaddr* a) {
    char host[NI_MAXHOST] = "?";
    if (a)
        ::getnameinfo(a, a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in),
                      host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    return host;
}

// The kinds start with a letter of their own, and an address kind has a fixed length, so no
// client reads as another, nor a client followed by a name as another client and name.
std::string ClientOfUser(const std::string& user) {
    std::string client = "u";
    for (char ch : user)
        client += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return client;
}

std::string ClientOfAddress(const std::string& addressKey) {
    if (addressKey.size() == 4)
        return "4" + addressKey;
    if (addressKey.size() == 16)
        return "6" + addressKey.substr(0, 8);
    // Keys of any other size, such as the empty one for an unknown address family, all count as
    // one client.
    return "?";
}

std::string ClientText(const std::string& client) {
    if (client.empty())
        return {};
    char text[INET6_ADDRSTRLEN] = "?";
    if (client[0] == '4' && client.size() == 5) {
        ::inet_ntop(AF_INET, client.data() + 1, text, sizeof text);
        return text;
    }
    if (client[0] == '6' && client.size() == 9) {
        unsigned char bytes[16] = {};
        // Only the first 8 bytes are in the client; the rest stay zero, so the text names the
        // network, not a host.
        std::memcpy(bytes, client.data() + 1, 8);
        ::inet_ntop(AF_INET6, bytes, text, sizeof text);
        return std::string(text) + "/64";
    }
    if (client[0] == 'u')
        return client.substr(1);
    return "?";
}

// Within the share only the whole room counts; past it the reserve must stay free as well. With
// room 8, share 4 and reserve 2, a client alone reaches 6 places: the sixth gives 5 + 1 + 2 = 8,
// the seventh would give 9.
bool ClientRoom::MayTake(const std::string& client, std::size_t amount) const {
    if (total_ + amount > bounds_.room)
        return false;
    if (Held(client) + amount <= bounds_.share)
        return true;
    return total_ + amount + bounds_.reserve <= bounds_.room;
}

bool ClientRoom::Take(const std::string& client, std::size_t amount) {
    if (!MayTake(client, amount))
        return false;
    if (amount > 0) {
        held_[client] += amount;
        total_ += amount;
    }
    return true;
}

void ClientRoom::TakeBack(const std::string& client, std::size_t amount) {
    if (amount == 0)
        return;
    held_[client] += amount;
    total_ += amount;
}

void ClientRoom::Give(const std::string& client, std::size_t amount) {
    auto it = held_.find(client);
    if (it == held_.end() || amount == 0)
        return;
    // Giving more than is held gives back just what is held, so total_ stays the sum of held_; a
    // client down to zero leaves the map.
    amount = std::min(amount, it->second);
    total_ -= amount;
    if ((it->second -= amount) == 0)
        held_.erase(it);
}

std::size_t ClientRoom::Held(const std::string& client) const {
    auto it = held_.find(client);
    return it == held_.end() ? 0 : it->second;
}

std::string ClientRoom::MostPastShare() const {
    const std::string* most = nullptr;
    std::size_t amount = bounds_.share;
    for (const auto& [client, held] : held_)
        if (held > amount) {
            amount = held;
            most = &client;
        }
    return most ? *most : std::string();
}

void ClientPlaces::SetBounds(const PlaceBounds& bounds) {
    std::lock_guard lock(mutex_);
    const RoomBounds& now = bounds_.places;
    if (now.room == bounds.places.room && now.share == bounds.places.share &&
        now.reserve == bounds.places.reserve && bounds_.longestWait == bounds.longestWait &&
        bounds_.waitingPerClient == bounds.waitingPerClient)
        return;
    bounds_ = bounds;
    room_.SetBounds(bounds.places);
    // New bounds may let a waiting call in, so all of them ask again. Places held beyond lowered
    // bounds stay held until they are given back.
    freed_.notify_all();
}

bool ClientPlaces::First(const std::string& client, std::uint64_t ticket) const {
    if (!room_.MayTake(client, 1))
        return false;
    const std::size_t held = room_.Held(client);
    for (const auto& [t, other] : queue_) {
        // A waiting call that could not take a place now is passed over; otherwise it would hold
        // back others while a place stands free.
        if (t == ticket || !room_.MayTake(other, 1))
            continue;
        const std::size_t theirs = room_.Held(other);
        if (theirs < held || (theirs == held && t < ticket))
            return false;
    }
    return true;
}

bool ClientPlaces::Take(const std::string& client) {
    std::unique_lock lock(mutex_);
    // The highest ticket makes a new call lose every tie: waiting calls of clients that hold as
    // few go before it.
    if (First(client, std::numeric_limits<std::uint64_t>::max()))
        return room_.Take(client, 1);
    if (waiting_[client] >= bounds_.waitingPerClient) {
        if (waiting_[client] == 0)
            waiting_.erase(client);
        return false;
    }
    ++waiting_[client];
    const std::uint64_t ticket = nextTicket_++;
    queue_.emplace(ticket, client);
    const bool got =
        freed_.wait_for(lock, bounds_.longestWait, [&] { return First(client, ticket); });
    queue_.erase(ticket);
    if (--waiting_[client] == 0)
        waiting_.erase(client);
    if (got)
        room_.Take(client, 1);
    // Who is first has changed: the next in line may find a place too.
    freed_.notify_all();
    return got;
}

void ClientPlaces::Give(const std::string& client) {
    {
        std::lock_guard lock(mutex_);
        room_.Give(client, 1);
    }
    freed_.notify_all();
}

bool ClientPlaces::EnterWait(const std::string& client) {
    std::lock_guard lock(mutex_);
    // This wait is counted but gets no ticket, so First does not see it.
    std::size_t& mine = waiting_[client];
    if (mine >= bounds_.waitingPerClient) {
        if (mine == 0)
            waiting_.erase(client);
        return false;
    }
    ++mine;
    return true;
}

void ClientPlaces::LeaveWait(const std::string& client) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(client);
    if (it != waiting_.end() && --it->second == 0)
        waiting_.erase(it);
}

std::chrono::milliseconds ClientPlaces::LongestWait() const {
    std::lock_guard lock(mutex_);
    return bounds_.longestWait;
}

std::size_t ClientPlaces::Held(const std::string& client) const {
    std::lock_guard lock(mutex_);
    return room_.Held(client);
}

std::size_t ClientPlaces::Waiting(const std::string& client) const {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(client);
    return it == waiting_.end() ? 0 : it->second;
}

PlaceBounds SharedPlaces(std::size_t places, std::size_t waiting) {
    PlaceBounds b;
    b.places.room = places;
    b.places.share = std::max<std::size_t>(places / 2, 1);
    // For 8 places the share is 4 and the reserve 2. For 2 both are 1, so one client gets a single
    // place. For 1 the share is the whole room and nothing is reserved.
    b.places.reserve = places > b.places.share ? std::max<std::size_t>(places / 4, 1) : 0;
    b.waitingPerClient = waiting;
    b.longestWait = std::chrono::seconds(5);
    return b;
}

bool HeldPlace::Take(ClientPlaces* places, const std::string& client) {
    if (places_)
        return true;
    if (!places || !places->Take(client))
        return false;
    places_ = places;
    client_ = client;
    return true;
}

void HeldPlace::Give() {
    if (places_)
        places_->Give(client_);
    // Cleared so that the destructor does not give the place a second time.
    places_ = nullptr;
}

}  // namespace platform::opc
