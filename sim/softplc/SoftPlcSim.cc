// A soft PLC runtime for tests: it creates the shared memory, the events "send" and "ready" and
// the semaphore "free", and answers request records on an in-memory image. It is a test peer,
// never the real runtime, and reads the record by its own offsets.
//
//   SoftPlcSim --prefix P [--plain] [--no-semaphore] [--mode 0600] [--owner UID]
//
// It prints "ready" once its objects exist, then takes one command per line on stdin and
// answers each with one line:
//   answer ok|fail|never|late MS|overcount N   how to answer from now on
//   answer status N                            ok, with N as the value family's success
//   semaphore                                  create the semaphore (after --no-semaphore)
//   free                                       "free 1" when the semaphore is available
//   last                                       "last N w0 .. w6": exchanges so far, the last
//                                              request's first seven words
//   get AREA BLOCK OFFSET LEN                  "data HEX" (AREA M, E, A, D or S; byte offsets)
//   set AREA BLOCK OFFSET HEX                  "ok"
//   quit (or end of input)                     remove the objects and end

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shm/SharedMemory.h"
#include "platform/shm/SharedSync.h"

namespace {

using namespace platform;

// Bytes copied each way per exchange, fewer than the shared memory holds. Every limit on the data
// in a record is derived from this.
constexpr std::size_t kCrossing = 32767;
constexpr std::size_t kMemorySize = 65536;
constexpr std::size_t kAreaBytes = 65536;
constexpr std::size_t kBlockBytes = 131072;  // 65536 words
constexpr std::size_t kDirectoryBytes = 512;

// How Serve and the two answer methods treat a request. Never and Late still carry the request out
// on the image; Never only withholds the answer and Late delays it. Overcount changes block reads
// and nothing else.
enum class Mode { Ok, Fail, Never, Late, Overcount };

struct Settings {
    std::string prefix;
    bool global = true;
    bool semaphore = true;
    SharedAccess access;
};

// The data behind the requests and the "get" and "set" commands. It does no locking of its own:
// Runtime reaches it with mutex_ held.
class Image {
public:
    // The bytes of an area, or nullptr for an area the image does not have.
    std::vector<std::uint8_t>* Area(char area, std::uint16_t block) {
        switch (area) {
            case 'M':
                return &m_;
            case 'E':
                return &e_;
            case 'A':
                return &a_;
            case 'S':
                return &system_;
            case 'D': {
                // A data block comes into being, zero filled, when first asked for, so every block
                // number is valid and a read of an unwritten block gives zeros.
                auto& b = blocks_[block];
                if (b.empty())
                    b.assign(kBlockBytes, 0);
                return &b;
            }
        }
        return nullptr;
    }

private:
    std::vector<std::uint8_t> m_ = std::vector<std::uint8_t>(kAreaBytes);
    std::vector<std::uint8_t> e_ = std::vector<std::uint8_t>(kAreaBytes);
    std::vector<std::uint8_t> a_ = std::vector<std::uint8_t>(kAreaBytes);
    std::vector<std::uint8_t> system_ = std::vector<std::uint8_t>(kBlockBytes);
    std::map<std::uint16_t, std::vector<std::uint8_t>> blocks_;
};

// Record words are stored low byte first: the bytes 22 00 are word 34.
std::uint16_t Word(const std::uint8_t* r, std::size_t offset) {
    return static_cast<std::uint16_t>(r[offset] | (r[offset + 1] << 8));
}

// Stores the low 16 bits of the value; higher bits are dropped.
void PutWord(std::uint8_t* r, std::size_t offset, std::uint32_t value) {
    r[offset] = static_cast<std::uint8_t>(value);
    r[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Compares against the bytes left after the offset instead of adding offset and size, so a huge
// size cannot wrap around and pass. A null area does not fit.
bool Fits(const std::vector<std::uint8_t>* area, std::size_t offset, std::size_t bytes) {
    return area && offset <= area->size() && bytes <= area->size() - offset;
}

// Serves requests on one thread while commands arrive on another. Create must succeed before Serve
// runs, since Serve uses the memory and events without checking them. The image, the answer mode
// and the last request are shared by both threads under mutex_. To end, call Stop and then join
// the serving thread.
class Runtime {
public:
    explicit Runtime(const Settings& settings) : settings_(settings) {}

    bool Create() {
        memory_ = SharedMemory::Create(Name("vexa7_memory"), kMemorySize, settings_.access);
        send_ = SharedEvent::Create(Name("vexa7_send"), false, false, settings_.access);
        ready_ = SharedEvent::Create(Name("vexa7_ready"), true, false, settings_.access);
        return memory_ && send_ && ready_ && (!settings_.semaphore || CreateSemaphore());
    }

    // Calling it again keeps the existing semaphore and reports success. It takes mutex_ itself,
    // so it must not be called with that lock held.
    bool CreateSemaphore() {
        std::lock_guard lock(mutex_);
        if (!free_)
            free_ = SharedSemaphore::Create(Name("vexa7_free"), 1, 1, settings_.access);
        return free_ != nullptr;
    }

    void Serve() {
        std::vector<std::uint8_t> record(kCrossing);
        while (!stop_) {
            // The short wait bounds how long a stop request can go unnoticed while no request
            // arrives.
            if (!send_->Wait(50))
                continue;
            // The answer is built in a private copy, so a client sees nothing of it in the shared
            // memory until it is complete.
            std::memcpy(record.data(), memory_->Data(), kCrossing);
            Mode mode;
            int late;
            {
                std::lock_guard lock(mutex_);
                ++exchanges_;
                // Kept before Answer runs, because Answer writes over the request's words.
                std::memcpy(last_, record.data(), sizeof last_);
                mode = mode_;
                late = late_;
                Answer(record.data());
            }
            // The shared memory keeps the request as it was and "ready" is not set, yet a write
            // has already changed the image.
            if (mode == Mode::Never)
                continue;
            if (mode == Mode::Late) {
                std::unique_lock lock(mutex_);
                // The wait gives up mutex_, so commands are still answered during the delay, and
                // Stop cuts it short.
                stopped_.wait_for(lock, std::chrono::milliseconds(late),
                                  [&] { return stop_.load(); });
            }
            // The copy must come before the event: a client woken earlier could read its own
            // request as the answer.
            std::memcpy(memory_->Data(), record.data(), kCrossing);
            ready_->Set();
        }
    }

    void Stop() {
        {
            // Set under the lock so that a late answer cannot test stop_, miss the change and then
            // sleep through the notification.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
    }

    std::string Command(const std::string& line) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        // Held for the whole command, so a command sees the image before or after a request, not
        // in the middle of one.
        std::lock_guard lock(mutex_);
        if (word == "answer") {
            std::string how;
            in >> how;
            if (how == "ok")
                mode_ = Mode::Ok;
            else if (how == "fail")
                mode_ = Mode::Fail;
            else if (how == "never")
                mode_ = Mode::Never;
            else if (how == "late" && in >> late_)
                mode_ = Mode::Late;
            else if (how == "overcount" && in >> overcount_)
                mode_ = Mode::Overcount;
            else if (how == "status" && in >> okStatus_)
                mode_ = Mode::Ok;
            else
                return "error";
            return "ok";
        }
        if (word == "free") {
            // Tries to take the semaphore without waiting and gives it back at once, so the count
            // is the same afterwards.
            if (!free_ || !free_->Wait(0))
                return "free 0";
            free_->Release();
            return "free 1";
        }
        if (word == "last") {
            std::string text = "last " + std::to_string(exchanges_);
            for (std::size_t k = 0; k < 7; ++k)
                text += " " + std::to_string(Word(last_, 2 * k));
            return text;
        }
        std::string area;
        unsigned block = 0;
        std::size_t offset = 0;
        // The block number must be given for every area, though only D uses it. Offsets here are
        // bytes, even in D: "get D 1 4 2" returns bytes 4 and 5 of block 1, which is its word 2.
        if (word == "get" && in >> area >> block >> offset) {
            std::size_t length = 0;
            in >> length;
            auto* bytes = image_.Area(area[0], static_cast<std::uint16_t>(block));
            if (!Fits(bytes, offset, length))
                return "error";
            std::string hex = "data ";
            char two[3];
            for (std::size_t k = 0; k < length; ++k) {
                std::snprintf(two, sizeof two, "%02x", (*bytes)[offset + k]);
                hex += two;
            }
            return hex;
        }
        if (word == "set" && in >> area >> block >> offset) {
            std::string hex;
            in >> hex;
            auto* bytes = image_.Area(area[0], static_cast<std::uint16_t>(block));
            if (!Fits(bytes, offset, hex.size() / 2))
                return "error";
            // Two hex digits make one byte: "A1B2" writes A1 at the offset and B2 after it.
            for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
                (*bytes)[offset + k / 2] =
                    static_cast<std::uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16));
            return "ok";
        }
        return "error";
    }

private:
    SharedName Name(const char* base) const {
        return *SharedName::FromWindows(std::string(settings_.global ? "Global\\" : "") + base,
                                        settings_.prefix);
    }

    // The answer over the request, with mutex_ held.
    void Answer(std::uint8_t* r) {
        const bool fail = mode_ == Mode::Fail;
        const std::uint16_t opcode = Word(r, 0);
        // Opcodes 34 to 37 are the value family, and all others go to AnswerBlock. Both put their
        // status in word 1 but with opposite meaning: 0 is failure for values and success for
        // blocks.
        if (opcode >= 34 && opcode <= 37)
            AnswerValue(r, opcode, fail);
        else
            AnswerBlock(r, opcode, fail);
    }

    // Opcode 34 reads a number, 35 writes one, 36 reads bytes and 37 writes bytes. The request has
    // the area letter in word 1, the address in words 2 and 3, the block in word 4, the count in
    // word 5 and data to write from byte 12. What is read goes back from byte 4, over the address.
    void AnswerValue(std::uint8_t* r, std::uint16_t opcode, bool fail) {
        const char area = static_cast<char>(Word(r, 2));
        // High word first: the words 1 and 2 make address 65538.
        const std::uint32_t address = (std::uint32_t{Word(r, 4)} << 16) | Word(r, 6);
        const std::uint16_t block = Word(r, 8);
        // D is addressed and counted in words, the other areas in bytes: address 10 with count 2
        // in D means four bytes from byte 20.
        const std::size_t bytes = Word(r, 10) * (area == 'D' ? 2u : 1u);
        const std::size_t offset = area == 'D' ? 2u * address : address;
        // The system area is refused here by way of the null pointer, which fails the Fits check;
        // only block requests and commands reach it.
        auto* data = area == 'S' ? nullptr : image_.Area(area, block);
        std::uint16_t status = 1;
        if (!Fits(data, offset, bytes)) {
            status = 0;
        } else if (opcode == 34 || opcode == 35) {
            // In D, where the count is doubled, this leaves one or two words.
            if (bytes != 1 && bytes != 2 && bytes != 4) {
                status = 0;
            } else if (opcode == 34) {
                std::uint32_t v = ReadNumber(area, &(*data)[offset], bytes);
                PutWord(r, 4, v >> 16);
                PutWord(r, 6, v & 0xFFFF);
            } else if (!fail) {
                WriteNumber(area, &(*data)[offset], bytes,
                            (std::uint32_t{Word(r, 12)} << 16) | Word(r, 14));
            }
        } else if (opcode == 36) {
            // Read data starts at byte 4 and write data at byte 12, hence the two different
            // limits.
            if (bytes > kCrossing - 4)
                status = 0;
            else if (fail)
                std::memset(r + 4, 0xEE, bytes);  // must not reach the caller
            else
                std::memcpy(r + 4, &(*data)[offset], bytes);
        } else {
            if (bytes > kCrossing - 12)
                status = 0;
            else if (!fail)
                std::memcpy(&(*data)[offset], r + 12, bytes);
        }
        // In fail mode the status is 0 even when the request itself was valid.
        PutWord(r, 2, fail || status == 0 ? 0 : okStatus_);
    }

    // Values in D as the runtime keeps its words (first byte low, first word high); in the
    // byte areas first byte high.
    static std::uint32_t ReadNumber(char area, const std::uint8_t* p, std::size_t bytes) {
        // The bytes 11 22 33 44 read as 0x22114433 in D and as 0x11223344 elsewhere. A single byte
        // does not occur in D, since its sizes are whole words.
        if (area == 'D')
            return bytes == 2 ? p[0] | (p[1] << 8)
                              : (std::uint32_t{p[1]} << 24) | (p[0] << 16) | (p[3] << 8) | p[2];
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < bytes; ++k)
            v = (v << 8) | p[k];
        return v;
    }

