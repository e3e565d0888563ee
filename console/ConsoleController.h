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

#include <cstddef>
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
    // While clicks are held, a request that can be built waits whole (its kind, its blanking and
    // its sending) until they are released; a field that holds no valid value says so at once.
    void commandClicked(const QString &button);

    // Holds the clicks from now on, or releases them: the held ones then run in the order they
    // came, as if clicked now. At most MaxHeldClicks wait; more are dropped.
    void holdClicks(bool hold);
    static constexpr std::size_t MaxHeldClicks = 64;

    // The read of kind's button sent to station (a station-address text, two hex digits) as its
    // click sends it: the kind set, the field blanked, the request sent; never held. False, and
    // nothing done, for a kind that no read button sets.
    bool sendRead(std::int32_t kind, const QString &station);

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
    // A request built from a click: its button's row and its command text.
    struct Request
    {
        const RegisterMap::Command *command;
        QString text;
    };

    template<typename T>
    T *control(const char *name) const;
    // Sets the request's kind, blanks a read's field and sends it.
    void issue(const Request &request);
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
    bool m_holding = false;
    std::vector<Request> m_held;
};
