// modbus-tcp:// ports beneath the serial library, against a scripted Modbus TCP server in this
// process on the loopback address: what the port object writes and reads are RTU frames, what
// travels is MBAP frames.

#include "EventLoop.h"
#include "Global.h"
#include "NetworkPeers.h"
#include "NetworkSerialLibrary.h"
#include "PortTable.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using tkv::test::ScriptedPeer;
using tkv::test::waitFor;

// The number also names the port in log lines: the test for station zero expects its line to begin
// with "COM5".
constexpr int Port = 5;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Joins a library holding one modbus-tcp port to a scripted peer, and records each log line and
// notice the library gives. Tests go in through write() and read() as RTU bytes, and check the
// MBAP side through the peer.
struct Gateway
{
    Gateway()
        : library(table(), clock)
    {
        library.setLog([this](const QString &line) { log << line; });
        connection = library.portNotices()->Raised.connect(
            [this](int, PortNotice notice) { notices.push_back(notice); });
    }
    PortTable table() const
    {
        PortTable t;
        t.set(Port, QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(peer.port()));
        return t;
    }
    // Returns the count sio_write took, in RTU bytes: an 8-byte request gives 8 although 12 bytes
    // travel.
    int write(const char *rtu)
    {
        const QByteArray bytes = hex(rtu);
        return library.sio_write(Port, reinterpret_cast<const unsigned char *>(bytes.constData()),
                                 int(bytes.size()));
    }
    // The bytes read once count have arrived (or the tests' deadline has passed).
    QByteArray read(int count)
    {
        QByteArray got;
        waitFor([&] {
            unsigned char buf[512];
            const int n = library.sio_read(Port, buf, int(sizeof buf));
            if (n > 0)
                got.append(reinterpret_cast<const char *>(buf), n);
            // A result of 0 means nothing has come yet and keeps the wait going, while a negative
            // one ends it early. The caller may therefore get fewer bytes than count, or more, so
            // tests compare the whole result.
            return got.size() >= count || n < 0;
        });
        return got;
    }
    int told(PortNotice notice) const
    {
        return int(std::count(notices.begin(), notices.end(), notice));
    }

    // The peer and the clock must stay declared before the library: members are built in this
    // order, and the library's initialiser calls table(), which asks the peer for its port.
    ScriptedPeer peer;
    tkv::RealClock clock;
    NetworkSerialLibrary library;
    QStringList log;
    std::vector<PortNotice> notices;
    tkv::Connection connection;
};

TEST(ModbusTcpAddress, TakesThePortOr502)
{
    struct Row
    {
        const char *text;
        const char *host;
        int port; // 0: refused
    };
    for (const Row &row :
         {Row {"modbus-tcp://192.0.2.7", "192.0.2.7", 502},
          Row {"MODBUS-TCP://gateway:1502", "gateway", 1502},
          Row {"modbus-tcp://[::1]", "::1", 502}, Row {"modbus-tcp://[::1]:5020", "::1", 5020},
          Row {"modbus-tcp://", "", 0}, Row {"modbus-tcp://:502", "", 0},
          Row {"modbus-tcp://[::1]502", "", 0}, Row {"modbus-tcp://host:0", "", 0},
          Row {"modbus-tcp://host/unit1", "", 0}}) {
        const std::optional<NetworkAddress> a = NetworkAddress::parse(QLatin1String(row.text));
        // Port 0 marks a row that must be refused, so an address has to come back exactly when the
        // row's port is not 0.
        ASSERT_EQ(a.has_value(), row.port != 0) << row.text;
        if (!a)
            continue;
        EXPECT_EQ(a->kind, NetworkAddress::Kind::ModbusTcp);
        EXPECT_EQ(a->host, QLatin1String(row.host));
        EXPECT_EQ(a->port, row.port);
        // The address written out as text must parse again to the same port, also where 502 was
        // filled in by default.
        EXPECT_EQ(NetworkAddress::parse(a->toString())->port, row.port) << row.text;
    }
    // "tcp://" still needs its port.
    EXPECT_FALSE(NetworkAddress::parse(QStringLiteral("tcp://192.0.2.7")));
}

TEST(ModbusTcpPort, RequestsGoAsMbapAndRepliesComeBackAsRtuFrames)
{
    Gateway g;
    ASSERT_TRUE(g.peer.listening());
    // Answers each read of register 0 with 250, its header and its PDU in separate pieces.
    g.peer.setResponder([](ScriptedPeer &peer, const QByteArray &got) {
        // A read request is 12 bytes: the 7-byte MBAP header, whose last byte (offset 6) is the
        // unit, then 5 bytes of PDU starting with function 03.
        if (got.size() == 12 && got.mid(6, 2) == hex("01 03")) {
            // The reply carries the request's transaction id. Its length field, 5, counts the unit
            // and the PDU: 01 03 02 00 FA.
            peer.send(got.left(2) + hex("00 00"));
            peer.send(hex("00 05 01 03"));
            peer.send(hex("02 00 FA"));
        }
    });
    // Written before the connection stands: held, then sent.
    ASSERT_EQ(g.library.sio_open(Port), 0);
    EXPECT_EQ(g.write("01 03 00 00 00 01 84 0A"), 8);
    // The CRC 38 07 never travelled: the port object adds it to make an RTU frame of the reply.
    EXPECT_EQ(g.read(7).toHex(' ').toUpper(), "01 03 02 00 FA 38 07");
    EXPECT_EQ(g.write("01 03 00 00 00 01 84 0A"), 8);
    EXPECT_EQ(g.read(7).toHex(' ').toUpper(), "01 03 02 00 FA 38 07");
    // Each request loses its 2 CRC bytes and gains 6 in front: transaction id, protocol id 0 and
    // length 6. The ids count up from 1.
    EXPECT_EQ(g.peer.received().toHex(' ').toUpper(),
              "00 01 00 00 00 06 01 03 00 00 00 01 00 02 00 00 00 06 01 03 00 00 00 01");
    EXPECT_TRUE(g.log.isEmpty()) << g.log.join('\n').toStdString();
}

