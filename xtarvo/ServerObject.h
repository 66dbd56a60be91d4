#pragma once
// The COM side of a server class: CServerObject<Link> is a link object that holds one count
// of the module's lock while it lives, and CServerClassObject<Link> the class object that
// activation asks for new objects.

#include <utility>

#include "platform/com/Unknown.h"
#include "xtarvo/ServerModule.h"
#include "xtarvo/XTarvo.h"

namespace xtarvo {

template <class Link>
class CServerObject final : public Link {
public:
    template <class... Args>
    explicit CServerObject(Args&&... args) : Link(std::forward<Args>(args)...) {
        Module().Lock();
    }
    ~CServerObject() override {
        // Its worker goes before the module may count the server idle.
        this->Close();
        Module().Unlock();
    }
};

template <class Link>
class CServerClassObject final
    : public platform::UnknownImpl<platform::IClassFactory, platform::IID_IClassFactory> {
public:
    platform::HRESULT CreateInstance(platform::IUnknown* outer, const platform::IID& iid,
                                     void** object) override {
        return platform::CreateInstanceOf(outer, iid, object,
                                          [] { return new CServerObject<Link>(); });
    }
    platform::HRESULT LockServer(bool lock) override {
        if (lock)
            Module().Lock();
        else
            Module().Unlock();
        return platform::S_OK;
    }

    static platform::IClassFactory* Create() { return new CServerClassObject<Link>(); }
};

}  // namespace xtarvo
