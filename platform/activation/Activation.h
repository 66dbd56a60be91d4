#pragma once
// Creating objects of a server class by class id. The class id maps to an executable only
// through the registry store ("CLSID\{...}\LocalServer32" in the classes hive). Creation
// connects to the class's socket below the data root; when nothing listens it starts the
// registered executable with "-Embedding" in its own process group and waits for it. Every
// object has a connection of its own; releasing the last reference closes it, and the server
// releases the object. A call on an object whose server is gone answers 0x800706BA.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/com/Unknown.h"

namespace platform {

constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr std::uint32_t CLSCTX_INPROC_HANDLER = 0x2;
constexpr std::uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr std::uint32_t CLSCTX_REMOTE_SERVER = 0x10;
constexpr std::uint32_t CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// The computer to create on; empty (or this computer's own name) is the local computer.
struct COSERVERINFO {
    std::string name;
};

struct MULTI_QI {
    const IID* pIID = nullptr;
    IUnknown* pItf = nullptr;
    HRESULT hr = S_OK;
};

// Errors: CLASS_E_NOAGGREGATION (outer given), E_NOINTERFACE (no proxy for the interface),
// REGDB_E_CLASSNOTREG (class not registered or no local server asked for),
// CO_E_SERVER_EXEC_FAILURE (the server could not be started or did not register in time),
// E_ACCESSDENIED (the listening server belongs to another user, or refused us).
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, std::uint32_t clsctx, const IID& iid,
                         void** object);

// On a named remote computer creation fails with E_NOT_SUPPORTED: a remote link needs
// authentication and encryption, which do not exist yet. Each MULTI_QI gets its own result;
// the call answers S_OK when all succeeded, CO_S_NOTALLINTERFACES when some did and the first
// error when none did.
constexpr HRESULT CO_S_NOTALLINTERFACES = 0x00080012;
HRESULT CoCreateInstanceEx(const CLSID& clsid, IUnknown* outer, std::uint32_t clsctx,
                           const COSERVERINFO* server, std::uint32_t count, MULTI_QI* results);

// Class registration in the classes hive. The path must be absolute.
bool RegisterLocalServer(const CLSID& clsid, const std::filesystem::path& executable);
bool UnregisterLocalServer(const CLSID& clsid);
std::optional<std::string> LocalServerPath(const CLSID& clsid);

// How long creation waits for a started server to listen (default 30 s).
void SetServerStartTimeout(int milliseconds);

// How long a call on an object waits for its answer (0, the default: no bound). A server
// that does not answer in time counts as gone: its process group is ended (when activation
// started it in a group of its own) and the call answers 0x800706BA.
void SetCallTimeout(int milliseconds);

// While one lives, the calls of this thread wait without bound (a server's dialog that waits
// for its user).
class UnboundedCalls {
public:
    UnboundedCalls();
    ~UnboundedCalls();
    UnboundedCalls(const UnboundedCalls&) = delete;
    UnboundedCalls& operator=(const UnboundedCalls&) = delete;

private:
    bool previous_;
};

}  // namespace platform
