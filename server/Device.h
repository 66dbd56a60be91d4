#pragma once
// CDevice: one configured device of the workbook, a group node that is also the client of one
// communication server. This header holds the workbook side (the settings of the device's
// general page and its workbook attributes); the proxy side extends it.

#include <string>

#include "server/Identifier.h"

namespace quorvix {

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

    // (Re)creates the configuration object of the class; false when it cannot be created.
    virtual bool CreateClass(const std::string& clsid, const char* displayName);
    // Sets the title.
    void SetTypeName(const std::string& title) override;

    // Settings of the general page.
    const std::string& GetTitle() const { return m_title; }
    const std::string& GetClsid() const { return m_clsid; }
    void SetClsid(const std::string& clsid) { m_clsid = clsid; }
    const std::string& GetComputer() const { return m_computer; }
    void SetComputer(const std::string& computer) { m_computer = computer; }
    const std::string& GetConnection() const { return m_connection; }
    void SetConnection(const std::string& connection) { m_connection = connection; }
    const std::string& GetPassword() const { return m_password; }
    void SetPassword(const std::string& password) { m_password = password; }
    // The connection text the run uses (taken from the page when an object is created).
    const std::string& GetRunConnection() const { return m_runConnection; }

    // The class of the device could not be created when the workbook was read.
    bool IsServerMissing() const { return m_serverMissing; }

    // The run (the device proxy).
    bool Start() override;
    bool Stop() override;
    virtual bool ReadPass();
    virtual bool WritePass();
    // Address check and text channel of the communication server.
    virtual bool Request(std::string& text, int32_t* access, int32_t* type);
    // Registers the item with the run-time object; false when it is not accepted.
    virtual bool AddItem(CVar* item, bool addToList);

protected:
    std::string m_title;
    std::string m_clsid;
    std::string m_computer;
    std::string m_connection;
    std::string m_password;
    std::string m_runConnection;
    std::string m_runPassword;
    std::string m_runComputer;
    bool m_serverMissing = false;
};

}  // namespace quorvix
