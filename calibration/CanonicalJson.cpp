/*
 * Writes a JSON value as canonical bytes by walking it recursively. canonicalJson starts an empty
 * buffer; append adds a value to it and calls itself for array items and object members, with
 * appendString serving both strings and member names and canonicalNumber the numbers. No state is
 * kept between calls, so the output depends on the value alone.
 */
#include "CanonicalJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tkv::calibration {

namespace {

void appendString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text.toUtf8()) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // being below 0x20. The unsigned copy lets such bytes through unescaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0x0F];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void append(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        out += canonicalNumber(value.toDouble());
        break;
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Array: {
        out += '[';
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            append(out, array.at(i));
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        // QString's own order compares UTF-16 code units, the order the scheme asks for.
        std::sort(keys.begin(), keys.end(),
                  [](const QString &a, const QString &b) { return a.compare(b) < 0; });
        out += '{';
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (i > 0)
                out += ',';
            appendString(out, keys[i]);
            out += ':';
            append(out, object.value(keys[i]));
        }
        out += '}';
        break;
    }
    }
}

} // namespace

QByteArray canonicalNumber(double value)
{
    if (!std::isfinite(value))
        return "null";
    if (value == 0)
        return "0"; // -0 too
    // The shortest digits that read back to value, as d.ddde±x: digits and the exponent n of
    // ECMAScript's rule, where value = 0.digits × 10^n.
    char buffer[64];
    // fabs keeps the sign out of the buffer, so the first digit is at index 0. Giving no precision
    // is what asks to_chars for the shortest digits.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                         std::chars_format::scientific);
    if (ec != std::errc())
        return "null";
    // to_chars writes no terminating null; the string supplies the one that atoi needs.
    const std::string text(buffer, end);
    const std::size_t e = text.find('e');
    // 25.3 arrives as "2.53e+01", giving digits "253" and n = 2. A single digit, as in "1e+21",
    // has no point, so there is no fraction to take.
    std::string digits = text.substr(0, 1) + (e > 2 ? text.substr(2, e - 2) : std::string());
    const int n = std::atoi(text.c_str() + e + 1) + 1;
    const int k = static_cast<int>(digits.size());
    std::string out = value < 0 ? "-" : "";
    if (k <= n && n <= 21) {
        // 1e20 has one digit and n = 21, so 20 zeros follow it.
        out += digits + std::string(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        // "253" with n = 2 splits into "25.3".
        out += digits.substr(0, static_cast<std::size_t>(n)) + '.'
            + digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // 0.3 has n = 0 and needs no extra zeros; 0.000001 has n = -5 and gets five.
        out += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    } else {
        // The exponent shown is n − 1, with its sign: 1e21 has n = 22 and becomes "1e+21", 1e-7
        // has n = -6 and becomes "1e-7".
        out += digits.substr(0, 1);
        if (k > 1)
            out += '.' + digits.substr(1);
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
    return QByteArray::fromStdString(out);
}

QByteArray canonicalJson(const QJsonValue &value)
{
    QByteArray out;
    append(out, value);
    return out;
}

} // namespace tkv::calibration
