#pragma once

// The device console's behaviour behind the main window's controls: the 27 request buttons of
// the register map, the request-reply cycle with its monitor log, and the auto-find that scans
// the serial ports for the module. It finds the controls by their object names in the window's
// widget tree, so it works on any tree that holds them (the real main window, or a test's).
//
// Controls used, by object name: QLineEdit Slaveaddr, CH1, fhGPRSaddr, zhsj, just1, random_ID,
// SNEDTIME; QComboBox bt, LEDMS, protocol, usart_stop, usart_PS, ComboPort, Combt;
// RoundIndicator LEDEN, autosenden; MonitorBox txtMonitor; the buttons of RegisterMap::commands()
// and Command1. A control that is missing is skipped where it would be used.

#include "Codec.h"
#include "Event.h"
#include "RegisterMap.h"
#include "RequestCycle.h"
#include "Services.h"
#include "Timer.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QWidget;
class MonitorBox;

class ConsoleController
{
public:
    // The window's members that the console works with. All must outlive the controller.
    struct Bindings
    {
        QWidget &window; // the root of the widget tree that holds the controls
        tkv::Clock &clock; // given to every scan engine the auto-find creates
        tkv::MessageBox &messageBox;
        cComm &oComm;
        tkv::Timer &Timer1; // the reply timer, 300 ms; lent to the scan engine during a scan
        std::int32_t &ReqKind;
        bool &AllowMonitor;
        std::unique_ptr<cAutoComm> &oAC; // the window's scan object, replaced at every auto-find
    };

    // The monitor box keeps at most this many characters (about 1 MB of log) ...
    static constexpr int DefaultMonitorLimit = 1'000'000;

    // Connects the buttons and attaches the request cycle to oComm and Timer1; create it before
    // anything else listens to Timer1.
    explicit ConsoleController(const Bindings &bindings);
    ~ConsoleController();
    ConsoleController(const ConsoleController &) = delete;
    ConsoleController &operator=(const ConsoleController &) = delete;

    RequestCycle &cycle() { return m_cycle; }

    // Appends line and CR LF to the monitor box and scrolls to the end. When the box then holds
    // more than the limit, whole lines are dropped at its top until it holds at most seven
    // eighths of the limit, so trimming runs seldom and a day of traffic stays bounded.
    void AppendMonitor(const QString &line);
    void setMonitorLimit(int maxChars) { m_monitorLimit = maxChars; }

    // A click of one of the register map's buttons (by object name); unknown names do nothing.
    void commandClicked(const QString &button);

    // Decodes an accepted reply into the window by kind (the request cycle's decoder).
    void decodeReply(std::int32_t reqKind, const ByteArray &reply);

    // The auto-find: blanks CH1, just1 and fhGPRSaddr, selects entry 0 of bt, disables Command1,
    // sets ReqKind to -1 and starts a new scan engine on the window's port object and Timer1
    // with the broadcast probe 00 03 00 00 00 05 plus CRC.
    void Command1_Click();
    // The scan engine's events: each writes its monitor line; a reply selects its port in
    // ComboPort (none when the port is not listed) and its rate in Combt (unchanged when not
    // listed) and ends the scan; the end releases the engine and enables Command1.
    void oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate);
    void oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK);
    void oAC_RecvData(ByteArray &outData, bool &isContinue);
    void oAC_AllOK();

private:
    template<typename T>
    T *control(const char *name) const;
    void blank(const RegisterMap::Command &command);
    void trimMonitor();

    Bindings m_b;
    RequestCycle m_cycle;
    MonitorBox *m_monitor = nullptr;
    int m_monitorLimit = DefaultMonitorLimit;
    tkv::Connection m_startConnection;
    tkv::Connection m_endConnection;
    tkv::Connection m_recvConnection;
    tkv::Connection m_allOkConnection;
    std::vector<QMetaObject::Connection> m_clicks;
};
