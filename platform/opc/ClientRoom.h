#pragma once
// What clients of XML-DA share, and how: every bounded room (body bytes, parse and lookup places,
// ids outside the address space, remembered refusals) counts what each client holds. A client is
// the signed-in user, else its address (an IPv6 one by its /64: whoever has one address of it
// has them all), so one user's many connections and addresses are one client, and so are the
// clients behind one address that send no credentials.
//
// The rule, one for every room: a client may take up to its share at any time (when the room has
// it); past its share only while the room keeps its reserve free. So a client alone may use most
// of a room, and however many connections it opens, the reserve stays for clients within their
// shares. Places add a wait: a client that finds none waits a while, freed places go first to
// the waiting client that holds the fewest, and each client waits in a few places at most, so
// waiting holds up no worker that others need.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct sockaddr;

namespace platform::opc {

// A peer's address as a key: 4 bytes for IPv4 (also when mapped into IPv6), 16 for IPv6; and as
// a log shows it.
std::string AddressKey(const sockaddr* address);
std::string AddressText(const sockaddr* address);

// The client of a signed-in user (its name compared without regard to case) and of an address
// key; and the client as a log names it ("op", "192.0.2.7", "2001:db8:1:2::/64").
std::string ClientOfUser(const std::string& user);
std::string ClientOfAddress(const std::string& addressKey);
std::string ClientText(const std::string& client);

struct RoomBounds {
    std::size_t room = 0;     // in all
    std::size_t share = 0;    // one client's at any time
    std::size_t reserve = 0;  // kept free of what clients hold past their shares
};

// A room by amounts (bytes, places). Not locked: its owner guards it with its own lock.
class ClientRoom {
public:
    explicit ClientRoom(RoomBounds bounds = {}) : bounds_(bounds) {}
    void SetBounds(RoomBounds bounds) { bounds_ = bounds; }
    const RoomBounds& Bounds() const { return bounds_; }
    // Nothing is held any more.
    void Clear() {
        held_.clear();
        total_ = 0;
    }

    // Whether the client may take `amount` more now.
    bool MayTake(const std::string& client, std::size_t amount) const;
    bool Take(const std::string& client, std::size_t amount);
    void Give(const std::string& client, std::size_t amount);
    // Takes again what the client has just given back (a thing of its own put in the place of
    // another), whatever the rule says now.
    void TakeBack(const std::string& client, std::size_t amount);
    std::size_t Held(const std::string& client) const;
    std::size_t Total() const { return total_; }
    // The client that holds the most past its share; empty when none does.
    std::string MostPastShare() const;

private:
    RoomBounds bounds_;
    std::size_t total_ = 0;
    std::map<std::string, std::size_t> held_;
};

struct PlaceBounds {
    RoomBounds places;
    std::size_t waitingPerClient = 0;  // calls of one client that may wait at once
    std::chrono::milliseconds longestWait{0};
};

// Places one call holds while it works (a parse, a lookup), taken one at a time: a call that
// finds none waits for one. Locked.
class ClientPlaces {
public:
    explicit ClientPlaces(PlaceBounds bounds = {}) : bounds_(bounds) {}
    void SetBounds(const PlaceBounds& bounds);

    // A place for the client, waiting for one at most the longest wait: false when the client
    // has its most calls waiting already, or the wait ran out.
    bool Take(const std::string& client);
    void Give(const std::string& client);

    // A wait of the client's for something else that frees a worker's call soon (another call's
    // lookup of the same id): counted among the client's waiting calls. False when it has its
    // most waiting. Leave ends it.
    bool EnterWait(const std::string& client);
    void LeaveWait(const std::string& client);
    std::chrono::milliseconds LongestWait() const;

    std::size_t Held(const std::string& client) const;
    std::size_t Waiting(const std::string& client) const;

private:
    // Whether the client, waiting since `ticket`, is the one a free place goes to now.
    bool First(const std::string& client, std::uint64_t ticket) const;

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    PlaceBounds bounds_;
    ClientRoom room_{bounds_.places};
    std::map<std::string, std::size_t> waiting_;  // per client
    std::map<std::uint64_t, std::string> queue_;  // waiting calls by ticket
    std::uint64_t nextTicket_ = 0;
};

// Places of a room for calls: a client's share is half of them, and the last quarter is kept
// for clients within their shares; `waiting` calls of a client may wait for one, up to 5 s.
PlaceBounds SharedPlaces(std::size_t places, std::size_t waiting);

// A place taken from some places, given back when it goes.
class HeldPlace {
public:
    HeldPlace() = default;
    ~HeldPlace() { Give(); }
    HeldPlace(const HeldPlace&) = delete;
    HeldPlace& operator=(const HeldPlace&) = delete;

    // True when the call holds a place (taken now or before).
    bool Take(ClientPlaces* places, const std::string& client);
    void Give();

private:
    ClientPlaces* places_ = nullptr;
    std::string client_;
};

}  // namespace platform::opc
