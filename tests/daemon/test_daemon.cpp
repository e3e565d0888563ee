// The service's composition in-process: the Host check of its HTTP side, its command line, and
// the Daemon over a bus of virtual modules with a part of its own beside the HTTP side.

#include "Daemon.h"
#include "DaemonCommandLine.h"
#include "EventLoop.h"
#include "HistoryReader.h"
#include "HostCheck.h"
#include "NamedRow.h"
#include "RawHttp.h"
#include "ScratchDir.h"
#include "SimBus.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <future>
#include <mutex>

namespace {

using namespace tkv;
using tkv::test::PatienceMs;

// One Host field set against the port the server is taken to listen on, with the verdict expected.
struct HostRow : test::NamedRow
{
    const char *host; // null: no Host field
    std::uint16_t port;
    bool served;
};

class HostCheckTable : public ::testing::TestWithParam<HostRow>
{
};

TEST_P(HostCheckTable, ServesTheServersOwnNamesOnly)
{
    const HostRow &row = GetParam();
    http::Request request;
    request.method = "GET";
    request.path = "/";
    if (row.host)
        request.headers.emplace_back("host", row.host);
    // An empty result means the request is served; otherwise it holds the reason for the refusal,
    // which has to quote the field as it came.
    const auto refused
        = service::web::refusedHost(request, {row.port, {"Plant-PC-1", "plant.example.org"}});
    EXPECT_EQ(!refused.has_value(), row.served) << refused.value_or("");
    if (refused) {
        EXPECT_NE(refused->find(std::string("'") + row.host + "'"), std::string::npos) << *refused;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostCheckTable,
    ::testing::Values(HostRow {"Loopback", "127.0.0.1:9640", 9640, true},
                      HostRow {"LocalhostAnyCase", "LocalHost:9640", 9640, true},
                      HostRow {"Ipv6Loopback", "[::1]:9640", 9640, true},
                      HostRow {"AnotherAddressOfTheMachine", "192.0.2.7:9640", 9640, true},
                      HostRow {"ConfiguredName", "plant-pc-1:9640", 9640, true},
                      HostRow {"ConfiguredLongName", "PLANT.example.org:9640", 9640, true},
                      HostRow {"NoPortIsPort80", "localhost", 80, true},
                      HostRow {"NoHostField", nullptr, 9640, true},
                      HostRow {"RebindingName", "evil.example:9640", 9640, false},
                      HostRow {"NameEndingInAConfiguredOne", "x.plant.example.org:9640", 9640,
                               false},
                      HostRow {"AnotherPort", "127.0.0.1:9641", 9640, false},
                      HostRow {"NoPortOnAnotherPort", "localhost", 9640, false},
                      HostRow {"UnclosedBracket", "[::1:9640", 9640, false},
                      HostRow {"PortNotANumber", "localhost:96x0", 9640, false},
                      HostRow {"NoName", ":9640", 9640, false},
                      HostRow {"NotAnIpv6Address", "[plant]:9640", 9640, false}),
    ::testing::PrintToStringParamName());

TEST(HostCheck, HostTwiceIsRefused)
{
    http::Request request;
    // Field names differ only in case here and still count as the same field. The first value
    // would be served by itself, so the refusal comes from there being two.
    request.headers = {{"Host", "127.0.0.1:9640"}, {"HOST", "evil.example:9640"}};
    EXPECT_EQ(service::web::refusedHost(request, {9640, {}}), "Host given 2 times");
}

TEST(HostCheck, ARefusalIs421WithTheReason)
{
    const http::Response r = service::web::misdirected("Host 'evil.example:9640' is not a name");
    EXPECT_EQ(r.status, 421);
    EXPECT_NE(r.body.find("evil.example"), std::string::npos);
    // The body also names the setting where a further host name is to be configured.
    EXPECT_NE(r.body.find("[http] hosts"), std::string::npos);
}

// A row with an error leaves config and check out of account, since the test returns before it
// compares them.
struct CommandRow : test::NamedRow
{
    QStringList args;
    QString config; // expected configuration path
    bool check;
    const char *error; // a part of the error, or null
};

class CommandLineTable : public ::testing::TestWithParam<CommandRow>
{
};

TEST_P(CommandLineTable, Parses)
{
    const CommandRow &row = GetParam();
    const daemon::CommandLine c = daemon::parseCommandLine(row.args);
    if (row.error) {
        EXPECT_TRUE(c.error.contains(QLatin1String(row.error))) << c.error.toStdString();
        return;
    }
    EXPECT_TRUE(c.error.isEmpty()) << c.error.toStdString();
    EXPECT_EQ(c.configPath, row.config);
    EXPECT_EQ(c.check, row.check);
}

// The file may follow --config as its own argument or after an equals sign. A missing file and an
// empty one give the same error, and with no arguments the path is the default one.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTable,
    ::testing::Values(
        CommandRow {"None", {}, "/etc/tkv40/tkv40d.conf", false, nullptr},
        CommandRow {"ConfigWord", {"--config", "/x.conf"}, "/x.conf", false, nullptr},
        CommandRow {"ConfigEquals", {"--config=/y.conf", "--check"}, "/y.conf", true, nullptr},
        CommandRow {"ConfigWithoutFile", {"--config"}, "", false, "--config needs a FILE"},
        CommandRow {"ConfigEmpty", {"--config="}, "", false, "--config needs a FILE"},
        CommandRow {"UnknownOption", {"--verbose"}, "", false, "unknown option --verbose"},
        CommandRow {"Argument", {"tkv40d.conf"}, "", false, "unexpected argument tkv40d.conf"}),
    ::testing::PrintToStringParamName());

TEST(DaemonCommandLine, HelpNamesEveryOptionAndTheSignals)
{
    const QString help = daemon::usageText();
    for (const char *word : {"--config FILE", "--check", "-h, --help", "--version", "SIGHUP",
                             "SIGTERM", "Exit status:", "/etc/tkv40/tkv40d.conf"})
        EXPECT_TRUE(help.contains(QLatin1String(word))) << word;
    EXPECT_TRUE(daemon::versionText().startsWith(QLatin1String("tkv40d ")));
}

// A part beside the HTTP side that notes what the daemon asks of it.
class NotingPart final : public daemon::ServicePart
{
public:
    // The list is the test's own and is declared ahead of the Daemon that takes over the part, so
    // it outlives the part and can be read after stop().
    explicit NotingPart(std::vector<std::string> &notes, bool fails = false)
        : m_notes(notes)
        , m_fails(fails)
    { }
    bool start(const service::ServiceConfig &config, QString &error) override
    {
        // Noted ahead of the failure, with the number of ports in the configuration: configFor()
        // gives one, hence "start 1".
        m_notes.push_back("start " + std::to_string(config.ports.size()));
        if (m_fails)
            error = QStringLiteral("the part cannot start");
        return !m_fails;
    }
    void reconfigure(const service::ServiceConfig &, const service::ConfigChanges &changes) override
    {
        // One call makes one note, changed ports first and then kept ones, such as "reconfigure
        // changed bus" or "reconfigure kept bus".
        std::string note = "reconfigure";
        for (const QString &c : changes.changed)
            note += " changed " + c.toStdString();
        for (const QString &c : changes.unchanged)
            note += " kept " + c.toStdString();
        m_notes.push_back(note);
    }
    void stop() override { m_notes.push_back("stop"); }

private:
    std::vector<std::string> &m_notes;
    bool m_fails;
};

// Each test builds a one-port configuration with configFor(), runs a Daemon on it and watches the
// store until the state it waits for appears. The Daemon is a local of the test, so it is gone
// before the folder, the lock and the log it writes to.
class DaemonOnABus : public ::testing::Test
{
protected:
    service::ServiceConfig configFor(const std::string &link)
    {
        // Port 0 lets the system pick a free port, so tests ask httpPort() for the real one. Both
        // paths go into one arg() call, which replaces the places in a single pass: a path that
        // itself holds "%2" stays as it is. The same link gives the same text each time, which the
        // test of an unchanged port relies on.
        const QString text
            = QStringLiteral("[port.bus]\npath = %1\nstations = 1-2\ninterval = 0.2\n"
                             "[http]\nlisten = 127.0.0.1:0\n"
                             "[history]\npath = %2\n")
                  .arg(QString::fromStdString(link),
                       QString::fromStdString(dir.file("history.sqlite")));
        service::ConfigLoad load
            = service::parseServiceConfig(text, QStringLiteral("test.conf"), QStringLiteral("t"));
        // An ASSERT cannot be used in a function that returns a value, so a failed parse is
        // recorded here and an empty configuration goes back.
        EXPECT_TRUE(load.config) << load.error.toStdString();
        return load.config.value_or(service::ServiceConfig {});
    }

