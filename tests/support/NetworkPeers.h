#pragma once

// Network peers that a test runs in its own process on 127.0.0.1: a scripted TCP server (raw or
// speaking as much Telnet as the test gives it), a host that never answers a connection, and a
// port on which nothing listens.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace tkv::test {

// A TCP server on a free port of the loopback address (IPv4 and, where the system has it,
// IPv6). It serves one connection at a time: a new one replaces the last. Runs on the event loop.
class ScriptedPeer
{
public:
    // address: where to listen; Any listens on 127.0.0.1 and ::1 alike.
    explicit ScriptedPeer(const QHostAddress &address = QHostAddress::LocalHost);
    ~ScriptedPeer();

    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

    // Called with each chunk that arrives (after it is added to received()); may send.
    void setResponder(std::function<void(ScriptedPeer &, const QByteArray &)> responder)
    {
        m_responder = std::move(responder);
    }

    int connections() const { return m_connections; }
    bool connected() const;
    // Everything received on the current connection, as it came.
    QByteArray received() const { return m_received; }
    void send(const QByteArray &bytes);
    // Bytes sent that the system has not taken yet.
    qint64 unsent() const;
    // With false, the peer takes nothing more from the system (a server that never reads): what
    // the client sends stays in the system's buffers until they are full. True takes it all in
    // again. Holds for the current connection and the next ones.
    void setReading(bool reading);
    // Closes the current connection (its bytes sent first).
    void closeConnection();
    // True once the client has closed the current connection (or it was reset).
    bool clientClosed() const { return m_clientClosed; }

private:
    // Takes in what the socket holds, while reading.
    void takeIn();

    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_socket;
    std::function<void(ScriptedPeer &, const QByteArray &)> m_responder;
    QByteArray m_received;
    int m_connections = 0;
    bool m_clientClosed = false;
    bool m_reading = true;
};

// A listening socket on 127.0.0.1 that never accepts, its backlog filled: a connection to it is
// never answered (the system drops the handshake), as a host that is down.
class UnansweringHost
{
public:
    UnansweringHost();
    ~UnansweringHost();
    UnansweringHost(const UnansweringHost &) = delete;
    UnansweringHost &operator=(const UnansweringHost &) = delete;

    // False when the backlog could not be filled (then a connection might be answered).
    bool valid() const { return m_valid; }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    int m_fillers[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    quint16 m_port = 0;
    bool m_valid = false;
};

// A loopback port on which nothing listens (it was free a moment ago): connecting is refused.
quint16 closedPort();

} // namespace tkv::test
