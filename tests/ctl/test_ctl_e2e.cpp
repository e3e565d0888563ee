// tkv40ctl end to end on pseudo-terminals: against the virtual module (every key, every
// writable key, a rate change, the adapter's echo, each exit code), against a Modbus slave made
// with libmodbus (the exact request frames), and bad input that sends nothing.

#include "Catalogue.h"
#include "Codec.h"
#include "CtlProcess.h"
#include "Deadline.h"
#include "NamedRow.h"
#include "PseudoTerminal.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::SimModule;

// The temperature shows up in the frames below as tenths: 25.3 is 253, or 00 FD.
const std::vector<std::string> Steady {"--seed", "5", "--temperature", "25.3"};

// The first list is taken by value, so the shared Steady is copied and stays as it is. The second
// list's arguments come after the first's, which lets a test add options to a common start.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The module's own station, and 0 which it answers whatever its address.
struct StationRow : tkv::test::NamedRow
{
    // Kept as text because it goes straight onto the command line.
    std::string station;
};

class AtStation
    : public testing::Test
    , public testing::WithParamInterface<StationRow>
{
};

TEST_P(AtStation, GetsEveryKeyAsTheModuleHoldsIt)
{
    // The address is neither 0 nor 1, so the "station" read back shows the module's own address
    // even when the request went to 0.
    SimModule sim(with(Steady, {"--address", "7"}));
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "-a", GetParam().station, "--json", "get", "all"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonObject o = run.json();
    EXPECT_EQ(o.value("temperature").toDouble(), 25.3);
    EXPECT_EQ(o.value("station").toInt(), 7);
    EXPECT_EQ(o.value("update_time").toInt(), 1);
    EXPECT_EQ(o.value("baud").toInt(), 9600);
    EXPECT_EQ(o.value("offset").toDouble(-1), 0.0);
    EXPECT_EQ(o.value("led").toString(), "off");
    EXPECT_EQ(o.value("led_mode").toString(), "mode1");
    EXPECT_EQ(o.value("auto_send").toString(), "off");
    EXPECT_EQ(o.value("send_interval").toInt(), 5);
    EXPECT_EQ(o.value("protocol").toString(), "protocol1");
    // The ID comes from the simulator, so just its type is checked, not a figure.
    EXPECT_TRUE(o.value("id").isDouble());
    EXPECT_EQ(o.value("stop_bits").toString(), "1");
    EXPECT_EQ(o.value("parity").toString(), "none");
    // The thirteen keys checked above and no further one, such as a "faults" entry.
    EXPECT_EQ(o.size(), 13);
    // Adjacent registers go in one read each: 0-4, 6-7, 0x0E-0x10, 0x21-0x23.
    EXPECT_EQ(sim.received().size(), 4u);
}

TEST_P(AtStation, SetsEveryWritableKeyAndVerifiesIt)
{
    SimModule sim(with(Steady, {"--address", "7"}));
    ASSERT_TRUE(sim.started());
    // Eleven of the thirteen keys; temperature and id are left out, and a set of id is refused
    // further below. List values are given both by index (led_mode=2) and by name
    // (protocol=protocol2).
    const std::vector<std::string> values {
        "station=9",  "update_time=3", "baud=19200",       "offset=-1.5",        "led=on",
        "led_mode=2", "auto_send=off", "send_interval=60", "protocol=protocol2", "stop_bits=1.5",
        "parity=even"};
    const CtlRun set
        = runCtl(with({"-p", sim.link(), "-a", GetParam().station, "--json", "set"}, values));
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const QJsonObject o = set.json();
    EXPECT_EQ(o.size(), int(values.size()));
    // Each key's entry holds what was written, what was read back and whether the two agree. Both
    // values are compared here as well, so that "pass" is not taken on its word.
    for (const QString &key : o.keys()) {
        const QJsonObject member = o.value(key).toObject();
        EXPECT_TRUE(member.value("pass").toBool()) << key.toStdString();
        EXPECT_EQ(member.value("written"), member.value("read")) << key.toStdString();
    }
    EXPECT_EQ(o.value("offset").toObject().value("read").toDouble(), -1.5);
    // The index 2 given above comes back as the entry's name.
    EXPECT_EQ(o.value("led_mode").toObject().value("read").toString(), "mode2");
    EXPECT_EQ(o.value("baud").toObject().value("read").toInt(), 19200);
    EXPECT_EQ(o.value("stop_bits").toObject().value("read").toString(), "1.5");

    // The line settings take effect at the restart; until then the module answers as before.
    const CtlRun get = runCtl({"-p", sim.link(), "-a", GetParam().station, "get", "offset", "led"});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.outText(), "offset: -1.5 °C\nled:    on\n");
}

INSTANTIATE_TEST_SUITE_P(Stations, AtStation,
                         testing::Values(StationRow {"Broadcast", "0"}, StationRow {"Own", "7"}),
                         [](const testing::TestParamInfo<StationRow> &row) {
                             // GoogleTest puts this after the test's name, so the names have to be
                             // unique and made of letters, digits and underscores.
                             return std::string(row.param.name);
                         });

