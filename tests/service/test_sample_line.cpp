// A sample as the line that tkv40-history hands to tkv40ctl: every member read back as written,
// the characters that would split a line or a field escaped, and lines of anything else refused.

#include "NamedRow.h"
#include "SampleLine.h"

#include <gtest/gtest.h>

namespace {

using namespace tkv::service;

// sensorFault stays at its default here; the tests that need a fault set it on a copy.
Sample full()
{
    Sample s;
    s.timeMs = 1'777'629'607'250;
    s.port = "bus1";
    s.station = 247;
    s.moduleId = 65535;
    s.key = "temperature";
    s.value = -3276.8;
    s.verdict = "ok";
    s.roundTripMicros = 8'260;
    return s;
}

// Compares member by member with EXPECT, so one failing run names each member that differs. A
// member added to Sample needs its own line here, or the round trip goes on passing while losing
// it.
void expectSame(const Sample &a, const Sample &b)
{
    EXPECT_EQ(a.timeMs, b.timeMs);
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.station, b.station);
    EXPECT_EQ(a.moduleId, b.moduleId);
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.sensorFault, b.sensorFault);
    EXPECT_EQ(a.verdict, b.verdict);
    EXPECT_EQ(a.roundTripMicros, b.roundTripMicros);
}

TEST(SampleLine, ReadsBackEveryMemberAsWritten)
{
    // Leaves moduleId, value and roundTripMicros unset, so the round trip also covers their
    // defaults.
    Sample none;
    none.timeMs = 0;
    none.port = "p";
    none.key = "led_mode";
    none.verdict = "timeout";
    Sample fault = full();
    fault.value.reset();
    fault.sensorFault = true;
    Sample awkward = full();
    // The last two characters are a backslash and a 't', which must not come back as a tab.
    awkward.port = "a\tb\\c\nd\re\\t";
    awkward.verdict = "\\";
    awkward.value = 0.1 + 0.2; // a value that only 17 digits keep
    for (const Sample &s : {full(), none, fault, awkward}) {
        const QString line = sampleLine(s);
        EXPECT_FALSE(line.contains('\n')) << line.toStdString();
        // Eight tabs part nine fields, one for each member expectSame compares; an unescaped tab
        // in port would make it nine.
        EXPECT_EQ(line.count('\t'), 8) << line.toStdString();
        // sampleLine gives no line end of its own, so one is added: the parser must accept a line
        // with it.
        const auto back = parseSampleLine(line + '\n');
        ASSERT_TRUE(back) << line.toStdString();
        expectSame(*back, s);
    }
}

struct BadLine : tkv::test::NamedRow
{
    const char *line;
};

class SampleLineRefuses : public testing::TestWithParam<BadLine>
{
};

TEST_P(SampleLineRefuses, ALineOfAnythingElse)
{
    EXPECT_FALSE(parseSampleLine(QString::fromUtf8(GetParam().line)));
}

// Apart from Empty and the two field-count rows (five and ten fields), the rows keep all nine
// fields, so that only the named fault can be the cause of the refusal.
INSTANTIATE_TEST_SUITE_P(
    Lines, SampleLineRefuses,
    testing::Values(BadLine {"Empty", ""}, BadLine {"TooFewFields", "1\tbus1\t1\t\ttemperature"},
                    BadLine {"TooManyFields", "1\tbus1\t1\t\ttemperature\t2\t0\tok\t\t"},
                    BadLine {"TimeNotANumber", "x\tbus1\t1\t\ttemperature\t2\t0\tok\t"},
                    BadLine {"IdBeyond16Bits", "1\tbus1\t1\t65536\ttemperature\t2\t0\tok\t"},
                    BadLine {"FaultNeither0Nor1", "1\tbus1\t1\t\ttemperature\t2\tyes\tok\t"},
                    BadLine {"UnknownEscape", "1\tbus\\x1\t1\t\ttemperature\t2\t0\tok\t"},
                    BadLine {"EscapeAtTheEnd", "1\tbus1\\\t1\t\ttemperature\t2\t0\tok\t"},
                    BadLine {"ValueNotANumber", "1\tbus1\t1\t\ttemperature\tabc\t0\tok\t"}),
    [](const testing::TestParamInfo<BadLine> &p) { return std::string(p.param.name); });

} // namespace
