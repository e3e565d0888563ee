// The network ports beneath the serial library, against peers in this process on the loopback
// address: a scripted TCP server (raw, or answering Telnet as each test says), a host that never
// answers, a port that refuses. The event loop runs for real; the connect and negotiation
// time-outs run on a virtual clock where a test needs them to pass.

#include "EventLoop.h"
#include "Global.h"
#include "NetworkPeers.h"
#include "NetworkSerialLibrary.h"
#include "PortTable.h"
#include "RoutedSerialLibrary.h"
#include "SystemSerialLibrary.h"
#include "VirtualClock.h"

#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

using tkv::test::closedPort;
using tkv::test::runFor;
using tkv::test::ScriptedPeer;
using tkv::test::UnansweringHost;
using tkv::test::waitFor;

constexpr int Port = 3;
constexpr int Mode8N1 = SerialMode::Bits8 | SerialMode::ParityNone | SerialMode::Stop1;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The client's opening: WILL COM-PORT-OPTION, WILL and DO BINARY, WILL and DO SGA.
const QByteArray Opening = hex("FF FB 2C FF FB 00 FF FB 03 FF FD 00 FF FD 03");

// A library with port 3 at url, its notices and log lines recorded.
struct Fixture
{
    explicit Fixture(const QString &url, tkv::Clock *timeClock = nullptr)
        : library(table(url), timeClock ? *timeClock : realClock)
    {
        library.setLog([this](const QString &line) { log << line; });
        connection = library.portNotices()->Raised.connect([this](int port, PortNotice notice) {
            notices.push_back({port, notice});
        });
    }

    static PortTable table(const QString &url)
    {
        PortTable t;
        t.set(Port, url);
        return t;
    }

    QByteArray readAll()
    {
        QByteArray got;
        unsigned char buf[1024];
        for (;;) {
            const int n = library.sio_read(Port, buf, int(sizeof buf));
            if (n <= 0)
                break;
            got.append(reinterpret_cast<const char *>(buf), n);
        }
        return got;
    }
    int write(const QByteArray &bytes)
    {
        return library.sio_write(Port, reinterpret_cast<const unsigned char *>(bytes.constData()),
                                 int(bytes.size()));
    }
    int count(PortNotice notice) const
    {
        int n = 0;
        for (const auto &[port, what] : notices)
            n += (port == Port && what == notice) ? 1 : 0;
        return n;
    }
    bool logged(const char *words) const
    {
        return !log.filter(QString::fromLatin1(words)).isEmpty();
    }
    // The window's open: the port, then its rate and line mode, flow, DTR and RTS.
    bool openAs9600()
    {
        return library.sio_open(Port) == 0
            && library.sio_ioctl(Port, Global::GetBaudCode(9600), Mode8N1) == 0
            && library.sio_flowctrl(Port, 0) == 0 && library.sio_DTR(Port, 1) == 0
            && library.sio_RTS(Port, 1) == 0;
    }

    tkv::RealClock realClock;
    NetworkSerialLibrary library;
    std::vector<std::pair<int, PortNotice>> notices;
    QStringList log;
    tkv::Connection connection;
};

QString url(const char *scheme, quint16 port, const char *host = "127.0.0.1")
{
    return QStringLiteral("%1://%2:%3").arg(QLatin1String(scheme), QLatin1String(host)).arg(port);
}

// A Telnet server that takes COM Port Control (DO COM-PORT-OPTION) once the client asks, and
// sends no acknowledgement of any command, as ser2net does for a pseudo-terminal's modem lines.
void acceptComPort(ScriptedPeer &peer, const QByteArray &)
{
    if (peer.received().contains(hex("FF FB 2C")) && !peer.received().contains(hex("FF 00 00")))
        peer.send(hex("FF FD 2C"));
}

