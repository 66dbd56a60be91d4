#pragma once
// myHostInfo: the IPv4 host look-up of the socket classes, by name, by dotted address or
// either. A failed look-up prints its exception and leaves no host entry.

#include <string>

namespace vistrel {

class myHostInfo {
public:
    enum LookupType : int { kByName = 0, kByAddress = 1, kEither = 2 };

    myHostInfo(const std::string& host, int type);

    // Whether an entry was found.
    bool HasEntry() const { return m_found; }
    // The entry's first address as dotted text, and its name.
    const std::string& getHostIPAddress() const { return m_address; }
    const std::string& getHostName() const { return m_name; }

private:
    // Throw myException on failure.
    void LookupByName(const std::string& host);
    void LookupByAddress(const std::string& host);

    bool m_found = false;
    std::string m_address;
    std::string m_name;
};

}  // namespace vistrel
