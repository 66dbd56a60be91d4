#pragma once
// The toolkit's trace: four levels, each with a mask of trace groups, written to one of two
// trace files in the data root's "trace" folder. The program installs a trace handler that
// names the four user groups and saves options changed at run time.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/opc/OpcResult.h"

namespace platform::opc {

enum class TraceLevel { Error, Warning, Info, Debug };

// Trace groups of the toolkit; the four high bits are the program's user groups.
constexpr std::uint32_t TG_ENTRY = 0x00000001;          // start, stop, clients
constexpr std::uint32_t TG_ADDRESS_SPACE = 0x00000002;  // branches and tags
constexpr std::uint32_t TG_REQUEST = 0x00000004;        // tag requests
constexpr std::uint32_t TG_XMLDA = 0x00000008;          // HTTP and SOAP
constexpr std::uint32_t TG_USER1 = 0x10000000;
constexpr std::uint32_t TG_USER2 = 0x20000000;
constexpr std::uint32_t TG_USER3 = 0x40000000;
constexpr std::uint32_t TG_USER4 = 0x80000000;

struct TraceOptions {
    std::uint32_t errorMask = 0xFF00000F;
    std::uint32_t warningMask = 0xFF00000F;
    std::uint32_t infoMask = 0;
    std::uint32_t debugMask = 0;
    std::uint32_t fileMaxSize = 1000000;
    std::string file;     // only the file name counts: trace files live in the data root
    std::string file2nd;  // the file the trace alternates with when one is full
    bool fileEnable = false;
};

class TraceHandler {
public:
    virtual ~TraceHandler() = default;
    // Text of a user group (TG_USER1..4); leave the buffer untouched for other masks.
    virtual void GetUserMaskText(std::uint32_t mask, std::string& buffer);
    // Options were changed at run time: keep them.
    virtual HRESULT SaveTraceOptions(const TraceOptions& options);
};

class Trace {
public:
    Trace();
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    void SetHandler(std::shared_ptr<TraceHandler> handler);
    // Applies options as loaded at start-up: the files are created anew (created always).
    void SetOptions(const TraceOptions& options);
    // A change at run time: applies it, then asks the handler to save it.
    HRESULT ChangeOptions(const TraceOptions& options);
    TraceOptions Options() const;

    bool IsEnabled(TraceLevel level, std::uint32_t group) const;
    void Write(TraceLevel level, std::uint32_t group, const char* object, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    // The file written now, empty when file trace is off.
    std::filesystem::path CurrentFile() const;

private:
    std::string GroupText(std::uint32_t group);
    void OpenFile(int index);
    void CloseFile();

    std::atomic<std::uint32_t> masks_[4];
    mutable std::mutex mutex_;
    TraceOptions options_;
    std::shared_ptr<TraceHandler> handler_;
    std::filesystem::path paths_[2];
    int current_ = 0;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace platform::opc
