#pragma once

// The one port that commission and calibrate work at, on the client library: a link that
// follows the module from line to line (by its registers' values, catalogue::ModuleLine), that
// gives the port up for the scan's own link and opens it again afterwards, and that opens the
// port again after it hung up (an adapter plugged out and in at the jig). Its waits are taken
// in slices, so that Ctrl-C ends them within a moment.

#include "Link.h"
#include "ModuleLine.h"
#include "Scan.h"
#include "Session.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace tkv::ctl {

// Raw values by register address.
using RegisterValues = std::map<std::uint16_t, std::int32_t>;

class BenchLink
{
public:
    explicit BenchLink(Session &session);
    ~BenchLink();
    BenchLink(const BenchLink &) = delete;
    BenchLink &operator=(const BenchLink &) = delete;

    // Opens the session's port at its line settings; false with the failure given.
    bool open();

    // The default scan of the port, once, with --margin's margin; it ends early at a stop
    // request.
    scan::PortScan scan();
    // One read of the ID register at station on line: the ID, or nothing without reply.
    std::optional<std::uint16_t> readId(const catalogue::ModuleLine &line, int station);
    // One register's raw value, or nothing with the reason in why.
    std::optional<std::int32_t> read(const catalogue::ModuleLine &line, int station,
                                     std::uint16_t address, QString &why);
    // Every readable parameter, or nothing with the reason in why.
    std::optional<RegisterValues> readAll(const catalogue::ModuleLine &line, int station,
                                          QString &why);
    // One register written (a write to station 0 may go unanswered); false with the reason.
    bool write(const catalogue::ModuleLine &line, int station, std::uint16_t address,
               std::uint16_t word, QString &why);

    // Milliseconds of a monotonic clock.
    std::int64_t nowMs() const;
    // Waits ms, or less at a stop request; false when stopped.
    bool pause(std::int64_t ms);

private:
    // The link at line, opened again when needed; null when the port cannot be opened (why).
    Link *at(const catalogue::ModuleLine &line, QString &why);
    void close();

    Session &m_session;
    OpenedLink m_opened;
    int m_port = 0;
    LinkOptions m_options;
};

// The module's line by its registers, and the link's line settings of one.
catalogue::ModuleLine moduleLineOf(const LineSettings &line);
LineSettings lineSettingsOf(const catalogue::ModuleLine &line);

// The wall clock's time in UTC: "2026-01-02T03:04:05Z".
QString utcNow();

} // namespace tkv::ctl
