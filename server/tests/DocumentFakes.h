#pragma once
// Test stand-ins around the document: contents whose walks are recorded (and can be made to
// fail), an observer of the views' hints, and the program log of the test's data root.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/ProgramLog.h"
#include "server/DocumentContents.h"
#include "server/ViewHint.h"

namespace quorvix::test {

struct WalkRecord {
    std::mutex mutex;
    std::vector<std::string> calls;  // walks other than the passes, in order
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<bool> failStartGroups{false};
    std::atomic<bool> failLoad{false};
    std::atomic<std::uint32_t> idleMs{0};  // what IdleMs answers
    // While false, StopDevices (once recorded) waits: a device that takes its time to end
    // ("DevicesEnded" is recorded when it may).
    std::atomic<bool> devicesMayEnd{true};

    void Add(const char* call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        calls.clear();
    }
};

class RecordedContents : public IDocumentContents {
public:
    explicit RecordedContents(WalkRecord& record) : m_record(record) {}
    xbase::CTexte* GetTexts() override { return nullptr; }
    CDevices* GetDevices() override { return nullptr; }
    CData* GetData() override { return nullptr; }
    CHistory* GetHistory() override { return nullptr; }
    bool HasData() override { return true; }
    bool LoadWorkbook(const std::string&) override {
        m_record.Add("Load");
        return !m_record.failLoad;
    }
    bool SaveWorkbook(const std::string& path) override {
        m_record.Add("Save");
        std::ofstream out(path);
        out << "<workbook/>";
        return bool(out);
    }
    bool ConnectDevices() override { return m_record.Add("ConnectDevices"), true; }
    bool StartGroups() override {
        m_record.Add("StartGroups");
        return !m_record.failStartGroups;
    }
    bool ReadDevices() override { return ++m_record.reads, true; }
    bool WriteDevices() override { return ++m_record.writes, true; }
    std::uint32_t IdleMs() override { return m_record.idleMs; }
    bool StopGroups() override { return m_record.Add("StopGroups"), true; }
    bool StopDevices() override {
        m_record.Add("StopDevices");
        if (m_record.devicesMayEnd)
            return true;
        while (!m_record.devicesMayEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_record.Add("DevicesEnded");
        return true;
    }

private:
    WalkRecord& m_record;
};

class HintRecorder : public IDocumentObserver {
public:
    void OnUpdate(const CViewHint& hint) override { codes.push_back(hint.code); }
    std::vector<int> codes;
};

inline std::vector<std::string> LogLines() {
    std::ifstream in(platform::LogFilePath());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The messages of the log's lines after the time stamp: "INFO  - text" / "ERROR - text".
inline std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    for (const auto& line : LogLines()) {
        auto at = line.find(" - ");
        out.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    return out;
}

inline bool LogHas(const std::string& message) {
    for (const auto& m : LogMessages())
        if (m == message)
            return true;
    return false;
}

}  // namespace quorvix::test
