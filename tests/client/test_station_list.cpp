// Station lists as people and files write them ("1-8,12"): the one reading that the scan's
// --stations and the service's configuration share.

#include "NamedRow.h"
#include "StationList.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tkv::client::parseStationList;
using tkv::client::StationList;

// One text and all that its reading gives. An empty badItem string is a fault, namely an item with
// nothing in it, while no value at all means that no fault was found.
struct ListRow : tkv::test::NamedRow
{
    const char *text;
    int lowest;
    std::vector<int> stations;
    std::optional<std::string> badItem;
    std::optional<int> repeated;
};

class StationListReading : public testing::TestWithParam<ListRow>
{
};

TEST_P(StationListReading, GivesTheStationsInOrderOrTheFirstFault)
{
    const ListRow &row = GetParam();
    // The highest station is 247 in every row; only the lowest varies, so that 0 is accepted in
    // one row and refused in another.
    const StationList list = parseStationList(QString::fromUtf8(row.text), row.lowest, 247);
    EXPECT_EQ(list.stations, row.stations);
    EXPECT_EQ(list.badItem ? std::optional<std::string>(list.badItem->toStdString()) : std::nullopt,
              row.badItem);
    EXPECT_EQ(list.repeated, row.repeated);
}

// Reading stops at the first bad item and keeps the stations before it, so "x,1,1" reports no
// repeat while "1,1,x" reports both. A repeat does not stop it: in "1-3,5,2-6" the range meets 2
// again, which is noted as the first repeat, then skips 3 and 5 and adds 4 and 6, giving 1, 2, 3,
// 5, 4, 6.
INSTANTIATE_TEST_SUITE_P(
    Rows, StationListReading,
    testing::Values(ListRow {"NumbersAndARange", "1-8,12", 1, {1, 2, 3, 4, 5, 6, 7, 8, 12}, {}, {}},
                    ListRow {"InTheOrderGiven", "9,3-4,1", 1, {9, 3, 4, 1}, {}, {}},
                    ListRow {"SpacesAroundItemsAndDash", " 3 , 5 - 6 ", 1, {3, 5, 6}, {}, {}},
                    ListRow {"BothEndsOfTheRange", "0,247", 0, {0, 247}, {}, {}},
                    ListRow {"BelowTheLowest", "0", 1, {}, std::string("0"), {}},
                    ListRow {"AboveTheHighest", "1,248", 1, {1}, std::string("248"), {}},
                    ListRow {"ARangeRunningDown", "7-5", 1, {}, std::string("7-5"), {}},
                    ListRow {"AnEmptyItem", "1,,2", 1, {1}, std::string(""), {}},
                    ListRow {"AnEmptyText", "", 1, {}, std::string(""), {}},
                    ListRow {"NoNumber", "2,x1", 1, {2}, std::string("x1"), {}},
                    ListRow {"ASign", "+3", 1, {}, std::string("+3"), {}},
                    ListRow {"AnOpenRange", "3-", 1, {}, std::string("3-"), {}},
                    ListRow {"TwiceByNumbers", "4,4", 1, {4}, {}, 4},
                    ListRow {"TwiceByARange", "1-3,5,2-6", 1, {1, 2, 3, 5, 4, 6}, {}, 2},
                    ListRow {"TwiceBeforeAFault", "1,1,x", 1, {1}, std::string("x"), 1},
                    ListRow {"AFaultBeforeTwice", "x,1,1", 1, {}, std::string("x"), {}}),
    [](const testing::TestParamInfo<ListRow> &row) { return std::string(row.param.name); });

} // namespace
