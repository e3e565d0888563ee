#include "NetworkSerialLibrary.h"

#include "Global.h"
#include "LogLimiter.h"
#include "Rfc2217Client.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>

using tkv::rtu::LineSettings;
using tkv::telnet::Control;
using Connection = NetworkSerialLibrary::ConnectionState;

namespace {

// The system's send buffer of a connection. Left to itself the system lets it grow to
// megabytes, which a server that stops taking bytes would swallow (hours of a serial line)
// before WriteLimit is reached; at this size such a server is noticed after kilobytes, and the
// serial rates are carried at any network delay of less than a second.
constexpr int SystemSendBuffer = 16 * 1024;

// How long the first data after the connection waits for the server's answers to the line
// settings sent with COM Port Control's agreement: a server applies them to its port before it
// answers, and a request sent before then may leave at the old rate. Some servers never answer
// for a pseudo-terminal; their data goes after this wait.
constexpr int SettingsAnswerWaitMs = 200;

QString noConnectionWithin(int ms)
{
    return QStringLiteral("no connection within %1 ms").arg(ms);
}

} // namespace

class NetworkSerialLibrary::Port
{
public:
    Port(NetworkSerialLibrary &library, int number, const NetworkAddress &address, quint64 id);
    ~Port();
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    // Starts the connection if it has not been started yet.
    void ensureStarted();
    // Takes in and decodes what the socket holds.
    void pump();
    int read(unsigned char *buf, int len);
    int write(const unsigned char *buf, int len);
    // A setting routine was called: raw ports (and refused ones) tell once that their settings
    // are the server's.
    void settingTaken();
    void setLine(const LineSettings &line);
    void setFlow(Control flow);
    void setDtr(bool on);
    void setRts(bool on);
    bool fixed() const { return m_fixed; }
    // False while the line settings sent at the agreement await the server's answers (and data
    // is held), at most SettingsAnswerWaitMs.
    bool settled() const { return m_unanswered.empty(); }
    bool holdsBytes() const { return !m_in.isEmpty(); }
    // Bytes waiting to be sent: those held until the connection stands (or the server lets data
    // flow again), and those the system has not taken yet.
    qint64 queued() const { return m_held.size() + m_socket->bytesToWrite(); }
    // Writes what the log limit holds back.
    void flushLog() { m_logLimit.flush(); }

    NetworkSerialLibrary &m_library;
    const int m_number;
    const NetworkAddress m_address;
    const quint64 m_id;
    Connection m_connection = Connection::Waiting;
    int m_rate = InitialRate;
    int m_writeTimeoutMs = DefaultWriteTimeoutMs;
    QString m_failure;
    // Called at every change of the link and whenever bytes arrive; ends a wait.
    std::function<void()> m_wake;
    qint64 m_dropped = 0;
    ComPortAnswer m_comPortAnswer = ComPortAnswer::None;
    bool m_malformedTelnet = false;

private:
    void start();
    void onConnected();
    void onDeadline();
    // The socket reported an error or the peer closed: what had arrived is kept.
    void ended(const QString &reason);
    // The connection is over; tells it once.
    void goDown(const QString &reason);
    void handle(const StreamCodec::Event &event);
    // The server answered the line setting command; the last answer lets data go.
    void answered(std::uint8_t command);
    void comPortSettled(ComPortAnswer answer);
    // Received data bytes, kept up to ReadLimit.
    void take(const std::uint8_t *bytes, std::size_t count);
    // The room left for data: the bound less what waits, less the session's reserve.
    qint64 dataRoom() const;
    // Hands bytes already counted against the bound to the system.
    void put(const QByteArray &wire);
    // Sends bytes of the Telnet session itself (negotiation, COM Port Control). They can be
    // neither cut nor held back: when they do not fit within WriteLimit the server is taking
    // nothing in, and the connection is dropped as lost. False then.
    bool sendSession(const ByteArray &bytes);
    void sendSettings();
    bool commandsGo() const;
    void flushHeld();
    // One line for the log, limited by kind (a fixed name for the sort of line): a peer that
    // repeats itself writes the first few and then one a second.
    void log(const char *kind, const QString &what);
    void notify(PortNotice notice);

    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<tkv::TimerBackend> m_deadline;
    std::unique_ptr<StreamCodec> m_codec;
    bool m_fixed;
    bool m_unitZeroTold = false;
    bool m_settingAsked = false;
    bool m_fixedTold = false;
    bool m_suspended = false;
    bool m_overflowing = false;
    std::optional<LineSettings> m_line;
    // The COM Port Control commands of the line settings sent at the agreement whose answers
    // have not come.
    std::set<std::uint8_t> m_unanswered;
    std::optional<Control> m_flow;
    std::optional<Control> m_dtr;
    std::optional<Control> m_rts;
    QByteArray m_in;
    // Bytes as they go on the wire (Telnet-encoded, MBAP frames) until they may be sent.
    QByteArray m_held;
    tkv::LogLimiter m_logLimit;
};

