#pragma once

// Which station each module gets: a plan file, or stations handed out in the order the modules
// come (--assign FROM-TO).
//
// A plan file is CSV in UTF-8, one module a row: id,station,tag. The ID is the module's random
// ID register, in decimal (32769) or hexadecimal with 0x (0x8001), 0 to 65535; the station is
// 1 to 247; the tag is a label of its own (a measuring point, "TT-101"), may be empty and may
// be quoted. A first row "id,station,tag" (before any other) is a heading; blank lines and lines
// starting with # are skipped. IDs are random and may repeat, so a plan that names one twice is
// refused, with both lines named.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tkv::commissioning {

struct PlanRow
{
    std::uint16_t id = 0;
    int station = 0;
    QString tag;
    int line = 0; // the plan file's line, from 1
};

struct Plan
{
    // A plan file's rows, in its order; empty when the stations are assigned.
    std::vector<PlanRow> rows;
    // --assign FROM-TO: the stations from first to last, in the order the modules come.
    int first = 0;
    int last = 0;

    bool assigns() const { return rows.empty(); }
    // How many modules the plan makes: its rows, or the stations it assigns.
    int size() const { return assigns() ? last - first + 1 : int(rows.size()); }
    // The row for id; null when none names it (and always when the stations are assigned).
    const PlanRow *rowFor(std::uint16_t id) const;
};

struct PlanParse
{
    std::optional<Plan> plan;
    QString error; // one line, naming the file and line ("plan.csv line 4: ...")
};

// The plan in text, every row checked; name is the file's name for the messages.
PlanParse parsePlan(const QByteArray &text, const QString &name);

// "FROM-TO" of --assign: stations of the module, FROM not above TO.
PlanParse parseAssign(const QString &text);

// "ID 32769 (0x8001)".
QString idText(std::uint16_t id);

} // namespace tkv::commissioning
