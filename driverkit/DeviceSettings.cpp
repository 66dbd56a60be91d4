/*
 * Keeps one process-wide table of the ports, modem lines and data files that devices hold, and
 * refuses a device whose terms differ from those of a present holder. ClaimPort brings the name
 * into a comparable form, drops the owner's earlier claim and compares the rest under the mutex;
 * ReleasePort removes the entry. Owners are known by their address alone, so the same pointer must
 * be used for claim and release.
 */
#include "driverkit/DeviceSettings.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/serial/SerialPort.h"

namespace driverkit {

namespace {

struct Held {
    PortClaim claim;
    std::string where;  // the port as every device's claim of it reads the same
};

struct Registry {
    std::mutex mutex;
    std::map<const void*, Held> held;
};

// Never destroyed: links are released at program end, after static objects may be gone.
Registry& Claims() {
    static Registry* registry = new Registry;
    return *registry;
}

const char* KindText(PortClaim::Kind kind) {
    switch (kind) {
        case PortClaim::kSerialPort:
            return "serial port";
        case PortClaim::kModemLine:
            return "modem line";
        default:
            return "data file";
    }
}

// Brings different spellings of one resource to the same text. If no device path or absolute path
// can be had, the name itself is compared.
std::string Where(const PortClaim& claim) {
    switch (claim.kind) {
        case PortClaim::kSerialPort: {
            // "COM1:" is how dialogs write COM1.
            std::string name = claim.name;
            if (!name.empty() && name.back() == ':')
                name.pop_back();
            const std::string path = platform::SerialDevicePath(name);
            return path.empty() ? name : path;
        }
        case PortClaim::kDataFile: {
            std::error_code error;
            const std::filesystem::path path = std::filesystem::absolute(claim.name, error);
            // Normalizing works on the text only: "data/../Tank.dat" equals "Tank.dat", but
            // symbolic links are not followed.
            return error ? claim.name : path.lexically_normal().string();
        }
        default:
            return claim.name;
    }
}

}  // namespace

std::string ClaimPort(const void* owner, const PortClaim& claim) {
    Registry& registry = Claims();
    // Worked out before the lock is taken, so path lookups do not hold up other devices.
    const std::string where = claim.kind == PortClaim::kNone ? std::string() : Where(claim);
    std::lock_guard<std::mutex> lock(registry.mutex);
    // The old claim goes first, so an owner never conflicts with itself when its terms change, and
    // it holds nothing if the new claim is refused.
    registry.held.erase(owner);
    if (claim.kind == PortClaim::kNone)
        return std::string();
    for (const auto& [other, theirs] : registry.held) {
        if (theirs.claim.kind != claim.kind || theirs.where != where)
            continue;
        const std::vector<std::string>& a = claim.terms;
        const std::vector<std::string>& b = theirs.claim.terms;
        // Runs to the end of the longer list, so a term that only one side has is a difference too
        // and is reported against "nothing".
        for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
            const std::string mine = i < a.size() ? a[i] : "nothing";
            const std::string other = i < b.size() ? b[i] : "nothing";
            if (mine == other)
                continue;
            const std::string kind = KindText(claim.kind);
            return kind + " " + claim.name + " is held by another device whose text says " + other +
                   " where this one says " + mine + "; the devices of one " + kind +
                   " must agree on it";
        }
    }
    registry.held.emplace(owner, Held{claim, where});
    return std::string();
}

void ReleasePort(const void* owner) {
    Registry& registry = Claims();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.held.erase(owner);
}

}  // namespace driverkit