NetworkSerialLibrary::Port::Port(NetworkSerialLibrary &library, int number,
                                 const NetworkAddress &address, quint64 id)
    : m_library(library)
    , m_number(number)
    , m_address(address)
    , m_id(id)
    , m_socket(std::make_unique<QTcpSocket>())
    , m_deadline(library.m_clock.createTimer([this] { onDeadline(); }))
    , m_codec(streamCodecFor(address.kind))
    , m_fixed(!m_codec->negotiates())
    , m_logLimit(library.m_clock, [&library](const QString &line) { library.writeLog(line); })
{
    // Qt reads no more than this from the system between two pumps; the pump drains it.
    m_socket->setReadBufferSize(ReadLimit);
    QTcpSocket *socket = m_socket.get();
    QObject::connect(socket, &QAbstractSocket::connected, socket, [this] { onConnected(); });
    QObject::connect(socket, &QIODevice::readyRead, socket, [this] { pump(); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [this](QAbstractSocket::SocketError error) {
                         // A wait that ran out is no failure of the connection.
                         if (error != QAbstractSocket::SocketTimeoutError)
                             ended(m_socket->errorString());
                     });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket,
                     [this] { ended(QStringLiteral("closed by the peer")); });
}

NetworkSerialLibrary::Port::~Port()
{
    m_deadline->stop();
    QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
    m_socket->abort();
}

void NetworkSerialLibrary::Port::ensureStarted()
{
    if (m_connection == Connection::Waiting)
        start();
}

void NetworkSerialLibrary::Port::start()
{
    m_connection = Connection::Connecting;
    m_deadline->start(m_library.m_connectTimeoutMs);
    // The system resolves a host name in the background; nothing here waits for it.
    m_socket->connectToHost(m_address.host, m_address.port);
}

void NetworkSerialLibrary::Port::onConnected()
{
    if (m_connection != Connection::Connecting)
        return;
    m_deadline->stop();
    // Frames are small and each waits for its answer: no coalescing delay.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SystemSendBuffer);
    if (!m_codec->negotiates()) {
        m_connection = Connection::Ready;
        flushHeld();
        if (m_wake)
            m_wake();
        return;
    }
    m_connection = Connection::Negotiating;
    if (!sendSession(m_codec->opening()))
        return;
    m_deadline->start(m_library.m_connectTimeoutMs);
}

void NetworkSerialLibrary::Port::onDeadline()
{
    m_deadline->stop();
    if (m_connection == Connection::Connecting) {
        goDown(noConnectionWithin(m_library.m_connectTimeoutMs));
    } else if (m_connection == Connection::Negotiating) {
        log("com port",
            QStringLiteral("no answer to COM Port Control within %1 ms; the line settings are "
                           "the device server's")
                .arg(m_library.m_connectTimeoutMs));
        m_codec->giveUp();
        comPortSettled(ComPortAnswer::NoAnswer);
    } else if (!settled()) {
        log("com port",
            QStringLiteral("no answer to the line settings within %1 ms; data goes now")
                .arg(SettingsAnswerWaitMs));
        m_unanswered.clear();
        flushHeld();
        if (m_wake)
            m_wake();
    }
}

void NetworkSerialLibrary::Port::ended(const QString &reason)
{
    if (m_connection == Connection::Down)
        return;
    pump();
    if (m_codec->insideCommand())
        log("connection",
            QStringLiteral("the peer closed inside a Telnet command; its bytes are dropped"));
    goDown(reason);
}

