#include "E2eSupport.h"

#include "MonitorBox.h"
#include "RoundIndicator.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

bool ChildProcess::start(const QString &program, const QStringList &arguments)
{
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    m_pid = m_process.processId();
    return true;
}

void ChildProcess::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(pid_t(m_pid), SIGTERM);
    if (!m_process.waitForFinished(5000)) {
        ::kill(pid_t(m_pid), SIGKILL);
        m_process.waitForFinished(5000);
    }
    m_pid = 0;
}

QStringList ChildProcess::outputLines()
{
    m_out += m_process.readAllStandardOutput();
    QStringList lines = QString::fromUtf8(m_out).split(QLatin1Char('\n'));
    lines.removeLast(); // the unfinished rest
    return lines;
}

QString ChildProcess::errorOutput()
{
    return QString::fromUtf8(m_process.readAllStandardError());
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() >= timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

LiveConsole::LiveConsole(const PortTable &table)
    : library(table)
{
    window = std::make_unique<frmMain>(platform, library);
}

LiveConsole::~LiveConsole()
{
    window.reset();
}

bool LiveConsole::open(const QString &port, const QString &rate)
{
    auto *ports = window->findChild<QComboBox *>("ComboPort");
    auto *rates = window->findChild<QComboBox *>("Combt");
    ports->setCurrentIndex(ports->findText(port));
    rates->setCurrentIndex(rates->findText(rate));
    click("cmdOpenPort");
    return window->oComm->PortOpen();
}

void LiveConsole::close()
{
    click("cmdClosePort");
}

void LiveConsole::click(const char *button)
{
    if (auto *widget = window->findChild<QPushButton *>(QString::fromLatin1(button)))
        widget->click();
}

int LiveConsole::receivedCount() const
{
    return int(monitor().count(QStringLiteral("接收: ")));
}

bool LiveConsole::clickAndAwaitReply(const char *button, int timeoutMs)
{
    const int before = receivedCount();
    click(button);
    return waitFor([&] { return receivedCount() > before; }, timeoutMs);
}

QString LiveConsole::text(const char *lineEdit) const
{
    auto *edit = window->findChild<QLineEdit *>(QString::fromLatin1(lineEdit));
    return edit ? edit->text() : QStringLiteral("<missing>");
}

void LiveConsole::setText(const char *lineEdit, const QString &value)
{
    window->findChild<QLineEdit *>(QString::fromLatin1(lineEdit))->setText(value);
}

int LiveConsole::entry(const char *list) const
{
    return window->findChild<QComboBox *>(QString::fromLatin1(list))->currentIndex();
}

void LiveConsole::select(const char *list, int index)
{
    window->findChild<QComboBox *>(QString::fromLatin1(list))->setCurrentIndex(index);
}

std::uint32_t LiveConsole::fill(const char *indicator) const
{
    return window->findChild<RoundIndicator *>(QString::fromLatin1(indicator))->FillColor();
}

QString LiveConsole::monitor() const
{
    return window->txtMonitor->Text();
}

QString scratchPath(QTemporaryDir &dir, const QString &name)
{
    return dir.path() + QLatin1Char('/') + name;
}
