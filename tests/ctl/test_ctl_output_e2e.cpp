// tkv40ctl's output forms end to end against the virtual module: -q as the bare values of each
// command, --json as one object for every outcome (the error object of a failure, watch's
// lines), and text in English.

#include "CtlProcess.h"
#include "NamedRow.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <regex>

namespace {

using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::SimModule;

// Runs the command-line program against a simulated module and compares its exit code, standard
// output and standard error with expected text. Each test starts its own SimModule and stops if
// that fails; it then joins options and command with with(), runs the program through runCtl() and
// examines the captured CtlRun. The table-driven tests take their command and expectations from a
// row, with LINK standing for the port until the module's real link is known. JSON lines go
// through objectOf(), so a malformed line fails the test that read it. The fixed seed and
// temperature keep expected values such as 25.3 the same from run to run.
const std::vector<std::string> Steady {"--seed", "5", "--temperature", "25.3"};
// This path must not exist on the test machine. Its text is also written out in the expected
// messages of the failure rows, so a change here has to be made there too.
const std::string MissingDevice = "/dev/ttyUSB-tkv40-none";
// watch's ISO-8601 UTC time.
const std::string Time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z";

// The first list is taken by value, so appending to it leaves shared lists such as Steady
// unchanged. The order is kept: what is in b comes after a, which puts the command after the
// global options.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Makes literal text usable inside a pattern. In the replacement, $& stands for the matched
// character and the backslash before it is literal, so a.b becomes a\.b and its dot no longer
// matches just any character.
std::string regexEscaped(const std::string &text)
{
    // Static, so the pattern is compiled on the first call only. The brackets inside the character
    // class are escaped; an unescaped closing one would end the class early.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// text with every "LINK" replaced by link.
std::string withLink(std::string text, const std::string &link)
{
    for (std::size_t at = text.find("LINK"); at != std::string::npos; at = text.find("LINK", at))
        text.replace(at, 4, link);
    return text;
}

// A line of standard output as a JSON object; a failed parse is a test failure.
QJsonObject objectOf(const std::string &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns an object. After a failed parse the function goes on and returns an
    // empty object, whose lookups give undefined values, not a crash.
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << ": " << line;
    EXPECT_TRUE(doc.isObject()) << line;
    return doc.object();
}

// -q of each command that talks to a module: the bare values alone.
struct QuietRow : tkv::test::NamedRow
{
    std::vector<std::string> args; // after -p LINK -q
    std::string out; // a regular expression of the whole standard output; LINK the port
};

class Quiet
    : public testing::Test
    , public testing::WithParamInterface<QuietRow>
{
};

TEST_P(Quiet, PrintsTheBareValues)
{
    // A module for each row: the row that sets led=on cannot disturb the watch row, which expects
    // the led to be off.
    SimModule sim(Steady);
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl(with({"-p", sim.link(), "-q"}, GetParam().args));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // regex_match has to cover the whole output, so an extra label, line or blank fails, and the
    // empty pattern of the restart row accepts only empty output. The link is escaped before it
    // goes into the pattern, because a path may hold characters that mean something in a regular
    // expression.
    EXPECT_TRUE(std::regex_match(run.outText(),
                                 std::regex(withLink(GetParam().out, regexEscaped(sim.link())))))
        << run.outText();
}

// The raw row follows from the fixed temperature: 25.3 in tenths is 253, which is 00 FD in
// hexadecimal, after the station 01, the function 03 and the byte count 02; the last two bytes are
// the CRC. The watch row repeats its one-line group twice because of --count 2. Row names become
// part of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, Quiet,
    testing::Values(
        QuietRow {"GetOneValueALine", {"get", "temperature", "led_mode"}, "25\\.3\nmode1\n"},
        QuietRow {"SetTheValuesReadBack", {"set", "led=on", "offset=1.5"}, "on\n1\\.5\n"},
        QuietRow {"RawTheReply", {"raw", "01 03 00 00 00 01"}, "01 03 02 00 FD 79 C5\n"},
        QuietRow {"RestartNothing", {"restart"}, ""},
        QuietRow {"WatchTheTimeAndTheValuesOfEachSample",
                  {"watch", "temperature", "led", "--interval", "0", "--count", "2"},
                  "(" + Time + " 25\\.3 off\n){2}"},
        QuietRow {"ScanOneModuleALine", {"scan"}, "LINK 9600 8N1 [0-9]+ [0-9]+\n"}),
    [](const testing::TestParamInfo<QuietRow> &row) { return std::string(row.param.name); });

// --json's object for an outcome past option parsing that failed: the error member with the
// exit code, the line standard error has, and the fix or null; beside the command's own members
// where it made any.
struct FailureRow : tkv::test::NamedRow
{
    // Added after Steady, so a row needs to give only what differs, such as a fault.
    std::vector<std::string> simArgs;
    std::string port; // empty: the module's link
    std::vector<std::string> args; // after -p PORT --json --timeout 200
    // Compared twice, with the exit code of the process and with error.exit in the object, so the
    // two cannot drift apart.
    int exitCode;
    const char *says; // a part of error.says
    const char *fix; // a part of error.fix, LINK the module's link; null: fix is null
    const char *alongside; // a member of the command's own beside error; null: error alone
};

class JsonFailure
    : public testing::Test
    , public testing::WithParamInterface<FailureRow>
{
};

TEST_P(JsonFailure, IsOneObjectWithTheErrorMember)
{
    const FailureRow &row = GetParam();
    // The module is started for the missing-device rows as well, although their command goes to
    // another port; this keeps one path through the test for both kinds of row.
    SimModule sim(with(Steady, row.simArgs));
    ASSERT_TRUE(sim.started());
    const std::string port = row.port.empty() ? sim.link() : row.port;
    const CtlRun run = runCtl(with({"-p", port, "--json", "--timeout", "200"}, row.args));
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    // One line means one object, whatever the command. This has to be an ASSERT, since front() on
    // an empty list is undefined behaviour.
    ASSERT_EQ(run.out.size(), 1u) << run.outText();
    const QJsonObject o = objectOf(run.out.front());
    const QJsonObject error = o.value("error").toObject();
    // QJsonObject gives its keys sorted, so the expected names stand in alphabetical order. The
    // comparison is exact: a missing member fails, and so does an additional one.
    EXPECT_EQ(error.keys(), (QStringList {"exit", "fix", "says"})) << run.out.front();
    EXPECT_EQ(error.value("exit").toInt(), row.exitCode);
    const std::string says = error.value("says").toString().toStdString();
    EXPECT_NE(says.find(row.says), std::string::npos) << says;
    // The sentence is taken from the object and looked for in standard error behind the program's
    // name, so a change of wording in just one of the two places fails.
    EXPECT_NE(run.err.find("tkv40ctl: " + says), std::string::npos)
        << "standard error tells the same: " << run.err;
    // A row without a fix requires a JSON null. An absent member would be undefined, for which
    // isNull() is false, so leaving the member out does not pass.
    if (row.fix)
        EXPECT_NE(error.value("fix").toString().toStdString().find(withLink(row.fix, sim.link())),
                  std::string::npos)
            << run.out.front();
    else
        EXPECT_TRUE(error.value("fix").isNull()) << run.out.front();
    // With no member named, the object may hold error and nothing else. Otherwise the command's
    // own result has to be kept beside the error, such as the hits of a scan.
    if (row.alongside)
        EXPECT_TRUE(o.contains(row.alongside)) << run.out.front();
    else
        EXPECT_EQ(o.size(), 1) << run.out.front();
}

// The exit codes tell the kinds of failure apart: 3 when the port cannot be opened or is not in
// the port table, 4 when no reply comes, 5 for a reply with a bad CRC, 6 when the module answers
// with an exception. On the missing device only scan has a member of its own beside the error.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, JsonFailure,
    testing::Values(FailureRow {"MissingDeviceGet",
                                {},
                                MissingDevice,
                                {"get", "temperature"},
                                3,
                                "cannot open /dev/ttyUSB-tkv40-none: missing",
                                "plug the adapter in",
                                nullptr},
                    FailureRow {"MissingDeviceSet",
                                {},
                                MissingDevice,
                                {"set", "led=on"},
                                3,
                                "cannot open",
                                "plug the adapter in",
                                nullptr},
                    FailureRow {"MissingDeviceRaw",
                                {},
                                MissingDevice,
                                {"raw", "01 03 00 00 00 01"},
                                3,
                                "cannot open",
                                "plug the adapter in",
                                nullptr},
                    FailureRow {"MissingDeviceRestart",
                                {},
                                MissingDevice,
                                {"restart"},
                                3,
                                "cannot open",
                                "plug the adapter in",
                                nullptr},
                    FailureRow {"MissingDeviceDump",
                                {},
                                MissingDevice,
                                {"dump"},
                                3,
                                "cannot open",
                                "plug the adapter in",
                                nullptr},
                    FailureRow {"MissingDeviceWatch",
                                {},
                                MissingDevice,
                                {"watch", "temperature"},
                                3,
                                "cannot open",
                                "plug the adapter in",
                                nullptr},
                    FailureRow {"MissingDeviceScan",
                                {},
                                MissingDevice,
                                {"scan"},
                                3,
                                "/dev/ttyUSB-tkv40-none): not scanned: missing",
                                "plug the adapter in",
                                "hits"},
                    FailureRow {"NoSuchComNumber",
                                {},
                                "COM100",
                                {"get", "temperature"},
                                3,
                                "COM100: no such port in the port table",
                                nullptr,
                                nullptr},
                    FailureRow {"NoReply",
                                {"--fault", "silent"},
                                {},
                                {"get", "temperature"},
                                4,
                                "get temperature: no reply",
                                "tkv40ctl scan -p LINK",
                                "temperature"},
                    FailureRow {"BadCrc",
                                {"--fault", "crc"},
                                {},
                                {"get", "temperature"},
                                5,
                                "get temperature: bad reply (crc)",
                                nullptr,
                                "temperature"},
                    FailureRow {"Exception",
                                {},
                                {},
                                {"raw", "00 03 00 40 00 01"},
                                6,
                                "raw: exception 02 (illegal data address)",
                                nullptr,
                                "verdict"}),
    [](const testing::TestParamInfo<FailureRow> &row) { return std::string(row.param.name); });

