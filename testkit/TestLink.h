#pragma once
// The IXTarvo side of a link the drivers' tests make on a link class of the framework (`Base`):
// Open takes the text with the link's reader, Start attaches it to the worker of the given
// collector, ConfigConnection changes nothing, and the type name is the link's own text.

#include <cstdint>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"

namespace driverkit {
class CXCollector;
}

namespace testkit {

template <class Base>
class TestLink : public Base {
public:
    TestLink(driverkit::CXCollector* collector, std::int32_t protocolCode)
        : m_collector(collector), m_protocolCode(protocolCode) {}

    platform::HRESULT Open(platform::BSTR connection, platform::BSTR,
                           platform::VARIANT_BOOL* ok) override {
        if (!ok)
            return platform::E_POINTER;
        *ok = this->TakeConnection(platform::Utf8FromBstr(connection)) ? platform::VARIANT_TRUE
                                                                       : platform::VARIANT_FALSE;
        return platform::S_OK;
    }
    platform::HRESULT ConfigConnection(platform::BSTR*, platform::VARIANT_BOOL* changed) override {
        if (!changed)
            return platform::E_POINTER;
        *changed = platform::VARIANT_FALSE;
        return platform::S_OK;
    }
    platform::HRESULT GetTypeName(platform::BSTR* name) override {
        if (!name)
            return platform::E_POINTER;
        *name = platform::BstrFromUtf8(this->GetTypeNameText());
        return platform::S_OK;
    }
    platform::HRESULT Start(platform::VARIANT_BOOL* ok) override {
        if (!ok)
            return platform::E_POINTER;
        *ok = Base::Open(m_collector) ? platform::VARIANT_TRUE : platform::VARIANT_FALSE;
        return platform::S_OK;
    }
    platform::HRESULT GetProtocolCode(std::int32_t* code) override {
        if (!code)
            return platform::E_POINTER;
        *code = m_protocolCode;
        return platform::S_OK;
    }

private:
    driverkit::CXCollector* m_collector;
    std::int32_t m_protocolCode;
};

}  // namespace testkit
