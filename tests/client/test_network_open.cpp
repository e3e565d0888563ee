// The open of an RFC 2217 port in-process, against Telnet servers in this process on the
// loopback address that never answer COM Port Control: the open waits out the server's answer,
// says what was seen, and keeps the link's log within its limit however much the server sends.

#include "EventLoop.h"
#include "NamedRow.h"
#include "NetworkPeers.h"
#include "PortAccess.h"

#include <QElapsedTimer>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

using tkv::test::ScriptedPeer;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QStringList malformedLines(const QString &logText)
{
    return logText.split('\n').filter(QStringLiteral("malformed Telnet"));
}

// The malformed sequences the log's lines stand for: each line one, and a line of the limit
// "(and N more)" N more.
std::uint64_t malformedCounted(const QString &logText)
{
    std::uint64_t standsFor = 0;
    for (const QString &line : malformedLines(logText)) {
        const int at = line.indexOf(QStringLiteral(" (and "));
        standsFor += 1 + (at < 0 ? 0 : line.mid(at + 6).section(' ', 0, 0).toULongLong());
    }
    return standsFor;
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
    QElapsedTimer open;
    open.start();
    tkv::client::PortRequest request;
    request.port = QStringLiteral("rfc2217://127.0.0.1:%1").arg(peer.port());
    request.log = &log;
    tkv::client::PortProblem problem;
    tkv::client::OpenedLink opened = tkv::client::openLink(request, problem);
    ASSERT_TRUE(opened.link) << problem.says.toStdString();
    EXPECT_EQ(opened.notice.toStdString(), row.notice);
    // The open gives up after its 3 s however much of the storm has come by then; a loaded
    // machine may still be carrying the rest. The open link takes it in, and the log's tick
    // counts it a second later.
    EXPECT_TRUE(tkv::test::waitFor([&] {
        log.flush();
        return malformedCounted(logText) == std::uint64_t(row.malformed);
    })) << malformedCounted(logText)
        << " of " << row.malformed;
    // The close writes what the log's limit still holds back.
    opened.link.reset();
    log.flush();
    EXPECT_EQ(malformedCounted(logText), std::uint64_t(row.malformed));
    // Five, then one for each second that passed, and what the close wrote.
    const int seconds = int(open.elapsed() / 1000);
    EXPECT_LE(malformedLines(logText).size(), std::min(row.malformed, 5 + seconds + 2))
        << logText.toStdString();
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
