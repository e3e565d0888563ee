#include "WireEngine.h"

#include <algorithm>
#include <cmath>

namespace tkv::sim {

namespace {

constexpr Micros MicrosPerSecond = 1'000'000;

std::string transmitBufferFull()
{
    return "dropped: " + std::to_string(LineBufferBytes) + " bytes wait to be sent already";
}

} // namespace

WireEngine::WireEngine(ModuleModel &model, const EngineOptions &options, Hooks hooks, Micros now)
    : m_model(model)
    , m_options(options)
    , m_hooks(std::move(hooks))
    , m_dice(options.seed)
{
    if (m_options.wander || m_options.noise > 0)
        m_nextWander = now + Micros(m_model.stored().updateTime) * MicrosPerSecond;
    scheduleAutoSend(now);
}

bool WireEngine::roll(double fraction)
{
    if (fraction <= 0.0)
        return false;
    if (fraction >= 1.0)
        return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_dice) < fraction;
}

void WireEngine::received(Micros now, const std::uint8_t *data, std::size_t size,
                          const ObservedLine &observed)
{
    finishRestart(now);
    // A restarting module hears nothing.
    if (restarting() || size == 0)
        return;
    // Half-duplex: while its transmitter drives the line the module hears nothing either. What
    // arrives then is lost, so requests sent faster than their replies build no backlog.
    if (transmitting(now)) {
        const std::size_t room = MaxFrameBytes - std::min(MaxFrameBytes, m_unheard.size());
        m_unheard.insert(m_unheard.end(), data, data + std::min(room, size));
        m_unheardAny = true;
        return;
    }
    // A frame whose silence has passed unnoticed ends before the new bytes start the next;
    // when that frame restarts the module, the new bytes may come during the restart's silence.
    if (!m_rx.empty() && now >= frameEnd()) {
        endFrame(frameEnd());
        finishRestart(now);
        if (restarting())
            return;
    }
    if (m_rx.empty()) {
        m_firstRx = now;
        m_rxWire = 0;
        m_rxDropped = 0;
    }
    // The bytes take their time on the wire at the PC's rate: at a rate other than the
    // module's they are garbage to it, but garbage that ends when the PC's bytes end.
    const int pcRate = observed.baud > 0 ? observed.baud : m_model.line().baud();
    const double pcCharacter = m_model.line().settings().bitsPerCharacter() * 1e6 / pcRate;
    // Those the line has not carried by now wait in the PC's transmit buffer; what finds no
    // room there never reaches the line.
    const double waiting = std::max(0.0, double(m_firstRx - now) + m_rxWire) / pcCharacter;
    const double room = std::max(0.0, double(LineBufferBytes) - waiting);
    const std::size_t heard = std::min(size, static_cast<std::size_t>(room));
    m_rxDropped += size - heard;
    if (heard == 0)
        return;
    m_rxWire += double(heard) * pcCharacter;
    if (m_rx.size() + heard > MaxFrameBytes) {
        // Too long for Modbus: keep nothing more, and drop the whole frame at its end.
        m_rxOverflow = true;
        const std::size_t kept = MaxFrameBytes - m_rx.size();
        m_rx.insert(m_rx.end(), data, data + kept);
    } else {
        m_rx.insert(m_rx.end(), data, data + heard);
    }
    m_lastRx = now;
    m_observed = observed;
}

Micros WireEngine::frameEnd() const
{
    // A pseudo-terminal hands over a whole request at once; on a wire its last byte lands one
    // character time per byte after the first began.
    const double wire = m_rxWire;
    const Micros lastByte = std::max(m_lastRx, m_firstRx + static_cast<Micros>(std::llround(wire)));
    return lastByte + m_model.line().frameGapMicros();
}

void WireEngine::endFrame(Micros now)
{
    ByteArray frame;
    frame.swap(m_rx);
    const std::string dropped = m_rxDropped == 0
        ? std::string()
        : "; " + std::to_string(m_rxDropped) + " bytes dropped: more than "
            + std::to_string(LineBufferBytes) + " waited for the line";
    m_rxDropped = 0;
    if (m_rxOverflow) {
        m_rxOverflow = false;
        if (m_hooks.log)
            m_hooks.log("RX", frame, "ignored: longer than 256 bytes" + dropped);
        return;
    }
    const ModuleModel::Outcome outcome = m_model.handleFrame(frame, m_observed);
    if (m_hooks.log)
        m_hooks.log("RX", frame,
                    ModuleModel::describe(outcome.ignored)
                        + std::string(outcome.notKept ? ", not kept" : "") + dropped);
    if (outcome.settingsChanged) {
        if (m_hooks.settingsChanged)
            m_hooks.settingsChanged(m_model.stored());
        scheduleAutoSend(now);
    }
    if (!outcome.reply)
        return;
    if (m_options.faults.echoRequest && !m_options.faults.silent) {
        // An adapter that hears its own transmitter hands the request straight back.
        m_hooks.write(frame);
        if (m_hooks.log)
            m_hooks.log("TX", frame, "echo of the request");
    }
    queueReply(now, *outcome.reply, outcome.restart);
}

void WireEngine::queueReply(Micros now, ByteArray reply, bool restartAfter)
{
    std::string note;
    const bool full = queuedBytes() + reply.size() > LineBufferBytes;
    if (m_options.faults.silent || full || roll(m_options.faults.dropFraction)) {
        if (m_hooks.log)
            m_hooks.log("TX", reply,
                        m_options.faults.silent ? "not sent: silent"
                            : full              ? transmitBufferFull()
                                                : "dropped");
        if (restartAfter)
            m_restartEnd = now + RestartSilenceMicros;
        return;
    }
    if (roll(m_options.faults.corruptFraction)) {
        reply.back() = static_cast<std::uint8_t>(reply.back() ^ 0xFF);
        note = "CRC corrupted";
    }
    const Micros start = now + m_options.turnaround + m_options.faults.extraDelay;
    m_queue.push_back({std::move(reply), start, restartAfter, note});
}

