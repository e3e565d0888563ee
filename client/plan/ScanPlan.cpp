/*
 * Turns the option texts for rates, formats and stations into checked lists and lays them out as
 * the ordered trials of a scan. Each parse function stops at the first item it cannot use and puts
 * one line in error. A Plan filled with the results goes to planTrials, which crosses the three
 * lists; the request functions only build frames, and sending them is the caller's part.
 */
#include "client/plan/ScanPlan.h"

#include "catalogue/Catalogue.h"
#include "client/plan/StationList.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace tkv::client::scan {

namespace {

// The six formats of "all", the module's factory format first, then even parity (the Modbus
// default), odd, and the same with two stop bits.
std::vector<LineSettings> everyFormat()
{
    std::vector<LineSettings> formats;
    for (const StopBits stop : {StopBits::One, StopBits::Two}) {
        // The rate here only fills the first field: planTrials puts each rate of the plan in its
        // place.
        for (const Parity parity : {Parity::None, Parity::Even, Parity::Odd})
            formats.push_back({catalogue::FallbackRate, parity, stop});
    }
    return formats;
}

// Comma-separated items, each trimmed; empty items are an error.
std::optional<QStringList> items(const QString &text, const char *what, QString &error)
{
    // An empty text splits into one empty item, so an option given an empty value is an error too,
    // as is '9600,,19200'.
    QStringList parts = text.split(',');
    for (QString &p : parts) {
        p = p.trimmed();
        if (p.isEmpty()) {
            error = QStringLiteral("--%1 has an empty item in '%2'").arg(what, text);
            return std::nullopt;
        }
    }
    return parts;
}

} // namespace

Plan defaultPlan()
{
    Plan plan;
    plan.rates = commonFirst(catalogue::scanTrialRates());
    plan.formats = {LineSettings {}};
    plan.stations = {rtu::BroadcastStation};
    return plan;
}

std::vector<int> commonFirst(std::vector<int> rates)
{
    // The distance is the logarithm of the ratio, so half and double the fallback rate are equally
    // far: from 9600, both 4800 and 19200 would come to about 0.693. Rates must be above zero, or
    // the logarithm breaks the ordering.
    auto distance
        = [](int rate) { return std::fabs(std::log(double(rate) / catalogue::FallbackRate)); };
    std::stable_sort(rates.begin(), rates.end(), [&](int a, int b) {
        const double da = distance(a);
        const double db = distance(b);
        // The two logarithms of a tie may differ in their last bits; without the tolerance that
        // rounding, not the faster-first rule below, would decide the order.
        if (std::fabs(da - db) > 1e-9)
            return da < db;
        return a > b;
    });
    return rates;
}

std::vector<Trial> planTrials(const Plan &plan)
{
    std::vector<Trial> trials;
    for (const LineSettings &format : plan.formats) {
        for (const int rate : plan.rates) {
            // Two formats, three rates and two stations give twelve trials, the first two
            // differing only in station; an empty list gives none. Data bits are not taken from
            // the format.
            for (const int station : plan.stations)
                trials.push_back({{rate, format.parity, format.stopBits}, station});
        }
    }
    return trials;
}

QString formatName(const LineSettings &line)
{
    return QString::fromStdString(rtu::formatName(line));
}

QString trialText(const Trial &t)
{
    return QStringLiteral("%1 %2, station %3")
        .arg(t.line.baud)
        .arg(scan::formatName(t.line))
        .arg(t.station);
}

std::optional<std::vector<int>> parseRates(const QString &text, QString &error)
{
    if (text == QLatin1String("all"))
        return commonFirst(catalogue::moduleRates());
    const auto parts = items(text, "rates", error);
    if (!parts)
        return std::nullopt;
    std::vector<int> rates;
    for (const QString &p : *parts) {
        bool ok = false;
        const int rate = p.toInt(&ok);
        if (!ok || !catalogue::rateIndex(rate)) {
            error = "--rates takes the module's rates ("
                + QString::fromStdString(catalogue::ratesText(" ")) + ") or all, not '" + p + "'";
            return std::nullopt;
        }
        // The order given is the order of trying, so the list is searched and not sorted; a
        // repeated rate keeps its first place.
        if (std::find(rates.begin(), rates.end(), rate) == rates.end())
            rates.push_back(rate);
    }
    return rates;
}

std::optional<std::vector<LineSettings>> parseFormats(const QString &text, QString &error)
{
    if (text == QLatin1String("all"))
        return everyFormat();
    const auto parts = items(text, "formats", error);
    if (!parts)
        return std::nullopt;
    static const QRegularExpression shape(QStringLiteral("^8([NEO])(1|1\\.5|2)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    std::vector<LineSettings> formats;
    for (const QString &p : *parts) {
        const auto m = shape.match(p);
        if (!m.hasMatch()) {
            error = "--formats takes 8N1, 8E1, 8O1, 8N2, ... (parity N, E or O; 1, 1.5 or 2 stop "
                    "bits) or all, not '"
                + p + "'";
            return std::nullopt;
        }
        const QChar parity = m.captured(1).toUpper().at(0);
        LineSettings f;
        f.parity = parity == 'N' ? Parity::None : parity == 'E' ? Parity::Even : Parity::Odd;
        // The pattern lets through only 1, 1.5 and 2, and the dereference counts on stopBitsNamed
        // knowing all three.
        f.stopBits = *rtu::stopBitsNamed(m.captured(2).toStdString());
        // Compares only what the text can set, so '8n1,8N1' gives one format.
        const bool known = std::any_of(formats.begin(), formats.end(), [&](const LineSettings &g) {
            return g.parity == f.parity && g.stopBits == f.stopBits;
        });
        if (!known)
            formats.push_back(f);
    }
    return formats;
}

std::optional<std::vector<int>> parseStations(const QString &text, QString &error)
{
    // Run for its error alone, so that an empty item is named as such; parseStationList splits the
    // text again itself.
    if (!items(text, "stations", error))
        return std::nullopt;
    // The broadcast station too, which the module answers whatever its own address.
    const StationList list = parseStationList(
        text, rtu::BroadcastStation, catalogue::tkv40().byAddress(catalogue::reg::Station)->max);
    if (list.badItem) {
        error = "--stations takes stations 0 to 247 and ranges (1-20), not '" + *list.badItem + "'";
        return std::nullopt;
    }
    return list.stations;
}

ByteArray probeRequest(int station)
{
    return rtu::readHoldingRequest(std::uint8_t(station), catalogue::reg::Station, 1);
}

ByteArray idRequest(int station)
{
    return rtu::readHoldingRequest(std::uint8_t(station), catalogue::reg::Id, 1);
}

} // namespace tkv::client::scan
