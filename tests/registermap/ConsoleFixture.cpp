/*
 * Drives the main window through its named widgets and reports what it wrote to the monitor box
 * and to the serial ports. A reply is prepared first and waits until the window writes a request;
 * it then arrives in virtual time, so a test has to advance the clock to see its effect. The two
 * "new" readers each remember how far they have read.
 */
#include "ConsoleFixture.h"

#include "MonitorBox.h"

#include <gtest/gtest.h>

ByteArray hexBytes(const char *text)
{
    return GetByteArrForHexString(text, " ");
}

ConsoleFixture::ConsoleFixture(std::initializer_list<int> ports)
{
    for (int port : ports)
        library.addPort(port);
    // A prepared reply serves one request: it is cleared once scheduled, and further requests stay
    // unanswered until the next replyWith.
    library.setResponder([this](int port, const ByteArray &) {
        if (!m_nextReply.empty()) {
            library.arrive(port, m_replyDelay, m_nextReply);
            m_nextReply.clear();
        }
    });
    window = std::make_unique<frmMain>(platform, library);
    m_seenMonitor = monitor().size();
}

ConsoleFixture::~ConsoleFixture()
{
    // Destroys the window while the members declared after it, which the responder uses, still
    // exist.
    window.reset();
}

void ConsoleFixture::openPort(int port, const QString &rate)
{
    list("ComboPort")
        ->setCurrentIndex(
            list("ComboPort")->findText(QStringLiteral("COM") + QString::number(port)));
    list("Combt")->setCurrentIndex(list("Combt")->findText(rate));
    click("cmdOpenPort");
}

void ConsoleFixture::replyWith(const ByteArray &bytes, bool addCrc, std::uint64_t delayMs)
{
    m_nextReply = addCrc ? withCrc(bytes) : bytes;
    m_replyDelay = delayMs;
}

void ConsoleFixture::click(const char *button)
{
    auto *widget = window->findChild<QPushButton *>(QString::fromLatin1(button));
    ASSERT_NE(widget, nullptr) << button;
    widget->click();
}

QLineEdit *ConsoleFixture::edit(const char *name) const
{
    return window->findChild<QLineEdit *>(QString::fromLatin1(name));
}

QComboBox *ConsoleFixture::list(const char *name) const
{
    return window->findChild<QComboBox *>(QString::fromLatin1(name));
}

QString ConsoleFixture::monitor() const
{
    return window->txtMonitor->Text();
}

QString ConsoleFixture::newMonitorText()
{
    const QString text = monitor();
    const QString added = text.mid(m_seenMonitor);
    m_seenMonitor = text.size();
    return added;
}

std::vector<std::string> ConsoleFixture::newWrites(int port)
{
    const std::vector<ByteArray> all = library.writes(port);
    std::vector<std::string> added;
    // A port not asked about before starts at 0, the value the map creates.
    for (std::size_t i = m_seenWrites[port]; i < all.size(); ++i)
        added.push_back(GetHEXString(all[i]));
    m_seenWrites[port] = all.size();
    return added;
}
