#pragma once

// The rate table: the serial library's rate codes of the twenty rates a port can be opened at.

#include <array>
#include <string>

namespace Global {

constexpr int RateCount = 20;

// Rates in bit/s as decimal texts (compared by their numeric value), and their library codes;
// filled by InitCommTables.
extern std::array<std::string, RateCount> BaudNames;
extern std::array<int, RateCount> BaudCodes;

// Fills the table once; every later call returns at once.
void InitCommTables();

// The code of the first row whose rate equals rate; -1 when none does (43000 and 56000 are not
// in the table). Fills the table first when needed.
int GetBaudCode(int rate);

// The rate of a library rate code; 0 for a code that is not in the table.
int BaudRateOfCode(int code);

} // namespace Global
