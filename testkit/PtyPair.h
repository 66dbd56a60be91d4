#pragma once
// A pseudo-terminal pair for serial tests: the port under test opens the slave's path as its
// device, the peer (this process or a program it starts) talks through the master. The slave
// is set raw and one descriptor on it is held for the pair's life, so the master never sees a
// hang-up while the port is closed and opened again. Pseudo-terminals carry bytes only: parity,
// break and modem lines need the fake line.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False when the pair could not be made (Error() says why).
    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& Error() const { return error_; }

    // The slave's device path ("/dev/pts/N").
    const std::string& DevicePath() const { return path_; }
    int master() const { return master_; }
    // The held descriptor on the slave (raw), for a bare exchange beside the port.
    int slave() const { return slave_; }

    // Closes this process's master, once a peer program holds its own copy.
    void CloseMaster();

    // Writes every byte to the master.
    bool WriteMaster(const std::vector<std::uint8_t>& bytes);
    bool WriteMaster(const std::string& bytes);
    // Reads from the master until count bytes came or the limit ran out.
    std::vector<std::uint8_t> ReadMaster(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string error_;
};

// Reads from fd until count bytes came or the limit ran out (a bare read for comparisons).
std::vector<std::uint8_t> ReadFully(int fd, std::size_t count, std::chrono::milliseconds limit);
// Writes every byte to fd.
bool WriteFully(int fd, const std::uint8_t* data, std::size_t count);

}  // namespace testkit
