#pragma once
// What the OPC binding asks of the program around it: the application's current document, the
// lookups in that document's configuration tree, the detachment of an item from its device,
// and the application's state at the end of a client-started run. The application and the
// document implement it; tests supply their own.

#include <string>

namespace xbase {
class CXObject;
class IXDocument;
}  // namespace xbase

namespace quorvix {

class CVar;

class IOpcHost {
public:
    virtual ~IOpcHost() = default;

    // The document of the open workbook; null when none is open. Asked at every call, since
    // the workbook may be replaced while the toolkit lives on.
    virtual xbase::IXDocument* GetCurrentDocument() = 0;
    // The device of exactly that name, the first device, the item at a dotted path
    // ("Plc1.Group1.Temp"); null when there is none.
    virtual xbase::CXObject* FindDeviceByName(xbase::IXDocument& document,
                                              const std::string& name) = 0;
    virtual xbase::CXObject* GetFirstDevice(xbase::IXDocument& document) = 0;
    virtual CVar* FindItemByPath(xbase::IXDocument& document, const std::string& path) = 0;

    // Ends the registration of a started item with its device. Cycle thread.
    virtual void DetachItem(CVar& item) = 0;

    // Service and client-started modes: no window, the run ends with the last client.
    virtual bool IsHidden() = 0;
    // Sets the event that the toolkit's stop waits on for the clients to go, when it waits.
    virtual void SignalShutdownWaiter() = 0;
    // No new clients attach to this process: the class objects are revoked. Called on a
    // toolkit thread: it may only post.
    virtual void RevokeClassObjects() = 0;
    // Posts the close of the main window (the program's end in the client-started mode).
    virtual void PostCloseMainWindow() = 0;
};

}  // namespace quorvix

namespace quorvix {

// The model's half of the host, over the program's document (its configuration tree and
// devices). The application adds the current document and its own state.
class COpcModelHost : public IOpcHost {
public:
    xbase::CXObject* FindDeviceByName(xbase::IXDocument& document,
                                      const std::string& name) override;
    xbase::CXObject* GetFirstDevice(xbase::IXDocument& document) override;
    CVar* FindItemByPath(xbase::IXDocument& document, const std::string& path) override;
    // The item's parent is its device.
    void DetachItem(CVar& item) override;
};

}  // namespace quorvix
