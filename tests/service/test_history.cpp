// The service's history: batches and retention in virtual time, the filters of the reader, the
// schema's version, a full database and a full disk, reading while writing, and a writer killed
// in the middle of writing.

#include "ChildProcess.h"
#include "HistoryReader.h"
#include "HistoryWriter.h"
#include "NamedRow.h"
#include "ScratchDir.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace tkv::service;

constexpr qint64 DayMs = 86'400'000;
constexpr qint64 Now = 1'800'000'000'000; // UTC ms, a time in 2027

Sample sample(qint64 timeMs, double value, int station = 1, const char *key = "temperature",
              const char *port = "bus1")
{
    Sample s;
    s.timeMs = timeMs;
    s.port = port;
    s.station = station;
    s.key = key;
    s.value = value;
    s.verdict = "ok";
    s.roundTripMicros = 8'200;
    return s;
}

std::vector<Sample> read(const QString &path, const HistoryFilter &filter = {})
{
    HistoryReader reader;
    QString error;
    EXPECT_TRUE(reader.open(path, error)) << error.toStdString();
    std::vector<Sample> out;
    EXPECT_GE(reader.samples(
                  filter, [&](const Sample &s) { return out.push_back(s), true; }, error),
              0)
        << error.toStdString();
    return out;
}

class History : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.valid());
        options.path = QString::fromStdString(dir.file("state/tkv40/history.sqlite"));
    }
    std::unique_ptr<HistoryWriter> openWriter()
    {
        auto w = std::make_unique<HistoryWriter>(
            options, [this](const QString &line) { log.push_back(line.toStdString()); });
        QString error;
        EXPECT_TRUE(w->open(error)) << error.toStdString();
        return w;
    }

    tkv::test::ScratchDir dir {"tkv40-history"};
    HistoryOptions options;
    std::vector<std::string> log;
};

TEST_F(History, AWriteTakesEverySampleAddedSinceTheLastOneInOneGo)
{
    auto writer = openWriter();
    Sample timeout = sample(Now + 1, 0, 2);
    timeout.value.reset();
    timeout.verdict = "timeout";
    timeout.roundTripMicros.reset();
    Sample fault = sample(Now + 2, 0, 3);
    fault.value.reset();
    fault.sensorFault = true;
    fault.moduleId = 0x8003;
    writer->add(sample(Now, 25.3));
    writer->add(timeout);
    writer->add(fault);
    writer->addRecord({Now, "commission", 0x8003, 3, "bus1", R"({"offset": -0.3})", "pass"});
    EXPECT_TRUE(read(options.path).empty()); // nothing before the write
    writer->tick(Now + 1000);

    const std::vector<Sample> rows = read(options.path);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].timeMs, Now);
    EXPECT_EQ(rows[0].port, "bus1");
    EXPECT_EQ(rows[0].value, 25.3);
    EXPECT_EQ(rows[0].roundTripMicros, 8'200);
    EXPECT_FALSE(rows[0].moduleId);
    EXPECT_EQ(rows[1].verdict, "timeout");
    EXPECT_FALSE(rows[1].value);
    EXPECT_FALSE(rows[1].roundTripMicros);
    EXPECT_TRUE(rows[2].sensorFault);
    EXPECT_EQ(rows[2].moduleId, 0x8003);
    EXPECT_EQ(writer->figures().written, 3u);
    EXPECT_EQ(writer->figures().pending, 0u);

    HistoryReader reader;
    QString error;
    ASSERT_TRUE(reader.open(options.path, error));
    const std::vector<BenchRecord> records = reader.records({}, error);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, "commission");
    EXPECT_EQ(records[0].moduleId, 0x8003);
    EXPECT_EQ(records[0].station, 3);
    EXPECT_EQ(records[0].json, R"({"offset": -0.3})");
    EXPECT_EQ(records[0].verdict, "pass");

    // The next write takes only what came since; the rate is of the writes after the first.
    writer->add(sample(Now + 1500, 25.4));
    writer->add(sample(Now + 1600, 25.5));
    writer->tick(Now + 2000);
    EXPECT_EQ(read(options.path).size(), 5u);
    EXPECT_EQ(reader.records({}, error).size(), 1u);
    EXPECT_DOUBLE_EQ(writer->figures().writeRate, 2.0);
}

TEST_F(History, RetentionPrunesTheOldestInSmallSteps)
{
    options.retentionDays = 30;
    options.pruneRows = 100;
    auto writer = openWriter();
    // One sample an hour over 40 days, written when they were new.
    for (int hour = 0; hour < 40 * 24; ++hour)
        writer->add(sample(Now - 40 * DayMs + qint64(hour) * 3'600'000, hour));
    writer->tick(Now - 40 * DayMs);
    ASSERT_EQ(read(options.path).size(), 960u);

    // 10 days beyond the retention: 240 samples, a step of 100 at a time.
    for (quint64 pruned : {100u, 200u, 240u, 240u}) {
        writer->tick(Now);
        EXPECT_EQ(writer->figures().pruned, pruned);
    }
    const std::vector<Sample> kept = read(options.path);
    ASSERT_EQ(kept.size(), 720u);
    EXPECT_GE(kept.front().timeMs, Now - 30 * DayMs);
    EXPECT_EQ(kept.front().value, 240.0);
    EXPECT_EQ(kept.back().value, 959.0);
}