TEST(NetworkPortTable, TakesWellFormedAddressesOnly)
{
    const PortTable table = PortTable::fromText(QStringLiteral("1=tcp://192.0.2.7:4001\n"
                                                               "2=RFC2217://[::1]:7001\n"
                                                               "3=rfc2217://device-server:7002\n"
                                                               "4=tcp://192.0.2.7\n"
                                                               "5=tcp://::1:7000\n"
                                                               "6=ftp://host:21\n"
                                                               "7=tcp://host:70000\n"
                                                               "8=tcp://user@host:1\n"
                                                               "9=ttyUSB0\n"
                                                               "10=tcp://[192.0.2.7]:1\n"
                                                               "11=tcp://[fe80::1%eth0]:1\n"
                                                               "12=tcp://[::ffff:192.0.2.7]:1\n"
                                                               "13=tcp://[::1%]:1\n"));
    EXPECT_EQ(table.devicePath(1), QStringLiteral("tcp://192.0.2.7:4001"));
    EXPECT_EQ(table.devicePath(2), QStringLiteral("RFC2217://[::1]:7001"));
    EXPECT_EQ(table.devicePath(3), QStringLiteral("rfc2217://device-server:7002"));
    for (int port : {4, 5, 6, 7, 8, 10, 13})
        EXPECT_TRUE(table.devicePath(port).isEmpty()) << port;
    for (int port : {11, 12})
        EXPECT_EQ(table.kind(port), PortKind::RawTcp) << port;
    EXPECT_EQ(table.devicePath(9), QStringLiteral("/dev/ttyUSB0"));

    const std::optional<NetworkAddress> v6 = NetworkAddress::parse(table.devicePath(2));
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->kind, NetworkAddress::Kind::Rfc2217);
    EXPECT_EQ(v6->host, QStringLiteral("::1"));
    EXPECT_EQ(v6->port, 7001);
    EXPECT_EQ(v6->toString(), QStringLiteral("rfc2217://[::1]:7001"));
    EXPECT_EQ(NetworkAddress::parse(table.devicePath(1))->kind, NetworkAddress::Kind::RawTcp);
}

TEST(NetworkPort, ListingThePortsConnectsNowhere)
{
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listening());
    Fixture f(url("tcp", peer.port()));
    // As the window lists its ports at load: an open and a close for each number.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(f.library.sio_open(Port), 0);
        EXPECT_EQ(f.library.state(Port), NetworkSerialLibrary::ConnectionState::Waiting);
        f.library.sio_close(Port);
    }
    runFor(100);
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_TRUE(f.notices.empty());
}

TEST(NetworkPort, OpenIsExclusive)
{
    ScriptedPeer peer;
    Fixture f(url("tcp", peer.port()));
    ASSERT_EQ(f.library.sio_open(Port), 0);
    EXPECT_EQ(f.library.sio_open(Port), NetworkSerialLibrary::InUse);
    EXPECT_NE(f.library.state(Port), NetworkSerialLibrary::ConnectionState::Closed);
    f.library.sio_close(Port);
    EXPECT_EQ(f.library.state(Port), NetworkSerialLibrary::ConnectionState::Closed);
    EXPECT_EQ(f.library.sio_open(4), NetworkSerialLibrary::NoDevice);
}

TEST(NetworkPort, RawTcpCarriesBytesAsTheyAreAndTakesSettingsWithoutError)
{
    ScriptedPeer peer;
    Fixture f(url("tcp", peer.port()));
    ASSERT_EQ(f.library.sio_open(Port), 0);
    // Settings are taken, and the rate is reported as set, though the server keeps its own.
    EXPECT_EQ(f.library.sio_ioctl(Port, Global::GetBaudCode(19200),
                                  SerialMode::Bits8 | SerialMode::ParityEven | SerialMode::Stop2),
              0);
    EXPECT_EQ(f.library.sio_flowctrl(Port, SerialFlow::Hardware), 0);
    EXPECT_EQ(f.library.sio_DTR(Port, 0), 0);
    EXPECT_EQ(f.library.sio_RTS(Port, 1), 0);
    EXPECT_EQ(f.library.sio_getbaud(Port), 19200);
    EXPECT_TRUE(f.library.lineSettingsFixed(Port));
    // Written before the connection stands: held, then sent as it is.
    EXPECT_EQ(f.write(hex("01 FF 02")), 3);

    ASSERT_TRUE(waitFor([&] { return peer.received().size() >= 3; }));
    EXPECT_EQ(peer.received().toHex(' '), "01 ff 02");
    peer.send(hex("AA FF BB"));
    QByteArray got;
    ASSERT_TRUE(waitFor([&] { return (got += f.readAll()).size() >= 3; }));
    EXPECT_EQ(got.toHex(' '), "aa ff bb");
    // Told once for the open, not once per setting.
    EXPECT_EQ(f.count(PortNotice::LineSettingsFixed), 1);
    EXPECT_EQ(f.notices.size(), 1u);
    // Checked as a local port checks them.
    EXPECT_EQ(f.library.sio_ioctl(Port, 99, Mode8N1), NetworkSerialLibrary::NotSupported);
    EXPECT_EQ(f.library.sio_flowctrl(Port, 15), NetworkSerialLibrary::NotSupported);
}

