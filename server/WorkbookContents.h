#pragma once
// CWorkbookContents: the model of one workbook as the document owns it: undo history, device
// list, text catalogue, configuration tree and database bindings, made together with the document
// as their document and destroyed together.

#include <memory>

#include "server/DocumentContents.h"

namespace quorvix {

class IServerDocument;

class CWorkbookContents : public IDocumentContents {
public:
    // Creates history, devices and catalogue (with its defaults, in the language column given
    // when not negative), then the tree with its root.
    explicit CWorkbookContents(IServerDocument& document, int language = -1);
    // Destroys history, tree, devices and catalogue, in this order.
    ~CWorkbookContents() override;
    CWorkbookContents(const CWorkbookContents&) = delete;
    CWorkbookContents& operator=(const CWorkbookContents&) = delete;

    xbase::CTexte* GetTexts() override { return m_texts.get(); }
    CDevices* GetDevices() override { return m_devices.get(); }
    CData* GetData() override { return m_data.get(); }
    CHistory* GetHistory() override { return m_history.get(); }
    CRecords* GetRecords() override { return m_records.get(); }
    bool HasData() override { return m_data != nullptr; }

    bool LoadWorkbook(const std::string& path) override;
    bool SaveWorkbook(const std::string& path) override;
    bool ConnectDevices() override;
    bool StartGroups() override;
    bool ReadDevices() override;
    std::uint32_t IdleMs() override;
    bool WriteDevices() override;
    bool StopGroups() override;
    bool StopDevices() override;

private:
    std::unique_ptr<CHistory> m_history;
    std::unique_ptr<CDevices> m_devices;
    std::unique_ptr<xbase::CTexte> m_texts;
    std::unique_ptr<CData> m_data;
    std::unique_ptr<CRecords> m_records;  // starts empty with every workbook
};

}  // namespace quorvix
