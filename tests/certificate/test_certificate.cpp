// The certificate program as tkv40ctl runs it: a record file in, a PDF out, read back with
// poppler's pdftotext and pdfinfo and drawn with pdftoppm.

#include "CalibrationRecord.h"
#include "CertificateProgram.h"
#include "ChildProcess.h"
#include "ScratchDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

using tkv::test::ChildProcess;
using tkv::test::ScratchDir;

namespace {

const std::string Fixture = TKV_FIXTURES_DIR "/two-points.json";

struct Shell
{
    // Stays -1 when the command could not be started, and is set to -1 when it ended by a signal,
    // so neither can pass for success.
    int exitCode = -1;
    std::string output;
};

// A command through the shell, its standard output alone.
Shell shell(const std::string &command)
{
    Shell run;
    FILE *p = ::popen(command.c_str(), "r");
    if (!p)
        return run;
    char buffer[4096];
    std::size_t n = 0;
    // Appends by length and not as a C string, because the output may be a binary picture with
    // zero bytes in it.
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        run.output.append(buffer, n);
    // Closing waits for the command to end and yields a wait status, from which the exit code
    // still has to be extracted.
    const int status = ::pclose(p);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool havePoppler()
{
    // Joined with &&, so one missing tool gives a non-zero code and the tests that need them are
    // skipped.
    return shell("command -v pdftotext && command -v pdftoppm && command -v pdfinfo").exitCode == 0;
}

tkv::calibration::CalibrationRecord fixtureRecord()
{
    QFile file(QString::fromStdString(Fixture));
    file.open(QIODevice::ReadOnly);
    // Takes the parsed record without a check, so the fixture has to remain a valid record.
    return *tkv::calibration::parseRecord(file.readAll()).record;
}

// The certificate program on record into pdf, with no display; its exit code.
int draw(ChildProcess &p, const ScratchDir &dir, const std::string &record, const std::string &pdf)
{
    // The env command strips both display variables from the child alone; the test's own
    // environment is unchanged. The runtime folder points into the scratch folder, so no session
    // socket is picked up from the user's own. A failure to start gives -1, distinct from the
    // codes 1 and 2 expected below.
    if (!p.start({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + dir.path(),
                  TKV40_CERTIFICATE_PATH, record, pdf},
                 dir.file("stderr")))
        return -1;
    return p.wait(60'000);
}

// The share of dark pixels of a greyscale PGM (P5) picture.
double darkShare(const std::string &pgm)
{
    std::istringstream in(pgm);
    std::string magic;
    int width = 0;
    int height = 0;
    int maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace freely
    // could swallow pixels whose values happen to be whitespace codes.
    in.get();
    // A picture in another form gives -1, which fails the lower bound where the share is checked.
    if (magic != "P5" || width <= 0 || height <= 0 || maxValue != 255)
        return -1;
    const std::string pixels = pgm.substr(std::size_t(in.tellg()));
    std::size_t dark = 0;
    for (const char c : pixels)
        dark += static_cast<unsigned char>(c) < 128 ? 1 : 0;
    // The cast of width makes the product a double, so a large picture cannot overflow an int.
    return double(dark) / (double(width) * height);
}

TEST(Certificate, HoldsEveryFactOfTheRecordOnOneA4Page)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh test)";
    ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    ChildProcess p;
    ASSERT_EQ(draw(p, dir, Fixture, dir.file("c.pdf")), 0) << p.errorOutput();

    const Shell info = shell("pdfinfo '" + dir.file("c.pdf") + "'");
    ASSERT_EQ(info.exitCode, 0);
    // The line end in the pattern matters: without it "Pages: 12" would match as well.
    EXPECT_TRUE(std::regex_search(info.output, std::regex("Pages: +1\n"))) << info.output;
    // A4, 210 by 297 mm, in points of 1/72 inch; decimals are allowed for the width.
    EXPECT_TRUE(std::regex_search(info.output, std::regex("595(\\.[0-9]+)? x 842"))) << info.output;

    // -layout keeps the columns of a table row on one text line, which the patterns for the two
    // points need; the final dash sends the text to standard output.
    const Shell text = shell("pdftotext -layout '" + dir.file("c.pdf") + "' -");
    ASSERT_EQ(text.exitCode, 0);
    // Worked out from the record here, so the page must carry the digest of the very record it was
    // drawn from.
    const std::string hash = tkv::calibration::sha256Hex(fixtureRecord()).toStdString();
    for (const std::string &pattern :
         {std::string("Calibration certificate"), std::string("Module ID +0x8001 \\(32769\\)"),
          std::string("Station +7\n"), std::string("Line +19200 8E1\n"),
          std::string("Date and time +2026-03-14 09:26:53 UTC"),
          std::string("Operator +A\\. Technician"), std::string("Tool +tkv40ctl 1\\.0"),
          std::string("Offset before +0\\.0 °C"), std::string("Offset after +-0\\.3 °C"),
          // Point, reference, as found and its error, as left and its error.
          std::string("1 +25\\.0 +25\\.3 +\\+0\\.3 +25\\.0 +0\\.0\n"),
          std::string("2 +50\\.0 +50\\.5 ?\\* +\\+0\\.5 +50\\.2 +\\+0\\.2\n"),
          std::string("\\* Taken on the new offset"), hash, std::string("Calibrated by"),
          std::string("Checked by")}) {
        // The entries are regular expressions, with literal dots, stars and plus signs escaped.
        // Errors are reading minus reference with a sign, 50.5 - 50.0 = +0.5, but zero stands
        // without one. A missing fact is reported and the remaining ones are still checked.
        EXPECT_TRUE(std::regex_search(text.output, std::regex(pattern)))
            << "no " << pattern << " in:\n"
            << text.output;
    }

    // scripts/certificate-picture.sh takes the picture in docs/ from this test's PDF.
    if (const char *keep = std::getenv("TKV_KEEP_CERTIFICATE"))
        std::ofstream(keep, std::ios::binary) << readFile(dir.file("c.pdf"));

    // Drawn, the page is mostly paper with ink on it.
    const Shell pgm = shell("pdftoppm -gray -r 30 -singlefile '" + dir.file("c.pdf") + "'");
    // At 30 dots per inch an A4 page is about 248 by 351 pixels, enough to measure ink and quick
    // to draw.
    ASSERT_EQ(pgm.exitCode, 0);
    const double dark = darkShare(pgm.output);
    // A blank page has a share of 0 and fails the lower bound; a page that came out mostly black
    // fails the upper one.
    EXPECT_GT(dark, 0.005);
    EXPECT_LT(dark, 0.2);
}

TEST(Certificate, ShowsAnOperatorNameInChinese)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh test)";
    ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    tkv::calibration::CalibrationRecord r = fixtureRecord();
    r.operatorName = QString::fromUtf8("张伟");
    // The temporary stream closes at the end of this statement, so the record is completely on
    // disk before the program reads it.
    std::ofstream(dir.file("r.json"), std::ios::binary)
        << tkv::calibration::canonicalText(r).toStdString();
    ChildProcess p;
    ASSERT_EQ(draw(p, dir, dir.file("r.json"), dir.file("c.pdf")), 0) << p.errorOutput();
    const Shell text = shell("pdftotext '" + dir.file("c.pdf") + "' -");
    // Finding the name as text shows that the characters can be extracted from the PDF, not merely
    // that some shapes were drawn.
    EXPECT_NE(text.output.find("张伟"), std::string::npos) << text.output;
}

