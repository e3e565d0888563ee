// tkv40ctl's dump, apply and watch end to end on pseudo-terminals against virtual modules,
// each started and stopped by its process id.

#include "CtlProcess.h"
#include "NamedRow.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using tkv::test::CtlRun;
using tkv::test::runCtl;
using tkv::test::ScratchDir;
using tkv::test::SimModule;

QJsonObject jsonFile(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

TEST(Dump, WritesEveryParameterWithTheModulesOwnStation)
{
    ScratchDir dir("tkv40ctl-dump");
    SimModule sim({"--seed", "5", "--temperature", "-3.5", "--address", "12", "--baud", "19200",
                   "--parity", "even"});
    ASSERT_TRUE(sim.started());
    const std::string file = dir.file("golden.json");
    const CtlRun run
        = runCtl({"-p", sim.link(), "-b", "19200", "--parity", "even", "dump", "-o", file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.empty());
    const QJsonObject o = jsonFile(file);
    EXPECT_EQ(o.value("format").toString(), "tkv40-snapshot");
    EXPECT_EQ(o.value("version").toInt(), 1);
    EXPECT_TRUE(o.value("program").toString().startsWith("tkv40ctl "));
    EXPECT_TRUE(o.value("time").toString().endsWith('Z'))
        << o.value("time").toString().toStdString();
    EXPECT_EQ(o.value("port").toString().toStdString(), sim.link());
    EXPECT_EQ(o.value("station").toInt(), 12) << "the module's own address, though -a was 0";
    const QJsonObject line = o.value("line").toObject();
    EXPECT_EQ(line.value("baud").toInt(), 19200);
    EXPECT_EQ(line.value("parity").toString(), "even");
    EXPECT_EQ(line.value("stop_bits").toString(), "1");
    const QJsonObject values = o.value("values").toObject();
    EXPECT_EQ(values.size(), 13);
    EXPECT_EQ(values.value("temperature").toDouble(), -3.5);
    EXPECT_EQ(values.value("station").toInt(), 12);
    EXPECT_EQ(values.value("baud").toInt(), 19200);
    EXPECT_EQ(values.value("parity").toString(), "even");
    EXPECT_EQ(values.value("led_mode").toString(), "mode1");
    EXPECT_TRUE(values.value("id").isDouble());

    // Without -o the same snapshot goes to standard output.
    const CtlRun out = runCtl({"-p", sim.link(), "-b", "19200", "--parity", "even", "dump"});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_EQ(out.json().value("values").toObject().value("id"), values.value("id"));
}

TEST(Dump, ASilentModuleWritesNoFile)
{
    ScratchDir dir("tkv40ctl-dump");
    SimModule sim({"--fault", "silent"});
    ASSERT_TRUE(sim.started());
    const std::string file = dir.file("none.json");
    const CtlRun run = runCtl({"-p", sim.link(), "--timeout", "100", "dump", "-o", file});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.err.find("dump: get temperature station"), std::string::npos) << run.err;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));
}

TEST(CommandLine, OnlyApplyTakesSeveralPorts)
{
    const CtlRun run = runCtl({"-p", "/dev/null", "-p", "/dev/zero", "get", "id"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("get takes one -p"), std::string::npos) << run.err;
}

} // namespace
