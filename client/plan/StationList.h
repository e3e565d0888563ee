#pragma once

// A list of stations as people and files write it: numbers and ranges, comma-separated
// ("1-8,12"), spaces around an item and around a range's dash left out. One reading for every
// such list: the scan's --stations and the service's configuration; each says in its own words
// what it does not take.

#include <QString>

#include <optional>
#include <vector>

namespace tkv::client {

struct StationList
{
    // Every station named, in the order given, each once.
    std::vector<int> stations;
    // When the text is no list: the first item that is no station or range of lowest to
    // highest, trimmed ("" for an empty one).
    std::optional<QString> badItem;
    // The first station named a second time, by a number or a range, before any bad item.
    std::optional<int> repeated;
};

// The stations of text, each lowest to highest; a range runs upward ("7-5" is no range). The
// reading stops at the first bad item.
StationList parseStationList(const QString &text, int lowest, int highest);

} // namespace tkv::client
