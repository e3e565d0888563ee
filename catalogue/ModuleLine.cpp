/*
 * Translates between a module's serial line settings and the register catalogue: factory values
 * become raw words, and raw words become the list entries' names joined into one short text.
 */
#include "ModuleLine.h"

#include <cctype>

namespace tkv::catalogue {

namespace {

std::uint16_t factoryOf(const Catalogue &c, std::uint16_t address)
{
    const Register *row = c.byAddress(address);
    // A register the catalogue does not list counts as 0.
    return row ? Register::toWord(row->factoryValue) : 0;
}

const ListEntry *entryOf(const Catalogue &c, std::uint16_t address, std::uint16_t value)
{
    const Register *row = c.byAddress(address);
    return row ? row->entryForValue(value) : nullptr;
}

} // namespace

ModuleLine factoryLine(const Catalogue &c)
{
    return {factoryOf(c, reg::Baud), factoryOf(c, reg::Parity), factoryOf(c, reg::StopBits)};
}

std::optional<std::string> lineName(const ModuleLine &line, const Catalogue &c)
{
    const ListEntry *rate = entryOf(c, reg::Baud, line.baudIndex);
    const ListEntry *parity = entryOf(c, reg::Parity, line.parity);
    const ListEntry *stop = entryOf(c, reg::StopBits, line.stopBits);
    if (!rate || !parity || !stop || !*parity->name)
        return std::nullopt;
    // toupper is defined only for unsigned char values and EOF, hence the cast of a char that may
    // be negative.
    const char initial = static_cast<char>(std::toupper(static_cast<unsigned char>(*parity->name)));
    return std::string(rate->name) + " 8" + initial + stop->name;
}

} // namespace tkv::catalogue