    static void WriteNumber(char area, std::uint8_t* p, std::size_t bytes, std::uint32_t v) {
        // The shift for each byte position, the inverse of ReadNumber: 0x22114433 written to D
        // gives 11 22 33 44 again. A change to one order must be made in both.
        static const int kWordShifts[2] = {0, 8};
        static const int kDoubleShifts[4] = {16, 24, 0, 8};
        for (std::size_t k = 0; k < bytes; ++k) {
            int shift = area != 'D'  ? static_cast<int>(8 * (bytes - 1 - k))
                        : bytes == 2 ? kWordShifts[k]
                                     : kDoubleShifts[k];
            p[k] = static_cast<std::uint8_t>(v >> shift);
        }
    }

    // Opcode 11 reads a directory, 12 and 13 read and write the system area, and 32 and 33 read
    // and write a data block. The request has the count of words in word 3 and its data from byte
    // 8; the answer puts the count handled in word 3.
    void AnswerBlock(std::uint8_t* r, std::uint16_t opcode, bool fail) {
        const std::uint16_t kind = Word(r, 2);
        const std::uint16_t where = Word(r, 4);
        const std::size_t words = Word(r, 6);
        // Whole words that fit after the eight header bytes: (32767 - 8) / 2 = 16379.
        const std::size_t room = (kCrossing - 8) / 2;
        const std::uint16_t failed = fail ? 1 : 0;
        if (opcode == 11) {
            // A pattern that depends on the kind, so a test can tell directories apart: kind 3
            // gives 03 04 05 and so on, wrapping after FF.
            for (std::size_t k = 0; k < kDirectoryBytes; ++k)
                r[4 + k] = static_cast<std::uint8_t>(k + kind);
            PutWord(r, 2, failed);
            return;
        }
        const bool system = opcode == 12 || opcode == 13;
        if (!system && opcode != 32 && opcode != 33) {
            PutWord(r, 2, 0xFFFF);
            return;
        }
        // Word 2 is a block number for D, which is then handled from its start, but the first word
        // to handle for the system area.
        auto* data = image_.Area(system ? 'S' : 'D', where);
        const std::size_t start = system ? 2u * where : 0;
        std::size_t n = std::min(words, room);
        // A request past the end is shortened, not refused: 10 words from system word 65530 start
        // at byte 131060, leave 12 bytes and are answered as 6. The inner min keeps the
        // subtraction from going below zero.
        n = std::min(n, (data->size() - std::min(start, data->size())) / 2);
        if (opcode == 32 || opcode == 12) {
            std::memcpy(r + 8, &(*data)[start], 2 * n);
            std::size_t answered = n;
            if (mode_ == Mode::Overcount) {
                // Claims more words than were read and fills the surplus with EE: 10 words with an
                // overcount of 5 answer 15, with bytes 28 to 37 as filler. The limit keeps the
                // filler inside the record.
                answered = std::min(n + overcount_, room);
                std::memset(r + 8 + 2 * n, 0xEE, 2 * (answered - n));
            }
            PutWord(r, 6, static_cast<std::uint32_t>(answered));
        } else {
            if (!fail)
                std::memcpy(&(*data)[start], r + 8, 2 * n);
            PutWord(r, 6, static_cast<std::uint32_t>(n));
        }
        PutWord(r, 2, failed);
    }

