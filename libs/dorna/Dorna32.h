#pragma once
// libdorna32: reads and writes a soft PLC's values by area and address, its data blocks, its
// system data and its block directory, one request record per call through libdornamux; and
// converts between IEEE floats and the S5 KG float format.
//
// Value functions take the area as a text (its first character) or a number (its low 16
// bits); area 'D' counts words, every other area bytes. The status of rdVal, wrVal and
// wrVals is the answer's status word (non-zero: success); block and system-data functions
// succeed when the answer's status is 0. A count the record cannot carry, a null buffer or a
// null out-pointer is refused like a failed exchange, and nothing is sent.

#include <cstdint>

#include "libs/dorna/DornaExport.h"

DORNA_EXPORT std::int32_t rdVal(const char* area, std::int32_t address, std::int32_t block,
                                std::int32_t count, std::int32_t* status);
DORNA_EXPORT void wrVal(const char* area, std::int32_t address, std::int32_t block,
                        std::int32_t count, std::int32_t value, std::int32_t* status);
DORNA_EXPORT void rdVals(const char* area, std::int32_t address, std::int32_t block,
                         std::int32_t count, void* buffer, std::int32_t* status);
DORNA_EXPORT void wrVals(const char* area, std::int32_t address, std::int32_t block,
                         std::int32_t count, const void* buffer, std::int32_t* status);

DORNA_EXPORT std::int32_t ReadVal(std::int32_t area, std::int32_t address, std::int32_t block,
                                  std::int32_t count, std::int32_t* value);
DORNA_EXPORT std::int32_t WriteVal(std::int32_t area, std::int32_t address, std::int32_t block,
                                   std::int32_t count, std::int32_t value);
DORNA_EXPORT std::int32_t ReadVals(std::int32_t area, std::int32_t address, std::int32_t block,
                                   std::int32_t count, void* buffer);
DORNA_EXPORT std::int32_t WriteVals(std::int32_t area, std::int32_t address, std::int32_t block,
                                    std::int32_t count, const void* buffer);

// `count` holds the words asked for on the way in and the words answered on the way out.
// Only the low 8 bits of the kind of RdDB and WrDB are sent.
DORNA_EXPORT void RdDB(std::int32_t block, std::uint16_t* buffer, std::int32_t* count,
                       std::int32_t kind, std::int32_t* success);
DORNA_EXPORT void WrDB(std::int32_t block, const std::uint16_t* buffer, std::int32_t* count,
                       std::int32_t kind, std::int32_t* success);
DORNA_EXPORT std::int32_t ReadDB(std::int32_t block, std::uint16_t* buffer, std::int32_t* count,
                                 std::int32_t kind);
DORNA_EXPORT std::int32_t WriteDB(std::int32_t block, const std::uint16_t* buffer,
                                  std::int32_t* count, std::int32_t kind);
DORNA_EXPORT std::int32_t ReadBS(std::int32_t kind, std::int32_t offset, std::uint16_t* buffer,
                                 std::int32_t* count);
DORNA_EXPORT std::int32_t WriteBS(std::int32_t kind, std::int32_t offset,
                                  const std::uint16_t* buffer, std::int32_t* count);
// `buffer` takes 512 bytes.
DORNA_EXPORT std::int32_t ReadDIR(std::int32_t kind, void* buffer);

DORNA_EXPORT std::uint16_t ChangeShortLOHI(std::uint16_t value);
DORNA_EXPORT std::uint32_t ChangeLongLOHI(std::uint32_t value);
DORNA_EXPORT void FloatToMC5(float value, std::uint32_t* kg);
DORNA_EXPORT std::uint32_t IEEEtoMC5(float value);
DORNA_EXPORT void MC5ToFloat(std::uint32_t kg, float* value);
DORNA_EXPORT float MC5toIEEE(std::uint32_t kg);
DORNA_EXPORT std::int32_t DLLtyp();
