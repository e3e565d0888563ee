/*
 * Runs several module engines in step and joins what they send into one write to the line. Each
 * received() or advance() first goes through every engine, whose write hooks only collect bytes in
 * m_sent, and then flush() sends that step's bytes. Bytes that come out of the same call therefore
 * count as sent at once, all starting at position 0.
 */
#include "Bus.h"

#include <algorithm>

namespace tkv::sim {

namespace {

// Seeds of the second and later modules, apart from the first's and from one another.
constexpr std::uint32_t SeedStep = 0x6D2B79F5u;

} // namespace

// m_sent has its full size before the first engine exists, because the write hooks index into it.
// The hooks also capture this, so the bus must stay at its address while its engines live.
Bus::Bus(const std::vector<ModuleModel *> &models, const EngineOptions &options, Hooks hooks,
         Micros now, std::uint32_t mixSeed)
    : m_models(models)
    , m_sent(models.size())
    , m_hooks(std::move(hooks))
    , m_dice(mixSeed)
{
    const bool several = models.size() > 1;
    for (std::size_t i = 0; i < models.size(); ++i) {
        EngineOptions own = options;
        // The product wraps modulo 2^32, which is well defined for unsigned numbers: index 1 adds
        // 0x6D2B79F5, and index 3 is the first to wrap.
        own.seed = options.seed + static_cast<std::uint32_t>(i) * SeedStep;
        own.temperatureCentre = models[i]->temperature();
        WireEngine::Hooks engineHooks;
        engineHooks.write = [this, i](const ByteArray &bytes) {
            m_sent[i].insert(m_sent[i].end(), bytes.begin(), bytes.end());
        };
        engineHooks.lineChanged = [this](const RunningLine &line) {
            if (m_hooks.lineChanged)
                m_hooks.lineChanged(line);
        };
        engineHooks.settingsChanged = [this, i](const ModuleSettings &) {
            if (m_hooks.settingsChanged)
                m_hooks.settingsChanged(i);
        };
        if (m_hooks.log) {
            const ModuleModel *model = models[i];
            engineHooks.log = [this, several, model](const char *direction, const ByteArray &bytes,
                                                     const std::string &note) {
                // The station is read anew for each message, since a restart can change it.
                if (!several)
                    return m_hooks.log(direction, bytes, note);
                m_hooks.log(direction, bytes,
                            "station " + std::to_string(model->line().address) + ": " + note);
            };
        }
        m_engines.push_back(std::make_unique<WireEngine>(*models[i], own, engineHooks, now));
    }
}

void Bus::received(Micros now, const std::uint8_t *data, std::size_t size,
                   const ObservedLine &observed)
{
    // Flushing inside the loop would put simultaneous replies one after another instead of over
    // one another.
    for (auto &engine : m_engines)
        engine->received(now, data, size, observed);
    flush();
}

void Bus::advance(Micros now)
{
    for (auto &engine : m_engines)
        engine->advance(now);
    flush();
}

void Bus::setSilentStations(const std::set<std::uint16_t> &stations)
{
    // Modules that share a station go silent together; an empty set lets all of them answer.
    for (std::size_t i = 0; i < m_engines.size(); ++i)
        m_engines[i]->setSilent(stations.count(m_models[i]->line().address) > 0);
}

Micros Bus::nextDeadline() const
{
    Micros next = NoDeadline;
    for (const auto &engine : m_engines)
        next = std::min(next, engine->nextDeadline());
    return next;
}

ByteArray Bus::overlap(const std::vector<ByteArray> &sent, std::mt19937 &dice)
{
    std::size_t longest = 0;
    for (const ByteArray &s : sent)
        longest = std::max(longest, s.size());
    ByteArray line(longest);
    for (std::size_t at = 0; at < longest; ++at) {
        std::uint8_t all = 0xFF; // bits every sender has set
        std::uint8_t any = 0x00; // bits some sender has set
        for (const ByteArray &s : sent) {
            if (at < s.size()) {
                all &= s[at];
                any |= s[at];
            }
        }
        // Senders of 0x05 and 0x03 give all 0x01, any 0x07 and disputed 0x06; a coin of 0x02 then
        // makes the byte 0x03. Where only one sender is left, all equals any and its byte passes
        // unchanged.
        const std::uint8_t disputed = all ^ any;
        // Drawn even when nothing is disputed, so the number of draws depends only on the longest
        // reply.
        const auto coin = static_cast<std::uint8_t>(dice() & 0xFF);
        line[at] = static_cast<std::uint8_t>(all | (disputed & coin));
    }
    return line;
}

void Bus::flush()
{
    std::vector<ByteArray> sent;
    for (ByteArray &s : m_sent) {
        if (!s.empty())
            sent.push_back(std::move(s));
        // A moved-from vector has no promised content; clearing it makes the next step start
        // empty.
        s.clear();
    }
    if (sent.empty())
        return;
    if (sent.size() == 1) {
        m_hooks.write(sent.front());
        return;
    }
    const ByteArray line = overlap(sent, m_dice);
    if (m_hooks.log)
        m_hooks.log("TX", line,
                    "on the line: " + std::to_string(sent.size()) + " modules sent at once");
    m_hooks.write(line);
}

} // namespace tkv::sim
