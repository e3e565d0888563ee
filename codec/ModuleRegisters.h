#pragma once

// The TKV40's holding registers, shared by the window's register map and the virtual module.

#include <cstdint>

namespace Tkv40 {

constexpr std::uint16_t RegTemperature = 0x0000; // signed tenths of a degree Celsius
constexpr std::uint16_t RegStationAddress = 0x0001;
constexpr std::uint16_t RegUpdateTime = 0x0002; // seconds
constexpr std::uint16_t RegBaudIndex = 0x0003; // index into ModuleBaudRates
constexpr std::uint16_t RegOffset = 0x0004; // signed tenths of a degree, -128 to 127
constexpr std::uint16_t RegLed = 0x0006; // 1 on, 0 off
constexpr std::uint16_t RegLedFlashMode = 0x0007; // 0 off, 1 any data, 2 correct data only
constexpr std::uint16_t RegAutoSend = 0x000E; // 1 on, 0 off
constexpr std::uint16_t RegAutoSendInterval = 0x000F; // seconds
constexpr std::uint16_t RegAutoSendProtocol = 0x0010; // 0 protocol 1, 1 protocol 2
constexpr std::uint16_t RegRandomId = 0x0021;
constexpr std::uint16_t RegStopBits = 0x0022; // 0 "1.0", 1 "1.5", 2 "2.0"
constexpr std::uint16_t RegParity = 0x0023; // 0 none, 1 odd, 2 even
constexpr std::uint16_t RegRestart = 0x0025; // write RestartGuardWord to restart

// The value that makes the module restart when written to RegRestart; any other value is
// refused, so a stray write cannot restart it.
constexpr std::uint16_t RestartGuardWord = 0x5AA5;

// The temperature register's value while the sensor is faulty.
constexpr std::int16_t SensorFault = -2048;

// The module's own baud rates, by the index that RegBaudIndex holds.
constexpr int ModuleBaudRates[]
    = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};
constexpr int ModuleBaudRateCount = 12;

} // namespace Tkv40
