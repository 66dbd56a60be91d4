#pragma once
// The contents of a document: one workbook's model (configuration tree, devices, catalogue,
// records, history) as the document drives it. The model's classes supply the factory; the
// document creates fresh contents for every new or opened workbook and destroys them when it
// releases them (after the run has stopped).

#include <functional>
#include <memory>
#include <string>

namespace xbase {
class CTexte;
class IXDocument;
}  // namespace xbase

namespace quorvix {

class CData;
class CDevices;
class CHistory;
class CRecords;

class IDocumentContents {
public:
    virtual ~IDocumentContents() = default;

    virtual xbase::CTexte* GetTexts() = 0;
    virtual CDevices* GetDevices() = 0;
    virtual CData* GetData() = 0;
    virtual CHistory* GetHistory() = 0;
    // The database bindings; null where the contents keep none.
    virtual CRecords* GetRecords() { return nullptr; }
    // Whether the configuration tree exists.
    virtual bool HasData() = 0;

    // The workbook file.
    virtual bool LoadWorkbook(const std::string& path) = 0;
    virtual bool SaveWorkbook(const std::string& path) = 0;

    // The walks of the run cycle (cycle thread). Device walks visit every device even after
    // one failed.
    virtual bool ConnectDevices() = 0;
    virtual bool StartGroups() = 0;
    virtual bool ReadDevices() = 0;
    virtual bool WriteDevices() = 0;
    // How long no device pass is due (ms); 0: one may be due now.
    virtual std::uint32_t IdleMs() { return 0; }
    virtual bool StopGroups() = 0;
    virtual bool StopDevices() = 0;
};

// Makes fresh contents whose objects belong to `document`; null when it cannot.
using DocumentContentsFactory =
    std::function<std::unique_ptr<IDocumentContents>(xbase::IXDocument& document)>;

}  // namespace quorvix
