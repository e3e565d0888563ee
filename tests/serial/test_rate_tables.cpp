// The port object's rate table (the twenty rates a port opens at) against the module's own rates:
// the module rates it lacks are opened by the serial library as custom rates or refused.

#include "Catalogue.h"
#include "Global.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RateTables, ThePortTableLacksExactlyTheModulesUncommonRates)
{
    std::vector<int> lacking;
    for (int rate : tkv::catalogue::moduleRates()) {
        if (Global::GetBaudCode(rate) < 0)
            lacking.push_back(rate);
    }
    EXPECT_EQ(lacking, (std::vector<int> {43000, 56000}));
}

TEST(RateTables, TheScanTriesOneRateThePortTableLacks)
{
    std::vector<int> lacking;
    for (int rate : tkv::catalogue::scanTrialRates()) {
        if (Global::GetBaudCode(rate) < 0)
            lacking.push_back(rate);
    }
    // The port object refuses it at once, which the scan's timing counts on.
    EXPECT_EQ(lacking, (std::vector<int> {56000}));
}

} // namespace
