// tkv40ctl history end to end: the built program (and the history program it runs) over
// databases that the service's HistoryWriter wrote in this test: each output form, the
// filters, usage errors, a database that is missing or no database, the default database, and
// reading while a writer writes.

#include "CtlProcess.h"
#include "HistoryFixture.h"
#include "HistoryWriter.h"
#include "NamedRow.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace tkv::service;
using tkv::test::CtlRun;
using tkv::test::formatSamples;
using tkv::test::May1;
using tkv::test::runCtl;
using tkv::test::sample;
using tkv::test::ScratchDir;
using tkv::test::writeHistory;

// The filter samples are placed by multiples of this before the present; 180 of them are
// 10,800,000 ms, three hours.
constexpr qint64 MinuteMs = 60'000;

// Gives each test a scratch folder of its own and a database path inside it. Only the path is set
// here, not the file: a test that wants a history must write one first, and a test of a missing
// database relies on that.
class HistoryCommand : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // path in a folder that could not be made.
        ASSERT_TRUE(dir.valid());
        database = dir.file("history.sqlite");
    }
    ScratchDir dir {"tkv40ctl-history"};
    std::string database;
};

struct FormatRow : tkv::test::NamedRow
{
    std::vector<std::string> options;
    // The whole standard output, one element per line.
    std::vector<std::string> lines;
};

class HistoryFormats
    : public HistoryCommand
    , public testing::WithParamInterface<FormatRow>
{
};

