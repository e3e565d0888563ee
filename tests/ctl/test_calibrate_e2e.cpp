// tkv40ctl calibrate end to end against virtual modules: a module reading 25.3 °C in a bath of
// 25.0 °C corrected by −0.3 °C with its record and certificate, an error beyond the offset's
// range refused, readings that never settle.

#include "CtlProcess.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using tkv::test::ChildProcess;
using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::ScratchDir;
using tkv::test::SimModule;

// Binary mode keeps the bytes exactly as they are on disk, which the SHA-256 comparison below
// depends on. A file that cannot be opened reads as an empty string, not as an error.
std::string contentOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a program printed on its standard output; empty when it could not run.
std::string outputOf(const std::vector<std::string> &args, const ScratchDir &dir)
{
    ChildProcess p;
    // Standard error goes to a scratch file, apart from the text returned. A non-zero exit gives
    // the same empty string as a failed start, so the caller has to check for it.
    if (!p.start(args, dir.file("tool.err")) || p.wait() != 0)
        return {};
    std::string text;
    for (const std::string &line : p.outputLines())
        text += line + '\n';
    return text;
}

// The writes (function 06) the module received, as their frames.
std::vector<std::string> writesTo(const SimModule &sim)
{
    std::vector<std::string> writes;
    for (const std::string &frame : sim.received()) {
        // A frame is text such as "00 06 00 04 FF FD", with the function code at characters 3 and
        // 4. The length is checked first because substr throws when its start lies past the end.
        if (frame.size() > 5 && frame.substr(3, 2) == "06")
            writes.push_back(frame);
    }
    return writes;
}

TEST(Calibrate, ModuleReading25_3In25_0IsCorrectedByMinus0_3WithItsCertificate)
{
    ScratchDir dir("tkv40-calibrate");
    // With a wander of 0 the reading stays at 25.3, so the figures below can be compared exactly.
    SimModule sim({"--seed", "31", "--temperature", "25.3", "--wander", "0"});
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "--json", "calibrate", "--reference", "25.0",
                               "--operator", "A. Tech", "--out", dir.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.outText();
    const QJsonObject o = run.json();
    EXPECT_EQ(o.value("result").toString(), "calibrated");
    const QJsonObject record = o.value("record").toObject();
    EXPECT_EQ(record.value("offset").toObject().value("before").toDouble(), 0.0);
    // The exact comparison needs a rounded figure in the record: in binary doubles 25.0 - 25.3 is
    // about -0.30000000000000071, which is not equal to the literal -0.3.
    EXPECT_EQ(record.value("offset").toObject().value("after").toDouble(), -0.3);
    const QJsonObject point = record.value("points").toArray().at(0).toObject();
    EXPECT_EQ(point.value("as_found").toObject().value("reading").toDouble(), 25.3);
    EXPECT_EQ(point.value("as_found").toObject().value("error").toDouble(), 0.3);
    EXPECT_EQ(point.value("as_left").toObject().value("reading").toDouble(), 25.0);
    EXPECT_EQ(point.value("as_left").toObject().value("error").toDouble(), 0.0);
    EXPECT_EQ(record.value("operator").toString(), "A. Tech");

    // The offset went out as its two's complement word, once.
    const std::vector<std::string> writes = writesTo(sim);
    // Fatal on a mismatch, because writes[0] is read next.
    ASSERT_EQ(writes.size(), 1u);
    // Seventeen characters are the first six bytes, without the CRC: station 00, function 06,
    // register 0004, value FFFD. The offset counts tenths of a degree, so -0.3 is -3, and 65536 -
    // 3 = 65533 = FFFD.
    EXPECT_EQ(writes[0].substr(0, 17), "00 06 00 04 FF FD");
    const CtlRun get = runCtl({"-p", sim.link(), "-q", "get", "offset"});
    EXPECT_EQ(get.outText(), "-0.3\n");

    // The record's file is the hash the certificate shows.
    const std::string recordFile
        = o.value("files").toObject().value("record").toString().toStdString();
    const std::string pdf
        = o.value("files").toObject().value("certificate").toString().toStdString();
    const std::string bytes = contentOf(recordFile);
    // Hashed here from the bytes on disk, so a record changed after the tool took its hash would
    // fail the comparison.
    const std::string hex
        = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
              .toHex()
              .toStdString();
    EXPECT_EQ(o.value("sha256").toString().toStdString(), hex);
    const std::string text = outputOf({"pdftotext", "-layout", pdf, "-"}, dir);
    ASSERT_FALSE(text.empty()) << "pdftotext read nothing of " << pdf;
    // Of the hash's 64 digits the first 16 are looked for, so no more than that has to stand
    // unbroken in the extracted text.
    for (const std::string &fact :
         {std::to_string(record.value("id").toInt()), std::string("A. Tech"), std::string("25.3"),
          std::string("-0.3"), hex.substr(0, 16), std::string("9600 8N1")})
        EXPECT_NE(text.find(fact), std::string::npos) << fact << " not in:\n" << text;
    // Setting TKV_KEEP_CERTIFICATE to a path copies the PDF there, since the scratch directory is
    // the test's own; unset, nothing is copied.
    if (const char *keep = std::getenv("TKV_KEEP_CERTIFICATE"))
        std::ofstream(keep, std::ios::binary) << contentOf(pdf);
}

// A bath of 5.0 against a reading of 25.3 would need an offset of 5.0 - 25.3 = -20.3 °C, below the
// lowest the offset takes, -12.8 °C.
TEST(Calibrate, ErrorBeyondTheOffsetsRangeIsRefusedWithNothingWritten)
{
    ScratchDir dir("tkv40-calibrate");
    SimModule sim({"--seed", "32", "--temperature", "25.3", "--wander", "0"});
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl(
        {"-p", sim.link(), "--json", "calibrate", "--reference", "5.0", "--out", dir.path()});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.json().value("result").toString(), "refused");
    EXPECT_FALSE(run.json().value("offset_written").toBool());
    EXPECT_NE(run.err.find("calibration refused"), std::string::npos) << run.err;
    EXPECT_TRUE(writesTo(sim).empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no record, no certificate";
}

TEST(Calibrate, ReadingsThatNeverSettleEndAtTheTimeOut)
{
    ScratchDir dir("tkv40-calibrate");
    // The reference equals the module's set temperature, so the error would be within range; it is
    // the wander of 2 that makes the run fail.
    SimModule sim({"--seed", "33", "--temperature", "25.0", "--wander", "2"});
    ASSERT_TRUE(sim.started());
    const CtlRun run = runCtl({"-p", sim.link(), "calibrate", "--reference", "25.0",
                               "--steady-timeout", "4", "--out", dir.path()});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("did not settle within"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
    EXPECT_TRUE(writesTo(sim).empty());
}

} // namespace
