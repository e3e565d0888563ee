/*
 * Owns the port object, the request-reply cycle and the scan engine, and passes their events on as
 * its own. The cycle and the scan work on the same port object, the same m_Timer1 and the same
 * m_ReqKind. load has to come first: before it and after unload, the calls that send, forward or
 * scan find null pointers and do nothing. A scan runs from startScan until the engine raises
 * AllOK, which frees the engine and raises ScanFinished.
 */
#include "ConsoleLink.h"

#include "RegisterMap.h"

#include <QCoreApplication>

ConsoleLink::ConsoleLink(SerialLibrary &library, tkv::Clock &clock, tkv::MessageBox &messageBox)
    : m_library(library)
    , m_clock(clock)
    , m_messageBox(messageBox)
    , m_Timer1(clock)
    , m_timerPCComm(clock)
{
    m_Timer1.setInterval(ReplyWaitMs);
    m_Timer1.setEnabled(false);
}

ConsoleLink::~ConsoleLink()
{
    unload();
}

void ConsoleLink::load()
{
    m_AllowMonitor = true;
    m_oAC = std::make_unique<cAutoComm>(m_clock);
    m_oComm = std::make_unique<cComm>(m_library, m_clock);
    m_oComm->InitObject(m_timerPCComm);
    // The cycle is handed the port object, so that must exist first; unload takes them down in the
    // reverse order.
    m_cycle = std::make_unique<RequestCycle>(
        *m_oComm, m_Timer1, m_messageBox, m_ReqKind, m_AllowMonitor,
        [this](std::int32_t kind, const ByteArray &reply) { ReplyAccepted.raise(kind, reply); },
        [this](const QString &line) { LogLine.raise(line); });
    m_takenConnection = m_cycle->ReplyTaken.connect([this] {
        // Cleared before the event is passed on: a listener that sends its next request from
        // ReplyTaken sets the flag again, and clearing it afterwards would lose that.
        m_pending = false;
        ReplyTaken.raise();
    });
    m_noticeLog = std::make_unique<PortNoticeLog>(
        m_library, [this](const QString &line) { LogLine.raise(line); });
}

void ConsoleLink::unload()
{
    if (m_unloaded)
        return;
    // Set before the teardown, so a second call, such as the destructor's after an explicit
    // unload, returns at once.
    m_unloaded = true;
    // Nothing is heard from the cycle, the library or a running scan once the unload has begun.
    m_noticeLog.reset();
    m_takenConnection.disconnect();
    m_cycle.reset();
    disconnectScan();
    m_scanning = false;
    m_pending = false;
    if (m_oComm)
        m_oComm->CloseComm();
    m_oAC.reset();
    m_oComm.reset();
}

void ConsoleLink::SendCommand(const QString &text)
{
    if (!m_cycle)
        return;
    // The cycle writes only to an open port.
    const bool writes = m_oComm->PortOpen();
    m_cycle->SendCommand(text);
    // With the port closed the cycle still gets the text, but nothing becomes pending.
    if (writes) {
        m_pending = true;
        m_sentAt = m_clock.tickCount();
    }
}

// No timer ends the wait: an overdue request is dropped only when someone asks. If it was sent at
// tick 0xFFFFFFF0 and the count is now 0x10, the unsigned difference is 32.
bool ConsoleLink::requestPending()
{
    // Unsigned: right across the wrap of the tick count.
    if (m_pending && std::uint32_t(m_clock.tickCount() - m_sentAt) >= PendingLimitMs)
        m_pending = false;
    return m_pending;
}

void ConsoleLink::oComm_OnComm()
{
    if (m_cycle)
        m_cycle->oComm_OnComm();
}

void ConsoleLink::Timer1_Timer()
{
    if (m_cycle)
        m_cycle->Timer1_Timer();
}

void ConsoleLink::ParseReply()
{
    if (m_cycle)
        m_cycle->ParseReply();
}

void ConsoleLink::startScan(const ByteArray &probe)
{
    if (!m_oComm)
        return;
    m_ReqKind = RegisterMap::Kind::TakesNoReplies;
    m_scanning = true;

    // Each scan gets a new engine, which replaces the one from load or from an earlier scan.
    m_oAC = std::make_unique<cAutoComm>(m_clock);
    cAutoComm &engine = *m_oAC;
    m_startConnection = engine.StartDetect.connect(
        [this](std::int32_t port, std::int32_t rate) { oAC_StartDetect(port, rate); });
    m_endConnection
        = engine.EndDetect.connect([this](std::int32_t port, std::int32_t rate, bool isOK) {
              oAC_EndDetect(port, rate, isOK);
          });
    m_recvConnection = engine.RecvData.connect(
        [this](ByteArray &outData, bool &isContinue) { oAC_RecvData(outData, isContinue); });
    m_allOkConnection = engine.AllOK.connect([this] { oAC_AllOK(); });
    engine.InitComm(*m_oComm, m_Timer1, probe);
    // Started only after the handlers are connected, so that no event is missed. AllOK frees the
    // engine, so the reference must not be used after this call.
    engine.StartAutoDetect();
}

void ConsoleLink::oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate)
{
    LogLine.raise(QCoreApplication::translate("ConsoleLink", "开始检测: COM-%1, 波特率 = %2")
                      .arg(QString::number(CurCommPort), QString::number(CurBaudrate)));
}

void ConsoleLink::oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK)
{
    const QString verdict = isOK ? QCoreApplication::translate("ConsoleLink", "通讯正常")
                                 : QCoreApplication::translate("ConsoleLink", "通讯超时");
    LogLine.raise(QCoreApplication::translate("ConsoleLink", "完成检测: COM-%1, 波特率 = %2, %3")
                      .arg(QString::number(CurCommPort), QString::number(CurBaudrate), verdict));
}

void ConsoleLink::oAC_RecvData(ByteArray &outData, bool &isContinue)
{
    const std::string hex = m_oAC ? m_oAC->GetHEXString(outData) : GetHEXString(outData);
    LogLine.raise(QCoreApplication::translate("ConsoleLink", "收到: ") + QStringLiteral("\r\n    ")
                  + QString::fromStdString(hex));
    // The flag goes back to the engine by reference; false asks it not to go on after this answer.
    isContinue = false;
    if (m_oAC)
        DeviceFound.raise(m_oAC->ComPort(), m_oAC->Baudrate());
}

void ConsoleLink::oAC_AllOK()
{
    LogLine.raise(QCoreApplication::translate("ConsoleLink", "检测完成!"));
    // Released from within its own last event: the engine touches nothing after raising it.
    disconnectScan();
    m_oAC.reset();
    m_scanning = false;
    // Raised last, with the engine gone and m_scanning false, so a listener may start another scan
    // from here.
    ScanFinished.raise();
}

// unload calls this even when no scan has run, so it must also work on connections that were never
// made.
void ConsoleLink::disconnectScan()
{
    m_startConnection.disconnect();
    m_endConnection.disconnect();
    m_recvConnection.disconnect();
    m_allOkConnection.disconnect();
}
