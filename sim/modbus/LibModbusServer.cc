// A Modbus/TCP slave on libmodbus for benchmarks: holding and input registers, coils and
// discrete inputs 0..9999, register i holding i at the start. Listens on 127.0.0.1 at the port
// given (0: a free one), prints "ready 127.0.0.1 PORT", serves its clients in turn and ends
// when its standard input closes.

#include <arpa/inet.h>
#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    int port = argc > 1 ? std::atoi(argv[1]) : 0;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_mapping_t* map = modbus_mapping_new(10000, 10000, 10000, 10000);
    if (!ctx || !map) {
        std::fprintf(stderr, "LibModbusServer: %s\n", modbus_strerror(errno));
        return 2;
    }
    for (int i = 0; i < 10000; ++i)
        map->tab_registers[i] = map->tab_input_registers[i] = static_cast<uint16_t>(i);
    int server = modbus_tcp_listen(ctx, 4);
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (server < 0 || getsockname(server, reinterpret_cast<sockaddr*>(&self), &len) != 0) {
        std::fprintf(stderr, "LibModbusServer: cannot listen: %s\n", modbus_strerror(errno));
        return 2;
    }
    std::printf("ready 127.0.0.1 %d\n", ntohs(self.sin_port));
    std::fflush(stdout);

    std::vector<int> clients;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        std::vector<pollfd> fds{{0, POLLIN, 0}, {server, POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents) {
            char c;
            if (read(0, &c, 1) <= 0)
                break;
        }
        if (fds[1].revents) {
            int listening = server;
            int c = modbus_tcp_accept(ctx, &listening);
            if (c >= 0)
                clients.push_back(c);
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            modbus_set_socket(ctx, fds[i].fd);
            int n = modbus_receive(ctx, query);
            if (n > 0) {
                modbus_reply(ctx, query, n, map);
            } else if (n < 0) {
                close(fds[i].fd);
                clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
            }
        }
    }
    for (int c : clients)
        close(c);
    close(server);
    modbus_mapping_free(map);
    modbus_free(ctx);
    return 0;
}
