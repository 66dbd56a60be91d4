#pragma once
// The library's records: the bus configuration records that GetBusCfg hands out, the port
// record TComPort and the station record TBusDevice. They keep their field order; pointers are
// 8 bytes wide here.

#include <cstdint>
#include <string>
#include <vector>

#include "libs/ryio/RyIo.h"

using TReceiveParser = std::int16_t (*)(std::uint8_t port, std::uint8_t* buffer, std::int32_t count,
                                        std::uint32_t modemStatus);
using TDeviceTableProc = void (*)(std::uint8_t port, TBusDevice** table);
using TDeviceProc = void (*)(TBusDevice* station);

#pragma pack(push, 1)
// Baud, answer time-out and the four procedures, copied whole into a port's serial object.
struct TLineParams {
    std::uint16_t baud;
    std::uint16_t timeout;
    TReceiveParser receive;
    TPortProc start;
    TPortProc stop;
    TPortProc spare;
};

struct TPointGroup {
    std::uint8_t name[7];  // short string (6)
    std::uint16_t points;
};

struct TBusCfg {
    std::uint8_t name[9];  // short string (8)
    std::uint16_t limit1;
    std::uint16_t limit2;
    std::uint16_t analogPoints;
    std::uint16_t digitalPoints;
    std::uint16_t archivedAnalogMax;
    std::uint16_t archivedDigitalMax;
    TLineParams line;
    void* unused1;
    TDeviceTableProc freeDevices;
    void* unused2;
    void* unused3;
    TDeviceProc identify;
    TPointGroup* digitalGroups;
    std::uint8_t digitalGroupCount;
    TPointGroup* analogGroups;
    std::uint8_t analogGroupCount;
};

struct TAnalogPoint {
    std::int16_t value;
    std::uint16_t toWrite;
    std::uint16_t threshold;
    std::int16_t reference;
    std::uint16_t flags;
};

struct TEEPromJob {
    TBusDevice* station;
    std::uint8_t flags;
    std::uint8_t kind;
    std::uint8_t address;
    std::uint8_t length;
    std::uint16_t requeue;
    std::uint16_t readsLeft;
    std::uint8_t data[8];
};

struct TWriteJob {
    TBusDevice* station;
    TPortProc proc;
    std::uint8_t* buffer;
    std::uint16_t mark;
};
#pragma pack(pop)
static_assert(sizeof(TLineParams) == 36);
static_assert(sizeof(TPointGroup) == 9);
static_assert(sizeof(TAnalogPoint) == 10);
static_assert(sizeof(TEEPromJob) == 24);  // 20 with 4-byte pointers

using TStringList = std::vector<std::string>;

// The archive read of a port: one request at a time, its records as the client gets them.
// Station and cursor are kept by number: the station table may be freed while it lives.
struct TKdaRequest {
    std::uint16_t station;  // bits 0-5; 0x40 digital; 0 none
    std::uint16_t point;
    std::uint16_t offset;  // expected in the next call
    std::uint16_t start;   // of the opening call: the header's first word
    std::uint16_t endOffset;
    std::uint16_t delivered;
    std::uint8_t open;
    std::uint8_t headerPending;
    std::uint8_t analog;
    std::uint8_t searched;     // the archive thread has looked for its records
    std::uint32_t generation;  // a new request is a new search
    std::uint32_t lastTime;
    std::uint32_t found;
    std::uint16_t header[9];
    std::uint8_t records[5000][10];
};

struct TBusDevice {
    std::uint16_t flags;
    std::uint8_t number;
    std::uint8_t busType;
    std::uint8_t subMarker;
    std::uint8_t archiveProject;
    std::uint8_t port;
    std::uint8_t stationType;
    std::uint8_t info[6];
    // [0] the interface station's bus set; [1] set while the station leaves its polls
    // unanswered; [2] heard since the piece of its text job went out; [3] its writes wait until
    // it is heard.
    // Cleared on reset, never stored.
    std::uint8_t reserved[5];
    std::int16_t counter;
    std::int16_t timeout;
    TBusDevice* parent;
    TBusDevice** subTable;
    std::uint8_t typeText[15];  // short string (14)
    std::uint8_t name[21];      // short string (20)
    TStringList* lists[3];
    TAnalogPoint* analog;
    std::uint16_t* digital;
    std::uint16_t analogMirror;
    std::uint16_t digitalMirror;
    std::uint16_t highestAnalog;
    std::uint16_t spare[4];
    std::uint64_t* archiveAnalog;
    std::uint64_t* archiveDigital;
    std::uint8_t* textBuffer;
    std::uint16_t textTotal;
    std::uint16_t textPosition;
    std::uint8_t textKind, textNumber, textPiece, textBusy;
    // When each point was last read from the station, or took a write (ms of ReadClock; 0:
    // not since the station's reset): how old the value it holds may be.
    std::uint64_t* analogRead;
    std::uint64_t* digitalRead;
};

