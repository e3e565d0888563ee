#pragma once

// A register's raw value as files and records write it: numbers in the register's unit without
// it ("25.3", "5"), list values by their English name ("mode1", "9600"), nothing for a faulty
// sensor's temperature.

#include "Catalogue.h"

#include <cstdint>
#include <string>

namespace tkv::catalogue {

// "" for the temperature's sensor-fault value; the number for a list value without an entry.
std::string plainText(const Register &r, std::int32_t raw);

// True for the temperature register's sensor-fault value.
bool isSensorFault(const Register &r, std::int32_t raw);

} // namespace tkv::catalogue
