#pragma once
// Device strings: the connection text of a device, cut at ';' and ',' into tokens that are
// either KEY=VALUE pairs or bare words. The frame does the cutting; a subclass takes the parts.

#include <string>
#include <string_view>

namespace rybus {

class CDeviceStringInfo {
public:
    virtual ~CDeviceStringInfo() = default;
    // 0 or positive on success, a negative HRESULT on failure (then Reset and Clear ran).
    virtual int Parse(std::string_view text);
    virtual void Reset() {}
    // 0 handled, 1 not a key of this class (the token then goes to ParseToken), negative: fail.
    virtual int ParseKeyValue(int index, const std::string& key, const std::string& value);
    virtual int ParseToken(int index, const std::string& token);
    virtual int Clear() { return 0; }
};

class CRYDeviceStringInfo : public CDeviceStringInfo {
public:
    enum { kBusA = 1, kBusB = 2, kBusC = 3 };
    int ParseKeyValue(int index, const std::string& key, const std::string& value) override;
    int ParseToken(int index, const std::string& token) override;

    int port = 1;
    int busType = kBusA;
};

// Why a device string does not name a port and a bus as CRYDeviceStringInfo reads them (an
// empty text, an unknown word or key, a port that is no number, a bus other than A, B or C);
// empty when it does.
std::string RYDeviceStringProblem(std::string_view text);

}  // namespace rybus
