// Exports whose bus logic is not part of the library yet: each answers failure.
#include "libs/ryio/RyIo.h"

std::int16_t ReadAnBn(void*) {
    return 0;
}