TEST_F(History, TheReaderFiltersByTimePortStationAndKey)
{
    auto writer = openWriter();
    writer->add(sample(Now + 30, 3, 2, "offset"));
    writer->add(sample(Now + 10, 1, 1));
    writer->add(sample(Now + 20, 2, 2));
    writer->add(sample(Now + 40, 4, 1, "temperature", "bus2"));
    writer->add(sample(Now + 50, 5, 2));
    writer->tick(Now + 1000);
    const auto values = [this](const HistoryFilter &f) {
        std::vector<double> v;
        for (const Sample &s : read(options.path, f))
            v.push_back(*s.value);
        return v;
    };
    using V = std::vector<double>;
    EXPECT_EQ(values({}), (V {1, 2, 3, 4, 5})); // in time order
    EXPECT_EQ(values({Now + 20, Now + 50, {}, {}, {}, 0}), (V {2, 3, 4}));
    EXPECT_EQ(values({{}, {}, "bus1", {}, {}, 0}), (V {1, 2, 3, 5}));
    EXPECT_EQ(values({{}, {}, "bus1", 2, "temperature", 0}), (V {2, 5}));
    EXPECT_EQ(values({{}, {}, {}, {}, "offset", 0}), (V {3}));
    EXPECT_EQ(values({{}, {}, {}, {}, {}, 2}), (V {1, 2}));

    HistoryReader reader;
    QString error;
    ASSERT_TRUE(reader.open(options.path, error));
    int seen = 0;
    EXPECT_EQ(reader.samples(
                  {}, [&](const Sample &) { return ++seen < 3; }, error),
              3);
}

TEST_F(History, ADatabaseOfALaterSchemaOrNoneIsRefusedAndNothingIsCreatedForAReader)
{
    openWriter().reset();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "later");
        db.setDatabaseName(options.path);
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("PRAGMA user_version=2");
        db.close();
    }
    QSqlDatabase::removeDatabase("later");
    HistoryReader reader;
    QString error;
    EXPECT_FALSE(reader.open(options.path, error));
    EXPECT_EQ(error, options.path + ": made by a later version (schema 2; this one knows 1)");
    HistoryWriter writer(options, {});
    EXPECT_FALSE(writer.open(error));
    EXPECT_TRUE(error.contains("later version")) << error.toStdString();

    const QString missing = QString::fromStdString(dir.file("none.sqlite"));
    EXPECT_FALSE(reader.open(missing, error));
    EXPECT_EQ(error, missing + ": no history database there");
    EXPECT_FALSE(std::ifstream(missing.toStdString()).good());
}

TEST(HistoryAge, TakesWholeUnitsOfSecondsMinutesHoursAndDays)
{
    EXPECT_EQ(parseAge("90s"), 90'000);
    EXPECT_EQ(parseAge("15m"), 900'000);
    EXPECT_EQ(parseAge("1h"), 3'600'000);
    EXPECT_EQ(parseAge("7d"), 7 * DayMs);
    for (const char *bad : {"", "1", "h", "1.5h", "-1h", "1w", "1 h", "1H"})
        EXPECT_FALSE(parseAge(bad)) << bad;
}

// The database bounded to a few pages stands for a full disk: one line, the samples held up to
// the bound and the oldest dropped beyond, counted; then room again and writing resumes.
TEST_F(History, AFullDatabaseIsOneLineDropsTheOldestBeyondTheBoundAndResumes)
{
    options.maxPending = 500;
    options.maxPages = 16;
    auto writer = openWriter();
    int n = 0;
    qint64 t = Now;
    for (int second = 0; second < 60 && !writer->figures().failing; ++second) {
        for (int i = 0; i < 100; ++i)
            writer->add(sample(t++, n++));
        writer->tick(t);
    }
    ASSERT_TRUE(writer->figures().failing) << "the bound never filled";
    const quint64 writtenBefore = writer->figures().written;
    for (int second = 0; second < 5; ++second) {
        for (int i = 0; i < 100; ++i)
            writer->add(sample(t++, n++));
        writer->tick(t);
    }
    const HistoryFigures full = writer->figures();
    EXPECT_TRUE(full.failing);
    EXPECT_EQ(full.pending, 500u);
    EXPECT_EQ(full.dropped, quint64(n) - writtenBefore - 500);
    EXPECT_TRUE(full.lastError.contains("full")) << full.lastError.toStdString();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("history: cannot write " + options.path.toStdString()), std::string::npos)
        << log[0];

    writer->setMaxPages(std::nullopt);
    writer->tick(t + 1000);
    EXPECT_FALSE(writer->figures().failing);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("again"), std::string::npos) << log[1];
    // Kept: what was written before, and the newest 500 held.
    const std::vector<Sample> rows = read(options.path);
    ASSERT_EQ(rows.size(), writtenBefore + 500);
    EXPECT_EQ(*rows[writtenBefore - 1].value, double(writtenBefore - 1));
    EXPECT_EQ(*rows[writtenBefore].value, double(n - 500));
    EXPECT_EQ(*rows.back().value, double(n - 1));
}