TEST(NetworkPort, Rfc2217SendsTheSettingsBeforeTheDataAndDoubles255BothWays)
{
    ScriptedPeer peer;
    peer.setResponder(acceptComPort);
    Fixture f(url("rfc2217", peer.port()));
    ASSERT_EQ(f.library.sio_open(Port), 0);
    ASSERT_EQ(f.library.sio_ioctl(Port, Global::GetBaudCode(19200),
                                  SerialMode::Bits8 | SerialMode::ParityEven | SerialMode::Stop2),
              0);
    ASSERT_EQ(f.library.sio_flowctrl(Port, 0), 0);
    ASSERT_EQ(f.library.sio_DTR(Port, 1), 0);
    ASSERT_EQ(f.library.sio_RTS(Port, 1), 0);
    EXPECT_EQ(f.write(hex("01 FF 02")), 3);

    // The opening, then (after DO) SET-BAUDRATE 19200, SET-DATASIZE 8, SET-PARITY EVEN,
    // SET-STOPSIZE 2, SET-CONTROL no flow control, DTR on, RTS on, then the data with 255
    // doubled. The peer answers none of the commands: the data goes once the wait for the line
    // settings' answers has run out.
    const QByteArray expected = Opening
        + hex("FF FA 2C 01 00 00 4B 00 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 03 FF F0 "
              "FF FA 2C 04 02 FF F0 FF FA 2C 05 01 FF F0 FF FA 2C 05 08 FF F0 FF FA 2C 05 0B FF F0 "
              "01 FF FF 02");
    ASSERT_TRUE(waitFor([&] { return peer.received().size() >= expected.size(); }))
        << peer.received().toHex(' ').constData();
    EXPECT_EQ(peer.received().toHex(' '), expected.toHex(' '));
    EXPECT_FALSE(f.library.lineSettingsFixed(Port));

    // A setting once the session stands goes at once.
    ASSERT_EQ(f.library.sio_DTR(Port, 0), 0);
    ASSERT_TRUE(waitFor([&] { return peer.received().endsWith(hex("FF FA 2C 05 09 FF F0")); }));

    peer.send(hex("AA FF FF BB FF FA 2C 6B 30 FF F0 CC"));
    QByteArray got;
    ASSERT_TRUE(waitFor([&] { return (got += f.readAll()).size() >= 4; }));
    EXPECT_EQ(got.toHex(' '), "aa ff bb cc");
    EXPECT_EQ(f.count(PortNotice::LineSettingsFixed), 0);
    EXPECT_EQ(f.log.size(), 1) << f.log.join('\n').toStdString();
    EXPECT_TRUE(f.logged("no answer to the line settings within 200 ms; data goes now"));
}

// A server that answers each line setting once it has applied it to its port, a while after:
// the connection stands, and the first data goes, only after the last answer.
TEST(NetworkPort, Rfc2217DataWaitsForTheServersAnswersToTheLineSettings)
{
    ScriptedPeer peer;
    bool answered = false;
    qsizetype receivedWhenAnswered = -1;
    peer.setResponder([&](ScriptedPeer &p, const QByteArray &chunk) {
        acceptComPort(p, chunk);
        if (!chunk.contains(hex("FF FA 2C 04 01 FF F0")))
            return;
        QTimer::singleShot(50, [&] {
            // SET-BAUDRATE 9600, SET-DATASIZE 8, SET-PARITY NONE, SET-STOPSIZE 1 as applied.
            peer.send(hex("FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0 "
                          "FF FA 2C 67 01 FF F0 FF FA 2C 68 01 FF F0"));
            receivedWhenAnswered = peer.received().size();
            answered = true;
        });
    });
    Fixture f(url("rfc2217", peer.port()));
    ASSERT_TRUE(f.openAs9600());
    ASSERT_TRUE(f.library.waitForConnection(Port, 3000));
    EXPECT_TRUE(answered) << "the connection stood before the server had answered";
    const QByteArray request = hex("01 03 00 00 00 01 84 0A");
    EXPECT_EQ(f.write(request), 8);
    ASSERT_TRUE(waitFor([&] { return peer.received().endsWith(request); }));
    EXPECT_GE(peer.received().indexOf(request), receivedWhenAnswered);
    EXPECT_TRUE(f.log.isEmpty()) << f.log.join('\n').toStdString();

    // Data written before the connection stands waits for the answers too.
    answered = false;
    peer.closeConnection();
    f.library.sio_close(Port);
    ASSERT_TRUE(f.openAs9600());
    EXPECT_EQ(f.write(request), 8);
    ASSERT_TRUE(
        waitFor([&] { return peer.connections() == 2 && peer.received().endsWith(request); }));
    EXPECT_TRUE(answered);
    EXPECT_GE(peer.received().indexOf(request), receivedWhenAnswered);
}

