#include "RequestCycle.h"

#include "RegisterMap.h"
#include "RtuFrame.h"

#include <QCoreApplication>

#include <utility>

namespace {

// The monitor's heads of a sent and a received frame, each on a line of its own.
QString sentLabel()
{
    return QCoreApplication::translate("RequestCycle", "发送: ") + QStringLiteral("\r\n");
}

QString receivedLabel()
{
    return QCoreApplication::translate("RequestCycle", "接收: ") + QStringLiteral("\r\n");
}

} // namespace

RequestCycle::RequestCycle(cComm &oComm, tkv::Timer &Timer1, tkv::MessageBox &messageBox,
                           std::int32_t &ReqKind, const bool &AllowMonitor, Decoder decoder,
                           Monitor appendMonitor)
    : m_oComm(oComm)
    , m_Timer1(Timer1)
    , m_messageBox(messageBox)
    , m_ReqKind(ReqKind)
    , m_AllowMonitor(AllowMonitor)
    , m_decoder(std::move(decoder))
    , m_appendMonitor(std::move(appendMonitor))
{
    m_commConnection = m_oComm.OnComm.connect([this] { oComm_OnComm(); });
    m_timerConnection = m_Timer1.Tick.connect([this] { Timer1_Timer(); });
}

ByteArray RequestCycle::requestFrame(const QString &text)
{
    return tkv::rtu::framed(GetByteArrForHexString(text.toStdString(), " "));
}

void RequestCycle::SendCommand(const QString &text)
{
    const ByteArray bytes = requestFrame(text);
    if (m_oComm.PortOpen()) {
        m_oComm.SendData(bytes);
        if (m_AllowMonitor)
            m_appendMonitor(sentLabel() + QString::fromStdString(GetHEXString(bytes)));
    } else {
        m_messageBox.show(QCoreApplication::translate("RequestCycle", "串口未打开!"),
                          tkv::MessageIcon::Information);
    }
}

void RequestCycle::oComm_OnComm()
{
    if (m_ReqKind == RegisterMap::Kind::TakesNoReplies)
        return;
    // Off and on again: the reply is taken one full interval after the last frame end.
    m_Timer1.setEnabled(false);
    m_Timer1.setEnabled(true);
}

void RequestCycle::Timer1_Timer()
{
    m_Timer1.setEnabled(false);
    if (m_ReqKind != RegisterMap::Kind::TakesNoReplies) {
        ParseReply();
        ReplyTaken.raise();
    }
}

void RequestCycle::ParseReply()
{
    if (m_ReqKind == RegisterMap::Kind::TakesNoReplies)
        return;
    const ByteArray data = m_oComm.GetData();
    if (data.size() < 2)
        return;
    // A frame longer than a CRC can cover is no reply of this module.
    if (data.size() > 32767 || !CheckCRC(data, static_cast<std::int16_t>(data.size())))
        return;
    // The decoder reads only what the reply holds, so the log line below is written whatever
    // it met.
    m_decoder(m_ReqKind, data);
    if (m_AllowMonitor)
        m_appendMonitor(receivedLabel() + QString::fromStdString(GetHEXString(data)));
}
