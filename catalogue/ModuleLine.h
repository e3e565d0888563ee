#pragma once

// The line a module runs at, by the values its registers hold for it, and the short name by
// which the tool's records and tables show a line ("9600 8N1").

#include "Catalogue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tkv::catalogue {

struct ModuleLine
{
    std::uint16_t baudIndex = 0; // reg::Baud: the index into moduleRates()
    std::uint16_t parity = 0; // reg::Parity's entry
    std::uint16_t stopBits = 0; // reg::StopBits's entry

    bool operator==(const ModuleLine &o) const
    {
        return baudIndex == o.baudIndex && parity == o.parity && stopBits == o.stopBits;
    }
    bool operator!=(const ModuleLine &o) const { return !(*this == o); }
};

// The line of a module fresh from the factory: the factory values of the three registers.
ModuleLine factoryLine(const Catalogue &c = tkv40());

// "9600 8N1", "19200 8E2", "300 8O1.5": the rate, 8 data bits, the parity's initial and the
// stop bits' entry; nothing when a value is none of the registers' entries.
std::optional<std::string> lineName(const ModuleLine &line, const Catalogue &c = tkv40());

} // namespace tkv::catalogue
