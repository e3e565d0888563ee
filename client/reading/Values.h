#pragma once

// Parameter values by catalogue key, as scripts write and read them: numbers in the register's
// unit (temperatures and offsets in degrees Celsius with one decimal), list values by their
// English name or their index, the rate as its number.

#include "catalogue/Catalogue.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tkv::client {

// A parameter that get and set take: readable, or writable, and not a command register.
const catalogue::Register *parameter(const catalogue::Catalogue &c, const QString &key);
// "temperature, station, …": the keys for messages and help.
QString parameterKeys(const catalogue::Catalogue &c);

// The raw register value for text, checked against the register's range; nothing with a
// one-line reason in error ("offset must be -12.8 to 12.7 °C, not '20'").
std::optional<std::int32_t> parseValue(const catalogue::Register &r, const QString &text,
                                       QString &error);

// The value as get prints it, in English: "25.3 °C", "9600", "mode1", "sensor fault".
QString humanValue(const catalogue::Register &r, std::int32_t raw);
// The value without unit or window entry, for CSV: "25.3", "mode1".
QString plainValue(const catalogue::Register &r, std::int32_t raw);
// The JSON value: a number, the list entry's name (the rate as a number), null for the
// sensor fault.
QJsonValue jsonValue(const catalogue::Register &r, std::int32_t raw);
// True for the temperature register's sensor-fault value.
bool isSensorFault(const catalogue::Register &r, std::int32_t raw);

struct Assignment
{
    const catalogue::Register *reg;
    std::int32_t raw;
};
// KEY=VALUE arguments of set, every one checked before anything is sent; empty with a one-line
// reason in error when any is bad.
std::vector<Assignment> parseAssignments(const catalogue::Catalogue &c, const QStringList &args,
                                         QString &error);

// The registers that get names, in the order given; "all" alone stands for every readable
// parameter. Empty with a reason in error for an unknown key.
std::vector<const catalogue::Register *> parseKeys(const catalogue::Catalogue &c,
                                                   const QStringList &args, QString &error);

} // namespace tkv::client
