/*
 * Turns a raw register value into plain text, trying the sensor fault first, then list names,
 * whole numbers and scaled decimals.
 */
#include "ValueText.h"

#include <cstdlib>

namespace tkv::catalogue {

bool isSensorFault(const Register &r, std::int32_t raw)
{
    return r.address == reg::Temperature && raw == SensorFault;
}

std::string plainText(const Register &r, std::int32_t raw)
{
    if (isSensorFault(r, raw))
        return {};
    if (r.isList()) {
        const ListEntry *e = r.entryForValue(raw);
        return e ? e->name : std::to_string(raw);
    }
    if (r.scale == 1)
        return std::to_string(raw);
    // Tenths as whole numbers, so that no binary fraction is rounded.
    const std::int32_t magnitude = std::abs(raw);
    // At scale 10, -5 gives "-0.5": the sign is written apart because 0 has none.
    return (raw < 0 ? "-" : "") + std::to_string(magnitude / r.scale) + '.'
        + std::to_string(magnitude % r.scale);
}

} // namespace tkv::catalogue
