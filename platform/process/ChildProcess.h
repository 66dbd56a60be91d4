#pragma once
// Child processes: the one place that starts them, so that every caller (activation, service
// control, the tests) gets the same standard streams, signal mask and process group, and a
// wait that ends at a deadline.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Where a standard stream of the child goes.
enum class Stream {
    Inherit,  // ours
    Null,     // /dev/null
    Pipe,     // a pipe whose other end we keep
    File,     // a file, created or emptied (mode 0600)
    Output,   // standard error only: where its standard output goes
};

struct ChildOptions {
    // The program: a path, or a bare name looked up in PATH when `searchPath` is set.
    std::string program;
    // The arguments after the program's own name (argv[0] is `program`, or `name` when set).
    std::vector<std::string> arguments;
    std::string name;
    // The environment as NAME=value texts; none: ours.
    std::optional<std::vector<std::string>> environment;
    Stream in = Stream::Inherit;
    Stream out = Stream::Inherit;
    Stream err = Stream::Inherit;
    std::filesystem::path outFile;  // for Stream::File
    std::filesystem::path errFile;
    // Further descriptors handed over: (ours, its number in the child).
    std::vector<std::pair<int, int>> descriptors;
    // A process group of its own: a terminal's Ctrl+C then reaches only the foreground program.
    bool ownGroup = false;
    bool searchPath = false;
};

class ChildProcess {
public:
    ChildProcess() = default;
    // A child that still runs is killed (SIGKILL) and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program with an empty signal mask; false when it could not be started.
    // A child started before is killed first.
    bool Start(const ChildOptions& options);
    // Runs `body` in a copy of this process; the copy ends with the result of `body`.
    bool Fork(const std::function<int()>& body);

    int Pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    // Waits up to `limit` for the end; true once the child has ended (or none was started).
    bool Wait(std::chrono::milliseconds limit);
    // Waits for the end however long it takes. One thread waits; others may ask Ended().
    void Wait();
    bool Ended() const { return ended_.load(); }
    bool Running() { return pid_ > 0 && !Wait(std::chrono::milliseconds(0)); }
    // The exit code, 1000 + the signal when a signal ended it, -1 while unknown.
    int Status() const { return status_; }

    // Sends the signal while the child runs.
    void Signal(int sig);
    // Kills the child (SIGKILL) and reaps it.
    void Kill();

    // Our ends of the pipes (Stream::Pipe), -1 otherwise. Closing the input ends its stdin.
    int Input() const { return in_; }
    int Output() const { return out_; }
    int Error() const { return err_; }
    void CloseInput();

private:
    void Reaped(int waitStatus);
    void ClosePipes();

    int pid_ = -1;
    std::atomic<bool> ended_{true};
    int status_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
};

}  // namespace platform
