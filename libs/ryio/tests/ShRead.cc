// Reads a port's record of the status block from another process: "index N" and one line per
// message slot ("slot I KIND TEXT").
#include <cstdio>
#include <string>

#include "libs/ryio/StatusBlock.h"

int main(int argc, char** argv) {
    int port = argc > 1 ? std::stoi(argv[1]) : 0;
    auto block = ryio::StatusBlock::Attach();
    if (!block || block->Created() || port < 1 || port > 16)
        return 1;
    std::size_t at = ryio::StatusBlock::Port(port);
    std::printf("loads %u index %u\n", block->Get16(ryio::sh::kLoads),
                block->Get16(at + ryio::sh::kSlotIndex));
    for (std::size_t i = 0; i < ryio::sh::kSlotCount; ++i) {
        std::size_t slotAt = at + ryio::sh::kSlots + ryio::sh::kSlotSize * i;
        std::string text(reinterpret_cast<const char*>(block->At(slotAt + 3)),
                         block->Get8(slotAt + 2));
        std::printf("slot %zu %d %s\n", i, static_cast<std::int16_t>(block->Get16(slotAt)),
                    text.c_str());
    }
    return 0;
}
