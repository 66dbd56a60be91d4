#pragma once
// CDrovex: TarvoDrovex's one server class, through which Quorvix reaches a shared data file.
// Every distinct connection text gets its own worker; there are no built-in items and no text
// commands: every text of Request is an item address.

#include <atomic>
#include <cstdint>
#include <string>

#include "driverkit/sps/SpsLink.h"

namespace driverkit {
struct ServerProgram;
}

namespace drovex {

using platform::BSTR;
using platform::HRESULT;
using platform::VARIANT_BOOL;

extern const platform::CLSID kDrovexClsid;
inline constexpr std::int32_t kProtocolCode = 15;
inline constexpr std::uint32_t kDisplayNameId = 1000;

class CDrovex : public driverkit::CSpsLink {
public:
    CDrovex();
    ~CDrovex() override;

    using driverkit::CSpsLink::ConfigConnection;
    using driverkit::CSpsLink::Open;

    // IXTarvo.
    HRESULT Open(BSTR connection, BSTR device, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT QueryRead(std::int32_t count, const xtarvo::XReadRequest* requests,
                      std::int32_t** errors) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;

    // The link.
    std::string GetTypeNameText() override;
    std::unique_ptr<driverkit::CXChannel> ParseChannel(const std::string& address) override;
    void FormatItemText(std::string& text) override;
    void LoadSpecialItems(std::string& text) override;
    bool ProcessXmlCommand(BSTR* text, VARIANT_BOOL* ok, HRESULT* result) override;
    int ConfigConnection(std::string& connection) override;

    // The address limits by area (0 numbers, 1 text records, 2 lines).
    int32_t GetMinAddress(int32_t area, int32_t textFlag) override;
    int32_t GetMinBlockNumber(int32_t area) override;
    int32_t GetMaxAddress(int32_t area, int32_t textFlag) override;
    int32_t GetMaxBlockNumber(int32_t area) override;

    static driverkit::CXCollector& Collector();

    // The settings dialog: edits the text, true for OK. Without one installed (no display)
    // every call answers as Cancel.
    using SettingsDialog = bool (*)(std::string& connection);
    static void SetSettingsDialog(SettingsDialog dialog);
};

// The program's texts: its name and the class's display name.
void AddDrovexStrings();

// TarvoDrovex for the shell: AppID, type library, the one class and the version data.
const driverkit::ServerProgram& DrovexProgram();

}  // namespace drovex
