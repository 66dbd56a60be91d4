#pragma once
// Names of shared objects (memory, events, semaphores) as the system's programs give them:
// "Global\name" is machine-wide, "Local\name" and a plain name belong to the user who runs the
// program. A prefix (a setting) goes in front of the name, so that test runs side by side never
// meet. On Linux each name becomes one file name below /dev/shm, with the kind of the object in
// it, so a memory and an event of the same name stay apart.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class SharedKind { Memory, Event, Semaphore };

class SharedName {
public:
    // nullopt for a name that cannot be one (empty, "/" or NUL in it, too long).
    static std::optional<SharedName> FromWindows(std::string_view name,
                                                 std::string_view prefix = {});

    bool MachineWide() const { return machine_; }
    // The name without its namespace, with the prefix.
    const std::string& Base() const { return base_; }
    // The name shm_open takes: "/quorvix-global-<kind>-<base>" or "/quorvix-<uid>-<kind>-<base>".
    std::string SystemName(SharedKind kind) const;

private:
    bool machine_ = false;
    std::string base_;
};

}  // namespace platform
