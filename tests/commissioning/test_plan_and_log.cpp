// The commissioning plan and the log of records: what a file must hold, what is refused and
// how, and a log that survives a write cut off in its middle.

#include "Csv.h"
#include "ModuleRecord.h"
#include "NamedRow.h"
#include "Plan.h"
#include "ScratchDir.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace tkv::commissioning;

namespace {

namespace reg = tkv::catalogue::reg;

TEST(Plan, ReadsRowsInDecimalAndHexWithHeadingCommentsAndQuotedTags)
{
    const PlanParse parsed = parsePlan("# bench 2, line A\r\n"
                                       "id,station,tag\r\n"
                                       "32769,7,TT-101\r\n"
                                       "\r\n"
                                       " 0x00ff , 12 ,\"TT-102, north\"\r\n"
                                       "0XABCD,247,\n",
                                       "plan.csv");
    ASSERT_TRUE(parsed.plan) << parsed.error.toStdString();
    const Plan &plan = *parsed.plan;
    ASSERT_EQ(plan.rows.size(), 3u);
    EXPECT_FALSE(plan.assigns());
    EXPECT_EQ(plan.size(), 3);
    EXPECT_EQ(plan.rows[0].id, 32769);
    EXPECT_EQ(plan.rows[0].station, 7);
    EXPECT_EQ(plan.rows[0].tag, "TT-101");
    EXPECT_EQ(plan.rows[0].line, 3);
    // The spaces around the unquoted ID and station are dropped, and 0x00ff is read as 255. The
    // comma in the quoted tag does not split the field.
    EXPECT_EQ(plan.rows[1].id, 0xFF);
    EXPECT_EQ(plan.rows[1].tag, "TT-102, north");
    EXPECT_EQ(plan.rows[2].id, 0xABCD);
    EXPECT_EQ(plan.rows[2].station, 247);
    EXPECT_EQ(plan.rows[2].tag, "");
    ASSERT_TRUE(plan.rowFor(0xFF));
    EXPECT_EQ(plan.rowFor(0xFF)->station, 12);
    // An ID that the plan does not name gives an empty result, which the caller can test for.
    EXPECT_FALSE(plan.rowFor(1));
}

// A plan text and the complete error message it must produce, file name and line number included
// where there is one.
struct BadPlan : tkv::test::NamedRow
{
    const char *text;
    const char *says;
};

class PlanRefused : public testing::TestWithParam<BadPlan>
{
};

TEST_P(PlanRefused, WithTheFileAndLine)
{
    const PlanParse parsed = parsePlan(GetParam().text, "plan.csv");
    // A refused plan gives no plan at all, not the rows that could be read before the fault.
    EXPECT_FALSE(parsed.plan);
    EXPECT_EQ(parsed.error.toStdString(), GetParam().says);
}

// The ID named twice is written once as 32769 and once as 0x8001, so duplicates have to be found
// by value and not by text. 0, 248, 65536 and 0x10000 are the first values outside their ranges.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlanRefused,
    testing::Values(
        BadPlan {{"AnIdTwice"},
                 "id,station,tag\n32769,1,a\n5,2,b\n0x8001,3,c\n",
                 "plan.csv: ID 32769 (0x8001) is on line 2 and on line 4; a plan may name an ID "
                 "once"},
        BadPlan {
            {"StationZero"}, "1,0,a\n", "plan.csv line 1: the station must be 1 to 247, not '0'"},
        BadPlan {{"StationBeyond"},
                 "1,248,a\n",
                 "plan.csv line 1: the station must be 1 to 247, not '248'"},
        BadPlan {{"IdBeyond16Bits"},
                 "65536,1,a\n",
                 "plan.csv line 1: the ID must be 0 to 65535, in decimal or as 0x and "
                 "hexadecimal, not '65536'"},
        BadPlan {{"HexBeyond16Bits"},
                 "0x10000,1,a\n",
                 "plan.csv line 1: the ID must be 0 to 65535, in decimal or as 0x and "
                 "hexadecimal, not '0x10000'"},
        BadPlan {{"NoTag"}, "1,2\n", "plan.csv line 1: has 2 fields, not 3 (id,station,tag)"},
        BadPlan {{"QuoteNotClosed"},
                 "1,2,\"a\n",
                 "plan.csv line 1: a quote is not closed, or stands inside a field"},
        BadPlan {{"HeadingAlone"},
                 "id,station,tag\n",
                 "plan.csv: no module in the plan (rows of id,station,tag)"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(Plan, AssignsARangeOfStations)
{
    const PlanParse parsed = parseAssign("5-40");
    ASSERT_TRUE(parsed.plan) << parsed.error.toStdString();
    EXPECT_TRUE(parsed.plan->assigns());
    // Both ends belong to the range: 40 - 5 + 1 is 36.
    EXPECT_EQ(parsed.plan->size(), 36);
    // With a range there are no rows, so no ID is found in the plan; 5 is a station here and not
    // an ID.
    EXPECT_FALSE(parsed.plan->rowFor(5));
    // Refused in turn: a range running backwards, a start below 1, an end above 247, a single
    // number, letters, and a missing end.
    for (const char *bad : {"40-5", "0-3", "1-248", "7", "a-b", "3-"})
        EXPECT_FALSE(parseAssign(bad).plan) << bad;
    EXPECT_EQ(parseAssign("9-9").plan->size(), 1);
}

// A complete record with raw register values, such as 253 for 25.3 degrees and 6 for 19200 baud.
// The tag has a comma and quotes in it, so it must be quoted in the log and come back unchanged.
ModuleRecord passed()
{
    ModuleRecord r;
    r.time = "2026-01-02T03:04:05Z";
    r.id = 32769;
    r.tag = "TT-101, \"north\"";
    r.station = 7;
    r.line = tkv::catalogue::ModuleLine {6, 0, 0};
    r.values
        = {{reg::Temperature, 253}, {reg::Station, 7},  {reg::UpdateTime, 2}, {reg::Baud, 6},
           {reg::Offset, -3},       {reg::Led, 1},      {reg::LedMode, 1},    {reg::AutoSend, 0},
           {reg::SendInterval, 5},  {reg::Protocol, 0}, {reg::Id, 32769},     {reg::StopBits, 0},
           {reg::Parity, 0}};
    r.pass = true;
    return r;
}

TEST(ModuleLog, WritesTheDocumentedColumns)
{
    EXPECT_EQ(logHeading().toStdString(),
              "time,id,tag,station,line,temperature,update_time,baud,offset,led,led_mode,"
              "auto_send,send_interval,protocol,stop_bits,parity,result,failed,note\n");
    // The values are written in readable units: offset -3 becomes -0.3, and stop_bits 0 becomes 1.
    // In the tag the inner quotes are doubled and the whole field is quoted.
    EXPECT_EQ(logLine(passed()).toStdString(),
              "2026-01-02T03:04:05Z,32769,\"TT-101, \"\"north\"\"\",7,19200 8N1,25.3,2,19200,-0.3,"
              "on,mode1,off,5,protocol1,1,none,PASS,,\n");
    ModuleRecord lost;
    lost.time = "2026-01-02T03:09:00Z";
    lost.id = 5;
    lost.failed = QStringList {"station", "offset"};
    lost.note = "after the restart it answers neither at 19200 8N1, station 7\nnor at 9600 8N1";
    // No station, line or values for a module not found again; the reason on the one line.
    EXPECT_EQ(logLine(lost).toStdString(),
              "2026-01-02T03:09:00Z,5,,,,,,,,,,,,,,,FAIL,station offset,\"a"
              "fter the restart it answers neither at 19200 8N1, station 7 nor at 9600 8N1\"\n");
}

TEST(ModuleLog, ReadsBackWhatItWroteAndSkipsWhatIsNoRecord)
{
    ModuleRecord failed = passed();
    failed.id = 5;
    failed.tag.clear();
    failed.pass = false;
    failed.failed = QStringList {"offset"};
    // A heading, a good record, a line that is no record, a failed one, and the first 40 bytes of
    // a record without its line break.
    const QByteArray text = logHeading() + logLine(passed()) + "scribbled by hand\n"
        + logLine(failed) + logLine(passed()).left(40);
    const LogRead read = readLog(text);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[0].id, 32769);
    EXPECT_TRUE(read.records[0].pass);
    EXPECT_EQ(read.records[0].station, 7);
    EXPECT_EQ(read.records[0].tag, "TT-101, \"north\"");
    EXPECT_EQ(read.records[0].line, 2);
    EXPECT_EQ(read.records[1].id, 5);
    EXPECT_FALSE(read.records[1].pass);
    // The scribbled line and the cut-off end are both counted as skipped; the end also sets torn.
    EXPECT_EQ(read.skipped, 2);
    EXPECT_TRUE(read.torn);

    // Another heading is an error, not a log with nothing in it.
    EXPECT_FALSE(readLog("time,id,station\n1,2,3\n").error.isEmpty());
    EXPECT_TRUE(readLog({}).records.empty());
}

// Opened in binary mode so that the bytes are compared as they are on disk, line endings included.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ModuleLog, AFileCutOffMidWriteTakesTheNextRecordOnALineOfItsOwn)
{
    tkv::test::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("log.csv");
    const QString qpath = QString::fromStdString(path);
    QString error;
    {
        // The inner scope ends the first LogFile before the test writes to the same file behind
        // its back.
        LogFile log;
        ASSERT_TRUE(log.open(qpath, error)) << error.toStdString();
        EXPECT_TRUE(log.read().records.empty());
        ASSERT_TRUE(log.append(passed(), error)) << error.toStdString();
    }
    // Power lost in the middle of the second record.
    const std::string torn = logLine(passed()).left(30).toStdString();
    // The stream is a temporary object, so it is flushed and closed at the end of this statement,
    // before the log is opened again.
    std::ofstream(path, std::ios::app | std::ios::binary) << torn;
    ModuleRecord next = passed();
    next.id = 77;
    {
        LogFile log;
        ASSERT_TRUE(log.open(qpath, error)) << error.toStdString();
        EXPECT_TRUE(log.read().torn);
        EXPECT_EQ(log.read().records.size(), 1u);
        ASSERT_TRUE(log.append(next, error)) << error.toStdString();
    }
    // The torn piece is not removed. It only gets the line break it lacked, so the next record
    // starts on a fresh line and earlier bytes stay as they were.
    EXPECT_EQ(readFile(path),
              (logHeading() + logLine(passed())).toStdString() + torn + "\n"
                  + logLine(next).toStdString());
    LogFile again;
    ASSERT_TRUE(again.open(qpath, error)) << error.toStdString();
    ASSERT_EQ(again.read().records.size(), 2u);
    EXPECT_EQ(again.read().records[1].id, 77);
    // Now that a line break follows it, the piece counts as an ordinary skipped line and the file
    // no longer ends torn.
    EXPECT_EQ(again.read().skipped, 1);
    EXPECT_FALSE(again.read().torn);

    std::ofstream(dir.file("other.csv")) << "a,b,c\n1,2,3\n";
    LogFile other;
    // A file with a foreign heading is refused on opening, so no record gets appended to someone's
    // other table.
    EXPECT_FALSE(other.open(QString::fromStdString(dir.file("other.csv")), error));
    EXPECT_TRUE(error.contains("give a log of its own")) << error.toStdString();
}

TEST(ModuleLog, JsonObjectOfARecord)
{
    const QJsonObject o = toJson(passed());
    EXPECT_EQ(o["id"].toInt(), 32769);
    EXPECT_EQ(o["result"].toString(), "PASS");
    EXPECT_EQ(o["station"].toInt(), 7);
    EXPECT_EQ(o["line"].toObject()["baud"].toInt(), 19200);
    EXPECT_EQ(o["line"].toObject()["parity"].toString(), "none");
    // An exact comparison: the raw -3 must become the double nearest to -0.3. Dividing by 10 gives
    // that, while multiplying by 0.1 would be off in the last digit.
    EXPECT_EQ(o["values"].toObject()["offset"].toDouble(), -0.3);
    EXPECT_EQ(o["values"].toObject()["baud"].toInt(), 19200);
    EXPECT_EQ(o["values"].toObject()["led_mode"].toString(), "mode1");
    EXPECT_TRUE(o["failed"].toArray().isEmpty());
    ModuleRecord lost;
    lost.failed = QStringList {"station"};
    // The station and line of a module not found again are null, so a reader cannot take them for
    // a real 0.
    EXPECT_TRUE(toJson(lost)["station"].isNull());
    EXPECT_TRUE(toJson(lost)["line"].isNull());
    EXPECT_EQ(toJson(lost)["failed"].toArray().first().toString(), "station");
}

TEST(Csv, SplitsWhatItJoins)
{
    const QStringList fields {"plain", "with, comma", "with \"quotes\"", "", "end"};
    const QByteArray line = csvLine(fields);
    ASSERT_TRUE(line.endsWith('\n'));
    // The line break is cut off first, since the splitter takes the text of one line. The empty
    // field in the middle must survive the round trip.
    EXPECT_EQ(splitCsvLine(QString::fromUtf8(line.chopped(1))), fields);
    // A quote may only open at the start of a field and close at its end; otherwise the whole line
    // is refused and no fields are returned.
    EXPECT_FALSE(splitCsvLine("a,b\"c\",d"));
    EXPECT_FALSE(splitCsvLine("\"a\"b"));
}

} // namespace
