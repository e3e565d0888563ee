// The calibration record's JSON form: its canonical text, its hash, and what a file of it must
// hold to be read back.

#include "CalibrationRecord.h"
#include "CanonicalJson.h"
#include "CertificateProgram.h"
#include "NamedRow.h"
#include "ScratchDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace tkv::calibration;

namespace {

// Pins the JSON text of a calibration record, its SHA-256 and the faults that make the parser
// refuse it. One sample record feeds the tests: it is serialised and compared with a literal,
// parsed back from compact and pretty layouts, hashed, and compared with what sha256sum and jq
// make of it. The refusal tests damage one spot of that same canonical text, so a change to the
// sample also means changing the literal, the pretty fixture and the fragments they search for.
CalibrationRecord twoPoints()
{
    CalibrationRecord r;
    r.program = "tkv40ctl 1.0";
    r.time = "2026-03-14T09:26:53Z";
    r.operatorName = "A. Technician";
    r.id = 32769;
    r.station = 7;
    r.line = {6, 2, 0}; // 19200 8E1
    r.offsetBefore = 0;
    r.offsetAfter = -3;
    // References are in hundredths of a degree and readings in tenths: 2500 with 253 is 25.3
    // against 25.0, an error of 0.3. The second as-found value is not measured but follows from
    // the as-left one less the offset change, 502 - (-3) = 505.
    r.points = {{2500, 253, true, 250}, {5000, 505, false, 502}};
    return r;
}

// The first line a shell command prints, "" when it fails.
std::string firstLineOf(const std::string &command)
{
    FILE *p = ::popen(command.c_str(), "r");
    if (!p)
        return {};
    char buffer[512] = {};
    // At most 511 characters are taken. The sample's canonical text has to fit in them, since jq
    // prints it as one line.
    const bool got = std::fgets(buffer, sizeof buffer, p) != nullptr;
    // The pipe is closed whether or not a line came, and the exit status is known only from here.
    // Output of a command that then failed counts as nothing.
    const int status = ::pclose(p);
    std::string line = got && status == 0 ? buffer : "";
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

TEST(CalibrationRecord, CanonicalTextIsTheDocumentedFormat)
{
    // Members sorted, no white space, numbers as short as they read back.
    EXPECT_EQ(canonicalText(twoPoints()).toStdString(),
              R"({"format":"tkv40-calibration","id":32769,"line":{"baud":19200,"parity":"even",)"
              R"("stop_bits":"1"},"offset":{"after":-0.3,"before":0},"operator":"A. Technician",)"
              R"("points":[{"as_found":{"error":0.3,"measured":true,"reading":25.3},)"
              R"("as_left":{"error":0,"reading":25},"reference":25},)"
              R"({"as_found":{"error":0.5,"measured":false,"reading":50.5},)"
              R"("as_left":{"error":0.2,"reading":50.2},"reference":50}],)"
              R"("program":"tkv40ctl 1.0","station":7,"time":"2026-03-14T09:26:53Z","version":1})");
}

TEST(CalibrationRecord, ReadsBackFromAnyLayoutToTheSameRecordAndHash)
{
    // The record is optional, so each parse is asserted before it is dereferenced.
    const RecordParse canonical = parseRecord(canonicalText(twoPoints()));
    ASSERT_TRUE(canonical.record) << canonical.error.toStdString();
    EXPECT_EQ(*canonical.record, twoPoints());

    QFile fixture(QStringLiteral(TKV_FIXTURES_DIR "/two-points.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const RecordParse pretty = parseRecord(fixture.readAll());
    ASSERT_TRUE(pretty.record) << pretty.error.toStdString();
    EXPECT_EQ(*pretty.record, twoPoints());
    // The hash is taken over the record's canonical text, not the bytes read, so the fixture's
    // white space and member order leave it unchanged.
    EXPECT_EQ(sha256Hex(*pretty.record), sha256Hex(twoPoints()));
}

TEST(CalibrationRecord, TheHashIsThatOfTheFileAsOtherToolsSeeIt)
{
    tkv::test::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("record.json");
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before sha256sum reads it. No newline is appended, as one more byte would give another hash.
    std::ofstream(path, std::ios::binary) << canonicalText(twoPoints()).toStdString();
    const std::string sum = firstLineOf("sha256sum '" + path + "'");
    // sha256sum prints 64 hex digits and then the file name. A failed command gives an empty line
    // and stops here.
    ASSERT_GE(sum.size(), 64u);
    EXPECT_EQ(sum.substr(0, 64), sha256Hex(twoPoints()).toStdString());
    // jq's own sorted compact form of the pretty fixture is the same text.
    if (firstLineOf("command -v jq").empty())
        GTEST_SKIP() << "jq is not installed";
    // -S sorts the members at every depth, -c drops the white space and -j leaves off the final
    // newline.
    const std::string jq = firstLineOf("jq -cjS . " TKV_FIXTURES_DIR "/two-points.json");
    EXPECT_EQ(jq, canonicalText(twoPoints()).toStdString());
}

// The row's name sits in the base struct, hence the inner braces in the rows below.
struct NumberRow : tkv::test::NamedRow
{
    double value;
    const char *text;
};

class CanonicalNumber : public testing::TestWithParam<NumberRow>
{
};

TEST_P(CanonicalNumber, IsWrittenAsECMAScriptWritesIt)
{
    EXPECT_EQ(canonicalNumber(GetParam().value).toStdString(), GetParam().text);
}

// The rows stand on both sides of the switches to exponent form: 1e20 and 0.000001 are written
// out, 1e21 and 1e-7 are not. 0.1 + 0.2 needs 17 digits to read back as the same double, and
// negative zero loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Numbers, CanonicalNumber,
    testing::Values(NumberRow {{"Whole"}, 25.0, "25"}, NumberRow {{"Tenth"}, 25.3, "25.3"},
                    NumberRow {{"NegativeTenth"}, -0.3, "-0.3"},
                    NumberRow {{"Hundredth"}, 0.05, "0.05"}, NumberRow {{"Zero"}, 0.0, "0"},
                    NumberRow {{"NegativeZero"}, -0.0, "0"},
                    NumberRow {{"SumWithItsBinaryTail"}, 0.1 + 0.2, "0.30000000000000004"},
                    NumberRow {{"LargeWithoutExponent"}, 1e20, "100000000000000000000"},
                    NumberRow {{"LargeWithExponent"}, 1e21, "1e+21"},
                    NumberRow {{"SmallWithoutExponent"}, 0.000001, "0.000001"},
                    NumberRow {{"SmallWithExponent"}, 1e-7, "1e-7"},
                    NumberRow {{"Mantissa"}, -1.5e-9, "-1.5e-9"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(CanonicalJson, SortsMembersAndEscapesOnlyWhatMustBe)
{
    const QJsonObject o {{"b", 1},
                         {"a", QJsonArray {true, QJsonValue()}},
                         {"B", "x"},
                         {"aa", QString::fromUtf8("q\"\\\n\x01\u00e9\u5f20")}};
    EXPECT_EQ(canonicalJson(o).toStdString(),
              "{\"B\":\"x\",\"a\":[true,null],\"aa\":\"q\\\"\\\\\\n\\u0001\u00e9\u5f20\",\"b\":1}");
}

struct BadRecord : tkv::test::NamedRow
{
    const char *from; // a member's text in the canonical record
    const char *to; // its replacement
    const char *says;
};

class RecordRefused : public testing::TestWithParam<BadRecord>
{
};

TEST_P(RecordRefused, WithOneLineNamingTheFault)
{
    std::string text = canonicalText(twoPoints()).toStdString();
    const std::size_t at = text.find(GetParam().from);
    // A fragment that no longer occurs fails here; otherwise the replacement would start at npos
    // and throw.
    ASSERT_NE(at, std::string::npos) << GetParam().from;
    // Only the first occurrence changes, so a fragment found in both points damages the first.
    text.replace(at, std::string(GetParam().from).size(), GetParam().to);
    const RecordParse parsed = parseRecord(QByteArray::fromStdString(text));
    EXPECT_FALSE(parsed.record);
    EXPECT_NE(parsed.error.toStdString().find(GetParam().says), std::string::npos)
        << parsed.error.toStdString();
    EXPECT_FALSE(parsed.error.contains('\n'));
}

// Each row breaks one rule and leaves the rest valid. An error of 0.3 contradicts 50.2 - 50 = 0.2,
// and 65536 is one past 16 bits. NoPoints moves the old points to a member x, so the text is still
// well-formed JSON and the empty list is what gets refused.
INSTANTIATE_TEST_SUITE_P(
    Faults, RecordRefused,
    testing::Values(
        BadRecord {{"Truncated"}, ",\"version\":1}", ",\"version\":1", "at byte"},
        BadRecord {{"OtherFormat"}, "tkv40-calibration", "tkv40-snapshot", "format is"},
        BadRecord {{"LaterVersion"}, "\"version\":1", "\"version\":2", "version 2 is not 1"},
        BadRecord {{"NoOperator"}, "\"operator\":\"A. Technician\",", "", "operator is missing"},
        BadRecord {{"IdBeyond16Bits"}, "\"id\":32769", "\"id\":65536", "id must be"},
        BadRecord {{"StationZero"}, "\"station\":7", "\"station\":0", "station must be"},
        BadRecord {{"ReadingInHundredths"},
                   "\"reading\":25.3",
                   "\"reading\":25.35",
                   "points[0].as_found.reading must be in steps of 0.1"},
        BadRecord {{"ErrorNotReadingLessReference"},
                   "\"error\":0.2",
                   "\"error\":0.3",
                   "points[1].as_left.error is 0.30, not reading − reference 0.20"},
        BadRecord {{"UnknownParity"}, "\"even\"", "\"mark\"", "line.parity must be"},
        BadRecord {{"RateOfNoModule"}, "19200", "19000", "line.baud 19000"},
        BadRecord {
            {"OffsetBeyondTheRegister"}, "\"after\":-0.3", "\"after\":-13", "offset.after must be"},
        BadRecord {{"MeasuredNotABoolean"},
                   "\"measured\":true",
                   "\"measured\":1",
                   "measured must be true or false"},
        BadRecord {{"NoPoints"}, "\"points\":[", "\"points\":[],\"x\":[", "1 to 10 points"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(CertificateProgram, IsFoundFromTheCommandLinesFolderInTheBuild)
{
    const QString found = certificateProgram(QStringLiteral(TKV40CTL_DIR));
    EXPECT_EQ(found.toStdString(), QStringLiteral(TKV40_CERTIFICATE_PATH).toStdString());
    // The path alone could match without a program there, so the certificate program has to be
    // built before this test runs.
    EXPECT_TRUE(QFile::exists(found));
}

} // namespace
