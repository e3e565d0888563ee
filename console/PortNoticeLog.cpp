/*
 * Turns each notice the serial library raises about a port into one translated line and passes it
 * to the callback given at construction; when the library offers no notice source, nothing is
 * connected and the callback is never called.
 */
#include "PortNoticeLog.h"

#include "SerialLibrary.h"

#include <QCoreApplication>

PortNoticeLog::PortNoticeLog(SerialLibrary &library, std::function<void(const QString &)> append)
    : m_append(std::move(append))
{
    if (PortNotices *notices = library.portNotices()) {
        m_connection = notices->Raised.connect(
            [this](int port, PortNotice notice) { m_append(line(port, notice)); });
    }
}

QString PortNoticeLog::line(int port, PortNotice notice)
{
    switch (notice) {
    case PortNotice::ConnectFailed:
        return QCoreApplication::translate("PortNoticeLog", "网络端口连接失败: COM-%1").arg(port);
    case PortNotice::ConnectionLost:
        return QCoreApplication::translate("PortNoticeLog", "网络端口连接断开: COM-%1").arg(port);
    case PortNotice::UnitZero:
        return QCoreApplication::translate(
            "PortNoticeLog", "网络端口: 网关可能不转发站号 0 的应答, 站号 1 至 247 更可靠");
    // Leaves the switch for the text below it, so a value outside the enumeration also gets a
    // line.
    case PortNotice::LineSettingsFixed:
        break;
    }
    return QCoreApplication::translate("PortNoticeLog",
                                       "网络端口: 波特率等串口参数由设备服务器决定");
}
