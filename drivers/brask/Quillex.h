#pragma once
// CQuillex: TarvoBrask's one server class, through which Quorvix reaches the soft PLC. Every
// link of the class shares one worker (its connection text is not kept); the class has no
// settings dialog, no built-in items and no text commands: every text of Request is an item
// address.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverkit/sps/SpsLink.h"

namespace driverkit {
struct ServerProgram;
}

namespace brask {

class CSpsWorker;

using platform::BSTR;
using platform::HRESULT;
using platform::VARIANT_BOOL;

// The class's identity.
extern const platform::CLSID kQuillexClsid;
inline constexpr std::int32_t kProtocolCode = 11;
inline constexpr std::uint32_t kDisplayNameId = 1000;

class CQuillex : public driverkit::CSpsLink {
public:
    CQuillex();
    ~CQuillex() override;

    using driverkit::CSpsLink::ConfigConnection;
    using driverkit::CSpsLink::Open;

    // IXTarvo.
    HRESULT Open(BSTR connection, BSTR device, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;

    // The link.
    bool Open(driverkit::CXCollector* collector, const std::string& connection,
              const std::string& key) override;
    int Close() override;
    std::string GetTypeNameText() override;
    std::unique_ptr<driverkit::CXChannel> ParseChannel(const std::string& address) override;
    void FormatItemText(std::string& text) override;
    void LoadSpecialItems(std::string& text) override;
    bool ProcessXmlCommand(BSTR* text, VARIANT_BOOL* ok, HRESULT* result) override;

    // The address limits.
    bool IsAreaSupported(int32_t area) override;
    int32_t GetMaxArrayLength() override;
    int32_t GetMinAddress(int32_t area, int32_t width) override;
    int32_t GetMinBlockNumber(int32_t area) override;
    int32_t GetMaxAddress(int32_t area, int32_t width) override;
    int32_t GetMaxBlockNumber(int32_t area) override;
    int32_t GetAddressUnit(int32_t area) override;

    // The class's collector: one for the program's life.
    static driverkit::CXCollector& Collector();

private:
    // Asked while the link's own lock is held (AddItem), so kept apart from it.
    std::atomic<CSpsWorker*> m_spsWorker{nullptr};
};

// The program's texts: its name, the class's display name, the tray tips and the About line.
void AddBraskStrings();

// TarvoBrask for the shell: AppID, type library, the one class and the version data.
const driverkit::ServerProgram& BraskProgram();

}  // namespace brask
