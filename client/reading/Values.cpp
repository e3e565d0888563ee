/*
 * Converts between the text a person or script writes and the raw integers that registers hold,
 * and checks the arguments of get and set against the catalogue. On the way in, parseAssignments
 * and parseKeys look keys up through parameter, and values pass through parseValue, which handles
 * list entries and numbers separately and then applies the register's range. On the way out,
 * plainValue, humanValue and jsonValue each test for the sensor fault first, since that raw value
 * is not a temperature. Parsers report failure through an error string that they set only when
 * they fail.
 */
#include "client/reading/Values.h"

#include <QRegularExpression>

#include <cmath>

namespace tkv::client {

namespace {

using catalogue::Register;

// "12.7" for scale 10, "65535" for scale 1.
QString scaled(const Register &r, std::int32_t raw)
{
    // Scale 1 stays an integer; otherwise one decimal is printed, so raw 253 at scale 10 gives
    // "25.3".
    if (r.scale == 1)
        return QString::number(raw);
    return QString::number(double(raw) / r.scale, 'f', 1);
}

QString withUnit(const Register &r, const QString &number)
{
    // The unit is a C string, and an empty one leaves the number without a trailing space.
    return *r.unit ? number + ' ' + QString::fromUtf8(r.unit) : number;
}

QString rangeText(const Register &r)
{
    if (r.isList()) {
        QStringList names;
        for (const catalogue::ListEntry &e : r.entries)
            names << QString::fromUtf8(e.name);
        return "one of " + names.join(", ");
    }
    return withUnit(r, scaled(r, r.min) + " to " + scaled(r, r.max));
}

// A decimal number with at most one decimal for scale 10, none for scale 1, as raw units.
std::optional<std::int32_t> parseNumber(const Register &r, const QString &text)
{
    // Six digits at most keep the result within an int: even 999999.9 becomes 9999999. Exponents,
    // a leading plus and a second decimal are refused.
    static const QRegularExpression whole(QStringLiteral("^-?[0-9]{1,6}$"));
    static const QRegularExpression tenths(QStringLiteral("^-?[0-9]{1,6}(\\.[0-9])?$"));
    if (!(r.scale == 1 ? whole : tenths).match(text).hasMatch())
        return std::nullopt;
    // Tenths as whole numbers, so that no binary fraction is rounded.
    QString digits = text;
    int tenthsValue = 0;
    if (r.scale == 10) {
        const qsizetype dot = digits.indexOf('.');
        const bool negative = digits.startsWith('-');
        if (dot >= 0) {
            tenthsValue = digits.at(dot + 1).digitValue();
            digits.truncate(dot);
        }
        // The sign is read from the text and put back at the end, because "-0" converts to plain
        // 0: "-0.5" gives units 0, magnitude 5 and the result -5. Likewise "-12.8" gives 12 * 10 +
        // 8, then -128.
        const int units = std::abs(digits.toInt());
        const int magnitude = units * 10 + tenthsValue;
        return negative ? -magnitude : magnitude;
    }
    return digits.toInt();
}

std::optional<std::int32_t> parseListValue(const Register &r, const QString &text)
{
    // Names go before indexes, so digits that spell an entry's name mean that entry. Any other
    // number must be the value of an existing entry.
    if (const auto *e = r.entryForName(text.toStdString()))
        return e->value;
    bool ok = false;
    const int index = text.toInt(&ok, 10);
    if (ok && r.entryForValue(index))
        return index;
    return std::nullopt;
}

} // namespace

// Null for an unknown key and for a command register alike. Whether the register can be read or
// written is left to the caller to check.
const catalogue::Register *parameter(const catalogue::Catalogue &c, const QString &key)
{
    const Register *r = c.byKey(key.toStdString());
    return r && !r->isCommand ? r : nullptr;
}

QString parameterKeys(const catalogue::Catalogue &c)
{
    QStringList keys;
    for (const Register &r : c.registers()) {
        if (!r.isCommand)
            keys << QString::fromUtf8(r.key);
    }
    return keys.join(", ");
}

std::optional<std::int32_t> parseValue(const Register &r, const QString &text, QString &error)
{
    const auto raw = r.isList() ? parseListValue(r, text) : parseNumber(r, text);
    // Being well formed is not enough: a number that parses but lies outside the register's range
    // gets the same message, which states what is allowed.
    if (!raw || !r.accepts(*raw)) {
        error = QString::fromUtf8(r.key) + " must be " + rangeText(r) + ", not '" + text + "'";
        return std::nullopt;
    }
    return raw;
}

bool isSensorFault(const Register &r, std::int32_t raw)
{
    // The address is compared too, since the same raw number in another register is an ordinary
    // value.
    return r.address == catalogue::reg::Temperature && raw == catalogue::SensorFault;
}

// Empty text for a sensor fault; a list value without an entry comes out as its raw number.
QString plainValue(const Register &r, std::int32_t raw)
{
    if (isSensorFault(r, raw))
        return {};
    if (r.isList()) {
        const auto *e = r.entryForValue(raw);
        return e ? QString::fromUtf8(e->name) : QString::number(raw);
    }
    return scaled(r, raw);
}

QString humanValue(const Register &r, std::int32_t raw)
{
    if (isSensorFault(r, raw))
        return QStringLiteral("sensor fault");
    if (r.isList()) {
        const auto *e = r.entryForValue(raw);
        // The English name alone: the window's own entry is in the window's language.
        return e ? QString::fromUtf8(e->name)
                 : QString::number(raw) + " (not a value of the module)";
    }
    return withUnit(r, scaled(r, raw));
}

QJsonValue jsonValue(const Register &r, std::int32_t raw)
{
    if (isSensorFault(r, raw))
        return QJsonValue::Null;
    // Tested before isList so that the rate comes out as a number and not as an entry's name. The
    // raw value is an index into the rates; one outside them falls through to the general cases
    // below.
    if (r.address == catalogue::reg::Baud) {
        const auto &rates = catalogue::moduleRates();
        if (raw >= 0 && std::size_t(raw) < rates.size())
            return rates[std::size_t(raw)];
    }
    if (r.isList()) {
        const auto *e = r.entryForValue(raw);
        return e ? QJsonValue(QString::fromUtf8(e->name)) : QJsonValue(raw);
    }
    if (r.scale == 1)
        return raw;
    // One decimal exactly: 25.3, not 25.299999999999997.
    return scaled(r, raw).toDouble();
}

// All or nothing: the first bad argument discards those already parsed, so a caller never gets
// part of a set. A key given twice yields two assignments, in the order given.
std::vector<Assignment> parseAssignments(const catalogue::Catalogue &c, const QStringList &args,
                                         QString &error)
{
    std::vector<Assignment> out;
    if (args.isEmpty()) {
        error = "set needs KEY=VALUE";
        return {};
    }
    for (const QString &arg : args) {
        // Split at the first '='; any later one belongs to the value. With no '=' (-1) or nothing
        // before it (0) the lookup is skipped, and the form is reported before the key is.
        const qsizetype eq = arg.indexOf('=');
        const QString key = arg.left(eq);
        const Register *r = eq > 0 ? parameter(c, key) : nullptr;
        if (eq <= 0) {
            error = "set takes KEY=VALUE, not '" + arg + "'";
            return {};
        }
        if (!r) {
            error = "unknown key '" + key + "' (keys: " + parameterKeys(c) + ")";
            return {};
        }
        if (!r->writable) {
            error = key + " cannot be written";
            return {};
        }
        const auto raw = parseValue(*r, arg.mid(eq + 1), error);
        if (!raw)
            return {};
        out.push_back({r, *raw});
    }
    return out;
}

std::vector<const Register *> parseKeys(const catalogue::Catalogue &c, const QStringList &args,
                                        QString &error)
{
    std::vector<const Register *> out;
    if (args.isEmpty()) {
        error = "get needs a key or all";
        return {};
    }
    // "all" has this meaning only as the sole argument; beside other keys it is looked up like any
    // key.
    if (args == QStringList {QStringLiteral("all")}) {
        for (const Register &r : c.registers()) {
            if (r.readable && !r.isCommand)
                out.push_back(&r);
        }
        return out;
    }
    for (const QString &key : args) {
        const Register *r = parameter(c, key);
        if (!r || !r->readable) {
            error = "unknown key '" + key + "' (keys: " + parameterKeys(c) + ", or all)";
            return {};
        }
        // Order and repeats are kept as given.
        out.push_back(r);
    }
    return out;
}

} // namespace tkv::client
