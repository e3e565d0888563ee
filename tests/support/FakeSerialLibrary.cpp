/*
 * Simulates serial ports in memory, with the virtual clock deciding what has happened. Scripted
 * bytes wait in a per-port queue sorted by arrival time, and sio_read() hands out those that are
 * due. A write is recorded and then passed to the responder, which may queue a reply before the
 * write returns. Most setting routines log their call before checking that the port is open, so
 * refused calls show up in calls as well. Looking up an unknown port in a routine creates an entry
 * that is not present, and so does not open.
 */
#include "FakeSerialLibrary.h"

#include "Global.h"

#include <algorithm>

void FakeSerialLibrary::addPort(int port)
{
    m_ports[port].present = true;
}

void FakeSerialLibrary::removePort(int port)
{
    m_ports[port].present = false;
}

void FakeSerialLibrary::failWith(int port, const std::string &routine, int code)
{
    m_ports[port].failures[routine] = code;
}

void FakeSerialLibrary::arrive(int port, std::uint64_t delayMs, const ByteArray &bytes)
{
    auto &incoming = m_ports[port].incoming;
    const Pending p {m_clock.elapsed() + delayMs, bytes};
    // Keeps the queue sorted by arrival time, on which the readers rely since they look at the
    // front only. With chunks due at 10 and 30, a new one due at 10 goes between them, so equal
    // times keep the order of the calls.
    const auto at = std::upper_bound(incoming.begin(), incoming.end(), p.at,
                                     [](std::uint64_t t, const Pending &q) { return t < q.at; });
    incoming.insert(at, p);
}

void FakeSerialLibrary::hangUp(int port, std::uint64_t delayMs)
{
    m_ports[port].hangUpAt = m_clock.elapsed() + delayMs;
}

bool FakeSerialLibrary::hungUp(const PortState &state) const
{
    // The hang-up holds from its very millisecond on, and only for an open port.
    return state.open && state.hangUpAt && *state.hangUpAt <= m_clock.elapsed();
}

bool FakeSerialLibrary::hungUp(int port) const
{
    const auto it = m_ports.find(port);
    return it != m_ports.end() && hungUp(it->second);
}

bool FakeSerialLibrary::isOpen(int port) const
{
    const auto it = m_ports.find(port);
    return it != m_ports.end() && it->second.open;
}

std::vector<ByteArray> FakeSerialLibrary::writes(int port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? std::vector<ByteArray>() : it->second.writes;
}

std::vector<int> FakeSerialLibrary::writeTimeoutsDuringWrites(int port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? std::vector<int>() : it->second.writeTimeouts;
}

int FakeSerialLibrary::writeTimeout(int port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? 0 : it->second.writeTimeout;
}

int FakeSerialLibrary::baudRate(int port) const
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return 0;
    // A nonzero rate from sio_setline() wins; 0 means that the rate comes from the baud code.
    return it->second.rate ? it->second.rate : Global::BaudRateOfCode(it->second.baudCode);
}

int FakeSerialLibrary::result(PortState &state, const std::string &routine) const
{
    const auto it = state.failures.find(routine);
    return it == state.failures.end() ? 0 : it->second;
}

// Removes the chunks due by now and leaves later ones queued, so a reply scheduled before an open
// can still arrive after it.
void FakeSerialLibrary::dropArrived(PortState &state)
{
    const std::uint64_t now = m_clock.elapsed();
    while (!state.incoming.empty() && state.incoming.front().at <= now)
        state.incoming.pop_front();
}

bool FakeSerialLibrary::lineSettingsFixed(int port)
{
    return std::find(m_fixed.begin(), m_fixed.end(), port) != m_fixed.end();
}

int FakeSerialLibrary::sio_open(int port)
{
    calls.push_back({"sio_open", port, {}});
    PortState &s = m_ports[port];
    // A missing port and one that is already open are refused before any scripted failure is
    // looked up.
    if (!s.present || s.open)
        return -1;
    const int r = result(s, "sio_open");
    if (r != 0)
        return r;
    s.open = true;
    // Writes need an open port, so a nonzero entry in writeTimeoutsDuringWrites() can only come
    // from a sio_SetWriteTimeouts() call made after the open.
    s.writeTimeout = 0;
    // What came in while the port was closed must not be readable now.
    dropArrived(s);
    return 0;
}

int FakeSerialLibrary::sio_close(int port)
{
    calls.push_back({"sio_close", port, {}});
    PortState &s = m_ports[port];
    // Unread bytes that are already due go with the close. On a closed port they stay queued until
    // the next open drops them.
    if (s.open)
        dropArrived(s);
    s.open = false;
    s.rs485.reset();
    // The hang-up ends with the close, so the port can be opened again and work.
    s.hangUpAt.reset();
    return 0;
}

int FakeSerialLibrary::sio_ioctl(int port, int baudCode, int mode)
{
    calls.push_back({"sio_ioctl", port, {baudCode, mode}});
    PortState &s = m_ports[port];
    if (!s.open)
        return -1;
    const int r = result(s, "sio_ioctl");
    if (r == 0) {
        s.baudCode = baudCode;
        // Clears a rate left by an earlier sio_setline(), which would otherwise hide the new baud
        // code.
        s.rate = 0;
        s.mode = mode;
    }
    return r;
}

