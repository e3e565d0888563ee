// The network port's queue toward its server, against a peer in this process on the loopback
// address that never reads: whatever the peer sends (storms of negotiation, malformed Telnet,
// data) and whatever the caller writes and sets, the bytes waiting to be sent never exceed
// WriteLimit; a port past it is down (lost), holds nothing, stays down until it is closed, and
// a new open starts afresh; the log stays within its limit of lines by kind. The system's
// buffers are kept small on the peer's side, so the queue fills after kilobytes.
//
// The input: a scheme byte, then steps, each an operation byte and its arguments (see step()).

#include "FuzzSupport.h"
#include "LogLimiter.h"
#include "NetworkSerialLibrary.h"
#include "PortTable.h"
#include "VirtualClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using tkv::fuzz::Reader;

namespace {

constexpr int Port = 1;
// Log kinds of the library's ports, and the lines each may write in a tick's interval: a burst
// and the line that stands for the rest.
constexpr std::uint64_t LogKinds = 8;
constexpr std::uint64_t LinesPerKindAndTick = 5 + 1;

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz_network_write_queue";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A listening socket on 127.0.0.1 whose accepted connections take in little: the peer's side
// of every open, never read.
class Listener
{
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(m_fd, 8) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
            m_port = ntohs(a.sin_port);
    }
    quint16 port() const { return m_port; }
    // The next connection made, or -1.
    int accept() const { return ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }
    // Closes the connections that wait to be taken: those of opens already closed.
    void drain() const
    {
        for (int fd = accept(); fd >= 0; fd = accept())
            ::close(fd);
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

const Listener &listener()
{
    static const Listener l;
    return l;
}

struct Run
{
    explicit Run(const QString &url)
        : library(table(url), clock)
    {
        library.setLog([this](const QString &) { ++lines; });
    }
    ~Run()
    {
        library.sio_close(Port);
        if (peer >= 0)
            ::close(peer);
    }

    static PortTable table(const QString &url)
    {
        PortTable t;
        t.set(Port, url);
        return t;
    }

    // Opens the port and runs the event loop until its connection stands (the peer's side
    // taken) or has failed, within 2 s of real time; false when neither came.
    bool open()
    {
        if (peer >= 0)
            ::close(peer);
        peer = -1;
        listener().drain();
        if (library.sio_open(Port) != 0)
            return false;
        opens += 1;
        down = false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (peer < 0)
                peer = listener().accept();
            const NetworkSerialLibrary::ConnectionState link = library.state(Port);
            if (link == NetworkSerialLibrary::ConnectionState::Down)
                return true;
            if (peer >= 0 && link != NetworkSerialLibrary::ConnectionState::Waiting
                && link != NetworkSerialLibrary::ConnectionState::Connecting)
                return true;
        }
        return false;
    }

    void peerSends(const QByteArray &bytes)
    {
        if (peer >= 0 && !bytes.isEmpty())
            (void)::send(peer, bytes.constData(), std::size_t(bytes.size()),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // The properties, after every step.
    void check()
    {
        const qint64 queued = library.queuedBytes(Port);
        FUZZ_CHECK(queued >= 0 && queued <= NetworkSerialLibrary::WriteLimit);
        const bool isDown = library.state(Port) == NetworkSerialLibrary::ConnectionState::Down;
        FUZZ_CHECK(!down || isDown);
        if (isDown) {
            FUZZ_CHECK(queued == 0);
            const unsigned char byte = 0;
            FUZZ_CHECK(library.sio_write(Port, &byte, 1) == NetworkSerialLibrary::DeviceFailed);
        }
        down = isDown;
        // Lines by kind: a burst and one line a tick for each, from every open; the ticks of
        // the virtual clock, plus one begun and one for the flush of a close.
        const std::uint64_t ticks = advanced / tkv::LogLimiter::IntervalMs + 2;
        FUZZ_CHECK(lines <= opens * LogKinds * LinesPerKindAndTick * (ticks + 1));
    }

    tkv::VirtualClock clock;
    NetworkSerialLibrary library;
    int peer = -1;
    std::uint64_t lines = 0;
    std::uint64_t opens = 0;
    std::uint64_t advanced = 0;
    bool down = false;
};

// A piece of the input repeated, up to 64 KiB: a storm. The peer's side of the connection takes
// in a few kilobytes of it at a time.
QByteArray storm(Reader &in)
{
    const std::vector<std::uint8_t> unit = in.run();
    const int times = 1 + in.word() % 4096;
    QByteArray out;
    for (int i = 0; i < times && !unit.empty() && out.size() < 64 * 1024; ++i)
        out.append(reinterpret_cast<const char *>(unit.data()), qsizetype(unit.size()));
    return out;
}

// Data for the port: a run of the input, repeated up to a few kilobytes, 255s among it.
QByteArray callerData(Reader &in)
{
    const std::vector<std::uint8_t> unit = in.run();
    const int size = in.word() % (3 * NetworkSerialLibrary::WriteLimit / 2);
    QByteArray out(size, '\xFF');
    for (int i = 0; i < size && !unit.empty(); ++i)
        out[i] = char(unit[std::size_t(i) % unit.size()]);
    return out;
}

// Steps: 0 the peer storms, 1 the caller writes, 2 a setting, 3 the event loop runs, 4 the
// clock advances, 5 the caller reads, 6 the port is closed and opened again.
bool step(Run &run, Reader &in)
{
    NetworkSerialLibrary &lib = run.library;
    switch (in.byte() % 7) {
    case 0:
        run.peerSends(storm(in));
        break;
    case 1: {
        const QByteArray bytes = callerData(in);
        const int taken = lib.sio_write(
            Port, reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()));
        FUZZ_CHECK(taken == NetworkSerialLibrary::DeviceFailed
                   || (taken >= 0 && taken <= bytes.size()));
        break;
    }
    case 2: {
        const std::uint8_t which = in.byte();
        switch (which % 4) {
        case 0:
            lib.sio_setline(Port, 300 + int(in.word()) * 7, (which >> 2) & 0x3F);
            break;
        case 1:
            lib.sio_DTR(Port, which & 0x10);
            break;
        case 2:
            lib.sio_RTS(Port, which & 0x10);
            break;
        default:
            lib.sio_flowctrl(Port, (which >> 4) % 2 ? 3 : 0);
            break;
        }
        break;
    }
    case 3:
        for (int i = 1 + in.byte() % 16; i > 0; --i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        break;
    case 4: {
        const std::uint64_t ms = in.word();
        run.clock.advance(ms);
        run.advanced += ms;
        break;
    }
    case 5: {
        unsigned char buf[4096];
        lib.sio_read(Port, buf, int(sizeof buf));
        break;
    }
    default:
        lib.sio_close(Port);
        if (!run.open())
            return false;
        FUZZ_CHECK(run.library.state(Port) == NetworkSerialLibrary::ConnectionState::Down
                   || run.library.queuedBytes(Port) <= NetworkSerialLibrary::WriteLimit);
        break;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    application();
    if (listener().port() == 0)
        return 0;
    Reader in(data, size);
    static const char *const schemes[] = {"rfc2217", "rfc2217", "tcp", "modbus-tcp"};
    const QString url = QStringLiteral("%1://127.0.0.1:%2")
                            .arg(QLatin1String(schemes[in.byte() % 4]))
                            .arg(listener().port());
    Run run(url);
    if (!run.open())
        return 0;
    run.check();
    for (int steps = 0; !in.empty() && steps < 256; ++steps) {
        if (!step(run, in))
            return 0;
        run.check();
    }
    return 0;
}
