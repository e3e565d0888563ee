/*
 * Takes the service from a parsed command line to an exit code. The modes that only print or check
 * return first; otherwise the configuration is loaded, the daemon and its parts are built, and the
 * event loop runs until a signal ends it. Signals arrive through a descriptor watched on the
 * loop's thread, so a reload or a quit runs as ordinary code and not inside a signal handler. The
 * log is made before the daemon, which writes into it, and so outlives it.
 */
#include "Program.h"

#include "Clock.h"
#include "Daemon.h"
#include "LendPart.h"
#include "MqttPart.h"
#include "ServiceLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tkv::daemon {

namespace {

// One set serves both the blocking and the descriptor. A signal that is read from the descriptor
// but not blocked would still take its default action, which for these three ends the process.
sigset_t serviceSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

void printLine(FILE *to, const QString &line)
{
    std::fprintf(to, "%s\n", line.toLocal8Bit().constData());
    // Flushed at each line, since output to a pipe or a file may otherwise sit in the buffer.
    std::fflush(to);
}

int checkConfig(const CommandLine &c)
{
    const service::ConfigLoad load = service::loadServiceConfig(c.configPath);
    if (!load.config) {
        printLine(stderr, "tkv40d: " + load.error);
        return ExitUsage;
    }
    printLine(
        stdout,
        QStringLiteral("%1: fine, %2 port(s)").arg(c.configPath).arg(load.config->ports.size()));
    return ExitOk;
}

// Reads the service's signals from a descriptor on the event loop's thread.
class SignalReader
{
public:
    SignalReader(Daemon &daemon, const QString &configPath, ServiceLog &log)
        : m_daemon(daemon)
        , m_configPath(configPath)
        , m_log(log)
    {
        const sigset_t set = serviceSignals();
        // The first argument of -1 asks for a new descriptor. It must not block, because readAll()
        // reads until nothing is left and would otherwise hold up the event loop.
        m_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (m_fd < 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readAll(); });
    }
    ~SignalReader()
    {
        // The notifier goes first, so that Qt does not watch a descriptor already closed.
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }

private:
    void readAll()
    {
        signalfd_siginfo info {};
        // Several signals may wait behind one activation, so records are read until a whole one no
        // longer comes. Pending signals of the same number merge, so two quick SIGHUPs may give a
        // single reload, which reads the file as it is by then.
        while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info)) {
            if (info.ssi_signo == SIGHUP)
                reload();
            else
                QCoreApplication::quit();
        }
    }

    void reload()
    {
        service::ConfigLoad load = service::loadServiceConfig(m_configPath);
        if (!load.config) {
            m_log.write(QStringLiteral("reload"),
                        load.error
                            + QStringLiteral(" (on SIGHUP; the running configuration stays)"));
            return;
        }
        m_daemon.reconfigure(std::move(*load.config));
    }

    Daemon &m_daemon;
    QString m_configPath;
    ServiceLog &m_log;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

bool blockServiceSignals(QString &error)
{
    const sigset_t set = serviceSignals();
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        error = QStringLiteral("cannot block signals: ")
            + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

int runProgram(const CommandLine &c)
{
    if (!c.error.isEmpty()) {
        printLine(stderr, "tkv40d: " + c.error + " (see --help)");
        return ExitUsage;
    }
    if (c.help) {
        std::fputs(usageText().toLocal8Bit().constData(), stdout);
        return ExitOk;
    }
    if (c.version) {
        printLine(stdout, versionText());
        return ExitOk;
    }
    if (c.check)
        return checkConfig(c);
    service::ConfigLoad load = service::loadServiceConfig(c.configPath);
    if (!load.config) {
        printLine(stderr, "tkv40d: " + load.error);
        return ExitUsage;
    }
    // By default, writing to a socket or pipe whose other end has closed would end the process.
    // With the signal ignored, the write fails with EPIPE and the caller can handle it.
    std::signal(SIGPIPE, SIG_IGN);
    RealClock clock;
    ServiceLog log(clock, [](const QString &line) { printLine(stderr, "tkv40d: " + line); });
    DaemonOptions options;
    options.log = [&log](const QString &kind, const QString &line) { log.write(kind, line); };
    Daemon daemon(std::move(*load.config), options);
    daemon.addPart(std::make_unique<MqttPart>(daemon));
    // Declared after the daemon and the log, to which it holds references, so it is destroyed
    // before them. A signal that comes during the start waits in the descriptor until the event
    // loop runs.
    SignalReader signalReader(daemon, c.configPath, log);
    if (!signalReader.valid()) {
        printLine(stderr,
                  QStringLiteral("tkv40d: cannot watch signals: ")
                      + QString::fromLocal8Bit(std::strerror(errno)));
        return ExitFailure;
    }
    const std::string socket = lendSocketPath(std::getenv("XDG_RUNTIME_DIR"));
    daemon.addPart(std::make_unique<LendPart>(daemon, socket, lendGroup(socket)));
    QString error;
    if (!daemon.start(error)) {
        // The event loop has not been entered yet, so lines queued for it are written here, ahead
        // of the reason for the failure.
        log.flush();
        printLine(stderr, "tkv40d: " + error);
        return ExitFailure;
    }
    QCoreApplication::exec();
    // The event loop has ended, so this line and those logged while the ports stop are written by
    // the flush() below at the latest.
    log.write(QStringLiteral("stop"), QStringLiteral("stopping: each port finishes its request"));
    daemon.stop();
    log.write(QStringLiteral("stop"), QStringLiteral("stopped; the history is written"));
    log.flush();
    return ExitOk;
}

} // namespace tkv::daemon