int FakeSerialLibrary::sio_setline(int port, int rate, int mode)
{
    calls.push_back({"sio_setline", port, {rate, mode}});
    PortState &s = m_ports[port];
    if (!s.open)
        return -1;
    const int r = result(s, "sio_setline");
    if (r == 0) {
        s.rate = rate;
        s.mode = mode;
    }
    return r;
}

int FakeSerialLibrary::sio_rs485(int port, const Rs485Mode &mode)
{
    calls.push_back({"sio_rs485",
                     port,
                     {mode.enabled, mode.rtsOnSend, mode.rtsAfterSend, mode.delayBeforeSendMs,
                      mode.delayAfterSendMs}});
    PortState &s = m_ports[port];
    if (!s.open)
        return -1;
    const int r = result(s, "sio_rs485");
    if (r == 0)
        s.rs485 = mode;
    return r;
}

std::optional<Rs485Mode> FakeSerialLibrary::rs485(int port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() || !it->second.open ? std::nullopt : it->second.rs485;
}

int FakeSerialLibrary::sio_readwait(int port, unsigned char *buf, int len, int timeoutMs)
{
    const int n = sio_read(port, buf, len);
    PortState &s = m_ports[port];
    // Returns at once with bytes, with the hang-up code -6, or when there is nothing to wait for;
    // the clock moves only when a real wait is needed.
    if (n != 0 || !s.open || timeoutMs <= 0)
        return n;
    const std::uint64_t now = m_clock.elapsed();
    std::uint64_t limit = now + std::uint64_t(timeoutMs);
    // A hang-up ends the wait as arriving bytes do.
    if (s.hangUpAt && *s.hangUpAt < limit)
        limit = std::max(now, *s.hangUpAt);
    const bool comes = !s.incoming.empty() && s.incoming.front().at <= limit;
    // At 100 with a time-out of 50 the limit is 150. A chunk due at 120 moves the clock by 20, a
    // hang-up at 110 by only 10, and with neither it moves the full 50.
    m_clock.advance((comes ? s.incoming.front().at : limit) - now);
    return sio_read(port, buf, len);
}

int FakeSerialLibrary::sio_flowctrl(int port, int mode)
{
    calls.push_back({"sio_flowctrl", port, {mode}});
    PortState &s = m_ports[port];
    return s.open ? result(s, "sio_flowctrl") : -1;
}

int FakeSerialLibrary::sio_DTR(int port, int state)
{
    calls.push_back({"sio_DTR", port, {state}});
    PortState &s = m_ports[port];
    return s.open ? result(s, "sio_DTR") : -1;
}

int FakeSerialLibrary::sio_RTS(int port, int state)
{
    calls.push_back({"sio_RTS", port, {state}});
    PortState &s = m_ports[port];
    return s.open ? result(s, "sio_RTS") : -1;
}

int FakeSerialLibrary::sio_getbaud(int port)
{
    const PortState &s = m_ports[port];
    if (!s.open)
        return 0;
    return s.rate ? s.rate : Global::BaudRateOfCode(s.baudCode);
}

int FakeSerialLibrary::sio_read(int port, unsigned char *buf, int len)
{
    PortState &s = m_ports[port];
    if (!s.open)
        return 0;
    const std::uint64_t now = m_clock.elapsed();
    // Nothing that arrives after the hang-up gets through.
    const std::uint64_t until = s.hangUpAt ? std::min(now, *s.hangUpAt) : now;
    int n = 0;
    // Joins due chunks until buf is full and leaves the rest of a split chunk at the front. With
    // chunks of 3 and 4 bytes and len 5, it returns 5 and the next read gets the remaining 2.
    while (n < len && !s.incoming.empty() && s.incoming.front().at <= until) {
        ByteArray &bytes = s.incoming.front().bytes;
        const int take = std::min(len - n, int(bytes.size()));
        std::copy_n(bytes.begin(), take, buf + n);
        n += take;
        bytes.erase(bytes.begin(), bytes.begin() + take);
        if (bytes.empty())
            s.incoming.pop_front();
    }
    // The hang-up is reported only once nothing readable is left, so bytes that came before it are
    // delivered first.
    if (n == 0 && hungUp(s))
        return -6;
    return n;
}

int FakeSerialLibrary::sio_write(int port, const unsigned char *buf, int len)
{
    calls.push_back({"sio_write", port, {len}});
    PortState &s = m_ports[port];
    if (!s.open)
        return -1;
    if (hungUp(s))
        return -6;
    const ByteArray bytes(buf, buf + len);
    // Both lists grow together, so entry i of one belongs to entry i of the other.
    s.writes.push_back(bytes);
    s.writeTimeouts.push_back(s.writeTimeout);
    if (m_responder)
        m_responder(port, bytes);
    return len;
}

int FakeSerialLibrary::sio_GetWriteTimeouts(int port, int &totalTimeoutMs)
{
    totalTimeoutMs = m_ports[port].writeTimeout;
    return 0;
}

int FakeSerialLibrary::sio_SetWriteTimeouts(int port, int totalTimeoutMs)
{
    calls.push_back({"sio_SetWriteTimeouts", port, {totalTimeoutMs}});
    m_ports[port].writeTimeout = totalTimeoutMs;
    return 0;
}
