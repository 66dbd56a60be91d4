/*
 * Runs one child at a time, started by posix_spawn or fork, and keeps our ends of its pipes. Start
 * and Fork first kill and reap the previous child and close its pipes. ended_ guards pid_: once a
 * child is reaped the system may give its number to another process, so signals and waits stop
 * there. Reaped stores status_ before ended_, so a thread that sees Ended() turn true can read the
 * status.
 */
#include "platform/process/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    // Close-on-exec keeps both ends out of every program we start; only the copies dup2 makes,
    // which lack the flag, get through.
    bool Open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void Close() {
        for (int& f : fd) {
            if (f >= 0)
                ::close(f);
            f = -1;
        }
    }
};

// Adds the file action for one standard stream; the child's end of a pipe goes to `pipe`.
void Redirect(posix_spawn_file_actions_t& actions, int target, Stream how,
              const std::filesystem::path& file, Pipe& pipe) {
    switch (how) {
        case Stream::Inherit:
            break;
        case Stream::Null:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                             target == 0 ? O_RDONLY : O_WRONLY, 0);
            break;
        case Stream::File:
            posix_spawn_file_actions_addopen(&actions, target, file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
            break;
        case Stream::Pipe:
            // The child reads its input from end 0 and writes its output to end 1.
            posix_spawn_file_actions_adddup2(&actions, target == 0 ? pipe.fd[0] : pipe.fd[1],
                                             target);
            break;
        case Stream::Output:
            // Copies whatever descriptor 1 is by then. The actions run in the order added, so
            // standard output has to be redirected before standard error.
            posix_spawn_file_actions_adddup2(&actions, 1, target);
            break;
    }
}

}  // namespace

ChildProcess::~ChildProcess() {
    Kill();
    ClosePipes();
}

bool ChildProcess::Start(const ChildOptions& options) {
    Kill();
    ClosePipes();
    Pipe pipes[3];
    const Stream streams[3] = {options.in, options.out, options.err};
    for (int i = 0; i < 3; ++i) {
        if (streams[i] == Stream::Pipe && !pipes[i].Open()) {
            for (auto& p : pipes)
                p.Close();
            return false;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    Redirect(actions, 0, options.in, {}, pipes[0]);
    // Output has a meaning for standard error only; here it would copy descriptor 1 onto itself,
    // so it is taken as Inherit.
    Redirect(actions, 1, options.out == Stream::Output ? Stream::Inherit : options.out,
             options.outFile, pipes[1]);
    Redirect(actions, 2, options.err, options.errFile, pipes[2]);
    for (const auto& [ours, theirs] : options.descriptors)
        posix_spawn_file_actions_adddup2(&actions, ours, theirs);

    // Signals blocked by a waiting thread of ours must not stay blocked in the child.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the mask set above would be ignored.
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (options.ownGroup) {
        // Group 0 means a new group numbered like the child's own pid.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    // argv will point into these strings, so they are all added before the first pointer is taken:
    // growing the vector later would move them. They also have to live until the spawn call.
    std::vector<std::string> args;
    args.push_back(options.name.empty() ? options.program : options.name);
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy;
    std::vector<char*> envp;
    if (options.environment) {
        envCopy = *options.environment;
        for (auto& e : envCopy)
            envp.push_back(e.data());
        // An environment that is given but empty yields just this null, so the child starts with
        // no variables rather than ours.
        envp.push_back(nullptr);
    }
    char** env = options.environment ? envp.data() : environ;

    pid_t pid = -1;
    int rc = options.searchPath
                 ? posix_spawnp(&pid, options.program.c_str(), &actions, &attr, argv.data(), env)
                 : posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    // The child's ends stay with the child only.
    if (pipes[0].fd[0] >= 0)
        ::close(std::exchange(pipes[0].fd[0], -1));
    // If we kept a write end open, reading the child's output would never reach its end, even
    // after the child is gone.
    for (int i = 1; i < 3; ++i) {
        if (pipes[i].fd[1] >= 0)
            ::close(std::exchange(pipes[i].fd[1], -1));
    }
    if (rc != 0) {
        for (auto& p : pipes)
            p.Close();
        // posix_spawn returns its error instead of setting errno. It is stored after the closes,
        // which could overwrite it.
        errno = rc;
        return false;
    }
    in_ = pipes[0].fd[1];
    out_ = pipes[1].fd[0];
    err_ = pipes[2].fd[0];
    pid_ = pid;
    status_ = -1;
    ended_ = false;
    return true;
}

bool ChildProcess::Fork(const std::function<int()>& body) {
    Kill();
    ClosePipes();
    // Only the calling thread exists in the copy. A mutex another thread held at this moment stays
    // locked there, so `body` must not need one.
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    // _exit skips the exit handlers and the flushing of stdio buffers, so output still buffered by
    // the parent is not written twice.
    if (pid == 0)
        ::_exit(body());
    pid_ = pid;
    status_ = -1;
    ended_ = false;
    return true;
}

void ChildProcess::Reaped(int waitStatus) {
    // Exit code 3 gives 3 and SIGKILL (9) gives 1009; exit codes end at 255, so the two cannot be
    // confused.
    status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 1000 + WTERMSIG(waitStatus);
    ended_ = true;
}

bool ChildProcess::Wait(std::chrono::milliseconds limit) {
    if (ended_)
        return true;
    // A limit of 0 still makes one check before giving up, which Running relies on.
    auto end = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int s = 0;
        pid_t r = ::waitpid(pid_, &s, WNOHANG);
        if (r == pid_) {
            Reaped(s);
            return true;
        }
        // The exit code is lost in this case, so status_ stays -1.
        if (r < 0 && errno != EINTR) {  // reaped elsewhere: nothing left to wait for
            ended_ = true;
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, end - now));
        // The pauses run 1, 2, 4, 8, 16 and then 20 ms: a short-lived child is noticed quickly, a
        // long one costs few wake-ups.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

void ChildProcess::Wait() {
    if (ended_)
        return;
    int s = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &s, 0)) < 0 && errno == EINTR) {
    }
    if (r == pid_)
        Reaped(s);
    else
        ended_ = true;
}

void ChildProcess::Signal(int sig) {
    // The pid test matters as well: kill with -1 would signal every process we may signal.
    if (pid_ > 0 && !ended_)
        ::kill(pid_, sig);
}

void ChildProcess::Kill() {
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        // Reaping right away leaves no zombie, and sets ended_ so that a second Kill does nothing.
        Wait();
    }
}

void ChildProcess::CloseInput() {
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

void ChildProcess::ClosePipes() {
    for (int* fd : {&in_, &out_, &err_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

}  // namespace platform