    Settings settings_;
    // Memory and events are set once by Create, before the serving thread starts, and need no
    // lock. free_ can appear later through a command, so it is used under mutex_.
    std::unique_ptr<SharedMemory> memory_;
    std::unique_ptr<SharedEvent> send_;
    std::unique_ptr<SharedEvent> ready_;
    std::unique_ptr<SharedSemaphore> free_;

    std::mutex mutex_;  // the image, the mode, the record of the last request
    std::condition_variable stopped_;
    std::atomic<bool> stop_{false};
    Image image_;
    Mode mode_ = Mode::Ok;
    int late_ = 0;
    std::size_t overcount_ = 0;
    // Used by the value family alone; it stays in force until another "answer status".
    std::uint16_t okStatus_ = 1;
    std::uint64_t exchanges_ = 0;
    // Seven words, as many as "last" prints.
    std::uint8_t last_[14] = {};
};

}  // namespace

// Ends with 2 for a bad argument, 1 when the objects cannot be created and 0 after "quit" or the
// end of input.
int main(int argc, char** argv) {
    Settings settings;
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        if (arg == "--prefix" && k + 1 < argc)
            settings.prefix = argv[++k];
        else if (arg == "--plain")
            settings.global = false;
        else if (arg == "--no-semaphore")
            settings.semaphore = false;
        else if (arg == "--mode" && k + 1 < argc)
            settings.access.mode = static_cast<std::uint32_t>(std::stoul(argv[++k], nullptr, 8));
        else if (arg == "--owner" && k + 1 < argc)
            settings.access.owner = static_cast<std::uint32_t>(std::stoul(argv[++k]));
        else {
            std::cerr << "SoftPlcSim: unknown argument " << arg << "\n";
            return 2;
        }
    }
    Runtime runtime(settings);
    if (!runtime.Create()) {
        std::cerr << "SoftPlcSim: cannot create the runtime's objects\n";
        return 1;
    }
    std::thread server([&] { runtime.Serve(); });
    // Printed only after Create has succeeded, so whoever waits for this line can open the
    // objects. The flush of endl matters on a pipe, where the text would otherwise stay in the
    // buffer.
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        // Handled here and not in Command, which holds the mutex that CreateSemaphore takes.
        if (line == "semaphore")
            std::cout << (runtime.CreateSemaphore() ? "ok" : "error") << std::endl;
        else
            std::cout << runtime.Command(line) << std::endl;
    }
    // Serve loops until Stop is called, and it must have returned before runtime and its shared
    // objects are destroyed.
    runtime.Stop();
    server.join();
    return 0;
}
