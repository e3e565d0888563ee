#pragma once

// The record of one calibration: what the certificate shows and the history keeps. A plain
// struct with a JSON form of its own (docs/calibration.md):
//
//   {"format": "tkv40-calibration", "version": 1, "program": "tkv40ctl 1.0",
//    "time": "2026-01-02T03:04:05Z", "operator": "A. Tech",
//    "id": 32769, "station": 1, "line": {"baud": 9600, "parity": "none", "stop_bits": "1"},
//    "offset": {"before": 0, "after": -0.3},
//    "points": [{"reference": 25,
//                "as_found": {"reading": 25.3, "error": 0.3, "measured": true},
//                "as_left": {"reading": 25, "error": 0}}]}
//
// Temperatures in degrees Celsius: readings and offsets in the module's tenths, references and
// errors (reading − reference) in hundredths. "measured" is false where the as-found reading is
// the steady reading less the change of offset (the points after the first, taken on the new
// offset). The file of a record is its canonical text (CanonicalJson.h), so that the SHA-256 of
// the file is the hash the certificate shows.

#include "ModuleLine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tkv::calibration {

constexpr const char *RecordFormat = "tkv40-calibration";
constexpr int RecordVersion = 1;
// The points a record holds at most: all of them fit one page of its certificate.
constexpr int MaxPoints = 10;

struct PointRecord
{
    int reference = 0; // hundredths of a degree
    int asFound = 0; // tenths: the reading with the offset before
    bool asFoundMeasured = true;
    int asLeft = 0; // tenths: the reading with the offset after

    // Hundredths: reading − reference.
    int asFoundError() const { return asFound * 10 - reference; }
    int asLeftError() const { return asLeft * 10 - reference; }
    bool operator==(const PointRecord &o) const;
};

struct CalibrationRecord
{
    QString program; // "tkv40ctl 1.0"
    QString time; // UTC, "2026-01-02T03:04:05Z"
    QString operatorName;
    std::uint16_t id = 0;
    int station = 1;
    catalogue::ModuleLine line = catalogue::factoryLine();
    int offsetBefore = 0; // tenths
    int offsetAfter = 0; // tenths
    std::vector<PointRecord> points;

    bool operator==(const CalibrationRecord &o) const;
};

QJsonObject toJson(const CalibrationRecord &record);
// The record's canonical text: the bytes of its file and of its hash.
QByteArray canonicalText(const CalibrationRecord &record);
// The SHA-256 of canonicalText, 64 lower-case hexadecimal digits.
QString sha256Hex(const CalibrationRecord &record);

struct RecordParse
{
    std::optional<CalibrationRecord> record;
    QString error; // one line naming what is wrong, when record is empty
};

// The record in text (canonical or not), every member checked: JSON, this format and version,
// each member present and of its type, numbers in their steps (a reading in tenths), the line
// one of the module's, 1 to MaxPoints points, every error equal to its reading − reference. A fault
// refuses the whole text with a one-line reason ("points[1].as_left.error is 0.3, not reading −
// reference 0.2").
RecordParse parseRecord(const QByteArray &text);

// Degrees without the unit: "25.3", "-0.3" for tenths, "25.0" or "25.05" for hundredths (one
// decimal at least, two where the value has them); plus gives "+0.3" for positive values.
QString tenthsText(int tenths, bool plus = false);
QString hundredthsText(int hundredths, bool plus = false);

} // namespace tkv::calibration
