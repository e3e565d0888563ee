/*
 * Sends request frames through a port of the serial library and collects the replies, repeating a
 * request when its answer is not usable. open() has to succeed first; each transaction then runs
 * one or more attempts, and an attempt clears old input, writes, gathers bytes until the reader or
 * the clock ends the reply, and has the reader judge them. What one attempt learns about the
 * line's echo is kept and given to the reader of the next. A lost port ends the repeats.
 */
#include "client/link/Link.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace tkv::client {

namespace {

// A reply of unknown length ends at a silence this much longer than the line's frame silence:
// USB adapters hand over what they received in packets up to 16 ms apart.
constexpr int UsbSilenceMarginMs = 20;

int silenceMs(const LineSettings &line)
{
    // Rounded up, so the wait is not shorter than the frame silence: 1750 microseconds give 2 ms,
    // and 22 ms with the margin.
    return int(std::ceil(line.frameSilenceMicros() / 1000.0)) + UsbSilenceMarginMs;
}

int serialMode(const LineSettings &line)
{
    // Eight data bits are fixed; no parity and one stop bit are the cases that add no flag.
    int mode = SerialMode::Bits8;
    if (line.parity == Parity::Even)
        mode |= SerialMode::ParityEven;
    else if (line.parity == Parity::Odd)
        mode |= SerialMode::ParityOdd;
    if (line.stopBits == StopBits::Two)
        mode |= SerialMode::Stop2;
    else if (line.stopBits == StopBits::OneAndHalf)
        mode |= SerialMode::Stop1_5;
    return mode;
}

} // namespace

QString lossText(Loss loss)
{
    switch (loss) {
    case Loss::None:
        break;
    case Loss::HungUp:
        return QStringLiteral("port hung up");
    case Loss::Connection:
        return QStringLiteral("connection lost");
    }
    return {};
}

QString gatewayNote(const Exchange &e)
{
    if (e.gatewayReason.isEmpty())
        return {};
    // Printed as two hex digits, so code 11 shows as 0b; a reply without an exception code shows
    // 00.
    const auto code = rtu::exceptionCode(e.reply).value_or(0);
    return QStringLiteral(" (gateway: %1, exception %2)")
        .arg(e.gatewayReason)
        .arg(code, 2, 16, QLatin1Char('0'));
}

Link::Link(SerialLibrary &library, int port, LinkOptions options,
           std::function<std::int64_t()> nowMs, QTextStream *log)
    : m_library(library)
    , m_port(port)
    , m_options(options)
    , m_nowMs(std::move(nowMs))
    , m_log(log)
{ }

Link::~Link()
{
    // A refused open was already closed in open(), so only a port that did open is closed here.
    if (m_open)
        m_library.sio_close(m_port);
}

int Link::open()
{
    const int opened = m_library.sio_open(m_port);
    if (opened != 0) {
        // The library's contract: the caller's close answers a refused open.
        m_library.sio_close(m_port);
        return opened;
    }
    // From here on a failing step returns with the port still open, and the destructor closes it.
    m_open = true;
    // Before the line is set, so that RTS already rests as the transceiver needs it.
    if (m_options.rs485) {
        const int direction = m_library.sio_rs485(m_port, *m_options.rs485);
        // Kept so that a refused RS-485 setting can be told from the other failures of open().
        m_rs485Refused = direction != 0;
        if (m_rs485Refused)
            return direction;
    }
    const int set = m_library.sio_setline(m_port, m_options.line.baud, serialMode(m_options.line));
    if (set != 0)
        return set;
    m_library.sio_flowctrl(m_port, 0);
    m_readiness = m_library.waitReady(m_port);
    return m_readiness.ready ? 0 : SerialError::DeviceFailed;
}

int Link::setOptions(const LinkOptions &options)
{
    // Stored even while the port is closed, for a later open(). On an open port only baud rate and
    // mode are applied at once; timeout, retries and echo are read at the next transaction, and
    // the RS-485 choice only in open().
    m_options = options;
    if (!m_open)
        return -1;
    return m_library.sio_setline(m_port, m_options.line.baud, serialMode(m_options.line));
}

bool Link::lost() const
{
    return m_open && m_library.hungUp(m_port);
}

bool Link::lineSettingsFixed() const
{
    return m_library.lineSettingsFixed(m_port);
}

void Link::discardInput()
{
    unsigned char buf[256];
    // Ends at the first read that gives no bytes or an error.
    while (m_library.sio_read(m_port, buf, sizeof buf) > 0) { }
}

Exchange Link::transact(const ByteArray &request, bool replyOptional)
{
    Exchange e;
    ++m_transactions;
    // The retries come on top of the first attempt: 2 allow three sends, 0 still sends once. The
    // caller gets the last attempt's result.
    for (int i = 0; i <= m_options.retries; ++i) {
        e = attempt(request);
        e.attempts = i + 1;
        // Once set it stays set. Silence and a mere echo of the request do not show that a device
        // is there; other replies do, even one that leads to a retry.
        m_heard = m_heard
            || (!e.reply.empty() && e.verdict != rtu::Verdict::Timeout
                && e.verdict != rtu::Verdict::Echo);
        // Comes before the optional reply is considered, so that silence from a lost port is not
        // turned into success.
        if (e.lost != Loss::None)
            break;
        // Has to precede the test below: the changed verdict ends the loop, where a timeout would
        // send the request again.
        if (replyOptional && e.verdict == rtu::Verdict::Timeout)
            e.verdict = rtu::Verdict::Ok;
        // An exception is a device's answer as well, so it is not asked again.
        if (e.verdict == rtu::Verdict::Ok || e.verdict == rtu::Verdict::Exception)
            break;
    }
    return e;
}

