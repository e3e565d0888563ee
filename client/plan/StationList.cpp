/*
 * Reads a comma-separated list of stations and ranges into single numbers, in the order written
 * and without repeats, and stops at the first item it cannot read, keeping what came before.
 */
#include "client/plan/StationList.h"

#include <QRegularExpression>
#include <QStringList>

#include <set>

namespace tkv::client {

namespace {

// A station number: digits alone, within lowest to highest.
std::optional<int> stationOf(const QString &text, int lowest, int highest)
{
    // Nine digits at most keep toInt() from overflowing, and digits alone refuse a sign.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int n = text.toInt();
    if (n < lowest || n > highest)
        return std::nullopt;
    return n;
}

} // namespace

StationList parseStationList(const QString &text, int lowest, int highest)
{
    StationList list;
    std::set<int> seen;
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString item = raw.trimmed();
        // Only the first dash splits: '1-2-3' leaves '2-3' as the end and '-5' an empty start, and
        // both are refused.
        const int dash = item.indexOf(QLatin1Char('-'));
        const auto first = stationOf(dash < 0 ? item : item.left(dash).trimmed(), lowest, highest);
        const auto last
            = dash < 0 ? first : stationOf(item.mid(dash + 1).trimmed(), lowest, highest);
        if (!first || !last || *first > *last) {
            list.badItem = item;
            return list;
        }
        for (int s = *first; s <= *last; ++s) {
            if (seen.insert(s).second)
                list.stations.push_back(s);
            else if (!list.repeated)
                list.repeated = s;
        }
    }
    return list;
}

} // namespace tkv::client
