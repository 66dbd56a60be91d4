#pragma once
// CEMD_ActiveX: the EPIS server's one class, through which a client creates, configures and
// polls an EPIS EMD device. Its link parses the marker addresses; its worker is
// CEMD_ActiveXWorker, one per connection text.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverkit/XCollector.h"
#include "driverkit/XLink.h"

namespace driverkit {
struct ServerProgram;
}

namespace epis {

using driverkit::BSTR;
using driverkit::VARIANT_BOOL;
using platform::HRESULT;

inline constexpr std::uint32_t kTypeNameId = 1000;
inline constexpr std::int32_t kProtocolCode = 17;
inline constexpr int kConfigDialogId = 201;

// The collector of the class's workers, for the program's life.
driverkit::CXCollector& EpisCollector();

class CEMD_ActiveX : public driverkit::CXLink {
public:
    CEMD_ActiveX();
    ~CEMD_ActiveX() override;

    bool Open(driverkit::CXCollector* collector, const std::string& connection,
              const std::string& key) override;
    int Close() override;
    std::unique_ptr<driverkit::CXChannel> ParseChannel(const std::string& address) override;
    // An empty text stays empty and an invalid one as it is; a valid one becomes the address
    // that follows it.
    void FormatItemText(std::string& text) override;
    void LoadSpecialItems(std::string& text) override;
    std::string GetTypeNameText() override;
    int ConfigConnection(std::string& connection) override;
    // No command channel: every text is an address to check.
    bool ProcessXmlCommand(BSTR* text, VARIANT_BOOL* ok, HRESULT* result) override;

    HRESULT Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;
    // A read is due at the worker's tick plus its delay, also when asked for at once.
    HRESULT QueryRead(std::int32_t count, const driverkit::XReadRequest* requests,
                      std::int32_t** errors) override;

    using driverkit::CXLink::Open;

private:
    int32_t MaxCount() const;

    // Whether the link has a worker; read without the link's lock, under which channels are
    // created.
    std::atomic<bool> m_started{false};
};

// The program's strings and description.
void AddEpisStrings();
const driverkit::ServerProgram& EpisProgram();

}  // namespace epis
