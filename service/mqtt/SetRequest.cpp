/*
 * Turns the payload of one set message into a list of register writes, or into a refusal with a
 * single reason. The payload passes through a size limit, the JSON reader and a search for
 * repeated keys before its members are looked up in the catalogue one by one. For each member the
 * permission is checked first, then the value is converted to the register's raw number. The first
 * fault ends the work with a fresh refusal, so writes gathered before it are never handed out.
 */
#include "SetRequest.h"

#include "FlatJson.h"

#include <QStringList>

#include <algorithm>
#include <set>

namespace tkv::service::mqtt {

namespace {

using catalogue::Register;
using Kind = FlatMember::Kind;

QString number(const Register &r, std::int32_t raw)
{
    // With a scale other than 1 the text has one decimal: raw -3 at scale 10 gives "-0.3".
    return r.scale == 1 ? QString::number(raw) : QString::number(double(raw) / r.scale, 'f', 1);
}

QString withUnit(const Register &r, const QString &text)
{
    // An empty unit means none. The first character is read directly, so unit must not be a null
    // pointer.
    return *r.unit ? text + ' ' + QString::fromUtf8(r.unit) : text;
}

QString entryNames(const Register &r)
{
    QStringList names;
    for (const catalogue::ListEntry &e : r.entries)
        names << QString::fromUtf8(e.name);
    return names.join(", ");
}

QString writableKeys(const catalogue::Catalogue &c)
{
    QStringList keys;
    for (const Register &r : c.registers()) {
        if (r.writable)
            keys << QString::fromUtf8(r.key);
    }
    return keys.join(", ");
}

// The member's value as the payload wrote it, for reasons: -0.3, "on", true.
QString written(const FlatMember &m)
{
    // Null leaves the switch for the return at the end, so there is a result on every path without
    // a default case.
    switch (m.kind) {
    case Kind::Number:
        return QString::fromStdString(m.text);
    case Kind::String:
        return '"' + QString::fromStdString(m.text) + '"';
    case Kind::True:
        return QStringLiteral("true");
    case Kind::False:
        return QStringLiteral("false");
    case Kind::Null:
        break;
    }
    return QStringLiteral("null");
}

QString rangeRule(const Register &r)
{
    if (r.scale == 1)
        return "a whole number from " + withUnit(r, number(r, r.min) + " to " + number(r, r.max));
    // The step is one raw unit expressed in the register's unit: scale 10 gives "steps of 0.1".
    return withUnit(r, number(r, r.min) + " to " + number(r, r.max)) + " in steps of "
        + QString::number(1.0 / r.scale);
}

// Converts by the register's sort: command, list, then plain number. On none, reason has been
// filled in; on success it is left as it was.
std::optional<std::int32_t> valueOf(const Register &r, const FlatMember &m, QString &reason)
{
    const QString key = QString::fromUtf8(r.key);
    if (r.isCommand) {
        // Only a literal true triggers a command, and what is written then is the register's min.
        // A false is refused rather than taken as "do nothing".
        if (m.kind == Kind::True)
            return r.min;
        reason = key + " takes true, not " + written(m);
        return std::nullopt;
    }
    if (r.isList()) {
        // A number is looked up by its text as the payload wrote it, so 9600 and "9600" find the
        // same entry.
        if (m.kind == Kind::String || m.kind == Kind::Number) {
            if (const catalogue::ListEntry *e = r.entryForName(m.text))
                return e->value;
        }
        reason = key + " must be one of " + entryNames(r) + ", not " + written(m);
        return std::nullopt;
    }
    if (m.kind != Kind::Number) {
        reason = key + " takes a number, not " + written(m);
        return std::nullopt;
    }
    const auto raw = rawOfNumber(r, m.text);
    // The conversion only proves a whole number of steps within 16 bits; accepts() then applies
    // the register's own limits.
    if (!raw || !r.accepts(*raw)) {
        reason = key + " must be " + rangeRule(r) + ", not " + written(m);
        return std::nullopt;
    }
    return raw;
}

// Why a key may not be set on MQTT, or empty.
QString refusalOf(const Register &r, bool lineChangesAllowed)
{
    const QString key = QString::fromUtf8(r.key);
    // Comes before the permission for line changes, because that permission does not make a
    // read-only register writable.
    if (!r.writable)
        return key + " cannot be written";
    if (lineChangesAllowed)
        return {};
    if (r.isCommand)
        return key
            + " is refused on MQTT unless the port allows line changes "
              "(allow_line_changes = true)";
    if (catalogue::changesLine(r))
        return key
            + " changes the module's line, refused on MQTT unless the port allows line "
              "changes (allow_line_changes = true)";
    return {};
}

// The reason must not be empty: accepted() looks at nothing else. The writes stay empty.
SetRequest refused(const QString &key, const QString &reason)
{
    SetRequest s;
    s.key = key;
    s.reason = reason;
    return s;
}

} // namespace

// Works on decimal digits instead of a double, so that no rounding can hide a value between two
// steps. At scale 10, "-0.3" becomes digits 3 and exponent -1, then 3 * 10 = 30, then 30 / 10 = 3,
// and -3 is returned. "0.35" becomes 350 and then 35, which does not divide by 10 again, so there
// is none.
std::optional<std::int32_t> rawOfNumber(const Register &r, std::string_view text)
{
    // The digits as one whole number and the power of ten it is scaled by: "-12.70" is 1270
    // and -2, then 127 and -1 once trailing zeros are dropped.
    const bool negative = !text.empty() && text.front() == '-';
    std::string digits;
    long exponent = 0;
    std::size_t i = negative ? 1 : 0;
    bool fraction = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            fraction = true;
            continue;
        }
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        // Leading zeros are not stored but still count as decimals below: "0.05" gives digits "5"
        // and exponent -2.
        if (!(digits.empty() && text[i] == '0'))
            digits += text[i];
        if (fraction)
            --exponent;
    }
    if (i < text.size()) {
        // The exponent saturates far beyond any register's reach, so that "1e999999999999"
        // cannot overflow.
        std::size_t at = i + 1;
        const bool down = at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        long e = 0;
        for (; at < text.size(); ++at) {
            if (text[at] < '0' || text[at] > '9')
                return std::nullopt;
            // The cap applies at each digit, so e never grows past a million however long the
            // exponent is.
            e = std::min(e * 10 + (text[at] - '0'), 1'000'000L);
        }
        exponent += down ? -e : e;
    }
    // Done before the length check, so that "1.0000000000000000" is not refused for its zeros.
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // Zero in whatever spelling, such as "-0.0" or "0e5", ends here. Past this point the last
    // digit is not 0.
    if (digits.empty())
        return 0;
    // A register holds 16 bits, at most 5 digits; 12 leave room for every scale.
    if (digits.size() > 12 || long(digits.size()) + exponent > 12)
        return std::nullopt;
    // At most 12 digits are left, so stoll can neither throw nor overflow.
    long long value = std::stoll(digits) * r.scale;
    for (; exponent > 0; --exponent)
        value *= 10;
    // Each division must come out even. An exponent of -1000000 does not mean a million rounds, as
    // the loop ends at the first remainder.
    for (; exponent < 0; ++exponent) {
        if (value % 10 != 0)
            return std::nullopt;
        value /= 10;
    }
    // Limits the magnitude only, before the sign is put back; a negative value may still be out of
    // the register's range.
    if (value > 65535)
        return std::nullopt;
    return std::int32_t(negative ? -value : value);
}

