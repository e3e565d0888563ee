/*
 * Converts samples to lines of text and back, each direction mirroring the other. sampleLine
 * escapes the free texts and then joins the fields with tabs; parseSampleLine splits at the tabs
 * first and unescapes afterwards, which works because an escaped field holds no raw tab. Both
 * functions spell out the field positions, so a change to them must be made in both, and in
 * FieldCount if the number changes.
 */
#include "SampleLine.h"

#include <QList>

namespace tkv::service {

namespace {

constexpr int FieldCount = 9;

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Reads each backslash together with the character after it, so two backslashes and a t give a
// backslash and a t, not a tab. A backslash at the end or before another letter yields none.
std::optional<QString> unescaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i].unicode()) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

template<typename T>
QString optionalNumber(const std::optional<T> &v)
{
    return v ? QString::number(*v) : QString();
}

// None also for an empty field or a number beyond 64 bits.
std::optional<qint64> wholeNumber(QStringView text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional(n) : std::nullopt;
}

} // namespace

QString sampleLine(const Sample &s)
{
    // 17 significant digits read back as the same double.
    const QString value = s.value ? QString::number(*s.value, 'g', 17) : QString();
    return QStringList {QString::number(s.timeMs),
                        escaped(s.port),
                        QString::number(s.station),
                        optionalNumber(s.moduleId),
                        escaped(s.key),
                        value,
                        s.sensorFault ? QStringLiteral("1") : QStringLiteral("0"),
                        escaped(s.verdict),
                        optionalNumber(s.roundTripMicros)}
        .join('\t');
}

std::optional<Sample> parseSampleLine(QStringView line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    // split keeps empty parts, so fields without a value hold their place, even the last one.
    const QList<QStringView> f = line.split('\t');
    if (f.size() != FieldCount)
        return std::nullopt;
    Sample s;
    const auto time = wholeNumber(f[0]);
    const auto station = wholeNumber(f[2]);
    const auto port = unescaped(f[1]);
    const auto key = unescaped(f[4]);
    const auto verdict = unescaped(f[7]);
    if (!time || !station || !port || !key || !verdict || (f[6] != u"0" && f[6] != u"1"))
        return std::nullopt;
    s.timeMs = *time;
    s.station = int(*station);
    s.port = *port;
    s.key = *key;
    s.verdict = *verdict;
    s.sensorFault = f[6] == u"1";
    if (!f[3].isEmpty()) {
        const auto id = wholeNumber(f[3]);
        // Checked before the cast, which would otherwise turn 65537 into 1.
        if (!id || *id < 0 || *id > 0xFFFF)
            return std::nullopt;
        s.moduleId = quint16(*id);
    }
    if (!f[5].isEmpty()) {
        bool ok = false;
        s.value = f[5].toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (!f[8].isEmpty()) {
        // The field is not empty here, so none can only mean that it was no number.
        s.roundTripMicros = wholeNumber(f[8]);
        if (!s.roundTripMicros)
            return std::nullopt;
    }
    return s;
}

} // namespace tkv::service
