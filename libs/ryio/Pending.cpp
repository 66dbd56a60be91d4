// Exports whose bus logic is not part of the library yet: each answers failure.
#include "libs/ryio/RyIo.h"

void StartDll(void*) {}
void ModemInit(std::uint8_t) {}
std::int32_t ModemAnwahl(std::uint8_t, const std::uint8_t*, const std::uint8_t*,
                         const std::uint8_t*) {
    return 0;
}
std::int16_t ReadAnBn(void*) {
    return 0;
}
