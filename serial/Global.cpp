/*
 * Pairs each serial rate text with its code and finds one from the other by a linear scan. Both
 * lookups fill the table themselves, so a caller needs no set-up call.
 */
#include "Global.h"

#include <cstdlib>

namespace Global {

std::array<std::string, RateCount> BaudNames;
std::array<int, RateCount> BaudCodes;

namespace {
bool tablesDone = false;
}

void InitCommTables()
{
    if (tablesDone)
        return;
    static const char *const rates[RateCount] = {
        "50",   "75",   "110",  "134",   "150",   "300",   "600",    "1200",   "1800",   "2400",
        "4800", "7200", "9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600",
    };
    for (int i = 0; i < RateCount; ++i) {
        BaudNames[i] = rates[i];
        // A row's code is its index: "9600" stands in row 12, so GetBaudCode(9600) gives 12 and
        // BaudRateOfCode(12) gives 9600.
        BaudCodes[i] = i;
    }
    tablesDone = true;
}

int GetBaudCode(int rate)
{
    InitCommTables();
    for (int i = 0; i < RateCount; ++i) {
        if (std::atol(BaudNames[i].c_str()) == rate)
            return BaudCodes[i];
    }
    return -1;
}

int BaudRateOfCode(int code)
{
    InitCommTables();
    for (int i = 0; i < RateCount; ++i) {
        if (BaudCodes[i] == code)
            return int(std::atol(BaudNames[i].c_str()));
    }
    return 0;
}

} // namespace Global
