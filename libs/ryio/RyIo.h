#pragma once
// The C exports of libRY_IO and their parameter records. Records are packed little-endian
// records without gaps, passed by pointer; results are 16-bit booleans (-1 true, 0 false) or
// small signed codes. Texts are short strings: a length byte and up to 255 single-byte
// characters; a string result goes into a 256-byte buffer the caller passes last.

#include <cstdint>

#define RYIO_EXPORT extern "C" __attribute__((visibility("default")))

#pragma pack(push, 1)
struct TBusInitRec {
    std::int16_t Port;
    std::int16_t BusTyp;  // 1 A-bus, 2 B-bus
};
struct TDpARec {
    std::int16_t Port;
    std::uint16_t Ust;
    std::uint16_t SubUst;
    std::uint16_t Dp;
    std::int16_t Value;
};
struct TDpBRec {
    std::int16_t Port;
    std::uint16_t Ust;
    std::uint16_t Dp;
    std::int16_t Value;
};
struct TDpnRec {
    std::int16_t Port;
    std::uint16_t Ust;
    std::uint16_t SubUst;
    std::uint16_t Dp;
    std::int16_t Count;
    std::int16_t* Data;  // Count 16-bit booleans, filled by the call
};
struct TDpnBRec {
    std::int16_t Port;
    std::uint16_t Ust;
    std::uint16_t Dp;
    std::int16_t Count;
    std::int16_t* Data;  // Count 16-bit booleans, filled by the call
};
struct TSubIntA16Rec {
    std::int16_t Port;
    std::uint16_t Ust;
    std::uint16_t SubUst;
    std::uint16_t Block;
    std::uint16_t Addr;
    std::uint16_t Value;
};
struct TSubIntA32Rec {
    std::int16_t Port;
    std::uint16_t Ust;
    std::uint16_t SubUst;
    std::uint16_t Block;
    std::uint16_t Addr;
    std::uint32_t Value;
};
struct TSubIntB16Rec {
    std::int16_t Port;
    std::uint16_t Ust;
    std::uint16_t Block;
    std::uint16_t Addr;
    std::uint16_t Value;
};
struct TSubIntB32Rec {
    std::int16_t Port;
    std::uint16_t Ust;
    std::uint16_t Block;
    std::uint16_t Addr;
    std::uint32_t Value;
};
struct TDpArrRec {
    std::int16_t Port;
    std::uint16_t Count;
    std::uint8_t Ust[256];
    std::uint8_t SubUst[256];
    std::uint16_t Dp[256];
    std::int16_t Result[256];
};
struct TStrRec {
    std::int16_t Port;
    std::uint16_t Ust;
    std::uint16_t Nr;
    std::uint16_t Kind;
    std::uint16_t Dp;
    std::uint8_t Text[64];
};
#pragma pack(pop)
static_assert(sizeof(TBusInitRec) == 4);
static_assert(sizeof(TDpARec) == 10);
static_assert(sizeof(TDpBRec) == 8);
static_assert(sizeof(TDpArrRec) == 1540);
static_assert(sizeof(TDpnRec) == 18);   // 14 with 4-byte pointers
static_assert(sizeof(TDpnBRec) == 16);  // 12 with 4-byte pointers
static_assert(sizeof(TSubIntA16Rec) == 12 && sizeof(TSubIntA32Rec) == 14);
static_assert(sizeof(TSubIntB16Rec) == 10 && sizeof(TSubIntB32Rec) == 12);
static_assert(sizeof(TStrRec) == 74);

struct TComPort;
struct TBusCfg;
struct TBusDevice;

// Library frame.
RYIO_EXPORT std::int32_t InitBus(TBusInitRec* rec);
RYIO_EXPORT std::int16_t CloseBus(std::int32_t port);
RYIO_EXPORT TComPort* GetComPointer(std::int32_t port);
RYIO_EXPORT TBusDevice** GetComBusParP(std::int32_t port);
RYIO_EXPORT TBusCfg* GetBusCfg(std::int32_t index);