    daemon::DaemonOptions options()
    {
        daemon::DaemonOptions o;
        // The daemon may log while a test is reading, so writer and readers take the same lock.
        o.log = [this](const QString &, const QString &line) {
            const std::lock_guard lock(logLock);
            log.push_back(line.toStdString());
        };
        return o;
    }

    bool bothUpWithATemperature(daemon::Daemon &d)
    {
        const service::ServiceSnapshot s = d.store().snapshot();
        int up = 0;
        for (const service::ModuleState &m : s.modules) {
            // A value can be listed and still be empty, so being found is not enough: the module
            // counts only if it is up and its temperature holds a number.
            const auto t = m.lastValues.find(QStringLiteral("temperature"));
            up += m.up && t != m.lastValues.end() && t->second.value;
        }
        return up == 2;
    }

    quint64 requestsOf(daemon::Daemon &d, int station)
    {
        // A station that the store does not know gives 0, the same as one not yet asked.
        const auto m = d.store().module(QStringLiteral("bus"), station);
        return m ? m->requests : 0;
    }

    test::ScratchDir dir {"tkv40-daemon"};
    std::mutex logLock;
    std::vector<std::string> log;
};

TEST_F(DaemonOnABus, PollsServesWritesBetweenPollsAndStopsInOrder)
{
    // The bus is declared ahead of the daemon and so is destroyed after it: the line stays there
    // for as long as the daemon may use it.
    test::SimBus bus({1, 2});
    ASSERT_TRUE(bus.started());
    std::vector<std::string> notes;
    daemon::Daemon d(configFor(bus.link()), options());
    // Parts are added before start(), which calls each one's own start; the note is there as soon
    // as start() returns.
    d.addPart(std::make_unique<NotingPart>(notes));
    QString error;
    ASSERT_TRUE(d.start(error)) << error.toStdString();
    EXPECT_EQ(notes, std::vector<std::string>({"start 1"}));
    // The next line reads the temperature without checking that there is one, which is sound only
    // after this wait. 25.0 is the steady temperature SimBus gives by default.
    ASSERT_TRUE(test::waitFor([&] { return bothUpWithATemperature(d); }));
    EXPECT_NEAR(*d.store().module("bus", 1)->lastValues.at("temperature").value, 25.0, 0.05);

    // The HTTP side serves the store on its own port, to the server's own names only.
    ASSERT_NE(d.httpPort(), 0);
    const auto modules = test::httpRequest(d.httpPort(), "GET", "/api/modules");
    ASSERT_TRUE(modules);
    EXPECT_EQ(modules->status, 200);
    const QJsonArray listed
        = QJsonDocument::fromJson(QByteArray::fromStdString(modules->body))["modules"].toArray();
    EXPECT_EQ(listed.size(), 2);
    // The request is written by hand to choose its Host field. Its port is the right one, so only
    // the name can be the cause of the 421. "Connection: close" makes the server end the
    // connection, which readToEnd() waits for.
    test::RawConnection rebound(d.httpPort());
    rebound.send("GET /api/modules HTTP/1.1\r\nHost: evil.example:" + std::to_string(d.httpPort())
                 + "\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(rebound.readToEnd(PatienceMs));
    const auto refused = test::parseReply(rebound.received());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 421);

    // A write and its read-back go between two polls, over the port's link.
    const catalogue::Register &offset = *catalogue::tkv40().byKey("offset");
    std::promise<service::WriteResult> written;
    ASSERT_TRUE(d.submit(QStringLiteral("bus"), [&](service::ModuleTransport &t) {
        written.set_value(t.write(2, offset, catalogue::Register::toWord(-3)));
    }));
    // The future may be taken after the job has run, since the promise keeps the result until
    // then. The bounded wait turns a job that never runs into a failure instead of a hang.
    std::future<service::WriteResult> result = written.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::milliseconds(PatienceMs)), std::future_status::ready);
    const service::WriteResult w = result.get();
    EXPECT_EQ(w.verdict, rtu::Verdict::Ok);
    EXPECT_EQ(w.readBack, catalogue::Register::toWord(-3));
    // A port that is not configured has nothing to run the job on, so submit() answers false at
    // once.
    EXPECT_FALSE(d.submit(QStringLiteral("nosuchport"), [](service::ModuleTransport &) {}));

    // A frame lent to another program goes on the line as it is, and the line's bytes come back
    // as they arrive: here the reply to a read of station 1's ID, whole.
    std::promise<std::pair<service::RawOutcome, ByteArray>> lent;
    ASSERT_TRUE(d.submit(QStringLiteral("bus"), [&](service::ModuleTransport &t) {
        ByteArray got;
        service::RawExchange x;
        x.frame = rtu::readHoldingRequest(1, catalogue::reg::Id, 1);
        x.waitMs = PatienceMs;
        x.received = [&](const std::uint8_t *bytes, std::size_t n) {
            got.insert(got.end(), bytes, bytes + n);
            // True asks for more bytes and false ends the exchange. The reply to a read of one
            // register is 7 bytes: address, function, byte count, two of data and two of CRC. If 3
            // arrive and then 4, the answers are true, then false.
            return got.size() < 7;
        };
        const service::RawOutcome o = t.exchange(x);
        lent.set_value({o, got});
    }));
    auto lentResult = lent.get_future();
    ASSERT_EQ(lentResult.wait_for(std::chrono::milliseconds(PatienceMs)),
              std::future_status::ready);
    const auto [outcome, reply] = lentResult.get();
    EXPECT_TRUE(outcome.ok) << outcome.why;
    // The reply is judged against the same request built again, so its address, function, length
    // and CRC have to fit.
    EXPECT_EQ(rtu::judgeReply(rtu::readHoldingRequest(1, catalogue::reg::Id, 1), reply),
              rtu::Verdict::Ok);

    const quint64 before = requestsOf(d, 1);
    // Parsed afresh from the same text, this equals the running configuration, so the port is
    // reported as kept.
    service::ServiceConfig again = configFor(bus.link());
    d.reconfigure(again);
    EXPECT_EQ(notes.back(), "reconfigure kept bus");
    // A port that did not change goes on: its counts are not begun again.
    ASSERT_TRUE(test::waitFor([&] { return requestsOf(d, 1) > before + 3; }));

    // Stopping first closes the daemon's history; the reader then opens the file on its own and
    // finds what was stored while polling.
    d.stop();
    EXPECT_EQ(notes.back(), "stop");
    EXPECT_EQ(d.history(), nullptr);
    service::HistoryReader reader;
    ASSERT_TRUE(reader.open(QString::fromStdString(dir.file("history.sqlite")), error))
        << error.toStdString();
    service::HistoryFilter station1;
    station1.port = QStringLiteral("bus");
    station1.station = 1;
    station1.key = QStringLiteral("temperature");
    std::int64_t valued = 0;
    ASSERT_GT(reader.samples(
                  station1, [&](const service::Sample &s) { return valued += bool(s.value), true; },
                  error),
              0)
        << error.toStdString();
    EXPECT_GT(valued, 0);
}