struct TComPort {
    std::uint8_t busType;
    std::uint8_t archiveFlags;
    std::uint16_t initWait;
    std::uint16_t ownAddress;
    std::uint8_t lineUp;
    std::uint32_t pollTimer;  // timer id on the owner thread; 0 while stopped
    TWriteJob* textJobs[4];
    TStringList* textList;
    std::uint8_t archiveFolder[151];  // short string (150)
    TBusDevice** stations;
    std::uint8_t* aSend;
    std::uint8_t* answerText;
    std::uint8_t* answerData;
    std::uint16_t answerDataLength;
    std::uint8_t* bSend;
    std::uint8_t* bAnswer;
    void* blockState;
    TPortProc blockProc;
    std::uint8_t blockValues[6];
    std::uint8_t destination;
    std::uint8_t functionCode;
    TBusDevice* transferStation;
    TBusDevice* currentStation;
    TBusDevice** currentSubTable;
    TPortProc tunnelDone;
    TPortProc answerHandler;
    TPortProc subReadNext;
    std::uint8_t subReadSelector;
    std::uint8_t masterClock;  // BCD seconds; 0 = not running
    std::uint8_t initPending;
    std::uint8_t writePending;
    std::uint8_t eepromPending;
    std::uint8_t textPending;
    std::uint8_t analogPhase;
    std::uint16_t pollCursor;
    std::uint16_t currentPoint;
    std::uint16_t* currentPointFlags;
    TEEPromJob* eepromJobs;
    TBusDevice* polledStation;
    std::int32_t eepromCursor;
    std::uint8_t interfacePresent;
    std::uint8_t interfaceMirrored;
    std::uint8_t interfaceStation;
    std::int16_t connectionTime;
    std::uint16_t attemptsLeft;
    TLineParams modemLine;
    // Modem dialling.
    std::uint8_t modemPort;
    std::uint8_t passive;
    std::uint8_t answerCalls;
    std::uint8_t connected;
    std::uint8_t carrier;
    std::uint8_t dialRequest;
    std::uint8_t phone[31];     // short string (30)
    std::uint8_t callBack[31];  // short string (30)
    std::uint8_t defaultCode[5];
    std::uint8_t accessCode[5];
    std::uint8_t firstStationName[21];
    std::uint8_t initString[256];
    std::uint8_t notDialling;
    std::uint8_t incoming;
    std::uint8_t identAsked;           // the identification request went out on this connection
    std::uint8_t stationName[21];      // short string (20)
    std::uint8_t lastCommand[256];     // short string
    std::uint8_t answerLine[256];      // short string
    std::uint8_t expectedAnswer[256];  // short string
    // Long-term archive.
    std::uint16_t archiveProject;
    std::uint8_t archiveTransfer;
    std::uint8_t archiveCall;
    std::uint16_t projectStoring;
    std::uint16_t kdaWatchdog;
    void* archiveThread;  // the port's TLZThread
    TKdaRequest* kdaRequest;
    // The poll engine.
    std::uint32_t pollInterval;  // ms of the running poll timer; 0 while stopped
    std::uint8_t writeTurn;      // after a text job: 1 the writes go next, 2 then one poll
};

namespace ryio {

constexpr int kMaxPort = 16;
constexpr int kStations = 256;

// Station flags.
constexpr std::uint16_t kStationPresent = 0x0080;
constexpr std::uint16_t kStationMirrored = 0x0100;
constexpr std::uint16_t kStationDataSeen = 0x0400;
constexpr std::uint16_t kStationNew = 0x8000;

}  // namespace ryio
