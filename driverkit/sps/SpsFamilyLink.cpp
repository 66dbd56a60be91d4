/*
 * Answers the limit questions of CSpsLink from the protocol family fixed at construction; no other
 * state is involved. The areas fall into data blocks, which have a block number, and plain areas,
 * which have none. Minimum and maximum work as a pair: where the maximum is below the minimum, no
 * number is valid.
 */
#include "driverkit/sps/SpsFamilyLink.h"

#include "driverkit/sps/SpsChannel.h"

namespace driverkit {

namespace {
bool IsBlockArea(int32_t area) {
    return area == CSpsChannel::kDataBlock || area == CSpsChannel::kExtDataBlock;
}
bool IsPlainArea(int32_t area) {
    return (area >= CSpsChannel::kFlags && area <= CSpsChannel::kOutputs) ||
           area == CSpsChannel::kCounters || area == CSpsChannel::kTimers;
}
}  // namespace

bool CSpsFamilyLink::IsAreaSupported(int32_t area) {
    if (IsS7())
        return IsPlainArea(area) || area == CSpsChannel::kDataBlock ||
               area == CSpsChannel::kByteInBlock;
    return area >= CSpsChannel::kFlags && area <= CSpsChannel::kRightByte;
}

// S7 MPI shares the base rule with the S5 families, so its limit follows the worker's block size.
int32_t CSpsFamilyLink::GetMaxArrayLength() {
    if (m_family == SpsFamily::kS7Tcp || m_family == SpsFamily::kS7Lan)
        return 65535;
    return CSpsLink::GetMaxArrayLength();
}

// On S7 the DX area gets 1 here and 0 from GetMaxAddress, an empty range.
int32_t CSpsFamilyLink::GetMinAddress(int32_t area, int32_t) {
    if (IsS7())
        return area >= CSpsChannel::kFlags && area <= CSpsChannel::kTimers &&
                       area != CSpsChannel::kExtDataBlock
                   ? 0
                   : 1;
    return area >= CSpsChannel::kFlags && area <= CSpsChannel::kTimers ? 0 : 1;
}

int32_t CSpsFamilyLink::GetMinBlockNumber(int32_t area) {
    return IsBlockArea(area) ? 0 : 1;
}

int32_t CSpsFamilyLink::GetMaxAddress(int32_t area, int32_t sizeClass) {
    if (IsBlockArea(area)) {
        if (IsS7())
            return area == CSpsChannel::kDataBlock ? 65535 : 0;
        return m_family == SpsFamily::kRk512 ? 255 : 65535;
    }
    if (!IsPlainArea(area))
        return 0;
    // The last start at which a byte, word, double word or quad word still fits.
    int32_t top = IsS7() ? 65535 : 255;
    // A quad word on S7 starts at 65535 - 7 = 65528 at the latest and fills bytes 65528 to 65535;
    // on S5 the last start is 248.
    switch (sizeClass) {
        case CSpsChannel::kWord:
            return top - 1;
        case CSpsChannel::kDouble:
            return top - 3;
        case CSpsChannel::kQuad:
            return top - 7;
        default:
            return top;
    }
}

// For an area without blocks, 0 lies below the minimum of 1, so no block number fits.
int32_t CSpsFamilyLink::GetMaxBlockNumber(int32_t area) {
    if (IsS7())
        return area == CSpsChannel::kDataBlock ? 65535 : 0;
    if (!IsBlockArea(area))
        return 0;
    return m_family == SpsFamily::kRk512 ? 255 : 65535;
}

// Counters and timers have their own unit on S7 TCP/IP alone; S7 LAN and MPI take the default.
int32_t CSpsFamilyLink::GetAddressUnit(int32_t area) {
    switch (m_family) {
        case SpsFamily::kS5:
        case SpsFamily::kRk512:
            return IsBlockArea(area) ? 1 : 0;
        case SpsFamily::kS7Tcp:
            return area == CSpsChannel::kCounters || area == CSpsChannel::kTimers ? 2 : 0;
        default:
            return 0;
    }
}

}  // namespace driverkit
