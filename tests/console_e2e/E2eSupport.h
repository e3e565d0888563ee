#pragma once

// Helpers of the end-to-end tests: child processes that the test starts and stops by their
// process id, waiting on the real event loop with a deadline, and the main window on real
// serial ports (pseudo-terminals) in real time.

#include "ConsoleController.h"
#include "QtSerialLibrary.h"
#include "Recorders.h"
#include "Services.h"
#include "frmMain.h"

#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A program the test runs; stopped with SIGTERM to its process id (then SIGKILL if it does not
// end within 5 s) when stop() is called or the object goes.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool start(const QString &program, const QStringList &arguments);
    void stop();
    qint64 pid() const { return m_pid; }
    // Complete lines of standard output so far.
    QStringList outputLines();
    QString errorOutput();

private:
    QProcess m_process;
    qint64 m_pid = 0;
    QByteArray m_out;
};

// Runs the event loop until condition holds or timeoutMs have passed; returns condition().
bool waitFor(const std::function<bool()> &condition, int timeoutMs);
// Runs the event loop for ms milliseconds.
void runFor(int ms);

struct MemorySettingsStore final : tkv::SettingsStore
{
    void save(const QString &appKey, const QString &section, const QString &key,
              const QString &value) override
    {
        values[appKey + '/' + section + '/' + key] = value;
    }
    QString read(const QString &appKey, const QString &section, const QString &key,
                 const QString &defaultValue) override
    {
        return values.value(appKey + '/' + section + '/' + key, defaultValue);
    }
    QMap<QString, QString> values;
};

// The main window on the real clock, its ports given by table.
class LiveConsole
{
public:
    explicit LiveConsole(const PortTable &table);
    ~LiveConsole();

    // Selects the port and rate and presses the open button; true when the port is open.
    bool open(const QString &port, const QString &rate);
    void close();
    void click(const char *button);
    // Clicks the button and waits until the window has logged one more accepted reply.
    bool clickAndAwaitReply(const char *button, int timeoutMs = 3000);
    int receivedCount() const;
    QString text(const char *lineEdit) const;
    void setText(const char *lineEdit, const QString &text);
    int entry(const char *list) const;
    void select(const char *list, int entry);
    std::uint32_t fill(const char *indicator) const;
    QString monitor() const;

    tkv::RealClock clock;
    RecordingMessageBox messageBox;
    MemorySettingsStore settings;
    RecordingShell shell;
    tkv::Platform platform {clock, messageBox, settings, shell, QStringLiteral("tkv40-e2e")};
    QtSerialLibrary library;
    std::unique_ptr<frmMain> window;
};

// A folder for links and files of one test, removed afterwards.
QString scratchPath(QTemporaryDir &dir, const QString &name);
