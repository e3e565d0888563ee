// A Modbus TCP server made with libmodbus, as an independent peer of the tool (a gateway with
// the module behind it): unit 1, holding registers 0 to 0x25 (register 0 holds 250, a
// temperature of 25.0 degrees). It listens on 127.0.0.1 on a free port, prints "ready PORT", and
// then prints every request it receives (MBAP header and PDU) as one line of spaced upper-case
// hex, flushed at once, before it answers it. One connection at a time; a closed one is followed
// by the next. Runs until it is sent SIGTERM or SIGINT.
//
//   tkv40-modbus-tcp-peer [--stale | --bad-length | --exception CODE | --reset-after N]
//
// --stale: before the reply to a read, a reply under the previous transaction id whose
//   registers all hold 999;
// --bad-length: every reply's length field says 300;
// --exception CODE: every request is answered with exception CODE (decimal);
// --reset-after N: the first N requests of a connection are answered, and at the next one the
//   connection is reset (a TCP RST), as a gateway that restarts.

#include <modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Mode { Normal, Stale, BadLength, Exception, ResetAfter };

// libmodbus resumes its wait for a request after a signal, so the signal ends the program
// itself; every line printed has been flushed already.
void onSignal(int)
{
    std::_Exit(0);
}

void putWord(std::vector<unsigned char> &out, int value)
{
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(value & 0xFF));
}

int wordAt(const unsigned char *bytes)
{
    return bytes[0] << 8 | bytes[1];
}

bool sendAll(int socket, const std::vector<unsigned char> &bytes)
{
    return send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// The reply to a read of query (an MBAP request of function 03) under transaction with every
// register at value, and with lengthField in its header.
std::vector<unsigned char> readReply(const unsigned char *query, int transaction, int value,
                                     int lengthField = -1)
{
    const int count = wordAt(query + 10);
    std::vector<unsigned char> out;
    putWord(out, transaction);
    putWord(out, 0);
    putWord(out, lengthField >= 0 ? lengthField : 3 + 2 * count);
    out.push_back(query[6]);
    out.push_back(0x03);
    out.push_back(static_cast<unsigned char>(2 * count));
    for (int i = 0; i < count; ++i)
        putWord(out, value);
    return out;
}

// Answers one request as the mode says; false when the connection should end.
bool answer(modbus_t *ctx, modbus_mapping_t *map, Mode mode, int code, const unsigned char *query,
            int length)
{
    const int socket = modbus_get_socket(ctx);
    const int transaction = wordAt(query);
    const bool read = length >= 12 && query[7] == 0x03;
    switch (mode) {
    case Mode::Stale:
        if (read && !sendAll(socket, readReply(query, (transaction + 0xFFFF) & 0xFFFF, 999)))
            return false;
        return modbus_reply(ctx, query, length, map) >= 0;
    case Mode::BadLength:
        if (read)
            return sendAll(socket, readReply(query, transaction, 250, 300));
        return modbus_reply(ctx, query, length, map) >= 0;
    case Mode::Exception:
        return modbus_reply_exception(ctx, query, static_cast<unsigned>(code)) >= 0;
    case Mode::Normal:
    case Mode::ResetAfter:
        break;
    }
    return modbus_reply(ctx, query, length, map) >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    Mode mode = Mode::Normal;
    int code = 0;
    if (argc == 2 && std::strcmp(argv[1], "--stale") == 0) {
        mode = Mode::Stale;
    } else if (argc == 2 && std::strcmp(argv[1], "--bad-length") == 0) {
        mode = Mode::BadLength;
    } else if (argc == 3 && std::strcmp(argv[1], "--exception") == 0) {
        mode = Mode::Exception;
        code = std::atoi(argv[2]);
    } else if (argc == 3 && std::strcmp(argv[1], "--reset-after") == 0) {
        mode = Mode::ResetAfter;
        code = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::fprintf(stderr,
                     "usage: tkv40-modbus-tcp-peer [--stale | --bad-length | --exception "
                     "CODE | --reset-after N]\n");
        return 2;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // Port 0: the system picks a free one, which getsockname tells.
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", 0);
    int listener = ctx ? modbus_tcp_listen(ctx, 1) : -1;
    sockaddr_in bound = {};
    socklen_t size = sizeof bound;
    if (listener < 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &size) != 0) {
        std::fprintf(stderr, "tkv40-modbus-tcp-peer: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(ctx, 1);
    modbus_mapping_t *map = modbus_mapping_new(0, 0, 0x26, 0);
    map->tab_registers[0] = 250;
    map->tab_registers[1] = 1;
    map->tab_registers[3] = 5;

    std::printf("ready %d\n", ntohs(bound.sin_port));
    std::fflush(stdout);
    unsigned char query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        if (modbus_tcp_accept(ctx, &listener) < 0)
            break;
        int served = 0;
        for (;;) {
            const int length = modbus_receive(ctx, query);
            if (length < 0)
                break;
            if (length == 0)
                continue;
            for (int i = 0; i < length; ++i)
                std::printf(i ? " %02X" : "%02X", query[i]);
            std::printf("\n");
            std::fflush(stdout);
            if (mode == Mode::ResetAfter && served == code) {
                // A linger of 0 s makes the close a reset.
                const linger reset = {1, 0};
                setsockopt(modbus_get_socket(ctx), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                break;
            }
            if (!answer(ctx, map, mode, code, query, length))
                break;
            ++served;
        }
        close(modbus_get_socket(ctx));
    }
    modbus_mapping_free(map);
    modbus_free(ctx);
    return 0;
}
