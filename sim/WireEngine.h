#pragma once

// The virtual module's timing on the wire, driven by the caller's clock: it gathers received
// bytes into frames by the Modbus silence, hands them to the ModuleModel, paces replies at the
// module's rate after a turnaround, keeps the restart's silence, sends automatically, and
// applies the fault options. It does no I/O itself: bytes come in through received() and leave
// through the write hook, and the caller calls advance() at nextDeadline().

#include "ModuleModel.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace tkv::sim {

using Micros = std::int64_t; // microseconds of a monotonic clock

constexpr Micros NoDeadline = std::numeric_limits<Micros>::max();
// How long the module stays deaf and mute while it restarts.
constexpr Micros RestartSilenceMicros = 500'000;
// A real port's transmit buffer. The line carries the PC's bytes at the PC's rate: of those it
// has not carried yet the PC's side holds at most this many, and a flood beyond them never
// reaches the module (dropped, and counted in the frame's log line). The module holds at most
// as many bytes of replies waiting to be sent; a reply that does not fit is dropped and logged.
// So no flood, of any kind or length, leaves more than this many characters of backlog.
constexpr std::size_t LineBufferBytes = 4096;

// Faults a test can put on the module's side of the line.
struct FaultOptions
{
    double dropFraction = 0.0; // share of replies never sent, 0 to 1
    double corruptFraction = 0.0; // share of replies sent with a wrong CRC, 0 to 1
    Micros extraDelay = 0; // added to the turnaround of every reply
    bool echoRequest = false; // the request comes back at once, before the reply
    bool silent = false; // nothing is ever sent
    // Writes of settings are answered as usual and none is kept. The module's model applies
    // it (ModuleModel::setKeepsWrites); the engine only notes it in the log.
    bool noKeep = false;
};

struct EngineOptions
{
    Micros turnaround = 5'000; // silence between a request's end and its reply
    FaultOptions faults;
    bool wander = true; // the temperature moves slightly at every update time
    // Tenths: at every update time the temperature is drawn afresh within this much of the
    // centre (ModuleModel::scatter), in place of the wander; 0 draws nothing.
    std::int16_t noise = 0;
    std::int16_t temperatureCentre = 250;
    std::uint32_t seed = 1; // for the faults' dice
};

class WireEngine
{
public:
    struct Hooks
    {
        // Puts bytes on the line now. Required.
        std::function<void(const ByteArray &)> write;
        // The module restarted onto line (a real port must be reconfigured). Optional.
        std::function<void(const RunningLine &)> lineChanged;
        // The module's memory changed (worth saving). Optional.
        std::function<void(const ModuleSettings &)> settingsChanged;
        // One line per frame: direction "RX" or "TX", the bytes, and a note (may be empty).
        std::function<void(const char *, const ByteArray &, const std::string &)> log;
    };

    // model must outlive the engine. now: the clock's present reading.
    WireEngine(ModuleModel &model, const EngineOptions &options, Hooks hooks, Micros now);

    // Bytes that arrived at now while the PC's end was set to observed.
    void received(Micros now, const std::uint8_t *data, std::size_t size,
                  const ObservedLine &observed);

    // Does what is due at now: frame ends, reply pieces, the end of a restart, automatic sends,
    // the temperature's wander or noise. Calls earlier than nextDeadline() are harmless.
    void advance(Micros now);
    // Silent: nothing is sent from now on, as with the silent fault, until set back.
    void setSilent(bool silent) { m_options.faults.silent = silent; }

    // When advance() next has something to do; NoDeadline when nothing is pending.
    Micros nextDeadline() const;

    // True while a restart keeps the module silent.
    bool restarting() const { return m_restartEnd != NoDeadline; }

private:
    struct Transmission
    {
        ByteArray bytes;
        Micros earliestStart = 0;
        bool restartAfter = false;
        std::string note;
    };

    // When the frame being gathered ends: the 3.5-character silence after its last byte, and
    // never before the wire could have carried all of its bytes from its first one.
    Micros frameEnd() const;
    // Ends the restart's silence when it is over at now: the module runs on its memory.
    void finishRestart(Micros now);
    void endFrame(Micros now);
    void queueReply(Micros now, ByteArray reply, bool restartAfter);
    // Bytes of the queued transmissions that have not left yet.
    std::size_t queuedBytes() const;
    void pumpTransmit(Micros now);
    // True while a frame is leaving (or is due to leave) at now: the line is then not heard.
    bool transmitting(Micros now) const;
    // Logs what arrived during the transmission that just ended, as one ignored frame.
    void logUnheard();
    void scheduleAutoSend(Micros now);
    // Moves the temperature as the options say, at each update time (reg. 0x0002) from now.
    void updateTemperature(Micros now);
    bool roll(double fraction);

    ModuleModel &m_model;
    EngineOptions m_options;
    Hooks m_hooks;
    std::mt19937 m_dice;

    ByteArray m_rx;
    bool m_rxOverflow = false;
    Micros m_firstRx = 0;
    // The wire time of the frame's bytes heard (also those beyond MaxFrameBytes), each at the
    // rate the PC sent it.
    double m_rxWire = 0;
    Micros m_lastRx = 0;
    // Bytes of the frame dropped because LineBufferBytes waited for the line already.
    std::uint64_t m_rxDropped = 0;
    ObservedLine m_observed;

    // Bytes that arrived while the module was transmitting (at most MaxFrameBytes kept).
    ByteArray m_unheard;
    bool m_unheardAny = false;

    std::deque<Transmission> m_queue;
    // The frame being sent: byte i leaves at m_txAnchor + (i + 1) character times.
    bool m_sending = false;
    std::size_t m_txSent = 0;
    Micros m_txAnchor = 0;

    Micros m_restartEnd = NoDeadline;
    Micros m_nextAutoSend = NoDeadline;
    Micros m_nextWander = NoDeadline;
    std::uint16_t m_autoSendArmedFor = 0; // interval the auto-send schedule was made with
};

} // namespace tkv::sim