// Station records and data points.
RYIO_EXPORT std::int16_t InitDevice(std::uint8_t port, std::uint16_t station);
RYIO_EXPORT std::int16_t RYReadAnalog(std::uint8_t port, std::uint16_t station, std::uint16_t point,
                                      std::int32_t* value);
RYIO_EXPORT std::int16_t RYWriteAnalog(std::uint8_t port, std::uint16_t station,
                                       std::uint16_t point, std::int16_t value);
RYIO_EXPORT std::int16_t RYReadDigital(std::uint8_t port, std::uint16_t station,
                                       std::uint16_t point, std::int16_t* value);
RYIO_EXPORT std::int16_t RYWriteDigital(std::uint8_t port, std::uint16_t station,
                                        std::uint16_t point, std::int16_t value);
// How old the value of a point is (ms since it was last read from its station, or since the
// station took its write; INT32_MAX when it has not been since the station's reset or the
// station was never heard of), looked up as RYReadAnalog (analog != 0) or RYReadDigital does;
// -1 for a point whose value is not read from a station (data points 1 and 300 of the digital
// reads, a modem port's points) or that a station does not have.
RYIO_EXPORT std::int32_t RYPointAge(std::uint8_t port, std::uint16_t station, std::uint16_t point,
                                    std::int16_t analog);
RYIO_EXPORT std::int16_t RYReadEEProm(std::uint8_t port, std::uint16_t station, std::uint8_t kind,
                                      std::uint8_t address, std::uint8_t length,
                                      std::uint8_t* buffer);
RYIO_EXPORT std::int16_t RYWriteEEProm(std::uint8_t port, std::uint16_t station, std::uint8_t kind,
                                       std::uint8_t address, std::uint8_t length,
                                       const std::uint8_t* buffer);

// A-bus telegrams.
using TPortProc = void (*)(std::uint8_t port);
RYIO_EXPORT std::int16_t ABusIoTest(std::uint8_t port);
RYIO_EXPORT void DllABusReadWrite(TPortProc handler, TBusDevice* station, std::uint16_t subOrPort,
                                  std::uint8_t kind, std::uint8_t function, std::uint8_t rw,
                                  std::uint8_t dataLength);

// Data-point exports with a parameter record.
RYIO_EXPORT std::int16_t ReadAnA(TDpARec* rec);
RYIO_EXPORT std::int16_t WriteAnA(TDpARec* rec);
RYIO_EXPORT std::int16_t ReadAnAn(void* rec);
RYIO_EXPORT std::int16_t ReadAnArr(TDpArrRec* rec);
RYIO_EXPORT std::int16_t ReadDigA(TDpARec* rec);
RYIO_EXPORT std::int16_t WriteDigA(TDpARec* rec);
RYIO_EXPORT std::int16_t ReadDigAn(TDpnRec* rec);
RYIO_EXPORT std::int16_t ReadAnB(TDpBRec* rec);
RYIO_EXPORT std::int16_t WriteAnB(TDpBRec* rec);
RYIO_EXPORT std::int16_t ReadDigB(TDpBRec* rec);
RYIO_EXPORT std::int16_t WriteDigB(TDpBRec* rec);
RYIO_EXPORT std::int16_t ReadDigBn(TDpnBRec* rec);
RYIO_EXPORT std::int16_t ReadASubInt16_U(TSubIntA16Rec* rec);
RYIO_EXPORT std::int16_t WriteASubInt16_U(TSubIntA16Rec* rec);
RYIO_EXPORT std::int16_t ReadASubInt32_U(TSubIntA32Rec* rec);
RYIO_EXPORT std::int16_t WriteASubInt32_U(TSubIntA32Rec* rec);
RYIO_EXPORT std::int16_t ReadBSubInt16_U(TSubIntB16Rec* rec);
RYIO_EXPORT std::int16_t WriteBSubInt16_U(TSubIntB16Rec* rec);
RYIO_EXPORT std::int16_t ReadBSubInt32_U(TSubIntB32Rec* rec);
RYIO_EXPORT std::int16_t WriteBSubInt32_U(TSubIntB32Rec* rec);
#pragma pack(push, 1)
struct TDialRec {
    std::int16_t Port;
    std::int16_t Unused;
    std::uint8_t Job;
    std::uint8_t Dial;
    std::uint8_t Skip;
};
#pragma pack(pop)
RYIO_EXPORT void StartDll(void* rec);
RYIO_EXPORT void ModemInit(std::uint8_t port);
RYIO_EXPORT std::int32_t ModemAnwahl(std::uint8_t port, const std::uint8_t* code,
                                     const std::uint8_t* phone, const std::uint8_t* callBack);
