#pragma once

// The built tkv40ctl as its own process, and the virtual module it talks to. A test program
// that links this runs with XDG_CONFIG_HOME, XDG_RUNTIME_DIR and XDG_STATE_HOME set to empty
// folders of its own, which every program it starts inherits.

#include "ChildProcess.h"
#include "ScratchDir.h"

#include <QJsonObject>

#include <string>
#include <vector>

namespace tkv::test {

struct CtlRun
{
    int exitCode = -1;
    std::vector<std::string> out; // standard output, line by line
    std::string err; // standard error
    // Standard output as one JSON object; empty when it is none.
    QJsonObject json() const;
    std::string outText() const;
    // The last line of standard error, without its line break; empty when there is none.
    std::string lastErrorLine() const;
    // Whether that line points to scan and doctor for port, as a run that got no reply at all
    // ends.
    bool endsWithSilentPortHint(const std::string &port) const;
};

// Runs tkv40ctl with args and waits for its end (up to 30 s). With prefix, the program runs
// under it ({"setpriv", ...}). Unless args name --timeout, the run gets a time-out of 1 s: the
// tests run under the sanitizers on a loaded machine, where the default time-out (a reply's wire
// time plus 100 ms) could run out before a busy virtual module answers.
CtlRun runCtl(const std::vector<std::string> &args, const std::vector<std::string> &prefix = {});

// tkv40-sim on a link in its own scratch folder, logging every frame on its standard error.
class SimModule
{
public:
    explicit SimModule(const std::vector<std::string> &args = {});
    ~SimModule();
    bool started() const { return m_started; }
    const std::string &link() const { return m_link; }
    // The frames it received ("RX ..." lines of its log), in order.
    std::vector<std::string> received() const;
    // Sends signal to the module's process and waits for its end: its exit code, 128 + the
    // signal's number when the signal ended it.
    int stop(int signal = SIGTERM) { return m_process.stop(signal); }

private:
    ScratchDir m_dir;
    ChildProcess m_process;
    std::string m_link;
    bool m_started = false;
};

} // namespace tkv::test
