/*
 * Turns a Windows object name into the file name that shared memory is opened by. FromWindows
 * strips the namespace, adds the prefix and checks the result; SystemName then adds the scope and
 * the kind.
 */
#include "platform/shm/SharedName.h"

#include <unistd.h>

#include "platform/text/NoCase.h"

namespace platform {

namespace {

// NAME_MAX less room for "/quorvix-<uid>-semaphore-".
constexpr std::size_t kMaxBase = 200;

const char* KindTag(SharedKind kind) {
    switch (kind) {
        case SharedKind::Memory:
            return "mem";
        case SharedKind::Event:
            return "event";
        case SharedKind::Semaphore:
            return "sem";
    }
    return "?";
}

}  // namespace

std::optional<SharedName> SharedName::FromWindows(std::string_view name, std::string_view prefix) {
    SharedName result;
    constexpr std::string_view kGlobal = "Global\\";
    constexpr std::string_view kLocal = "Local\\";
    // At most one namespace is stripped: "Global\Local\x" is machine-wide with the base "Local\x".
    if (name.size() >= kGlobal.size() &&
        text::EqualsNoCase(name.substr(0, kGlobal.size()), kGlobal)) {
        result.machine_ = true;
        name.remove_prefix(kGlobal.size());
    } else if (name.size() >= kLocal.size() &&
               text::EqualsNoCase(name.substr(0, kLocal.size()), kLocal)) {
        name.remove_prefix(kLocal.size());
    }
    // Checked before the prefix is added, which would hide an empty name.
    if (name.empty())
        return std::nullopt;
    result.base_.assign(prefix);
    result.base_.append(name);
    if (result.base_.size() > kMaxBase)
        return std::nullopt;
    for (char c : result.base_)
        if (c == '/' || c == '\0')
            return std::nullopt;
    return result;
}

std::string SharedName::SystemName(SharedKind kind) const {
    // Programs under different effective users get different files for the same plain name.
    std::string scope = machine_ ? "global" : std::to_string(::geteuid());
    return "/quorvix-" + scope + "-" + KindTag(kind) + "-" + base_;
}

}  // namespace platform
