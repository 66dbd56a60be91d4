// The single-instance guard and the supervisor notification, within one process.

#include "platform/os/InstanceGuard.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/os/ServiceControl.h"
#include "testkit/TempRoot.h"

using namespace platform;

TEST(InstanceGuard, OneHolderAtATimeAndReleasedOnEnd) {
    testkit::TempRoot root;
    InstanceGuard first;
    ASSERT_TRUE(first.Acquire("Quorvix-guard"));
    {
        InstanceGuard second;
        EXPECT_FALSE(second.Acquire("Quorvix-guard"));
        // The same object can try again after a refusal. Its end releases this name and leaves the
        // one held by first alone.
        EXPECT_TRUE(second.Acquire("Other-guard")) << "another name is another guard";
    }
    // Released by hand while first is still in scope, so the next success is owed to Release and
    // not to a destructor.
    first.Release();
    InstanceGuard third;
    EXPECT_TRUE(third.Acquire("Quorvix-guard"));
    EXPECT_FALSE(InstanceGuard().Acquire("../escape")) << "a name is no path";
}

TEST(InstanceGuard, ASymbolicLinkIsNotFollowed) {
    testkit::TempRoot root;
    // The link points at nothing: opening the lock file through it would create the target, which
    // the last check rules out.
    std::filesystem::create_symlink(root.path() / "elsewhere", root.path() / "Linked.lock");
    InstanceGuard guard;
    EXPECT_FALSE(guard.Acquire("Linked"));
    EXPECT_FALSE(std::filesystem::exists(root.path() / "elsewhere"));
}

// An unset variable and a relative path both give false; the third case supplies a real socket.
TEST(NotifySupervisor, SendsToTheSocketOnlyWhenOneIsNamed) {
    testkit::TempRoot root;
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(NotifySupervisor("READY=1"));
    ::setenv("NOTIFY_SOCKET", "relative/path", 1);
    EXPECT_FALSE(NotifySupervisor("READY=1"));

    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (root.path() / "notify").string();
    std::strcpy(addr.sun_path, path.c_str());
    // The socket must be bound before the notification. The datagram then waits in its queue, so
    // one thread can send first and receive afterwards.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    EXPECT_TRUE(NotifySupervisor("READY=1\nSTATUS=Running"));
    char buffer[256] = {};
    // Does not block: if nothing was sent, recv returns -1 and the comparison fails against an
    // empty string.
    ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "READY=1\nSTATUS=Running");
    ::close(fd);
    ::unsetenv("NOTIFY_SOCKET");
}
