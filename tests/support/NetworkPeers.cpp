/*
 * Gives tests TCP endpoints whose behaviour they control. ScriptedPeer is driven by Qt signals, so
 * the event loop must run: a new connection replaces the held socket and resets the per-connection
 * state, and arriving bytes pass through takeIn() into the received buffer and then to the
 * responder. UnansweringHost uses plain sockets and does all its work in the constructor, filling
 * the listener's queue until a connect gets no answer.
 */
#include "NetworkPeers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tkv::test {

ScriptedPeer::ScriptedPeer(const QHostAddress &address)
{
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *next = m_server.nextPendingConnection()) {
            if (m_socket) {
                QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
                m_socket->abort();
            }
            m_socket.reset(next);
            // The server is the parent of its pending sockets and would delete this one too;
            // without a parent, the unique_ptr is its sole owner.
            next->setParent(nullptr);
            m_received.clear();
            m_clientClosed = false;
            ++m_connections;
            next->setReadBufferSize(m_reading ? 0 : 1);
            QObject::connect(next, &QIODevice::readyRead, next, [this] { takeIn(); });
            QObject::connect(next, &QAbstractSocket::disconnected, next,
                             [this] { m_clientClosed = true; });
        }
    });
    m_server.listen(address, 0);
}

ScriptedPeer::~ScriptedPeer()
{
    if (m_socket) {
        // abort() emits disconnected at once; with the handlers removed first, nothing calls back
        // into a peer that is being destroyed.
        QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
        m_socket->abort();
    }
}

bool ScriptedPeer::connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void ScriptedPeer::send(const QByteArray &bytes)
{
    if (m_socket) {
        m_socket->write(bytes);
        m_socket->flush();
    }
}

qint64 ScriptedPeer::unsent() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

void ScriptedPeer::setReading(bool reading)
{
    m_reading = reading;
    if (!m_socket)
        return;
    // A read buffer of one byte that is never emptied stops the socket's reading altogether.
    m_socket->setReadBufferSize(reading ? 0 : 1);
    // Bytes already buffered raise no new readyRead by themselves, so they are fetched here.
    if (reading)
        takeIn();
}

void ScriptedPeer::takeIn()
{
    if (!m_reading || !m_socket || !m_socket->isOpen())
        return;
    const QByteArray chunk = m_socket->readAll();
    if (chunk.isEmpty())
        return;
    m_received += chunk;
    // A chunk is whatever had arrived, so one message of the client may be split over several
    // calls.
    if (m_responder)
        m_responder(*this, chunk);
}

void ScriptedPeer::closeConnection()
{
    if (m_socket) {
        m_socket->flush();
        m_socket->disconnectFromHost();
    }
}

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A non-blocking connect to port that completes within waitMs; the socket, or -1.
int connectWithin(quint16 port, int waitMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in a = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0)
        return fd;
    if (errno == EINPROGRESS) {
        pollfd p {fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // Writable only means that the attempt has ended; SO_ERROR tells success (0) from failure.
        // On a time-out poll() returns 0 and the socket is closed below.
        if (::poll(&p, 1, waitMs) == 1
            && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return fd;
    }
    ::close(fd);
    return -1;
}

} // namespace

UnansweringHost::UnansweringHost()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        return;
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    // Backlog 0: the system queues a single handshake and drops the SYNs after it.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
        || ::listen(m_listener, 0) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return;
    m_port = ntohs(a.sin_port);
    // Fill the queue until a connection is no longer answered.
    for (int &filler : m_fillers) {
        // If the first connect completes and the second gets no answer in 200 ms, m_fillers[0]
        // holds a descriptor, m_fillers[1] is -1 and the host is valid. Should all eight complete,
        // m_valid stays false.
        filler = connectWithin(m_port, 200);
        if (filler < 0) {
            m_valid = true;
            return;
        }
    }
}

UnansweringHost::~UnansweringHost()
{
    for (int filler : m_fillers) {
        if (filler >= 0)
            ::close(filler);
    }
    if (m_listener >= 0)
        ::close(m_listener);
}

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Read before close(), after which serverPort() returns 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace tkv::test
