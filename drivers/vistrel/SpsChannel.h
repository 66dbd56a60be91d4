#pragma once
// CSpsChannel: one item of a TarvoVistrel device: a variable name of the Vistrel network
// server with an access suffix ("Tank", "Tank,rw", "Valve,w", "Pump,w+"). Every value is a
// text: the last value read with its time, and the pending write text with its time.

#include <cstdint>
#include <string>

#include "base/XDateTime.h"
#include "driverkit/XChannel.h"

namespace vistrel {

using driverkit::XValue;

class CSpsChannel : public driverkit::CXChannel {
public:
    CSpsChannel();
    ~CSpsChannel() override;

    // Parses an address: blanks removed, the name before the first comma (a comma in front
    // makes the whole text the name), the access from the suffix. False for a name that
    // cannot travel in a request (IsSendableText).
    bool Parse(const std::string& text);

    // The name and its canonical suffix; empty for an empty name.
    void FormatAddress(std::string& text) const override;
    // Every item compares equal: the order of names in a request carries no meaning.
    int CompareAddress(const driverkit::CXChannel& other) const override;
    // A text value becomes the pending write text; other types are refused (0).
    int32_t SetWriteValue(int32_t type, const XValue& value, platform::DATE time) override;
    // Type 2 with the read text and its time.
    int32_t GetValue(int32_t& type, XValue& value, platform::DATE& time) override;
    int32_t GetType() const override;
    int32_t GetSize() const override { return -1; }

    const std::string& GetName() const { return m_name; }
    const std::string& GetReadText() const { return m_readText; }
    const xbase::CXDateTime& GetReadTime() const { return m_readTime; }
    void SetReadText(const std::string& text, const xbase::CXDateTime& time);
    const std::string& GetWriteText() const { return m_writeText; }
    const xbase::CXDateTime& GetWriteTime() const { return m_writeTime; }
    void SetWriteTime(const xbase::CXDateTime& time) { m_writeTime = time; }

private:
    std::string m_name;
    std::string m_readText;
    xbase::CXDateTime m_readTime;
    std::string m_writeText;
    xbase::CXDateTime m_writeTime;
};

}  // namespace vistrel
