#pragma once

// Which request a port's polling makes next, and what each result means, without I/O: the
// caller asks next() at the present time, makes the request, hands its result to completed(),
// and waits until nextDue() when nothing is due (like the virtual module's WireEngine).
//
// - One request at a time. A module's poll is one read per key, in the keys' order; at its start
//   a module also reads its ID and, without a configured interval, its update time (the
//   update_time register), until each has been read.
// - Each module is due an interval after its last poll was due: the configured one, or its own
//   update time once read (the catalogue's factory update time before). When the line cannot
//   keep up, the module due longest ago goes first, so all are polled as fast as the line allows
//   and equally often; the line is said slow once (slowLine) with the interval achieved.
// - A module that times out DownAfterTimeouts times in a row is down: it is tried every
//   DownPollMs (from the start of one try to the next) with one read until it answers, then is
//   up and read from its start again.
// - An outside request (a set over MQTT, a request lent to tkv40ctl) goes next whenever the line
//   is free, but at most one between two reads while polls are due.

#include "ModuleTransport.h"
#include "ServiceConfig.h"
#include "ServiceModel.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace tkv::service {

constexpr int DownAfterTimeouts = 3;
constexpr std::int64_t DownPollMs = 10'000;
// A poll that comes this share later than its interval, with the line busy all the while, is
// the line failing to keep up (rather than the jitter of one module waiting for another).
constexpr double SlowLineSlack = 0.1;

struct PortPlan
{
    QString port; // the port section's name, for the samples
    std::vector<int> stations;
    std::vector<const catalogue::Register *> keys; // readable rows of the catalogue
    std::optional<std::int64_t> intervalMs; // none: each module's update time
};

// The plan of a port section: the stations given (those the scan found for stations = scan),
// its keys from the catalogue and its interval.
PortPlan planOf(const PortConfig &port, const std::vector<int> &stations);

struct PollEvents
{
    std::function<void(const Sample &)> sample; // every request's result
    // The module went down (DownAfterTimeouts time-outs in a row), or answers again after it.
    // Every module starts as up.
    std::function<void(int station, bool up)> availability;
    // The time between the starts of a module's last two polls.
    std::function<void(int station, std::int64_t achievedMs)> moduleInterval;
    // The slowest module's achieved interval, and whether the line fails to keep up.
    std::function<void(std::int64_t achievedMs, bool slow)> portInterval;
    // Said once: the modules need more than their interval, the line is polled as fast as it
    // allows.
    std::function<void(std::int64_t achievedMs, std::int64_t wantedMs)> slowLine;
};

class PollScheduler
{
public:
    struct Step
    {
        enum Kind { Nothing, Read, Outside } kind = Nothing;
        int station = 0; // Read
        const catalogue::Register *reg = nullptr; // Read
    };

    // Every module is due at nowMs (a monotonic clock's milliseconds).
    PollScheduler(PortPlan plan, PollEvents events, std::int64_t nowMs);

    // What to do now: a read, the outside request waiting (outsideWaiting), or nothing yet.
    Step next(std::int64_t nowMs, bool outsideWaiting);
    // The result of the Read step that next() gave; utcMs is the sample's time.
    void completed(const Step &step, const ReadResult &result, std::int64_t nowMs,
                   std::int64_t utcMs);
    // When a read is next due; only meaningful after next() gave Nothing.
    std::int64_t nextDue() const;

    // The module's interval now (configured, its update time, or the factory update time).
    std::int64_t intervalOf(int station) const;
    bool isUp(int station) const;
    bool slow() const { return m_slow; }

private:
    struct Module
    {
        int station = 0;
        std::optional<std::uint16_t> id;
        std::optional<std::int64_t> updateTimeMs;
        bool up = true;
        int timeoutsInARow = 0;
        std::int64_t dueMs = 0; // when the next poll is due
        std::int64_t roundDueMs = 0; // when the poll under way was due
        std::optional<std::int64_t> lastStartMs; // of the last poll while up
        std::optional<std::int64_t> achievedMs;
        std::vector<const catalogue::Register *> round; // the reads of the poll under way
        std::size_t nextRead = 0;
    };

    Module *moduleAt(int station);
    const Module *moduleAt(int station) const;
    Module *earliestDue();
    void startPoll(Module &m, std::int64_t nowMs);
    // Due an interval after the poll under way was due, and not before it started: a module
    // that the line keeps waiting is due again at once, after those that waited longer.
    void scheduleNext(Module &m);
    void measure(Module &m, std::int64_t startMs);
    void reportPort(std::int64_t achievedMs);
    void takeValue(Module &m, const catalogue::Register &reg, std::uint16_t word);
    void countTimeout(Module &m, std::int64_t nowMs);
    Sample sampleOf(const Module &m, const catalogue::Register &reg, const ReadResult &result,
                    std::int64_t utcMs) const;

    PortPlan m_plan;
    PollEvents m_events;
    std::vector<Module> m_modules;
    Module *m_current = nullptr; // the module whose poll is under way
    std::int64_t m_readStartMs = 0; // of the read next() gave last
    bool m_lastWasOutside = false;
    std::optional<std::int64_t> m_lastIdleMs;
    bool m_slow = false;
    bool m_saidSlow = false;
};

} // namespace tkv::service
