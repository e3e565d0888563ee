#pragma once

// The reads of a temperature trend through the window's own request cycle. When it starts it
// reads the module's update time once, as the update-time frame's read button does, and takes
// both bytes of the reply itself (the window's field shows the low byte only); then it reads the
// temperature as the temperature frame's read button does, every period: the update time, at
// least one second, until the user chooses another.
//
// It never sends while a request is pending (ConsoleLink::requestPending), and while its own
// read is pending the window's clicks are held and run when it has ended, so no click is lost
// or answered with a trend reply. It pauses while the port is closed, while a scan runs and
// while the user pauses it, and goes on after. A read ends when the reply timer's tick takes
// what came or when the pending time is over; it counts as answered when a reply to a read of
// its register from its station came.
//
// Everything runs on the clock handed in: in virtual time in the tests.

#include "ConsoleController.h"
#include "ConsoleLink.h"
#include "Event.h"
#include "Timer.h"
#include "TrendSeries.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

class TrendSampler
{
public:
    // How often the sampler looks at the link: the port object's poll period.
    static constexpr int LookMs = 50;
    // The periods the user may choose, in seconds.
    static constexpr int Periods[] = {1, 2, 5, 10, 30, 60};
    static constexpr int MinimumPeriodS = 1;

    enum class State {
        Reading, // reads run
        PausedByUser,
        PortClosed,
        Scanning,
    };

    // station: the station-address text of the reads (two hex digits, as RegisterMap writes
    // it). link, controller and clock must outlive the sampler. openedAt: the local time of now,
    // the time of the readings' zero. Starts at once.
    TrendSampler(ConsoleLink &link, ConsoleController &controller, tkv::Clock &clock,
                 const QString &station, const QDateTime &openedAt,
                 std::size_t capacity = TrendSeries::DefaultCapacity);
    // Stops the reads and releases the clicks it held.
    ~TrendSampler();
    TrendSampler(const TrendSampler &) = delete;
    TrendSampler &operator=(const TrendSampler &) = delete;

    const TrendSeries &series() const { return m_series; }
    const QDateTime &openedAt() const { return m_openedAt; }
    // Milliseconds since the start, as the readings' times count them.
    std::int64_t nowMs();

    State state() const { return m_state; }
    // Whether the update time has been read (answered or not); the reads of the temperature
    // start after it.
    bool periodKnown() const { return m_periodKnown; }
    // The module's update time in seconds as its reply gave it (0 included), or none: not read
    // yet, or no reply.
    std::optional<int> moduleUpdateTime() const { return m_moduleUpdateTime; }
    int periodS() const { return m_periodS; }
    // The next read comes periodS after the last one (at once when that has passed); below
    // MinimumPeriodS counts as MinimumPeriodS.
    void setPeriodS(int seconds);

    void setPaused(bool paused);
    bool paused() const { return m_userPaused; }

    // After every change of the readings, the state or the period.
    tkv::Event<> Changed;

private:
    enum class Outstanding { None, UpdateTime, Temperature };

    void look();
    void updateState();
    void send(Outstanding read);
    void finish();
    bool answersRead(const ByteArray &reply, std::uint16_t reg) const;

    ConsoleLink &m_link;
    ConsoleController &m_controller;
    tkv::Clock &m_clock;
    QString m_station;
    std::uint8_t m_stationByte = 0;
    QDateTime m_openedAt;
    TrendSeries m_series;

    // Time since the start, summed from the wrapping tick count at each look.
    std::uint32_t m_lastTick = 0;
    std::int64_t m_elapsedMs = 0;

    State m_state = State::Reading;
    bool m_userPaused = false;
    bool m_pausedSinceLastRead = false;
    bool m_periodKnown = false;
    std::optional<int> m_moduleUpdateTime;
    int m_periodS = MinimumPeriodS;
    std::optional<std::int64_t> m_lastSendMs;

    Outstanding m_outstanding = Outstanding::None;
    std::int64_t m_sentMs = 0;
    std::optional<ByteArray> m_reply;

    tkv::Timer m_look;
    tkv::Connection m_lookConnection;
    tkv::Connection m_replyConnection;
    tkv::Connection m_takenConnection;
};
