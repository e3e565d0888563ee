#pragma once

// The serial library of a port that the service tkv40d lends: the routines of SerialLibrary over
// the service's socket, so that the command line's link, framing, retries and echo rules run on
// it as on a port of its own.
//
// - One port number (Options::portNumber) is the lent port; every other number has no device.
// - The line is the service's: sio_setline and sio_ioctl take the port's configured line and
//   refuse any other (NotSupported, refusal() says why); flow control none; DTR and RTS are
//   taken and do nothing. The line it takes: heldPort().line.
// - sio_write sends the bytes as one transaction and returns once the service has put them on
//   the line (up to Options::queueWaitMs while the service's polls and other clients' requests
//   go first): the caller's reply time-out starts there, as it would after a write of its own.
//   The service then gathers the line's bytes for Options::replyWaitMs of the frame at most,
//   less once the reply is whole. A refused transaction is a failed write (ServiceRefused), with
//   the service's reason in refusal().
// - sio_read and sio_readwait hand back the bytes the line gave, as the service passes them on,
//   the adapter's echo included. Bytes of a transaction that come once the next write has begun
//   are dropped: the caller's discard before that write would have taken them.
// - A service that goes away, or that no longer holds the port or its line, is a port that hung
//   up: hungUp() answers true, reads give what had come and then fail, writes fail, until the
//   port is closed; the next open connects again.
//
// No event loop, no thread: every routine waits on the socket itself.

#include "LendConnection.h"
#include "SerialLibrary.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace tkv::lend {

class LentSerialLibrary final : public SerialLibrary
{
public:
    // Non-zero results of the routines, as QtSerialLibrary's where they mean the same.
    enum Error {
        NotOpen = -1,
        NoDevice = -2, // another port number, or the service no longer holds the port
        InUse = -3, // the port is open through this library already
        NotSupported = -5, // a line other than the service's, flow control, a frame too long
        DeviceFailed = -6, // the connection to the service is lost
        ServiceRefused = -7, // the service refused the transaction: refusal() says why
    };

    // What the service may take when no Options::replyWaitMs says: tkv40ctl's default time-out at
    // a slow line's longest reply, rounded up.
    static constexpr int DefaultReplyWaitMs = 1'000;

    struct Options
    {
        int portNumber = 1;
        // How long the service may gather the reply to a request frame: the caller's reply
        // time-out for it. Unset: DefaultReplyWaitMs.
        std::function<int(const ByteArray &request)> replyWaitMs;
        // How long a write waits for its turn on the service's line.
        int queueWaitMs = 10'000;
        // How long a connection again (at an open after a loss) waits for the service's answers.
        int answerMs = LendConnection::DefaultAnswerMs;
    };

    // Serves lent, whose connection it takes over.
    LentSerialLibrary(LentPort lent, Options options);
    ~LentSerialLibrary() override;
    LentSerialLibrary(const LentSerialLibrary &) = delete;
    LentSerialLibrary &operator=(const LentSerialLibrary &) = delete;

    // The port as the service holds it (refreshed at each open): its name, location and line.
    const HeldPort &heldPort() const { return m_port; }
    // Why the service refused the last transaction or line, or why the connection was lost;
    // empty when nothing was refused or lost since the port was opened.
    const std::string &refusal() const { return m_refusal; }

    bool hungUp(int port) const override;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baudCode, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int state) override;
    int sio_RTS(int port, int state) override;
    int sio_getbaud(int port) override;
    int sio_read(int port, unsigned char *buf, int len) override;
    int sio_write(int port, const unsigned char *buf, int len) override;
    int sio_GetWriteTimeouts(int port, int &totalTimeoutMs) override;
    int sio_SetWriteTimeouts(int port, int totalTimeoutMs) override;
    int sio_readwait(int port, unsigned char *buf, int len, int timeoutMs) override;
    int sio_setline(int port, int rate, int mode) override;

private:
    // The transaction the service runs for this library, if any.
    struct Pending
    {
        std::uint32_t id = 0;
        bool started = false;
        bool cancelled = false;
        std::int64_t endBy = 0; // the latest its end may come, on the steady clock
    };

    // 0 when port is the lent port and open; else the error.
    int check(int port) const;
    // Takes in the service's messages, waiting up to timeoutMs for one that brings bytes or
    // ends the transaction; returns at once when bytes are held.
    void pump(int timeoutMs);
    void take(const Message &message);
    // Ends the pending transaction: cancelled, its end waited for, its bytes dropped.
    bool finishPending();
    void lose(const std::string &why);
    int copyOut(unsigned char *buf, int len);

    std::unique_ptr<LendConnection> m_connection;
    std::string m_socketPath;
    HeldPort m_port;
    Options m_options;
    bool m_open = false;
    bool m_hungUp = false;
    std::string m_refusal;
    std::deque<std::uint8_t> m_received;
    std::optional<Pending> m_pending;
    std::uint32_t m_nextId = 1;
    int m_writeTimeoutMs = 100;
};

// The line of a rate in bit/s and a mode word of SerialMode bits.
Line lineOfMode(int rate, int mode);

} // namespace tkv::lend
