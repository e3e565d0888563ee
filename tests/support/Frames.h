#pragma once

// Modbus frames as the tests write them.

#include "Codec.h"

namespace tkv::test {

// bytes followed by their CRC-16/MODBUS, low byte first, computed by the project's codec.
ByteArray withCrc(ByteArray bytes);

} // namespace tkv::test