void NetworkSerialLibrary::Port::goDown(const QString &reason)
{
    if (m_connection == Connection::Down)
        return;
    const bool connecting
        = m_connection == Connection::Waiting || m_connection == Connection::Connecting;
    m_connection = Connection::Down;
    m_failure = reason;
    m_deadline->stop();
    m_held.clear();
    // No signal of the socket runs any more, and a closed socket has no notifier: the CPU stays
    // idle until the port is closed.
    QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
    m_socket->abort();
    // What the limit held back belongs before the end.
    m_logLimit.flush();
    log("connection",
        (connecting ? QStringLiteral("connection failed: ") : QStringLiteral("connection lost: "))
            + reason);
    notify(connecting ? PortNotice::ConnectFailed : PortNotice::ConnectionLost);
    if (m_wake)
        m_wake();
}

void NetworkSerialLibrary::Port::pump()
{
    if (m_connection != Connection::Negotiating && m_connection != Connection::Ready)
        return;
    char chunk[4096];
    for (;;) {
        const qint64 n = m_socket->read(chunk, sizeof chunk);
        if (n <= 0)
            return;
        StreamCodec::Received received;
        m_codec->receive(reinterpret_cast<const std::uint8_t *>(chunk), std::size_t(n), received);
        if (!received.answer.empty() && !sendSession(received.answer))
            return;
        take(received.data.data(), received.data.size());
        for (const StreamCodec::Event &event : received.events)
            handle(event);
        if (received.broken) {
            goDown(QString::fromStdString(*received.broken));
            return;
        }
        if (m_connection == Connection::Down)
            return;
    }
}

void NetworkSerialLibrary::Port::handle(const StreamCodec::Event &event)
{
    using Kind = StreamCodec::Event::Kind;
    switch (event.kind) {
    case Kind::ComPortAccepted:
        comPortSettled(ComPortAnswer::Accepted);
        break;
    case Kind::ComPortRefused:
        log("com port",
            QStringLiteral("the server refused COM Port Control; the line settings are the "
                           "device server's"));
        comPortSettled(ComPortAnswer::Refused);
        break;
    case Kind::SettingAnswered:
        answered(std::uint8_t(event.value));
        break;
    case Kind::ServerRate:
        answered(tkv::telnet::ComPort::SetBaudRate);
        if (m_line && event.value != std::uint32_t(m_line->baud))
            log("server rate",
                QStringLiteral("the server runs its port at %1 bit/s, not at %2")
                    .arg(event.value)
                    .arg(m_line->baud));
        break;
    case Kind::FlowSuspend:
        m_suspended = true;
        break;
    case Kind::FlowResume:
        m_suspended = false;
        flushHeld();
        break;
    case Kind::Malformed:
        m_malformedTelnet = true;
        log("malformed Telnet",
            QStringLiteral("malformed Telnet from the peer: ")
                + QString::fromStdString(event.text));
        break;
    case Kind::StaleReply:
        log("stale reply",
            QStringLiteral("a reply of transaction %1 is dropped: it answers no request that "
                           "awaits one")
                .arg(event.value));
        break;
    }
}

void NetworkSerialLibrary::Port::answered(std::uint8_t command)
{
    if (m_unanswered.erase(command) == 0 || !settled())
        return;
    m_deadline->stop();
    flushHeld();
    if (m_wake)
        m_wake();
}

void NetworkSerialLibrary::Port::comPortSettled(ComPortAnswer answer)
{
    const bool accepted = answer == ComPortAnswer::Accepted;
    m_comPortAnswer = answer;
    m_fixed = !accepted;
    if (accepted)
        m_library.m_refused.erase(m_number);
    else
        m_library.m_refused.insert(m_number);
    if (m_connection == Connection::Negotiating) {
        m_deadline->stop();
        m_connection = Connection::Ready;
    }
    if (accepted) {
        sendSettings();
    } else if (m_settingAsked && !m_fixedTold) {
        m_fixedTold = true;
        notify(PortNotice::LineSettingsFixed);
    }
    flushHeld();
    if (m_wake)
        m_wake();
}

