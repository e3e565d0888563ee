#include "CtlProcess.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <sys/stat.h>

namespace tkv::test {

namespace {

// The programs that these tests start find their port tables in folders of this test process's
// own, never the user's ports.conf nor the runtime table of a scripts/run.sh running on this
// machine (other suites run at the same time), nor the user's own service's history. A test that
// wants a table of its own sets its folder over these, in this process's environment or by env in a
// run's prefix.
class OwnSessionFolders : public testing::Environment
{
public:
    void SetUp() override
    {
        m_dir = std::make_unique<ScratchDir>("tkv40ctl-session");
        ASSERT_TRUE(m_dir->valid());
        for (const char *name : {"config", "runtime", "state"})
            ASSERT_EQ(::mkdir(m_dir->file(name).c_str(), 0700), 0);
        ::setenv("XDG_CONFIG_HOME", m_dir->file("config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", m_dir->file("runtime").c_str(), 1);
        // The history's default database, never the user's own service's.
        ::setenv("XDG_STATE_HOME", m_dir->file("state").c_str(), 1);
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<ScratchDir> m_dir;
};

const testing::Environment *const ownSessionFolders
    = testing::AddGlobalTestEnvironment(new OwnSessionFolders);

} // namespace

QJsonObject CtlRun::json() const
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(outText())).object();
}

std::string CtlRun::outText() const
{
    std::string text;
    for (const std::string &line : out)
        text += line + '\n';
    return text;
}

CtlRun runCtl(const std::vector<std::string> &args, const std::vector<std::string> &prefix)
{
    ScratchDir dir("tkv40ctl-run");
    std::vector<std::string> all = prefix;
    all.push_back(TKV40CTL_PATH);
    if (std::find(args.begin(), args.end(), "--timeout") == args.end()) {
        all.push_back("--timeout");
        all.push_back("1000");
    }
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess process;
    CtlRun run;
    if (!process.start(all, dir.file("stderr")))
        return run;
    run.exitCode = process.wait(30'000);
    if (run.exitCode < 0)
        process.stop(SIGKILL);
    run.out = process.outputLines();
    run.err = process.errorOutput();
    return run;
}

std::string CtlRun::lastErrorLine() const
{
    std::string text = err;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

bool CtlRun::endsWithSilentPortHint(const std::string &port) const
{
    const std::string line = lastErrorLine();
    return line.rfind("tkv40ctl: ", 0) == 0
        && line.find("tkv40ctl scan -p " + port) != std::string::npos
        && line.find("tkv40ctl doctor " + port) != std::string::npos;
}

SimModule::SimModule(const std::vector<std::string> &args)
    : m_dir("tkv40ctl-sim")
    , m_link(m_dir.file("link"))
{
    std::vector<std::string> all {TKV40_SIM_PATH, "--link", m_link, "--log"};
    all.insert(all.end(), args.begin(), args.end());
    m_started = m_process.start(all, m_dir.file("stderr")) && m_process.firstLine() == m_link;
}

SimModule::~SimModule()
{
    m_process.stop();
}

std::vector<std::string> SimModule::received() const
{
    std::vector<std::string> frames;
    std::istringstream lines(m_process.errorOutput());
    for (std::string line; std::getline(lines, line);) {
        // "12:34:56.789 RX 01 03 00 00 00 01 84 0A (answered)"
        const auto rx = line.find(" RX ");
        if (rx == std::string::npos)
            continue;
        std::string frame = line.substr(rx + 4);
        frame = frame.substr(0, frame.find(" ("));
        frames.push_back(frame);
    }
    return frames;
}

} // namespace tkv::test
