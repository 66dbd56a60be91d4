#pragma once
// CSpsServerClass: the pattern of a first-generation server class, the link made into the
// object a client creates. Open reads the connection text with the class's reader
// (ReadConnection: a text that cannot work is refused and named) and takes the unit and address
// notation from its settings; Start and Stop bind and release the worker of the settings' key;
// ConfigConnection runs the class's settings dialog through the presenter the program installs;
// Request treats an XML document whose root holds "command" as a command and every other text as
// an item address to check.
//
// A class gives its table (type name, protocol code, dialog), its collector, its reader and
// what its links take from the settings (ApplySettings), and overrides the address limits of
// CSpsLink.

#include <cstdint>
#include <string>

#include "driverkit1/SpsLink.h"

namespace driverkit1 {

using driverkit::BSTR;
using driverkit::VARIANT_BOOL;
using platform::HRESULT;

struct SpsClassInfo {
    std::uint32_t typeNameId;   // the display text, also the type name
    std::int32_t protocolCode;  // GetProtocolCode's answer
    int dialogId;               // the settings dialog the presenter shows
};

// The settings dialogs without tying the framework to a window system: the program installs
// one presenter when it can show windows. It shows dialog `dialogId` modally on the text; true
// and the new text on OK, false on Cancel and for a dialog it does not have. Without one (no
// display, tests) every dialog answers Cancel and the text stays as it was.
using ClassDlgPresenter = bool (*)(int dialogId, std::string& connection);
void SetClassDlgPresenter(ClassDlgPresenter presenter);
bool ShowClassDlg(int dialogId, std::string& connection);

// The pattern's pieces for a class on a link of its own (TarvoWAGO's):
// The command channel: an XML document whose root holds "command" runs "ShowObserver",
// "ShutdownDriver" or "ReleaseItem" on the link (names without case; other content of "command"
// does nothing) and answers ok with an empty text. False for any other text, which the caller
// checks as an item address.
bool RunCommandDocument(driverkit::CXLink& link, BSTR* text, VARIANT_BOOL* ok, HRESULT* result);
// ConfigConnection with the settings dialog `dialogId`: on Cancel the caller's text stays valid
// and unchanged.
HRESULT RunConnectionDialog(int dialogId, BSTR* connection, VARIANT_BOOL* changed);

class CSpsServerClass : public CSpsLink {
public:
    CSpsServerClass(const SpsClassInfo& info, driverkit::CXCollector& collector);
    ~CSpsServerClass() override;

    const SpsClassInfo& Info() const { return m_info; }

    // CXLink; GetTypeName answers this text.
    std::string GetTypeNameText() override;
    int ConfigConnection(std::string& connection) override;
    // Only "command" documents are commands: "ShowObserver", "ShutdownDriver" and
    // "ReleaseItem" (names without case); other content of "command" does nothing. Anything
    // else, a "request" for the properties too, goes on to the address check.
    bool ProcessXmlCommand(BSTR* text, VARIANT_BOOL* ok, HRESULT* result) override;

    // IXTarvo methods of the class.
    HRESULT Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;

    using CSpsLink::Open;

protected:
    // What the link takes from its device's settings beside the worker: the unit and the
    // notation of its items. The base takes nothing.
    virtual void ApplySettings(const driverkit::CDeviceSettings& settings);

private:
    const SpsClassInfo& m_info;
    driverkit::CXCollector& m_collector;
    std::string m_typeName;
};

}  // namespace driverkit1
