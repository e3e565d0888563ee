/*
 * Runs serial reads and writes as transactions on one connection to the service, one at a time.
 * sio_write sends a request and waits until it starts; its bytes come in later, when a read calls
 * pump, which hands each message to take, and copyOut serves them from m_received. m_pending ties
 * these together: it names the transaction whose answers still count. sio_write and sio_open first
 * let finishPending end the previous one, so that late answers cannot mix with new ones. A loss
 * passes through lose, and the port then stays hung up until it is closed and opened again.
 */
#include "LentSerialLibrary.h"

#include "Global.h"
#include "LendRules.h"

#include <algorithm>
#include <chrono>

namespace tkv::lend {

namespace {

// The most bytes held for the caller: a transaction's answer is bounded by the service.
constexpr std::size_t MaxHeldBytes = 4096;
// Beyond its queue and its wait, what a transaction's end may take to come.
constexpr int EndGraceMs = 2'000;

// The steady clock is used because a change of the wall clock would stretch or cut the deadlines
// made from this.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int msUntil(std::int64_t deadline)
{
    const std::int64_t left = deadline - nowMs();
    // A deadline already past gives 0, not a negative wait. One further off than MaxWaitMs is cut
    // to it, so finishPending and sio_write ask again in a loop until their own deadline has
    // passed.
    return int(std::clamp<std::int64_t>(left, 0, MaxWaitMs));
}

} // namespace

Line lineOfMode(int rate, int mode)
{
    Line line;
    // A negative rate becomes 0 instead of wrapping to a huge unsigned one. The protocol's decoder
    // accepts no port with rate 0, so such a line matches none that came over the socket.
    line.baud = rate > 0 ? std::uint32_t(rate) : 0;
    line.dataBits = std::uint8_t(5 + (mode & SerialMode::BitsMask));
    switch (mode & SerialMode::ParityMask) {
    case SerialMode::ParityOdd:
        line.parity = Parity::Odd;
        break;
    case SerialMode::ParityEven:
        line.parity = Parity::Even;
        break;
    case SerialMode::ParityMark:
        line.parity = Parity::Mark;
        break;
    case SerialMode::ParitySpace:
        line.parity = Parity::Space;
        break;
    default:
        line.parity = Parity::None;
        break;
    }
    line.stopBits = (mode & SerialMode::Stop1_5) ? StopBits::OneAndHalf
        : (mode & SerialMode::Stop2)             ? StopBits::Two
                                                 : StopBits::One;
    return line;
}

LentSerialLibrary::LentSerialLibrary(LentPort lent, Options options)
    : m_connection(std::move(lent.connection))
    , m_port(std::move(lent.port))
    , m_options(std::move(options))
{
    // The path is kept apart from the connection because sio_open needs it to connect again once
    // this connection is lost.
    if (m_connection)
        m_socketPath = m_connection->path();
}

LentSerialLibrary::~LentSerialLibrary() = default;

int LentSerialLibrary::check(int port) const
{
    if (port != m_options.portNumber)
        return NoDevice;
    return m_open ? 0 : NotOpen;
}

bool LentSerialLibrary::hungUp(int port) const
{
    return port == m_options.portNumber && m_open && m_hungUp;
}

// Callers may reach this twice for one loss, since closing the connection here makes their own
// test for a lost one succeed; a reason already held is therefore kept. Bytes in m_received stay,
// so that reads can still hand them out before they fail.
void LentSerialLibrary::lose(const std::string &why)
{
    m_hungUp = true;
    m_pending.reset();
    if (m_refusal.empty())
        m_refusal = why;
    if (m_connection && !m_connection->lost())
        m_connection->close(why);
}

// Answers count only when their id is that of m_pending. A call may reset m_pending or close the
// connection, so the waiting loops test both again after each message.
void LentSerialLibrary::take(const Message &message)
{
    if (const auto *r = std::get_if<Received>(&message)) {
        if (m_pending && m_pending->id == r->id && !m_pending->cancelled) {
            // With 4000 bytes held there is room for 96: of a run of 200 the first 96 are kept and
            // the rest dropped. The inner min keeps the unsigned subtraction from wrapping.
            const std::size_t room = MaxHeldBytes - std::min(MaxHeldBytes, m_received.size());
            m_received.insert(m_received.end(), r->bytes.begin(),
                              r->bytes.begin() + std::ptrdiff_t(std::min(room, r->bytes.size())));
        }
    } else if (const auto *s = std::get_if<Started>(&message)) {
        if (m_pending && m_pending->id == s->id)
            m_pending->started = true;
    } else if (const auto *d = std::get_if<Done>(&message)) {
        if (m_pending && m_pending->id == d->id)
            m_pending.reset();
    } else if (const auto *refused = std::get_if<Refused>(&message)) {
        // sio_write never gives out id 0, so a refusal with it concerns the connection as a whole
        // and not one request.
        if (refused->id == 0) {
            lose("the service refuses: " + refused->text);
        } else if (m_pending && m_pending->id == refused->id) {
            // Copied before the reset destroys it. The refusal of a cancelled transaction must not
            // touch m_refusal or m_hungUp, for the caller has stopped waiting for that request.
            const bool cancelled = m_pending->cancelled;
            m_pending.reset();
            if (cancelled)
                return;
            m_refusal = refused->text;
            // The port or its line is no longer the service's: gone, as an unplugged device.
            if (refused->reason == Reason::NotLent || refused->reason == Reason::OtherLine
                || refused->reason == Reason::LineLost)
                m_hungUp = true;
        }
    } else {
        lose("the service on " + m_socketPath + " answered out of turn");
    }
}

void LentSerialLibrary::pump(int timeoutMs)
{
    if (!m_connection)
        return;
    // Set once for the whole call: messages without bytes, such as Started, use up the wait
    // instead of beginning it anew.
    const std::int64_t deadline = nowMs() + timeoutMs;
    while (m_received.empty() && !m_connection->lost()) {
        const std::optional<Message> m = m_connection->next(msUntil(deadline));
        if (!m)
            break;
        take(*m);
    }
    if (m_connection->lost() && !m_hungUp)
        lose(m_connection->lossReason());
}

bool LentSerialLibrary::finishPending()
{
    if (!m_pending)
        return true;
    // A transaction that sio_close or a timed-out write has cancelled already gets no second
    // Cancel; only its end is awaited.
    if (!m_pending->cancelled) {
        m_pending->cancelled = true;
        if (!m_connection->send(Cancel {m_pending->id})) {
            lose(m_connection->lossReason());
            return false;
        }
    }
    while (m_pending && !m_connection->lost()) {
        if (nowMs() >= m_pending->endBy) {
            lose("the service did not end a request on " + m_port.name);
            return false;
        }
        if (const std::optional<Message> m = m_connection->next(msUntil(m_pending->endBy)))
            take(*m);
    }
    if (m_connection->lost()) {
        lose(m_connection->lossReason());
        return false;
    }
    return true;
}

int LentSerialLibrary::copyOut(unsigned char *buf, int len)
{
    // The failure shows only once the held bytes are gone. With 10 bytes held after a hang-up,
    // reads of 4 give 4, 4, 2 and then DeviceFailed.
    if (m_received.empty())
        return m_hungUp ? DeviceFailed : 0;
    const int n = int(std::min<std::size_t>(std::size_t(std::max(len, 0)), m_received.size()));
    std::copy_n(m_received.begin(), n, buf);
    m_received.erase(m_received.begin(), m_received.begin() + n);
    return n;
}

int LentSerialLibrary::sio_open(int port)
{
    if (port != m_options.portNumber)
        return NoDevice;
    if (m_open)
        return InUse;
    // What the service still ran for the last opening ends first; a connection lost there is
    // made again below.
    if (m_connection && !m_connection->lost())
        finishPending();
    // These are cleared after finishPending, not before, because it can set the refusal and the
    // hang-up itself through lose.
    m_refusal.clear();
    m_received.clear();
    m_hungUp = false;
    if (!m_connection || m_connection->lost()) {
        // A transaction ends with its connection: nothing on the new one would ever answer its id,
        // and the next write would wait for it in vain.
        m_pending.reset();
        std::string why;
        m_connection = LendConnection::connect(m_socketPath, why, m_options.answerMs);
        if (!m_connection) {
            m_refusal = why;
            return NoDevice;
        }
    }
    // The service may have been configured anew since: the port must still be its own.
    const std::optional<std::vector<HeldPort>> ports = m_connection->heldPorts(m_options.answerMs);
    if (!ports) {
        m_refusal = m_connection->lossReason();
        return NoDevice;
    }
    const auto held = std::find_if(ports->begin(), ports->end(), [&](const HeldPort &p) {
        return p.name == m_port.name && p.location == m_port.location;
    });
    if (held == ports->end()) {
        m_refusal = notLentText(m_port.name);
        return NoDevice;
    }
    m_port = *held;
    m_open = true;
    return 0;
}

int LentSerialLibrary::sio_close(int port)
{
    if (port != m_options.portNumber || !m_open)
        return 0;
    // Whatever the service still gathers is not wanted; its end is taken at the next write or
    // open.
    if (m_pending && !m_pending->cancelled && m_connection && !m_connection->lost()) {
        m_pending->cancelled = true;
        m_connection->send(Cancel {m_pending->id});
    }
    m_open = false;
    m_hungUp = false;
    m_received.clear();
    return 0;
}

int LentSerialLibrary::sio_ioctl(int port, int baudCode, int mode)
{
    const int rate = Global::BaudRateOfCode(baudCode);
    // An unknown code still reports a wrong or closed port first, and NotSupported only for an
    // open one.
    if (rate == 0)
        return check(port) ? check(port) : NotSupported;
    return sio_setline(port, rate, mode);
}

int LentSerialLibrary::sio_setline(int port, int rate, int mode)
{
    if (const int e = check(port))
        return e;
    const Line line = lineOfMode(rate, mode);
    // Nothing is sent to the service: the line is only compared. On a port held at 9600 8N1,
    // asking for even parity gives NotSupported and leaves the port as it was.
    if (line != m_port.line) {
        m_refusal = otherLineText(m_port, line);
        return NotSupported;
    }
    return 0;
}

int LentSerialLibrary::sio_flowctrl(int port, int mode)
{
    if (const int e = check(port))
        return e;
    if (mode != 0) {
        m_refusal = "the service lends " + m_port.name + " without flow control";
        return NotSupported;
    }
    return 0;
}

int LentSerialLibrary::sio_DTR(int port, int)
{
    return check(port);
}

int LentSerialLibrary::sio_RTS(int port, int)
{
    return check(port);
}

int LentSerialLibrary::sio_getbaud(int port)
{
    return check(port) ? 0 : int(m_port.line.baud);
}

int LentSerialLibrary::sio_GetWriteTimeouts(int port, int &totalTimeoutMs)
{
    if (const int e = check(port))
        return e;
    totalTimeoutMs = m_writeTimeoutMs;
    return 0;
}

int LentSerialLibrary::sio_SetWriteTimeouts(int port, int totalTimeoutMs)
{
    if (const int e = check(port))
        return e;
    m_writeTimeoutMs = totalTimeoutMs;
    return 0;
}

int LentSerialLibrary::sio_read(int port, unsigned char *buf, int len)
{
    if (const int e = check(port))
        return e;
    pump(0);
    return copyOut(buf, len);
}

int LentSerialLibrary::sio_readwait(int port, unsigned char *buf, int len, int timeoutMs)
{
    if (const int e = check(port))
        return e;
    // After a hang-up there is no point in waiting, so the held bytes or the failure are returned
    // at once.
    pump(m_hungUp ? 0 : std::max(timeoutMs, 0));
    return copyOut(buf, len);
}

int LentSerialLibrary::sio_write(int port, const unsigned char *buf, int len)
{
    if (const int e = check(port))
        return e;
    if (m_hungUp)
        return DeviceFailed;
    if (len <= 0)
        return 0;
    // Refused here because the encoder would otherwise cut the frame to MaxFrameBytes and send the
    // shortened one.
    if (std::size_t(len) > MaxFrameBytes) {
        m_refusal = "a frame of " + std::to_string(len) + " bytes is longer than Modbus allows";
        return NotSupported;
    }
    if (!finishPending())
        return DeviceFailed;
    Transact t;
    t.id = m_nextId++;
    // After 4294967295 the counter wraps to 0, which is skipped because a refusal with id 0 means
    // the whole connection.
    if (m_nextId == 0)
        m_nextId = 1;
    t.port = m_port.name;
    t.line = m_port.line;
    t.frame.assign(buf, buf + len);
    const int wait = m_options.replyWaitMs ? m_options.replyWaitMs(t.frame) : DefaultReplyWaitMs;
    // The decoder at the other end refuses a wait of 0 or above MaxWaitMs, so the caller's figure
    // is brought into that range.
    t.waitMs = std::uint32_t(std::clamp<int>(wait, 1, int(MaxWaitMs)));
    if (!m_connection->send(t)) {
        lose(m_connection->lossReason());
        return DeviceFailed;
    }
    const std::int64_t queuedBy = nowMs() + m_options.queueWaitMs;
    // With a queue wait of 10000 ms and a reply wait of 1000 ms, the end may come up to 13000 ms
    // after the request was sent; finishPending gives up the connection after that.
    m_pending = Pending {t.id, false, false, queuedBy + std::int64_t(t.waitMs) + EndGraceMs};
    while (m_pending && !m_pending->started && !m_connection->lost() && nowMs() < queuedBy) {
        if (const std::optional<Message> m = m_connection->next(msUntil(queuedBy)))
            take(*m);
    }
    if (m_connection->lost()) {
        lose(m_connection->lossReason());
        return DeviceFailed;
    }
    // The request ended before it started, by a refusal in the usual case; take has set m_hungUp
    // if the port itself is gone.
    if (!m_pending)
        return m_hungUp ? DeviceFailed : ServiceRefused;
    if (!m_pending->started) {
        m_refusal = "the service's line " + m_port.name + " was not free within "
            + std::to_string(m_options.queueWaitMs) + " ms";
        // m_pending is kept although the write gives up: the service still owes its end, which
        // finishPending collects before the next request.
        m_pending->cancelled = true;
        m_connection->send(Cancel {m_pending->id});
        return 0;
    }
    return len;
}

} // namespace tkv::lend