TEST_P(HistoryFormats, PrintsEverySampleInTimeOrder)
{
    // The samples have fixed times, not the present, because the expected lines spell out their
    // timestamps.
    writeHistory(database, formatSamples(), May1 + 3'000);
    std::vector<std::string> args {"history", "--database", database};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const CtlRun run = runCtl(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Checked apart from the exit status, so that a run that succeeds but also prints a warning
    // fails here.
    EXPECT_EQ(run.err, "");
    // The vectors are compared whole: a line too many, one missing or two swapped fails as much as
    // wrong text.
    EXPECT_EQ(run.out, GetParam().lines);
}

// The same five samples in four forms. The timeout of station 2 shows how an absent value looks:
// "-" in text and quiet, an empty field in CSV, null in JSON. The sensor fault is told from it by
// words in text, by the fault column in CSV and by a "fault" key that only this JSON object has;
// the quiet form prints "-" for both. A round trip of 9.0 in text and CSV is the plain number 9 in
// JSON.
INSTANTIATE_TEST_SUITE_P(
    Forms, HistoryFormats,
    testing::Values(
        FormatRow {{"Text"},
                   {},
                   {"2026-05-01T10:00:07.250Z  bus1  station 1  ID 32769  temperature=25.3 °C  "
                    "8.2 ms",
                    "2026-05-01T10:00:08.250Z  bus1  station 1  ID 32769  led_mode=mode1  8.3 ms",
                    "2026-05-01T10:00:09.000Z  bus1  station 2  ID -  temperature=- (timeout)",
                    "2026-05-01T10:00:09.500Z  bus2  station 1  ID 7  temperature=sensor fault  "
                    "9.0 ms",
                    "2026-05-01T10:00:10.000Z  bus2  station 1  ID 7  temperature=-3.5 °C  "
                    "12.3 ms"}},
        FormatRow {{"Quiet"},
                   {"-q"},
                   {"2026-05-01T10:00:07.250Z bus1 1 temperature 25.3",
                    "2026-05-01T10:00:08.250Z bus1 1 led_mode mode1",
                    "2026-05-01T10:00:09.000Z bus1 2 temperature -",
                    "2026-05-01T10:00:09.500Z bus2 1 temperature -",
                    "2026-05-01T10:00:10.000Z bus2 1 temperature -3.5"}},
        FormatRow {{"Csv"},
                   {"--csv"},
                   {"time,port,station,id,key,value,fault,verdict,round_trip_ms",
                    "2026-05-01T10:00:07.250Z,bus1,1,32769,temperature,25.3,,ok,8.2",
                    "2026-05-01T10:00:08.250Z,bus1,1,32769,led_mode,mode1,,ok,8.3",
                    "2026-05-01T10:00:09.000Z,bus1,2,,temperature,,,timeout,",
                    "2026-05-01T10:00:09.500Z,bus2,1,7,temperature,,sensor,ok,9.0",
                    "2026-05-01T10:00:10.000Z,bus2,1,7,temperature,-3.5,,ok,12.3"}},
        FormatRow {
            {"Json"},
            {"--json"},
            {R"({"id":32769,"key":"temperature","port":"bus1","round_trip_ms":8.2,"station":1,"time":"2026-05-01T10:00:07.250Z","value":25.3,"verdict":"ok"})",
             R"({"id":32769,"key":"led_mode","port":"bus1","round_trip_ms":8.3,"station":1,"time":"2026-05-01T10:00:08.250Z","value":"mode1","verdict":"ok"})",
             R"({"id":null,"key":"temperature","port":"bus1","round_trip_ms":null,"station":2,"time":"2026-05-01T10:00:09.000Z","value":null,"verdict":"timeout"})",
             R"({"fault":"sensor","id":7,"key":"temperature","port":"bus2","round_trip_ms":9,"station":1,"time":"2026-05-01T10:00:09.500Z","value":null,"verdict":"ok"})",
             R"({"id":7,"key":"temperature","port":"bus2","round_trip_ms":12.3,"station":1,"time":"2026-05-01T10:00:10.000Z","value":-3.5,"verdict":"ok"})"}}),
    [](const testing::TestParamInfo<FormatRow> &p) { return std::string(p.param.name); });

// ---- Filters -----------------------------------------------------------------------------

struct FilterRow : tkv::test::NamedRow
{
    std::vector<std::string> options;
    std::vector<std::string> samples; // "PORT STATION KEY" of each sample printed, in order
};

class HistoryFilters
    : public HistoryCommand
    , public testing::WithParamInterface<FilterRow>
{
};

// Samples around the present, so that --since has a sample on each side of its bound.
TEST_P(HistoryFilters, PrintOnlyTheSamplesAskedFor)
{
    // Read once, so that the distances between the samples are exact. The program reads the clock
    // again a little later, which moves its --since bound forward; the samples lie minutes away
    // from each bound, so a slow start does not change what is printed.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Three hours, about twenty minutes and one minute old: the bound of "1h" falls between the
    // first and the second sample, that of "10m" between the fourth and the fifth. The three at
    // twenty minutes are 1 ms apart, so that their order by time is certain.
    writeHistory(database,
                 {sample(now - 180 * MinuteMs, "bus1", 1, "temperature", 20.0),
                  sample(now - 20 * MinuteMs, "bus1", 2, "temperature", 21.0),
                  sample(now - 20 * MinuteMs + 1, "bus2", 1, "temperature", 22.0),
                  sample(now - 20 * MinuteMs + 2, "bus2", 1, "offset", 0.5),
                  sample(now - MinuteMs, "bus1", 1, "temperature", 23.0)},
                 now);
    // The quiet form separates its fields by single spaces and has no units or labels, so the loop
    // below can split a line into words.
    std::vector<std::string> args {"history", "--database", database, "-q"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const CtlRun run = runCtl(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> printed;
    for (const std::string &line : run.out) {
        std::istringstream words(line);
        std::string time, port, station, key;
        words >> time >> port >> station >> key;
        // The time is left out because it differs on each run of the test; port, station and key
        // are enough to tell which samples were printed, and in what order.
        printed.push_back(port + ' ' + station + ' ' + key);
    }
    EXPECT_EQ(printed, GetParam().samples);
}

// In "All" each filter has something to remove: --since drops the three-hour-old sample, --port
// the two of bus2, --station the one of station 2, and the newest sample remains. "PortOfNoSample"
// expects no lines but still exit 0: a filter that matches nothing is no error.
INSTANTIATE_TEST_SUITE_P(
    Filters, HistoryFilters,
    testing::Values(FilterRow {{"None"},
                               {},
                               {"bus1 1 temperature", "bus1 2 temperature", "bus2 1 temperature",
                                "bus2 1 offset", "bus1 1 temperature"}},
                    FilterRow {{"SinceAnHour"},
                               {"--since", "1h"},
                               {"bus1 2 temperature", "bus2 1 temperature", "bus2 1 offset",
                                "bus1 1 temperature"}},
                    FilterRow {{"SinceMinutes"}, {"--since", "10m"}, {"bus1 1 temperature"}},
                    FilterRow {{"Port"}, {"-p", "bus2"}, {"bus2 1 temperature", "bus2 1 offset"}},
                    FilterRow {{"Station"},
                               {"-a", "1"},
                               {"bus1 1 temperature", "bus2 1 temperature", "bus2 1 offset",
                                "bus1 1 temperature"}},
                    FilterRow {{"Key"}, {"--key", "offset"}, {"bus2 1 offset"}},
                    FilterRow {{"PortOfNoSample"}, {"-p", "bus9"}, {}},
                    FilterRow {{"All"},
                               {"--since", "1h", "--port", "bus1", "--station", "1", "--key",
                                "temperature"},
                               {"bus1 1 temperature"}}),
    [](const testing::TestParamInfo<FilterRow> &p) { return std::string(p.param.name); });

// ---- Usage and failures ------------------------------------------------------------------

struct UsageRow : tkv::test::NamedRow
{
    // The rows are made before any test has its scratch folder, so they can't hold the real path.
    std::vector<std::string> args; // DB: the test's database
    std::string says; // in the line on standard error
};

class HistoryUsage
    : public HistoryCommand
    , public testing::WithParamInterface<UsageRow>
{
};

TEST_P(HistoryUsage, IsOneLineAndExitStatus2)
{
    // A readable database is there, so that exit 2 comes from the arguments and not from a failure
    // to read, which is exit 1.
    writeHistory(database, formatSamples(), May1 + 3'000);
    std::vector<std::string> args = GetParam().args;
    for (std::string &a : args) {
        // Only an argument that is exactly "DB" is replaced; "--database=" keeps its empty value.
        if (a == "DB")
            a = database;
    }
    const CtlRun run = runCtl(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.empty()) << run.outText();
    // One newline in all means one line, complete with its end.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, HistoryUsage,
    testing::Values(
        UsageRow {{"SinceInYears"}, {"history", "--database", "DB", "--since", "1y"}, "--since"},
        UsageRow {{"SinceNegative"}, {"history", "--database", "DB", "--since", "-1h"}, "--since"},
        UsageRow {{"UnknownKey"}, {"history", "--database", "DB", "--key", "colour"}, "colour"},
        UsageRow {{"CommandKey"}, {"history", "--database", "DB", "--key", "restart"}, "restart"},
        UsageRow {{"Argument"}, {"history", "--database", "DB", "temperature"}, "no arguments"},
        UsageRow {{"SinceOfAnotherCommand"},
                  {"-p", "/dev/null", "get", "temperature", "--since", "1h"},
                  "--since is an option of history only"},
        UsageRow {{"EmptyDatabase"}, {"history", "--database="}, "--database"}),
    [](const testing::TestParamInfo<UsageRow> &p) { return std::string(p.param.name); });

// A database that is not there, and a file that is no database: one line naming it, exit 1, and
// with --json the error object alone.
TEST_F(HistoryCommand, ADatabaseThatCannotBeReadIsOneLineAndExitStatus1)
{
    // The temporary stream is closed at the end of this statement, so the words are in the file
    // before the first run opens it.
    std::ofstream(dir.file("notes.sqlite")) << "not a database, only words\n";
    for (const std::string &path : {dir.file("none.sqlite"), dir.file("notes.sqlite")}) {
        SCOPED_TRACE(path);
        const CtlRun text = runCtl({"history", "--database", path});
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_TRUE(text.out.empty()) << text.outText();
        EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1) << text.err;
        EXPECT_NE(text.err.find(path), std::string::npos) << text.err;

        const CtlRun json = runCtl({"--json", "history", "--database", path});
        EXPECT_EQ(json.exitCode, 1);
        // Fatal, because the checks after it read the single line as the error object.
        ASSERT_EQ(json.out.size(), 1u) << json.outText();
        EXPECT_EQ(json.json().keys(), QStringList {"error"});
        EXPECT_EQ(json.json()["error"].toObject()["exit"].toInt(), 1);
    }
    // SQLite by default creates a file that it is asked to open and does not find. Looking after
    // both runs shows that reading a missing history leaves nothing behind.
    struct stat left;
    EXPECT_NE(::stat(dir.file("none.sqlite").c_str(), &left), 0) << "a database was made";
}

// Without --database: the user's own service's database under XDG_STATE_HOME when it is there,
// else the system service's.
TEST_F(HistoryCommand, ReadsTheUsersOwnDatabaseByDefault)
{
    // mkdir makes one level only, so the parent comes first.
    ASSERT_EQ(::mkdir(dir.file("state").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.file("state/tkv40").c_str(), 0700), 0);
    writeHistory(dir.file("state/tkv40/history.sqlite"), formatSamples(), May1 + 3'000);
    // Run through env, the variable is set for the program alone and this process keeps its own
    // environment. Of the five samples only one has the key led_mode, so the single expected line
    // shows that this database was the one read.
    const CtlRun withOwn = runCtl({"history", "-q", "--key", "led_mode"},
                                  {"env", "XDG_STATE_HOME=" + dir.file("state")});
    EXPECT_EQ(withOwn.exitCode, 0) << withOwn.err;
    EXPECT_EQ(withOwn.out,
              std::vector<std::string> {"2026-05-01T10:00:08.250Z bus1 1 led_mode mode1"});

    struct stat system;
    // With a real system history the next run would print that machine's samples instead of
    // failing. The checks above have been made by then; only the rest is skipped.
    if (::stat("/var/lib/tkv40/history.sqlite", &system) == 0)
        GTEST_SKIP() << "this machine has a system history in /var/lib/tkv40";
    // The folder "elsewhere" is never made, so no own database is found; the path in the error
    // shows which one was tried instead.
    const CtlRun without = runCtl({"history"}, {"env", "XDG_STATE_HOME=" + dir.file("elsewhere")});
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_NE(without.err.find("/var/lib/tkv40/history.sqlite"), std::string::npos) << without.err;
}

// The service's writer commits a transaction each second while tkv40ctl reads: each run reads
// a whole prefix of what is being written (the values 0, 1, 2, ... without a gap), and later
// runs read more.
TEST_F(HistoryCommand, ReadsWhileTheServiceWrites)
{
    HistoryOptions options;
    options.path = QString::fromStdString(database);
    // Any line that the writer reports fails the test, even when the reading runs succeed.
    HistoryWriter writer(options, [](const QString &line) { ADD_FAILURE() << line.toStdString(); });
    QString error;
    ASSERT_TRUE(writer.start(error)) << error.toStdString();
    std::atomic<bool> stop {false};
    // The value of a sample is its number in the sequence, so a reader can tell from the position
    // of a line which value belongs there. The pause of 5 ms gives successive samples different
    // times and keeps them below about 200 a second.
    std::thread adding([&] {
        for (int n = 0; !stop; ++n) {
            writer.add(sample(QDateTime::currentMSecsSinceEpoch(), "bus1", 1, "temperature", n));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Until the file is there, with its first transaction.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // A run before that would find no database and exit 1. This wait and the loop below share one
    // deadline, 120 s for both together.
    while (writer.figures().written == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::size_t runs = 0, growths = 0, last = 0;
    // Growth is counted, not runs, since two quick runs may see the same transaction. With 150,
    // 150, 340 and 520 lines there are four runs and three growths; the first counts because last
    // starts at 0.
    while (growths < 3 && std::chrono::steady_clock::now() < deadline) {
        const CtlRun run = runCtl({"--json", "history", "--database", database});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ++runs;
        for (std::size_t i = 0; i < run.out.size(); ++i) {
            const QJsonObject o
                = QJsonDocument::fromJson(QByteArray::fromStdString(run.out[i])).object();
            // A value that is missing or null reads as -1, which equals no index. A gap such as 0,
            // 1, 3 fails at index 2.
            ASSERT_EQ(o["value"].toDouble(-1), double(i)) << run.out[i];
        }
        if (run.out.size() > last)
            ++growths;
        // A later run may read as much as the one before, never less.
        ASSERT_GE(run.out.size(), last);
        last = run.out.size();
    }
    // The order matters: the thread is told to end and joined first, so that no add() comes after
    // the writer's stop().
    stop = true;
    adding.join();
    writer.stop();
    // Reached also when the deadline ended the loop; the number of runs then tells slow runs from
    // a database that did not grow.
    EXPECT_GE(growths, 3u) << "in " << runs << " runs";
}

} // namespace