TEST_F(DaemonOnABus, APartThatCannotStartLeavesNothingRunning)
{
    test::SimBus bus({1});
    ASSERT_TRUE(bus.started());
    std::vector<std::string> notes;
    daemon::Daemon d(configFor(bus.link()), options());
    d.addPart(std::make_unique<NotingPart>(notes, true));
    QString error;
    // One failing part fails the whole start, with that part's own words as the error. The checks
    // below show the rest is taken back: no history, no HTTP port, no ports in the store and no
    // jobs accepted.
    EXPECT_FALSE(d.start(error));
    EXPECT_EQ(error, QStringLiteral("the part cannot start"));
    EXPECT_EQ(d.history(), nullptr);
    EXPECT_EQ(d.httpPort(), 0);
    EXPECT_TRUE(d.store().snapshot().ports.empty());
    EXPECT_FALSE(d.submit(QStringLiteral("bus"), [](service::ModuleTransport &) {}));
}

TEST_F(DaemonOnABus, APortThatCannotBeOpenedIsSilentWithWhyAndWhatToDo)
{
    const std::string missing = dir.file("no-such-adapter");
    daemon::Daemon d(configFor(missing), options());
    QString error;
    // A port that cannot be opened does not fail the start, unlike a part: the trouble shows up
    // later in the port's state.
    ASSERT_TRUE(d.start(error)) << error.toStdString();
    ASSERT_TRUE(test::waitFor([&] {
        const service::ServiceSnapshot s = d.store().snapshot();
        // The size is checked first because front() on an empty list is undefined.
        return s.ports.size() == 1 && !s.ports.front().silentSentence.isEmpty();
    }));
    const service::PortState port = d.store().snapshot().ports.front();
    // Only the beginning is compared, as the words after the colon depend on the reason the open
    // failed.
    EXPECT_TRUE(
        port.silentSentence.startsWith(QString::fromStdString("cannot open " + missing + ": ")))
        << port.silentSentence.toStdString();
    EXPECT_FALSE(port.silentFix.isEmpty());
    // The configured stations are in the store even though none could be asked.
    EXPECT_FALSE(d.store().module(QStringLiteral("bus"), 1)->up);
    // Said once in the log, not at every try.
    d.stop();
    // Taken only after stop(): a line logged during the stop needs this lock too, and would wait
    // for it forever.
    const std::lock_guard lock(logLock);
    EXPECT_EQ(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string &l) { return l.find("cannot open") != std::string::npos; }),
              1);
}

