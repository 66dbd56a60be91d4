#include "testkit/TarvoProcess.h"

#include "platform/activation/Activation.h"
#include "platform/activation/Frames.h"
#include "platform/com/Bstr.h"
#include "testkit/WaitFor.h"

namespace testkit {

using namespace platform;
using xtarvo::IID_IXTarvo;
using xtarvo::IXTarvo;
using xtarvo::XItemInfo;

TarvoProcess::TarvoProcess(const std::string& exe, std::vector<std::string> args, char** env) {
    ChildOptions options;
    options.program = exe;
    options.arguments = std::move(args);
    if (env != environ) {
        options.environment.emplace();
        for (char** e = env; e && *e; ++e)
            options.environment->push_back(*e);
    }
    child_.Start(options);
}

DisplayEnvironment::DisplayEnvironment(bool offscreen) {
    for (char** e = environ; e && *e; ++e) {
        std::string v = *e;
        if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            v.rfind("QT_QPA_PLATFORM=", 0) != 0)
            strings_.push_back(v);
    }
    if (offscreen)
        strings_.push_back("QT_QPA_PLATFORM=offscreen");
    for (std::string& v : strings_)
        pointers_.push_back(v.data());
    pointers_.push_back(nullptr);
}

int TarvoProcess::Wait(std::chrono::milliseconds limit) {
    if (!child_.Started())
        return -1;
    if (!child_.Wait(limit))
        return -2;
    return child_.Status() < 1000 ? child_.Status() : -1;
}

ComPtr<IXTarvo> Create(const CLSID& clsid) {
    ComPtr<IXTarvo> object;
    CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IXTarvo, object.PutVoid());
    return object;
}

ComPtr<IXTarvo> Connect(const CLSID& clsid) {
    // The probe's connection carries no creation: the server drops it without an object.
    bool serving = WaitFor([&] {
        int fd = activation::ConnectTo(activation::SocketPath(clsid));
        if (fd < 0)
            return false;
        activation::CloseSocket(fd);
        return true;
    });
    return serving ? Create(clsid) : ComPtr<IXTarvo>();
}

std::string Request(IXTarvo* object, const std::string& text, VARIANT_BOOL* ok, HRESULT* hr) {
    Bstr b(text);
    XItemInfo info{};
    VARIANT_BOOL flag = VARIANT_FALSE;
    HRESULT r = object->Request(b.InOut(), &info, &flag);
    if (ok)
        *ok = flag;
    if (hr)
        *hr = r;
    return b.Utf8();
}

}  // namespace testkit
