#pragma once
// The program's document as the configuration model reaches it: besides the object core's
// view (catalogue, device list, run state) the tree, the modified flag, the undo history and
// the titles of the installed communication servers. Model objects find it through their
// document pointer; without one (tests, communication servers) they do without.

#include <string>

#include "base/XDocument.h"

namespace xbase {
class CXCore;
}

namespace quorvix {

class CData;
class CHistory;
class CHistoryCommand;

class IServerDocument : public xbase::IXDocument {
public:
    virtual CData* GetData() = 0;
    virtual CHistory* GetHistory() = 0;
    // Makes the document the command's document, adds it to the history and marks the
    // document modified; the history owns the command.
    virtual bool AddToHistory(CHistoryCommand* command, int mode) = 0;
    virtual void SetModifiedFlag(bool modified = true) = 0;
    // The title under which a class id text is registered on this computer; false when the
    // class id is not registered.
    virtual bool FindDriverTitle(const std::string& clsid, std::string& title) = 0;
    // Tells every view of the document (none headless).
    virtual void UpdateAllViews(int code) { (void)code; }

protected:
    ~IServerDocument() = default;
};

// The object's document as the program's document; null when it has none or another kind.
IServerDocument* ServerDocumentOf(const xbase::CXCore& object);
// Marks the object's document modified, when it has one.
void MarkModified(const xbase::CXCore& object);

}  // namespace quorvix
