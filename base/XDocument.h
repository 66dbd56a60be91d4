#pragma once
// The document as the object core sees it. The program's document implements this interface;
// objects reach its catalogue, device list and run state through it without knowing the
// document's class. Communication servers have no document.

namespace quorvix {
class CDevices;
}

namespace xbase {

class CTexte;

class IXDocument {
public:
    virtual CTexte* GetTexts() = 0;
    virtual quorvix::CDevices* GetDevices() = 0;
    virtual bool IsRunning() = 0;

protected:
    ~IXDocument() = default;
};

}  // namespace xbase
