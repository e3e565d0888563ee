#pragma once

// The service's requests to the modules of one port over the client library's link, the one
// tkv40ctl uses: its line settings, its reply reading (the adapter's echo learnt, a gateway's
// exceptions as no reply) and the program's serial library, so that every entry of the port
// table works (a device, COMn, rfc2217://, tcp://, modbus-tcp://).
//
// With rs485 = true the link turns on the driver's RS-485 direction control at each open.
//
// Made, used and destroyed on the port's own thread, as the serial library asks. A port that
// cannot be opened, or whose line was lost, is opened again at the next request once
// ReopenAfterMs have passed since the last try; meanwhile every request is a time-out.

#include "Link.h"
#include "ModuleTransport.h"
#include "ServiceConfig.h"

#include <QString>

#include <functional>
#include <memory>

namespace tkv::daemon {

// The line of a port section: its rate, parity and stop bits, 8 data bits.
rtu::LineSettings lineOf(const service::PortConfig &port);
// "9600 8N1".
QString lineTextOf(const service::PortConfig &port);

class LinkTransport final : public service::ModuleTransport
{
public:
    static constexpr int ReopenAfterMs = 5'000;

    // log: one line when the port cannot be opened (once until it opens again) and when its
    // line is lost.
    LinkTransport(const service::PortConfig &port, std::function<void(const QString &)> log);
    ~LinkTransport() override;

    // Opens the port now: true once open; false with the reason said to the log.
    bool open();
    bool isOpen() const { return m_link && m_link->isOpen() && !m_link->lost(); }
    // Why the port is not open, for the dashboard: empty while it is.
    const QString &problem() const { return m_problem; }
    // What to do about it, where the diagnosis of the port knows; else empty.
    const QString &fix() const { return m_fix; }

    service::ReadResult read(int station, const catalogue::Register &reg) override;
    service::WriteResult write(int station, const catalogue::Register &reg,
                               std::uint16_t word) override;
    // The frame on the port's open line as it is, and the line's bytes as they come: no framing
    // of its own, since the program that lent the line reads its replies itself.
    service::RawOutcome exchange(const service::RawExchange &exchange) override;

    // The port's library and number while open, for the scan; null before the first open.
    SerialLibrary *library() { return m_library.get(); }
    int portNumber() const { return m_number; }
    // Closes the link (the scan opens the port itself), keeping the library.
    void close();

private:
    // Open, or opened again now that ReopenAfterMs have passed.
    bool ready();

    service::PortConfig m_port;
    std::function<void(const QString &)> m_log;
    std::unique_ptr<SerialLibrary> m_library;
    int m_number = 0;
    std::unique_ptr<client::Link> m_link;
    std::function<std::int64_t()> m_nowMs;
    std::optional<std::int64_t> m_lastTryMs;
    QString m_problem;
    QString m_fix;
};

} // namespace tkv::daemon