void NetworkSerialLibrary::Port::take(const std::uint8_t *bytes, std::size_t count)
{
    if (count == 0)
        return;
    const std::size_t room = std::size_t(ReadLimit - std::min<qsizetype>(ReadLimit, m_in.size()));
    const std::size_t kept = std::min(count, room);
    m_in.append(reinterpret_cast<const char *>(bytes), qsizetype(kept));
    if (m_wake)
        m_wake();
    if (kept < count) {
        m_dropped += qint64(count - kept);
        if (!m_overflowing)
            log("overflow",
                QStringLiteral("more than %1 bytes arrived between two reads; the rest is dropped")
                    .arg(ReadLimit));
        m_overflowing = true;
    }
}

int NetworkSerialLibrary::Port::read(unsigned char *buf, int len)
{
    ensureStarted();
    pump();
    const int n = int(std::min<qsizetype>(len, m_in.size()));
    if (n > 0) {
        std::memcpy(buf, m_in.constData(), std::size_t(n));
        m_in.remove(0, n);
        m_overflowing = false;
    }
    if (n == 0 && m_connection == Connection::Down)
        return DeviceFailed;
    return n;
}

int NetworkSerialLibrary::Port::write(const unsigned char *buf, int len)
{
    ensureStarted();
    if (m_connection == Connection::Down)
        return DeviceFailed;
    if (len <= 0)
        return 0;
    const StreamCodec::Sent sent = m_codec->send(buf, std::size_t(len), std::size_t(dataRoom()));
    if (!sent.problem.empty())
        log("request", QString::fromStdString(sent.problem));
    if (sent.unitZero && !m_unitZeroTold) {
        m_unitZeroTold = true;
        notify(PortNotice::UnitZero);
    }
    const QByteArray wire(reinterpret_cast<const char *>(sent.wire.data()),
                          qsizetype(sent.wire.size()));
    if (m_connection != Connection::Ready || m_suspended || !settled())
        m_held.append(wire);
    else
        put(wire);
    return int(sent.taken);
}

qint64 NetworkSerialLibrary::Port::dataRoom() const
{
    // The session's own commands and answers can be neither cut nor held back: data leaves
    // them room, so that a full queue of data never costs the connection.
    const qint64 reserve = qint64(m_codec->sessionReserve());
    return std::max<qint64>(0, WriteLimit - reserve - queued());
}

void NetworkSerialLibrary::Port::put(const QByteArray &wire)
{
    if (wire.isEmpty())
        return;
    m_socket->write(wire);
    // Hands the bytes to the system now, without waiting for it to take them.
    m_socket->flush();
}

