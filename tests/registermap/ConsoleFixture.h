#pragma once

// The main window over a scripted serial library on virtual time, with recording stand-ins for
// the message box, the settings store and the shell. Port 1 is present; the window opens it at
// 9600 baud unless told otherwise.

#include "ConsoleController.h"
#include "FakeSerialLibrary.h"
#include "Frames.h"
#include "Recorders.h"
#include "VirtualClock.h"
#include "frmMain.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

class ConsoleFixture
{
public:
    // ports: the port numbers present when the window loads.
    explicit ConsoleFixture(std::initializer_list<int> ports = {1});
    ~ConsoleFixture();

    // Selects COM<port> and the rate in the window and presses the open button.
    void openPort(int port = 1, const QString &rate = QStringLiteral("9600"));

    // The module's answer to the next request written to port 1: bytes (a CRC is appended when
    // addCrc) arrive delayMs after the write.
    void replyWith(const ByteArray &bytes, bool addCrc = true, std::uint64_t delayMs = 10);

    void click(const char *button);
    QLineEdit *edit(const char *name) const;
    QComboBox *list(const char *name) const;
    QString monitor() const;
    // What the monitor box gained since the last call (or since the window loaded).
    QString newMonitorText();
    // Requests written to port since the last call, as spaced hex.
    std::vector<std::string> newWrites(int port = 1);

    tkv::VirtualClock clock;
    FakeSerialLibrary library {clock};
    RecordingMessageBox messageBox;
    MemorySettingsStore settings;
    RecordingShell shell;
    RecordingFileDialog fileDialog;
    tkv::Platform platform {clock,     messageBox, settings, shell, QStringLiteral("tkv40-test"),
                            fileDialog};
    std::unique_ptr<frmMain> window;

private:
    qsizetype m_seenMonitor = 0;
    std::map<int, std::size_t> m_seenWrites;
    ByteArray m_nextReply;
    std::uint64_t m_replyDelay = 10;
};

using tkv::test::withCrc;
ByteArray hexBytes(const char *text);