SetRequest parseSet(std::string_view payload, const catalogue::Catalogue &c,
                    bool lineChangesAllowed)
{
    // Checked before the JSON reader sees the payload, which bounds the work one message can
    // cause.
    if (payload.size() > MaxSetPayload)
        return refused({},
                       "a set of " + QString::number(payload.size())
                           + " bytes is over the limit of " + QString::number(MaxSetPayload));
    const FlatObject object = readFlatObject(payload);
    if (!object.fault.empty())
        return refused({},
                       "not a set, at byte " + QString::number(object.faultAt) + ": "
                           + QString::fromStdString(object.fault));
    if (object.members.empty())
        return refused({}, "nothing to set: a set is a JSON object such as {\"offset\": -0.3}");
    // A pass of its own, so a repeated key is reported before unknown keys or bad values, and
    // neither of its two values silently wins.
    std::set<std::string> seen;
    for (const FlatMember &m : object.members) {
        if (!seen.insert(m.key).second)
            return refused(QString::fromStdString(m.key),
                           "key '" + QString::fromStdString(m.key) + "' given twice");
    }
    SetRequest out;
    for (const FlatMember &m : object.members) {
        const QString key = QString::fromStdString(m.key);
        const Register *r = c.byKey(m.key);
        if (!r)
            return refused(key, "unknown key '" + key + "' (keys: " + writableKeys(c) + ")");
        // Asked before the value is looked at: a key that may not be set is refused for that,
        // whatever value came with it.
        if (const QString why = refusalOf(*r, lineChangesAllowed); !why.isEmpty())
            return refused(key, why);
        QString reason;
        const auto raw = valueOf(*r, m, reason);
        if (!raw)
            return refused(key, reason);
        // Holds the pointer that byKey gave, not a copy of the register.
        out.writes.push_back({r, *raw});
    }
    return out;
}

} // namespace tkv::service::mqtt
