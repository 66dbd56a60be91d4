#pragma once
// What a Modbus reply that is no plain answer says of its request, for every server that speaks
// Modbus (TarvoModbus's frame engine, TarvoWAGO's exchange): the codes its items carry and
// whether the request may have been carried out, as the outcome table (xtarvo/Outcome.h) takes
// them.
//
// | reply                                      | read items | write                        |
// |--------------------------------------------|------------|------------------------------|
// | exception 1 or 3 (function, value)         | -40        | refused, -40                 |
// | exception 2 (address)                      | -19        | refused, -19                 |
// | exception 5 (acknowledge: taken, at work)  | -42        | unanswered (-65): it may land |
// | exception 6 (busy)                         | -7         | refused, -7                  |
// | exception 4 or any other                   | -42        | refused, -41                 |
// | not its own answer: another function, a    | -59        | unanswered (-65): it went out |
// | count or echo that does not fit            |            |                              |
// | a checksum that fails (serial)             | -56        | unanswered (-65)             |

#include <cstdint>

#include "xtarvo/Outcome.h"

namespace driverkit {

// Item codes of Modbus replies.
constexpr std::int32_t kModbusBusy = -7;         // "Connected device is busy."
constexpr std::int32_t kModbusNoSuchData = -19;  // "The requested data does not exist."
// "At least one of the specified parameters is not valid for the specified PLC type."
constexpr std::int32_t kModbusRefusedSettings = -40;
constexpr std::int32_t kModbusChecksum = -56;   // "... A received block has a bad checksum."
constexpr std::int32_t kModbusBadHeader = -59;  // "... A received header was wrong."

// The transfer's end after an exception reply with `code` to a request that went out whole.
inline xtarvo::TransferEnd ModbusExceptionEnd(int code, bool write) {
    xtarvo::TransferEnd end;
    switch (code) {
        case 1:
        case 3:
            end.reason = kModbusRefusedSettings;
            break;
        case 2:
            end.reason = kModbusNoSuchData;
            break;
        case 6:
            end.reason = kModbusBusy;
            break;
        default:
            break;
    }
    // Acknowledge: the slave took the request and is still at work on it; a write may yet land.
    if (code == 5 && write)
        end.sentAny = true;
    else
        end.refused = true;
    return end;
}

// The transfer's end after a reply that does not answer its request (`checksum`: one whose
// checksum fails): whatever went out may have been carried out.
inline xtarvo::TransferEnd ModbusForeignReplyEnd(bool checksum) {
    xtarvo::TransferEnd end;
    end.sentAny = true;
    end.reason = checksum ? kModbusChecksum : kModbusBadHeader;
    return end;
}

}  // namespace driverkit
