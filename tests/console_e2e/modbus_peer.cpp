// A Modbus RTU slave made with libmodbus, as an independent peer of the tool: station 1, holding
// registers 0 to 0x25 (register 0 holds 250, a temperature of 25.0 degrees). Every request frame
// it receives is printed on standard output as one line of spaced upper-case hex, flushed at
// once, before it is answered. Runs until it is sent SIGTERM or SIGINT.
//
//   tkv40-modbus-peer DEVICE

#include <modbus.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {
// libmodbus resumes its wait for a request after a signal, so the signal ends the program
// itself; every line printed has been flushed already.
void onSignal(int)
{
    std::_Exit(0);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tkv40-modbus-peer DEVICE\n");
        return 2;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    modbus_t *ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "tkv40-modbus-peer: %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t *map = modbus_mapping_new(0, 0, 0x26, 0);
    map->tab_registers[0] = 250;
    map->tab_registers[1] = 1;
    map->tab_registers[3] = 5;

    std::printf("ready\n");
    std::fflush(stdout);
    unsigned char query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int length = modbus_receive(ctx, query);
        if (length > 0) {
            for (int i = 0; i < length; ++i)
                std::printf(i ? " %02X" : "%02X", query[i]);
            std::printf("\n");
            std::fflush(stdout);
            modbus_reply(ctx, query, length, map);
        } else if (length < 0 && (errno == EBADF || errno == EIO)) {
            // A hang-up of the line ends the peer.
            break;
        }
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
