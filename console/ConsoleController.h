#pragma once

// The device console's behaviour behind the main window's controls: the 27 request buttons of
// the register map, the decoding of replies into the fields, the monitor log, and the auto-find's
// controls. The link (ConsoleLink) owns the port, the request-reply cycle and the scan; this
// controller turns clicks into its requests and shows what it raises. It finds the controls by
// their object names in the window's widget tree, so it works on any tree that holds them (the
// real main window, or a test's).
//
// Controls used, by object name: QLineEdit Slaveaddr, CH1, fhGPRSaddr, zhsj, just1, random_ID,
// SNEDTIME; QComboBox bt, LEDMS, protocol, usart_stop, usart_PS, ComboPort, Combt;
// RoundIndicator LEDEN, autosenden; MonitorBox txtMonitor; the buttons of RegisterMap::commands()
// and Command1. A control that is missing is skipped where it would be used.

#include "Codec.h"
#include "ConsoleLink.h"
#include "Event.h"
#include "RegisterMap.h"
#include "Services.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QWidget;
class MonitorBox;

class ConsoleController
{
public:
    // The window's tree and services; all must outlive the controller.
    struct Bindings
    {
        QWidget &window; // the root of the widget tree that holds the controls
        tkv::MessageBox &messageBox;
        ConsoleLink &link; // loaded: its port object exists
    };

    // Connects the buttons and listens to the link's events.
    explicit ConsoleController(const Bindings &bindings);
    ~ConsoleController();
    ConsoleController(const ConsoleController &) = delete;
    ConsoleController &operator=(const ConsoleController &) = delete;

    // Appends line to the monitor box, which keeps itself within its bound.
    void AppendMonitor(const QString &line);

    // A click of one of the register map's buttons (by object name); unknown names do nothing.
    void commandClicked(const QString &button);

    // Decodes an accepted reply into the window by kind.
    void decodeReply(std::int32_t reqKind, const ByteArray &reply);

    // The auto-find: blanks CH1, just1 and fhGPRSaddr, selects entry 0 of bt, disables Command1
    // and has the link start a scan with the broadcast probe 00 03 00 00 00 05 plus CRC.
    void Command1_Click();
    // The scan heard the module: selects its port in ComboPort (none when the port is not
    // listed) and its rate in Combt (unchanged when not listed).
    void selectFound(std::int32_t port, std::int32_t rate);
    // The scan has ended: Command1 is enabled again.
    void scanFinished();

private:
    template<typename T>
    T *control(const char *name) const;
    void blank(const RegisterMap::Command &command);
    // The value bytes of command's request from its control (none for a read); when the control
    // holds no valid value, shows why and gives none.
    std::optional<RegisterMap::ValueBytes> requestValue(const RegisterMap::Command &command);
    // The station address text from Slaveaddr; when it is not valid, shows why and gives none.
    std::optional<QString> stationAddress();

    Bindings m_b;
    MonitorBox *m_monitor = nullptr;
    tkv::Connection m_replyConnection;
    tkv::Connection m_logConnection;
    tkv::Connection m_foundConnection;
    tkv::Connection m_finishedConnection;
    std::vector<QMetaObject::Connection> m_clicks;
};
