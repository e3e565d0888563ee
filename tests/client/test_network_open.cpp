// The open of an RFC 2217 port in-process, against Telnet servers in this process on the
// loopback address that never answer COM Port Control: the open waits out the server's answer,
// says what was seen, and keeps the link's log within its limit however much the server sends.

#include "NamedRow.h"
#include "NetworkPeers.h"
#include "PortAccess.h"

#include <QTextStream>

#include <gtest/gtest.h>

namespace {

using tkv::test::ScriptedPeer;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

struct SilentServerRow : tkv::test::NamedRow
{
    int malformed; // times the server sends IAC 5 after the client's opening
    const char *notice;
};

class CtlRfc2217Open : public testing::TestWithParam<SilentServerRow>
{
};

TEST_P(CtlRfc2217Open, SaysWhatTheServerWasSeenToDo)
{
    const SilentServerRow &row = GetParam();
    QByteArray storm;
    for (int i = 0; i < row.malformed; ++i)
        storm += hex("FF 05");
    ScriptedPeer peer;
    peer.setResponder([&](ScriptedPeer &p, const QByteArray &chunk) {
        if (chunk.contains(hex("FF FB 2C")) && !storm.isEmpty())
            p.send(storm);
    });
    ASSERT_TRUE(peer.listening());
    QString logText;
    QTextStream log(&logText);
    tkv::client::PortRequest request;
    request.port = QStringLiteral("rfc2217://127.0.0.1:%1").arg(peer.port());
    request.log = &log;
    tkv::client::PortProblem problem;
    tkv::client::OpenedLink opened = tkv::client::openLink(request, problem);
    ASSERT_TRUE(opened.link) << problem.says.toStdString();
    EXPECT_EQ(opened.notice.toStdString(), row.notice);
    // The close writes what the log's limit still holds back.
    opened.link.reset();
    log.flush();

    const QStringList lines = logText.split('\n').filter(QStringLiteral("malformed Telnet"));
    std::uint64_t standsFor = 0;
    for (const QString &line : lines) {
        const int at = line.indexOf(QStringLiteral(" (and "));
        standsFor += 1 + (at < 0 ? 0 : line.mid(at + 6).section(' ', 0, 0).toULongLong());
    }
    EXPECT_EQ(standsFor, std::uint64_t(row.malformed));
    // Five, one a second of the wait, and what the close wrote.
    EXPECT_LE(lines.size(), std::min(row.malformed, 5 + 8)) << logText.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, CtlRfc2217Open,
    testing::Values(SilentServerRow {"Silent", 0,
                                     "rfc2217:// port: no answer to COM Port Control within 3 s: "
                                     "the line settings are the device server's"},
                    SilentServerRow {"MalformedStorm", 100'000,
                                     "rfc2217:// port: malformed Telnet from the server and no "
                                     "answer to COM Port Control within 3 s: the line settings "
                                     "are the device server's"}),
    [](const testing::TestParamInfo<SilentServerRow> &row) { return std::string(row.param.name); });

} // namespace