bool NetworkSerialLibrary::Port::sendSession(const ByteArray &bytes)
{
    if (queued() + qint64(bytes.size()) > WriteLimit) {
        goDown(QStringLiteral("the server takes no more bytes: more than %1 wait to be sent to it")
                   .arg(WriteLimit));
        return false;
    }
    put(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
    return true;
}

void NetworkSerialLibrary::Port::flushHeld()
{
    if (m_connection != Connection::Ready || m_suspended || !settled() || m_held.isEmpty())
        return;
    // Counted against the bound since they were held: they only change place.
    put(std::exchange(m_held, QByteArray()));
}

bool NetworkSerialLibrary::Port::commandsGo() const
{
    return m_connection == Connection::Ready && m_codec->takesSettings();
}

void NetworkSerialLibrary::Port::sendSettings()
{
    if (!commandsGo())
        return;
    ByteArray out;
    if (m_line) {
        out = m_codec->lineSettings(*m_line);
        using namespace tkv::telnet::ComPort;
        m_unanswered = {SetBaudRate, SetDataSize, SetParity, SetStopSize};
        m_deadline->start(SettingsAnswerWaitMs);
    }
    for (const std::optional<Control> &control : {m_flow, m_dtr, m_rts}) {
        if (control) {
            const ByteArray command = m_codec->control(*control);
            out.insert(out.end(), command.begin(), command.end());
        }
    }
    if (!out.empty())
        sendSession(out);
}

void NetworkSerialLibrary::Port::settingTaken()
{
    ensureStarted();
    m_settingAsked = true;
    if (m_fixed && !m_fixedTold) {
        m_fixedTold = true;
        notify(PortNotice::LineSettingsFixed);
    }
}

void NetworkSerialLibrary::Port::setLine(const LineSettings &line)
{
    m_line = line;
    if (commandsGo())
        sendSession(m_codec->lineSettings(line));
}

void NetworkSerialLibrary::Port::setFlow(Control flow)
{
    m_flow = flow;
    if (commandsGo())
        sendSession(m_codec->control(flow));
}

void NetworkSerialLibrary::Port::setDtr(bool on)
{
    m_dtr = on ? Control::DtrOn : Control::DtrOff;
    // Sent without waiting for the server's answer: some servers give none on a pseudo-terminal.
    if (commandsGo())
        sendSession(m_codec->control(*m_dtr));
}

void NetworkSerialLibrary::Port::setRts(bool on)
{
    m_rts = on ? Control::RtsOn : Control::RtsOff;
    if (commandsGo())
        sendSession(m_codec->control(*m_rts));
}

void NetworkSerialLibrary::Port::log(const char *kind, const QString &what)
{
    m_logLimit.write(
        QLatin1String(kind),
        QStringLiteral("COM%1 (%2): %3").arg(m_number).arg(m_address.toString(), what));
}

void NetworkSerialLibrary::Port::notify(PortNotice notice)
{
    // From the event loop, and only while this very open of the port lasts.
    NetworkSerialLibrary *library = &m_library;
    const int number = m_number;
    const quint64 id = m_id;
    QMetaObject::invokeMethod(
        library->m_context.get(),
        [library, number, id, notice] {
            const Port *p = library->openPort(number);
            if (p && p->m_id == id)
                library->m_notices.Raised.raise(number, notice);
        },
        Qt::QueuedConnection);
}

NetworkSerialLibrary::NetworkSerialLibrary(const PortTable &table,
                                           std::unique_ptr<tkv::Clock> clock)
    : NetworkSerialLibrary(table, *clock)
{
    m_ownClock = std::move(clock);
}

NetworkSerialLibrary::NetworkSerialLibrary(const PortTable &table, tkv::Clock &clock)
    : m_clock(clock)
    , m_context(std::make_unique<QObject>())
{
    Global::InitCommTables();
    for (int port = PortTable::FirstPort; port <= PortTable::LastPort; ++port) {
        if (const std::optional<NetworkAddress> a = NetworkAddress::parse(table.devicePath(port)))
            m_addresses.emplace(port, *a);
    }
}

NetworkSerialLibrary::~NetworkSerialLibrary()
{
    m_ports.clear();
}

std::optional<NetworkAddress> NetworkSerialLibrary::address(int port) const
{
    const auto it = m_addresses.find(port);
    if (it == m_addresses.end())
        return std::nullopt;
    return it->second;
}

void NetworkSerialLibrary::writeLog(const QString &line) const
{
    if (m_log)
        m_log(line);
    else
        qWarning().noquote() << line;
}

void NetworkSerialLibrary::setConnectTimeoutMs(int ms)
{
    m_connectTimeoutMs = std::max(ms, 1);
}

NetworkSerialLibrary::Port *NetworkSerialLibrary::openPort(int port) const
{
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? nullptr : it->second.get();
}

NetworkSerialLibrary::ConnectionState NetworkSerialLibrary::state(int port) const
{
    const Port *p = openPort(port);
    return p ? p->m_connection : Connection::Closed;
}

QString NetworkSerialLibrary::failure(int port) const
{
    const Port *p = openPort(port);
    return p && p->m_connection == Connection::Down ? p->m_failure : QString();
}

qint64 NetworkSerialLibrary::droppedBytes(int port) const
{
    const Port *p = openPort(port);
    return p ? p->m_dropped : 0;
}

qint64 NetworkSerialLibrary::queuedBytes(int port) const
{
    const Port *p = openPort(port);
    return p ? p->queued() : 0;
}

NetworkSerialLibrary::ComPortAnswer NetworkSerialLibrary::comPortAnswer(int port) const
{
    const Port *p = openPort(port);
    return p ? p->m_comPortAnswer : ComPortAnswer::None;
}

bool NetworkSerialLibrary::malformedTelnet(int port) const
{
    const Port *p = openPort(port);
    return p && p->m_malformedTelnet;
}

bool NetworkSerialLibrary::lineSettingsFixed(int port)
{
    const auto it = m_addresses.find(port);
    if (it == m_addresses.end())
        return false;
    if (const Port *p = openPort(port))
        return p->fixed();
    return it->second.kind != NetworkAddress::Kind::Rfc2217 || m_refused.count(port) != 0;
}

PortKind NetworkSerialLibrary::portKind(int port) const
{
    const auto it = m_addresses.find(port);
    return it == m_addresses.end() ? PortKind::Local : it->second.kind;
}

int NetworkSerialLibrary::replyMarginMs(int port) const
{
    return handles(port) ? NetworkPort::ReplyMarginMs : 0;
}

PortReady NetworkSerialLibrary::waitReady(int port)
{
    if (!openPort(port))
        return {false, "the port is not open"};
    if (waitForConnection(port, connectionWaitMs()))
        return {};
    const QString why = failure(port);
    return {false, (why.isEmpty() ? noConnectionWithin(m_connectTimeoutMs) : why).toStdString()};
}

namespace {

// "3 s", or "2500 ms" where the time is no whole number of seconds.
QString durationText(int ms)
{
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

} // namespace

QString NetworkSerialLibrary::comPortSeen(int port) const
{
    const bool malformed = malformedTelnet(port);
    if (comPortAnswer(port) == ComPortAnswer::Refused)
        return malformed ? QStringLiteral(": malformed Telnet from the server, which refused COM "
                                          "Port Control")
                         : QStringLiteral(" refused COM Port Control");
    return QStringLiteral(": ")
        + (malformed ? QStringLiteral("malformed Telnet from the server and ") : QString())
        + QStringLiteral("no answer to COM Port Control within ")
        + durationText(m_connectTimeoutMs);
}

std::string NetworkSerialLibrary::lineSettingsNote(int port)
{
    if (!lineSettingsFixed(port))
        return {};
    switch (portKind(port)) {
    case PortKind::RawTcp:
        return "tcp:// port: the line settings are the device server's";
    case PortKind::Rfc2217:
        return (QStringLiteral("rfc2217:// port") + comPortSeen(port)
                + QStringLiteral(": the line settings are the device server's"))
            .toStdString();
    case PortKind::ModbusTcp:
        return "modbus-tcp:// port: the line settings are the gateway's";
    case PortKind::Local:
        break;
    }
    return {};
}

int NetworkSerialLibrary::sio_open(int port)
{
    if (openPort(port))
        return InUse;
    const auto it = m_addresses.find(port);
    if (it == m_addresses.end())
        return NoDevice;
    m_ports[port] = std::make_unique<Port>(*this, port, it->second, ++m_opens);
    // Connect from the event loop, so a list of the ports (open and close at once) connects
    // nowhere.
    const quint64 id = m_opens;
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, port, id] {
            Port *q = openPort(port);
            if (q && q->m_id == id)
                q->ensureStarted();
        },
        Qt::QueuedConnection);
    return 0;
}