// watch --json is JSON Lines: a sample a line, the summary last, which on a line that never
// answered carries the error member too; the pointer to scan and doctor stays on standard
// error.
TEST(JsonLines, WatchOfASilentModuleEndsWithTheSummaryAndItsError)
{
    SimModule sim(with(Steady, {"--fault", "silent"}));
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "--json", "--timeout", "100", "watch",
                               "temperature", "--interval", "0", "--count", "3"});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    // Three samples, from --count 3, and one summary make four lines.
    ASSERT_EQ(run.out.size(), 4u) << run.outText();
    // Stops one short of the end: with four lines i runs from 0 to 2, and the summary is left for
    // the checks below.
    for (std::size_t i = 0; i + 1 < run.out.size(); ++i) {
        const QJsonObject sample = objectOf(run.out[i]);
        // A sample without a reply still names its value, as an explicit null. If temperature were
        // left out the lookup would be undefined, and isNull() would be false.
        EXPECT_TRUE(sample.value("values").toObject().value("temperature").isNull()) << run.out[i];
        EXPECT_FALSE(sample.contains("error")) << run.out[i];
    }
    const QJsonObject last = objectOf(run.out.back());
    // Each of the three samples counts as one timeout.
    EXPECT_EQ(last.value("summary").toObject().value("timeouts").toInt(), 3) << run.out.back();
    const QJsonObject error = last.value("error").toObject();
    EXPECT_EQ(error.value("exit").toInt(), 4) << run.out.back();
    EXPECT_TRUE(error.value("fix").toString().contains(
        QString::fromStdString("tkv40ctl doctor " + sim.link())))
        << run.out.back();
    EXPECT_TRUE(run.endsWithSilentPortHint(sim.link())) << run.err;
}