TEST(NetworkPort, Rfc2217ServerThatRefusesComPortControlLeavesARawPort)
{
    ScriptedPeer peer;
    peer.setResponder([](ScriptedPeer &p, const QByteArray &chunk) {
        if (chunk.contains(hex("FF FB 2C")))
            p.send(hex("FF FE 2C"));
    });
    Fixture f(url("rfc2217", peer.port()));
    ASSERT_TRUE(f.openAs9600());
    EXPECT_EQ(f.write(hex("01 FF 02")), 3);
    ASSERT_TRUE(waitFor([&] { return f.count(PortNotice::LineSettingsFixed) == 1; }));
    EXPECT_TRUE(f.library.lineSettingsFixed(Port));
    EXPECT_TRUE(f.logged("refused COM Port Control"));
    // Still Telnet: the data keeps its doubled 255, and no COM Port Control command is sent.
    ASSERT_TRUE(waitFor([&] { return peer.received().endsWith(hex("01 FF FF 02")); }));
    EXPECT_EQ(peer.received(), Opening + hex("01 FF FF 02"));
    // More settings change nothing and are not told again.
    EXPECT_EQ(f.library.sio_ioctl(Port, Global::GetBaudCode(19200), Mode8N1), 0);
    runFor(50);
    EXPECT_EQ(f.count(PortNotice::LineSettingsFixed), 1);

    // Remembered for the scan while the port is closed.
    f.library.sio_close(Port);
    EXPECT_TRUE(f.library.lineSettingsFixed(Port));
}

TEST(NetworkPort, Rfc2217ServerThatNeverAnswersIsGivenUpOnAfterTheTimeOut)
{
    ScriptedPeer peer; // takes the connection, answers nothing
    tkv::VirtualClock clock;
    Fixture f(url("rfc2217", peer.port()), &clock);
    ASSERT_TRUE(f.openAs9600());
    EXPECT_EQ(f.write(hex("01 02")), 2);
    ASSERT_TRUE(waitFor([&] { return peer.received() == Opening; }));
    EXPECT_EQ(f.library.state(Port), NetworkSerialLibrary::ConnectionState::Negotiating);

    clock.advance(NetworkSerialLibrary::DefaultConnectTimeoutMs - 1);
    runFor(20);
    EXPECT_EQ(peer.received(), Opening) << "data held while the answer may still come";
    clock.advance(1);
    EXPECT_EQ(f.library.state(Port), NetworkSerialLibrary::ConnectionState::Ready);
    ASSERT_TRUE(waitFor([&] { return peer.received() == Opening + hex("01 02"); }));
    ASSERT_TRUE(waitFor([&] { return f.count(PortNotice::LineSettingsFixed) == 1; }));
    EXPECT_TRUE(f.logged("no answer to COM Port Control"));
}

TEST(NetworkPort, RefusedConnectionIsAHangUpToldOnce)
{
    Fixture f(url("tcp", closedPort()));
    ASSERT_TRUE(f.openAs9600());
    ASSERT_TRUE(waitFor([&] { return f.count(PortNotice::ConnectFailed) == 1; }));
    EXPECT_TRUE(f.library.hungUp(Port));
    unsigned char buf[16];
    EXPECT_EQ(f.library.sio_read(Port, buf, 16), NetworkSerialLibrary::DeviceFailed);
    EXPECT_EQ(f.write(hex("01")), NetworkSerialLibrary::DeviceFailed);
    EXPECT_TRUE(f.logged("connection failed"));
    runFor(50);
    EXPECT_EQ(f.notices.size(), 2u) << "the fixed settings and the failure, each once";
}

TEST(NetworkPort, HostThatNeverAnswersFailsAtTheTimeOut)
{
    UnansweringHost host;
    ASSERT_TRUE(host.valid());
    tkv::VirtualClock clock;
    Fixture f(url("rfc2217", host.port()), &clock);
    f.library.setConnectTimeoutMs(500);
    ASSERT_TRUE(f.openAs9600());
    runFor(50);
    EXPECT_EQ(f.library.state(Port), NetworkSerialLibrary::ConnectionState::Connecting);
    // Held meanwhile, and nothing blocks: the routines return at once.
    EXPECT_EQ(f.write(hex("01 02")), 2);
    unsigned char buf[16];
    EXPECT_EQ(f.library.sio_read(Port, buf, 16), 0);

    clock.advance(499);
    EXPECT_EQ(f.library.state(Port), NetworkSerialLibrary::ConnectionState::Connecting);
    clock.advance(1);
    EXPECT_TRUE(f.library.hungUp(Port));
    ASSERT_TRUE(waitFor([&] { return f.count(PortNotice::ConnectFailed) == 1; }));
    EXPECT_TRUE(f.logged("no connection within 500 ms"));
}