int NetworkSerialLibrary::sio_close(int port)
{
    const auto it = m_ports.find(port);
    if (it == m_ports.end())
        return 0;
    it->second->flushLog();
    m_ports.erase(it);
    return 0;
}

int NetworkSerialLibrary::sio_ioctl(int port, int baudCode, int mode)
{
    if (!openPort(port))
        return NotOpen;
    const int rate = Global::BaudRateOfCode(baudCode);
    if (rate <= 0
        || (mode & ~(SerialMode::ParityMask | SerialMode::BitsMask | SerialMode::StopMask)))
        return NotSupported;
    return setLine(port, rate, mode);
}

int NetworkSerialLibrary::sio_setline(int port, int rate, int mode)
{
    if (!openPort(port))
        return NotOpen;
    const int known = SerialMode::ParityMask | SerialMode::BitsMask | SerialMode::StopMask
        | SerialMode::Stop1_5;
    const bool bothStops = (mode & SerialMode::Stop2) && (mode & SerialMode::Stop1_5);
    if (rate <= 0 || (mode & ~known) || bothStops)
        return NotSupported;
    return setLine(port, rate, mode);
}

int NetworkSerialLibrary::setLine(int port, int rate, int mode)
{
    Port *p = openPort(port);
    LineSettings line;
    line.baud = rate;
    // Mode bits 0 to 3 stand for 5 to 8 data bits.
    line.dataBits = 5 + (mode & SerialMode::BitsMask);
    switch (mode & SerialMode::ParityMask) {
    case SerialMode::ParityNone:
        line.parity = tkv::rtu::Parity::None;
        break;
    case SerialMode::ParityOdd:
        line.parity = tkv::rtu::Parity::Odd;
        break;
    case SerialMode::ParityEven:
        line.parity = tkv::rtu::Parity::Even;
        break;
    case SerialMode::ParityMark:
        line.parity = tkv::rtu::Parity::Mark;
        break;
    case SerialMode::ParitySpace:
        line.parity = tkv::rtu::Parity::Space;
        break;
    default:
        return NotSupported;
    }
    line.stopBits = (mode & SerialMode::Stop1_5)             ? tkv::rtu::StopBits::OneAndHalf
        : (mode & SerialMode::StopMask) == SerialMode::Stop2 ? tkv::rtu::StopBits::Two
                                                             : tkv::rtu::StopBits::One;
    p->settingTaken();
    p->setLine(line);
    p->m_rate = rate;
    return p->m_connection == Connection::Down ? DeviceFailed : 0;
}

