#pragma once

// A module's parameters as a file, to copy one module's settings to others: JSON of the form
//
//   {"format": "tkv40-snapshot", "version": 1, "program": "tkv40ctl 1.0",
//    "time": "2026-01-02T03:04:05Z", "port": "COM3",
//    "line": {"baud": 9600, "parity": "none", "stop_bits": "1"}, "station": 1,
//    "values": {"temperature": 25.3, "station": 1, ..., "id": 32769}}
//
// with the keys and values as get --json prints them: numbers in the register's unit, list
// values by their English name, the rate as its number, null for a faulty sensor's
// temperature. "line" is the PC's line at the time of the dump and "station" the module's own
// address. A key left out of "values" is not written. Parsing is pure (no I/O, no clock).

#include "catalogue/Catalogue.h"
#include "rtu/LineSettings.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tkv::client {

using rtu::LineSettings;
using rtu::Parity;
using rtu::StopBits;

constexpr const char *SnapshotFormat = "tkv40-snapshot";
constexpr int SnapshotVersion = 1;

struct SnapshotValue
{
    const catalogue::Register *reg;
    std::int32_t raw; // the register's raw value (SensorFault for a null temperature)
};

struct Snapshot
{
    QString program;
    QString time;
    QString port;
    std::optional<LineSettings> line;
    std::optional<int> station;
    std::vector<SnapshotValue> values; // in address order

    // The value of the register at address, or null.
    const SnapshotValue *value(std::uint16_t address) const;
};

struct SnapshotParse
{
    std::optional<Snapshot> snapshot;
    QString error; // one line naming what is wrong, when snapshot is empty
};

// The snapshot in text, every member checked: strict JSON, whole, every key once in its object,
// this format and version, every key known to c, every value of its register's type and within
// its range; any fault refuses the whole text with a one-line reason ("truncated at byte 310",
// "key 'offset' given twice in values", "values.offset must be -12.8 to 12.7 °C, not 20").
SnapshotParse parseSnapshot(const QByteArray &text,
                            const catalogue::Catalogue &c = catalogue::tkv40());

// The snapshot's text, members in the order above, one value a line; parseSnapshot reads it
// back to the same snapshot.
QByteArray formatSnapshot(const Snapshot &snapshot,
                          const catalogue::Catalogue &c = catalogue::tkv40());

// The line a module runs at after a restart with these raw register values.
using rtu::lineOfRegisters;

} // namespace tkv::client
