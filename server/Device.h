#pragma once
// CDevice: one configured device of the workbook, a group node that is also the client of one
// communication server. This header holds the workbook side (the settings of the device's
// general page and its workbook attributes); the device proxy extends it.

#include <cstdint>
#include <string>

#include "server/Identifier.h"

namespace quorvix {

class CVar;

// The settings of the device's general page.
struct CDevicePageData {
    std::string title;       // the server class's type name
    std::string clsid;       // registry form with braces
    std::string computer;    // empty: this computer
    std::string connection;  // the server's connection text
    std::string password;
};

class CDevice : public CIdentifier {
    QUORVIX_DECLARE_CLASS(CDevice)
public:
    CDevice();
    ~CDevice() override;

    // Workbook attributes: "Name", "ExpandTree", "CLSID", "Device" (the registered title, only
    // when the class id is registered here) and "Connection" (when not empty).
    bool StoreXML(xbase::CXParserElement& element) override;
    // "Name" and "CLSID" are required. A device whose communication server cannot be created
    // here is kept as read (so a save writes it back) and marked as not installed.
    bool LoadXML(const xbase::CXParserElement& element) override;
    // The class of the device could not be created when the workbook was read.
    bool IsServerMissing() const { return m_serverMissing; }

    // (Re)creates the configuration object of the class; false when it cannot be made.
    bool CreateClass(const std::string& clsid, const char* displayName);
    bool Start() override;
    bool Stop() override;
    // The address check and text command channel. `text` is replaced by the server's answer.
    bool Request(std::string& text, std::int32_t* access = nullptr, std::int32_t* type = nullptr);
    // Registers one item with the run-time object.
    bool AddItem(CVar& item, bool addToList);
    // The title; device-bound and built-in items take the device's name as their device name.
    void SetTypeName(const std::string& title) override;
    // Once per cycle.
    bool ReadPass();
    bool WritePass();

    // Page data (copies).
    CDevicePageData GetPage() const;
    void SetPage(const CDevicePageData& page);
    std::string GetTitle() const;
    std::string GetConnection() const;
    void SetConnection(const std::string& connection);
    // The connection text the run-time object was opened with (what the workbook stores).
    std::string GetRuntimeConnection() const;

private:
    CDevicePageData m_page;
    std::string m_runtimeConnection;
    bool m_serverMissing = false;
};

}  // namespace quorvix
