/*
 * Carries register reads, writes and raw frames over the link of one port, opening the line on
 * demand. Each request passes through ready(), which keeps a good link, drops a lost one and lets
 * open() try again after a pause. The serial library is built once, at the first opening that
 * finds the port, while each call of open() makes a new link on it. The reason for the last
 * failure stays in m_problem, which also tells open() whether the log has already heard it.
 */
#include "LinkTransport.h"

#include "PortAccess.h"
#include "PortDiagnosis.h"
#include "Reading.h"
#include "SystemSerialLibrary.h"

#include <QElapsedTimer>

namespace tkv::daemon {

rtu::LineSettings lineOf(const service::PortConfig &port)
{
    rtu::LineSettings line;
    line.baud = port.baud;
    // The configuration took only the catalogue's names, so both are found.
    line.parity = rtu::parityNamed(port.parity.toStdString()).value_or(rtu::Parity::None);
    line.stopBits = rtu::stopBitsNamed(port.stopBits.toStdString()).value_or(rtu::StopBits::One);
    return line;
}

QString lineTextOf(const service::PortConfig &port)
{
    const rtu::LineSettings line = lineOf(port);
    return QStringLiteral("%1 %2").arg(line.baud).arg(
        QString::fromStdString(rtu::formatName(line)));
}

LinkTransport::LinkTransport(const service::PortConfig &port,
                             std::function<void(const QString &)> log)
    : m_port(port)
    , m_log(std::move(log))
{
    // The lambda shares the timer's ownership because a std::function must be copyable; any copy
    // of m_nowMs then counts from the same start.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    m_nowMs = [timer] { return timer->elapsed(); };
}

LinkTransport::~LinkTransport() = default;

void LinkTransport::close()
{
    m_link.reset();
}

bool LinkTransport::open()
{
    // Stamped before the try and whatever its result, so the pause in ready() counts from here: a
    // try begun at 12,000 ms lets the next one start from 17,000 ms on.
    m_lastTryMs = m_nowMs();
    m_link.reset();
    // A port that cannot be chosen returns before the library is made, so the next try builds the
    // port table afresh. Once made, the library and its port number are kept for later openings.
    if (!m_library) {
        PortTable table = client::portTableFor(m_port.path);
        QString error;
        m_number = client::choosePort(table, m_port.path, error);
        if (!m_number) {
            m_problem = error;
            m_log(m_port.name + ": " + error);
            return false;
        }
        SerialLibraryOptions options;
        options.log = [this](const QString &line) { m_log(m_port.name + ": " + line); };
        m_library = systemSerialLibrary(table, options);
    }
    client::LinkOptions options;
    options.line = lineOf(m_port);
    options.echo = client::EchoMode::Auto;
    if (m_port.rs485)
        options.rs485 = Rs485Mode {};
    m_link = std::make_unique<client::Link>(*m_library, m_number, options, m_nowMs);
    const int result = m_link->open();
    if (result == 0) {
        // A problem still noted means that an earlier try failed or the line was lost. A first
        // opening that succeeds at once logs nothing.
        if (!m_problem.isEmpty())
            m_log(m_port.name + ": " + m_port.path + " is open again");
        m_problem.clear();
        m_fix.clear();
        return true;
    }
    QString why;
    m_fix.clear();
    // The causes are told apart by asking the failed link, so it must live until the reason is
    // copied out and is dropped only after the chain. The last branch is what remains: the port is
    // open and ready, yet open() failed, which is put down to the line settings.
    if (m_link->rs485Refused()) {
        why = QStringLiteral("the port does not take the driver's RS-485 mode (rs485 = true)");
    } else if (!m_link->isOpen()) {
        const client::PortReport report
            = client::diagnoseHere(m_port.path, client::openResultOf(result));
        why = report.problem;
        m_fix = report.fix;
    } else if (!m_link->readiness().ready) {
        why = QString::fromStdString(m_link->readiness().why);
    } else {
        why = "cannot set the line to " + lineTextOf(m_port);
    }
    m_link.reset();
    const QString problem = "cannot open " + m_port.path + ": " + why;
    // Said once until it changes, not at every try.
    if (problem != m_problem)
        m_log(m_port.name + ": " + problem);
    m_problem = problem;
    return false;
}

bool LinkTransport::ready()
{
    if (m_link && m_link->isOpen() && !m_link->lost())
        return true;
    // A loss is noticed here, at the next request, and logged once, since the reset leaves no link
    // to find lost again. If the last try is older than ReopenAfterMs, as after a long spell of
    // work, the same request goes on to open the port again.
    if (m_link && m_link->lost()) {
        m_problem = m_port.path + ": the line was lost (the port hung up or its connection closed)";
        m_log(m_port.name + ": " + m_problem);
        m_link.reset();
    }
    if (m_lastTryMs && m_nowMs() - *m_lastTryMs < ReopenAfterMs)
        return false;
    return open();
}

service::ReadResult LinkTransport::read(int station, const catalogue::Register &reg)
{
    service::ReadResult result;
    if (!ready())
        return result;
    std::vector<client::Reading> readings;
    const client::Exchange e = client::readRun(*m_link, std::uint8_t(station), {&reg}, readings);
    result.verdict = e.verdict;
    // An Ok verdict can come without a word, when no reading or no raw value was delivered.
    if (e.verdict == rtu::Verdict::Ok && !readings.empty() && readings.front().raw)
        result.word = catalogue::Register::toWord(*readings.front().raw);
    if (e.roundTripMs)
        result.roundTripMicros = *e.roundTripMs * 1000;
    return result;
}

service::WriteResult LinkTransport::write(int station, const catalogue::Register &reg,
                                          std::uint16_t word)
{
    service::WriteResult result;
    if (!ready())
        return result;
    const client::Exchange written
        = m_link->transact(rtu::writeSingleRequest(std::uint8_t(station), reg.address, word));
    result.verdict = written.verdict;
    if (written.verdict != rtu::Verdict::Ok)
        return result;
    // The verdict of the read replaces that of the write. A write the module accepted can
    // therefore report a time-out without a word, although the register may have changed.
    const service::ReadResult back = read(station, reg);
    result.verdict = back.verdict;
    result.readBack = back.word;
    return result;
}

service::RawOutcome LinkTransport::exchange(const service::RawExchange &x)
{
    if (!ready())
        return {false,
                (m_problem.isEmpty() ? m_port.path + ": not open" : m_problem).toStdString()};
    unsigned char buf[256];
    // Bytes left over from an earlier exchange are read off first, or the borrower would take them
    // for the start of its reply.
    while (m_library->sio_read(m_number, buf, sizeof buf) > 0) { }
    const int size = int(x.frame.size());
    if (m_library->sio_write(m_number, x.frame.data(), size) != size)
        return {false, m_port.path.toStdString() + ": the frame could not be written"};
    if (x.written)
        x.written();
    // The time is counted from after written() returns. With waitMs at 200, bytes that come after
    // 150 ms leave a next wait of 50 ms. Running out of time still counts as success, since the
    // borrower judges the reply, and received() ends the wait early by returning false.
    const std::int64_t deadline = m_nowMs() + x.waitMs;
    for (std::int64_t wait = x.waitMs; wait > 0; wait = deadline - m_nowMs()) {
        const int n = m_library->sio_readwait(m_number, buf, int(sizeof buf), int(wait));
        if (n < 0)
            return {false,
                    m_port.path.toStdString()
                        + ": the line was lost (the port hung up or its connection closed)"};
        if (n > 0 && x.received && !x.received(buf, std::size_t(n)))
            break;
    }
    return {true, {}};
}

} // namespace tkv::daemon
