// Exports whose bus logic is not part of the library yet: each answers failure.
#include "libs/ryio/RyIo.h"

std::int16_t ReadASubInt16_U(void*) {
    return 0;
}
std::int16_t WriteASubInt16_U(void*) {
    return 0;
}
std::int16_t ReadASubInt32_U(void*) {
    return 0;
}
std::int16_t WriteASubInt32_U(void*) {
    return 0;
}
std::int16_t ReadBSubInt16_U(void*) {
    return 0;
}
std::int16_t WriteBSubInt16_U(void*) {
    return 0;
}
std::int16_t ReadBSubInt32_U(void*) {
    return 0;
}
std::int16_t WriteBSubInt32_U(void*) {
    return 0;
}
void StartDll(void*) {}
void ModemInit(std::uint8_t) {}
std::int32_t ModemAnwahl(std::uint8_t, const std::uint8_t*, const std::uint8_t*,
                         const std::uint8_t*) {
    return 0;
}
std::int16_t ReadAnBn(void*) {
    return 0;
}
std::int16_t ReadStringAC(TStrRec*) {
    return 0;
}
std::int16_t WriteStringAC(TStrRec*) {
    return 0;
}
