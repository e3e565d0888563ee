/*
 * Sorts verdict names into the outcomes that the store counts, and turns ages into milliseconds.
 */
#include "ServiceModel.h"

#include "RtuFrame.h"

#include <QRegularExpression>

namespace tkv::service {

Outcome outcomeOf(const QString &verdict)
{
    using rtu::Verdict;
    const auto is = [&verdict](Verdict v) { return verdict == QLatin1String(rtu::verdictName(v)); };
    if (is(Verdict::Ok))
        return Outcome::Reply;
    if (is(Verdict::Timeout) || is(Verdict::Echo))
        return Outcome::Timeout;
    if (is(Verdict::BadCrc))
        return Outcome::CrcError;
    // Any verdict not matched above, an unknown one included, lands here.
    return Outcome::BadReply;
}

std::optional<qint64> parseAge(const QString &text)
{
    // Nine digits at most keep the product within 64 bits: 999999999d is about 8.6e16 ms. 15m
    // gives 15 * 60000 = 900000.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,9})([smhd])$"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const qint64 n = m.captured(1).toLongLong();
    const QChar unit = m.captured(2).at(0);
    const qint64 ms = unit == 's' ? 1000
        : unit == 'm'             ? 60'000
        : unit == 'h'             ? 3'600'000
                                  : 86'400'000;
    return n * ms;
}

} // namespace tkv::service
