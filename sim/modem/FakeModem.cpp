/*
 * Plays a Hayes modem as a state machine without a thread or a clock: the caller passes in bytes
 * and the time, and gets the reply back. Feed collects characters up to a CR and hands each line
 * to Command, or passes bytes on as data while online_ is set. connected_ means that a call
 * exists, online_ that its bytes are data, so a call can be connected yet in command mode. The
 * public methods take the mutex; Command expects it to be held.
 */
#include "sim/modem/FakeModem.h"

#include <cctype>

namespace sim {

namespace {

// Least silence in milliseconds before "+++" counts as the escape.
constexpr std::uint32_t kGuardMs = 500;

std::string Result(const char* text) {
    return std::string("\r\n") + text + "\r\n";
}

std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void FakeModem::SetAnswer(const std::string& number, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[number] = answer;
}

std::string FakeModem::Feed(std::string_view bytes, std::uint32_t nowMs, std::string* data) {
    std::lock_guard lock(mutex_);
    std::string out;
    if (online_) {
        // The escape: "+++" alone after a pause; the pause after it is not waited for.
        if (bytes == "+++" && nowMs - lastData_ >= kGuardMs) {
            // The call itself stays, so ATO can resume it and ATH can end it.
            online_ = false;
            return Result("OK");
        }
        lastData_ = nowMs;
        if (data)
            data->append(bytes);
        return out;
    }
    // The escape outside data mode (a hang-up while a dial is under way) is no command.
    if (bytes == "+++" && line_.empty())
        return out;
    // A dial may connect in the middle of a chunk: in "ATD5\rabc", if 5 connects, "abc" is already
    // data.
    for (char c : bytes) {
        if (online_) {
            if (data)
                data->push_back(c);
            continue;
        }
        line_ += c;
        if (c != '\r')
            continue;
        // Recorded before Command changes case or strips anything.
        commands_.push_back(line_);
        std::string command = line_.substr(0, line_.size() - 1);
        line_.clear();
        out += Command(command);
        // The guard time also counts from the last command, so "+++" right after CONNECT is data.
        lastData_ = nowMs;
    }
    return out;
}

std::string FakeModem::Command(const std::string& text) {
    std::string command = Upper(text);
    // Blanks and line feeds before a command are noise a modem skips.
    while (!command.empty() && (command.front() == '\n' || command.front() == ' '))
        command.erase(command.begin());
    // An escape sent to a modem that is not online is no part of the next command.
    if (command.rfind("+++", 0) == 0)
        command.erase(0, 3);
    if (command.rfind("AT", 0) != 0)
        return Result("ERROR");
    // "atdt123" arrives here as "ATDT123"; cutting "ATD" and then the T leaves "123". A number
    // without an answer gets NO CARRIER.
    if (command.rfind("ATD", 0) == 0) {
        std::string number = command.substr(3);
        if (!number.empty() && (number[0] == 'T' || number[0] == 'P'))
            number.erase(0, 1);
        auto it = answers_.find(number);
        Answer answer = it == answers_.end() ? Answer::NoCarrier : it->second;
        switch (answer) {
            case Answer::Connect:
                connected_ = online_ = true;
                return Result("CONNECT 9600");
            case Answer::Busy:
                return Result("BUSY");
            case Answer::NoCarrier:
                return Result("NO CARRIER");
            case Answer::Silent:
                return {};
        }
    }
    if (command == "ATH" || command == "ATH0")
        connected_ = online_ = false;
    else if (command == "ATO" && connected_)
        online_ = true;
    return Result("OK");
}

// A half-received command in line_ is kept.
void FakeModem::HangUp() {
    std::lock_guard lock(mutex_);
    connected_ = online_ = false;
}

bool FakeModem::Connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

std::vector<std::string> FakeModem::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

// On false neither output is changed. An empty number, as in "=busy", is refused.
bool ParseAnswer(std::string_view text, std::string* number, FakeModem::Answer* answer) {
    auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return false;
    std::string_view what = text.substr(eq + 1);
    if (what == "connect")
        *answer = FakeModem::Answer::Connect;
    else if (what == "busy")
        *answer = FakeModem::Answer::Busy;
    else if (what == "nocarrier")
        *answer = FakeModem::Answer::NoCarrier;
    else if (what == "silent")
        *answer = FakeModem::Answer::Silent;
    else
        return false;
    *number = std::string(text.substr(0, eq));
    return true;
}

}  // namespace sim
