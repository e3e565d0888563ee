#pragma once

// An embedded HTTP/1.1 server that only reads: GET and HEAD reach the handler; any other
// method is answered 405 with Allow, a request with a body 413, a malformed request line 400,
// an overlong one 414, header fields beyond the connection's memory 431, by the server itself.
// It runs on threads of its own (the acceptor's and libmicrohttpd's) and never on its
// caller's: the handler is called from several of them at once and must be thread-safe.
// Connections wait on poll(), not on a thread each, so a slow client never holds up another;
// the number of connections, each one's memory, the time to its request line and its idle
// time are bounded. Each connection carries one request ("Connection: close"). Standard
// library only in this header.

#include "HttpMessage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct MHD_Daemon;

namespace tkv::http {

struct ServerOptions
{
    // A numeric IPv4 or IPv6 address to listen on: the loopback by default, so that only this
    // machine reaches the server unless another address is configured.
    std::string address = "127.0.0.1";
    std::uint16_t port = 0; // 0: a free port the system picks (see Server::port())
    unsigned threads = 2;
    // Connections served at once, and as many again waiting for their request line; one more
    // is answered 503.
    unsigned connectionLimit = 64;
    // A connection that has not sent its whole request line by then is answered 408.
    unsigned requestLineTimeoutSeconds = 10;
    // A connection that neither sends nor takes anything for this long is closed (a stream at
    // rest waiting for its next event does not count as idle).
    unsigned idleTimeoutSeconds = 30;
    // One connection's memory: its request line and header fields, and its output buffer.
    // A request line beyond half of it is refused 414, header fields that do not fit 431.
    std::size_t connectionMemoryBytes = 16 * 1024;
    // Lines the server has to tell (a refused request, a failed accept); none when empty.
    std::function<void(const std::string &)> log;
};

class Server
{
public:
    using Handler = std::function<Response(const Request &)>;

    Server(ServerOptions options, Handler handler);
    ~Server(); // stops
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Listens and serves. False when it cannot, with one line of the reason in *error
    // ("127.0.0.1:9740: Address already in use").
    bool start(std::string *error);
    // Stops accepting, ends every stream and closes every connection; then returns.
    void stop();
    bool running() const { return m_daemon != nullptr; }
    // The port listened on (the one the system picked for port 0); 0 when not running.
    std::uint16_t port() const;
    const ServerOptions &options() const { return m_options; }

    struct Private;

private:
    friend struct ServerCallbacks;

    ServerOptions m_options;
    Handler m_handler;
    MHD_Daemon *m_daemon = nullptr;
    std::unique_ptr<Private> m_private;
};

} // namespace tkv::http