std::size_t WireEngine::queuedBytes() const
{
    std::size_t bytes = 0;
    for (const Transmission &tx : m_queue)
        bytes += tx.bytes.size();
    return bytes - (m_sending ? m_txSent : 0);
}

void WireEngine::pumpTransmit(Micros now)
{
    const double charMicros = m_model.line().settings().characterMicros();
    auto due = [&](std::size_t index) {
        return m_txAnchor + static_cast<Micros>(std::llround(double(index + 1) * charMicros));
    };
    while (!restarting()) {
        if (!m_sending) {
            if (m_queue.empty() || m_queue.front().earliestStart > now)
                return;
            m_sending = true;
            m_txSent = 0;
            m_txAnchor = m_queue.front().earliestStart;
            if (m_hooks.log)
                m_hooks.log("TX", m_queue.front().bytes, m_queue.front().note);
        }
        Transmission &tx = m_queue.front();
        if (due(m_txSent) > now)
            return;
        // The wire never runs faster than the rate: a late first byte moves the whole frame.
        if (m_txSent == 0)
            m_txAnchor = now - static_cast<Micros>(std::llround(charMicros));
        std::size_t end = m_txSent;
        while (end < tx.bytes.size() && due(end) <= now)
            ++end;
        m_hooks.write(ByteArray(tx.bytes.begin() + static_cast<std::ptrdiff_t>(m_txSent),
                                tx.bytes.begin() + static_cast<std::ptrdiff_t>(end)));
        m_txSent = end;
        if (m_txSent < tx.bytes.size())
            return;
        const bool restartAfter = tx.restartAfter;
        m_sending = false;
        m_queue.pop_front();
        logUnheard();
        if (restartAfter) {
            // Whatever was still to be sent is lost with the restart.
            m_queue.clear();
            m_rx.clear();
            m_rxOverflow = false;
            m_rxDropped = 0;
            m_restartEnd = now + RestartSilenceMicros;
        }
    }
}

bool WireEngine::transmitting(Micros now) const
{
    if (restarting())
        return false;
    if (m_sending) {
        const double wire
            = double(m_queue.front().bytes.size()) * m_model.line().settings().characterMicros();
        return now < m_txAnchor + static_cast<Micros>(std::llround(wire));
    }
    return !m_queue.empty() && m_queue.front().earliestStart <= now;
}

void WireEngine::logUnheard()
{
    if (!m_unheardAny)
        return;
    if (m_hooks.log)
        m_hooks.log("RX", m_unheard, "ignored: arrived while replying");
    m_unheard.clear();
    m_unheardAny = false;
}

void WireEngine::updateTemperature(Micros now)
{
    if (m_options.noise > 0)
        m_model.scatter(m_options.temperatureCentre, m_options.noise);
    else
        m_model.wander(m_options.temperatureCentre);
    m_nextWander = now + Micros(m_model.stored().updateTime) * MicrosPerSecond;
}

void WireEngine::scheduleAutoSend(Micros now)
{
    const ModuleSettings &stored = m_model.stored();
    if (!stored.autoSend) {
        m_nextAutoSend = NoDeadline;
        return;
    }
    // A new interval counts from now; an unchanged one keeps its rhythm.
    if (m_nextAutoSend == NoDeadline || m_autoSendArmedFor != stored.autoSendInterval) {
        m_autoSendArmedFor = stored.autoSendInterval;
        m_nextAutoSend = now + Micros(stored.autoSendInterval) * MicrosPerSecond;
    }
}

void WireEngine::finishRestart(Micros now)
{
    if (restarting() && now >= m_restartEnd) {
        m_restartEnd = NoDeadline;
        m_model.restart();
        if (m_hooks.lineChanged)
            m_hooks.lineChanged(m_model.line());
    }
}

void WireEngine::advance(Micros now)
{
    finishRestart(now);
    if (!restarting() && !m_rx.empty() && now >= frameEnd()) {
        endFrame(frameEnd());
        // A restart whose reply is not sent starts at the frame's end, and when that end is
        // seen late its silence may already be over.
        finishRestart(now);
    }
    if (m_nextWander != NoDeadline && now >= m_nextWander)
        updateTemperature(now);
    if (m_nextAutoSend != NoDeadline && now >= m_nextAutoSend) {
        m_nextAutoSend = now + Micros(m_model.stored().autoSendInterval) * MicrosPerSecond;
        if (!restarting() && !m_options.faults.silent) {
            ByteArray frame = m_model.autoSendFrame();
            if (queuedBytes() + frame.size() <= LineBufferBytes)
                m_queue.push_back({std::move(frame), now, false, "automatic send"});
            else if (m_hooks.log)
                m_hooks.log("TX", frame, "automatic send " + transmitBufferFull());
        }
    }
    pumpTransmit(now);
}

Micros WireEngine::nextDeadline() const
{
    Micros next = std::min({m_restartEnd, m_nextWander, m_nextAutoSend});
    if (!restarting()) {
        if (!m_rx.empty())
            next = std::min(next, frameEnd());
        if (m_sending) {
            const double charMicros = m_model.line().settings().characterMicros();
            next = std::min(
                next,
                m_txAnchor + static_cast<Micros>(std::llround(double(m_txSent + 1) * charMicros)));
        } else if (!m_queue.empty()) {
            next = std::min(next, m_queue.front().earliestStart);
        }
    }
    return next;
}

} // namespace tkv::sim
