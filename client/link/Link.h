#pragma once

// One open port and one request/reply transaction at a time, straight on the serial library
// (no event loop, no polling interval). The reply is read by rtu's ReplyReader (framed by its
// length, the adapter's echo placed, a gateway's 0x0A or 0x0B taken as no reply); the link adds
// the port, the clock and the retries:
// - a request whose reply length is unknown (a raw frame of another function) ends at the
//   line's frame silence plus the USB margin after its last byte;
// - nothing within the time-out is a time-out; a time-out or a bad reply is sent again up to
//   the retries;
// - in EchoMode::Auto what a reply showed of the adapter's echo is kept for the next ones;
// - a port that hangs up (or a network port whose connection is lost) ends the exchange as lost,
//   with no retry: nothing can pass until the port is opened again;
// - with a frame log, every frame sent and received is one line with an ISO-8601 time.

#include "codec/Codec.h"
#include "rtu/LineSettings.h"
#include "rtu/ReplyReader.h"
#include "rtu/RtuFrame.h"
#include "serial/SerialLibrary.h"

#include <QString>
#include <QTextStream>

#include <cstdint>
#include <functional>
#include <optional>

namespace tkv::client {

using rtu::LineSettings;
using rtu::Parity;
using rtu::StopBits;

// auto: a leading exact copy of the request is the adapter's echo and is skipped; on: the
// adapter always echoes; off: every byte is the module's.
enum class EchoMode { Auto, On, Off };

struct LinkOptions
{
    LineSettings line;
    // Unset: defaultTimeoutMs() of each request, plus what the port adds to a reply's wait
    // (SerialLibrary::replyMarginMs: a network port's margin).
    std::optional<int> timeoutMs;
    int retries = 0;
    EchoMode echo = EchoMode::Auto;
    // The driver's RS-485 direction control, turned on at the open; none: the port as it is.
    std::optional<Rs485Mode> rs485;
};

// A line lost while in use: a local port whose far end hung up, or a network port's
// connection.
enum class Loss { None, HungUp, Connection };

// "port hung up", "connection lost"; empty for None.
QString lossText(Loss loss);

struct Exchange
{
    rtu::Verdict verdict = rtu::Verdict::Timeout;
    ByteArray reply; // the bytes judged, after a skipped echo
    ByteArray received; // every byte that arrived, an echo and bytes past the reply included
    bool echoSkipped = false;
    int attempts = 0;
    // Of the last attempt, when any byte came back: from just before the request's first byte
    // was written to the arrival of the last byte read, on the link's clock.
    std::optional<std::int64_t> roundTripMs;
    // For a time-out that a gateway reported by its exception (reply holds it): its name.
    QString gatewayReason;
    // Whether the port hung up or its connection was lost before or during the exchange; the
    // verdict is then what had arrived.
    Loss lost = Loss::None;
};

// " (gateway: gateway target device failed to respond, exception 0b)" when a gateway reported
// e's time-out; empty otherwise.
QString gatewayNote(const Exchange &e);

using rtu::defaultTimeoutMs;

class Link
{
public:
    // nowMs: a monotonic millisecond clock. log: where frames go with --verbose, or null.
    Link(SerialLibrary &library, int port, LinkOptions options, std::function<std::int64_t()> nowMs,
         QTextStream *log = nullptr);
    // Closes the port.
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Opens the port, turns on the RS-485 mode of the options, sets its line and waits until the
    // port carries bytes (a network port's connection is made before the first request, so
    // that its time does not count against the reply time-out): 0, or the library's non-zero
    // result of the open, of the RS-485 mode (rs485Refused()) or of the line setting, or
    // SerialError::DeviceFailed for a port that does not become ready (readiness() says why).
    int open();
    bool isOpen() const { return m_open; }
    // True when the open stopped at the RS-485 mode, which the port did not take.
    bool rs485Refused() const { return m_rs485Refused; }
    // The serial library's number of the port.
    int port() const { return m_port; }
    // Whether the open port became ready, and if not why.
    const PortReady &readiness() const { return m_readiness; }
    const LinkOptions &options() const { return m_options; }
    // Takes options for the transactions that follow and sets their line on the open port: 0,
    // or the library's non-zero result of the line setting. What auto mode has learnt of the
    // adapter's echo is kept.
    int setOptions(const LinkOptions &options);

    // Sends request as it is and waits for its reply. With replyOptional (a write to station 0,
    // which the module answers and standard devices do not), a time-out counts as Ok with an
    // empty reply, unless the line was lost.
    Exchange transact(const ByteArray &request, bool replyOptional = false);

    // The transactions run so far, and whether any attempt of them got a reply of any verdict
    // from the far end (an echo alone, or a gateway's word that its station did not answer, is
    // none): a link that ran some and heard nothing points at the line, not at the module.
    int transactions() const { return m_transactions; }
    bool heard() const { return m_heard; }

    // True once the open port hung up or its connection was lost (SerialLibrary::hungUp).
    bool lost() const;
    // True when the port's line settings are its far end's (SerialLibrary::lineSettingsFixed).
    bool lineSettingsFixed() const;

private:
    Exchange attempt(const ByteArray &request);
    // What the reader is told of the adapter's echo: the option, or what auto mode has learnt.
    rtu::Echo echoKnown() const;
    struct Gathered
    {
        std::optional<std::int64_t> lastByteAt; // the arrival of the last byte read, if any
        bool failed = false; // the port hung up or is not open
    };
    // Feeds reader what the port gives until the reply is complete, ends at a silence, the
    // time-out runs out or the port hangs up.
    Gathered gather(rtu::ReplyReader &reader, int timeoutMs);
    void discardInput();
    // Sets e.lost when the port has hung up or lost its connection.
    void noteLoss(Exchange &e) const;
    void logFrame(const char *direction, const ByteArray &bytes, const QString &note);

    SerialLibrary &m_library;
    int m_port;
    LinkOptions m_options;
    std::function<std::int64_t()> m_nowMs;
    QTextStream *m_log;
    bool m_open = false;
    bool m_rs485Refused = false;
    PortReady m_readiness {false, {}};
    // What auto mode has learnt of the adapter's echo from an earlier reply.
    std::optional<bool> m_echoSeen;
    int m_transactions = 0;
    bool m_heard = false;
};

} // namespace tkv::client