rtu::Echo Link::echoKnown() const
{
    switch (m_options.echo) {
    case EchoMode::Off:
        return rtu::Echo::Never;
    case EchoMode::On:
        return rtu::Echo::Always;
    case EchoMode::Auto:
        break;
    }
    if (!m_echoSeen)
        return rtu::Echo::Unknown;
    // An echo not observed so far gives the weaker NotSeen; Never is reserved for the explicit
    // setting.
    return *m_echoSeen ? rtu::Echo::Always : rtu::Echo::NotSeen;
}

Exchange Link::attempt(const ByteArray &request)
{
    Exchange e;
    // Late bytes of an earlier attempt would otherwise be read as the start of this reply.
    discardInput();
    logFrame("TX", request, {});
    // Taken before the write, so the round trip includes sending the request and runs to the last
    // byte received.
    const std::int64_t sentAt = m_nowMs();
    const int written = m_library.sio_write(m_port, request.data(), int(request.size()));
    // A partial write is a failure too, and no reply is awaited for it.
    if (written != int(request.size())) {
        noteLoss(e);
        logFrame("TX", {},
                 e.lost == Loss::None ? QStringLiteral("write failed") : lossText(e.lost));
        return e;
    }
    rtu::ReplyReader reader(request, echoKnown());
    // A timeout set in the options replaces the whole sum: 300 waits 300 ms, without the port's
    // margin.
    const Gathered gathered
        = gather(reader,
                 m_options.timeoutMs.value_or(defaultTimeoutMs(request, m_options.line)
                                              + m_library.replyMarginMs(m_port)));
    const rtu::ReplyJudged judged = reader.judge();
    if (gathered.lastByteAt)
        e.roundTripMs = *gathered.lastByteAt - sentAt;
    e.verdict = judged.verdict;
    e.reply = judged.reply;
    e.received = reader.received();
    e.echoSkipped = judged.echoSkipped;
    if (judged.gatewayException)
        e.gatewayReason = QString::fromStdString(rtu::exceptionName(*judged.gatewayException));
    // A reply that does not settle the question leaves the earlier finding in place.
    if (m_options.echo == EchoMode::Auto && judged.echoSeen)
        m_echoSeen = judged.echoSeen;
    QString note = QString::fromLatin1(rtu::verdictName(e.verdict));
    if (e.echoSkipped)
        note += QStringLiteral(", echo skipped");
    if (gathered.failed)
        noteLoss(e);
    if (e.lost != Loss::None)
        note += ", " + lossText(e.lost);
    logFrame("RX", reader.framed(), note);
    return e;
}

void Link::noteLoss(Exchange &e) const
{
    // A failure on a port that is still up leaves the loss at None, so transact() may try again.
    if (lost())
        e.lost = m_library.portKind(m_port) == PortKind::Local ? Loss::HungUp : Loss::Connection;
}

Link::Gathered Link::gather(rtu::ReplyReader &reader, int timeoutMs)
{
    const std::int64_t deadline = m_nowMs() + timeoutMs;
    Gathered g;
    unsigned char buf[rtu::MaxFrameBytes];
    // Three things end the loop besides a failed read: a complete reply, the deadline, and, for a
    // reply of unknown length, a silence after its last byte.
    while (!reader.complete()) {
        const std::int64_t now = m_nowMs();
        std::int64_t wait = deadline - now;
        if (!reader.lengthKnown() && reader.replyStarted()) {
            // lastByteAt is set here, since a reply starts only with bytes taken below. With the
            // last byte at 1000, a silence of 22 and now at 1010, 12 ms are left; at 1022 the
            // reply has ended. The deadline still caps the wait.
            wait = std::min(wait, *g.lastByteAt + silenceMs(m_options.line) - now);
            if (wait <= 0)
                break;
        }
        if (wait <= 0)
            break;
        const int n = m_library.sio_readwait(m_port, buf, int(sizeof buf), int(wait));
        if (n < 0) {
            // The port hung up or is not open: nothing more can come.
            g.failed = true;
            break;
        }
        // No bytes is no error: the next round works out the remaining time and stops when none is
        // left.
        if (n > 0) {
            reader.take(buf, std::size_t(n));
            g.lastByteAt = m_nowMs();
        }
    }
    return g;
}

void Link::logFrame(const char *direction, const ByteArray &bytes, const QString &note)
{
    if (!m_log)
        return;
    *m_log << QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) << ' ' << direction << ' '
           << QString::fromStdString(bytes.empty() ? "-" : GetHEXString(bytes));
    if (!note.isEmpty())
        *m_log << " (" << note << ')';
    *m_log << Qt::endl;
}

} // namespace tkv::client