#pragma pack(push, 1)
struct TKdaRec {
    std::int16_t Port;
    std::uint16_t Ust;
    std::uint16_t Dp;
    std::uint16_t Ofs;
    std::uint16_t Count;    // words
    std::uint16_t* Buffer;  // Count words
};
#pragma pack(pop)
static_assert(sizeof(TKdaRec) == 18);  // 14 with 4-byte pointers
RYIO_EXPORT std::int16_t ReadAnBn(void* rec);
RYIO_EXPORT std::int16_t ReadStringAC(TStrRec* rec);
RYIO_EXPORT std::int16_t WriteStringAC(TStrRec* rec);

// Helpers (short strings in, short strings out).
RYIO_EXPORT void Ascii2Win(const std::uint8_t* source, std::uint8_t* result);
RYIO_EXPORT void Win2Ascii(const std::uint8_t* source, std::uint8_t* result);
RYIO_EXPORT void LTrim(const std::uint8_t* source, std::uint8_t* result);
RYIO_EXPORT void RTrim(const std::uint8_t* source, std::uint8_t* result);
RYIO_EXPORT void SetStr(std::uint8_t length, std::uint8_t character, std::uint8_t* result);
RYIO_EXPORT void ExtStr(const std::uint8_t* source, std::uint8_t length, std::uint8_t* result);
RYIO_EXPORT void ExtStrC(const std::uint8_t* source, std::uint8_t length, std::uint8_t fill,
                         std::uint8_t* result);
RYIO_EXPORT void IIFS(std::uint8_t flag, const std::uint8_t* ifTrue, const std::uint8_t* ifFalse,
                      std::uint8_t* result);
RYIO_EXPORT std::uint16_t IIFW(std::uint8_t flag, std::uint16_t ifTrue, std::uint16_t ifFalse);
// The font is given by its size in points and its pixels per inch (no font objects here).
RYIO_EXPORT std::int32_t Spaltenbreite(std::int32_t characters, std::int32_t pointSize,
                                       std::int32_t pixelsPerInch);
RYIO_EXPORT void AdrToStr(std::int32_t value, std::uint8_t* result);
RYIO_EXPORT void WertToStr(std::int32_t value, std::uint8_t width, std::uint8_t fill,
                           std::uint8_t* result);
RYIO_EXPORT std::int32_t StrToWert(const std::uint8_t* text);
RYIO_EXPORT void HexAsc(std::uint32_t value, char* destination, std::uint8_t count);
RYIO_EXPORT void HexBToStr(const std::uint8_t* bytes, char* destination, std::int32_t n);
RYIO_EXPORT void StrToHexB(const char* text, std::uint8_t* bytes, std::int32_t n);
RYIO_EXPORT std::uint8_t Asc1Hex(char character);
RYIO_EXPORT std::uint8_t Asc2Hex(const char* text, std::int32_t offset);
RYIO_EXPORT std::uint8_t BcdBin(std::uint8_t bcd);
RYIO_EXPORT std::uint8_t BinBcd(std::uint8_t value);
RYIO_EXPORT void LWordToByte(std::uint8_t* destination, double value);
RYIO_EXPORT void LWordToString(std::uint8_t width, std::uint8_t* result, double value);
RYIO_EXPORT std::uint8_t BitNummer(std::uint8_t value);