TEST(Certificate, AnUnusableRecordWritesNoPdf)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    // The format name is given and the version is 2, so the message must be about the version.
    std::ofstream(dir.file("bad.json")) << "{\"format\": \"tkv40-calibration\", \"version\": 2}";
    ChildProcess p;
    EXPECT_EQ(draw(p, dir, dir.file("bad.json"), dir.file("c.pdf")), 1);
    EXPECT_NE(p.errorOutput().find("version 2 is not 1"), std::string::npos) << p.errorOutput();
    struct stat st
    {
    };
    // A failing stat shows that no file was left behind, not even an empty one.
    EXPECT_NE(::stat(dir.file("c.pdf").c_str(), &st), 0);

    ChildProcess q;
    // The record is good this time and the target folder does not exist, so the same exit code 1
    // must come with a message naming the output path.
    EXPECT_EQ(draw(q, dir, Fixture, dir.file("no-such-folder/c.pdf")), 1);
    EXPECT_NE(q.errorOutput().find("no-such-folder/c.pdf"), std::string::npos) << q.errorOutput();

    ChildProcess usage;
    // The PDF argument is left out; wrong usage has its own code, 2, apart from the 1 for a failed
    // run.
    ASSERT_TRUE(usage.start({TKV40_CERTIFICATE_PATH, Fixture}, dir.file("usage")));
    EXPECT_EQ(usage.wait(10'000), 2);
}

TEST(Certificate, TheCommandLinesRunnerWritesItAndSaysWhyNot)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils is not installed (scripts/setup.sh test)";
    ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const QString program = tkv::calibration::certificateProgram(QStringLiteral(TKV40CTL_DIR));
    QString error;
    // Reports success by its return value and fills error with the reason otherwise, so the text
    // is printed if this check fails.
    EXPECT_TRUE(tkv::calibration::writeCertificate(
        program, QString::fromStdString(Fixture), QString::fromStdString(dir.file("c.pdf")), error))
        << error.toStdString();
    const Shell text = shell("pdftotext '" + dir.file("c.pdf") + "' -");
    EXPECT_NE(text.output.find(tkv::calibration::sha256Hex(fixtureRecord()).toStdString()),
              std::string::npos);

    // Valid JSON, but an array, so it passes the JSON syntax and fails on the kind of value.
    std::ofstream(dir.file("bad.json")) << "[]";
    EXPECT_FALSE(
        tkv::calibration::writeCertificate(program, QString::fromStdString(dir.file("bad.json")),
                                           QString::fromStdString(dir.file("d.pdf")), error));
    // The reason must reach the caller through error; a bare false would not tell the user what is
    // wrong with the record.
    EXPECT_NE(error.toStdString().find("not a JSON object"), std::string::npos)
        << error.toStdString();
    // Here the program itself cannot be started, so there is no message from it to pass on, and
    // error must name the program instead.
    EXPECT_FALSE(tkv::calibration::writeCertificate(
        QString::fromStdString(dir.file("no-such-program")), QString::fromStdString(Fixture),
        QString::fromStdString(dir.file("e.pdf")), error));
    EXPECT_NE(error.toStdString().find("no-such-program"), std::string::npos);
}

} // namespace