struct DropRow
{
    const char *name;
    const char *scheme;
    const char *sent; // what the peer sends before it closes
    const char *readable; // what can still be read afterwards
    const char *logWords;
};

class NetworkPortDrop : public testing::TestWithParam<DropRow>
{
};

TEST_P(NetworkPortDrop, KeepsWhatArrivedAndTellsTheLossOnce)
{
    const DropRow &row = GetParam();
    ScriptedPeer peer;
    peer.setResponder(acceptComPort);
    Fixture f(url(row.scheme, peer.port()));
    ASSERT_TRUE(f.openAs9600());
    ASSERT_TRUE(waitFor(
        [&] { return f.library.state(Port) == NetworkSerialLibrary::ConnectionState::Ready; }));
    peer.send(hex(row.sent));
    peer.closeConnection();
    ASSERT_TRUE(waitFor([&] { return f.count(PortNotice::ConnectionLost) == 1; }));
    EXPECT_EQ(f.readAll().toHex(' '), hex(row.readable).toHex(' '));
    unsigned char buf[16];
    EXPECT_EQ(f.library.sio_read(Port, buf, 16), NetworkSerialLibrary::DeviceFailed);
    EXPECT_EQ(f.write(hex("01")), NetworkSerialLibrary::DeviceFailed);
    EXPECT_TRUE(f.logged(row.logWords)) << f.log.join('\n').toStdString();
    runFor(50);
    EXPECT_EQ(f.count(PortNotice::ConnectionLost), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, NetworkPortDrop,
    testing::Values(
        // Half of a reply to a read, then the peer goes.
        DropRow {"RawMidFrame", "tcp", "01 03 02", "01 03 02", "connection lost"},
        DropRow {"TelnetMidFrame", "rfc2217", "01 03 02", "01 03 02", "connection lost"},
        // The peer goes in the middle of a subnegotiation.
        DropRow {"TelnetInsideACommand", "rfc2217", "01 FF FA 2C 6B", "01",
                 "closed inside a Telnet command"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(NetworkPort, MalformedTelnetIsSkippedWhereTheStreamStaysInStep)
{
    ScriptedPeer peer;
    peer.setResponder(acceptComPort);
    Fixture f(url("rfc2217", peer.port()));
    ASSERT_TRUE(f.openAs9600());
    ASSERT_TRUE(waitFor(
        [&] { return f.library.state(Port) == NetworkSerialLibrary::ConnectionState::Ready; }));
    peer.send(hex("41 FF 05 42 FF FA 2C 7F FF F0 43"));
    QByteArray got;
    ASSERT_TRUE(waitFor([&] { return (got += f.readAll()).size() >= 3; }));
    EXPECT_EQ(got, QByteArray("ABC"));
    EXPECT_EQ(f.log.filter(QStringLiteral("malformed Telnet")).size(), 2);
    EXPECT_EQ(f.library.state(Port), NetworkSerialLibrary::ConnectionState::Ready);
}

TEST(NetworkPort, BrokenTelnetStreamDropsTheConnection)
{
    ScriptedPeer peer;
    peer.setResponder(acceptComPort);
    Fixture f(url("rfc2217", peer.port()));
    ASSERT_TRUE(f.openAs9600());
    ASSERT_TRUE(waitFor(
        [&] { return f.library.state(Port) == NetworkSerialLibrary::ConnectionState::Ready; }));
    peer.send(hex("41 FF FA 2C 6B FF 01 42 43"));
    ASSERT_TRUE(waitFor([&] { return f.count(PortNotice::ConnectionLost) == 1; }));
    EXPECT_EQ(f.readAll(), QByteArray("A"));
    EXPECT_TRUE(f.logged("cannot be followed"));
    // The connection is gone at the peer too.
    EXPECT_TRUE(waitFor([&] { return peer.clientClosed(); }));
}

TEST(NetworkPort, FloodIsBoundedAndWhatIsReadStaysCurrent)
{
    ScriptedPeer peer;
    Fixture f(url("tcp", peer.port()));
    ASSERT_TRUE(f.openAs9600());
    ASSERT_TRUE(waitFor([&] { return peer.connected(); }));
    const int flood = 1 << 20;
    peer.send(QByteArray(flood, 'x'));
    // Nobody reads while the flood comes in.
    ASSERT_TRUE(waitFor([&] {
        return f.library.droppedBytes(Port) >= flood - NetworkSerialLibrary::ReadLimit;
    })) << f.library.droppedBytes(Port);
    const QByteArray held = f.readAll();
    EXPECT_EQ(held.size(), NetworkSerialLibrary::ReadLimit);
    EXPECT_EQ(held.size() + f.library.droppedBytes(Port), flood);
    EXPECT_EQ(f.log.filter(QStringLiteral("dropped")).size(), 1);

    // After the flood, a reply is read as it came.
    peer.send(hex("01 03 02 00 FA 38 07"));
    QByteArray got;
    ASSERT_TRUE(waitFor([&] { return (got += f.readAll()).size() >= 7; }));
    EXPECT_EQ(got.toHex(' '), "01 03 02 00 fa 38 07");
}

TEST(NetworkPort, WritesWaitingForTheConnectionAreBounded)
{
    ScriptedPeer peer;
    Fixture f(url("tcp", peer.port()));
    ASSERT_EQ(f.library.sio_open(Port), 0);
    // No event loop yet: the connection is being made and every byte waits.
    EXPECT_EQ(f.write(QByteArray(NetworkSerialLibrary::WriteLimit + 100, 'a')),
              NetworkSerialLibrary::WriteLimit);
    EXPECT_EQ(f.write(hex("01")), 0);
    ASSERT_TRUE(
        waitFor([&] { return peer.received().size() == NetworkSerialLibrary::WriteLimit; }));
}

// Data waiting for the connection counts as it will go on the wire (over Telnet a 255 twice),
// and leaves the session's reserve free.
TEST(NetworkPort, Rfc2217DataIsBoundAsItGoesOnTheWire)
{
    ScriptedPeer peer;
    peer.setResponder(acceptComPort);
    Fixture f(url("rfc2217", peer.port()));
    ASSERT_EQ(f.library.sio_open(Port), 0);
    const int room = NetworkSerialLibrary::WriteLimit - NetworkSerialLibrary::SessionReserve;
    EXPECT_EQ(f.write(QByteArray(room, '\xFF')), room / 2);
    EXPECT_EQ(f.library.queuedBytes(Port), room);
    EXPECT_EQ(f.write(hex("01")), 0);
    ASSERT_TRUE(waitFor([&] { return peer.received().size() >= Opening.size() + room; }));
    EXPECT_EQ(peer.received(), Opening + QByteArray(room, '\xFF'));
}

// A Telnet server that storms: over and over it asks for the client's signature and offers an
// option the client does not know, each of which the client must answer, and it never reads.
// The answers wait within WriteLimit; past it the connection is dropped as lost, once, and the
// port opens again.
TEST(NetworkPort, ServerThatStormsAndNeverReadsIsDroppedAsLostAtTheBound)
{
    ScriptedPeer peer;
    peer.setReading(false);
    QByteArray storm;
    for (int i = 0; i < 1000; ++i)
        storm += hex("FF FA 2C 64 FF F0 FF FB 05");
    QTimer stormer;
    QObject::connect(&stormer, &QTimer::timeout, &stormer, [&] {
        if (peer.connected() && peer.unsent() < 64 * 1024)
            peer.send(storm);
    });
    stormer.start(1);
    Fixture f(url("rfc2217", peer.port()));
    ASSERT_TRUE(f.openAs9600());
    qint64 most = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            most = std::max(most, f.library.queuedBytes(Port));
            return f.count(PortNotice::ConnectionLost) == 1;
        },
        30'000))
        << f.log.join('\n').toStdString();
    EXPECT_LE(most, NetworkSerialLibrary::WriteLimit);
    EXPECT_TRUE(f.library.hungUp(Port));
    EXPECT_EQ(f.library.queuedBytes(Port), 0);
    EXPECT_TRUE(f.logged("connection lost: the server takes no more bytes"))
        << f.log.join('\n').toStdString();
    EXPECT_EQ(f.write(hex("01")), NetworkSerialLibrary::DeviceFailed);

    // Opened again, to the server calmed down: a new connection that carries data.
    stormer.stop();
    peer.setReading(true);
    peer.setResponder(acceptComPort);
    f.library.sio_close(Port);
    ASSERT_TRUE(f.openAs9600());
    ASSERT_TRUE(waitFor(
        [&] { return f.library.state(Port) == NetworkSerialLibrary::ConnectionState::Ready; }));
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(f.write(hex("2A")), 1);
    ASSERT_TRUE(waitFor([&] { return peer.received().endsWith(hex("2A")); }));
    runFor(50);
    EXPECT_EQ(f.count(PortNotice::ConnectionLost), 1);
}

// A server that meets the request for COM Port Control with nothing but malformed Telnet: the
// log keeps five of its lines, then one a second with the count of the others; the port tells
// what was seen.
TEST(NetworkPort, MalformedTelnetStormIsLoggedWithinTheLimitAndToldAsSeen)
{
    QByteArray storm;
    for (int i = 0; i < 100'000; ++i)
        storm += hex("FF 05");
    storm += 'Z';
    ScriptedPeer peer;
    peer.setResponder([&](ScriptedPeer &p, const QByteArray &chunk) {
        if (chunk.contains(hex("FF FB 2C")))
            p.send(storm);
    });
    tkv::VirtualClock clock;
    Fixture f(url("rfc2217", peer.port()), &clock);
    ASSERT_TRUE(f.openAs9600());
    QByteArray got;
    ASSERT_TRUE(waitFor([&] { return (got += f.readAll()).endsWith('Z'); }));
    const auto malformed = [&] { return f.log.filter(QStringLiteral("malformed Telnet")); };
    EXPECT_EQ(malformed().size(), 5);
    clock.advance(1000);
    ASSERT_EQ(malformed().size(), 6);
    EXPECT_TRUE(malformed().last().endsWith(
        QStringLiteral("IAC followed by 5 (and 99994 more like it left out)")))
        << malformed().last().toStdString();
    EXPECT_EQ(f.library.comPortAnswer(Port), NetworkSerialLibrary::ComPortAnswer::None);

    clock.advance(NetworkSerialLibrary::DefaultConnectTimeoutMs - 1000);
    EXPECT_EQ(f.library.comPortAnswer(Port), NetworkSerialLibrary::ComPortAnswer::NoAnswer);
    EXPECT_TRUE(f.library.malformedTelnet(Port));
    EXPECT_TRUE(f.logged("no answer to COM Port Control"));
    EXPECT_EQ(malformed().size(), 6);
}

TEST(NetworkPort, CloseAndOpenAgainReconnects)
{
    ScriptedPeer peer;
    Fixture f(url("tcp", peer.port()));
    ASSERT_TRUE(f.openAs9600());
    ASSERT_TRUE(waitFor([&] { return peer.connected(); }));
    peer.closeConnection();
    ASSERT_TRUE(waitFor([&] { return f.library.hungUp(Port); }));
    f.library.sio_close(Port);

    ASSERT_TRUE(f.openAs9600());
    ASSERT_TRUE(waitFor([&] { return peer.connections() == 2 && peer.connected(); }));
    EXPECT_EQ(f.write(hex("05")), 1);
    ASSERT_TRUE(waitFor([&] { return peer.received() == hex("05"); }));
    EXPECT_FALSE(f.library.hungUp(Port));
}

class NetworkPortHost : public testing::TestWithParam<const char *>
{
};

TEST_P(NetworkPortHost, ReachesThePeerByNameAndByAddress)
{
    ScriptedPeer peer(QHostAddress::Any);
    ASSERT_TRUE(peer.listening());
    Fixture f(url("tcp", peer.port(), GetParam()));
    ASSERT_TRUE(f.openAs9600());
    EXPECT_EQ(f.write(hex("2A")), 1);
    ASSERT_TRUE(waitFor([&] { return peer.received() == hex("2A"); }))
        << f.log.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Hosts, NetworkPortHost, testing::Values("localhost", "127.0.0.1", "[::1]"),
                         [](const auto &row) {
                             return std::string(row.index == 0       ? "Name"
                                                    : row.index == 1 ? "IPv4"
                                                                     : "IPv6");
                         });

TEST(NetworkPort, Rfc2217TakesAnyRateAndOneAndAHalfStopBitsByValue)
{
    ScriptedPeer peer;
    peer.setResponder(acceptComPort);
    Fixture f(url("rfc2217", peer.port()));
    ASSERT_EQ(f.library.sio_open(Port), 0);
    // 43000 is no rate of the rate table; 43000 = 00 00 A7 F8, SET-STOPSIZE 3 is 1.5 stop bits.
    ASSERT_EQ(f.library.sio_setline(
                  Port, 43000, SerialMode::Bits8 | SerialMode::ParityOdd | SerialMode::Stop1_5),
              0);
    EXPECT_EQ(f.library.sio_getbaud(Port), 43000);
    const QByteArray expected = Opening
        + hex("FF FA 2C 01 00 00 A7 F8 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 02 FF F0 "
              "FF FA 2C 04 03 FF F0");
    ASSERT_TRUE(waitFor([&] { return peer.received() == expected; }))
        << peer.received().toHex(' ').constData();
    EXPECT_EQ(f.library.sio_setline(Port, 9600, SerialMode::Stop2 | SerialMode::Stop1_5),
              NetworkSerialLibrary::NotSupported);
    EXPECT_EQ(f.library.sio_setline(Port, 0, Mode8N1), NetworkSerialLibrary::NotSupported);
}

TEST(NetworkPort, WaitsForTheConnectionAndForBytesWhereNoEventLoopRuns)
{
    ScriptedPeer peer;
    peer.setResponder([](ScriptedPeer &p, const QByteArray &chunk) {
        acceptComPort(p, chunk);
        if (chunk.contains(hex("01 03 00 00 00 01 84 0A")))
            p.send(hex("01 03 02 00 FA 38 07"));
    });
    Fixture f(url("rfc2217", peer.port()));
    ASSERT_TRUE(f.openAs9600());
    // The caller's own thread runs the connection and the negotiation within the wait.
    ASSERT_TRUE(f.library.waitForConnection(Port, 3000));
    EXPECT_EQ(f.library.state(Port), NetworkSerialLibrary::ConnectionState::Ready);
    EXPECT_EQ(f.write(hex("01 03 00 00 00 01 84 0A")), 8);
    unsigned char buf[16];
    int n = f.library.sio_readwait(Port, buf, 16, 3000);
    QByteArray got(reinterpret_cast<const char *>(buf), std::max(n, 0));
    while (got.size() < 7 && n > 0) {
        n = f.library.sio_readwait(Port, buf, 16, 3000);
        got.append(reinterpret_cast<const char *>(buf), std::max(n, 0));
    }
    EXPECT_EQ(got.toHex(' '), "01 03 02 00 fa 38 07");

    // A drop ends the wait at once with the hang-up's result.
    peer.closeConnection();
    EXPECT_EQ(f.library.sio_readwait(Port, buf, 16, 10'000), NetworkSerialLibrary::DeviceFailed);
}

TEST(NetworkPort, WaitForARefusedConnectionEndsWithTheRefusal)
{
    Fixture f(url("tcp", closedPort()));
    ASSERT_TRUE(f.openAs9600());
    EXPECT_FALSE(f.library.waitForConnection(Port, 10'000));
    EXPECT_TRUE(f.library.hungUp(Port));
}

TEST(NetworkPort, TheProgramsSerialLibraryHandsNetworkEntriesDown)
{
    ScriptedPeer peer;
    PortTable table;
    table.set(Port, url("tcp", peer.port()));
    const std::unique_ptr<SerialLibrary> library = systemSerialLibrary(table);
    EXPECT_TRUE(library->lineSettingsFixed(Port));
    EXPECT_FALSE(library->lineSettingsFixed(Port + 1));
    ASSERT_NE(library->portNotices(), nullptr);
    ASSERT_EQ(library->sio_open(Port), 0);
    const unsigned char byte = 0x42;
    EXPECT_EQ(library->sio_write(Port, &byte, 1), 1);
    ASSERT_TRUE(waitFor([&] { return peer.received() == QByteArray("B"); }));
    peer.closeConnection();
    ASSERT_TRUE(waitFor([&] { return library->hungUp(Port); }));
    library->sio_close(Port);
    EXPECT_FALSE(library->hungUp(Port));
}

// What a front end asks of the program's library about a network port, without reaching for
// its network part; a program that uses local ports alone never makes that part.
TEST(NetworkPort, TheProgramsLibraryAnswersForItsNetworkPorts)
{
    PortTable table;
    table.set(1, QStringLiteral("/dev/tkv40-test-no-such-device"));
    table.set(Port, url("tcp", closedPort()));
    SerialLibraryOptions options;
    options.log = [](const QString &) {};
    const std::unique_ptr<SerialLibrary> library = systemSerialLibrary(table, options);
    const auto *routed = dynamic_cast<const RoutedSerialLibrary *>(library.get());
    ASSERT_NE(routed, nullptr);
    EXPECT_EQ(library->sio_open(1), SerialError::NoDevice);
    EXPECT_EQ(library->replyMarginMs(1), 0);
    EXPECT_EQ(library->waitReady(1).ready, true) << "a local port is ready when open";
    EXPECT_FALSE(routed->remoteMade());

    EXPECT_EQ(library->portKind(Port), PortKind::RawTcp);
    EXPECT_EQ(library->replyMarginMs(Port), NetworkPort::ReplyMarginMs);
    ASSERT_EQ(library->sio_open(Port), 0);
    const PortReady refused = library->waitReady(Port);
    EXPECT_FALSE(refused.ready);
    EXPECT_FALSE(refused.why.empty());
    EXPECT_EQ(library->lineSettingsNote(Port),
              "tcp:// port: the line settings are the device server's");
    library->sio_close(Port);
    EXPECT_FALSE(library->waitReady(Port).ready) << "a port that is not open";
}

} // namespace
