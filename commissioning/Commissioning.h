#pragma once

// Commissioning modules one after another at one jig port, as a state machine over the bench
// (the port, its clock) and the operator's side (what is said, the records), both handed in;
// it does no I/O of its own, so tests run it on a scripted bench in virtual time.
//
// The loop: scan the port until a module answers (several at once are refused until one is
// left); take its ID from the scan; find its station in the plan (an ID in no row, a row done
// in this run, or an ID with a PASS record in the log before is said and left, the last unless
// again is set); read every parameter; write what differs of the golden settings and the
// station, those that count at once first and those that wait for the restart last; restart
// when one of those changed and find the module again at its new line and station (else where
// it was, as a module that kept no line settings answers); read every parameter again and
// compare each value written or planned with what came back; record PASS, or FAIL with the keys
// that differ; say "unplug the module" and wait until its station is silent, or answers with
// another ID, before scanning again. It ends when the plan is done, or at a stop request, which
// is taken while waiting: a module being commissioned is finished and recorded first.

#include "Catalogue.h"
#include "ModuleLine.h"
#include "ModuleRecord.h"
#include "Plan.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tkv::commissioning {

// A pause between two scans that found nothing, and between two looks whether the module has
// gone.
constexpr int ScanPauseMs = 500;
constexpr int GonePauseMs = 500;
// How long a restarted module may take to answer again: it is deaf for about half a second,
// and a USB adapter's first reply after a reopen may lag behind.
constexpr int RestartWaitMs = 5000;
constexpr int RestartProbePauseMs = 100;

using Values = std::map<std::uint16_t, std::int32_t>; // raw values by register address

// A module the scan found.
struct Found
{
    catalogue::ModuleLine line; // the line it answered at
    int station = 0; // its own station, to address it by
    std::uint16_t id = 0;
};

struct ScanResult
{
    std::vector<Found> found; // the modules confirmed
    bool several = false; // the sign of several modules answering at once
};

// The jig port and its clock: what commission does through the client library.
class Bench
{
public:
    virtual ~Bench() = default;
    // The default scan of the port, once.
    virtual ScanResult scan() = 0;
    // One read of the ID register at station on line: the ID, or nothing without reply.
    virtual std::optional<std::uint16_t> probe(const catalogue::ModuleLine &line, int station) = 0;
    // Every readable parameter; nothing with the reason in why when a read fails.
    virtual std::optional<Values> readAll(const catalogue::ModuleLine &line, int station,
                                          std::string &why)
        = 0;
    // One register written (the restart too); false with the reason in why.
    virtual bool write(const catalogue::ModuleLine &line, int station, std::uint16_t address,
                       std::uint16_t word, std::string &why)
        = 0;
    // Milliseconds of a monotonic clock; the wall clock's time in UTC ("2026-01-02T03:04:05Z").
    virtual std::int64_t nowMs() = 0;
    virtual QString utcTime() = 0;
    virtual void pause(int ms) = 0;
    // Ctrl-C, SIGTERM.
    virtual bool stopRequested() = 0;
};

// The operator's side: the terminal, the log file, the history, --json.
class Reporter
{
public:
    virtual ~Reporter() = default;
    // A line for the operator; loud for a FAIL.
    virtual void say(const QString &line, bool loud = false) = 0;
    // "12 of 40 done, 1 failed", after each module and at the start.
    virtual void progress(const QString &line) = 0;
    // One module's record, to append to the log (and the history, and --json's output).
    virtual void recorded(const ModuleRecord &record) = 0;
};

struct Options
{
    Plan plan;
    Values golden; // the golden snapshot's writable values (its station is the plan's)
    bool again = false; // commission an ID with a PASS record in the log anew
    std::vector<LoggedResult> log; // the log as read before
};

struct Summary
{
    int total = 0;
    int done = 0; // rows (or stations) with a PASS record
    int failed = 0; // modules whose last record in this run is a FAIL
    bool stopped = false;
};

// "12 of 40 done, 1 failed".
QString summaryText(const Summary &s);

class Commissioning
{
public:
    // catalogue must outlive the object.
    Commissioning(const Options &options, Bench &bench, Reporter &reporter,
                  const catalogue::Catalogue &catalogue = catalogue::tkv40());

    // One step of the loop; false once it has ended.
    bool step();
    // Steps until the end, then says the summary.
    Summary run();
    Summary summary() const;

private:
    enum class State { Looking, Commissioning, WaitingGone, Ended };

    void look();
    void waitGone();
    void commission(const Found &module);
    // The station for the module, or nothing (said) when it is to be left alone.
    std::optional<int> stationFor(const Found &module, QString &tag);
    // The values to see after commissioning: the golden settings and the station.
    Values expected(int station) const;
    // Writes what differs from before, restart-bound ones last; the first failure in why.
    bool writeAll(const Found &at, const Values &before, const Values &wanted, std::string &why);
    // After a restart: where the module answers with its ID, new line first.
    std::optional<Found> findAgain(const Found &old, const Found &planned);
    void record(const Found &module, const QString &tag, int station, std::optional<Found> at,
                const Values &wanted, const std::string &why);
    void leave(const Found &module, const QString &why);
    bool rowDone(std::uint16_t id) const;

    Options m_options;
    Bench &m_bench;
    Reporter &m_reporter;
    const catalogue::Catalogue &m_catalogue;
    State m_state = State::Looking;
    bool m_toldSeveral = false;
    Found m_current; // the module last seen, while waiting for it to go
    std::set<std::uint16_t> m_passedBefore; // IDs with a PASS in the log before this run
    std::map<std::uint16_t, int> m_passed; // ID -> station, PASS in this run
    std::map<std::uint16_t, int> m_failed; // ID -> station, last record in this run a FAIL
    std::set<int> m_stationsTaken; // --assign: stations of PASS records in the log before
};

} // namespace tkv::commissioning
