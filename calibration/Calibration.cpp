/*
 * Turns readings at a series of reference temperatures into one offset correction, as a state
 * machine that run() drives against a CalibrationIo. The pending step is the shared state: next()
 * shows it, and placed(), reading() and written() each ignore a call that does not match its kind.
 * Only the first point can lead to a write; later points are measured on the offset then in force.
 * Whatever ends the calibration goes through finish(), which leaves Step::Done pending, so run()
 * stops there.
 */
#include "Calibration.h"

#include <algorithm>
#include <cstdlib>

namespace tkv::calibration {

namespace {

// Hundredths to tenths, half a tenth away from zero.
int roundToTenths(int hundredths)
{
    // Works on the magnitude because integer division truncates toward zero: 25 gives 3 and -25
    // gives -3, while 24 gives 2.
    const int magnitude = (std::abs(hundredths) + 5) / 10;
    return hundredths < 0 ? -magnitude : magnitude;
}

std::string degrees(const QString &text)
{
    return text.toStdString() + " °C";
}

std::string durationText(Millis ms)
{
    if (ms % 60'000 == 0)
        return std::to_string(ms / 60'000) + " min";
    // Rounds up to whole seconds, so 1500 ms reads as 2 s and a short time-out does not show as 0
    // s.
    return std::to_string((ms + 999) / 1000) + " s";
}

} // namespace

Calibration::Calibration(const Plan &plan, const catalogue::Catalogue &catalogue)
    : m_plan(plan)
    , m_offset(*catalogue.byAddress(catalogue::reg::Offset))
{
    m_record.offsetBefore = plan.offsetBefore;
    // Both offsets start equal, so their difference is zero until steady() chooses a new one.
    m_record.offsetAfter = plan.offsetBefore;
    if (m_plan.references.empty() || m_plan.references.size() > std::size_t(MaxPoints)) {
        finish(Result::Refused,
               "a calibration takes 1 to " + std::to_string(MaxPoints) + " reference points, not "
                   + std::to_string(m_plan.references.size()));
        return;
    }
    m_step = {Step::Place, 0, m_plan.references.front(), 0, 0};
}

void Calibration::placed(Millis now)
{
    if (m_step.kind != Step::Place)
        return;
    m_phase = Phase::Settling;
    m_pointStart = now;
    m_recent.clear();
    readAt(now);
}

void Calibration::readAt(Millis at)
{
    m_step = {Step::Read, m_point, m_plan.references[m_point], at, 0};
}

void Calibration::reading(Millis now, std::optional<std::int16_t> value)
{
    if (m_step.kind != Step::Read)
        return;
    // Checked before the phase is considered, so the fault value never enters the steady window or
    // the record as a temperature.
    if (value == catalogue::SensorFault) {
        finish(Result::SensorFault, "the module reports a sensor fault at " + pointText());
        return;
    }
    // Counted from the planned time, not from now, so a late read does not shift the later ones.
    const Millis nextRead = m_step.at + m_plan.updateTime;
    // A missing reply falls through to the time-out check and is retried one update time later.
    if (m_phase == Phase::AsLeft && value) {
        m_record.points.back().asLeft = *value;
        nextPoint();
        return;
    }
    if (m_phase == Phase::Settling) {
        m_recent.push_back(value);
        if (m_recent.size() > std::size_t(SteadyReadings))
            m_recent.pop_front();
        if (isSteady()) {
            std::vector<int> values;
            for (const auto &r : m_recent)
                values.push_back(*r);
            std::sort(values.begin(), values.end());
            steady(now, values[values.size() / 2]);
            return;
        }
    }
    // Gives up as soon as the next read would fall past the limit, without waiting for it; a read
    // exactly at the limit is still made.
    if (nextRead > m_pointStart + m_plan.timeout) {
        finish(Result::NotSteady,
               m_phase == Phase::AsLeft
                   ? "no as-left reading at " + pointText() + " within "
                       + durationText(m_plan.timeout) + ": the module did not answer"
                   : "the readings at " + pointText() + " did not settle within "
                       + durationText(m_plan.timeout) + " (" + std::to_string(SteadyReadings)
                       + " in a row within " + degrees(tenthsText(SteadyBandTenths))
                       + "): the last were " + lastReadingsText());
        return;
    }
    readAt(nextRead);
}

bool Calibration::isSteady() const
{
    if (m_recent.size() < std::size_t(SteadyReadings))
        return false;
    int low = 0;
    int high = 0;
    for (std::size_t i = 0; i < m_recent.size(); ++i) {
        // One missing reply blocks steadiness until five later readings have pushed it out of the
        // window.
        if (!m_recent[i])
            return false;
        low = i == 0 ? *m_recent[i] : std::min<int>(low, *m_recent[i]);
        high = i == 0 ? *m_recent[i] : std::max<int>(high, *m_recent[i]);
    }
    return high - low <= SteadyBandTenths;
}

void Calibration::steady(Millis, int value)
{
    const int reference = m_plan.references[m_point];
    PointRecord point;
    point.reference = reference;
    if (m_point > 0) {
        point.asLeft = value;
        // Takes the offset change back out: with the offset moved from 0 to -3 tenths, a steady
        // 500 would have been 503 on the old offset.
        point.asFound = value - (m_record.offsetAfter - m_record.offsetBefore);
        point.asFoundMeasured = false;
        m_record.points.push_back(point);
        nextPoint();
        return;
    }
    point.asFound = value;
    point.asLeft = value;
    // For example, 253 tenths at a reference of 2505 hundredths is an error of 25 hundredths,
    // rounded to 3 tenths, so an old offset of 0 becomes -3.
    const int change = roundToTenths(point.asFoundError());
    const int offset = m_record.offsetBefore - change;
    if (!m_offset.accepts(offset)) {
        finish(Result::Refused,
               "the error of " + degrees(hundredthsText(point.asFoundError(), true)) + " at "
                   + pointText() + " needs an offset of " + degrees(tenthsText(offset))
                   + ", beyond the offset's range " + degrees(tenthsText(m_offset.min)) + " to "
                   + degrees(tenthsText(m_offset.max)) + "; nothing written");
        return;
    }
    // Stored before the write because reading() later replaces asLeft in the last point; until
    // then it holds the as-found value. A refused point is not recorded.
    m_record.points.push_back(point);
    if (offset == m_record.offsetBefore) {
        // Nothing to change: the steady reading is the as-left one too.
        nextPoint();
        return;
    }
    // Set before the write is confirmed; written() puts the old value back if it fails.
    m_record.offsetAfter = offset;
    m_step = {Step::Write, m_point, reference, 0, catalogue::Register::toWord(offset)};
}

void Calibration::written(Millis now, bool ok, const std::string &why)
{
    if (m_step.kind != Step::Write)
        return;
    if (!ok) {
        const int wanted = m_record.offsetAfter;
        m_record.offsetAfter = m_record.offsetBefore;
        finish(Result::WriteFailed,
               "writing the offset " + degrees(tenthsText(wanted)) + " failed: " + why);
        return;
    }
    m_outcome.offsetWritten = true;
    m_phase = Phase::AsLeft;
    // The as-left reading gets a time-out of its own, counted from the write.
    m_pointStart = now;
    readAt(now + m_plan.updateTime);
}

void Calibration::nextPoint()
{
    ++m_point;
    if (m_point < m_plan.references.size()) {
        m_step = {Step::Place, m_point, m_plan.references[m_point], 0, 0};
        return;
    }
    std::string errors;
    for (const PointRecord &p : m_record.points) {
        errors += errors.empty() ? "" : ", ";
        errors += degrees(hundredthsText(p.asLeftError(), true)) + " at "
            + degrees(hundredthsText(p.reference));
    }
    finish(Result::Calibrated,
           "offset " + degrees(tenthsText(m_record.offsetBefore)) + " -> "
               + degrees(tenthsText(m_record.offsetAfter)) + "; as-left error " + errors);
}

void Calibration::finish(Result result, const std::string &says)
{
    m_outcome.result = result;
    m_outcome.says = says;
    // A default Step is of kind Done, so later placed(), reading() or written() calls change
    // nothing.
    m_step = {};
}

std::string Calibration::pointText() const
{
    return degrees(hundredthsText(m_plan.references[m_point]));
}

std::string Calibration::lastReadingsText() const
{
    std::string text;
    for (const auto &r : m_recent) {
        text += text.empty() ? "" : ", ";
        text += r ? tenthsText(*r).toStdString() : std::string("no reply");
    }
    return text + " °C";
}

RunOutcome run(Calibration &calibration, CalibrationIo &io)
{
    for (;;) {
        const Step step = calibration.next();
        switch (step.kind) {
        case Step::Place:
            if (!io.place(step.point, step.reference))
                return {calibration.outcome(), true};
            calibration.placed(io.now());
            break;
        case Step::Read: {
            if (!io.waitUntil(step.at))
                return {calibration.outcome(), true};
            // Taken in its own statement because C++ does not fix the order in which call
            // arguments are evaluated.
            const Millis at = io.now();
            calibration.reading(at, io.readTemperature());
            break;
        }
        case Step::Write: {
            std::string why;
            const bool ok = io.writeOffset(step.word, why);
            // A failed write needs no exit here: written() finishes the calibration and the next
            // pass returns at Done.
            calibration.written(io.now(), ok, why);
            break;
        }
        case Step::Done:
            return {calibration.outcome(), false};
        }
    }
}

} // namespace tkv::calibration
