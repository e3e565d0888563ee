/*
 * Drives the main window as a user would, by finding its controls under their object names,
 * setting them and clicking. Replies arrive through the event loop, so a test clicks, lets waitFor
 * run the loop and then reads the controls or the monitor text. Replies are counted by their label
 * in that text, which ties the count to the window's Chinese wording. A port has to be opened
 * before a button's reply can be awaited.
 */
#include "E2eSupport.h"

#include "EventLoop.h"
#include "MonitorBox.h"
#include "QtSerialLibrary.h"
#include "RoundIndicator.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <set>

namespace {

std::set<int> networkPortsOf(const PortTable &table)
{
    std::set<int> ports;
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n) {
        if (table.kind(n) != PortKind::Local)
            ports.insert(n);
    }
    return ports;
}

} // namespace

// The raw pointer is taken while the network part is still owned here. The library's factory then
// moves the part out, so it can hand it over only once, and network keeps pointing at the same
// object.
LiveConsole::LiveConsole(const PortTable &table)
    : m_networkPart(std::make_unique<NetworkSerialLibrary>(table, clock))
    , network(m_networkPart.get())
    , library(std::make_unique<QtSerialLibrary>(table), networkPortsOf(table),
              [this] { return std::unique_ptr<SerialLibrary>(std::move(m_networkPart)); })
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
    return window->oComm()->PortOpen();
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
    // Counted before the click, so that a reply logged during the click itself still ends the
    // wait.
    const int before = receivedCount();
    click(button);
    return tkv::test::waitFor([&] { return receivedCount() > before; }, timeoutMs);
}

QString LiveConsole::text(const char *lineEdit) const
{
    auto *edit = window->findChild<QLineEdit *>(QString::fromLatin1(lineEdit));
    // A misspelt name gives a text that fails the caller's comparison.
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
