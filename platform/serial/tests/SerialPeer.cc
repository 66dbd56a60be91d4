// A serial peer in a process of its own, for the tests across processes.
//   serial_peer answer   answers every byte read on descriptor 3 (a pseudo-terminal's master)
//                        with its complement, until the line hangs up
//   serial_peer open P   tries to open the port P; exit 0 opened, 3 refused
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/serial/SerialPort.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "answer") == 0) {
        unsigned char buffer[4096];
        for (;;) {
            ssize_t n = ::read(3, buffer, sizeof buffer);
            if (n <= 0)
                return 0;
            for (ssize_t i = 0; i < n; ++i)
                buffer[i] = static_cast<unsigned char>(~buffer[i]);
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(3, buffer + done, static_cast<size_t>(n - done));
                if (w <= 0)
                    return 1;
                done += w;
            }
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
        std::string error;
        auto port = platform::OpenSerialPort(argv[2], &error);
        if (!port) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 3;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: serial_peer answer | open PORT\n");
    return 2;
}
