#pragma once

// A set as it comes on "tkv40/<name>/set": a JSON object of the catalogue's keys and the values
// to write, such as {"offset": -0.3} or {"led": "on", "led_mode": "mode2"}. Every key and value
// is checked before anything is written; one fault refuses the whole set, with its reason.
//
// Values: a number in the register's unit for numbers (degrees Celsius with one decimal for the
// offset), checked against the catalogue's range and step; for a list, the entry's English name
// as a text or a number ("mode1", "none", 9600, 1.5); for the restart, true. The keys that
// change the line (station, baud, stop_bits, parity) and the restart are refused unless the
// port allows line changes: a wrong one leaves the module where the service cannot reach it.

#include "Catalogue.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tkv::service::mqtt {

// A set's payload beyond this many bytes is refused unread.
inline constexpr std::size_t MaxSetPayload = 4096;

struct SetWrite
{
    const catalogue::Register *reg = nullptr;
    std::int32_t raw = 0; // the register's value to write
};

struct SetRequest
{
    std::vector<SetWrite> writes; // in the payload's order; empty when refused
    QString key; // when refused for one key: that key
    QString reason; // empty when the set is accepted

    bool accepted() const { return reason.isEmpty(); }
};

SetRequest parseSet(std::string_view payload, const catalogue::Catalogue &c,
                    bool lineChangesAllowed);

// The register's value for a JSON number as written ("-0.3", "-3e-1", "12.70"), exactly: none
// when it is no whole number of the register's steps or lies beyond what 16 bits hold.
std::optional<std::int32_t> rawOfNumber(const catalogue::Register &r, std::string_view number);

} // namespace tkv::service::mqtt
