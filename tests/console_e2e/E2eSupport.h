#pragma once

// The main window of the end-to-end tests, on real serial ports (pseudo-terminals) in real
// time. The peers run as tkv::test::ChildProcess; tkv::test::waitFor waits on the event loop.

#include "ConsoleController.h"
#include "Deadline.h"
#include "NetworkSerialLibrary.h"
#include "Recorders.h"
#include "RoutedSerialLibrary.h"
#include "Services.h"
#include "frmMain.h"

#include <QString>

#include <cstdint>
#include <memory>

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
    bool clickAndAwaitReply(const char *button, int timeoutMs = tkv::test::PatienceMs);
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

private:
    // Made at once and handed to the library at its first network port.
    std::unique_ptr<NetworkSerialLibrary> m_networkPart;

public:
    // The program's library as the window gets it (SystemSerialLibrary.h), with its network
    // part within the test's reach.
    NetworkSerialLibrary *network;
    RoutedSerialLibrary library;
    std::unique_ptr<frmMain> window;
};
