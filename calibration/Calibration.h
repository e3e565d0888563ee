#pragma once

// Calibration of a module against reference temperatures (a bath or a dry block), as logic
// without I/O. The front end asks next() what to do, does it and hands the result back; the
// time comes with every call, from the front end's clock, so tests run it in virtual time.
//
// At each point the module is placed at the reference, then read one update time apart until
// SteadyReadings readings in a row lie within SteadyBandTenths of each other, or the point's
// time-out passes (nothing more is written then). The steady reading is the middle one of
// them by value. At the first point the new offset is the old one less the error (reading −
// reference), in the module's 0.1 °C steps, half a step rounded away from zero; an offset
// beyond the catalogue's range for the register refuses the calibration, with nothing
// written. The new offset is written (unless it equals the old one), and one update time
// later the as-left reading is taken. At the later points the module runs on the new offset
// already: the steady reading is the as-left one, and the as-found one is what the module
// would have read on the old offset, the steady reading less the change.

#include "CalibrationRecord.h"
#include "Catalogue.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tkv::calibration {

using Millis = std::int64_t; // milliseconds of the front end's monotonic clock

constexpr int SteadyReadings = 5;
constexpr int SteadyBandTenths = 1;
constexpr Millis DefaultTimeout = 10 * 60 * 1000;

struct Plan
{
    std::vector<int> references; // hundredths of a degree, in the order taken; at least one
    Millis updateTime = 1000; // the module's update time (register update_time)
    Millis timeout = DefaultTimeout; // for the readings at one point to become steady
    int offsetBefore = 0; // the offset register as read before, in tenths
};

struct Step
{
    enum Kind {
        Place, // put the module at point's reference; then placed()
        Read, // read the temperature register at or after at; then reading()
        Write, // write word to the offset register; then written()
        Done, // outcome() tells the end
    };
    Kind kind = Done;
    std::size_t point = 0; // Place, Read
    int reference = 0; // Place: hundredths
    Millis at = 0; // Read
    std::uint16_t word = 0; // Write: the register's word, by the catalogue's encoding
};

enum class Result {
    Running,
    Calibrated,
    Refused, // the error needs an offset beyond the register's range; nothing written
    NotSteady, // the readings at a point did not settle within the time-out
    SensorFault, // the module reports its sensor faulty
    WriteFailed,
};

struct Outcome
{
    Result result = Result::Running;
    std::string says; // one line, for the operator
    bool offsetWritten = false;
};

class Calibration
{
public:
    // catalogue gives the offset register's range and encoding and must outlive the object.
    Calibration(const Plan &plan, const catalogue::Catalogue &catalogue = catalogue::tkv40());

    Step next() const { return m_step; }

    // The module sits at the point's reference (after Step::Place), at now.
    void placed(Millis now);
    // The temperature register's value read at now (after Step::Read); nothing without a
    // valid reply.
    void reading(Millis now, std::optional<std::int16_t> value);
    // The offset was written at now (after Step::Write), or was not, for why.
    void written(Millis now, bool ok, const std::string &why = {});

    const Outcome &outcome() const { return m_outcome; }
    // The points so far and the offsets; the front end adds the module, time and operator.
    const CalibrationRecord &record() const { return m_record; }

private:
    enum class Phase { Settling, AsLeft };

    void readAt(Millis at);
    bool isSteady() const;
    void steady(Millis now, int value);
    void nextPoint();
    void finish(Result result, const std::string &says);
    std::string lastReadingsText() const;
    std::string pointText() const;

    Plan m_plan;
    const catalogue::Register &m_offset;
    CalibrationRecord m_record;
    Step m_step;
    Outcome m_outcome;
    Phase m_phase = Phase::Settling;
    std::size_t m_point = 0;
    Millis m_pointStart = 0;
    // The latest readings at this point, oldest first; nothing for a read without reply.
    std::deque<std::optional<std::int16_t>> m_recent;
};

// What calibrate does through the client library: the clock, the operator and the module.
class CalibrationIo
{
public:
    virtual ~CalibrationIo() = default;
    virtual Millis now() = 0;
    // Returns at t or later; false when the operator stopped the calibration (Ctrl-C).
    virtual bool waitUntil(Millis t) = 0;
    // Returns once the operator has put the module at reference (hundredths); false when
    // stopped.
    virtual bool place(std::size_t point, int reference) = 0;
    // The temperature register's value; nothing without a valid reply.
    virtual std::optional<std::int16_t> readTemperature() = 0;
    // Writes word to the offset register; false with the reason in why.
    virtual bool writeOffset(std::uint16_t word, std::string &why) = 0;
};

struct RunOutcome
{
    Outcome outcome;
    bool stopped = false; // the operator stopped it; outcome tells how far it got
};

// Runs calibration to its end on io.
RunOutcome run(Calibration &calibration, CalibrationIo &io);

} // namespace tkv::calibration
