#pragma once

// What the fuzz targets of the virtual module share: the check of its memory against the
// catalogue's ranges, and the settings, frames and PC line they drive it with.

#include "Catalogue.h"
#include "FuzzSupport.h"
#include "ModuleModel.h"
#include "RtuFrame.h"

namespace tkv::fuzz {

// The catalogue's registers that the module keeps as settings.
inline std::vector<const catalogue::Register *> settingRows()
{
    std::vector<const catalogue::Register *> rows;
    for (const catalogue::Register &r : catalogue::tkv40().registers()) {
        if (r.writable && !r.isCommand)
            rows.push_back(&r);
    }
    return rows;
}

// Every setting of the module's memory inside its documented range.
inline bool settingsInRange(const sim::ModuleSettings &s)
{
    for (const catalogue::Register *r : settingRows()) {
        const std::optional<std::uint16_t> word = s.word(r->address);
        if (!word || !r->accepts(r->fromWord(*word)))
            return false;
    }
    return true;
}

// The register a request names: mostly one of the catalogue's, sometimes any address.
inline std::uint16_t registerOf(Reader &in)
{
    const std::vector<catalogue::Register> &rows = catalogue::tkv40().registers();
    const std::uint8_t pick = in.byte();
    if (pick < 224)
        return rows[pick % rows.size()].address;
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
        return rtu::writeSingleRequest(station, catalogue::reg::Restart,
                                       (kind & 0x40) ? in.word() : catalogue::RestartGuardWord);
    default: {
        ByteArray raw = in.bytes(in.byte() % 24);
        if (kind & 0x08)
            AppendCRC(raw);
        return raw;
    }
    }
}

// A memory within the ranges, from the input; periods of a few seconds at most, so that the
// periodic work comes round within a run.
inline sim::ModuleSettings settingsOf(Reader &in)
{
    sim::ModuleSettings s;
    for (const catalogue::Register *r : settingRows()) {
        const std::int64_t span = std::min<std::int64_t>(std::int64_t(r->max) - r->min + 1, 4096);
        const std::int64_t pick = r->max - r->min >= 1000 ? in.byte() % 4 : in.word() % span;
        s.setWord(r->address, catalogue::Register::toWord(std::int32_t(r->min + pick)));
    }
    return s;
}

// The PC's side: mostly the module's own line, sometimes another.
inline sim::ObservedLine observedOf(Reader &in, const sim::RunningLine &line)
{
    const std::vector<int> &rates = catalogue::moduleRates();
    const std::uint8_t pick = in.byte();
    sim::ObservedLine observed;
    observed.baud = line.baud();
    observed.twoStopBits = line.stopBits != 0;
    if (pick & 1)
        observed.parity = line.parity;
    if ((pick & 0xF0) == 0xF0) {
        observed.baud = rates[pick % rates.size()];
        observed.twoStopBits = pick & 2;
        observed.parity = static_cast<std::uint16_t>((pick >> 2) % 3);
    }
    return observed;
}

} // namespace tkv::fuzz