TEST(CtlAgainstTheModule, ARateChangeTakesEffectAtTheRestart)
{
    SimModule sim(Steady);
    ASSERT_TRUE(sim.started());
    // Sent at the default rate; the module stays on it until the restart that follows.
    ASSERT_EQ(runCtl({"-p", sim.link(), "-q", "set", "baud=19200"}).exitCode, 0);
    const CtlRun restart = runCtl({"-p", sim.link(), "restart"});
    ASSERT_EQ(restart.exitCode, 0) << restart.err;
    // Restarting, the module is deaf for half a second: a retry covers it.
    const CtlRun get = runCtl(
        {"-p", sim.link(), "-b", "19200", "--retries", "5", "-q", "get", "temperature", "baud"});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.outText(), "25.3\n19200\n");
    // No -b here, so the request goes out at 9600 while the module now listens at 19200. Status 4
    // is the one for no reply.
    const CtlRun old = runCtl({"-p", sim.link(), "get", "temperature"});
    EXPECT_EQ(old.exitCode, 4) << "the old rate gets no reply";
}

TEST(CtlAgainstTheModule, AutoEchoSkipsTheAdaptersCopyOfTheRequest)
{
    SimModule sim(with(Steady, {"--fault", "echo"}));
    ASSERT_TRUE(sim.started());
    const CtlRun get = runCtl({"-p", sim.link(), "-q", "get", "temperature"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.outText(), "25.3\n");
    const CtlRun raw = runCtl({"-p", sim.link(), "--json", "raw", "01 03 00 00 00 01"});
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_TRUE(raw.json().value("echo_skipped").toBool());
    // In the reply 02 is the number of data bytes and 00 FD is 253, the 25.3 °C the simulator was
    // given. The copy of the request in front of it has been removed.
    EXPECT_EQ(raw.json().value("reply").toString(), "01 03 02 00 FD 79 C5");
    // Writes are the delicate case: a normal reply to function 06 repeats the request, so copy and
    // reply are the same bytes. Just one of them may be skipped, or the write would seem
    // unanswered.
    const CtlRun set = runCtl({"-p", sim.link(), "--json", "set", "offset=0.5", "led=on"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_TRUE(set.json().value("led").toObject().value("pass").toBool());
    // Told there is no echo, the copy is no reply.
    const CtlRun off = runCtl({"-p", sim.link(), "--echo", "off", "get", "temperature"});
    EXPECT_EQ(off.exitCode, 4);
    EXPECT_NE(off.err.find("no reply, only the request's echo"), std::string::npos) << off.err;
    // The raw command passes on what came in, and its verdict tells the copy from a real reply.
    const CtlRun offRaw
        = runCtl({"-p", sim.link(), "--echo", "off", "--json", "raw", "01 03 00 00 00 01"});
    EXPECT_EQ(offRaw.json().value("verdict").toString(), "echo");
}

// Told there is no echo, a run still takes in the reply that an echoing adapter passes on after
// the copy before it ends. At 300 baud that reply is a quarter of a second on the wire, time in
// which the next run starts: a request sent while the module still answers goes unheard, and
// that run would take the last answer's remains (or the whole of it) for its reply.
TEST(CtlAgainstTheModule, WithTheEchoOffTheReplyAfterTheCopyIsNotLeftForTheNextRun)
{
    SimModule sim(with(Steady, {"--fault", "echo", "--baud", "300"}));
    ASSERT_TRUE(sim.started());
    // Left-over bytes of one run can show up in the next at the earliest, so a single run would
    // prove nothing.
    for (int run = 1; run <= 3; ++run) {
        // At 300 baud with 10 bits a byte, the 8 bytes of the request take 80 / 300 = 0.27 s and
        // so does their copy; the 7 bytes of the reply take 0.23 s. The time-out of 5000 ms leaves
        // ample room for them.
        const CtlRun raw = runCtl({"-p", sim.link(), "-b", "300", "--timeout", "5000", "--echo",
                                   "off", "--json", "raw", "01 03 00 00 00 01"});
        EXPECT_EQ(raw.exitCode, 4) << "run " << run << ": " << raw.err;
        EXPECT_EQ(raw.json().value("verdict").toString().toStdString(), "echo") << "run " << run;
        // The reply reported is the request itself with its CRC. Bytes left by an earlier run
        // would make it differ.
        EXPECT_EQ(raw.json().value("reply").toString().toStdString(), "01 03 00 00 00 01 84 0A")
            << "run " << run;
    }
}

TEST(CtlAgainstTheModule, VerboseLogsEveryFrameWithItsTimeAndCsvHasAHeader)
{
    SimModule sim(Steady);
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "-v", "--csv", "get", "temperature", "led"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Each row has all three fields: the led has no unit, so its row ends with a comma.
    EXPECT_EQ(run.outText(), "key,value,unit\ntemperature,25.3,°C\nled,off,\n");
    // The time is in UTC to the millisecond. The frame starts with 00 because no -a is given, so
    // the request goes to station 0.
    const std::regex sent("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "
                          "TX 00 03 00 00 00 01 85 DB\n");
    EXPECT_TRUE(std::regex_search(run.err, sent)) << run.err;
    EXPECT_NE(run.err.find("Z RX 00 03 02 00 FD 44 05 (ok)\n"), std::string::npos) << run.err;
    const CtlRun set = runCtl({"-p", sim.link(), "--csv", "set", "led=on"});
    EXPECT_EQ(set.outText(), "key,written,read,pass\nled,on,on,true\n");
}

TEST(CtlAgainstTheModule, SensorFaultIsNullWithTheFaultNamed)
{
    SimModule sim(with(Steady, {"--sensor-fault"}));
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "--json", "get", "temperature", "id"});
    // A sensor fault is a value that was read, not a failed run, so the status stays 0 and the
    // other key keeps its answer.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.json().value("temperature").isNull());
    EXPECT_EQ(run.json().value("faults").toObject().value("temperature").toString(), "sensor");
    EXPECT_TRUE(run.json().value("id").isDouble());
}

// Each exit code of a run that reaches the module, with the module set up to cause it.
struct ExitRow : tkv::test::NamedRow
{
    std::vector<std::string> simArgs;
    std::vector<std::string> ctlArgs;
    int exitCode;
    // An empty text is found in any string, so the Success row asks nothing of standard error
    // here.
    const char *message; // a part of the one line on standard error
};

class ExitCodes
    : public testing::Test
    , public testing::WithParamInterface<ExitRow>
{
};

TEST_P(ExitCodes, AreTheDocumentedOnes)
{
    const ExitRow &row = GetParam();
    // The row's arguments follow Steady's, which sets no fault of its own.
    SimModule sim(with(Steady, row.simArgs));
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl(with({"-p", sim.link()}, row.ctlArgs));
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    // One line, and after no reply at all the pointer to scan and doctor.
    if (row.exitCode != 0) {
        // Status 4 has a second line, the hint; the other failures have one line. Success is left
        // out, as it may print none.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), row.exitCode == 4 ? 2 : 1)
            << run.err;
        // Checked in both directions: the hint has to be there after silence, and must not be
        // there when the module did answer, even with a bad CRC or an exception.
        EXPECT_EQ(run.endsWithSilentPortHint(sim.link()), row.exitCode == 4) << run.err;
    }
}

// The Exception row reads register 0x0040, which the module refuses with code 02. In
// RetriesDoNotHideAFault the simulator spoils its replies throughout, so after the retries the
// status is still 5 for a bad reply, not 4 for none.
INSTANTIATE_TEST_SUITE_P(
    Codes, ExitCodes,
    testing::Values(ExitRow {"Success", {}, {"get", "temperature"}, 0, ""},
                    ExitRow {"NoReply",
                             {"--fault", "silent"},
                             {"get", "temperature"},
                             4,
                             "get temperature: no reply"},
                    ExitRow {
                        "BadCrc", {"--fault", "crc"}, {"get", "temperature"}, 5, "bad reply (crc)"},
                    ExitRow {"Exception",
                             {},
                             {"raw", "00 03 00 40 00 01"},
                             6,
                             "raw: exception 02 (illegal data address)"},
                    ExitRow {"RetriesDoNotHideAFault",
                             {"--fault", "crc"},
                             {"--retries", "2", "get", "id"},
                             5,
                             "bad reply"}),
    [](const testing::TestParamInfo<ExitRow> &row) { return std::string(row.param.name); });

TEST(CtlAgainstTheModule, RawPrintsTheReplyAndTheExceptionByName)
{
    SimModule sim(Steady);
    ASSERT_TRUE(sim.started());
    // The hex is given without spaces and without a CRC. The frame reported as sent has both, with
    // 84 0A added.
    const CtlRun ok = runCtl({"-p", sim.link(), "raw", "010300000001"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.outText(),
              "sent:    01 03 00 00 00 01 84 0A\n"
              "reply:   01 03 02 00 FD 79 C5\n"
              "verdict: ok\n");
    const CtlRun ex = runCtl({"-p", sim.link(), "--json", "raw", "01 03 00 40 00 01"});
    EXPECT_EQ(ex.exitCode, 6);
    EXPECT_EQ(ex.json().value("verdict").toString(), "exception");
    EXPECT_EQ(ex.json().value("exception").toObject().value("name").toString(),
              "illegal data address");
    // An unknown function, framed by the silence after the exception reply.
    const CtlRun unknown = runCtl({"-p", sim.link(), "--json", "raw", "01 2B 0E 01 00"});
    EXPECT_EQ(unknown.exitCode, 6) << unknown.err;
    EXPECT_EQ(unknown.json().value("exception").toObject().value("code").toInt(), 1);
    // With --no-crc the eight bytes go out as they stand. The right CRC for the first six is 84
    // 0A, so 00 00 is wrong and the module keeps silent.
    const CtlRun noCrc = runCtl({"-p", sim.link(), "--no-crc", "raw", "01 03 00 00 00 01 00 00"});
    EXPECT_EQ(noCrc.exitCode, 4) << "a frame with a wrong CRC gets no reply";
}

TEST(CtlAgainstTheModule, RawWithCsvIsOneRowUnderItsHeader)
{
    SimModule sim(Steady);
    ASSERT_TRUE(sim.started());
    const std::string header
        = "sent,reply,verdict,echo_skipped,attempts,exception_code,exception_name\n";
    const CtlRun ok = runCtl({"-p", sim.link(), "--csv", "raw", "010300000001"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    // The two fields for an exception stay empty after a good reply, so the row still has the
    // header's seven columns.
    EXPECT_EQ(ok.outText(), header + "01 03 00 00 00 01 84 0A,01 03 02 00 FD 79 C5,ok,false,1,,\n");
    const CtlRun ex = runCtl({"-p", sim.link(), "--csv", "raw", "01 03 00 40 00 01"});
    EXPECT_EQ(ex.exitCode, 6) << ex.err;
    // rfind with a start of 0 can match at the beginning only, so this asks whether the output
    // starts with the header.
    EXPECT_EQ(ex.outText().rfind(header, 0), 0u) << ex.outText();
    // After the verdict come echo_skipped false, one attempt, and the exception's code 2 with its
    // name.
    EXPECT_NE(ex.outText().find(",exception,false,1,2,illegal data address\n"), std::string::npos)
        << ex.outText();
}

// The far end of a pseudo-terminal that a test plays: it answers each request with its copy
// (a write's normal reply), and each read with the value it is given; a read that starts at
// silentAt gets no reply.
class ScriptedModule
{
public:
    explicit ScriptedModule(std::uint16_t readValue, std::optional<std::uint16_t> silentAt = {})
        : m_readValue(readValue)
        , m_silentAt(silentAt)
    {
        // Started in the body, when the terminal, the mutex and the other members that serve()
        // uses have been constructed.
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedModule()
    {
        // serve() looks at the flag at least after each 20 ms poll, so the join is short. It
        // cannot be left out: destroying a std::thread that is still joinable ends the program,
        // and the thread uses members that are about to go.
        m_stop = true;
        m_thread.join();
    }
    const std::string &device() const { return m_pty.devicePath(); }
    // Every byte that came from the PC.
    ByteArray received() const
    {
        // Returns a copy made under the lock, since the serving thread may be appending at the
        // same moment.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    void serve();

    tkv::test::PseudoTerminal m_pty;
    std::uint16_t m_readValue;
    std::optional<std::uint16_t> m_silentAt;
    // Written by the destructor's thread and read by the serving one, hence atomic. The two values
    // above are not changed after construction and need no lock.
    std::atomic<bool> m_stop {false};
    // Mutable so that the const received() can lock it.
    mutable std::mutex m_mutex;
    ByteArray m_received;
    std::thread m_thread;
};

// Runs on the module's own thread. Bytes gather in a frame until a request is complete, then one
// reply goes out and the frame starts empty again. This relies on the tool waiting for a reply
// before it sends the next request.
void ScriptedModule::serve()
{
    ByteArray frame;
    while (!m_stop) {
        pollfd p {m_pty.master(), POLLIN, 0};
        // The poll's limit of 20 ms is what lets the loop see m_stop when nothing arrives; a
        // blocking read could hold up the destructor for good.
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
            continue;
        std::uint8_t buf[256];
        const ssize_t n = ::read(m_pty.master(), buf, sizeof buf);
        if (n <= 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Bytes are recorded as they come, before any framing, so even part of a request shows
            // up in received().
            m_received.insert(m_received.end(), buf, buf + n);
        }
        frame.insert(frame.end(), buf, buf + n);
        // A read (03) and a single write (06) are both 8 bytes: station, function, two for the
        // register, two for the count or value, two for the CRC. Less than that waits for the
        // rest.
        if (frame.size() < 8)
            continue;
        ByteArray reply = frame;
        // The register's high byte comes first: 00 06 is 0 * 256 + 6 = 6. A silent read still has
        // to clear the frame, or the next request would be added to this one.
        if (frame[1] == 0x03 && m_silentAt && frame[2] * 256 + frame[3] == *m_silentAt) {
            frame.clear();
            continue;
        }
        if (frame[1] == 0x03) {
            // The 2 is the number of data bytes, so this answers a read of one register. A value
            // of 3 goes out as 00 03, high byte first, and the CRC is added after it.
            reply = {frame[0], 3, 2, std::uint8_t(m_readValue >> 8), std::uint8_t(m_readValue)};
            AppendCRC(reply);
        }
        frame.clear();
        // A reply that could not be written whole ends the thread; the tool then sees no further
        // answers.
        if (::write(m_pty.master(), reply.data(), reply.size()) != ssize_t(reply.size()))
            return;
    }
}

TEST(CtlAgainstAScriptedModule, AWriteReadBackDifferentlyIsAMismatch)
{
    // The write of led=on is confirmed by its copy, but the read that follows gets 3 where 1
    // stands for on.
    ScriptedModule module(3);
    const CtlRun run = runCtl({"-p", module.device(), "--json", "-a", "1", "set", "led=on"});
    EXPECT_EQ(run.exitCode, 7) << run.err;
    EXPECT_NE(run.err.find("set led: wrote on, read back 3"), std::string::npos) << run.err;
    const QJsonObject led = run.json().value("led").toObject();
    EXPECT_FALSE(led.value("pass").toBool());
    // 3 is no entry of the led's list, so it is reported as the bare number and not as a name.
    EXPECT_EQ(led.value("read").toInt(), 3);
}

// A key that gets no reply keeps its place: an empty line with -q, a row with an empty value
// with --csv, so that a script reads every other key where it expects it.
struct PartialReadRow : tkv::test::NamedRow
{
    std::vector<std::string> args; // after -p DEVICE
    std::string out;
    const char *failed; // the key the message names
};

class PartialRead
    : public testing::Test
    , public testing::WithParamInterface<PartialReadRow>
{
};

// Temperature stays unanswered and other reads give 1, which is "on" for the led. The run carries
// on after the failed key and still ends with status 4.
TEST_P(PartialRead, KeepsEveryKeysPlace)
{
    const PartialReadRow &row = GetParam();
    ScriptedModule module(1, tkv::catalogue::reg::Temperature);
    const CtlRun run = runCtl(with({"-p", module.device()}, row.args));
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_EQ(run.outText(), row.out);
    // Compared whole: one line that names the key, without the hint to scan and doctor, since the
    // module did answer for the other key.
    EXPECT_EQ(run.err, "tkv40ctl: get " + std::string(row.failed) + ": no reply\n");
}

// The two quiet rows differ in the order of the keys, so the empty line has to move with the
// failed key: first in one, last in the other.
INSTANTIATE_TEST_SUITE_P(
    Rows, PartialRead,
    testing::Values(
        PartialReadRow {
            "QuietFirstKeyFails", {"-q", "get", "temperature", "led"}, "\non\n", "temperature"},
        PartialReadRow {
            "QuietLastKeyFails", {"-q", "get", "led", "temperature"}, "on\n\n", "temperature"},
        PartialReadRow {"CsvRowWithTheValueEmpty",
                        {"--csv", "get", "temperature", "led"},
                        "key,value,unit\ntemperature,,°C\nled,on,\n",
                        "temperature"}),
    [](const testing::TestParamInfo<PartialReadRow> &row) { return std::string(row.param.name); });

// Bad input: a one-line message, the usage or open code, and not one byte on the line.
struct BadInputRow : tkv::test::NamedRow
{
    std::vector<std::string> args; // after -p DEVICE
    int exitCode;
    const char *message;
};

class BadInput
    : public testing::Test
    , public testing::WithParamInterface<BadInputRow>
{
};

TEST_P(BadInput, SendsNothing)
{
    // Serves as a recorder: it would answer a request, but the point is that received() stays
    // empty.
    ScriptedModule module(0);
    const CtlRun run = runCtl(with({"-p", module.device()}, GetParam().args));
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The rows with --json are included, so a usage error puts nothing on standard output in that
    // mode either.
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(module.received().empty()) << GetHEXString(module.received());
    if (GetParam().exitCode == 2) {
        const std::string pointer = " (see tkv40ctl --help)\n";
        // The length is compared first because the sizes are unsigned: for a message shorter than
        // the pointer the subtraction would wrap round to a huge start, and compare would throw.
        EXPECT_EQ(run.err.size() > pointer.size()
                      && run.err.compare(run.err.size() - pointer.size(), pointer.size(), pointer)
                          == 0,
                  true)
            << "a usage error ends with the pointer to --help: " << run.err;
    }
}

// Some rows put a good assignment before the bad one, which shows that the whole command is
// checked before the first write. RawFrameTooLong has 255 bytes of its own, and the two of the CRC
// make 257, one over the limit of 256. The line break in LineBreakInAValue is printed as \x0A,
// which keeps the message to one line.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadInput,
    testing::Values(
        BadInputRow {"UnknownKey", {"get", "temprature"}, 2, "unknown key 'temprature'"},
        BadInputRow {"UsageErrorStaysTextWithJson",
                     {"--json", "get", "temprature"},
                     2,
                     "unknown key 'temprature'"},
        BadInputRow {"LineBreakInAValue",
                     {"--station", "1\n2", "get", "temperature"},
                     2,
                     "--station must be 0 to 247, not '1\\x0A2'"},
        BadInputRow {
            "UnknownKeyAmongGoodOnes", {"set", "led=on", "colour=red"}, 2, "unknown key 'colour'"},
        BadInputRow {"OffsetOutOfRange",
                     {"set", "led=on", "offset=12.8"},
                     2,
                     "offset must be -12.8 to 12.7 °C, not '12.8'"},
        BadInputRow {"TooManyDecimals", {"set", "offset=1.25"}, 2, "offset must be"},
        BadInputRow {"ListValueNotAnEntry",
                     {"set", "led_mode=mode3"},
                     2,
                     "led_mode must be one of off, mode1, mode2"},
        BadInputRow {"ReadOnlyKey", {"set", "id=5"}, 2, "id cannot be written"},
        BadInputRow {"MalformedHex", {"raw", "01 0G"}, 2, "raw takes bytes in hex"},
        BadInputRow {"OddHexDigits", {"raw", "010"}, 2, "raw takes bytes in hex"},
        BadInputRow {"UnknownOption",
                     {"--colour", "get", "id"},
                     2,
                     "Unknown option 'colour' (see tkv40ctl --help)"},
        BadInputRow {"OptionWithoutItsValue",
                     {"get", "id", "--timeout"},
                     2,
                     "Missing value after '--timeout' (see tkv40ctl --help)"},
        BadInputRow {"RateNotTheModules",
                     {"-b", "14400", "get", "id"},
                     2,
                     "--baud must be one of the module's rates"},
        BadInputRow {
            "StationOutOfRange", {"-a", "248", "get", "id"}, 2, "--station must be 0 to 247"},
        BadInputRow {"UnknownCommand", {"gett", "id"}, 2, "unknown command 'gett'"},
        BadInputRow {"GetWithoutKey", {"get"}, 2, "get needs a key or all"},
        BadInputRow {"WatchWithoutKey", {"watch"}, 2, "watch needs a key or all"},
        BadInputRow {"SetWithoutAssignment", {"set"}, 2, "set"},
        BadInputRow {"RawWithoutBytes", {"raw"}, 2, "raw takes bytes in hex"},
        BadInputRow {"RawFrameTooLong",
                     {"raw", std::string(2 * 255, '0')},
                     2,
                     "a frame is at most 256 bytes"},
        BadInputRow {"RestartWithArgument", {"restart", "now"}, 2, "restart takes no arguments"},
        BadInputRow {"DumpWithArgument", {"dump", "x.json"}, 2, "dump takes no arguments"},
        BadInputRow {"PortsWithArgument", {"ports", "all"}, 2, "ports takes no arguments"},
        BadInputRow {"ScanWithArgument", {"scan", "all"}, 2, "scan takes no arguments"},
        BadInputRow {"ScanBadPortList", {"scan", "--ports", ",COM1"}, 2, "--ports has an empty"},
        BadInputRow {"ApplyWithoutFile", {"apply"}, 2, "apply takes one snapshot file"},
        BadInputRow {"ApplyUnreadableFile",
                     {"apply", "/nonexistent/golden.json"},
                     2,
                     "apply: cannot read /nonexistent/golden.json"}),
    [](const testing::TestParamInfo<BadInputRow> &row) { return std::string(row.param.name); });

TEST(CtlBadPort, AMissingPortIsCodeThree)
{
    // The path is made up, so opening it fails as missing. Status 3 stands for a port that cannot
    // be used, apart from 2 for a wrong command line.
    const CtlRun run = runCtl({"-p", "/dev/ttyUSB-none-here", "get", "temperature"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("cannot open /dev/ttyUSB-none-here: missing"), std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST(CtlBadPort, NoPortGivenIsAUsageError)
{
    const CtlRun run = runCtl({"get", "temperature"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("needs a port"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(see tkv40ctl --help)\n"), std::string::npos) << run.err;
    // The test does not create golden.json; what has to be reported is the port that is not given.
    const CtlRun apply = runCtl({"apply", "golden.json"});
    EXPECT_EQ(apply.exitCode, 2);
    EXPECT_NE(apply.err.find("apply needs a port"), std::string::npos) << apply.err;
    EXPECT_NE(apply.err.find("(see tkv40ctl --help)\n"), std::string::npos) << apply.err;
}

// A pseudo-terminal has no RS-485 mode: --rs485 is refused in one line, before any request.
TEST(CtlBadPort, RS485ModeOnAPortWithoutItIsRefusedBeforeAnyRequest)
{
    SimModule sim(Steady);
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "--rs485", "get", "temperature"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    // The message is compared whole, so a further line on standard error would fail as well.
    EXPECT_EQ(run.err,
              "tkv40ctl: cannot turn on RS-485 mode on " + sim.link()
                  + ": its driver has no RS-485 mode (a pseudo-terminal, or an adapter that "
                    "switches by itself)\n");
    EXPECT_TRUE(run.out.empty());
    const CtlRun json = runCtl({"-p", sim.link(), "--rs485", "--json", "get", "temperature"});
    EXPECT_EQ(json.exitCode, 3);
    // With --json the failure is also given as an object on standard output, carrying the same
    // status as the process.
    EXPECT_EQ(json.json().value("error").toObject().value("exit").toInt(), 3);
    // The module is still there: a run without the option reaches it, and is its first request.
    EXPECT_EQ(runCtl({"-p", sim.link(), "-q", "get", "temperature"}).outText(), "25.3\n");
    EXPECT_EQ(sim.received().size(), 1u);
}

// A path that exists but is no serial port: a device without terminal settings says so.
TEST(CtlBadPort, ANonSerialDeviceIsSaidToBeNoSerialPort)
{
    const CtlRun run = runCtl({"-p", "/dev/null", "get", "temperature"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("cannot open /dev/null: /dev/null is not a serial port; fix: name "
                           "the adapter's device"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// A user outside the device's group: the message names the group and the fix. Root may open
// anything, so the run drops to an unprivileged user.
TEST(CtlBadPort, AnUnreadablePortNamesItsGroupAndTheFix)
{
    ScriptedModule module(0);
    const group *dialout = ::getgrnam("dialout");
    // Not each system has this group, and without it the case cannot be set up.
    if (!dialout)
        GTEST_SKIP() << "no group dialout here";
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(module.device().c_str(), 0, dialout->gr_gid), 0);
        // As root the device goes to root:dialout, and the tool runs as nobody. Clearing the
        // supplementary groups matters: they would be inherited from this process and could
        // include dialout.
        prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    } else if (::chown(module.device().c_str(), ::geteuid(), dialout->gr_gid) != 0) {
        GTEST_SKIP() << "needs root, or membership of dialout, to give the device to dialout";
    }
    // Owner and group may read and write; this user is neither (or, unprivileged, is the
    // owner with its own rights taken away).
    ASSERT_EQ(::chmod(module.device().c_str(), ::geteuid() == 0 ? 0660 : 0060), 0);
    const CtlRun run = runCtl({"-p", module.device(), "get", "temperature"}, prefix);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("permission denied"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("sudo usermod -aG dialout $USER, then log in again"), std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(module.received().empty());
}

// The window's port table names the ports: the virtual module, a device that is gone, and a
// pseudo-terminal this test holds locked.
class PortTableFile : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.started());
        ASSERT_TRUE(held.valid());
        // O_NOCTTY keeps the terminal from becoming this process's controlling one. O_CLOEXEC
        // keeps the descriptor, and with it the lock, out of the programs the test starts, so that
        // this process stays the sole holder.
        heldFd = ::open(held.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(heldFd, 0);
        // LOCK_NB makes a lock already held elsewhere fail the set-up at once where a plain
        // LOCK_EX would wait for it.
        ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);
        const char *old = std::getenv("XDG_CONFIG_HOME");
        // Copied because the pointer from getenv may no longer hold the old value after setenv.
        // hadConfig tells a variable that was unset from one that was empty.
        oldConfig = old ? old : "";
        hadConfig = old != nullptr;
        ::mkdir(config.file("tkv40").c_str(), 0700);
        // The directory has to be there first, as a stream does not create it. Each line maps a
        // COM number to a device; the programs started later find the table through the
        // XDG_CONFIG_HOME they inherit.
        std::ofstream(config.file("tkv40/ports.conf"))
            << "5=" << sim.link() << "\n6=/dev/tkv40-no-such-device\n7=" << held.devicePath()
            << "\n";
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    }
    void TearDown() override
    {
        // The environment belongs to the whole test process, so later tests would otherwise look
        // in this scratch directory.
        if (hadConfig)
            ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // TearDown also runs after a failed SetUp, when the descriptor may still be -1. Closing it
        // releases the lock.
        if (heldFd >= 0)
            ::close(heldFd);
    }
    static QJsonObject port(const QJsonObject &listing, int com)
    {
        for (const QJsonValue &p : listing.value("ports").toArray()) {
            if (p.toObject().value("com").toInt() == com)
                return p.toObject();
        }
        // Without an entry for the number the result is an empty object, so lookups in it give
        // undefined values: "available" then reads as false, while isNull() on "problem" is false
        // too.
        return {};
    }

    SimModule sim {Steady};
    tkv::test::PseudoTerminal held;
    int heldFd = -1;
    tkv::test::ScratchDir config {"tkv40ctl-config"};
    std::string oldConfig;
    bool hadConfig = false;
};

TEST_F(PortTableFile, PortsTellsWhichOpenAndWhyNot)
{
    const CtlRun run = runCtl({"--json", "ports"});
    // Ports that cannot be opened are part of the listing, not a failure of the command, so the
    // status is 0 with two of the three unusable.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonObject listing = run.json();
    const QJsonObject module = port(listing, 5);
    EXPECT_EQ(module.value("device").toString().toStdString(), sim.link());
    EXPECT_TRUE(module.value("available").toBool());
    EXPECT_TRUE(module.value("problem").isNull());
    const QJsonObject gone = port(listing, 6);
    EXPECT_FALSE(gone.value("available").toBool());
    EXPECT_TRUE(gone.value("problem").toString().startsWith("missing"));
    const QJsonObject busy = port(listing, 7);
    EXPECT_FALSE(busy.value("available").toBool());
    const QJsonArray holders = busy.value("holders").toArray();
    ASSERT_EQ(holders.size(), 1);
    // The holder is this very process, through the descriptor opened in SetUp.
    EXPECT_EQ(holders[0].toObject().value("pid").toInt(), int(::getpid()));
    EXPECT_TRUE(busy.value("problem").toString().startsWith(
        QStringLiteral("held by PID %1").arg(::getpid())))
        << busy.value("problem").toString().toStdString();
    // Nothing but the open's own probe reached the module.
    EXPECT_TRUE(sim.received().empty());

    const CtlRun human = runCtl({"ports"});
    EXPECT_EQ(human.exitCode, 0);
    EXPECT_NE(human.outText().find("COM6   /dev/tkv40-no-such-device\n       missing"),
              std::string::npos)
        << human.outText();
}

// A device of group dialout that this user may not open, seen by ports as an unprivileged user
// (root may open anything): the group and the fix.
TEST_F(PortTableFile, PortsNamesTheGroupOfADeviceThisUserMayNotOpen)
{
    const group *dialout = ::getgrnam("dialout");
    // The owner can be given away by root only, and the tool has to run as somebody else.
    if (!dialout || ::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run ports as another user, and a group dialout";
    tkv::test::PseudoTerminal locked;
    ASSERT_TRUE(locked.valid());
    ASSERT_EQ(::chown(locked.devicePath().c_str(), 0, dialout->gr_gid), 0);
    // Read and write for root and the group and nothing for others, which is where nobody falls.
    ASSERT_EQ(::chmod(locked.devicePath().c_str(), 0660), 0);
    // The other user reads this port table.
    std::ofstream(config.file("tkv40/ports.conf")) << "8=" << locked.devicePath() << "\n";
    // SetUp made the inner directory with mode 0700. The other user needs the right to pass
    // through both directories before it can open the table.
    for (const std::string &path : {config.path(), config.file("tkv40")})
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    // Set explicitly, because the umask may have withheld read permission from others.
    ASSERT_EQ(::chmod(config.file("tkv40/ports.conf").c_str(), 0644), 0);
    const CtlRun run = runCtl({"--json", "ports"},
                              {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QJsonObject p = port(run.json(), 8);
    EXPECT_FALSE(p.value("available").toBool());
    // The group and the command to join it are fields of their own, so a script need not pick them
    // out of the problem's text.
    EXPECT_EQ(p.value("group").toString(), "dialout");
    EXPECT_TRUE(
        p.value("problem").toString().startsWith("permission denied: owned by root:dialout"))
        << p.value("problem").toString().toStdString();
    EXPECT_EQ(p.value("fix").toString(), "sudo usermod -aG dialout $USER, then log in again");
}

TEST_F(PortTableFile, AComNumberNamesThePortOfTheTable)
{
    const CtlRun get = runCtl({"-p", "COM5", "-q", "get", "temperature"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.outText(), "25.3\n");
    // Written in lower case, the name still finds the table's entry 7, as the complaint about the
    // holder shows.
    const CtlRun busy = runCtl({"-p", "com7", "get", "temperature"});
    EXPECT_EQ(busy.exitCode, 3);
    EXPECT_NE(busy.err.find("held by PID"), std::string::npos) << busy.err;
    // A number that is not in the table gives status 3 like a missing device, not the 2 of a usage
    // error.
    const CtlRun none = runCtl({"-p", "COM99", "get", "temperature"});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_NE(none.err.find("COM99: no such port in the port table"), std::string::npos)
        << none.err;
}

// The module's uncommon rates, which the system sets as custom rates.
struct RateRow : tkv::test::NamedRow
{
    // Text, because it is passed on the command line and also compared with the printed value.
    std::string rate;
};

class CustomRates
    : public testing::Test
    , public testing::WithParamInterface<RateRow>
{
};

TEST_P(CustomRates, ReachTheModule)
{
    SimModule sim(with(Steady, {"--baud", GetParam().rate, "--stop-bits", "1.5"}));
    ASSERT_TRUE(sim.started());
    // Rate and stop bits are both given to the tool too: it opens the port with the settings it is
    // told, and has to match the simulator's for an answer.
    const CtlRun get = runCtl({"-p", sim.link(), "-b", GetParam().rate, "--stop-bits", "1.5", "-q",
                               "get", "baud", "stop_bits"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.outText(), GetParam().rate + "\n1.5\n");
}

INSTANTIATE_TEST_SUITE_P(Rates, CustomRates,
                         testing::Values(RateRow {"R43000", "43000"}, RateRow {"R56000", "56000"}),
                         [](const testing::TestParamInfo<RateRow> &row) {
                             return std::string(row.param.name);
                         });

// The texts looked for are parts of the help, so wording around them may change, but a new option
// is not covered until it is added here.
TEST(CtlHelp, ListsEveryCommandOptionAndExitCode)
{
    const CtlRun help = runCtl({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::string text = help.outText();
    for (const char *part : {"Usage: tkv40ctl [OPTIONS] COMMAND",
                             "--port",
                             "--baud",
                             "--parity",
                             "--stop-bits",
                             "--station",
                             "--timeout",
                             "--retries",
                             "--echo",
                             "--rs485",
                             "--no-crc",
                             "--json",
                             "--csv",
                             "--verbose",
                             "--quiet",
                             "--version",
                             "ports",
                             "get KEY...",
                             "set KEY=VALUE",
                             "restart",
                             "raw HEX",
                             "temperature, station, update_time",
                             "led_mode:   off, mode1, mode2",
                             "43000",
                             "56000",
                             "7  a written value read back differently",
                             "PORT RATE FORMAT STATION ID",
                             "(JSON Lines)",
                             "\"error\": {\"exit\": the exit status, \"says\": "})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    // help2man makes a heading only of a line alone after a blank one, and a tagged paragraph of
    // an indented word, two spaces and its text; otherwise it runs the lines together.
    for (const char *part :
         {"\n\nKeys:\n  temperature, ", "\n\nList values, by name or index:\n",
          "\n  parity:     none, odd, even\n", "\n  baud:       the rate, one of ",
          "\n\nExit status:\n", "\n\nJSON output:\n  With --json "})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    const CtlRun getHelp = runCtl({"get", "--help"});
    EXPECT_EQ(getHelp.exitCode, 0);
    // The command's own help has to begin with its usage line, not merely contain it.
    EXPECT_EQ(getHelp.outText().rfind("Usage: tkv40ctl [OPTIONS] get KEY... | get all", 0), 0u);
    const CtlRun version = runCtl({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.outText().rfind("tkv40ctl ", 0), 0u);
}

#ifdef TKV40_MODBUS_PEER_PATH
// A libmodbus RTU slave on a socat pair: a Modbus device that no one here wrote.
class LibmodbusSlave : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.valid());
        ASSERT_TRUE(pair.start(
            {"socat", "-d", "-d", "pty,raw,echo=0,link=" + ours, "pty,raw,echo=0,link=" + theirs},
            dir.file("socat.err")));
        // socat makes the two links some time after it has started, so both have to exist before
        // the slave opens one and the tool the other.
        ASSERT_TRUE(tkv::test::waitUntil([&] {
            return ::access(ours.c_str(), F_OK) == 0 && ::access(theirs.c_str(), F_OK) == 0;
        })) << pair.errorOutput();
        ASSERT_TRUE(peer.start({TKV40_MODBUS_PEER_PATH, theirs}, dir.file("peer.err")));
        // The slave says "ready" as its first line. A request sent before that could be lost, and
        // the test would fail for want of a reply.
        ASSERT_EQ(peer.firstLine(), "ready") << peer.errorOutput();
    }
    void TearDown() override
    {
        // The slave goes first, as it is using one end of the pair that socat provides.
        peer.stop();
        pair.stop();
    }
    // The request frames the slave received, waiting until count have come.
    std::vector<std::string> frames(std::size_t count)
    {
        std::vector<std::string> lines;
        // The result is not checked: if the time runs out, the frames that did come are returned
        // and the caller's comparison shows what is missing. The + 1 is for the "ready" line.
        tkv::test::waitUntil([&] {
            lines = peer.outputLines();
            return lines.size() >= count + 1;
        });
        // Drops the "ready" line. With no lines at all the start is not moved, since stepping past
        // the end of an empty vector is undefined. Frames beyond count are kept, so an unexpected
        // request fails the comparison.
        return std::vector<std::string>(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
    }

    // Declared before the two paths because members are initialized in this order and both paths
    // are made from it.
    tkv::test::ScratchDir dir {"tkv40ctl-peer"};
    std::string ours = dir.file("pc");
    std::string theirs = dir.file("slave");
    tkv::test::ChildProcess pair;
    tkv::test::ChildProcess peer;
};

TEST_F(LibmodbusSlave, GetSendsExactlyTheReadFrame)
{
    const CtlRun run = runCtl({"-p", ours, "-a", "1", "--json", "get", "temperature"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.json().value("temperature").toDouble(), 25.0);
    // Station 01, function 03, register 0000, one register, then the CRC: a single request, with
    // no probe or retry beside it.
    EXPECT_EQ(frames(1), (std::vector<std::string> {"01 03 00 00 00 01 84 0A"}));
}

TEST_F(LibmodbusSlave, SetSendsTheWriteThenTheReadBack)
{
    const CtlRun run = runCtl({"-p", ours, "-a", "1", "set", "led=on", "offset=-0.5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.outText(), "led:    on, verified\noffset: -0.5 °C, verified\n");
    // Each write is followed by its own read before the next key, in the order of the command
    // line: led at register 6, then offset at 4. The offset of -0.5 is -5 tenths, and 65536 - 5 =
    // 65531 = FFFB.
    EXPECT_EQ(frames(4),
              (std::vector<std::string> {"01 06 00 06 00 01 A8 0B", "01 03 00 06 00 01 64 0B",
                                         "01 06 00 04 FF FB C8 78", "01 03 00 04 00 01 C5 CB"}));
}
#endif

} // namespace
