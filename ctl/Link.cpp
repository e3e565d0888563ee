#include "Link.h"

#include "ExitCodes.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace tkv::ctl {

namespace {

// A reply of unknown length ends at a silence this much longer than 3.5 characters: USB
// adapters hand over what they received in packets up to 16 ms apart.
constexpr int UsbSilenceMarginMs = 20;

bool startsWith(const ByteArray &bytes, const ByteArray &prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// True while bytes could still become a copy of request.
bool prefixOf(const ByteArray &bytes, const ByteArray &request)
{
    return bytes.size() < request.size() && std::equal(bytes.begin(), bytes.end(), request.begin());
}

// A write's normal reply is its own copy: an echo and the reply look alike.
bool replyIsItsCopy(const ByteArray &request)
{
    return request.size() >= 2 && request[1] == rtu::function::WriteSingleRegister;
}

bool isExceptionStart(const ByteArray &body)
{
    return body.size() >= 2 && (body[1] & rtu::function::ExceptionFlag);
}

int silenceMs(const LineSettings &line)
{
    return int(std::ceil(3.5 * line.characterMicros() / 1000.0)) + UsbSilenceMarginMs;
}

int serialMode(const LineSettings &line)
{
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

struct Link::Gathered
{
    ByteArray bytes;
    ByteArray received; // as read, before the reply is cut to its length
    std::size_t skip = 0; // bytes of the adapter's echo at the front
    // With the echo off, a leading copy of a read: the verdict is the echo, and what follows it
    // is gathered as a reply would be only so that it does not stay on the line.
    bool copyWithEchoOff = false;
    bool complete = false;
    bool failed = false; // the port hung up
    std::int64_t lastByteAt = 0;

    bool hasBody() const { return bytes.size() > skip; }
    ByteArray body() const
    {
        return ByteArray(bytes.begin() + std::ptrdiff_t(std::min(skip, bytes.size())), bytes.end());
    }
};

int exitCodeOf(rtu::Verdict verdict)
{
    switch (verdict) {
    case rtu::Verdict::Ok:
        return 0;
    case rtu::Verdict::Exception:
        return 6;
    case rtu::Verdict::Timeout:
    case rtu::Verdict::Echo:
        return 4;
    default:
        return 5;
    }
}

int exitCodeOf(const Exchange &e)
{
    return e.lost == Loss::None ? exitCodeOf(e.verdict) : exitcode::CannotOpen;
}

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
    const auto code = rtu::exceptionCode(e.reply).value_or(0);
    return QStringLiteral(" (gateway: %1, exception %2)")
        .arg(e.gatewayReason)
        .arg(code, 2, 16, QLatin1Char('0'));
}

int defaultTimeoutMs(const ByteArray &request, const LineSettings &line)
{
    // A reply of unknown length is waited for as long as a short one; its end is a silence.
    const std::size_t reply = rtu::expectedReplyBytes(request).value_or(rtu::ExceptionReplyBytes);
    const double characters = double(request.size() + reply) + 3.5;
    return int(std::ceil(characters * line.characterMicros() / 1000.0)) + TimeoutMarginMs;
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
    m_open = true;
    const int set = m_library.sio_setline(m_port, m_options.line.baud, serialMode(m_options.line));
    if (set == 0)
        m_library.sio_flowctrl(m_port, 0);
    return set;
}

int Link::setOptions(const LinkOptions &options)
{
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
    while (m_library.sio_read(m_port, buf, sizeof buf) > 0) { }
}

Exchange Link::transact(const ByteArray &request, bool replyOptional)
{
    Exchange e;
    ++m_transactions;
    for (int i = 0; i <= m_options.retries; ++i) {
        e = attempt(request);
        e.attempts = i + 1;
        m_heard = m_heard
            || (!e.reply.empty() && e.verdict != rtu::Verdict::Timeout
                && e.verdict != rtu::Verdict::Echo);
        if (e.lost != Loss::None)
            break;
        if (replyOptional && e.verdict == rtu::Verdict::Timeout)
            e.verdict = rtu::Verdict::Ok;
        if (e.verdict == rtu::Verdict::Ok || e.verdict == rtu::Verdict::Exception)
            break;
    }
    return e;
}

Exchange Link::attempt(const ByteArray &request)
{
    Exchange e;
    discardInput();
    logFrame("TX", request, {});
    const std::int64_t sentAt = m_nowMs();
    const int written = m_library.sio_write(m_port, request.data(), int(request.size()));
    if (written != int(request.size())) {
        noteLoss(e);
        logFrame("TX", {},
                 e.lost == Loss::None ? QStringLiteral("write failed") : lossText(e.lost));
        return e;
    }
    Gathered g;
    gather(request, g,
           m_options.timeoutMs.value_or(defaultTimeoutMs(request, m_options.line)
                                        + m_options.marginMs));
    const ByteArray body = g.body();
    if (!g.bytes.empty())
        e.roundTripMs = g.lastByteAt - sentAt;
    e.echoSkipped = g.skip > 0 && !g.copyWithEchoOff;
    if (g.copyWithEchoOff) {
        e.verdict = rtu::Verdict::Echo;
        e.reply = request;
    } else {
        e.verdict
            = body.empty() && e.echoSkipped ? rtu::Verdict::Echo : rtu::judgeReply(request, body);
        e.reply = body;
    }
    e.received = g.received;
    if (e.verdict == rtu::Verdict::Exception) {
        const auto code = rtu::exceptionCode(body).value_or(0);
        if (code == rtu::exception::GatewayPathUnavailable
            || code == rtu::exception::GatewayTargetFailed) {
            e.verdict = rtu::Verdict::Timeout;
            e.gatewayReason = QString::fromStdString(rtu::exceptionName(code));
        }
    }
    if (m_options.echo == EchoMode::Auto && !body.empty()
        && (e.verdict == rtu::Verdict::Ok || e.verdict == rtu::Verdict::Exception))
        m_echoSeen = e.echoSkipped;
    QString note = QString::fromLatin1(rtu::verdictName(e.verdict));
    if (e.echoSkipped)
        note += QStringLiteral(", echo skipped");
    if (g.failed)
        noteLoss(e);
    if (e.lost != Loss::None)
        note += ", " + lossText(e.lost);
    logFrame("RX", g.bytes, note);
    return e;
}

void Link::noteLoss(Exchange &e) const
{
    if (lost())
        e.lost = m_options.network ? Loss::Connection : Loss::HungUp;
}

void Link::gather(const ByteArray &request, Gathered &g, int timeoutMs)
{
    const bool lengthKnown = rtu::expectedReplyBytes(request).has_value();
    const std::int64_t deadline = m_nowMs() + timeoutMs;
    unsigned char buf[rtu::MaxFrameBytes];
    for (;;) {
        if (complete(request, g)) {
            g.complete = true;
            return;
        }
        const std::int64_t now = m_nowMs();
        std::int64_t wait = deadline - now;
        if (!lengthKnown && g.hasBody()) {
            wait = std::min(wait, g.lastByteAt + silenceMs(m_options.line) - now);
            if (wait <= 0) {
                g.complete = true;
                return;
            }
        }
        if (wait <= 0)
            break;
        const int n = m_library.sio_readwait(m_port, buf, int(sizeof buf), int(wait));
        if (n < 0) {
            // The port hung up or is not open: nothing more can come.
            g.failed = true;
            break;
        }
        if (n > 0) {
            g.bytes.insert(g.bytes.end(), buf, buf + n);
            g.received.insert(g.received.end(), buf, buf + n);
            g.lastByteAt = m_nowMs();
        }
    }
    // The time-out with a lone copy of a write that auto mode could not place: the module's
    // reply to a write is that copy, so it is taken as the reply.
    if (g.skip > 0 && !g.hasBody() && replyIsItsCopy(request) && m_options.echo == EchoMode::Auto
        && !m_echoSeen)
        g.skip = 0;
}

std::optional<bool> Link::placeCopy(const ByteArray &request, Gathered &g) const
{
    const ByteArray &b = g.bytes;
    if (m_options.echo == EchoMode::Off) {
        // Told there is no echo, a copy of a read is still no reply: it is judged as the
        // request's own bytes come back. A write's copy is its reply. Behind an adapter that
        // does echo, the module's reply follows the copy: it is waited for (by its length, or
        // up to the time-out) and dropped, since a request sent while the module still answers
        // the last one goes unheard and its reply would be that answer's remains.
        if (replyIsItsCopy(request))
            return std::nullopt;
        if (prefixOf(b, request))
            return false;
        if (!startsWith(b, request))
            return std::nullopt;
        g.skip = request.size();
        g.copyWithEchoOff = true;
        return std::nullopt;
    }
    if (prefixOf(b, request))
        return false;
    if (!startsWith(b, request))
        return std::nullopt;
    g.skip = request.size();
    // A write's reply is its copy: when the adapter is not known to echo, one copy may be the
    // reply itself. It is the echo when more bytes follow it.
    const bool unsure = replyIsItsCopy(request) && m_options.echo == EchoMode::Auto
        && !m_echoSeen.value_or(false);
    if (unsure && m_echoSeen.has_value()) {
        g.skip = 0;
        g.bytes.resize(request.size());
        return true;
    }
    if (unsure && b.size() == request.size())
        return false;
    return std::nullopt;
}

bool Link::complete(const ByteArray &request, Gathered &g) const
{
    if (g.skip == 0) {
        if (const auto decided = placeCopy(request, g))
            return *decided;
    }
    const ByteArray body = g.body();
    if (isExceptionStart(body) && body.size() >= rtu::ExceptionReplyBytes) {
        g.bytes.resize(g.skip + rtu::ExceptionReplyBytes);
        return true;
    }
    const auto expected = rtu::expectedReplyBytes(request);
    if (expected && body.size() >= *expected) {
        g.bytes.resize(g.skip + *expected);
        return true;
    }
    return false;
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

} // namespace tkv::ctl
