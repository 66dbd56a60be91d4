#pragma once
// The telegrams of both buses and the station images they fill: building and sending
// requests, the receive parsers, the answer matching and the station records.

#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/ryio/Records.h"

namespace ryio {

// Station flags beyond those of Records.h.
constexpr std::uint16_t kStationInit = 0x0001;
constexpr std::uint16_t kStationPoll = 0x0004;
constexpr std::uint16_t kStationWrite = 0x0008;
constexpr std::uint16_t kStationClock = 0x2000;
constexpr std::uint16_t kStationIdentified = 0x4000;

// Point flags (analog records and digital words).
constexpr std::uint16_t kPointValue = 0x80;
constexpr std::uint16_t kPointRequested = 0x20;
constexpr std::uint16_t kPointValid = 0x100;
constexpr std::uint16_t kPointSendMark = 0x200;
constexpr std::uint16_t kPointToWrite = 0x400;

constexpr std::uint8_t kEnd = 0x1A;
constexpr std::size_t kAnswerText = 320;
constexpr std::size_t kAnswerData = 256;
constexpr int kInterfaceListStation = 0x96;

// Plain 16-bit sum of byte values.
std::uint16_t Sum16(const std::uint8_t* bytes, std::size_t count);
// The B-bus check word over the header and payload of a telegram (from its destination byte).
std::uint16_t BBusChecksum(const std::uint8_t* telegram);

// A-bus requests, built in the port's A-bus send buffer; each returns the bytes sent.
std::size_t ABusBuildRequest(TComPort* p, std::uint8_t destination, std::uint8_t sub, char kind,
                             std::uint8_t function, char rw, std::size_t dataLength);
std::size_t ABusBuildShort(TComPort* p, std::uint8_t station, char letter);
std::size_t ABusBuildText(TComPort* p, std::uint8_t station, const std::string& command);
void ABusSendShort(int port, std::uint8_t station, char letter, TPortProc handler);
void ABusSendText(int port, std::uint8_t station, const std::string& command, TPortProc handler);
std::int16_t ABusReceive(std::uint8_t port, std::uint8_t* buffer, std::int32_t count,
                         std::uint32_t modemStatus);

// B-bus: the payload stands in the send buffer from byte 9 before these are called.
std::size_t BBusComplete(TComPort* p);
void BBusTransmit(TPortProc handler, int port);
void BBusSend(TPortProc handler, TBusDevice* station, std::uint8_t functionByte,
              std::uint8_t addressByte, std::uint8_t length);
std::int16_t BBusReceive(std::uint8_t port, std::uint8_t* buffer, std::int32_t count,
                         std::uint32_t modemStatus);
void BBusDispatch(int port, const std::uint8_t* telegram, TBusDevice** table);
int BBusAnswered(int port);
// The identify procedure of B-bus stations: type, version, mirrors and name.
void BBusIdentify(TBusDevice* station);

// Station records.
TBusDevice** GetDeviceTable(TComPort* p, int busType);
TBusDevice* UseDevice(int port, int busType, int number, TBusDevice** table);
void IcmNew(TBusDevice* station);
// Creates a sub-station record (B-bus type) in the station's sub-station table.
TBusDevice* AddSubStation(TBusDevice* parent, int number);
void RequestIcm(TBusDevice* station);
// The library's clock for the age of point values: ms, never 0, not wrapping (under the lock).
std::uint64_t ReadClock();
// The point's value came from its station, given no earlier than `at` (ReadClock): an answer
// counts from when its request went out (AskedAt), a telegram the station sent on its own from
// the line's InStepSince (Com.h). A point never stamped has no age to tell.
void NoteAnalogRead(TBusDevice* station, int point, std::uint64_t at);
void NoteDigitalRead(TBusDevice* station, int point, std::uint64_t at);
void StoreAnalogWords(TBusDevice* station, int first, int last, const std::uint8_t* words,
                      std::uint64_t at);
void StoreDigitalBits(TBusDevice* station, int first, int last, const std::uint8_t* bytes,
                      std::uint64_t at);
// A poll of the station went unanswered through all its repetitions.
void PollUnanswered(TBusDevice* station);
constexpr int kUnansweredMark = 1;  // index in TBusDevice::reserved
// A repetition of a request to the station: none for a station known to be silent (its last
// poll or transfer went unanswered through all of them), which is asked once until it answers
// again, so that its time-outs hold up the line for every other station only once.
bool RepeatPoll(int port, const TBusDevice* station, int limit);
// A telegram came from the station: writes it left unanswered go out again.
void StationHeard(TBusDevice* station);
constexpr int kHeardMark = 2;  // index in TBusDevice::reserved: heard since it was cleared
// A write went unanswered through all its repetitions: the station's writes keep their send
// marks and wait until it is heard again, so they hold up no other station.
void DeferWrites(TBusDevice* station);
constexpr int kWritesDeferredMark = 3;  // index in TBusDevice::reserved
// Stores a station data image (A-bus layout) of count bytes, given no earlier than `at`.
void StoreDataImage(int port, int station, const std::uint8_t* data, std::size_t count,
                    std::uint64_t at);

struct FoundDevice {
    TBusDevice* station = nullptr;
    int point = -1;  // the point index; -1 when invalid
    bool valid = false;
};
// Station address = station + 1000 * sub-station.
FoundDevice FindDevice(int port, int address);
// B-bus-type stations number their points group * 1000 + number; -1 when invalid.
int TranslatePoint(const TBusDevice* station, int point, bool analog);
FoundDevice FindDataPoint(int port, int address, int point, bool analog);
// Low byte station; for a sub-station high byte sub-station, low byte its parent.
std::uint16_t StationPosition(const TBusDevice* station);
void CheckIcmRequest(TBusDevice* station, int point, bool analog);
// A read of a point of a station gone silent fails, but asks the station all the same: one that
// only answers when asked would otherwise never be heard again.
void AskSilent(TBusDevice* station, int point, bool analog);
void RequestPoint(TBusDevice* station);
std::int16_t ReadAnalogPoint(TBusDevice* station, int point);
// Whether a point holds a value read from the station (or written to it).
bool AnalogPointValid(const TBusDevice* station, int point);
bool DigitalPointValid(const TBusDevice* station, int point);
bool ReadDigitalPoint(TBusDevice* station, int point);
void MarkWrite(TBusDevice* station);
// Returns the entry used.
int QueueEEPromJob(TBusDevice* station, int kind, int address, int length, const std::uint8_t* data,
                   std::uint8_t flags);
// Slot 1 to 4, or -3 when all four are busy.
int QueueTextJob(int port, TBusDevice* station, TPortProc proc, std::uint16_t mark);
// The port's stations are going: no text transfer may refer to one.
void ForgetTextStations(int port);

// The block transfer: handler(port, result) once at its end, 1 done, 2 failed, 3 refused.
using TBlockHandler = void (*)(std::uint8_t port, int result);
// Transfers the bytes of a station's block from index first to last (address - 16), in
// segments of up to 8 bytes; data is where they come from or go to.
void BlockTransfer(TBusDevice* station, std::uint8_t block, bool read, int last, int first,
                   std::uint8_t* data, TBlockHandler handler);
// Sends a block telegram: code and length byte into the payload (the rest stands there).
void BlockSend(TPortProc handler, TBusDevice* station, std::uint8_t code, std::uint8_t length);
// Whether the answer taken is the block answer the request waits for (its sequence).
bool BlockAnswerTaken(int port);
// 1 for an accepted answer with the request's sequence, else the repetition's outcome (4
// repeated, 2 given up).
int BlockAnswerOk(int port);
// Judges a function-5 answer to the running request.
void BlockAnswerCheck(int port);
// Starts the next EEPROM job of the port; true when one was started.
bool NextEEPromJob(int port);

// The poll timer: slow starts it with 3000 ms unless it runs, fast restarts it with 50 ms.
void SchedulePoll(int port, bool slow);
void PollTick(int port);

// The start procedures of both buses and their station scan.
void ABusStart(std::uint8_t port);
void BBusStart(std::uint8_t port);
void ABusScan(int port);
// The interface keep-alive, started by the supervision timer.
void ABusPciTimeout(int port);
// The identify procedure of A-bus stations: type, info, kind, name and sub-stations.
void ABusIdentify(TBusDevice* station);
// A function-17 write: number, command and third as hex pairs, then extraLength characters
// already standing in the send buffer after them.
void ABusSubCommand(TPortProc handler, TBusDevice* station, std::uint8_t number,
                    std::uint8_t command, std::uint8_t third, std::size_t extraLength);
// Reads one half of a sub-station's data through its parent (selector 1: points 1-32, 33:
// points 33-64); the continuation runs when it is done.
void ABusSubRead(TPortProc continuation, TBusDevice* subStation, std::uint8_t selector);
// Sends the B-bus telegram in the send buffer through the current station (the parent).
void ABusTunnel(TPortProc completion, int port);
// Where the data characters of an A-bus request stand in the send buffer.
constexpr std::size_t kABusData = 14;
void ResetDevice(TBusDevice* station);
// The stop procedure of both buses: no station waits for its initialisation any more.
void ClearRequestMarks(std::uint8_t port);

// The data-point exports' ground: a port with record, station table and open line; the read
// pause; the status check of a read; the clock synchronisation of an A-bus port.
bool PortReady(int port);
void ReadPause(int port);
bool StatusCheck(int port, const TBusDevice* station, bool valid);
void ClockSync(int port);

// The type tables; the search runs from the last entry to the first.
int ABusStationType(const std::string& text);
int BBusStationType(const std::string& text);

}  // namespace ryio
