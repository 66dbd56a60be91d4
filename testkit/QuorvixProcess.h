#pragma once
// The real Quorvix executable as tests and benchmarks start it: its own data root, its
// XML-DA endpoint on a free port of 127.0.0.1, registered communication servers, a workbook
// chosen through "ServiceFile.txt", and a systemd stand-in (our own NOTIFY_SOCKET) that tells
// when the service is ready. The test kit knows where the built
// Quorvix and FakeTarvoServer are and brings the XML-DA test client
// (testkit/XmlDaClient.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/process/ChildProcess.h"

namespace testkit {

class TempRoot;

// Paths of the built programs.
const char* QuorvixExecutable();
const char* FakeTarvoExecutable();

// A started program. Killed (SIGKILL) when dropped while it still runs.
class Program : public platform::ChildProcess {
public:
    // Waits up to `seconds` for the end; true once it has ended.
    bool Wait(int seconds = 30) { return ChildProcess::Wait(std::chrono::seconds(seconds)); }
};

// Starts `exe` with `args` (args[0] is the name it is called by) in the environment of the
// test, its standard error (and its standard output too when `withOutput`) to `outFile`.
bool Spawn(Program& p, const char* exe, std::vector<std::string> args,
           const std::filesystem::path& outFile, bool withOutput = false);

class QuorvixProcess {
public:
    // A fresh data root ($QUORVIX_ROOT while this lives), no display, no NOTIFY_SOCKET, and
    // the service unit folder inside the data root.
    QuorvixProcess();
    ~QuorvixProcess();
    QuorvixProcess(const QuorvixProcess&) = delete;
    QuorvixProcess& operator=(const QuorvixProcess&) = delete;

    const std::filesystem::path& Root() const;
    const std::filesystem::path& UnitFolder() const { return unitFolder_; }

    // XML-DA endpoint: `port` on "127.0.0.1", written to the registry store.
    void UsePort(std::uint16_t port);
    // Picks a free port of 127.0.0.1 and uses it; the port.
    std::uint16_t UseFreePort();
    std::uint16_t Port() const { return port_; }
    // A free port of 127.0.0.1 that no other test process picks while this one lives.
    static std::uint16_t FreePort();
    // Another number of the XML-DA settings ("MaxConnectionsPerAddress", ...), in the registry.
    void XmlDaSetting(const std::string& name, std::uint32_t value);

    // Registers a communication server program for Quorvix's devices: the local server of
    // the class id and its "Tarvo\{clsid}" key.
    bool RegisterTarvo(const platform::CLSID& clsid, const std::string& exe,
                       const std::string& name);
    // The scripted fake communication server (see FakeTarvoServer.h); its class id as text.
    std::string RegisterFakeTarvo();
    // Replaces the fake's script ("FakeTarvo.script" in the data root).
    void FakeScript(const std::string& text);

    // Registers the communication server programs (each run with "-RegServer") and Quorvix
    // itself ("/regserver") in the data root, as run.sh does; false when one of them failed.
    bool Register(const std::vector<std::string>& programs);

    // One <Item> line of a workbook's group: conversion 1, read every 100 ms, format 0.
    static std::string WorkbookItem(const std::string& name, const std::string& address,
                                    int dataType);
    // The same with the conversion and the read rate given (0: the data type's own conversion).
    static std::string WorkbookItemWith(const std::string& name, const std::string& address,
                                        int dataType, int conversion, int readRateMs);
    // A <Device> element of the class with one group of the given <Item> lines.
    static std::string WorkbookDevice(const std::string& name, const platform::CLSID& clsid,
                                      const std::string& connection, const std::string& group,
                                      const std::string& items);
    // Writes a workbook file of the given <Device> elements into the data root; its path.
    std::string WriteWorkbook(const std::string& name, const std::string& devices);
    // One device "Plc1" on the fake with one read/write item "Plc1.Line.Temp" of type VT_I4
    // whose value the script sets to 42. Registers the fake and writes its script.
    std::string FakeWorkbook(const std::string& name = "Plant.opc");
    // The workbook the service opens (the text of "ServiceFile.txt", normally a path).
    void ServiceFile(const std::string& text);

    // Starts Quorvix with `args`, its standard error to `errFile` in the data root.
    bool Start(Program& p, const std::vector<std::string>& args,
               const std::string& errFile = "stderr.txt");
    // Runs Quorvix to its end: the exit status (-1 when it did not end within 30 s). `err`
    // receives its standard error.
    int Run(const std::vector<std::string>& args, std::string* err = nullptr);

    // Starts "Quorvix /service" (standard error to "service.err") under the systemd
    // stand-in and waits for "READY=1". False when it did not get ready in `seconds`.
    bool StartService(int seconds = 60);
    Program& Service() { return service_; }
    // SIGTERM to the service and wait for its end: its exit status, -1 when it did not end.
    int StopService(int seconds = 60);

    // Plays systemd: a datagram socket whose path goes to started programs as NOTIFY_SOCKET.
    bool ListenForNotifications();
    // Reads notifications until one holds `text` (all of them collect in Notifications()).
    bool AwaitNotification(const std::string& text, int seconds = 30);
    const std::string& Notifications() const { return notifications_; }

    static std::string ReadFile(const std::filesystem::path& path);
    // Quorvix's log ("Logfile.txt") and a program's standard error file.
    std::string Log() const;
    std::string ErrFile(const std::string& name = "service.err") const;

private:
    std::unique_ptr<TempRoot> root_;
    std::filesystem::path unitFolder_;
    int notifyFd_ = -1;
    std::string notifications_;
    std::uint16_t port_ = 0;
    Program service_;
};

}  // namespace testkit
