/*
 * Runs one read at a time from a repeating look at the link. When the line is free, look calls
 * send, which notes the read in m_outstanding and passes it to the controller; ReplyAccepted then
 * stores the bytes and ReplyTaken calls finish, which turns them into the period or a reading. If
 * the request ends without ReplyTaken, the next look calls finish instead. send holds the window's
 * clicks and finish or the destructor releases them, so a new way out of a read must release them
 * too.
 */
#include "TrendSampler.h"

#include "Catalogue.h"
#include "RegisterMap.h"
#include "RtuFrame.h"

#include <algorithm>

namespace reg = tkv::catalogue::reg;

TrendSampler::TrendSampler(ConsoleLink &link, ConsoleController &controller, tkv::Clock &clock,
                           const QString &station, const QDateTime &openedAt, std::size_t capacity)
    : m_link(link)
    , m_controller(controller)
    , m_clock(clock)
    , m_station(station)
    , m_stationByte(static_cast<std::uint8_t>(station.toUInt(nullptr, 16)))
    , m_openedAt(openedAt)
    , m_series(capacity)
    , m_lastTick(clock.tickCount())
    , m_look(clock)
{
    m_replyConnection = m_link.ReplyAccepted.connect([this](std::int32_t, const ByteArray &reply) {
        if (m_outstanding != Outstanding::None)
            m_reply = reply;
    });
    m_takenConnection = m_link.ReplyTaken.connect([this] {
        if (m_outstanding != Outstanding::None)
            finish();
    });
    m_lookConnection = m_look.Tick.connect([this] { look(); });
    m_look.setInterval(LookMs);
    m_look.setEnabled(true);
    // Comes last, because this first look may send at once and the connections must already stand.
    look();
}

TrendSampler::~TrendSampler()
{
    // Timer and connections go first, so that clicks released below cannot reach this object's
    // handlers.
    m_look.setEnabled(false);
    m_replyConnection.disconnect();
    m_takenConnection.disconnect();
    // A read of the trend that is still pending gets its reply decoded into the window's field
    // as any read; the clicks held for it go now.
    if (m_outstanding != Outstanding::None)
        m_controller.holdClicks(false);
}

std::int64_t TrendSampler::nowMs()
{
    const std::uint32_t tick = m_clock.tickCount();
    // Unsigned subtraction carries the count over a wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    m_elapsedMs += std::uint32_t(tick - m_lastTick);
    m_lastTick = tick;
    return m_elapsedMs;
}

void TrendSampler::setPeriodS(int seconds)
{
    m_periodS = std::max(seconds, int(MinimumPeriodS));
    Changed.raise();
}

void TrendSampler::setPaused(bool paused)
{
    m_userPaused = paused;
    updateState();
}

void TrendSampler::updateState()
{
    const State state = m_userPaused                     ? State::PausedByUser
        : m_link.scanRunning()                           ? State::Scanning
        : !m_link.oComm() || !m_link.oComm()->PortOpen() ? State::PortClosed
                                                         : State::Reading;
    // Stays set until the next temperature read ends, so even a pause that begins and ends between
    // two looks breaks the line.
    if (state != State::Reading)
        m_pausedSinceLastRead = true;
    if (state != m_state) {
        m_state = state;
        Changed.raise();
    }
}

void TrendSampler::look()
{
    const std::int64_t now = nowMs();
    if (m_outstanding != Outstanding::None && !m_link.requestPending())
        finish();
    updateState();
    // One request at a time on the line: the trend's own, or one of the window's clicks.
    if (m_state != State::Reading || m_outstanding != Outstanding::None || m_link.requestPending())
        return;
    // Periods count from send to send: with 2 s and a send at 10000 ms, the first look from 12000
    // ms on sends again.
    if (!m_periodKnown)
        send(Outstanding::UpdateTime);
    else if (!m_lastSendMs || now - *m_lastSendMs >= std::int64_t(m_periodS) * 1000)
        send(Outstanding::Temperature);
}

void TrendSampler::send(Outstanding read)
{
    m_outstanding = read;
    m_sentMs = nowMs();
    m_reply.reset();
    if (read == Outstanding::Temperature)
        m_lastSendMs = m_sentMs;
    m_controller.holdClicks(true);
    m_controller.sendRead(read == Outstanding::UpdateTime ? RegisterMap::Kind::UpdateTime
                                                          : RegisterMap::Kind::Temperature,
                          m_station);
}

bool TrendSampler::answersRead(const ByteArray &reply, std::uint16_t reg) const
{
    // A module asked at the broadcast station may answer with its own address.
    const std::uint8_t station
        = m_stationByte == tkv::rtu::BroadcastStation && !reply.empty() ? reply[0] : m_stationByte;
    // The request is built again here so that judgeReply can match the reply against it.
    return tkv::rtu::judgeReply(tkv::rtu::readHoldingRequest(station, reg, 1), reply)
        == tkv::rtu::Verdict::Ok;
}

void TrendSampler::finish()
{
    const Outstanding read = m_outstanding;
    m_outstanding = Outstanding::None;
    // The read is cleared before the release and Changed below, whose handlers may call back in; a
    // moved-from optional still holds a value, hence the reset.
    const std::optional<ByteArray> reply = std::move(m_reply);
    m_reply.reset();

    if (read == Outstanding::UpdateTime) {
        if (reply && answersRead(*reply, reg::UpdateTime)) {
            // Both bytes: the update time is a 16-bit count of seconds.
            m_moduleUpdateTime = tkv::rtu::wordAt(*reply, 3);
            m_periodS = std::max(*m_moduleUpdateTime, int(MinimumPeriodS));
        }
        // Set without an answer too, or the temperature reads would never start.
        m_periodKnown = true;
    } else {
        TrendReading reading;
        reading.atMs = m_sentMs;
        reading.resumed = m_pausedSinceLastRead && !m_series.readings().empty();
        m_pausedSinceLastRead = false;
        if (reply && answersRead(*reply, reg::Temperature)) {
            // Signed tenths of a degree: 0xFF9C is -100, that is -10.0 °C.
            const auto value = static_cast<std::int16_t>(tkv::rtu::wordAt(*reply, 3));
            reading.status = value == tkv::catalogue::SensorFault
                ? TrendReading::Status::SensorFault
                : TrendReading::Status::Value;
            reading.tenths = value;
        }
        m_series.add(reading);
    }
    m_controller.holdClicks(false);
    Changed.raise();
}
