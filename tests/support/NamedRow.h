#pragma once

// The first field of a row of a table-driven test: its name, which GoogleTest then shows for the
// row in test names and failure messages instead of a dump of the row's bytes.

#include <ostream>

namespace tkv::test {

struct NamedRow
{
    const char *name;
};

// Found through the row's base class for every row type derived from NamedRow.
inline std::ostream &operator<<(std::ostream &os, const NamedRow &row)
{
    return os << row.name;
}

} // namespace tkv::test