// Looks at UTF-16 units one by one. U+4E2D falls in the first range and the full-width comma
// U+FF0C in the last, while ASCII lies below them all. Characters beyond U+FFFF are stored as
// surrogates, which lie outside the three ranges and are not reported.
bool holdsChinese(const std::string &text)
{
    for (const QChar c : QString::fromStdString(text)) {
        const char16_t u = c.unicode();
        if ((u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF)
            || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// Text output is English: list values by their English name, in values and in messages.
TEST(TextOutput, IsEnglishOnly)
{
    SimModule sim(Steady);
    ASSERT_TRUE(sim.started());
    // Has to come before the loop, whose set command changes led_mode on this same module.
    const CtlRun mode = runCtl({"-p", sim.link(), "get", "led_mode"});
    ASSERT_EQ(mode.exitCode, 0) << mode.err;
    EXPECT_EQ(mode.outText(), "led_mode: mode1\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string> {"get", "all"},
          {"set", "led_mode=mode2", "led=on", "auto_send=on"},
          {"watch", "all", "--interval", "0", "--count", "2"},
          {"scan"},
          {"doctor"}}) {
        // The commands share one module and run in the listed order. EXPECT keeps the loop going,
        // so one run shows each command that fails.
        const CtlRun run = runCtl(with({"-p", sim.link()}, args));
        EXPECT_EQ(run.exitCode, 0) << args.front() << ": " << run.err;
        EXPECT_FALSE(holdsChinese(run.outText())) << run.outText();
        EXPECT_FALSE(holdsChinese(run.err)) << run.err;
    }
    // Depends on the set command in the loop: the module still holds mode2, and watch has to print
    // that English name.
    const CtlRun watch = runCtl({"-p", sim.link(), "watch", "led_mode", "--count", "1"});
    EXPECT_NE(watch.outText().find("  led_mode=mode2\n"), std::string::npos) << watch.outText();
}

} // namespace
