#pragma once

// The documented range of every writable register of the module, written out here from the
// register list rather than taken from the code under test, and the frames a fuzz target sends
// the virtual module.

#include "FuzzSupport.h"
#include "ModuleModel.h"
#include "RtuFrame.h"

namespace tkv::fuzz {

// Every register of the module's memory within its documented range.
inline bool settingsInRange(const sim::ModuleSettings &s)
{
    return s.address >= 1 && s.address <= 247 && s.updateTime >= 1
        && s.baudIndex < Tkv40::ModuleBaudRateCount && s.offset >= -128 && s.offset <= 127
        && s.led <= 1 && s.ledFlashMode <= 2 && s.autoSend <= 1 && s.autoSendInterval >= 1
        && s.protocol <= 1 && s.stopBits <= 2 && s.parity <= 2;
}

// The registers a request of a fuzz target names: mostly the module's own, sometimes any.
inline std::uint16_t registerOf(Reader &in)
{
    static const std::uint16_t known[] = {
        Tkv40::RegTemperature,      Tkv40::RegStationAddress, Tkv40::RegUpdateTime,
        Tkv40::RegBaudIndex,        Tkv40::RegOffset,         Tkv40::RegLed,
        Tkv40::RegLedFlashMode,     Tkv40::RegAutoSend,       Tkv40::RegAutoSendInterval,
        Tkv40::RegAutoSendProtocol, Tkv40::RegRandomId,       Tkv40::RegStopBits,
        Tkv40::RegParity,           Tkv40::RegRestart,
    };
    const std::uint8_t pick = in.byte();
    if (pick < 224)
        return known[pick % (sizeof known / sizeof known[0])];
    return in.word();
}

// One request frame: a read or a write of the module's registers with a valid CRC, a restart,
// or raw bytes (with or without a CRC appended).
inline ByteArray requestOf(Reader &in, std::uint8_t station)
{
    const std::uint8_t kind = in.byte();
    if (kind & 0x80)
        station = in.byte();
    switch (kind & 7) {
    case 0:
    case 1: {
        const std::uint16_t reg = registerOf(in);
        return rtu::readHoldingRequest(station, reg, static_cast<std::uint16_t>(in.byte() % 40));
    }
    case 2:
    case 3: {
        const std::uint16_t reg = registerOf(in);
        // Small values mostly, to land inside the ranges as often as outside.
        const std::uint16_t value = (kind & 0x40) ? in.word() : std::uint16_t(in.byte() % 8);
        return rtu::writeSingleRequest(station, reg, value);
    }
    case 4:
        return rtu::writeSingleRequest(station, Tkv40::RegRestart,
                                       (kind & 0x40) ? in.word() : Tkv40::RestartGuardWord);
    default: {
        ByteArray raw = in.bytes(in.byte() % 24);
        if (kind & 0x08)
            AppendCRC(raw);
        return raw;
    }
    }
}

// Module settings within their ranges, from the input.
inline sim::ModuleSettings settingsOf(Reader &in)
{
    sim::ModuleSettings s;
    s.address = static_cast<std::uint16_t>(1 + in.byte() % 247);
    s.updateTime = static_cast<std::uint16_t>(1 + in.byte() % 4);
    s.baudIndex = static_cast<std::uint16_t>(in.byte() % Tkv40::ModuleBaudRateCount);
    s.offset = static_cast<std::int16_t>(static_cast<std::int8_t>(in.byte()));
    const std::uint8_t bits = in.byte();
    s.led = bits & 1;
    s.ledFlashMode = static_cast<std::uint16_t>((bits >> 1) % 3);
    s.autoSend = (bits >> 3) & 1;
    s.autoSendInterval = static_cast<std::uint16_t>(1 + in.byte() % 4);
    s.protocol = (bits >> 4) & 1;
    s.stopBits = static_cast<std::uint16_t>((bits >> 5) % 3);
    s.parity = static_cast<std::uint16_t>(in.byte() % 3);
    return s;
}

// The PC's side: mostly the module's own line, sometimes another.
inline sim::ObservedLine observedOf(Reader &in, const sim::LineSettings &line)
{
    const std::uint8_t pick = in.byte();
    sim::ObservedLine observed;
    observed.baud = line.baud();
    observed.twoStopBits = line.stopBits != 0;
    if (pick & 1)
        observed.parity = line.parity;
    if ((pick & 0xF0) == 0xF0) {
        observed.baud = Tkv40::ModuleBaudRates[pick % Tkv40::ModuleBaudRateCount];
        observed.twoStopBits = pick & 2;
        observed.parity = static_cast<std::uint16_t>((pick >> 2) % 3);
    }
    return observed;
}

} // namespace tkv::fuzz