TEST_F(DaemonOnABus, Rs485OnAPortWithoutItIsSilentWithTheReason)
{
    // One virtual module is enough although the configuration lists two stations, since only the
    // port's own state is looked at.
    test::SimBus bus({1});
    ASSERT_TRUE(bus.started());
    service::ServiceConfig config = configFor(bus.link());
    config.ports.front().rs485 = true; // a pseudo-terminal has no RS-485 mode
    daemon::Daemon d(config, options());
    QString error;
    ASSERT_TRUE(d.start(error)) << error.toStdString();
    ASSERT_TRUE(test::waitFor(
        [&] { return !d.store().snapshot().ports.front().silentSentence.isEmpty(); }));
    EXPECT_TRUE(d.store().snapshot().ports.front().silentSentence.contains(
        QLatin1String("does not take the driver's RS-485 mode")));
}

TEST_F(DaemonOnABus, AChangedPortIsRestartedAndTheLogSaysSo)
{
    test::SimBus bus({1, 2});
    ASSERT_TRUE(bus.started());
    std::vector<std::string> notes;
    daemon::Daemon d(configFor(bus.link()), options());
    d.addPart(std::make_unique<NotingPart>(notes));
    QString error;
    ASSERT_TRUE(d.start(error)) << error.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return bothUpWithATemperature(d); }));
    service::ServiceConfig changed = configFor(bus.link());
    // Dropping station 2 is the only difference from the running configuration, and it is enough
    // to make the port count as changed.
    changed.ports.front().stations = {1};
    const quint64 before = requestsOf(d, 1);
    d.reconfigure(changed);
    // The station it keeps keeps its counts (begun again, they would be none now).
    EXPECT_GE(requestsOf(d, 1), before);
    // Without this the comparison above could pass as 0 >= 0 and would say nothing about counts
    // being kept.
    EXPECT_GT(before, 0u);
    EXPECT_EQ(notes.back(), "reconfigure changed bus");
    // The restart has to take station 2 out of the store and bring station 1 up again, so both are
    // waited for together.
    ASSERT_TRUE(test::waitFor([&] {
        const service::ServiceSnapshot s = d.store().snapshot();
        return s.modules.size() == 1 && s.modules.front().station == 1 && s.modules.front().up;
    }));

    // The daemon is still running here, hence the lock. Declared after the daemon, it is released
    // before the daemon is destroyed, so lines logged while that happens do not block.
    const std::lock_guard lock(logLock);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &l) {
        return l.find("read again: restarted bus") != std::string::npos;
    }));
}

} // namespace
