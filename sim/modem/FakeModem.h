#pragma once
// A fake Hayes modem for tests: "OK" to AT and ATZ (and any other AT command), and per dialled
// number an answer: it connects ("CONNECT 9600", then the line carries data), answers BUSY or
// NO CARRIER, or stays silent. "+++" after a pause, then "ATH", ends a call, and so does a
// hang-up from outside (DTR low, a closed line). It records every command it received, with its
// CR, so a test sees exactly what reached it.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class FakeModem {
public:
    enum class Answer { Connect, Busy, NoCarrier, Silent };

    void SetAnswer(const std::string& number, Answer answer);

    // Bytes from the terminal side at tick nowMs. Returns what the modem sends back; in data mode
    // the bytes go to *data instead (the far end).
    std::string Feed(std::string_view bytes, std::uint32_t nowMs, std::string* data);
    // The far end or the terminal hung up.
    void HangUp();
    bool Connected() const;
    std::vector<std::string> Commands() const;

private:
    std::string Command(const std::string& line);

    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> commands_;
    std::string line_;
    bool connected_ = false;
    bool online_ = false;  // connected and in data mode
    std::uint32_t lastData_ = 0;
};

// Parses "NUMBER=connect|busy|nocarrier|silent"; false when it is none of these.
bool ParseAnswer(std::string_view text, std::string* number, FakeModem::Answer* answer);

}  // namespace sim
