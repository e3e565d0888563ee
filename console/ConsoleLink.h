#pragma once

// The console's link to the module, owned in one place: the port object and its poll, the reply
// timer, the pending request kind, the monitoring switch, the request-reply cycle and the scan
// engine with its wiring. It knows no widget: what it learns it raises as events, and the
// window's controller shows it.
//
// Events, each raised synchronously (every listener runs before the call that caused it
// returns):
// - ReplyAccepted(kind, bytes): a reply whose CRC holds was taken while kind named a decoding;
//   raised before the reply's log line.
// - LogLine(line): a line for the monitor box (a request sent, a reply taken, a step of the scan,
//   what the serial library tells of a network port's connection and line settings).
// - DeviceFound(port, rate): the scan heard a reply on port at rate; raised after its log line.
// - ScanFinished(): the scan has ended and its engine has been released.
// - ReplyTaken(): the reply timer's tick has taken what the port gathered (see requestPending).

#include "Codec.h"
#include "Event.h"
#include "PortNoticeLog.h"
#include "RequestCycle.h"
#include "Services.h"
#include "Timer.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <QString>

#include <cstdint>
#include <memory>

class SerialLibrary;

class ConsoleLink
{
public:
    // The reply timer's interval: a reply is taken this long after its last frame end.
    static constexpr int ReplyWaitMs = 300;
    // A request counts as pending no longer than this after its write: a module that does not
    // answer leaves the line free again. A reply at 300 baud, its frame end and the reply timer
    // together take less.
    static constexpr std::uint32_t PendingLimitMs = 1000;

    // Nothing is made until load(): no port object, no scan object, the reply timer disabled at
    // 300 ms. library, clock and messageBox must outlive the link.
    ConsoleLink(SerialLibrary &library, tkv::Clock &clock, tkv::MessageBox &messageBox);
    // Runs the unload if it has not run.
    ~ConsoleLink();
    ConsoleLink(const ConsoleLink &) = delete;
    ConsoleLink &operator=(const ConsoleLink &) = delete;

    // The window's load: turns monitoring on, makes the scan object and the port object, hands
    // the poll timer to the port object and attaches the request cycle, which becomes Timer1's
    // first listener (a scan engine borrows the timer later and must hear each tick after it).
    void load();
    // The window's unload: closes the port and releases the cycle, the scan object and the port
    // object. Runs once; the timers stay, stopped.
    void unload();

    // The port object and the scan object; null before the load and after the unload, and the
    // scan object also between the end of a scan and the next one.
    std::unique_ptr<cComm> &oComm() { return m_oComm; }
    std::unique_ptr<cAutoComm> &oAC() { return m_oAC; }
    tkv::Timer &Timer1() { return m_Timer1; }
    tkv::Timer &timerPCComm() { return m_timerPCComm; }
    // The pending request kind (RegisterMap::Kind): -1 while a scan owns the replies.
    std::int32_t &ReqKind() { return m_ReqKind; }
    bool &AllowMonitor() { return m_AllowMonitor; }

    // The request cycle's steps; each does nothing before the load and after the unload.
    void SendCommand(const QString &text);
    void oComm_OnComm();
    void Timer1_Timer();
    void ParseReply();

    // Whether a request is pending: from its write until the reply timer's next tick has taken
    // what came (ReplyTaken), or for PendingLimitMs when none comes. A request that was not
    // written (the port closed) is not pending.
    bool requestPending();
    // Whether a scan runs: from startScan until its engine has reported its end.
    bool scanRunning() const { return m_scanning; }

    // Starts a new scan engine on the port object and Timer1 with probe: ReqKind becomes -1, the
    // engine's events are wired to this link's. Does nothing before the load or after the unload.
    void startScan(const ByteArray &probe);
    // The scan engine's events, public so that the window can run them as the engine would.
    void oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate);
    void oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK);
    void oAC_RecvData(ByteArray &outData, bool &isContinue);
    void oAC_AllOK();

    tkv::Event<std::int32_t, const ByteArray &> ReplyAccepted;
    tkv::Event<const QString &> LogLine;
    tkv::Event<std::int32_t, std::int32_t> DeviceFound;
    tkv::Event<> ScanFinished;
    tkv::Event<> ReplyTaken;

private:
    void disconnectScan();

    SerialLibrary &m_library;
    tkv::Clock &m_clock;
    tkv::MessageBox &m_messageBox;
    // The timers are declared before the objects that borrow them, so they outlive them.
    tkv::Timer m_Timer1;
    tkv::Timer m_timerPCComm; // the port object's 50 ms poll, handed to it at load
    std::unique_ptr<cAutoComm> m_oAC;
    std::unique_ptr<cComm> m_oComm;
    std::unique_ptr<RequestCycle> m_cycle;
    std::unique_ptr<PortNoticeLog> m_noticeLog;
    bool m_AllowMonitor = false;
    std::int32_t m_ReqKind = 0;
    bool m_unloaded = false;
    bool m_scanning = false;
    bool m_pending = false;
    std::uint32_t m_sentAt = 0; // tick count of the pending request's write
    tkv::Connection m_takenConnection;
    tkv::Connection m_startConnection;
    tkv::Connection m_endConnection;
    tkv::Connection m_recvConnection;
    tkv::Connection m_allOkConnection;
};
