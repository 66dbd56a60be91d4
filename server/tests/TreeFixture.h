/*
 * Gives a test a document whose history, device list and data tree all point back to it, and an
 * item environment installed for the length of one test. Commands passed to AddToHistory reach the
 * real history and raise the modified flag, so a test can check both. The file helpers work on raw
 * bytes inside the test's own root.
 */
#pragma once
// A document around a configuration tree for tests: the tree, the device list, the history,
// a modified flag and a table of registered driver titles, in a data root of its own, with the
// model's item environment installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "server/Data.h"
#include "server/Devices.h"
#include "server/History.h"
#include "server/ModelEnvironment.h"
#include "server/ServerDocument.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

namespace treetest {

class TreeDocument : public quorvix::IServerDocument {
public:
    TreeDocument() {
        history.SetDocument(this);
        devices.SetDocument(this);
        data.SetDocument(this);
        // The root is made last, once all three parts know their document.
        data.NewRoot();
    }
    xbase::CTexte* GetTexts() override { return nullptr; }
    quorvix::CDevices* GetDevices() override { return &devices; }
    bool IsRunning() override { return false; }
    quorvix::CData* GetData() override { return &data; }
    quorvix::CHistory* GetHistory() override { return &history; }
    // The command gets its document before the history takes it, as the history may work with it
    // from then on.
    bool AddToHistory(quorvix::CHistoryCommand* command, int mode) override {
        command->SetDocument(this);
        history.Add(command, mode);
        modified = true;
        return true;
    }
    void SetModifiedFlag(bool m) override { modified = m; }
    // Tests fill titles themselves; for an unknown class id the caller's title stays untouched.
    bool FindDriverTitle(const std::string& clsid, std::string& title) override {
        auto it = titles.find(clsid);
        if (it == titles.end())
            return false;
        title = it->second;
        return true;
    }

    bool modified = false;
    std::map<std::string, std::string> titles;
    quorvix::CHistory history;
    quorvix::CDevices devices;
    // Declared last and so destroyed first, while the history and the device list still exist.
    quorvix::CData data;
};

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override { quorvix::SetItemEnvironment(&environment); }
    // The environment is a member of the fixture, so the global pointer must be cleared before it
    // goes.
    void TearDown() override { quorvix::SetItemEnvironment(nullptr); }

    std::string Log() const { return ReadFile(root.path() / "Logfile.txt"); }
    std::filesystem::path File(const char* name) const { return root.path() / name; }

    // A file that cannot be opened reads as an empty string, so a missing log and an empty one
    // look the same.
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::filesystem::path Sample(const char* name) {
        return testkit::SourceDir() / "server" / "tests" / "data" / name;
    }

    testkit::TempRoot root;
    quorvix::CModelEnvironment environment;
};

}  // namespace treetest