TEST(ModbusTcpPort, LineSettingsAreTheGatewaysAndToldOnce)
{
    Gateway g;
    EXPECT_TRUE(g.library.lineSettingsFixed(Port)) << "also before the open, for the scan";
    ASSERT_EQ(g.library.sio_open(Port), 0);
    EXPECT_EQ(g.library.sio_ioctl(Port, Global::GetBaudCode(19200), SerialMode::Bits8), 0);
    EXPECT_EQ(g.library.sio_setline(Port, 4800, SerialMode::Bits8 | SerialMode::ParityEven), 0);
    EXPECT_EQ(g.library.sio_getbaud(Port), 4800);
    // Waiting for Ready gives anything wrongly sent for the settings a chance to go out before the
    // checks below.
    EXPECT_TRUE(waitFor(
        [&] { return g.library.state(Port) == NetworkSerialLibrary::ConnectionState::Ready; }));
    EXPECT_EQ(g.told(PortNotice::LineSettingsFixed), 1);
    // Nothing of the settings travels: the stream holds MBAP frames only.
    EXPECT_TRUE(g.peer.received().isEmpty());
}

TEST(ModbusTcpPort, StationZeroIsToldOnceAndAWriteToItTakesNoReply)
{
    Gateway g;
    // Answers everything with the request's own frame, as a gateway echoing writes does.
    g.peer.setResponder([](ScriptedPeer &peer, const QByteArray &got) { peer.send(got); });
    ASSERT_EQ(g.library.sio_open(Port), 0);
    EXPECT_EQ(g.write("00 06 00 02 00 07 68 19"), 8);
    EXPECT_TRUE(waitFor([&] { return g.peer.received().size() == 12; }));
    // The log line shows that the echoed reply has been handled. Without this wait, the read below
    // could return 0 merely because the reply had not come yet.
    EXPECT_TRUE(waitFor([&] { return !g.log.isEmpty(); }));
    // The reply has been taken in and dropped: nothing to read.
    unsigned char buf[16];
    EXPECT_EQ(g.library.sio_read(Port, buf, int(sizeof buf)), 0);
    EXPECT_EQ(g.log,
              QStringList {QStringLiteral("COM5 (modbus-tcp://127.0.0.1:%1): a reply of "
                                          "transaction 1 is dropped: it answers no request "
                                          "that awaits one")
                               .arg(g.peer.port())});
    // A read to unit 0 takes its reply.
    EXPECT_EQ(g.write("00 06 00 02 00 07 68 19"), 8);
    g.write("00 03 00 00 00 01 85 DB");
    // The echo of a read request returns as the same 8 bytes, its CRC added again. Had the echo of
    // the write before it been let through, 00 06 would come first.
    EXPECT_EQ(g.read(8).toHex(' ').toUpper(), "00 03 00 00 00 01 85 DB");
    // Three requests went to unit 0, yet the notice came once.
    EXPECT_EQ(g.told(PortNotice::UnitZero), 1);
}

TEST(ModbusTcpPort, AFrameWhoseCrcDoesNotFitIsNotSent)
{
    Gateway g;
    ASSERT_EQ(g.library.sio_open(Port), 0);
    // Only the last CRC byte is wrong (0B for 0A). The write still reports all 8 bytes as taken,
    // so the log is where the caller's side shows the loss.
    EXPECT_EQ(g.write("01 03 00 00 00 01 84 0B"), 8);
    EXPECT_EQ(g.write("01 03 00 00 00 01 84 0A"), 8);
    EXPECT_TRUE(waitFor([&] { return g.peer.received().size() >= 12; }));
    // The frame that went is the second, under the first transaction id.
    EXPECT_EQ(g.peer.received().toHex(' ').toUpper(), "00 01 00 00 00 06 01 03 00 00 00 01");
    EXPECT_EQ(g.log.filter(QStringLiteral("CRC does not fit")).size(), 1);
}

TEST(ModbusTcpPort, AProtocolIdOtherThanZeroDropsTheConnection)
{
    Gateway g;
    g.peer.setResponder([](ScriptedPeer &peer, const QByteArray &got) {
        // Transaction id, length and PDU all fit the request, which leaves the protocol id as the
        // sole reason for the drop.
        peer.send(got.left(2) + hex("00 01 00 05 01 03 02 00 FA"));
    });
    ASSERT_EQ(g.library.sio_open(Port), 0);
    g.write("01 03 00 00 00 01 84 0A");
    EXPECT_TRUE(waitFor([&] { return g.library.hungUp(Port); }));
    unsigned char buf[16];
    // The hang-up's result comes at once, with no bytes of the malformed frame handed over before
    // it.
    EXPECT_EQ(g.library.sio_read(Port, buf, int(sizeof buf)), NetworkSerialLibrary::DeviceFailed);
    EXPECT_TRUE(waitFor([&] { return g.told(PortNotice::ConnectionLost) == 1; }));
    EXPECT_EQ(g.log.size(), 1) << g.log.join('\n').toStdString();
    EXPECT_TRUE(g.log.value(0).endsWith(
        QStringLiteral("connection lost: malformed Modbus TCP frame, protocol id 1 (not 0)")));
}

} // namespace