int NetworkSerialLibrary::sio_flowctrl(int port, int mode)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    Control flow = Control::NoFlowControl;
    if (mode == 0)
        flow = Control::NoFlowControl;
    else if (mode == SerialFlow::Hardware)
        flow = Control::HardwareFlowControl;
    else if (mode == SerialFlow::Software)
        flow = Control::XonXoffFlowControl;
    else
        return NotSupported;
    p->settingTaken();
    p->setFlow(flow);
    return p->m_connection == Connection::Down ? DeviceFailed : 0;
}

int NetworkSerialLibrary::sio_DTR(int port, int state)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    p->settingTaken();
    p->setDtr(state != 0);
    return p->m_connection == Connection::Down ? DeviceFailed : 0;
}

int NetworkSerialLibrary::sio_RTS(int port, int state)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    p->settingTaken();
    p->setRts(state != 0);
    return p->m_connection == Connection::Down ? DeviceFailed : 0;
}

int NetworkSerialLibrary::sio_getbaud(int port)
{
    const Port *p = openPort(port);
    return p ? p->m_rate : 0;
}

int NetworkSerialLibrary::sio_read(int port, unsigned char *buf, int len)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    if (len <= 0)
        return 0;
    return p->read(buf, len);
}

void NetworkSerialLibrary::waitOn(Port &port, int timeoutMs, const std::function<bool()> &done)
{
    if (timeoutMs <= 0 || done())
        return;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    port.m_wake = [&loop, &done] {
        if (done())
            loop.quit();
    };
    port.ensureStarted();
    deadline.start(timeoutMs);
    if (!done())
        loop.exec();
    port.m_wake = nullptr;
}

bool NetworkSerialLibrary::waitForConnection(int port, int timeoutMs)
{
    Port *p = openPort(port);
    if (!p)
        return false;
    waitOn(*p, timeoutMs, [p] {
        return (p->m_connection == Connection::Ready && p->settled())
            || p->m_connection == Connection::Down;
    });
    return p->m_connection == Connection::Ready && p->settled();
}

int NetworkSerialLibrary::sio_readwait(int port, unsigned char *buf, int len, int timeoutMs)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    if (len <= 0)
        return 0;
    const int n = p->read(buf, len);
    if (n != 0)
        return n;
    waitOn(*p, timeoutMs, [p] { return p->holdsBytes() || p->m_connection == Connection::Down; });
    return p->read(buf, len);
}

int NetworkSerialLibrary::sio_write(int port, const unsigned char *buf, int len)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    return p->write(buf, len);
}

int NetworkSerialLibrary::sio_GetWriteTimeouts(int port, int &totalTimeoutMs)
{
    const Port *p = openPort(port);
    totalTimeoutMs = p ? p->m_writeTimeoutMs : 0;
    return p ? 0 : NotOpen;
}

int NetworkSerialLibrary::sio_SetWriteTimeouts(int port, int totalTimeoutMs)
{
    Port *p = openPort(port);
    if (!p)
        return NotOpen;
    p->m_writeTimeoutMs = totalTimeoutMs;
    return 0;
}