// A real full disk: a small tmpfs of the test's own, in a mount namespace of its own where it
// may make one.
TEST_F(History, AFullDiskIsOneLineAndWritingResumesWhenThereIsRoom)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root; the full database test stands in";
    if (unshare(CLONE_NEWNS) != 0
        || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of the test's own: " << std::strerror(errno);
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    struct Unmount
    {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount {disk};

    options.path = QString::fromStdString(disk + "/history.sqlite");
    options.maxPending = 50'000;
    auto writer = openWriter();
    writer->add(sample(Now, 0));
    writer->tick(Now);
    // The rest of the disk taken by another file.
    const std::string filler = disk + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) { }
    }
    int n = 1;
    qint64 t = Now;
    for (int second = 0; second < 100 && !writer->figures().failing; ++second) {
        for (int i = 0; i < 500; ++i)
            writer->add(sample(++t, n++));
        writer->tick(t);
    }
    ASSERT_TRUE(writer->figures().failing) << "the disk never filled";
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("full"), std::string::npos) << log[0];

    ASSERT_EQ(unlink(filler.c_str()), 0);
    writer->add(sample(++t, n++));
    writer->tick(t + 1000);
    EXPECT_FALSE(writer->figures().failing);
    ASSERT_EQ(log.size(), 2u);
    const std::vector<Sample> rows = read(options.path);
    ASSERT_EQ(rows.size(), std::size_t(n)); // nothing dropped below the bound
    EXPECT_EQ(*rows.back().value, double(n - 1));
    writer.reset();
}

// The service's writer on its own thread, a port's thread adding samples, and a reader on a
// third thread querying all the while: the reader never fails, its counts only grow, and it
// sees every sample in the end.
TEST_F(History, ReadersReadWhileTheWriterWrites)
{
    HistoryWriter writer(options, [](const QString &) {});
    QString error;
    ASSERT_TRUE(writer.start(error)) << error.toStdString();
    constexpr int Samples = 3000;
    std::thread port([&writer] {
        for (int i = 0; i < Samples; ++i) {
            writer.add(sample(Now + i, i));
            if (i % 100 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<std::string> faults;
    std::int64_t last = 0;
    int reads = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (last < Samples && std::chrono::steady_clock::now() < deadline) {
        HistoryReader reader;
        QString e;
        if (!reader.open(options.path, e)) {
            // Before the first write's schema the file may not be there yet.
            if (!e.contains("no history database there"))
                faults.push_back(e.toStdString());
            continue;
        }
        const std::int64_t n = reader.samples(
            {}, [](const Sample &) { return true; }, e);
        if (n < 0)
            faults.push_back(e.toStdString());
        else if (n < last)
            faults.push_back("fewer samples than before: " + std::to_string(n));
        else
            last = n;
        ++reads;
    }
    port.join();
    writer.stop();
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_EQ(last, Samples);
    EXPECT_GT(reads, 1);
}

// A writer killed in the middle of its writes leaves a database that opens, passes SQLite's
// integrity check, and holds every sample of the writes it reported, from the first on.
TEST_F(History, AKilledWriterLeavesAnIntactDatabaseWithAllItWrote)
{
    tkv::test::ChildProcess child;
    ASSERT_TRUE(
        child.start({TKV40_HISTORY_CHILD_PATH, options.path.toStdString()}, dir.file("child.err")));
    // Three writes reported, each a line.
    ASSERT_FALSE(child.firstLine(60'000).empty()) << child.errorOutput();
    std::vector<std::string> lines = child.outputLines();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lines.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lines = child.outputLines();
    }
    ASSERT_GE(lines.size(), 3u) << child.errorOutput();
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(child.stop(SIGKILL), 128 + SIGKILL);
    // The last write reported before the kill (a later one may have come meanwhile).
    unsigned long long reported = 0;
    ASSERT_EQ(std::sscanf(lines.back().c_str(), "written %llu", &reported), 1) << lines.back();

    HistoryDatabase db;
    QString error;
    ASSERT_TRUE(db.open(options.path, HistoryDatabase::Mode::Read, error)) << error.toStdString();
    EXPECT_TRUE(db.intact(error)) << error.toStdString();
    double expected = 0;
    bool contiguous = true;
    qint64 newest = 0;
    const std::int64_t n = db.samples(
        {},
        [&](const Sample &s) {
            contiguous = contiguous && s.value == expected;
            expected += 1;
            newest = s.timeMs;
            return true;
        },
        error);
    EXPECT_TRUE(contiguous);
    EXPECT_GE(n, std::int64_t(reported));
    // Written each second: what is lost is the last second's, here with a wide margin for a
    // loaded machine.
    EXPECT_GE(newest, killedAt - 10'000);
}

} // namespace
